// The batch conversion of one photo into a PDF (and debug images).
#pragma once

#include <filesystem>
#include <optional>

#include "people/person_detector.hpp"
#include "people/roster.hpp"

namespace spotgram {

// Without a points sidecar the pitch is searched for from its painted lines
// (unless `pitch_search` is off); only when none is found confidently does
// the grass outline give a rectified diagram.
void process_image(people::PersonDetector& detector, const std::filesystem::path& path,
                   const std::filesystem::path& out_dir, bool debug = false, bool enhance = false,
                   const std::optional<people::FormatSpec>& spec = std::nullopt,
                   bool pitch_search = true);

}  // namespace spotgram
