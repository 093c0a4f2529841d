/*
 * Loads a photo from disk as an 8-bit BGR matrix, or returns nothing and a reason. Cheap checks
 * come before costly ones: file size, the pixel count the header declares, a scan for a cut-off
 * JPEG, and only then OpenCV's decoder, with libheif tried when that gives no image. The result is
 * brought to three 8-bit channels, shrunk to max_dim if one is given, and refused if its shorter
 * side is then too small. The steps share one optional `refusal` string, so each tests the pointer
 * before writing.
 */
#include <fmt/format.h>
#include <libheif/heif.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string_view>

#include "imaging/image_buffers.hpp"
#include "imaging/image_header.hpp"
#include "imaging/intake.hpp"
#include "io/user_file.hpp"

namespace imaging {

namespace {

// The whole file, when it is a regular file of a size worth reading; else
// nothing, with the reason in `refusal`.
std::optional<std::string> read_bytes(const std::filesystem::path& path, std::string* refusal) {
    try {
        std::string bytes = io::read_user_file(path, MAX_IMAGE_FILE_BYTES, "a photo");
        // Thrown only to reach the handler below, so an empty file is refused the same way as an
        // unreadable one.
        if (bytes.empty()) throw io::UserFileError("the file is empty");
        return bytes;
    } catch (const io::UserFileError& e) {
        if (refusal) *refusal = e.what();
        return std::nullopt;
    }
}

// The product is taken in double, so huge declared sides cannot wrap it: 12000 by 10000 reads as
// 120.0 megapixels.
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
bool jpeg_looks_truncated(std::string_view text) {
    const auto* b = reinterpret_cast<const uchar*>(text.data());
    const std::size_t size = text.size();
    if (size < 4 || b[0] != 0xFF || b[1] != 0xD8) return false;  // not a JPEG
    std::ptrdiff_t last_sos = -1, last_eoi = -1;
    // Scans from the end and stops at the last FF DA, so an FF D9 is noted only if it comes after
    // that. Starting at size - 2 keeps b[i + 1] inside the text.
    for (std::ptrdiff_t i = static_cast<std::ptrdiff_t>(size) - 2; i >= 0; --i) {
        if (b[i] != 0xFF) continue;
        if (last_eoi < 0 && b[i + 1] == 0xD9) last_eoi = i;
        if (b[i + 1] == 0xDA) {
            last_sos = i;
            break;
        }
    }
    // A JPEG without any start-of-scan counts as cut off too. With no end marker after the scan,
    // last_eoi is still -1 and so below last_sos.
    return last_sos < 0 || last_eoi < last_sos;
}

// Primary image of a HEIF/HEIC file as BGR. libheif applies the container's
// rotation and mirroring itself, so no EXIF orientation is applied on top.
std::optional<cv::Mat> decode_heif(std::string_view bytes, std::string* refusal) {
    // The context reads `bytes` in place, so the caller's buffer must outlive it. The owners are
    // declared as context, handle, image and are thus released in the reverse order.
    std::unique_ptr<heif_context, decltype(&heif_context_free)> ctx(heif_context_alloc(),
                                                                    &heif_context_free);
    if (!ctx) return std::nullopt;
    // Failures without a text of their own leave `refusal` alone; read_image then supplies the
    // general reason.
    if (heif_context_read_from_memory_without_copy(ctx.get(), bytes.data(), bytes.size(), nullptr)
            .code != heif_error_Ok)
        return std::nullopt;
    heif_image_handle* raw_handle = nullptr;
    if (heif_context_get_primary_image_handle(ctx.get(), &raw_handle).code != heif_error_Ok)
        return std::nullopt;
    std::unique_ptr<heif_image_handle, decltype(&heif_image_handle_release)> handle(
        raw_handle, &heif_image_handle_release);
    // Clamped before the cast, since a negative int would become a huge unsigned value. Two
    // non-negative ints multiplied in 64 bits cannot overflow.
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
    // Only a view of libheif's plane, whose rows may be padded, hence the explicit stride. The
    // conversion below writes to a matrix of its own, which stays valid once `img` is released.
    cv::Mat rgb(h, w, CV_8UC3, const_cast<uint8_t*>(data), static_cast<size_t>(stride));
    cv::Mat bgr;
    cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
    return bgr;
}

cv::Mat to_bgr8(const cv::Mat& decoded) {
    // IMREAD_COLOR already yields 8-bit BGR; this only guards odd decoders.
    if (decoded.type() == CV_8UC3) return decoded;
    cv::Mat out = decoded;
    // 16-bit values are divided by 256, so 32768 becomes 128, and 65535 rounds to 256 and
    // saturates to 255. Other depths are only rounded and clamped to 0..255.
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
    const auto* data = reinterpret_cast<const uchar*>(bytes->data());
    // Judged by the header before any decoder allocates for it.
    if (const auto declared = declared_image_size(data, bytes->size());
        declared && declared->pixels() > MAX_IMAGE_PIXELS) {
        if (refusal) *refusal = too_many_pixels(declared->width, declared->height);
        return std::nullopt;
    }

    cv::Mat img = detail::image_buffer_slot();
    if (!jpeg_looks_truncated(*bytes)) {
        try {
            // IMREAD_COLOR applies the EXIF orientation.
            const cv::Mat encoded(1, static_cast<int>(bytes->size()), CV_8U,
                                  const_cast<uchar*>(data));
            // Decodes into the matrix it is given, which keeps its memory if size and type already
            // fit.
            cv::imdecode(encoded, cv::IMREAD_COLOR, &img);
        } catch (const cv::Exception&) {
            // Drops whatever was written before the exception, so that the empty test below leads
            // on to the HEIF attempt.
            img.release();
        }
        if (img.empty()) {
            if (auto heif = decode_heif(*bytes, refusal)) img = *heif;
        }
    }
    if (img.empty()) {
        // Only an empty string is filled, which keeps the megapixel reason from decode_heif. A
        // caller that reuses its string must clear it first.
        if (refusal && refusal->empty())
            *refusal = jpeg_looks_truncated(*bytes) ? "the JPEG file is cut off"
                                                    : "not an image the program can decode";
        return std::nullopt;
    }
    img = to_bgr8(img);

    if (max_dim && *max_dim > 0) {
        const int longer = std::max(img.cols, img.rows);
        // Only ever shrinks. With max_dim 1600, a 4000 x 3000 picture has scale 0.4 and becomes
        // 1600 x 1200.
        if (longer > *max_dim) {
            const double scale = static_cast<double>(*max_dim) / longer;
            // At least 1, because a very thin picture could round to a side of 0, which cv::resize
            // rejects.
            const int w = std::max(1, static_cast<int>(std::nearbyint(img.cols * scale)));
            const int h = std::max(1, static_cast<int>(std::nearbyint(img.rows * scale)));
            cv::Mat resized = image_buffer(cv::Size(w, h), CV_8UC3);
            cv::resize(img, resized, cv::Size(w, h), 0, 0, cv::INTER_AREA);
            img = resized;
        }
    }
    // Tested after the shrinking: 4000 x 200 with max_dim 1000 is judged by its loaded height of
    // 50.
    if (std::min(img.cols, img.rows) < MIN_IMAGE_SIDE) {
        if (refusal)
            *refusal = fmt::format(
                "the image is {} \u00d7 {} pixels{}, too narrow to analyse (a photo needs at "
                "least {} pixels on each side)",
                img.cols, img.rows, max_dim ? " as loaded" : "", MIN_IMAGE_SIDE);
        return std::nullopt;
    }
    return img;
}

}  // namespace imaging
