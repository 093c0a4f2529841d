#include "spotgram/intake.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>

#include <libheif/heif.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "spotgram/intake_detail.hpp"

namespace spotgram {

namespace {

std::optional<std::vector<uchar>> read_bytes(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size <= 0) return std::nullopt;
    in.seekg(0, std::ios::beg);
    std::vector<uchar> bytes(static_cast<size_t>(size));
    if (!in.read(reinterpret_cast<char*>(bytes.data()), size)) return std::nullopt;
    return bytes;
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
std::optional<cv::Mat> decode_heif(const std::vector<uchar>& bytes) {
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
    heif_image* raw_img = nullptr;
    if (heif_decode_image(handle.get(), &raw_img, heif_colorspace_RGB, heif_chroma_interleaved_RGB,
                          nullptr)
            .code != heif_error_Ok)
        return std::nullopt;
    std::unique_ptr<heif_image, decltype(&heif_image_release)> img(raw_img, &heif_image_release);
    const int w = heif_image_get_width(img.get(), heif_channel_interleaved);
    const int h = heif_image_get_height(img.get(), heif_channel_interleaved);
    int stride = 0;
    const uint8_t* data = heif_image_get_plane_readonly(img.get(), heif_channel_interleaved, &stride);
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

// Runs a row-local step over horizontal strips on every core. Strips are a
// few rows high so a strip's intermediates stay in cache; OpenCV calls made
// inside the body run serially (nested parallel regions do not fan out).
template <typename F>
void for_strips(int rows, F&& body) {
    constexpr int kStripRows = 16;
    const int strips = (rows + kStripRows - 1) / kStripRows;
    cv::parallel_for_(cv::Range(0, strips), [&](const cv::Range& s) {
        for (int i = s.start; i < s.end; ++i)
            body(cv::Range(i * kStripRows, std::min(rows, (i + 1) * kStripRows)));
    });
}

const cv::Mat& kernel(int size) {
    static const cv::Mat k3 = cv::Mat::ones(3, 3, CV_8U);
    static const cv::Mat k7 = cv::Mat::ones(7, 7, CV_8U);
    return size == 3 ? k3 : k7;
}

}  // namespace

std::optional<cv::Mat> read_image(const std::filesystem::path& path, std::optional<int> max_dim) {
    const auto bytes = read_bytes(path);
    if (!bytes) return std::nullopt;

    cv::Mat img;
    if (!jpeg_looks_truncated(*bytes)) {
        try {
            // IMREAD_COLOR applies the EXIF orientation.
            img = cv::imdecode(*bytes, cv::IMREAD_COLOR);
        } catch (const cv::Exception&) {
            img.release();
        }
        if (img.empty()) {
            if (auto heif = decode_heif(*bytes)) img = *heif;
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
            cv::Mat resized;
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

}  // namespace

cv::Mat enhance_image(const cv::Mat& img_bgr, double clahe_clip, double sat_boost, double vibrance) {
    if (img_bgr.empty()) return img_bgr.clone();
    if (img_bgr.type() != CV_8UC3) return enhance_any(img_bgr, clahe_clip, sat_boost, vibrance);
    const cv::Mat& src = img_bgr;
    const int rows = src.rows, cols = src.cols;

    // Lab of the whole photo, and its L plane for CLAHE (which needs all of it).
    cv::Mat lab(src.size(), CV_8UC3), l(src.size(), CV_8UC1);
    for_strips(rows, [&](const cv::Range& r) {
        cv::Mat lab_r = lab.rowRange(r);
        cv::cvtColor(src.rowRange(r), lab_r, cv::COLOR_BGR2Lab);
        cv::extractChannel(lab_r, l.rowRange(r), 0);
    });
    cv::Mat l_eq;
    cv::createCLAHE(clahe_clip, cv::Size(8, 8))->apply(l, l_eq);

    // The rest is per pixel: each strip goes Lab -> BGR -> HSV, saturation
    // table, -> BGR while it is still in cache.
    const cv::Mat lut = detail::saturation_lut(sat_boost, vibrance);
    const uchar* table = lut.ptr<uchar>();
    cv::Mat out(src.size(), CV_8UC3);
    for_strips(rows, [&](const cv::Range& r) {
        cv::Mat lab_r = lab.rowRange(r);
        cv::insertChannel(l_eq.rowRange(r), lab_r, 0);
        cv::Mat bgr, hsv;
        cv::cvtColor(lab_r, bgr, cv::COLOR_Lab2BGR);
        cv::cvtColor(bgr, hsv, cv::COLOR_BGR2HSV);
        for (int y = 0; y < hsv.rows; ++y) {
            uchar* p = hsv.ptr<uchar>(y) + 1;
            for (int x = 0; x < cols; ++x, p += 3) *p = table[*p];
        }
        cv::Mat out_r = out.rowRange(r);
        cv::cvtColor(hsv, out_r, cv::COLOR_HSV2BGR);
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

cv::Mat to_hsv(const cv::Mat& img_bgr) {
    cv::Mat hsv;
    if (!img_bgr.empty()) cv::cvtColor(img_bgr, hsv, cv::COLOR_BGR2HSV);
    return hsv;
}

cv::Mat grass_mask_from_hsv(const cv::Mat& hsv) {
    if (hsv.empty()) return cv::Mat();
    cv::Mat mask(hsv.size(), CV_8UC1);
    for_strips(hsv.rows, [&](const cv::Range& r) {
        cv::Mat m = mask.rowRange(r);
        cv::inRange(hsv.rowRange(r), cv::Scalar(25, 30, 30), cv::Scalar(95, 255, 230), m);
    });
    cv::morphologyEx(mask, mask, cv::MORPH_CLOSE, kernel(7), cv::Point(-1, -1), 2);
    cv::morphologyEx(mask, mask, cv::MORPH_OPEN, kernel(7), cv::Point(-1, -1), 1);

    cv::Mat labels, stats, centroids;
    const int n = cv::connectedComponentsWithStats(mask, labels, stats, centroids, 8, CV_32S);
    if (n <= 1) return mask;
    int best = 1;
    for (int i = 2; i < n; ++i)
        if (stats.at<int>(i, cv::CC_STAT_AREA) > stats.at<int>(best, cv::CC_STAT_AREA)) best = i;
    if (n == 2) return mask;  // the single component is the whole foreground
    for_strips(labels.rows, [&](const cv::Range& r) {
        cv::Mat m = mask.rowRange(r);
        cv::compare(labels.rowRange(r), best, m, cv::CMP_EQ);
    });
    return mask;
}

namespace {

// Bright or whitish pixels inside the pitch mask, before the opening.
void white_paint(const cv::Mat& grey, const cv::Mat& hsv, const cv::Mat& pitch_mask, cv::Mat& bright) {
    bright.create(grey.size(), CV_8UC1);
    for_strips(grey.rows, [&](const cv::Range& r) {
        cv::Mat b = bright.rowRange(r), whitish;
        cv::threshold(grey.rowRange(r), b, 190, 255, cv::THRESH_BINARY);
        cv::inRange(hsv.rowRange(r), cv::Scalar(0, 0, 170), cv::Scalar(255, 70, 255), whitish);
        cv::bitwise_or(b, whitish, b);
        cv::bitwise_and(b, pitch_mask.rowRange(r), b);
    });
}

cv::Mat to_grey(const cv::Mat& img_bgr) {
    cv::Mat grey;
    cv::cvtColor(img_bgr, grey, cv::COLOR_BGR2GRAY);
    return grey;
}

cv::Mat thin_lines_from_grey(const cv::Mat& grey, const cv::Mat& pitch_mask) {
    cv::Mat tophat, out(grey.size(), CV_8UC1);
    static const cv::Mat column = cv::Mat::ones(7, 1, CV_8U);
    cv::morphologyEx(grey, tophat, cv::MORPH_TOPHAT, column);
    for_strips(grey.rows, [&](const cv::Range& r) {
        cv::Mat o = out.rowRange(r);
        cv::threshold(tophat.rowRange(r), o, 20, 255, cv::THRESH_BINARY);
        cv::bitwise_and(o, pitch_mask.rowRange(r), o);
    });
    return out;
}

}  // namespace

cv::Mat white_line_mask_from(const cv::Mat& img_bgr, const cv::Mat& hsv, const cv::Mat& pitch_mask) {
    if (img_bgr.empty()) return cv::Mat();
    cv::Mat bright;
    white_paint(to_grey(img_bgr), hsv, pitch_mask, bright);
    cv::morphologyEx(bright, bright, cv::MORPH_OPEN, kernel(3), cv::Point(-1, -1), 1);
    return bright;
}

bool is_touchline_candidate(const cv::Vec4i& seg, int mask_width) {
    const double len = std::hypot(double(seg[2] - seg[0]), double(seg[3] - seg[1]));
    const double a = seg_angle(seg);
    return len >= 0.2 * mask_width && (a <= 30.0 || a >= 150.0);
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

cv::Mat thin_line_mask(const cv::Mat& img_bgr, const cv::Mat& pitch_mask) {
    return thin_lines_from_grey(to_grey(img_bgr), pitch_mask);
}

cv::Mat clip_with_hsv(const cv::Mat& img_bgr, const cv::Mat& hsv, const cv::Mat& pitch_mask) {
    if (pitch_mask.empty() || img_bgr.empty()) return pitch_mask;
    // The far touchline of a wide shot is often one or two pixels thin and,
    // after the saturation lift, neither bright nor whitish enough for the
    // white-paint mask (whose opening also erases it); lines brighter than
    // the grass just above and below them are searched as well.
    const cv::Mat grey = to_grey(img_bgr);
    cv::Mat lines;
    white_paint(grey, hsv, pitch_mask, lines);
    cv::morphologyEx(lines, lines, cv::MORPH_OPEN, kernel(3), cv::Point(-1, -1), 1);
    const cv::Mat thin = thin_lines_from_grey(grey, pitch_mask);
    for_strips(lines.rows, [&](const cv::Range& r) {
        cv::Mat l = lines.rowRange(r);
        cv::bitwise_or(l, thin.rowRange(r), l);
    });
    const auto cut = far_touchline_cut_row(hough_segments(lines), pitch_mask.cols);
    if (!cut || *cut <= 0) return pitch_mask;
    const int rows = std::min(*cut, pitch_mask.rows);
    // A cut that would take most of the pitch away has found a line on the
    // pitch (the near touchline, say) with the far one unseen: keep the mask.
    const int above = cv::countNonZero(pitch_mask.rowRange(0, rows));
    if (above * 2 > cv::countNonZero(pitch_mask)) return pitch_mask;
    cv::Mat out = pitch_mask.clone();
    out.rowRange(0, rows).setTo(0);
    return out;
}

}  // namespace detail

cv::Mat grass_mask(const cv::Mat& img_bgr) { return detail::grass_mask_from_hsv(detail::to_hsv(img_bgr)); }

cv::Mat white_line_mask(const cv::Mat& img_bgr, const cv::Mat& pitch_mask) {
    return detail::white_line_mask_from(img_bgr, detail::to_hsv(img_bgr), pitch_mask);
}

std::vector<cv::Vec4i> hough_segments(const cv::Mat& mask) {
    std::vector<cv::Vec4i> segs;
    if (mask.empty()) return segs;
    cv::HoughLinesP(mask, segs, 1.0, CV_PI / 360.0, 60, 40, 15);
    return segs;
}

double seg_angle(const cv::Vec4i& seg) {
    const double deg = std::atan2(double(seg[3] - seg[1]), double(seg[2] - seg[0])) * 180.0 / CV_PI;
    double a = std::fmod(deg + 180.0, 180.0);
    if (a < 0) a += 180.0;
    if (a >= 180.0) a -= 180.0;
    return a;
}

cv::Mat _clip_mask_by_far_touchline(const cv::Mat& img_bgr, const cv::Mat& pitch_mask) {
    return detail::clip_with_hsv(img_bgr, detail::to_hsv(img_bgr), pitch_mask);
}

cv::Mat clipped_pitch_mask(const cv::Mat& analysis_bgr) {
    const cv::Mat hsv = detail::to_hsv(analysis_bgr);
    return detail::clip_with_hsv(analysis_bgr, hsv, detail::grass_mask_from_hsv(hsv));
}

}  // namespace spotgram
