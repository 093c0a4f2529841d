// The user's path, end to end, through the real session: open a frame, click
// every annotated pitch point that is a catalogue landmark, set the match
// format, fit (which runs detection) and read the diagram's players.
//
//   build/bench/e2e [DIR] [KITS] [LABELS]
//
// DIR is laid out like ../shared/data/dfl_players; only frames carrying
// pitch_points and whose match (the frame name up to the first '_') has a kit
// in KITS (default tests/fixtures/e2e_kits.json) are used. Team truth comes
// from LABELS (default tests/fixtures/team_labels.json), matched by box.
//
// Dots are matched to annotated people one to one, nearest first, within 2 m
// on the field; a person beyond the lines is taken where the diagram draws
// them, on its edge. A matched person is in the wrong team when the dot's role
// differs from the labelled team, or when an official or bystander got a
// team's role. refs_right: frames whose "ref" dot stands on an annotated
// official, of the frames showing one. edits_per_frame = (missed + false +
// wrong team) / frames: the corrections a user still makes. s_per_frame is
// the wall time of the fit, detection included.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "support/dfl_keypoints.hpp"
#include "support/headless_client.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr double kMatchRadiusM = 2.0;

json read_json(const fs::path& p) {
    std::ifstream in(p);
    json j = json::parse(in, nullptr, false);
    if (j.is_discarded()) throw std::runtime_error("cannot read " + p.string());
    return j;
}

struct Person {
    cv::Point2d field;  // field metres: origin near-left, y towards the far touchline
    std::string truth;  // team_a, team_b, referee, goalkeeper, other, or "" when unlabelled
    bool official = false;
};

struct Dot {
    cv::Point2d field;
    std::string role;
};

bool same_box(const json& a, const json& b) {
    for (int i = 0; i < 4; ++i)
        if (std::abs(a[i].get<double>() - b[i].get<double>()) > 0.05) return false;
    return true;
}

// Labelled team of an annotated box, "" when the frame or box is unlabelled.
std::string truth_of(const json& labels, const std::string& image, const json& bbox) {
    for (const auto& fr : labels["frames"]) {
        if (fr["image"] != image) continue;
        for (const auto& b : fr["boxes"])
            if (same_box(b["bbox"], bbox)) return b["team"];
    }
    return "";
}

bool wrong_team(const Person& p, const std::string& role) {
    const bool team_role = role == "team_a" || role == "team_b";
    if (p.truth == "team_a" || p.truth == "team_b") return role != p.truth;
    if (p.truth == "goalkeeper") return role == "ref";
    if (p.official || p.truth == "referee" || p.truth == "other") return team_role;
    return false;
}

// Where the diagram draws a person standing there: it shows the pitch only,
// so an assistant a metre beyond the touchline stands on its edge.
cv::Point2d on_diagram(cv::Point2d field) {
    constexpr double kInset = 0.3;
    return {std::clamp(field.x, kInset, dfl::kPitchLength - kInset),
            std::clamp(field.y, kInset, dfl::kPitchWidth - kInset)};
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::path(SPOTGRAM_DATA_DIR) / "dfl_players";
    const fs::path kits_path = argc > 2
                                   ? fs::path(argv[2])
                                   : fs::path(SPOTGRAM_SOURCE_DIR) / "tests/fixtures/e2e_kits.json";
    const fs::path labels_path =
        argc > 3 ? fs::path(argv[3])
                 : fs::path(SPOTGRAM_SOURCE_DIR) / "tests/fixtures/team_labels.json";
    const json ann = read_json(dir / "annotations.json");
    const json kits = read_json(kits_path)["matches"];
    const json labels = read_json(labels_path);
    const fs::path exe =
        fs::absolute(fs::path(argv[0])).parent_path().parent_path() / "apps" / "spotgrammer";

    test_support::TempDir tmp;
    test_support::HeadlessClient client(exe, tmp.path() / "home", tmp.path() / "stderr.txt");

    int frames = 0, people = 0, found = 0, missed = 0, false_dots = 0, wrong = 0;
    int ref_frames = 0, refs_right = 0;
    std::vector<double> pos_err;
    double seconds = 0;
    for (const auto& im : ann["images"]) {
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
            fmt::print("frame {}: fit failed with {} landmarks: {}\n", stem, placed,
                       fit["error"].dump());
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
            pos_err.push_back(pr.d);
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
        ++frames;
        people += f_people;
        found += f_found;
        missed += f_people - f_found;
        false_dots += f_false;
        wrong += f_wrong;
        ref_frames += has_official;
        refs_right += has_official && ref_ok;
        seconds += s;
        fmt::print(
            "frame {} ({} landmarks): people={} dots={} found={} missed={} false={} wrong_team={} "
            "ref={} s={:.2f}\n",
            stem, placed, f_people, dots.size(), f_found, f_people - f_found, f_false, f_wrong,
            ref_ok ? "right" : "wrong", s);
        for (const auto& n : notes) fmt::print("  {}\n", n);
        std::fflush(stdout);
    }
    client.finish();
    if (frames == 0) {
        std::cerr << "e2e: no frame with pitch points and a kit\n";
        return 1;
    }
    fmt::print(
        "e2e: frames={} people={} found={} missed={} false={} wrong_team={} refs_right={:.2f} "
        "pos_med_m={:.2f} "
        "edits_per_frame={:.2f} s_per_frame={:.2f}\n",
        frames, people, found, missed, false_dots, wrong,
        ref_frames ? double(refs_right) / ref_frames : 0.0, median(pos_err),
        double(missed + false_dots + wrong) / frames, seconds / frames);
    return 0;
}
