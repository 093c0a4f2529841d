// The team split on real frames whose people were labelled by eye
// (tests/fixtures/team_labels.json): shirt colours read through the frame's
// light, then the match-format roster, as a detection run does it. Where the
// frame is calibrated (by its annotation, or by a homography checked by eye
// in tests/fixtures/team_frame_cameras.json), the roster also knows where
// each person stands, as it does on a calibrated photo. Shared by
// bench/teams and the floor test.
#pragma once

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "people/find_people.hpp"
#include "people/jersey.hpp"
#include "people/roster.hpp"
#include "pitch/camera_model.hpp"
#include "support/json_file.hpp"

namespace test_support {

struct TeamSplit {
    int frames = 0, people = 0, correct = 0;
    int frames_with_ref = 0, refs_found = 0;
    int players_as_ref = 0;  // team players named referee
    int keepers_as_ref = 0;
    std::map<std::string, std::pair<int, int>> by_truth;  // truth -> (correct, total)
    double share() const { return people ? static_cast<double>(correct) / people : 0.0; }
};

// What one person came out as, for reports.
struct TeamVerdict {
    std::string image;
    size_t box;
    std::string truth, got;
    people::Player player;
    bool ok;
};

// One labelled frame, read once: the photo's people with their shirts read
// and the match format, and each person's team by eye.
struct TeamFrame {
    std::string image, match;  // match: the frame name up to its first '_'
    people::FormatSpec spec;
    std::vector<people::Player> players;  // shirts read, no roster yet
    std::vector<people::KitLook> looks;   // one per player
    std::vector<std::string> truth;
    // Where each player stands, when the annotation calibrates the frame.
    std::optional<people::FieldPlaces> places;
};

// The frame with only the people `keep` accepts (by index).
inline TeamFrame with_people(const TeamFrame& f, const std::function<bool(size_t)>& keep) {
    TeamFrame g = f;
    g.players.clear();
    g.looks.clear();
    g.truth.clear();
    if (g.places) g.places->metres.clear();
    for (size_t i = 0; i < f.players.size(); ++i)
        if (keep(i)) {
            g.players.push_back(f.players[i]);
            g.looks.push_back(f.looks[i]);
            g.truth.push_back(f.truth[i]);
            if (g.places) g.places->metres.push_back(f.places->metres[i]);
        }
    return g;
}

// The frames with every official taken out, as when the referee is hidden
// behind a player or missed by the detector: then nobody must be named
// referee in his place.
inline std::vector<TeamFrame> without_officials(const std::vector<TeamFrame>& frames) {
    std::vector<TeamFrame> out;
    for (const auto& f : frames)
        out.push_back(with_people(f, [&](size_t i) { return f.truth[i] != "referee"; }));
    return out;
}

// The plane-from-image homographies of the labelled frames, by image name:
// from the frames' annotation (dfl_players/annotations.json) where it has
// one, else from `checked` (tests/fixtures/team_frame_cameras.json: found by
// the pitch search and checked by eye). Both map image pixels to metres with
// y towards the near touchline.
inline std::map<std::string, cv::Matx33d> frame_cameras(const std::filesystem::path& dfl_dir,
                                                        const std::filesystem::path& checked) {
    std::map<std::string, cv::Matx33d> out;
    // Plane pixels: 12 per metre, y towards the near touchline as the data's y.
    const cv::Matx33d scale(12, 0, 0, 0, 12, 0, 0, 0, 1);
    const auto add = [&](const std::string& image, const nlohmann::json& m) {
        cv::Matx33d h;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) h(r, c) = m[r][c];
        out.emplace(image, scale * h);
    };
    if (const auto path = dfl_dir / "annotations.json"; std::filesystem::exists(path)) {
        const auto doc = read_json_file(path);
        for (const auto& im : doc["images"])
            if (im.contains("homography_image_to_field_m"))
                add(im["image"], im["homography_image_to_field_m"]);
    }
    if (std::filesystem::exists(checked)) {
        const auto doc = read_json_file(checked);
        for (const auto& [image, m] : doc["frames"].items()) add(image, m);
    }
    return out;
}

// The match of a frame: its file name up to the first '_'.
inline std::string match_of(const std::string& image) {
    const std::string stem = std::filesystem::path(image).stem().string();
    return stem.substr(0, stem.find('_'));
}

// Reads the labelled frames (`frame_filter` picks them by image name) and
// their people's shirts, through each frame's light, as a detection run does.
// `tint` (B, G, R gains) puts each frame under another light first, as an
// overcast sky or floodlights would: the teams must come out the same.
inline std::vector<TeamFrame> load_team_frames(
    const std::filesystem::path& labels, const std::filesystem::path& dfl_dir,
    const std::function<bool(const std::string&)>& frame_filter = {},
    const cv::Scalar& tint = {1, 1, 1}) {
    using namespace people;
    const auto doc = read_json_file(labels);
    if (!doc.contains("frames")) throw std::runtime_error("cannot read " + labels.string());
    const auto cameras = frame_cameras(dfl_dir, labels.parent_path() / "team_frame_cameras.json");
    std::vector<TeamFrame> frames;
    for (const auto& frame : doc["frames"]) {
        const std::string image = frame["image"];
        if (frame_filter && !frame_filter(image)) continue;
        // Shirts are read on the photo as taken, not the enhanced analysis image.
        cv::Mat img = cv::imread((dfl_dir / image).string(), cv::IMREAD_COLOR);
        if (img.empty()) throw std::runtime_error("cannot read " + (dfl_dir / image).string());
        if (tint != cv::Scalar(1, 1, 1)) cv::multiply(img, tint, img);
        TeamFrame f;
        f.image = image;
        f.match = match_of(image);
        f.spec.team_a = frame["team_a"];
        f.spec.team_b = frame["team_b"];
        f.spec.per_team = 11;
        f.spec.ref_color = frame["ref_color"].get<std::string>();
        f.spec.refs = 1;
        const std::vector<std::string> team_colors = {f.spec.team_a, f.spec.team_b,
                                                      *f.spec.ref_color};
        for (const auto& box : frame["boxes"]) {
            const auto& b = box["bbox"];
            const int x1 = static_cast<int>(b[0].get<double>()),
                      y1 = static_cast<int>(b[1].get<double>());
            const int x2 = static_cast<int>(b[2].get<double>()),
                      y2 = static_cast<int>(b[3].get<double>());
            const int bw = x2 - x1, bh = y2 - y1;
            Player p;
            p.id = static_cast<int>(f.players.size());
            p.foot = {(x1 + x2) / 2, y2};
            p.bbox = people::Box{x1, y1, x2, y2};
            // The shirt part of a person box, as the player extraction takes it.
            p.torso = people::Box{x1 + bw / 4, y1 + static_cast<int>(0.15 * bh), x2 - bw / 4,
                                  y1 + static_cast<int>(0.55 * bh)};
            p.conf = 1.0;
            f.players.push_back(p);
            f.truth.push_back(box["team"]);
        }
        f.looks = read_shirts(img, f.players, team_colors, measure_pitch_light(img));
        if (const auto cam = cameras.find(image); cam != cameras.end()) {
            const pitch::PitchSize annotated = pitch::STANDARD_PITCH;  // the annotation's pitch
            f.places = FieldPlaces{
                feet_in_field(f.players, pitch::CameraModel(cam->second), annotated.width),
                annotated,
                {},
                {}};
        }
        frames.push_back(std::move(f));
    }
    return frames;
}

// The roster of each frame under `rules`, scored against the labels. A person
// counts as correct when a team player lands in their own team, and when an
// official, goalkeeper or bystander is kept out of both teams (as referee,
// assistant or left out). Where the frame is calibrated, the roster takes a
// keeper by his place into the team defending his goal, which the labels do
// not tell: there a keeper is right anywhere but as an official.
inline TeamSplit score_team_frames(const std::vector<TeamFrame>& frames,
                                   const people::KitRules& rules = {},
                                   const std::function<void(const TeamVerdict&)>& report = {}) {
    using namespace people;
    TeamSplit t;
    for (const auto& f : frames) {
        std::vector<Player> players = f.players;
        apply_format_spec(players, cv::Mat(), f.spec, f.places ? &*f.places : nullptr, &f.looks,
                          rules);
        bool ref_found = false;
        for (size_t i = 0; i < players.size(); ++i) {
            const std::string got = players[i].role.value_or("none");
            const std::string& tr = f.truth[i];
            const bool team = tr == "team_a" || tr == "team_b";
            const bool in_team = got == "team_a" || got == "team_b";
            const bool ok = team                             ? got == tr
                            : tr == "goalkeeper" && f.places ? got != "ref" && got != "ar"
                                                             : !in_team;
            if (tr == "referee" && got == "ref") ref_found = true;
            if (team && got == "ref") ++t.players_as_ref;
            if (tr == "goalkeeper" && got == "ref") ++t.keepers_as_ref;
            t.correct += ok;
            auto& tally = t.by_truth[tr];
            tally.first += ok;
            ++tally.second;
            if (report) report({f.image, i, tr, got, players[i], ok});
        }
        ++t.frames;
        t.people += static_cast<int>(players.size());
        ++t.frames_with_ref;
        t.refs_found += ref_found;
    }
    return t;
}

inline TeamSplit score_team_labels(
    const std::filesystem::path& labels, const std::filesystem::path& dfl_dir,
    const std::function<void(const TeamVerdict&)>& report = {},
    const std::function<bool(const std::string&)>& frame_filter = {}) {
    return score_team_frames(load_team_frames(labels, dfl_dir, frame_filter), {}, report);
}

}  // namespace test_support
