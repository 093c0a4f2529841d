// Moving a click onto the crossing of two painted lines' centre lines.
#pragma once

#include <opencv2/core.hpp>
#include <optional>

namespace calibration {

struct LineCrossingOptions {
    int window = 40;  // half size of the square looked at, px
    // A crossing further from the click is more often another marking than
    // the one clicked (measured on annotated frames with 4 px click noise).
    double snap_radius = 8;
    double max_half_width = 8;  // wider paint is no line
    int min_support = 15;       // centre pixels each line needs
    double min_angle_deg = 25;  // the two lines must cross at least this steeply
};

// The crossing, with sub-pixel precision, of the two clearest painted lines
// near (x, y) in `img_bgr`, each fitted to its paint's centre pixels; nothing
// when fewer than two clear lines cross near the click.
std::optional<cv::Point2d> snap_to_line_crossing(const cv::Mat& img_bgr, double x, double y,
                                                 const LineCrossingOptions& options = {});

}  // namespace calibration
