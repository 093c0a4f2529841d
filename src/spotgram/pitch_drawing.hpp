// Blank top-down pitches (black markings on white) and the metres-to-canvas
// mapping every diagram uses.
#pragma once

#include <opencv2/core.hpp>
#include <optional>

namespace spotgram {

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

struct PitchCanvas {
    cv::Mat image;            // 8-bit BGR, white but for the markings
    double margin = 60;       // canvas pixels
    double scale = 0;         // canvas pixels per metre
    cv::Size2d pitch_size_m;  // .width = length, .height = width, as drawn

    // x: metres from the left goal line; y: metres down from the top touchline.
    cv::Point m2p(double x, double y) const;
};

PitchCanvas draw_standard_pitch_from_size(cv::Size2d pitch_size_m, int width_px = 1400,
                                          int margin = 60);
PitchCanvas draw_pitch(int width_px = 1100, int margin = 60);

}  // namespace spotgram
