// Dot styles shared by every diagram, the uncalibrated preview, and the two
// batch diagrams (calibrated and rectified).
#pragma once

#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <vector>

#include "spotgram/core.hpp"

namespace spotgram {

// Label centred on a dot: Hershey duplex, black outline then white text.
void draw_dot_label(cv::Mat& img, cv::Point center, const std::optional<std::string>& label,
                    int r = 16);
// Player dot (r 16, 2 px ring, label) and ball dot (r 10, 3 px ring).
void draw_player_dot(cv::Mat& img, cv::Point center, Bgr color,
                     const std::optional<std::string>& label, int r = 16);
void draw_ball_dot(cv::Mat& img, cv::Point center);
// Preview dot (r 11, 2 px ring, no label).
void draw_preview_dot(cv::Mat& img, cv::Point center, Bgr color, int r = 11);

// Uncalibrated diagram from players carrying field_xy (105 x 68 frame).
cv::Mat render_spotgram(const std::vector<Player>& players, int dot_radius = 11);

cv::Mat render_calibrated_spotgram(const std::vector<Player>& players, const cv::Matx33d& H,
                                   cv::Size2d pitch_size_m, cv::Size img_shape,
                                   int dot_radius = 16);

cv::Mat render_rectified_spotgram(
    const cv::Mat& img_bgr, const cv::Matx33d& H, cv::Size2d plane_size,
    const std::vector<Player>& players,
    const std::optional<std::vector<cv::Point2f>>& pitch_quad = std::nullopt, int dot_radius = 14,
    int out_w = 1400);

}  // namespace spotgram
