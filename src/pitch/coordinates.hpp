// Field metres and plane pixels, the two frames every pitch position is given in.
#pragma once

#include <opencv2/core.hpp>

namespace pitch {

// Plane pixels per metre of pitch: the homography's target scale.
inline constexpr double SCALE_PX_PER_M = 12.0;

// Field metres (origin near-left, y towards the far touchline) <-> plane
// pixels (12 px per metre, y down from the far touchline).
cv::Point2d field_to_plane(const cv::Point2d& field, double width);

}  // namespace pitch
