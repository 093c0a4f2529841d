#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

#include "imaging/image_buffers.hpp"
#include "imaging/intake.hpp"
#include "imaging/intake_detail.hpp"
#include "imaging/intake_steps.hpp"

namespace imaging {

namespace detail {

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

std::optional<FarCut> far_touchline_cut(const std::vector<cv::Vec4i>& segments, int mask_width) {
    std::optional<double> top;
    cv::Vec4i line;
    for (const cv::Vec4i& s : segments) {
        if (!is_touchline_candidate(s, mask_width)) continue;
        const double mid = (s[1] + s[3]) / 2.0;
        if (!top || mid < *top) {
            top = mid;
            line = s;
        }
    }
    if (!top) return std::nullopt;
    return FarCut{std::max(0, static_cast<int>(*top) - 5), line};
}

std::optional<int> far_touchline_cut_row(const std::vector<cv::Vec4i>& segments, int mask_width) {
    const auto cut = far_touchline_cut(segments, mask_width);
    if (!cut) return std::nullopt;
    return cut->row;
}

void apply_cut(cv::Mat& mask, const FarCut& cut) {
    const int rows = std::min(cut.row, mask.rows);
    const cv::Vec4i& s = cut.line;
    const double dx = s[2] - s[0], dy = s[3] - s[1];
    for (int y = 0; y < rows; ++y) {
        uchar* m = mask.ptr<uchar>(y);
        for (int x = 0; x < mask.cols; ++x) {
            // Kept when on or below the line, less its 5 rows: a touchline
            // seen at a slant, or a goal line the clip takes for one, has the
            // pitch below its whole length and beyond its ends.
            const double line_y = s[1] + (std::abs(dx) > 0 ? dy * (x - s[0]) / dx : 0.0);
            if (y < line_y - 5) m[x] = 0;
        }
    }
}

}  // namespace detail

namespace {

using detail::ColourScratch;
using detail::for_strips;
using detail::image_buffer;
using detail::kernel;
using detail::pixel_planes;
using detail::PixelPlanes;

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

// The cut above the far touchline, or nothing when the mask stays.
std::optional<detail::FarCut> clip_rows(cv::Mat lines, const cv::Mat& pitch_mask) {
    // The far touchline of a wide shot is often one or two pixels thin and,
    // after the saturation lift, neither bright nor whitish enough for the
    // white-paint mask (whose opening also erases it); `lines` holds the
    // thin lines brighter than the grass just above and below them as well.
    cv::Mat work = std::move(lines);  // the caller's lines are not needed afterwards
    std::vector<cv::Vec4i> segs = detail::hough_segments_consuming(work);
    // Edges in the stands and along the advertising boards show through
    // where the grass mask reaches past the boards; the far touchline has
    // the pitch right below it, they have the boards.
    std::erase_if(segs,
                  [&](const cv::Vec4i& s) { return detail::pitch_below(s, pitch_mask) < 0.9; });
    auto cut = detail::far_touchline_cut(segs, pitch_mask.cols);
    if (!cut || cut->row <= 0) return std::nullopt;
    const int rows = std::min(cut->row, pitch_mask.rows);
    // A cut that would take most of the pitch away has found a line on the
    // pitch (the near touchline, say) with the far one unseen: keep the mask.
    const int above = cv::countNonZero(pitch_mask.rowRange(0, rows));
    if (above * 2 > cv::countNonZero(pitch_mask)) return std::nullopt;
    return cut;
}

}  // namespace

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
    const auto cut = clip_rows(lines, pitch_mask);
    if (!cut) return pitch_mask;
    cv::Mat out = image_buffer(pitch_mask.size(), CV_8UC1);
    pitch_mask.copyTo(out);
    detail::apply_cut(out, *cut);
    return out;
}

cv::Mat clipped_pitch_mask(const cv::Mat& analysis_bgr) {
    if (analysis_bgr.empty()) return cv::Mat();
    PixelPlanes planes = pixel_planes(analysis_bgr, true, true);
    cv::Rect bbox;
    cv::Mat mask = detail::grass_from_raw(planes.grass, bbox);
    planes.grass.release();
    if (bbox.empty()) return mask;
    const auto cut = clip_rows(pitch_lines(planes, mask, bbox), mask);
    // The mask is this call's own: clip it in place.
    if (cut) detail::apply_cut(mask, *cut);
    return mask;
}

}  // namespace imaging
