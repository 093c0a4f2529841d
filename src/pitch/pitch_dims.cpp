#include "pitch/pitch_dims.hpp"

#include <algorithm>
#include <cmath>
#include <opencv2/core.hpp>

namespace pitch {

PitchDims scaled_pitch_dims(double length, double width) {
    const double sf = length / 105.0;
    PitchDims d;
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

std::optional<double> penalty_arc_half_angle(const PitchDims& d) {
    const double spot_to_edge = 5.5 * (d.length / 105.0);
    if (!(d.circle_radius > spot_to_edge)) return std::nullopt;
    return std::acos(spot_to_edge / d.circle_radius) * 180.0 / CV_PI;
}

}  // namespace pitch
