// The user's path, end to end, through the real session: open a frame, click
// every annotated pitch point that is a catalogue landmark at its annotated
// pixel, set the match format, fit (which runs detection) and read the
// diagram's players. Shared by bench/e2e and the floor test.
//
// Only frames carrying pitch_points whose match (the frame name up to the
// first '_') has a kit are used. Team truth comes from labels by eye, matched
// by box. Dots are matched to annotated people one to one, nearest first,
// within 2 m on the field; a person beyond the lines is taken where the
// diagram draws them, on its edge. A matched person is in the wrong team when
// the dot's role differs from the labelled team, or when an official or
// bystander got a team's role. refs_right: frames whose "ref" dot stands on an
// annotated official, of the frames showing one. edits_per_frame = (missed +
// false + wrong team) / frames: the corrections a user still makes.
//
// Frames of amateur footage (score_user_path_amateur) are scored the same
// way, but in photo pixels: there the people are labelled by eye with boxes
// and no field position.
#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "pitch/landmarks.hpp"
#include "support/dfl_keypoints.hpp"
#include "support/headless_client.hpp"
#include "support/nearest_pairs.hpp"

namespace test_support {

struct UserPathFrame {
    std::string stem;
    int landmarks = 0, people = 0, dots = 0, found = 0, false_dots = 0, wrong = 0;
    bool has_official = false, ref_ok = false;
    double seconds = 0;              // the fit, detection included
    std::vector<std::string> notes;  // every miss, false dot and wrong team
    std::string diagram;             // the diagram after the fit, a JPEG data URL
};

struct UserPathScore {
    int frames = 0, people = 0, found = 0, missed = 0, false_dots = 0, wrong = 0;
    int ref_frames = 0, refs_right = 0;
    std::vector<double> pos_err;  // metres, of every found person
    double seconds = 0;
    double edits_per_frame() const {
        return frames ? double(missed + false_dots + wrong) / frames : 0.0;
    }
    double refs_right_share() const { return ref_frames ? double(refs_right) / ref_frames : 0.0; }
    double pos_median() const {
        if (pos_err.empty()) return 0;
        std::vector<double> v = pos_err;
        std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
        return v[v.size() / 2];
    }
};

namespace user_path {

using nlohmann::json;

inline constexpr double kMatchRadiusM = 2.0;

struct Person {
    cv::Point2d at;     // where the person stands, in the units of the match
    double radius = 0;  // a dot farther than this is not theirs
    std::string truth;  // team_a, team_b, referee, goalkeeper, other, or "" when unlabelled
    bool official = false;
    bool expected = true;  // false: a bystander, not missed without a dot, but a dot on them is
                           // not a false one either
};

struct Dot {
    cv::Point2d at;
    std::string role;
};

// One frame's dots against its people.
struct Tally {
    int people = 0, dots = 0, found = 0, false_dots = 0, wrong = 0;
    bool has_official = false, ref_ok = false;
    std::vector<double> distances;  // of every found expected person
    std::vector<std::string> notes;
};

inline bool same_box(const json& a, const json& b) {
    for (int i = 0; i < 4; ++i)
        if (std::abs(a[i].get<double>() - b[i].get<double>()) > 0.05) return false;
    return true;
}

// Labelled team of an annotated box, "" when the frame or box is unlabelled.
inline std::string truth_of(const json& labels, const std::string& image, const json& bbox) {
    for (const auto& fr : labels["frames"]) {
        if (fr["image"] != image) continue;
        for (const auto& b : fr["boxes"])
            if (same_box(b["bbox"], bbox)) return b["team"];
    }
    return "";
}

inline bool wrong_team(const Person& p, const std::string& role) {
    const bool team_role = role == "team_a" || role == "team_b";
    if (p.truth == "team_a" || p.truth == "team_b") return role != p.truth;
    if (p.truth == "goalkeeper") return role == "ref";
    // A spectator or substitute needs no dot: any dot on him is one to delete.
    if (p.truth == "other") return true;
    if (p.official || p.truth == "referee") return team_role;
    return false;
}

// Where the diagram draws a person standing there: it shows the pitch only,
// so an assistant a metre beyond the touchline stands on its edge.
inline cv::Point2d on_diagram(cv::Point2d field) {
    constexpr double kInset = 0.3;
    return {std::clamp(field.x, kInset, dfl::kPitchLength - kInset),
            std::clamp(field.y, kInset, dfl::kPitchWidth - kInset)};
}

// Dots to people one to one, nearest first, each within the person's radius.
inline Tally pair_up(const std::vector<Person>& truth, const std::vector<Dot>& dots) {
    std::vector<cv::Point2d> found, at;
    std::vector<double> radius;
    for (const auto& d : dots) found.push_back(d.at);
    for (const auto& p : truth) {
        at.push_back(p.at);
        radius.push_back(p.radius);
    }
    std::vector<bool> dot_used(dots.size()), person_used(truth.size());
    Tally t;
    t.dots = static_cast<int>(dots.size());
    for (const auto& pr : nearest_pairs(found, at, radius)) {
        dot_used[pr.found] = person_used[pr.truth] = true;
        const Person& p = truth[pr.truth];
        const std::string& role = dots[pr.found].role;
        if (p.expected) {
            ++t.found;
            t.distances.push_back(pr.distance);
        }
        if (p.official && role == "ref") t.ref_ok = true;
        if (wrong_team(p, role)) {
            ++t.wrong;
            t.notes.push_back(fmt::format("wrong {}->{} at ({:.1f}, {:.1f})",
                                          p.truth.empty() ? "official" : p.truth, role, p.at.x,
                                          p.at.y));
        }
    }
    for (size_t j = 0; j < truth.size(); ++j) {
        if (!truth[j].expected) continue;
        ++t.people;
        t.has_official = t.has_official || truth[j].official;
        if (!person_used[j])
            t.notes.push_back(fmt::format("missed {} at ({:.1f}, {:.1f})",
                                          truth[j].truth.empty() ? "?" : truth[j].truth,
                                          truth[j].at.x, truth[j].at.y));
    }
    for (size_t i = 0; i < dots.size(); ++i)
        if (!dot_used[i]) {
            ++t.false_dots;
            t.notes.push_back(fmt::format("false {} at ({:.1f}, {:.1f})", dots[i].role,
                                          dots[i].at.x, dots[i].at.y));
        }
    return t;
}

// The people labelled by eye in a frame of amateur footage (its "boxes"), in
// photo pixels: a dot is theirs within half their box height; people beside
// the pitch ("other") need no dot.
inline std::vector<Person> amateur_people(const json& boxes) {
    std::vector<Person> truth;
    for (const auto& b : boxes) {
        const std::string team = b["team"];
        const double height = b["bbox"][3].get<double>() - b["bbox"][1].get<double>();
        truth.push_back({{b["foot"][0].get<double>(), b["foot"][1].get<double>()},
                         height / 2,
                         team,
                         team == "referee",
                         team != "other"});
    }
    return truth;
}

struct Fit {
    json result;  // the reply of compute_user_homography
    json state;   // get_field_state after it, when the fit succeeded
    int placed = 0;
    double seconds = 0;
};

// The user's clicks: open the photo, set the match format, place each
// landmark at its pixel, fit (which runs detection).
inline Fit fit_photo(HeadlessClient& client, const std::filesystem::path& photo, const json& kit,
                     const std::vector<std::pair<std::string, cv::Point2d>>& clicks) {
    client.call("update_settings", {json{{"team_a", kit["team_a"]},
                                         {"team_b", kit["team_b"]},
                                         {"ref_color", kit["ref_color"]},
                                         {"per_team", 11},
                                         {"refs", 1},
                                         {"pitch_w", dfl::kPitchLength},
                                         {"pitch_h", dfl::kPitchWidth}}});
    client.call("load_image", {std::filesystem::absolute(photo).string()});
    Fit f;
    for (const auto& [name, px] : clicks) {
        client.call("set_landmark", {name, px.x, px.y});
        ++f.placed;
    }
    const auto t0 = std::chrono::steady_clock::now();
    f.result = client.call("compute_user_homography");
    f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!f.result.contains("error")) f.state = client.call("get_field_state");
    return f;
}

// Adds one fitted frame to the score and reports it; a failed fit is
// reported and left out.
inline void record(UserPathScore& score, const std::string& stem, const Fit& fit, Tally t,
                   const std::function<void(UserPathFrame)>& report) {
    if (fit.result.contains("error")) {
        if (report) {
            UserPathFrame f;
            f.stem = stem;
            f.landmarks = fit.placed;
            f.seconds = fit.seconds;
            f.notes = {"fit failed: " + fit.result["error"].dump()};
            report(std::move(f));
        }
        return;
    }
    ++score.frames;
    score.people += t.people;
    score.found += t.found;
    score.missed += t.people - t.found;
    score.false_dots += t.false_dots;
    score.wrong += t.wrong;
    score.ref_frames += t.has_official;
    score.refs_right += t.has_official && t.ref_ok;
    score.seconds += fit.seconds;
    if (report)
        report(UserPathFrame{stem, fit.placed, t.people, t.dots, t.found, t.false_dots, t.wrong,
                             t.has_official, t.ref_ok, fit.seconds, std::move(t.notes),
                             fit.result.value("spotgram_b64", "")});
}

}  // namespace user_path

// Runs every usable frame of `annotations` (the folder `dir`'s annotations.json)
// through `client`, an application served headless.
inline UserPathScore score_user_path(HeadlessClient& client, const std::filesystem::path& dir,
                                     const nlohmann::json& annotations, const nlohmann::json& kits,
                                     const nlohmann::json& labels,
                                     const std::function<void(UserPathFrame)>& report = {}) {
    namespace fs = std::filesystem;
    using nlohmann::json;
    using namespace user_path;
    UserPathScore score;
    for (const auto& im : annotations["images"]) {
        if (!im.contains("pitch_points")) continue;
        const std::string image = im["image"];
        const std::string stem = fs::path(image).stem().string();
        const std::string match = stem.substr(0, stem.find('_'));
        if (!kits.contains(match)) continue;

        std::vector<std::pair<std::string, cv::Point2d>> clicks;
        for (const auto& pp : im["pitch_points"]) {
            const auto it = dfl::landmark_names().find(pp["name"].get<std::string>());
            if (it == dfl::landmark_names().end()) continue;
            clicks.emplace_back(it->second, cv::Point2d(pp["image"][0].get<double>(),
                                                        pp["image"][1].get<double>()));
        }
        const Fit fit = fit_photo(client, dir / image, kits[match], clicks);
        if (fit.result.contains("error")) {
            record(score, stem, fit, {}, report);
            continue;
        }

        std::vector<Person> truth;
        for (const auto& p : im["players"]) {
            if (!p.contains("foot_field_m")) continue;
            truth.push_back({on_diagram({p["foot_field_m"][0].get<double>(),
                                         dfl::kPitchWidth - p["foot_field_m"][1].get<double>()}),
                             kMatchRadiusM, truth_of(labels, image, p["bbox"]),
                             p["role"] == "referee"});
        }
        std::vector<Dot> dots;
        for (const auto& p : fit.state["players"])
            dots.push_back({{p["field_x"].get<double>(), p["field_y"].get<double>()}, p["role"]});
        Tally t = pair_up(truth, dots);
        score.pos_err.insert(score.pos_err.end(), t.distances.begin(), t.distances.end());
        record(score, stem, fit, std::move(t), report);
    }
    return score;
}

// Runs the frames of an amateur-footage fixture (tests/fixtures/amateur_people.json:
// people labelled by eye in frames of a static-camera clip) through `client`.
// Each frame is taken from the clip in `data` and written as a JPEG into
// `work`; the clicks are the pitch points of `annotations` (the clip's
// amateur_annotations.json) that are catalogue landmarks. A dot is the
// detected person's foot in the photo; it matches a labelled person within
// half their box height. People beside the pitch ("other") need no dot, and
// a dot on them, whatever its role, is in the wrong team.
inline UserPathScore score_user_path_amateur(
    HeadlessClient& client, const std::filesystem::path& data, const nlohmann::json& annotations,
    const nlohmann::json& people, const std::filesystem::path& work,
    const std::function<void(UserPathFrame)>& report = {}) {
    namespace fs = std::filesystem;
    using nlohmann::json;
    using namespace user_path;
    const auto catalogue = pitch::get_field_landmarks({dfl::kPitchLength, dfl::kPitchWidth});
    const json kit{{"team_a", people["team_a"]},
                   {"team_b", people["team_b"]},
                   {"ref_color", people["ref_color"]}};
    std::vector<json> frames(people["frames"].begin(), people["frames"].end());
    // One pass through each clip: frames in order of their index.
    std::stable_sort(frames.begin(), frames.end(), [](const json& a, const json& b) {
        return std::make_pair(a["video"].get<std::string>(), a["frame_index"].get<int>()) <
               std::make_pair(b["video"].get<std::string>(), b["frame_index"].get<int>());
    });
    UserPathScore score;
    cv::VideoCapture clip;
    std::string open_video;
    int next_index = 0;
    fs::create_directories(work);
    for (const auto& fr : frames) {
        const std::string video = fr["video"];
        const int index = fr["frame_index"];
        if (video != open_video || index < next_index) {
            clip.open((data / video).string());
            if (!clip.isOpened())
                throw std::runtime_error("cannot open " + (data / video).string());
            open_video = video;
            next_index = 0;
        }
        cv::Mat picture;
        for (; next_index <= index; ++next_index)
            if (!clip.grab())
                throw std::runtime_error(fmt::format("{} has no frame {}", video, index));
        clip.retrieve(picture);
        const std::string stem = fmt::format("{}_{:06d}", fs::path(video).stem().string(), index);
        const fs::path photo = work / (stem + ".jpg");
        cv::imwrite(photo.string(), picture, {cv::IMWRITE_JPEG_QUALITY, 95});

        std::vector<std::pair<std::string, cv::Point2d>> clicks;
        for (const auto& im : annotations["images"]) {
            if (im.value("video", "") != fs::path(video).filename().string()) continue;
            for (const auto& pp : im["pitch_points"]) {
                const cv::Point2d at(pp["field_m"][0].get<double>(),
                                     dfl::kPitchWidth - pp["field_m"][1].get<double>());
                for (const auto& lm : catalogue)
                    if (cv::norm(lm.field - at) <= 0.1)
                        clicks.emplace_back(lm.name, cv::Point2d(pp["image"][0].get<double>(),
                                                                 pp["image"][1].get<double>()));
            }
            break;
        }
        const Fit fit = fit_photo(client, photo, kit, clicks);
        if (fit.result.contains("error")) {
            record(score, stem, fit, {}, report);
            continue;
        }

        const std::vector<Person> truth = amateur_people(fr["boxes"]);
        // The diagram's dots, each at the foot of the detection it stands for.
        std::map<long long, cv::Point2d> foot;
        for (const auto& p : fit.result["players"])
            foot[p["id"].get<long long>()] = {p["foot_x"].get<double>(), p["foot_y"].get<double>()};
        std::vector<Dot> dots;
        for (const auto& p : fit.state["players"]) {
            const auto it = foot.find(p["id"].get<long long>());
            if (it != foot.end()) dots.push_back({it->second, p["role"]});
        }
        record(score, stem, fit, pair_up(truth, dots), report);
    }
    return score;
}

}  // namespace test_support
