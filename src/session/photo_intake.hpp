// A photo as the session opens it: read and capped, its analysis image and
// its clipped grass mask.
#pragma once

#include <opencv2/core.hpp>
#include <optional>
#include <string>

namespace session {

struct AnalysedPhoto {
    cv::Mat bgr, work, mask;
};

// Reads and caps the photo and derives the analysis image (enhanced when
// `enhance`) and the clipped grass mask; nothing when the file cannot be
// decoded (`refusal` says why when it was refused for its size).
std::optional<AnalysedPhoto> read_and_analyse(const std::string& path, bool enhance,
                                              std::string& refusal);

}  // namespace session
