// Harris-corner click snapping as first specified, kept beside the tests and
// the calibration benchmark that measure it against the line-crossing snap
// the application uses; and the landmark search's Harris step as an
// optional hit.
#pragma once

#include <opencv2/core.hpp>
#include <optional>
#include <string>

#include "calibration/snapping.hpp"

namespace test_support {

// Snaps a user click (window 30, radius 18, V > 150, S < 80). Returns the
// corner pixel, or the click unchanged when nothing qualifies. Never fails.
inline cv::Point2d snap_to_corner(const cv::Mat& img_bgr, double click_x, double click_y,
                                  int window = 30, double snap_radius = 18) {
    calibration::CornerSearchParams p;
    p.window = window;
    p.snap_radius = snap_radius;
    p.v_min = 150;
    p.s_max = 80;
    p.dilate_kernel = 5;
    p.min_white_pixels = 20;
    p.min_window = 5;
    p.local_max_fraction = 0.15;
    p.min_strength.reset();
    const calibration::CornerSearch s = calibration::search_corner(img_bgr, click_x, click_y, p);
    if (s.found()) return {s.nearest->x, s.nearest->y};
    return {click_x, click_y};
}

// The landmark search's corner near a predicted position, or nothing.
inline std::optional<calibration::CornerHit> find_line_intersection_nearby(
    const cv::Mat& img_bgr, double cx, double cy, int window = 80, double snap_radius = 60,
    int v_min = 125, int s_max = 110, double min_harris_score = 0.25,
    const std::optional<std::string>& diag_prefix = std::nullopt) {
    const calibration::CornerSearch s = calibration::find_line_intersection_detailed(
        img_bgr, cx, cy, window, snap_radius, v_min, s_max, min_harris_score, diag_prefix);
    if (!s.found()) return std::nullopt;
    return s.nearest;
}

}  // namespace test_support
