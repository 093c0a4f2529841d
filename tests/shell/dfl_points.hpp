// The annotated pitch points of the DFL keypoint frames, mapped to the
// session's landmark names (105 x 68 m pitch).
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace test_support {

struct AnnotatedPoint {
    std::string annotation_name;
    std::optional<std::string> landmark;  // catalogue name, when the point is one
    double img_x = 0, img_y = 0;
    double field_x = 0, field_y = 0;  // field metres: origin near-left, y towards the far touchline
};

struct AnnotatedFrame {
    std::filesystem::path image;
    int width = 0, height = 0;
    std::vector<AnnotatedPoint> points;
};

inline const std::map<std::string, std::string>& dfl_landmark_names() {
    static const std::map<std::string, std::string> names = {
        {"corner_far_left", "Far-left corner"},
        {"corner_far_right", "Far-right corner"},
        {"corner_near_left", "Near-left corner"},
        {"corner_near_right", "Near-right corner"},
        {"halfway_far", "Halfway line at far touchline"},
        {"halfway_near", "Halfway line at near touchline"},
        {"halfway_x_circle_far", "Center circle: far side"},
        {"halfway_x_circle_near", "Center circle: near side"},
        {"left_penbox_far_front", "Left penalty area: far field corner"},
        {"left_penbox_near_front", "Left penalty area: near field corner"},
        {"right_penbox_far_front", "Right penalty area: far field corner"},
        {"right_penbox_near_front", "Right penalty area: near field corner"},
        {"left_goalbox_far_front", "Left goal area: far field corner"},
        {"left_goalbox_near_front", "Left goal area: near field corner"},
        {"right_goalbox_far_front", "Right goal area: far field corner"},
        {"right_goalbox_near_front", "Right goal area: near field corner"},
        {"left_penalty_spot", "Left penalty spot"},
        {"right_penalty_spot", "Right penalty spot"},
    };
    return names;
}

// Every frame of a set laid out like dfl_pitch_keypoints (the folder holds
// annotations.json and images/).
inline std::vector<AnnotatedFrame> load_annotated_frames(const std::filesystem::path& dir) {
    std::ifstream in(dir / "annotations.json");
    const nlohmann::json doc = nlohmann::json::parse(in);
    std::vector<AnnotatedFrame> frames;
    for (const auto& im : doc.at("images")) {
        AnnotatedFrame f;
        f.image = dir / im.at("image").get<std::string>();
        f.width = im.at("width");
        f.height = im.at("height");
        for (const auto& p : im.at("pitch_points")) {
            AnnotatedPoint ap;
            ap.annotation_name = p.at("name");
            if (auto it = dfl_landmark_names().find(ap.annotation_name); it != dfl_landmark_names().end())
                ap.landmark = it->second;
            ap.img_x = p.at("image")[0];
            ap.img_y = p.at("image")[1];
            ap.field_x = p.at("field_m")[0];
            ap.field_y = 68.0 - p.at("field_m")[1].get<double>();
            f.points.push_back(ap);
        }
        frames.push_back(std::move(f));
    }
    return frames;
}

// Catalogue landmarks that are line corners (snapped), of one frame.
inline int corner_landmark_count(const AnnotatedFrame& f) {
    int n = 0;
    for (const auto& p : f.points)
        if (p.landmark && p.landmark->find("spot") == std::string::npos) ++n;
    return n;
}

}  // namespace test_support
