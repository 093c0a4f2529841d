#include "pitch/landmarks.hpp"

#include <algorithm>
#include <cctype>

#include "pitch/pitch_dims.hpp"

namespace pitch {

std::vector<FieldLandmark> get_field_landmarks(double pw, double ph) {
    const pitch::PitchDims d = pitch::scaled_pitch_dims(pw, ph);
    const double L = pw, W = ph;
    const double P = d.penalty_depth, E = d.penalty_extent;
    const double G = d.goal_depth, F = d.goal_extent;
    const double S = d.spot_distance, cr = d.circle_radius;
    return {
        {"Near-left corner", {0, 0}},
        {"Near-right corner", {L, 0}},
        {"Far-left corner", {0, W}},
        {"Far-right corner", {L, W}},
        {"Center spot", {L / 2, W / 2}},
        {"Halfway line at near touchline", {L / 2, 0}},
        {"Halfway line at far touchline", {L / 2, W}},
        {"Center circle: near side", {L / 2, W / 2 - cr}},
        {"Center circle: far side", {L / 2, W / 2 + cr}},
        {"Left penalty area: near field corner", {P, (W - E) / 2}},
        {"Left penalty area: far field corner", {P, (W + E) / 2}},
        {"Left penalty spot", {S, W / 2}},
        {"Right penalty area: near field corner", {L - P, (W - E) / 2}},
        {"Right penalty area: far field corner", {L - P, (W + E) / 2}},
        {"Right penalty spot", {L - S, W / 2}},
        {"Left goal area: near field corner", {G, (W - F) / 2}},
        {"Left goal area: far field corner", {G, (W + F) / 2}},
        {"Right goal area: near field corner", {L - G, (W - F) / 2}},
        {"Right goal area: far field corner", {L - G, (W + F) / 2}},
    };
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
