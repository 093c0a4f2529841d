// The pitch outline in the photo, and the angular ordering every stored
// pitch polygon uses.
#pragma once

#include <opencv2/core.hpp>
#include <vector>

#include "pitch/camera_model.hpp"
#include "pitch/coordinates.hpp"

namespace pitch {

// The four pitch corners in image pixels: far-left, far-right, near-right,
// near-left. Not clipped to the photo.
std::vector<cv::Point2f> pitch_polygon_in_image(const CameraModel& camera, PitchSize pitch_size,
                                                double scale = SCALE_PX_PER_M);

// The pitch boundary in image pixels, from the far-left corner on: the four
// corners, or with lens distortion the bent sides sampled densely.
std::vector<cv::Point2f> pitch_outline_in_image(const CameraModel& camera, PitchSize pitch_size,
                                                double scale = SCALE_PX_PER_M);

// Reorders points by ascending atan2(y - cy, x - cx) about their mean: for a
// convex outline on screen, top-left, top-right, bottom-right, bottom-left.
std::vector<cv::Point2f> order_by_angle(std::vector<cv::Point2f> points);

}  // namespace pitch
