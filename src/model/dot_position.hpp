// Where a player's dot stands on the diagram: one rule for the diagrams, the
// animation, following and the positions export.
#pragma once

#include <cmath>
#include <opencv2/core.hpp>
#include <optional>
#include <vector>

#include "people/player.hpp"
#include "pitch/camera_model.hpp"
#include "pitch/coordinates.hpp"

namespace model {

// Image pixel -> field metres through the camera, on a pitch `width` metres
// wide; nothing where the camera cannot see it.
inline std::optional<cv::Point2d> foot_to_field(const pitch::CameraModel& camera, cv::Point2d foot,
                                                double width) {
    std::vector<cv::Point2f> in{
        cv::Point2f(static_cast<float>(foot.x), static_cast<float>(foot.y))},
        out;
    camera.image_to_plane(in, out);
    const double x = out[0].x / pitch::SCALE_PX_PER_M, y = width - out[0].y / pitch::SCALE_PX_PER_M;
    if (!std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
    return cv::Point2d(x, y);
}

// The dot of a player in field metres: the manual position, else the foot
// through the camera; nothing without either.
inline std::optional<cv::Point2d> dot_position(const people::Player& p,
                                               const std::optional<pitch::CameraModel>& camera,
                                               double width) {
    if (p.field_xy_override) return *p.field_xy_override;
    if (camera) return foot_to_field(*camera, cv::Point2d(p.foot), width);
    return std::nullopt;
}

}  // namespace model
