// The batch conversion of one photo into a PDF (and debug images).
#pragma once

#include <filesystem>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <vector>

#include "calibration/sidecar.hpp"
#include "people/extraction.hpp"
#include "people/person_detector.hpp"
#include "people/roster.hpp"

namespace spotgram {

// One photo turned into its diagram, before anything is written.
struct ConvertedPhoto {
    cv::Mat photo;       // as read, upright and capped
    cv::Mat analysis;    // what the analysis looked at (enhanced with --enhance)
    cv::Mat pitch_mask;  // the grass, clipped at the far touchline
    // plane_from_image at true scale, from a sidecar or the painted lines.
    std::optional<calibration::Calibration> calib;
    std::optional<people::Quad> quad;  // the pitch in the photo, when known
    std::vector<people::Player> players;
    cv::Mat diagram;
};

// Reads and converts the photo; nothing (after a "[skip]" line) when it
// cannot be read.
std::optional<ConvertedPhoto> convert_photo(people::PersonDetector& detector,
                                            const std::filesystem::path& path, bool enhance,
                                            const std::optional<people::FormatSpec>& spec,
                                            bool pitch_search = true);

// Without a points sidecar the pitch is searched for from its painted lines
// (unless `pitch_search` is off); only when none is found confidently does
// the grass outline give a rectified diagram. The files are named after
// `out_stem` (the photo's stem when empty). False when the photo was skipped
// as unreadable; throws when its conversion or writing fails.
bool process_image(people::PersonDetector& detector, const std::filesystem::path& path,
                   const std::filesystem::path& out_dir, bool debug = false, bool enhance = false,
                   const std::optional<people::FormatSpec>& spec = std::nullopt,
                   bool pitch_search = true, const std::string& out_stem = "");

// The diagram without a pitch found, from the grass outline's homography:
// only the grass region, as a flat colour, with the outline and the dots; no
// pixel of the photo, so that stands, benches or boards inside the outline
// are never drawn as pitch. Captioned "not to scale".
cv::Mat outline_diagram(const cv::Mat& pitch_mask, const cv::Matx33d& H, cv::Size2d plane_size,
                        const std::vector<people::Player>& players,
                        const std::optional<std::vector<cv::Point2f>>& quad);

// The caption of a diagram whose distances are not the pitch's.
void caption_not_to_scale(cv::Mat& diagram);

}  // namespace spotgram
