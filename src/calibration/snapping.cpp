/*
 * Finds the corner of white paint nearest to a given point. search_corner cuts a window around the
 * point, masks its whitish pixels, takes the Harris response under that mask and picks the closest
 * local maximum, which it then accepts or rejects by distance and strength. Each stage can end the
 * search with its own outcome, so a caller learns how far it got. find_line_intersection_detailed
 * wraps this with a landmark's settings and turns a rejection into a printed line; the result is
 * the same with or without printing.
 */
#include "calibration/snapping.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <opencv2/imgproc.hpp>

#include "diagnostics/diagnostics.hpp"

namespace calibration {

namespace {

// Results made here carry no nearest candidate. Too far and too weak are set at the end of
// search_corner instead, because their messages read it.
CornerSearch fail(CornerSearchOutcome why, int white = 0) {
    CornerSearch r;
    r.outcome = why;
    r.white_pixels = white;
    return r;
}

// A three-channel image comes back sharing its pixels with the input, so the result must not be
// written to. A channel count other than 1, 3 or 4 gives an empty image, which search_corner
// reports as off image.
cv::Mat as_bgr(const cv::Mat& img) {
    if (img.channels() == 3) return img;
    cv::Mat out;
    if (img.channels() == 1)
        cv::cvtColor(img, out, cv::COLOR_GRAY2BGR);
    else if (img.channels() == 4)
        cv::cvtColor(img, out, cv::COLOR_BGRA2BGR);
    return out;
}

}  // namespace

CornerSearch search_corner(const cv::Mat& img_in, double x, double y, const CornerSearchParams& p) {
    if (img_in.empty() || img_in.depth() != CV_8U) return fail(CornerSearchOutcome::kOffImage);
    const cv::Mat img = as_bgr(img_in);
    if (img.empty()) return fail(CornerSearchOutcome::kOffImage);
    const int width = img.cols, height = img.rows;
    // NaN fails every comparison, so test finiteness explicitly.
    if (!std::isfinite(x) || !std::isfinite(y) || x < 0 || y < 0 || x >= width || y >= height)
        return fail(CornerSearchOutcome::kOffImage);

    const long rx = std::lrint(std::nearbyint(x));
    const long ry = std::lrint(std::nearbyint(y));
    // The window is half-open and clipped to the image: x = 30 with window 80 gives columns 0 to
    // 109.
    const long x0 = std::max(0L, rx - p.window), x1 = std::min<long>(width, rx + p.window);
    const long y0 = std::max(0L, ry - p.window), y1 = std::min<long>(height, ry + p.window);
    if (x1 <= x0 || y1 <= y0) return fail(CornerSearchOutcome::kEmptyWindow);
    // A point on the border still keeps p.window pixels of a large image, so with the default 80
    // this rejects only images narrower or lower than min_window.
    if (x1 - x0 < p.min_window || y1 - y0 < p.min_window)
        return fail(CornerSearchOutcome::kWindowTooSmall);

    const cv::Rect roi(int(x0), int(y0), int(x1 - x0), int(y1 - y0));
    const cv::Mat win = img(roi);

    cv::Mat hsv;
    cv::cvtColor(win, hsv, cv::COLOR_BGR2HSV);
    // Ones rather than 255, so that multiplying by the mask further down leaves the response
    // unscaled.
    cv::Mat white(win.size(), CV_8U);
    for (int r = 0; r < hsv.rows; ++r) {
        const cv::Vec3b* src = hsv.ptr<cv::Vec3b>(r);
        uchar* dst = white.ptr<uchar>(r);
        for (int c = 0; c < hsv.cols; ++c)
            dst[c] = (src[c][2] > p.v_min && src[c][1] < p.s_max) ? 1 : 0;
    }
    cv::Mat widened;
    // Widening lets a corner peak that falls just beside the paint survive the mask. It also
    // inflates the count below: with the 7 x 7 kernel a lone pixel becomes 49 and misses the
    // default minimum of 50, while two adjacent ones become 56 and pass.
    cv::dilate(white, widened, cv::Mat::ones(p.dilate_kernel, p.dilate_kernel, CV_8U));
    const int count = cv::countNonZero(widened);
    if (count < p.min_white_pixels) return fail(CornerSearchOutcome::kFewWhitePixels, count);

    // A fresh grey copy of the window, so the corner filter sees nothing outside it.
    cv::Mat grey, grey_f, harris;
    cv::cvtColor(win, grey, cv::COLOR_BGR2GRAY);
    grey.convertTo(grey_f, CV_32F);
    // The Harris response is positive at corners, negative along a straight edge and near zero on
    // flat ground, so a plain stretch of line offers no candidate.
    cv::cornerHarris(grey_f, harris, 3, 3, 0.04);
    cv::Mat mask_f;
    widened.convertTo(mask_f, CV_32F);
    const cv::Mat masked = harris.mul(mask_f);

    double peak = 0;
    cv::minMaxLoc(masked, nullptr, &peak);
    if (!(peak > 0)) return fail(CornerSearchOutcome::kNoHarrisResponse, count);

    cv::Mat neighbourhood_max;
    // Each pixel becomes the maximum of its 3 x 3 surroundings, so a pixel equal to its own value
    // here is a local maximum. Masked-out zeros pass that test too; the strict threshold above
    // zero keeps them out.
    cv::dilate(masked, neighbourhood_max, cv::Mat::ones(3, 3, CV_8U));
    const double threshold = p.local_max_fraction * peak;
    const double px = x - double(x0), py = y - double(y0);
    bool any = false;
    int best_c = 0, best_r = 0;
    double best_d = std::numeric_limits<double>::infinity();
    for (int r = 0; r < masked.rows; ++r) {
        const float* m = masked.ptr<float>(r);
        const float* n = neighbourhood_max.ptr<float>(r);
        for (int c = 0; c < masked.cols; ++c) {
            if (m[c] == n[c] && double(m[c]) > threshold) {
                const double d = std::hypot(double(c) - px, double(r) - py);
                // Row-major scan with a strict test: ties keep the upper, then left one.
                if (!any || d < best_d) {
                    any = true;
                    best_d = d;
                    best_c = c;
                    best_r = r;
                }
            }
        }
    }
    if (!any) return fail(CornerSearchOutcome::kNoLocalMax, count);

    CornerHit hit;
    hit.x = double(best_c + x0);
    hit.y = double(best_r + y0);
    hit.distance = best_d;
    // The score is relative to the strongest corner in this window, not an absolute strength. With
    // a peak of 200, a response of 40 clears the default candidate threshold of 20 but scores 0.2,
    // below the default 0.25, and is too weak.
    hit.harris_score = double(masked.at<float>(best_r, best_c)) / peak;
    CornerSearch result;
    result.white_pixels = count;
    // Stored before the verdict so that a rejected candidate can still be reported. Distance is
    // judged first: one both too far and too weak counts as too far.
    result.nearest = hit;
    // No fallback to the next candidate: the nearest one decides.
    if (best_d > p.snap_radius)
        result.outcome = CornerSearchOutcome::kTooFar;
    else if (p.min_strength && hit.harris_score < *p.min_strength)
        result.outcome = CornerSearchOutcome::kTooWeak;
    else
        result.outcome = CornerSearchOutcome::kHit;
    return result;
}

CornerSearch find_line_intersection_detailed(const cv::Mat& img_bgr, double cx, double cy,
                                             int window, double snap_radius, int v_min, int s_max,
                                             double min_harris_score,
                                             const std::optional<std::string>& diag_prefix) {
    CornerSearchParams p;
    p.window = window;
    p.snap_radius = snap_radius;
    p.v_min = v_min;
    p.s_max = s_max;
    p.min_strength = min_harris_score;
    const CornerSearch s = search_corner(img_bgr, cx, cy, p);
    if (diag_prefix) {
        const std::string& pre = *diag_prefix;
        switch (s.outcome) {
            case CornerSearchOutcome::kHit:
                break;
            case CornerSearchOutcome::kOffImage:
                diag::line(pre + " skip: predicted position off image");
                break;
            case CornerSearchOutcome::kEmptyWindow:
                diag::line(pre + " skip: empty search window");
                break;
            case CornerSearchOutcome::kWindowTooSmall:
                diag::line(pre + " skip: search window too small");
                break;
            case CornerSearchOutcome::kFewWhitePixels:
                diag::print("{} skip: only {} whitish pixels in {}\u00d7{} window", pre,
                            s.white_pixels, 2 * window, 2 * window);
                break;
            case CornerSearchOutcome::kNoHarrisResponse:
                diag::line(pre + " skip: no Harris response on white lines");
                break;
            case CornerSearchOutcome::kNoLocalMax:
                diag::line(pre + " skip: Harris peak found but no local max");
                break;
            case CornerSearchOutcome::kTooFar:
                // Reading s.nearest is valid here and for the weak case, since search_corner fills
                // it before setting either outcome.
                diag::print("{} skip: nearest corner {:.0f}px away (> snap_radius={})", pre,
                            s.nearest->distance, snap_radius);
                break;
            case CornerSearchOutcome::kTooWeak:
                diag::print(
                    "{} skip: Harris score {:.2f} too weak (< {}) \u2014 likely a ghost match", pre,
                    s.nearest->harris_score, min_harris_score);
                break;
        }
    }
    return s;
}

}  // namespace calibration
