#include "pitch/landmarks.hpp"

#include <algorithm>
#include <cctype>

#include "pitch/markings.hpp"

namespace pitch {

std::vector<FieldLandmark> get_field_landmarks(double pw, double ph) {
    return pitch_points(scaled_pitch_dims(pw, ph));
}

std::optional<cv::Point2d> field_landmark_point(double pw, double ph, std::string_view name) {
    for (const auto& lm : get_field_landmarks(pw, ph)) {
        if (lm.name == name) return lm.field;
    }
    return std::nullopt;
}

bool is_spot_name(std::string_view name) {
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower.find("spot") != std::string::npos;
}

}  // namespace pitch
