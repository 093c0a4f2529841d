// The painted centre circle in a photo, as the ellipse it is seen as.
#pragma once

#include <opencv2/core.hpp>
#include <optional>
#include <utility>
#include <vector>

namespace calibration {

// Distance in px from a point to an ellipse, along the ray from its centre.
double ellipse_distance(const cv::RotatedRect& e, const cv::Point& p);

// The painted centre circle, if the photo shows most of it: the line centres
// left once the long straight lines are taken out, in pieces that lie on one
// wide, flat ellipse, together going round most of its width.
std::optional<cv::RotatedRect> centre_circle(const cv::Mat& centres,
                                             const std::vector<cv::Vec4i>& long_lines);

// Where the image line through `p` along `d` meets an ellipse: the entry
// and exit points in order along `d`.
std::optional<std::pair<cv::Point2d, cv::Point2d>> line_meets_ellipse(const cv::RotatedRect& e,
                                                                      const cv::Point2d& p,
                                                                      const cv::Point2d& d);

// The image conic of an ellipse: x^T C x = 0.
cv::Matx33d ellipse_conic(const cv::RotatedRect& e);

}  // namespace calibration
