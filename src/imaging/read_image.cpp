#include <fcntl.h>
#include <fmt/format.h>
#include <libheif/heif.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "imaging/image_buffers.hpp"
#include "imaging/image_header.hpp"
#include "imaging/intake.hpp"

namespace imaging {

namespace {

std::string size_text(double bytes) {
    if (bytes >= double(1ull << 30)) return fmt::format("{:.1f} GiB", bytes / double(1ull << 30));
    return fmt::format("{:.1f} MiB", bytes / double(1ull << 20));
}

// The whole file, when it is a regular file of a size worth reading.
std::optional<std::vector<uchar>> read_bytes(const std::filesystem::path& path,
                                             std::string* refusal) {
    // O_NONBLOCK: a FIFO must not hold the caller before it is found out.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return std::nullopt;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size > MAX_IMAGE_FILE_BYTES) {
        if (refusal)
            *refusal =
                fmt::format("the file is {} ({} bytes), more than the {} a photo may have",
                            size_text(double(size)), size, size_text(double(MAX_IMAGE_FILE_BYTES)));
        return std::nullopt;
    }
    std::vector<uchar> bytes(static_cast<size_t>(size));
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        got += static_cast<std::size_t>(n);
    }
    return bytes;
}

std::string too_many_pixels(std::uint64_t w, std::uint64_t h) {
    return fmt::format(
        "the image declares {} \u00d7 {} pixels ({:.1f} megapixels), more than the {} megapixels a "
        "photo may have",
        w, h, double(w) * double(h) / 1e6, MAX_IMAGE_PIXELS / 1'000'000);
}

// libjpeg fills a cut-off JPEG with grey and only warns; such a file must
// count as undecodable. The end-of-image marker (FF D9) cannot occur inside
// entropy-coded data (an FF there is always stuffed), so a complete file has
// one after its last start-of-scan (FF DA).
bool jpeg_looks_truncated(const std::vector<uchar>& b) {
    if (b.size() < 4 || b[0] != 0xFF || b[1] != 0xD8) return false;  // not a JPEG
    std::ptrdiff_t last_sos = -1, last_eoi = -1;
    for (std::ptrdiff_t i = static_cast<std::ptrdiff_t>(b.size()) - 2; i >= 0; --i) {
        if (b[i] != 0xFF) continue;
        if (last_eoi < 0 && b[i + 1] == 0xD9) last_eoi = i;
        if (b[i + 1] == 0xDA) {
            last_sos = i;
            break;
        }
    }
    return last_sos < 0 || last_eoi < last_sos;
}

// Primary image of a HEIF/HEIC file as BGR. libheif applies the container's
// rotation and mirroring itself, so no EXIF orientation is applied on top.
std::optional<cv::Mat> decode_heif(const std::vector<uchar>& bytes, std::string* refusal) {
    std::unique_ptr<heif_context, decltype(&heif_context_free)> ctx(heif_context_alloc(),
                                                                    &heif_context_free);
    if (!ctx) return std::nullopt;
    if (heif_context_read_from_memory_without_copy(ctx.get(), bytes.data(), bytes.size(), nullptr)
            .code != heif_error_Ok)
        return std::nullopt;
    heif_image_handle* raw_handle = nullptr;
    if (heif_context_get_primary_image_handle(ctx.get(), &raw_handle).code != heif_error_Ok)
        return std::nullopt;
    std::unique_ptr<heif_image_handle, decltype(&heif_image_handle_release)> handle(
        raw_handle, &heif_image_handle_release);
    const auto declared_w =
        static_cast<std::uint64_t>(std::max(0, heif_image_handle_get_width(handle.get())));
    const auto declared_h =
        static_cast<std::uint64_t>(std::max(0, heif_image_handle_get_height(handle.get())));
    if (declared_w * declared_h > MAX_IMAGE_PIXELS) {
        if (refusal) *refusal = too_many_pixels(declared_w, declared_h);
        return std::nullopt;
    }
    heif_image* raw_img = nullptr;
    if (heif_decode_image(handle.get(), &raw_img, heif_colorspace_RGB, heif_chroma_interleaved_RGB,
                          nullptr)
            .code != heif_error_Ok)
        return std::nullopt;
    std::unique_ptr<heif_image, decltype(&heif_image_release)> img(raw_img, &heif_image_release);
    const int w = heif_image_get_width(img.get(), heif_channel_interleaved);
    const int h = heif_image_get_height(img.get(), heif_channel_interleaved);
    int stride = 0;
    const uint8_t* data =
        heif_image_get_plane_readonly(img.get(), heif_channel_interleaved, &stride);
    if (!data || w <= 0 || h <= 0) return std::nullopt;
    cv::Mat rgb(h, w, CV_8UC3, const_cast<uint8_t*>(data), static_cast<size_t>(stride));
    cv::Mat bgr;
    cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
    return bgr;
}

cv::Mat to_bgr8(const cv::Mat& decoded) {
    // IMREAD_COLOR already yields 8-bit BGR; this only guards odd decoders.
    if (decoded.type() == CV_8UC3) return decoded;
    cv::Mat out = decoded;
    if (out.depth() != CV_8U) out.convertTo(out, CV_8U, out.depth() == CV_16U ? 1.0 / 256 : 1.0);
    if (out.channels() == 1) cv::cvtColor(out, out, cv::COLOR_GRAY2BGR);
    if (out.channels() == 4) cv::cvtColor(out, out, cv::COLOR_BGRA2BGR);
    return out;
}

using detail::image_buffer;

}  // namespace

std::optional<cv::Mat> read_image(const std::filesystem::path& path, std::optional<int> max_dim,
                                  std::string* refusal) {
    const auto bytes = read_bytes(path, refusal);
    if (!bytes) return std::nullopt;
    // Judged by the header before any decoder allocates for it.
    if (const auto declared = declared_image_size(bytes->data(), bytes->size());
        declared && declared->pixels() > MAX_IMAGE_PIXELS) {
        if (refusal) *refusal = too_many_pixels(declared->width, declared->height);
        return std::nullopt;
    }

    cv::Mat img = detail::image_buffer_slot();
    if (!jpeg_looks_truncated(*bytes)) {
        try {
            // IMREAD_COLOR applies the EXIF orientation.
            cv::imdecode(*bytes, cv::IMREAD_COLOR, &img);
        } catch (const cv::Exception&) {
            img.release();
        }
        if (img.empty()) {
            if (auto heif = decode_heif(*bytes, refusal)) img = *heif;
        }
    }
    if (img.empty()) return std::nullopt;
    img = to_bgr8(img);

    if (max_dim && *max_dim > 0) {
        const int longer = std::max(img.cols, img.rows);
        if (longer > *max_dim) {
            const double scale = static_cast<double>(*max_dim) / longer;
            const int w = std::max(1, static_cast<int>(std::nearbyint(img.cols * scale)));
            const int h = std::max(1, static_cast<int>(std::nearbyint(img.rows * scale)));
            cv::Mat resized = image_buffer(cv::Size(w, h), CV_8UC3);
            cv::resize(img, resized, cv::Size(w, h), 0, 0, cv::INTER_AREA);
            img = resized;
        }
    }
    return img;
}

}  // namespace imaging
