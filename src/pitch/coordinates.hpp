// Field metres and plane pixels, the two frames every pitch position is given in.
#pragma once

#include <opencv2/core.hpp>

#include "pitch/pitch_dims.hpp"

namespace pitch {

// Plane pixels per metre of pitch: the homography's target scale.
inline constexpr double SCALE_PX_PER_M = 12.0;

// The plane of a view without a true scale (a photo not calibrated yet, the
// grass outline taken for the whole pitch): a standard pitch's proportions
// at 10 px per metre, landscape.
inline const cv::Size2d UNCALIBRATED_PLANE_SIZE{STANDARD_PITCH.length * 10.0,
                                                STANDARD_PITCH.width * 10.0};

// Field metres (origin near-left, y towards the far touchline) <-> plane
// pixels (12 px per metre, y down from the far touchline).
cv::Point2d field_to_plane(const cv::Point2d& field, double width);

}  // namespace pitch
