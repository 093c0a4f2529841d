// The marking sizes of a pitch, scaled with its length.
#pragma once

#include <optional>

namespace pitch {

// Marking sizes in metres for a pitch of length L and width W, shared by the
// drawing, the landmark catalogue and the ghost grid.
struct PitchDims {
    double length = 0, width = 0;
    double penalty_depth = 0, penalty_extent = 0;
    double goal_depth = 0, goal_extent = 0;
    double spot_distance = 0;
    double circle_radius = 0;
};
PitchDims scaled_pitch_dims(double length, double width);

// Half-angle in degrees of the penalty arc (radius circle_radius about the
// spot, cut by the area's front edge 5.5 * L / 105 m away); nothing when the
// circle stays inside the area.
std::optional<double> penalty_arc_half_angle(const PitchDims& d);

}  // namespace pitch
