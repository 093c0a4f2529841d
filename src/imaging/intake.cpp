#include "imaging/intake.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <libheif/heif.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "imaging/image_buffers.hpp"
#include "imaging/image_header.hpp"
#include "imaging/intake_detail.hpp"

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

// OpenCV builds some colour conversion tables (Lab above all) on first use,
// guarded by a plain flag: two strips converting at once on the first call
// of a process would both build them. One conversion of each kind used in
// strips, done once on one thread before any strip runs, settles them.
void prepare_colour_tables() {
    static const bool ready = [] {
        const cv::Mat px(1, 1, CV_8UC3, cv::Scalar(40, 120, 200));
        cv::Mat lab, bgr, hsv, grey;
        cv::cvtColor(px, lab, cv::COLOR_BGR2Lab);
        cv::cvtColor(lab, bgr, cv::COLOR_Lab2BGR);
        cv::cvtColor(bgr, hsv, cv::COLOR_BGR2HSV);
        cv::cvtColor(hsv, bgr, cv::COLOR_HSV2BGR);
        cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
        return true;
    }();
    (void)ready;
}

// Runs a row-local step over horizontal strips on every core. Strips are a
// few rows high so a strip's intermediates stay in cache; each worker's run
// of strips shares one Scratch (the per-strip temporaries), so they are
// allocated once per run rather than once per strip. OpenCV calls made
// inside the body run serially (nested parallel regions do not fan out).
template <typename Scratch, typename F>
void for_strips(int rows, F&& body) {
    prepare_colour_tables();
    constexpr int kStripRows = 16;
    const int strips = (rows + kStripRows - 1) / kStripRows;
    if (strips <= 0) return;
    const int runs = std::min(strips, std::max(1, cv::getNumThreads()) * 4);
    cv::parallel_for_(
        cv::Range(0, strips),
        [&](const cv::Range& s) {
            Scratch scratch{};
            for (int i = s.start; i < s.end; ++i)
                body(cv::Range(i * kStripRows, std::min(rows, (i + 1) * kStripRows)), scratch);
        },
        runs);
}

struct NoScratch {};

template <typename F>
void for_strips(int rows, F&& body) {
    for_strips<NoScratch>(rows, [&](const cv::Range& r, NoScratch&) { body(r); });
}

const cv::Mat& kernel(int size) {
    static const cv::Mat k3 = cv::Mat::ones(3, 3, CV_8U);
    static const cv::Mat k7 = cv::Mat::ones(7, 7, CV_8U);
    return size == 3 ? k3 : k7;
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

namespace {

// Plain whole-image steps, for inputs other than 8-bit BGR.
cv::Mat enhance_any(const cv::Mat& img_bgr, double clahe_clip, double sat_boost, double vibrance) {
    cv::Mat lab;
    cv::cvtColor(img_bgr, lab, cv::COLOR_BGR2Lab);
    cv::Mat l;
    cv::extractChannel(lab, l, 0);
    cv::Mat l_eq;
    cv::createCLAHE(clahe_clip, cv::Size(8, 8))->apply(l, l_eq);
    cv::insertChannel(l_eq, lab, 0);
    cv::Mat bgr, hsv;
    cv::cvtColor(lab, bgr, cv::COLOR_Lab2BGR);
    cv::cvtColor(bgr, hsv, cv::COLOR_BGR2HSV);
    cv::Mat s;
    cv::extractChannel(hsv, s, 1);
    cv::LUT(s, detail::saturation_lut(sat_boost, vibrance), s);
    cv::insertChannel(s, hsv, 1);
    cv::Mat out;
    cv::cvtColor(hsv, out, cv::COLOR_HSV2BGR);
    return out;
}

struct ColourScratch {
    cv::Mat bgr, hsv, grey;
};

}  // namespace

cv::Mat enhance_image(const cv::Mat& img_bgr, double clahe_clip, double sat_boost,
                      double vibrance) {
    if (img_bgr.empty()) return img_bgr.clone();
    if (img_bgr.type() != CV_8UC3) return enhance_any(img_bgr, clahe_clip, sat_boost, vibrance);
    const cv::Mat& src = img_bgr;
    const int rows = src.rows, cols = src.cols;

    // Lab of the whole photo, and its L plane for CLAHE (which needs all of it).
    cv::Mat lab = image_buffer(src.size(), CV_8UC3), l = image_buffer(src.size(), CV_8UC1);
    for_strips(rows, [&](const cv::Range& r) {
        cv::Mat lab_r = lab.rowRange(r);
        cv::cvtColor(src.rowRange(r), lab_r, cv::COLOR_BGR2Lab);
        cv::extractChannel(lab_r, l.rowRange(r), 0);
    });
    cv::Mat l_eq = image_buffer(src.size(), CV_8UC1);
    cv::createCLAHE(clahe_clip, cv::Size(8, 8))->apply(l, l_eq);
    l.release();

    // The rest is per pixel: each strip goes Lab -> BGR -> HSV, saturation
    // table, -> BGR while it is still in cache.
    const cv::Mat lut = detail::saturation_lut(sat_boost, vibrance);
    const uchar* table = lut.ptr<uchar>();
    cv::Mat out = image_buffer(src.size(), CV_8UC3);
    for_strips<ColourScratch>(rows, [&](const cv::Range& r, ColourScratch& t) {
        cv::Mat lab_r = lab.rowRange(r);
        cv::insertChannel(l_eq.rowRange(r), lab_r, 0);
        cv::cvtColor(lab_r, t.bgr, cv::COLOR_Lab2BGR);
        cv::cvtColor(t.bgr, t.hsv, cv::COLOR_BGR2HSV);
        for (int y = 0; y < t.hsv.rows; ++y) {
            uchar* p = t.hsv.ptr<uchar>(y) + 1;
            for (int x = 0; x < cols; ++x, p += 3) *p = table[*p];
        }
        cv::Mat out_r = out.rowRange(r);
        cv::cvtColor(t.hsv, out_r, cv::COLOR_HSV2BGR);
    });
    return out;
}

namespace detail {

// The saturation curve depends on s alone, so a 256-entry table computed in
// single precision (as the float planes would be) gives the same bytes as the
// per-pixel arithmetic; hue and value survive the float round trip.
cv::Mat saturation_lut(double sat_boost, double vibrance) {
    cv::Mat lut(1, 256, CV_8U);
    const float k = static_cast<float>(vibrance - 1.0);
    const float boost = static_cast<float>(sat_boost);
    for (int i = 0; i < 256; ++i) {
        const float s = static_cast<float>(i);
        float s2 = vibrance > 1.0 ? s + (255.0f - s) * k * (1.0f - s / 255.0f) : s * boost;
        s2 = std::clamp(s2, 0.0f, 255.0f);
        lut.at<uchar>(i) = static_cast<uchar>(s2);  // truncation toward zero
    }
    return lut;
}

bool is_touchline_candidate(const cv::Vec4i& seg, int mask_width) {
    const double len = std::hypot(double(seg[2] - seg[0]), double(seg[3] - seg[1]));
    const double a = seg_angle(seg);
    return len >= 0.2 * mask_width && (a <= 30.0 || a >= 150.0);
}

double pitch_below(const cv::Vec4i& seg, const cv::Mat& pitch_mask) {
    const int dx = seg[2] - seg[0], dy = seg[3] - seg[1];
    const int n = std::max(std::abs(dx), 1);
    int in = 0, all = 0;
    for (int k = 0; k <= n; k += 4) {
        const int x = seg[0] + dx * k / n, y = seg[1] + dy * k / n;
        if (x < 0 || x >= pitch_mask.cols) continue;
        for (int d = 3; d <= 20; ++d) {
            ++all;
            if (y + d >= 0 && y + d < pitch_mask.rows && pitch_mask.at<uchar>(y + d, x)) ++in;
        }
    }
    return all ? static_cast<double>(in) / all : 0.0;
}

std::optional<int> far_touchline_cut_row(const std::vector<cv::Vec4i>& segments, int mask_width) {
    std::optional<double> top;
    for (const cv::Vec4i& s : segments) {
        if (!is_touchline_candidate(s, mask_width)) continue;
        const double mid = (s[1] + s[3]) / 2.0;
        if (!top || mid < *top) top = mid;
    }
    if (!top) return std::nullopt;
    return std::max(0, static_cast<int>(*top) - 5);
}

}  // namespace detail

namespace {

// What the mask steps need from each pixel of the analysis image, from one
// pass that converts every strip to HSV (and grey) once.
struct PixelPlanes {
    cv::Mat grass;  // grass colours, before any morphology
    cv::Mat paint;  // bright (grey above 190) or whitish (low saturation, high value)
    cv::Mat grey;
};

PixelPlanes pixel_planes(const cv::Mat& bgr, bool want_grass, bool want_lines) {
    PixelPlanes p;
    if (want_grass) p.grass = image_buffer(bgr.size(), CV_8UC1);
    if (want_lines) {
        p.paint = image_buffer(bgr.size(), CV_8UC1);
        p.grey = image_buffer(bgr.size(), CV_8UC1);
    }
    for_strips<ColourScratch>(bgr.rows, [&](const cv::Range& r, ColourScratch& t) {
        const cv::Mat src = bgr.rowRange(r);
        cv::cvtColor(src, t.hsv, cv::COLOR_BGR2HSV);
        if (want_grass) {
            cv::Mat g = p.grass.rowRange(r);
            cv::inRange(t.hsv, cv::Scalar(25, 30, 30), cv::Scalar(95, 255, 230), g);
        }
        if (want_lines) {
            cv::Mat paint = p.paint.rowRange(r), grey = p.grey.rowRange(r);
            cv::inRange(t.hsv, cv::Scalar(0, 0, 170), cv::Scalar(255, 70, 255), paint);
            cv::cvtColor(src, grey, cv::COLOR_BGR2GRAY);
            cv::threshold(grey, t.grey, 190, 255, cv::THRESH_BINARY);
            cv::bitwise_or(paint, t.grey, paint);
        }
    });
    return p;
}

// Horizontal runs of non-zero pixels, row by row: the runs of row y are
// runs[row_start[y] .. row_start[y + 1]), left to right, x1 inclusive.
struct Runs {
    struct Run {
        int x0, x1;
    };
    std::vector<Run> runs;
    std::vector<int> row_start;
};

// Calls emit(x0, x1) for each run of non-zero bytes in a row; steps over
// eight equal bytes at a time where it can.
template <typename F>
void scan_row(const uchar* p, int w, F&& emit) {
    auto word = [p](int x) {
        std::uint64_t v;
        std::memcpy(&v, p + x, sizeof v);
        return v;
    };
    int x = 0;
    while (x < w) {
        while (x + 8 <= w && word(x) == 0) x += 8;
        while (x < w && p[x] == 0) ++x;
        if (x >= w) break;
        const int start = x;
        while (x + 8 <= w && word(x) == ~std::uint64_t{0}) x += 8;
        while (x < w && p[x] != 0) ++x;
        emit(start, x - 1);
    }
}

Runs runs_of(const cv::Mat& m) {
    Runs r;
    r.row_start.assign(m.rows + 1, 0);
    for_strips(m.rows, [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            int n = 0;
            scan_row(m.ptr<uchar>(y), m.cols, [&](int, int) { ++n; });
            r.row_start[y + 1] = n;
        }
    });
    for (int y = 0; y < m.rows; ++y) r.row_start[y + 1] += r.row_start[y];
    r.runs.resize(r.row_start[m.rows]);
    for_strips(m.rows, [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            Runs::Run* out = r.runs.data() + r.row_start[y];
            scan_row(m.ptr<uchar>(y), m.cols, [&](int x0, int x1) { *out++ = {x0, x1}; });
        }
    });
    return r;
}

int find_root(std::vector<int>& parent, int i) {
    while (parent[i] != i) {
        parent[i] = parent[parent[i]];
        i = parent[i];
    }
    return i;
}

// The largest 8-connected component of `fg`, on equal areas the one
// connectedComponents numbers lower. Labelling runs instead of pixels makes
// this a small fraction of a pixel labelling on a grass mask, which is a
// few runs per row. OpenCV's default 8-way labelling scans 2 x 2 blocks in
// raster order and numbers components by their first block (the pixels of a
// block are always connected), so the lower label goes to the component
// whose first block, (y / 2, x / 2) in row-major order, comes first.
// Returns `fg` itself when it holds at most one component, else the
// component drawn into `out`; `bbox` gets its bounding box (empty without
// foreground).
cv::Mat largest_component_into(const cv::Mat& fg, cv::Mat& out, cv::Rect& bbox) {
    bbox = cv::Rect();
    const Runs r = runs_of(fg);
    const int n = static_cast<int>(r.runs.size());
    if (n == 0) return fg;

    std::vector<int> parent(n);
    for (int i = 0; i < n; ++i) parent[i] = i;
    auto unite = [&](int a, int b) {
        a = find_root(parent, a);
        b = find_root(parent, b);
        if (a != b) parent[std::max(a, b)] = std::min(a, b);
    };
    for (int y = 1; y < fg.rows; ++y) {
        int a = r.row_start[y - 1];
        const int a_end = r.row_start[y];
        for (int b = r.row_start[y]; b < r.row_start[y + 1]; ++b) {
            const Runs::Run& rb = r.runs[b];
            // Runs above that end left of this one's diagonal neighbour
            // cannot touch it or any run further right.
            while (a < a_end && r.runs[a].x1 < rb.x0 - 1) ++a;
            for (int k = a; k < a_end && r.runs[k].x0 <= rb.x1 + 1; ++k) unite(k, b);
        }
    }

    // Every parent has a lower index than its child, so one ascending pass
    // points each run straight at its root.
    for (int i = 0; i < n; ++i) parent[i] = parent[parent[i]];

    // Area and first block of each component, at its root.
    std::vector<std::int64_t> area(n, 0);
    std::vector<std::int64_t> first(n, std::numeric_limits<std::int64_t>::max());
    std::vector<int> run_row(n);
    int components = 0;
    for (int y = 0; y < fg.rows; ++y)
        for (int i = r.row_start[y]; i < r.row_start[y + 1]; ++i) {
            run_row[i] = y;
            const int root = parent[i];
            if (root == i) ++components;
            area[root] += r.runs[i].x1 - r.runs[i].x0 + 1;
            const std::int64_t block = std::int64_t{y / 2} * fg.cols + r.runs[i].x0 / 2;
            first[root] = std::min(first[root], block);
        }
    int best = -1;
    for (int i = 0; i < n; ++i) {
        if (parent[i] != i) continue;
        if (best < 0 || area[i] > area[best] || (area[i] == area[best] && first[i] < first[best]))
            best = i;
    }
    int x0 = fg.cols, y0 = fg.rows, x1 = -1, y1 = -1;
    for (int i = 0; i < n; ++i)
        if (parent[i] == best) {
            x0 = std::min(x0, r.runs[i].x0);
            x1 = std::max(x1, r.runs[i].x1);
            y0 = std::min(y0, run_row[i]);
            y1 = std::max(y1, run_row[i]);
        }
    bbox = cv::Rect(x0, y0, x1 - x0 + 1, y1 - y0 + 1);
    if (components == 1) return fg;

    for_strips(fg.rows, [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            uchar* o = out.ptr<uchar>(y);
            std::memset(o, 0, fg.cols);
            for (int i = r.row_start[y]; i < r.row_start[y + 1]; ++i)
                if (parent[i] == best)
                    std::memset(o + r.runs[i].x0, 255, r.runs[i].x1 - r.runs[i].x0 + 1);
        }
    });
    return out;
}

// Close (two iterations) then open (one) with the 7 x 7 square, then the
// largest 8-connected component. Consecutive erosions by a square equal one
// erosion by the larger square, so this runs dilate, erode, dilate. `bbox`
// gets the bounding box of the returned mask's foreground (empty without
// any). `raw` is used as working space.
cv::Mat grass_from_raw(cv::Mat raw, cv::Rect& bbox) {
    bbox = cv::Rect();
    if (raw.empty()) return raw;
    const cv::Point anchor(-1, -1);
    cv::Mat a = image_buffer(raw.size(), CV_8UC1);
    cv::dilate(raw, a, kernel(7), anchor, 2);
    cv::erode(a, raw, kernel(7), anchor, 3);
    cv::dilate(raw, a, kernel(7), anchor, 1);
    return largest_component_into(a, raw, bbox);
}

// Lines inside the pitch mask: white paint opened with the 3 x 3 square, or
// thin lines brighter than the grass right above and below them (grey
// top-hat over 7 rows, above 20). Everything is zero outside the mask, so
// the work is limited to `bbox`, the mask's foreground box, and a margin
// wide enough that every kept pixel is exactly what whole-image operations
// give.
cv::Mat pitch_lines(const PixelPlanes& p, const cv::Mat& pitch_mask, const cv::Rect& bbox) {
    const cv::Size size = pitch_mask.size();
    const cv::Rect whole(cv::Point(0, 0), size);
    cv::Mat lines = image_buffer(size, CV_8UC1);
    lines.setTo(0);
    if (bbox.empty()) return lines;
    cv::Mat a = image_buffer(size, CV_8UC1), b = image_buffer(size, CV_8UC1);

    // Paint inside the mask, then the opening. Two pixels of zero margin
    // make the isolated opening of the box equal the whole-image one: the
    // erosion is 0 on every margin pixel either way, and the dilation sees
    // only zeros beyond the box.
    const cv::Rect r2 = cv::Rect(bbox.x - 2, bbox.y - 2, bbox.width + 4, bbox.height + 4) & whole;
    for_strips(r2.height, [&](const cv::Range& rr) {
        const cv::Range rows(r2.y + rr.start, r2.y + rr.end);
        const cv::Range cols(r2.x, r2.x + r2.width);
        cv::Mat o = a(rows, cols);
        cv::bitwise_and(p.paint(rows, cols), pitch_mask(rows, cols), o);
    });
    const int isolated = cv::BORDER_CONSTANT | cv::BORDER_ISOLATED;
    cv::erode(a(r2), b(r2), kernel(3), cv::Point(-1, -1), 1, isolated,
              cv::morphologyDefaultBorderValue());
    cv::Mat lines_r2 = lines(r2);
    cv::dilate(b(r2), lines_r2, kernel(3), cv::Point(-1, -1), 1, isolated,
               cv::morphologyDefaultBorderValue());

    // Top-hat with a 7 x 1 column: the erosion is needed 3 rows beyond the
    // box for the dilation inside it. Both read their real neighbours in the
    // whole plane (no BORDER_ISOLATED), as a whole-image call would.
    static const cv::Mat column = cv::Mat::ones(7, 1, CV_8U);
    const cv::Rect r3 = cv::Rect(bbox.x, bbox.y - 3, bbox.width, bbox.height + 6) & whole;
    cv::Mat a_r3 = a(r3), b_box = b(bbox);
    cv::erode(p.grey(r3), a_r3, column);
    cv::dilate(a(bbox), b_box, column);
    for_strips<ColourScratch>(bbox.height, [&](const cv::Range& rr, ColourScratch& t) {
        const cv::Range rows(bbox.y + rr.start, bbox.y + rr.end);
        const cv::Range cols(bbox.x, bbox.x + bbox.width);
        cv::subtract(p.grey(rows, cols), b(rows, cols), t.grey);
        cv::threshold(t.grey, t.grey, 20, 255, cv::THRESH_BINARY);
        cv::bitwise_and(t.grey, pitch_mask(rows, cols), t.grey);
        cv::Mat l = lines(rows, cols);
        cv::bitwise_or(l, t.grey, l);
    });
    return lines;
}

std::vector<cv::Vec4i> hough_segments_consuming(cv::Mat& work);

// Rows to zero above the far touchline, or nothing when the mask stays.
std::optional<int> clip_rows(cv::Mat lines, const cv::Mat& pitch_mask) {
    // The far touchline of a wide shot is often one or two pixels thin and,
    // after the saturation lift, neither bright nor whitish enough for the
    // white-paint mask (whose opening also erases it); `lines` holds the
    // thin lines brighter than the grass just above and below them as well.
    cv::Mat work = std::move(lines);  // the caller's lines are not needed afterwards
    std::vector<cv::Vec4i> segs = hough_segments_consuming(work);
    // Edges in the stands and along the advertising boards show through
    // where the grass mask reaches past the boards; the far touchline has
    // the pitch right below it, they have the boards.
    std::erase_if(segs,
                  [&](const cv::Vec4i& s) { return detail::pitch_below(s, pitch_mask) < 0.9; });
    const auto cut = detail::far_touchline_cut_row(segs, pitch_mask.cols);
    if (!cut || *cut <= 0) return std::nullopt;
    const int rows = std::min(*cut, pitch_mask.rows);
    // A cut that would take most of the pitch away has found a line on the
    // pitch (the near touchline, say) with the far one unseen: keep the mask.
    const int above = cv::countNonZero(pitch_mask.rowRange(0, rows));
    if (above * 2 > cv::countNonZero(pitch_mask)) return std::nullopt;
    return rows;
}

}  // namespace

namespace detail {

cv::Mat largest_component(const cv::Mat& fg) {
    CV_Assert(fg.type() == CV_8UC1);
    cv::Mat out = image_buffer(fg.size(), CV_8UC1);
    cv::Rect bbox;
    return largest_component_into(fg, out, bbox);
}

}  // namespace detail

cv::Mat grass_mask(const cv::Mat& img_bgr) {
    if (img_bgr.empty()) return cv::Mat();
    cv::Rect bbox;
    return grass_from_raw(pixel_planes(img_bgr, true, false).grass, bbox);
}

cv::Mat white_line_mask(const cv::Mat& img_bgr, const cv::Mat& pitch_mask) {
    if (img_bgr.empty()) return cv::Mat();
    cv::Mat paint = pixel_planes(img_bgr, false, true).paint;
    for_strips(paint.rows, [&](const cv::Range& r) {
        cv::Mat m = paint.rowRange(r);
        cv::bitwise_and(m, pitch_mask.rowRange(r), m);
    });
    cv::Mat out = image_buffer(paint.size(), CV_8UC1);
    cv::morphologyEx(paint, out, cv::MORPH_OPEN, kernel(3), cv::Point(-1, -1), 1);
    return out;
}

namespace {

// Probabilistic Hough transform, step for step the one of cv::HoughLinesP
// (same trigonometric table, float arithmetic, random order of points, line
// walks and removals), so it returns the same segments in the same order.
// It differs in bookkeeping only: `work` (non-zero = point) serves as the
// transform's own point mask and is consumed, and the accumulator holds
// 16-bit counts in an image buffer, which halves the memory every vote
// touches. A cell counts points within half a pixel of one line, fewer than
// twice the shorter side; larger pictures take 32-bit cells.
template <typename Cell>
std::vector<cv::Vec4i> probabilistic_hough(cv::Mat& work, float rho, float theta, int threshold,
                                           int line_length, int line_gap) {
    std::vector<cv::Vec4i> lines;
    const int width = work.cols, height = work.rows;
    const float irho = 1 / rho;
    cv::RNG rng(static_cast<uint64>(-1));
    const int numangle = cvRound(CV_PI / theta);
    const int numrho = cvRound(((width + height) * 2 + 1) / rho);
    const int half = (numrho - 1) / 2;

    cv::Mat accum = image_buffer(cv::Size(numrho, numangle), cv::DataType<Cell>::type);
    accum.setTo(0);
    std::vector<float> cos_t(numangle), sin_t(numangle);
    for (int n = 0; n < numangle; ++n) {
        cos_t[n] = static_cast<float>(std::cos(static_cast<double>(n) * theta) * irho);
        sin_t[n] = static_cast<float>(std::sin(static_cast<double>(n) * theta) * irho);
    }
    // Accumulator cell of a point for every angle: the same float products,
    // sum and round-half-even as cvRound(j * cos + i * sin), four at a time.
    std::vector<int> cell(numangle);
    const auto cells_of = [&](int j, int i) {
        int n = 0;
#if defined(__SSE2__)
        const __m128 jv = _mm_set1_ps(static_cast<float>(j)),
                     iv = _mm_set1_ps(static_cast<float>(i));
        const __m128i hv = _mm_set1_epi32(half);
        for (; n + 4 <= numangle; n += 4) {
            const __m128 v = _mm_add_ps(_mm_mul_ps(jv, _mm_loadu_ps(&cos_t[n])),
                                        _mm_mul_ps(iv, _mm_loadu_ps(&sin_t[n])));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(&cell[n]),
                             _mm_add_epi32(_mm_cvtps_epi32(v), hv));
        }
#endif
        for (; n < numangle; ++n) cell[n] = cvRound(j * cos_t[n] + i * sin_t[n]) + half;
    };
    uchar* mdata0 = work.ptr<uchar>();
    const size_t mstep = work.step;

    std::vector<cv::Point> nzloc;
    nzloc.reserve(static_cast<size_t>(cv::countNonZero(work)));
    for (int y = 0; y < height; ++y) {
        const uchar* row = work.ptr<uchar>(y);
        scan_row(row, width, [&](int x0, int x1) {
            for (int x = x0; x <= x1; ++x) nzloc.emplace_back(x, y);
        });
    }

    Cell* const adata0 = accum.ptr<Cell>();
    const size_t astep = accum.step / sizeof(Cell);
    constexpr int shift = 16;
    for (int count = static_cast<int>(nzloc.size()); count > 0; --count) {
        // A random point of those left; the last one takes its place.
        const int idx = rng.uniform(0, count);
        const cv::Point point = nzloc[idx];
        nzloc[idx] = nzloc[count - 1];
        const int i = point.y, j = point.x;
        if (!mdata0[i * mstep + j]) continue;  // already taken by a line

        int max_val = threshold - 1, max_n = 0;
        cells_of(j, i);
        Cell* adata = adata0;
        for (int n = 0; n < numangle; ++n, adata += astep) {
            const int val = ++adata[cell[n]];
            if (max_val < val) {
                max_val = val;
                max_n = n;
            }
        }
        if (max_val < threshold) continue;

        // Walk both ways along the strongest line from the point, in fixed
        // point, to its ends (the image border or a gap above line_gap).
        const float a = -sin_t[max_n], b = cos_t[max_n];
        int x0 = j, y0 = i, dx0, dy0;
        const bool xflag = std::fabs(a) > std::fabs(b);
        if (xflag) {
            dx0 = a > 0 ? 1 : -1;
            dy0 = cvRound(b * (1 << shift) / std::fabs(a));
            y0 = (y0 << shift) + (1 << (shift - 1));
        } else {
            dy0 = b > 0 ? 1 : -1;
            dx0 = cvRound(a * (1 << shift) / std::fabs(b));
            x0 = (x0 << shift) + (1 << (shift - 1));
        }
        cv::Point line_end[2];
        for (int k = 0; k < 2; ++k) {
            int gap = 0, x = x0, y = y0, dx = k ? -dx0 : dx0, dy = k ? -dy0 : dy0;
            for (;; x += dx, y += dy) {
                const int j1 = xflag ? x : x >> shift;
                const int i1 = xflag ? y >> shift : y;
                if (j1 < 0 || j1 >= width || i1 < 0 || i1 >= height) break;
                if (mdata0[i1 * mstep + j1]) {
                    gap = 0;
                    line_end[k] = cv::Point(j1, i1);
                } else if (++gap > line_gap) {
                    break;
                }
            }
        }
        const bool good_line = std::abs(line_end[1].x - line_end[0].x) >= line_length ||
                               std::abs(line_end[1].y - line_end[0].y) >= line_length;

        // Walk again, taking the points off the mask (and, for a kept line,
        // their votes off the accumulator).
        for (int k = 0; k < 2; ++k) {
            int x = x0, y = y0, dx = k ? -dx0 : dx0, dy = k ? -dy0 : dy0;
            for (;; x += dx, y += dy) {
                const int j1 = xflag ? x : x >> shift;
                const int i1 = xflag ? y >> shift : y;
                uchar* mdata = mdata0 + i1 * mstep + j1;
                if (*mdata) {
                    if (good_line) {
                        cells_of(j1, i1);
                        Cell* ad = adata0;
                        for (int n = 0; n < numangle; ++n, ad += astep) --ad[cell[n]];
                    }
                    *mdata = 0;
                }
                if (i1 == line_end[k].y && j1 == line_end[k].x) break;
            }
        }
        if (good_line)
            lines.emplace_back(line_end[0].x, line_end[0].y, line_end[1].x, line_end[1].y);
    }
    return lines;
}

// hough_segments on a mask of its own, which it consumes.
std::vector<cv::Vec4i> hough_segments_consuming(cv::Mat& work) {
    if (work.empty()) return {};
    CV_Assert(work.type() == CV_8UC1 && work.isContinuous());
    const float theta = static_cast<float>(CV_PI / 360.0);
    if (2 * std::min(work.cols, work.rows) < std::numeric_limits<std::int16_t>::max())
        return probabilistic_hough<std::int16_t>(work, 1.0f, theta, 60, 40, 15);
    return probabilistic_hough<int>(work, 1.0f, theta, 60, 40, 15);
}

}  // namespace

namespace detail {

std::vector<cv::Vec4i> hough_segments_wide(const cv::Mat& mask) {
    if (mask.empty()) return {};
    CV_Assert(mask.type() == CV_8UC1);
    cv::Mat work = image_buffer(mask.size(), CV_8UC1);
    mask.copyTo(work);
    return probabilistic_hough<int>(work, 1.0f, static_cast<float>(CV_PI / 360.0), 60, 40, 15);
}

}  // namespace detail

std::vector<cv::Vec4i> hough_segments(const cv::Mat& mask) {
    if (mask.empty()) return {};
    CV_Assert(mask.type() == CV_8UC1);
    cv::Mat work = image_buffer(mask.size(), CV_8UC1);
    mask.copyTo(work);
    return hough_segments_consuming(work);
}

double seg_angle(const cv::Vec4i& seg) {
    const double deg = std::atan2(double(seg[3] - seg[1]), double(seg[2] - seg[0])) * 180.0 / CV_PI;
    double a = std::fmod(deg + 180.0, 180.0);
    if (a < 0) a += 180.0;
    if (a >= 180.0) a -= 180.0;
    return a;
}

cv::Mat clip_mask_by_far_touchline(const cv::Mat& img_bgr, const cv::Mat& pitch_mask) {
    if (pitch_mask.empty() || img_bgr.empty()) return pitch_mask;
    CV_Assert(pitch_mask.size() == img_bgr.size() && pitch_mask.type() == CV_8UC1);
    const cv::Rect bbox = cv::boundingRect(pitch_mask);
    if (bbox.empty()) return pitch_mask;  // nothing inside the mask can be a line
    const cv::Mat lines = pitch_lines(pixel_planes(img_bgr, false, true), pitch_mask, bbox);
    const auto rows = clip_rows(lines, pitch_mask);
    if (!rows) return pitch_mask;
    cv::Mat out = image_buffer(pitch_mask.size(), CV_8UC1);
    pitch_mask.copyTo(out);
    out.rowRange(0, *rows).setTo(0);
    return out;
}

cv::Mat clipped_pitch_mask(const cv::Mat& analysis_bgr) {
    if (analysis_bgr.empty()) return cv::Mat();
    PixelPlanes planes = pixel_planes(analysis_bgr, true, true);
    cv::Rect bbox;
    cv::Mat mask = grass_from_raw(planes.grass, bbox);
    planes.grass.release();
    if (bbox.empty()) return mask;
    const auto rows = clip_rows(pitch_lines(planes, mask, bbox), mask);
    // The mask is this call's own: clip it in place.
    if (rows) mask.rowRange(0, *rows).setTo(0);
    return mask;
}

}  // namespace imaging
