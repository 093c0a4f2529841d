// From the photo to the field: a foot through the fit, and where a player's
// dot goes.
#pragma once

#include <opencv2/core.hpp>
#include <optional>

#include "people/player.hpp"
#include "pitch/camera_model.hpp"

namespace session {

// Image pixel -> field metres through `camera`, on a pitch `width` metres
// wide; nothing where the projection is not finite.
std::optional<cv::Point2d> foot_to_field(const pitch::CameraModel& camera, cv::Point2d foot,
                                         double width);

// Where a player's dot goes in field metres on a pitch `width` metres wide:
// the manual position, else the foot projected through `camera`; nothing
// without either.
std::optional<cv::Point2d> dot_position(const people::Player& p,
                                        const std::optional<pitch::CameraModel>& camera,
                                        double width);

}  // namespace session
