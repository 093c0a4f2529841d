// The catalogue of named pitch points a user can click to calibrate a photo.
#pragma once

#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pitch/markings.hpp"

namespace pitch {

// The 19 catalogue entries, in their fixed order, for a pitch `pw` metres long
// and `ph` metres wide (marking sizes scaled like the drawn pitch).
std::vector<FieldLandmark> get_field_landmarks(PitchSize size);

// The catalogue point of `name`, or nothing when the name is not in it.
std::optional<cv::Point2d> field_landmark_point(PitchSize size, std::string_view name);

// Painted spots are not line corners: they are never snapped or searched for.
bool is_spot_name(std::string_view name);

}  // namespace pitch
