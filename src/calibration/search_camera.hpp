// Camera geometry of the pitch search: homographies from four assigned
// points, from a camera that sees two directions at right angles, and how
// far a homography is from any real camera.
#pragma once

#include <array>
#include <opencv2/core.hpp>
#include <optional>
#include <vector>

namespace calibration {

// Image -> plane homography from four correspondences of homogeneous points
// (points at infinity allowed: vanishing points and directions); `size` is
// the photo's, the plane that of an L x W pitch.
std::optional<cv::Matx33d> homography_from_4(const std::array<cv::Vec3d, 4>& img,
                                             const std::array<cv::Vec3d, 4>& plane, cv::Size size,
                                             double L, double W);

// Share of the image points `pts` that `G` puts on the length x width pitch
// grown by `margin_m`.
double share_inside(const cv::Matx33d& G, const std::vector<cv::Point2d>& pts, double length,
                    double width, double margin_m);

// How far an image -> plane homography is from one of a camera with square
// pixels centred on the photo (see the definition); infinite when no focal
// length fits.
double camera_misfit(const cv::Matx33d& G, cv::Size size);
bool fits_a_camera(const cv::Matx33d& G, cv::Size size);

// Image -> plane homography of a centred square-pixel camera of focal length
// `f` that sees one direction's lines meet at `v_pair`, the other's at
// `v_single`, with `A` and `B` on one line of the second direction (see the
// definition).
std::optional<cv::Matx33d> camera_hypothesis(double f, const cv::Vec3d& v_pair,
                                             const cv::Vec3d& v_single, const cv::Vec3d& A,
                                             const cv::Vec3d& B, double c, double s_a, double s_b,
                                             bool pair_is_x, double sign, cv::Size size,
                                             double width);

}  // namespace calibration
