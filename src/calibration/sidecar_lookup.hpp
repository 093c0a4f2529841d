// Finding the points sidecar that may sit beside a photo.
#pragma once

#include <filesystem>
#include <optional>

namespace calibration {

// The sidecar for `photo`: "<file name>.points.json" when it exists, else
// "<stem>.points.json" when that exists, else nothing. Both live in the
// photo's folder.
std::optional<std::filesystem::path> find_points_sidecar(const std::filesystem::path& photo);

}  // namespace calibration
