// The batch conversion of one photo into a PDF (and debug images).
#pragma once

#include <filesystem>
#include <optional>

#include "spotgram/person_detector.hpp"
#include "spotgram/roster.hpp"

namespace spotgram {

void process_image(PersonDetector& detector, const std::filesystem::path& path,
                   const std::filesystem::path& out_dir, bool debug = false, bool enhance = false,
                   const std::optional<FormatSpec>& spec = std::nullopt);

}  // namespace spotgram
