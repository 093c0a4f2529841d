// Automatic homography from the outline of the pitch mask (batch converter).
#pragma once

#include <opencv2/core.hpp>
#include <optional>
#include <vector>

namespace calibration {

// Four corners of the largest grass region in angular order, or nothing.
std::optional<std::vector<cv::Point2f>> pitch_quad_from_mask(const cv::Mat& pitch_mask);

struct AutoHomography {
    std::optional<cv::Matx33d> plane_from_image;  // absent when the fit failed
    std::vector<cv::Point2f> quad;
    cv::Size2d plane_size;  // UNCALIBRATED_PLANE_SIZE, or the same turned upright
};

// Nothing when no four-corner outline is found. The photo does not
// influence the result.
std::optional<AutoHomography> estimate_homography(const cv::Mat& img_bgr,
                                                  const cv::Mat& pitch_mask);

}  // namespace calibration
