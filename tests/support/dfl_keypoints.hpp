// Reader for a keypoint set laid out like ../shared/data/dfl_pitch_keypoints:
// annotations.json with images[] { image, width, height, pitch_points[] { name,
// image [x, y], field_m [x, y] } }, metres measured from the far-left corner
// with y towards the near touchline on a 105 x 68 m pitch.
#pragma once

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "pitch/camera_model.hpp"

namespace dfl {

inline constexpr double kPitchLength = 105.0, kPitchWidth = 68.0;

struct KeyPoint {
    std::string name;   // annotation name
    cv::Point2d image;  // annotated pixel
    cv::Point2d field;  // field metres: origin near-left, y towards the far touchline
    std::optional<std::string> landmark;  // matching catalogue landmark, if any
};

// How far, in field metres, `camera` puts the annotated pixel of `k` from
// the place the annotation gives it.
inline double field_error(const pitch::CameraModel& camera, const KeyPoint& k) {
    const cv::Point2d plane = camera.image_to_plane(k.image);
    return cv::norm(cv::Point2d(plane.x / 12.0, kPitchWidth - plane.y / 12.0) - k.field);
}

struct Frame {
    std::filesystem::path image_path;
    cv::Size size;
    std::vector<KeyPoint> points;  // empty on a frame annotated for people only
    std::string match;             // the annotation's "match", else the name up to its first '_'
    std::string video;             // the clip the frame was taken from ("video"), if any
    int video_frame_index = -1;    // its index in that clip
};

// Annotation names that are catalogue landmarks. The annotation's "far" is the
// far touchline; its "front" corners are an area's field corners.
inline const std::map<std::string, std::string>& landmark_names() {
    static const std::map<std::string, std::string> names{
        {"corner_near_left", "Near-left corner"},
        {"corner_near_right", "Near-right corner"},
        {"corner_far_left", "Far-left corner"},
        {"corner_far_right", "Far-right corner"},
        {"center_spot", "Center spot"},
        {"halfway_near", "Halfway line at near touchline"},
        {"halfway_far", "Halfway line at far touchline"},
        {"halfway_x_circle_near", "Center circle: near side"},
        {"halfway_x_circle_far", "Center circle: far side"},
        {"left_penbox_near_front", "Left penalty area: near field corner"},
        {"left_penbox_far_front", "Left penalty area: far field corner"},
        {"left_penalty_spot", "Left penalty spot"},
        {"right_penbox_near_front", "Right penalty area: near field corner"},
        {"right_penbox_far_front", "Right penalty area: far field corner"},
        {"right_penalty_spot", "Right penalty spot"},
        {"left_goalbox_near_front", "Left goal area: near field corner"},
        {"left_goalbox_far_front", "Left goal area: far field corner"},
        {"right_goalbox_near_front", "Right goal area: near field corner"},
        {"right_goalbox_far_front", "Right goal area: far field corner"},
    };
    return names;
}

// The frames of one annotation file in `dir`.
inline std::vector<Frame> load_annotation_file(const std::filesystem::path& dir,
                                               const std::string& file) {
    std::ifstream in(dir / file);
    if (!in) throw std::runtime_error("cannot open " + (dir / file).string());
    const nlohmann::json doc = nlohmann::json::parse(in);
    std::vector<Frame> frames;
    for (const auto& im : doc.at("images")) {
        Frame f;
        f.image_path = dir / im.at("image").get<std::string>();
        f.size = {im.at("width").get<int>(), im.at("height").get<int>()};
        const std::string stem = f.image_path.stem().string();
        f.match = im.contains("match") ? im.at("match").get<std::string>()
                                       : stem.substr(0, stem.find('_'));
        f.video = im.value("video", std::string());
        f.video_frame_index = im.value("video_frame_index", -1);
        for (const auto& p : im.value("pitch_points", nlohmann::json::array())) {
            KeyPoint k;
            k.name = p.at("name").get<std::string>();
            k.image = {p.at("image")[0].get<double>(), p.at("image")[1].get<double>()};
            k.field = {p.at("field_m")[0].get<double>(),
                       kPitchWidth - p.at("field_m")[1].get<double>()};
            if (auto it = landmark_names().find(k.name); it != landmark_names().end())
                k.landmark = it->second;
            f.points.push_back(k);
        }
        frames.push_back(std::move(f));
    }
    return frames;
}

// A keypoint folder (annotations.json).
inline std::vector<Frame> load_frames(const std::filesystem::path& dir) {
    return load_annotation_file(dir, "annotations.json");
}

// A video folder like ../shared/data/video (amateur_annotations.json): its
// points are named by their field metres, none is a catalogue landmark.
inline std::vector<Frame> load_video_frames(const std::filesystem::path& dir) {
    return load_annotation_file(dir, "amateur_annotations.json");
}

// The frame mirrored left to right, its points with it (the view of the
// other half, as the other camera of a pair sees it).
inline Frame mirrored(Frame frame) {
    for (auto& p : frame.points) {
        p.image.x = frame.size.width - 1 - p.image.x;
        p.field.x = kPitchLength - p.field.x;
    }
    return frame;
}

// RMS distance, in pixels, of points from their best straight line.
inline double rms_off_straight_line(const std::vector<cv::Point2d>& pts) {
    cv::Vec4d l;
    cv::fitLine(pts, l, cv::DIST_L2, 0, 0.01, 0.01);
    double ss = 0;
    for (const auto& p : pts) {
        const double d = (p.x - l[2]) * l[1] - (p.y - l[3]) * l[0];
        ss += d * d;
    }
    return std::sqrt(ss / double(pts.size()));
}

// Catalogue landmarks that are line corners (snapped), of one frame.
inline int corner_landmark_count(const Frame& f) {
    int n = 0;
    for (const auto& p : f.points)
        if (p.landmark && p.landmark->find("spot") == std::string::npos) ++n;
    return n;
}

// A user's click error: up to 4 px in a random direction, drawn from one
// seeded sequence per run so that figures repeat.
inline cv::Point2d click_noise(std::mt19937& rng) {
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    double dx, dy;
    do {
        dx = 4.0 * unit(rng);
        dy = 4.0 * unit(rng);
    } while (dx * dx + dy * dy > 16.0);
    return {dx, dy};
}

}  // namespace dfl
