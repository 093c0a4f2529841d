// A pitch's size and the sizes of its markings, scaled with its length.
#pragma once

#include <optional>

namespace pitch {

// Metres: `length` along the touchlines (field x), `width` along the goal
// lines (field y).
struct PitchSize {
    double length = 0, width = 0;
    friend bool operator==(const PitchSize&, const PitchSize&) = default;
};

// The size of a full international pitch: the one the regulation marking
// sizes belong to, the one a photo without settings is taken to show (the
// batch converter, annotated match material), and the frame of the
// uncalibrated diagram.
inline constexpr PitchSize STANDARD_PITCH{105.0, 68.0};

// Marking sizes in metres for a pitch of length L and width W, shared by the
// drawing, the landmark catalogue, the ghost grid and the fitting lines.
struct PitchDims {
    double length = 0, width = 0;
    double penalty_depth = 0, penalty_extent = 0;
    double goal_depth = 0, goal_extent = 0;
    double spot_distance = 0;
    double circle_radius = 0;
    // How far the penalty area's front edge lies beyond the penalty spot.
    double spot_to_area_edge = 0;
};
// The regulation sizes scaled by L / 105 (areas and spots) and the centre
// circle's radius min(9.15, L / 8); on a STANDARD_PITCH the regulation sizes.
PitchDims scaled_pitch_dims(double length, double width);
inline PitchDims scaled_pitch_dims(PitchSize size) {
    return scaled_pitch_dims(size.length, size.width);
}

// Half-angle in degrees of the penalty arc (radius circle_radius about the
// spot, cut by the area's front edge); nothing when the circle stays inside
// the area.
std::optional<double> penalty_arc_half_angle(const PitchDims& d);

}  // namespace pitch
