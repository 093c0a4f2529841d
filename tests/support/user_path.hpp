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
#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <string>
#include <utility>
#include <vector>

#include "support/dfl_keypoints.hpp"
#include "support/headless_client.hpp"

namespace test_support {

struct UserPathFrame {
    std::string stem;
    int landmarks = 0, people = 0, dots = 0, found = 0, false_dots = 0, wrong = 0;
    bool has_official = false, ref_ok = false;
    double seconds = 0;              // the fit, detection included
    std::vector<std::string> notes;  // every miss, false dot and wrong team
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
    cv::Point2d field;  // field metres: origin near-left, y towards the far touchline
    std::string truth;  // team_a, team_b, referee, goalkeeper, other, or "" when unlabelled
    bool official = false;
};

struct Dot {
    cv::Point2d field;
    std::string role;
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
    if (p.official || p.truth == "referee" || p.truth == "other") return team_role;
    return false;
}

// Where the diagram draws a person standing there: it shows the pitch only,
// so an assistant a metre beyond the touchline stands on its edge.
inline cv::Point2d on_diagram(cv::Point2d field) {
    constexpr double kInset = 0.3;
    return {std::clamp(field.x, kInset, dfl::kPitchLength - kInset),
            std::clamp(field.y, kInset, dfl::kPitchWidth - kInset)};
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
        const json& kit = kits[match];

        client.call("update_settings", {json{{"team_a", kit["team_a"]},
                                             {"team_b", kit["team_b"]},
                                             {"ref_color", kit["ref_color"]},
                                             {"per_team", 11},
                                             {"refs", 1},
                                             {"pitch_w", dfl::kPitchLength},
                                             {"pitch_h", dfl::kPitchWidth}}});
        client.call("load_image", {fs::absolute(dir / image).string()});
        int placed = 0;
        for (const auto& pp : im["pitch_points"]) {
            const auto it = dfl::landmark_names().find(pp["name"].get<std::string>());
            if (it == dfl::landmark_names().end()) continue;
            client.call("set_landmark", {it->second, pp["image"][0], pp["image"][1]});
            ++placed;
        }
        const auto t0 = std::chrono::steady_clock::now();
        const json fit = client.call("compute_user_homography");
        const double s =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (fit.contains("error")) {
            if (report)
                report(UserPathFrame{stem,
                                     placed,
                                     0,
                                     0,
                                     0,
                                     0,
                                     0,
                                     false,
                                     false,
                                     s,
                                     {"fit failed: " + fit["error"].dump()}});
            continue;
        }
        const json state = client.call("get_field_state");

        std::vector<Person> truth;
        for (const auto& p : im["players"]) {
            if (!p.contains("foot_field_m")) continue;
            Person t{on_diagram({p["foot_field_m"][0].get<double>(),
                                 dfl::kPitchWidth - p["foot_field_m"][1].get<double>()}),
                     truth_of(labels, image, p["bbox"]), p["role"] == "referee"};
            truth.push_back(t);
        }
        std::vector<Dot> dots;
        for (const auto& p : state["players"])
            dots.push_back({{p["field_x"].get<double>(), p["field_y"].get<double>()}, p["role"]});

        struct Pair {
            double d;
            size_t dot, person;
        };
        std::vector<Pair> pairs;
        for (size_t i = 0; i < dots.size(); ++i)
            for (size_t j = 0; j < truth.size(); ++j) {
                const double d = cv::norm(dots[i].field - truth[j].field);
                if (d <= kMatchRadiusM) pairs.push_back({d, i, j});
            }
        std::sort(pairs.begin(), pairs.end(),
                  [](const Pair& a, const Pair& b) { return a.d < b.d; });
        std::vector<bool> dot_used(dots.size()), person_used(truth.size());
        int f_found = 0, f_wrong = 0;
        bool ref_ok = false;
        std::vector<std::string> notes;
        for (const auto& pr : pairs) {
            if (dot_used[pr.dot] || person_used[pr.person]) continue;
            dot_used[pr.dot] = person_used[pr.person] = true;
            ++f_found;
            score.pos_err.push_back(pr.d);
            const Person& t = truth[pr.person];
            const std::string& role = dots[pr.dot].role;
            if (t.official && role == "ref") ref_ok = true;
            if (wrong_team(t, role)) {
                ++f_wrong;
                notes.push_back(fmt::format("wrong {}->{} at ({:.1f}, {:.1f})",
                                            t.truth.empty() ? "official" : t.truth, role, t.field.x,
                                            t.field.y));
            }
        }
        const bool has_official =
            std::any_of(truth.begin(), truth.end(), [](const Person& p) { return p.official; });
        for (size_t j = 0; j < truth.size(); ++j)
            if (!person_used[j])
                notes.push_back(fmt::format("missed {} at ({:.1f}, {:.1f})",
                                            truth[j].truth.empty() ? "?" : truth[j].truth,
                                            truth[j].field.x, truth[j].field.y));
        int f_false = 0;
        for (size_t i = 0; i < dots.size(); ++i)
            if (!dot_used[i]) {
                ++f_false;
                notes.push_back(fmt::format("false {} at ({:.1f}, {:.1f})", dots[i].role,
                                            dots[i].field.x, dots[i].field.y));
            }
        const int f_people = static_cast<int>(truth.size());
        ++score.frames;
        score.people += f_people;
        score.found += f_found;
        score.missed += f_people - f_found;
        score.false_dots += f_false;
        score.wrong += f_wrong;
        score.ref_frames += has_official;
        score.refs_right += has_official && ref_ok;
        score.seconds += s;
        if (report)
            report(UserPathFrame{stem, placed, f_people, static_cast<int>(dots.size()), f_found,
                                 f_false, f_wrong, has_official, ref_ok, s, std::move(notes)});
    }
    return score;
}

}  // namespace test_support
