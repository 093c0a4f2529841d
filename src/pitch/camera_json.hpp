// A camera's record in the session and queue files.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>

#include "pitch/camera_model.hpp"

namespace pitch {

// The file record of a lens: {"model": "division", "k": [k1], "centre": [x, y],
// "radius": r}, "k": [k1, k2] only with a second coefficient (a reader that
// knows one takes k1, the fit's main bend); null when there is no distortion.
nlohmann::ordered_json lens_to_json(const LensDistortion& lens);
// Reads that record, with one coefficient or two; null, an absent key or
// anything unreadable is no distortion.
LensDistortion lens_from_json(const nlohmann::ordered_json& j);

// Writes the camera into a file's record: "homography" (rows, undistorted
// image pixels -> plane pixels) and, only with a lens, "lens_distortion"
// right after it, so files of plain fits stay as they were.
void camera_to_json(const CameraModel& camera, nlohmann::ordered_json& record);
// Reads them back: nothing without a 3 x 3 "homography"; a record without
// "lens_distortion" (an older file) has no lens.
std::optional<CameraModel> camera_from_json(const nlohmann::ordered_json& record);

}  // namespace pitch
