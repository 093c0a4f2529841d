// Points-sidecar calibration: the calibration record a sidecar gives.
#pragma once

#include <filesystem>
#include <opencv2/core.hpp>
#include <vector>

#include "pitch/camera_model.hpp"
#include "pitch/coordinates.hpp"

namespace calibration {

// A calibration record: the plane at 12 px per metre; the image is the
// undistorted one when the lens bends the photo.
struct Calibration {
    cv::Matx33d plane_from_image;
    cv::Size2d plane_size;  // (length * 12, width * 12)
    pitch::PitchSize pitch_size;
    double scale = pitch::SCALE_PX_PER_M;
    pitch::LensDistortion lens;  // none from a sidecar

    pitch::CameraModel camera() const { return {plane_from_image, lens}; }
};

// Reads a points sidecar. Throws std::runtime_error with a message on any
// unreadable or malformed file ("{path}: image_points must be 4x2" for a
// wrong image_points shape).
Calibration homography_from_points_json(const std::filesystem::path& points_path);

}  // namespace calibration
