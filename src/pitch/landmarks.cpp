/*
 * Answers queries on a catalogue rebuilt from the scaled dimensions at each call, and recognises
 * painted spots by name alone.
 */
#include "pitch/landmarks.hpp"

#include <algorithm>
#include <cctype>

#include "pitch/markings.hpp"

namespace pitch {

std::vector<FieldLandmark> get_field_landmarks(PitchSize size) {
    return pitch_points(scaled_pitch_dims(size));
}

std::optional<cv::Point2d> field_landmark_point(PitchSize size, std::string_view name) {
    for (const auto& lm : get_field_landmarks(size)) {
        if (lm.name == name) return lm.field;
    }
    return std::nullopt;
}

bool is_spot_name(std::string_view name) {
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // A substring match on the lowercased name, so "Center spot" and "Left penalty spot" both
    // count.
    return lower.find("spot") != std::string::npos;
}

}  // namespace pitch
