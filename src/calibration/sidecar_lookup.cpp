/*
 * Tests two names on disk, the full file name first, so a.jpg and a.png in one folder can each
 * have their own sidecar.
 */
#include "calibration/sidecar_lookup.hpp"

#include <system_error>

namespace calibration {
namespace fs = std::filesystem;

std::optional<fs::path> find_points_sidecar(const fs::path& photo) {
    const fs::path folder = photo.parent_path();
    // With an error code, exists answers false on a failed check instead of throwing.
    std::error_code ec;
    fs::path full = folder / (photo.filename().string() + ".points.json");
    if (fs::exists(full, ec)) return full;
    fs::path by_stem = folder / (photo.stem().string() + ".points.json");
    if (fs::exists(by_stem, ec)) return by_stem;
    return std::nullopt;
}

}  // namespace calibration
