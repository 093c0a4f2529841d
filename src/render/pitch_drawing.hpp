// Blank top-down pitches (black markings on white) and the metres-to-canvas
// mapping every diagram uses.
#pragma once

#include <opencv2/core.hpp>
#include <optional>

#include "pitch/pitch_dims.hpp"

namespace render {

using pitch::PitchDims;

struct PitchCanvas {
    cv::Mat image;                // 8-bit BGR, white but for the markings
    double margin = 60;           // canvas pixels
    double scale = 0;             // canvas pixels per metre
    pitch::PitchSize pitch_size;  // as drawn

    // x: metres from the left goal line; y: metres down from the top touchline.
    cv::Point m2p(double x, double y) const;
};

// Where the centres of dots may lie on the canvas when they are laid out
// apart: the pitch and a few pixels beyond its lines, clear of the legend in
// the bottom margin.
cv::Rect2d canvas_bounds(const PitchCanvas& canvas);

PitchCanvas draw_standard_pitch_from_size(pitch::PitchSize pitch_size, int width_px = 1400,
                                          int margin = 60);
PitchCanvas draw_pitch(int width_px = 1100, int margin = 60);

}  // namespace render
