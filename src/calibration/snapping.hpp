// Moving a point onto the nearest strong corner of white line paint.
#pragma once

#include <opencv2/core.hpp>
#include <optional>
#include <string>

namespace calibration {

// Why a corner search gave nothing (or kHit when it found one).
enum class CornerSearchOutcome {
    kHit,
    kOffImage,  // point outside the image (or not a finite number)
    kEmptyWindow,
    kWindowTooSmall,
    kFewWhitePixels,
    kNoHarrisResponse,  // peak of the masked response <= 0
    kNoLocalMax,
    kTooFar,   // nearest candidate beyond the snap radius
    kTooWeak,  // nearest candidate below the minimum strength
};

struct CornerSearchParams {
    int window = 80;                            // half size of the square search window, px
    double snap_radius = 60;                    // a candidate further than this is rejected
    int v_min = 125;                            // whitish: V > v_min ...
    int s_max = 110;                            // ... and S < s_max (OpenCV 8-bit HSV)
    int dilate_kernel = 7;                      // widening of the whitish mask
    int min_white_pixels = 50;                  // in the widened mask
    int min_window = 20;                        // px, in either direction
    double local_max_fraction = 0.1;            // candidates must exceed this share of the peak
    std::optional<double> min_strength = 0.25;  // nothing: no strength test
};

struct CornerHit {
    double x = 0, y = 0;      // whole pixel, image coordinates
    double distance = 0;      // from the searched point, px
    double harris_score = 0;  // masked response / window peak
};

struct CornerSearch {
    CornerSearchOutcome outcome = CornerSearchOutcome::kOffImage;
    // The nearest candidate, also when it was rejected as too far or too weak.
    std::optional<CornerHit> nearest;
    int white_pixels = 0;  // widened-mask count, when it got that far
    bool found() const { return outcome == CornerSearchOutcome::kHit; }
};

// The search behind the landmark search below; prints nothing.
CornerSearch search_corner(const cv::Mat& img_in, double x, double y, const CornerSearchParams& p);

// Search around a predicted landmark position, telling why it failed (for
// the search's counters). With `diag_prefix`, each rejection prints one
// line: the prefix followed by the reason.
CornerSearch find_line_intersection_detailed(
    const cv::Mat& img_bgr, double cx, double cy, int window = 80, double snap_radius = 60,
    int v_min = 125, int s_max = 110, double min_harris_score = 0.25,
    const std::optional<std::string>& diag_prefix = std::nullopt);

}  // namespace calibration
