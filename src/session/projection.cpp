/*
 * Carries a point of the photo through the camera model into field metres, and picks a player's
 * dot position from either a fixed override or that projection.
 */
#include "session/projection.hpp"

#include <cmath>
#include <vector>

#include "pitch/coordinates.hpp"

namespace session {
using pitch::SCALE_PX_PER_M;

std::optional<cv::Point2d> foot_to_field(const pitch::CameraModel& camera, cv::Point2d foot,
                                         double width) {
    std::vector<cv::Point2f> in{
        cv::Point2f(static_cast<float>(foot.x), static_cast<float>(foot.y))},
        out;
    camera.image_to_plane(in, out);
    // Plane y runs opposite to field y: with a width of 50, a point 10 m down the plane lies at
    // field y 40.
    const double x = out[0].x / SCALE_PX_PER_M, y = width - out[0].y / SCALE_PX_PER_M;
    if (!std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
    return cv::Point2d(x, y);
}

std::optional<cv::Point2d> dot_position(const people::Player& p,
                                        const std::optional<pitch::CameraModel>& camera,
                                        double width) {
    // An override wins over the projection and works without a camera.
    if (p.field_xy_override) return *p.field_xy_override;
    if (camera) return foot_to_field(*camera, cv::Point2d(p.foot), width);
    return std::nullopt;
}

}  // namespace session
