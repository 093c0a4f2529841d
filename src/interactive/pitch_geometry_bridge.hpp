// Pitch dimensions and outline as the landmark code uses them. Thin wrappers
// so the image-analysis module's versions are referenced from one place.
#pragma once

#include <algorithm>
#include <vector>

#include <opencv2/core.hpp>

#include "spotgram/calibration.hpp"
#include "spotgram/pitch_drawing.hpp"

namespace interactive::detail {

inline spotgram::PitchDims pitch_dims(double length, double width) {
    // TEMP until spotgram::scaled_pitch_dims is on main.
    spotgram::PitchDims d;
    const double sf = length / 105.0;
    d.length = length;
    d.width = width;
    d.penalty_depth = 16.5 * sf;
    d.penalty_extent = std::min(40.3 * sf, 0.85 * width);
    d.goal_depth = 5.5 * sf;
    d.goal_extent = std::min(18.32 * sf, 0.45 * width);
    d.spot_distance = 11.0 * sf;
    d.circle_radius = std::min(9.15, length / 8.0);
    return d;
}

}  // namespace interactive::detail

namespace interactive::detail {

// The four pitch corners in the photo: far-left, far-right, near-right, near-left.
inline std::vector<cv::Point2f> pitch_outline(const cv::Matx33d& H, double length, double width) {
    // TEMP until spotgram::_pitch_polygon_in_image is on main.
    const double s = spotgram::SCALE_PX_PER_M;
    const std::vector<cv::Point2f> plane{{0.f, 0.f},
                                         {float(length * s), 0.f},
                                         {float(length * s), float(width * s)},
                                         {0.f, float(width * s)}};
    std::vector<cv::Point2f> img;
    cv::perspectiveTransform(plane, img, cv::Matx33d(H.inv()));
    return img;
}

}  // namespace interactive::detail
