// Points-sidecar calibration, the pitch outline in the photo, and the
// angular ordering every stored pitch polygon uses.
#pragma once

#include <filesystem>
#include <opencv2/core.hpp>
#include <vector>

#include "spotgram/camera_model.hpp"
#include "spotgram/core.hpp"

namespace spotgram {

// A calibration record: image pixels -> plane pixels (12 px per metre).
struct Calibration {
    cv::Matx33d H;
    cv::Size2d plane_size;    // (length * 12, width * 12)
    cv::Size2d pitch_size_m;  // .width = pitch length (field x), .height = pitch width (field y)
    double scale = SCALE_PX_PER_M;
};

// Reads a points sidecar. Throws std::runtime_error with a message on any
// unreadable or malformed file ("{path}: image_points must be 4x2" for a
// wrong image_points shape).
Calibration homography_from_points_json(const std::filesystem::path& points_path);

// The four pitch corners in image pixels: far-left, far-right, near-right,
// near-left. Not clipped to the photo.
std::vector<cv::Point2f> pitch_polygon_in_image(const CameraModel& camera, cv::Size2d pitch_size_m,
                                                double scale = SCALE_PX_PER_M);

// The pitch boundary in image pixels, from the far-left corner on: the four
// corners, or with lens distortion the bent sides sampled densely.
std::vector<cv::Point2f> pitch_outline_in_image(const CameraModel& camera, cv::Size2d pitch_size_m,
                                                double scale = SCALE_PX_PER_M);

// Reorders points by ascending atan2(y - cy, x - cx) about their mean: for a
// convex outline on screen, top-left, top-right, bottom-right, bottom-left.
std::vector<cv::Point2f> order_by_angle(std::vector<cv::Point2f> points);

}  // namespace spotgram
