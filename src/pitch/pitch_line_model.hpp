// The painted lines of a pitch as field-metre polylines, and their
// projection into a photo through an image -> plane homography.
#pragma once

#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "pitch/camera_model.hpp"
#include "pitch/coordinates.hpp"

namespace pitch {

struct PitchLine {
    std::string name;                // "near touchline", "centre circle", ...
    std::vector<cv::Point2d> field;  // field metres: origin near-left, y towards the far touchline
    bool closed = false;             // the last point joins the first (the centre circle)
};

// Touchlines, goal lines, halfway line, penalty and goal areas and the centre
// circle of a pitch of `size`, with the drawing's marking sizes.
std::vector<PitchLine> pitch_line_model(PitchSize size);

// The same homography, its sign chosen so that image points on the ground
// side of its horizon (the side of `on_ground`, a point of the pitch in the
// photo) map to a positive third coordinate: the side the functions here
// treat as in front of the camera.
cv::Matx33d orient_to_ground(const cv::Matx33d& H, const cv::Point2d& on_ground);

// A point of the model with the line it lies on.
struct LineSample {
    cv::Point2d plane;  // plane pixels
    int line = 0;       // index into the model
};

// Points along every line, spaced about `spacing_px` apart once projected into
// the photo through the inverse of `H` (undistorted image -> plane, oriented to
// the ground) and the `lens`; only points in front of the camera that land
// inside the image, `margin` px from its border, are kept.
std::vector<LineSample> sample_lines_in_image(const std::vector<PitchLine>& model, double width,
                                              const cv::Matx33d& H, cv::Size image,
                                              double spacing_px = 6.0, double margin = 2.0,
                                              const LensDistortion& lens = {});

}  // namespace pitch
