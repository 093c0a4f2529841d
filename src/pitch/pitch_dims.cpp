#include "pitch/pitch_dims.hpp"

#include <algorithm>
#include <cmath>
#include <opencv2/core.hpp>

namespace pitch {

namespace {

// The regulation marking sizes of a STANDARD_PITCH, metres.
constexpr double kPenaltyDepth = 16.5;
constexpr double kPenaltyExtent = 40.3;
constexpr double kGoalDepth = 5.5;
constexpr double kGoalExtent = 18.32;
constexpr double kSpotDistance = 11.0;
constexpr double kSpotToAreaEdge = 5.5;
constexpr double kCircleRadius = 9.15;
// On a narrow pitch the areas keep these shares of its width at most, and
// the circle an eighth of its length.
constexpr double kPenaltyExtentShareMax = 0.85;
constexpr double kGoalExtentShareMax = 0.45;
constexpr double kCircleLengthShareMax = 1.0 / 8.0;

}  // namespace

PitchDims scaled_pitch_dims(double length, double width) {
    const double sf = length / STANDARD_PITCH.length;
    PitchDims d;
    d.length = length;
    d.width = width;
    d.penalty_depth = kPenaltyDepth * sf;
    d.penalty_extent = std::min(kPenaltyExtent * sf, kPenaltyExtentShareMax * width);
    d.goal_depth = kGoalDepth * sf;
    d.goal_extent = std::min(kGoalExtent * sf, kGoalExtentShareMax * width);
    d.spot_distance = kSpotDistance * sf;
    d.spot_to_area_edge = kSpotToAreaEdge * sf;
    d.circle_radius = std::min(kCircleRadius, length * kCircleLengthShareMax);
    return d;
}

std::optional<double> penalty_arc_half_angle(const PitchDims& d) {
    if (!(d.circle_radius > d.spot_to_area_edge)) return std::nullopt;
    return std::acos(d.spot_to_area_edge / d.circle_radius) * 180.0 / CV_PI;
}

}  // namespace pitch
