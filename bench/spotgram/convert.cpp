// The batch converter on annotated broadcast frames: does it find the pitch,
// the people and their teams, as the window would?
//
//   build/bench/convert [DFL_PLAYERS_DIR] [LABELS] [--enhance] [--frames SUBSTR,...]
//
// DIR laid out like ../shared/data/dfl_players. Each frame goes through the
// converter's own conversion (no PDF written). Frames labelled by eye in
// LABELS (tests/fixtures/team_labels.json) are converted with their kits and
// scored for teams; the others with the match's kit from
// tests/fixtures/e2e_kits.json where there is one, else without a format.
// Dots are matched one to one to annotated feet (within half the person's
// box height, nearest pairs first). false: unmatched dots whose foot lies
// inside the convex hull of the annotated feet (people beyond the
// touchlines are not annotated). team_right: matched labelled people whose
// dot is in their team (officials, keepers and bystanders out of both).
// Reported per match (the frame name up to its first '_') and in total.
#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <opencv2/imgproc.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "detect_vision/combined_detector.hpp"
#include "diagnostics/diagnostics.hpp"
#include "spotgram/batch.hpp"
#include "support/json_file.hpp"
#include "support/nearest_pairs.hpp"
#include "support/user_path.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

struct Tally {
    int frames = 0, pitch_found = 0, people = 0, found = 0, false_dots = 0;
    int labelled = 0, team_right = 0;
    double seconds = 0;
    void add(const Tally& o) {
        frames += o.frames;
        pitch_found += o.pitch_found;
        people += o.people;
        found += o.found;
        false_dots += o.false_dots;
        labelled += o.labelled;
        team_right += o.team_right;
        seconds += o.seconds;
    }
    std::string line() const {
        return fmt::format(
            "frames={} pitch_found={} people={} found={} recall={:.3f} false={} labelled={} "
            "team_right={} team_share={:.3f} s_per_frame={:.2f}",
            frames, pitch_found, people, found, people ? double(found) / people : 0.0, false_dots,
            labelled, team_right, labelled ? double(team_right) / labelled : 0.0,
            frames ? seconds / frames : 0.0);
    }
};

const json* labels_of(const json& labels, const std::string& image) {
    for (const auto& fr : labels["frames"])
        if (fr["image"] == image) return &fr;
    return nullptr;
}

std::optional<people::FormatSpec> spec_from(const json& kit) {
    people::FormatSpec s;
    s.team_a = kit["team_a"];
    s.team_b = kit["team_b"];
    s.per_team = 11;
    s.ref_color = kit["ref_color"].get<std::string>();
    s.refs = 1;
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    fs::path dir = fs::path(SPOTGRAM_DATA_DIR) / "dfl_players";
    fs::path labels_path = fs::path(SPOTGRAM_SOURCE_DIR) / "tests/fixtures/team_labels.json";
    const fs::path kits_path = fs::path(SPOTGRAM_SOURCE_DIR) / "tests/fixtures/e2e_kits.json";
    bool enhance = false;
    std::vector<std::string> only;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--enhance") {
            enhance = true;
        } else if (a == "--frames" && i + 1 < argc) {
            std::string list = argv[++i];
            for (std::size_t p; (p = list.find(',')) != std::string::npos; list.erase(0, p + 1))
                only.push_back(list.substr(0, p));
            only.push_back(list);
        } else {
            positional.push_back(a);
        }
    }
    if (!positional.empty()) dir = positional[0];
    if (positional.size() > 1) labels_path = positional[1];
    const json doc = test_support::read_json_file(dir / "annotations.json");
    const json labels = test_support::read_json_file(labels_path);
    const json kits = test_support::read_json_file(kits_path);
    detect_vision::VisionCombinedDetector detector(detect_vision::make_default_backend(), true);
    std::ostringstream quiet;
    std::map<std::string, Tally> by_match;
    for (const auto& frame : doc["images"]) {
        const std::string image = frame["image"];
        const std::string name = fs::path(image).filename().string();
        if (!only.empty() && std::none_of(only.begin(), only.end(), [&](const std::string& s) {
                return name.find(s) != std::string::npos;
            }))
            continue;
        const std::string match = name.substr(0, name.find('_'));
        const json* lab = labels_of(labels, image);
        std::optional<people::FormatSpec> spec;
        if (lab)
            spec = spec_from(*lab);
        else if (kits["matches"].contains(match))
            spec = spec_from(kits["matches"][match]);

        diag::set_stream(quiet);
        const auto t0 = std::chrono::steady_clock::now();
        const auto converted = spotgram::convert_photo(detector, dir / image, enhance, spec);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        diag::set_stream(std::cout);
        quiet.str("");
        if (!converted) {
            fmt::print("{}: cannot read\n", name);
            continue;
        }
        Tally t;
        t.frames = 1;
        t.seconds = seconds;
        t.pitch_found = converted->calib ? 1 : 0;
        std::vector<cv::Point2d> truth, dots;
        std::vector<double> radius;
        std::vector<cv::Point2f> hull_in;
        for (const auto& p : frame["players"]) {
            const auto& b = p["bbox"];
            const cv::Point2d foot((b[0].get<double>() + b[2].get<double>()) / 2,
                                   b[3].get<double>());
            truth.push_back(foot);
            radius.push_back((b[3].get<double>() - b[1].get<double>()) / 2);
            hull_in.emplace_back(static_cast<float>(foot.x), static_cast<float>(foot.y));
        }
        std::vector<cv::Point2f> hull;
        if (hull_in.size() >= 3) cv::convexHull(hull_in, hull);
        for (const auto& p : converted->players) dots.emplace_back(p.foot.x, p.foot.y);
        const auto pairs = test_support::nearest_pairs(dots, truth, radius);
        t.people = static_cast<int>(truth.size());
        t.found = static_cast<int>(pairs.size());
        std::vector<bool> matched(dots.size(), false);
        for (const auto& pr : pairs) matched[pr.found] = true;
        for (std::size_t i = 0; i < dots.size(); ++i)
            if (!matched[i] && hull.size() >= 3 &&
                cv::pointPolygonTest(hull, cv::Point2f(dots[i]), false) >= 0)
                ++t.false_dots;
        if (lab) {
            test_support::user_path::Person person;
            for (const auto& pr : pairs) {
                person.truth = test_support::user_path::truth_of(
                    labels, image, frame["players"][pr.truth]["bbox"]);
                if (person.truth.empty()) continue;
                person.official = frame["players"][pr.truth].value("role", "") == "referee";
                ++t.labelled;
                const std::string role = converted->players[pr.found].role_or_default();
                if (!test_support::user_path::wrong_team(person, role)) ++t.team_right;
            }
        }
        fmt::print("{}: {}\n", name, t.line());
        by_match[match].add(t);
    }
    Tally total;
    for (const auto& [match, t] : by_match) {
        fmt::print("match {}: {}\n", match, t.line());
        total.add(t);
    }
    fmt::print("convert: {}\n", total.line());
    return 0;
}
