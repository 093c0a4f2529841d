// Points-sidecar calibration: the calibration record a sidecar gives.
#pragma once

#include <filesystem>
#include <opencv2/core.hpp>
#include <vector>

#include "pitch/camera_model.hpp"
#include "pitch/coordinates.hpp"

namespace calibration {

// A calibration record: image pixels -> plane pixels (12 px per metre);
// undistorted image pixels when the lens bends the photo.
struct Calibration {
    cv::Matx33d H;
    cv::Size2d plane_size;    // (length * 12, width * 12)
    cv::Size2d pitch_size_m;  // .width = pitch length (field x), .height = pitch width (field y)
    double scale = pitch::SCALE_PX_PER_M;
    pitch::LensDistortion lens;  // none from a sidecar

    pitch::CameraModel camera() const { return {H, lens}; }
};

// Reads a points sidecar. Throws std::runtime_error with a message on any
// unreadable or malformed file ("{path}: image_points must be 4x2" for a
// wrong image_points shape).
Calibration homography_from_points_json(const std::filesystem::path& points_path);

}  // namespace calibration
