// A clip through the real session: the amateur match's format, the first
// frame calibrated from the clip's annotated pitch points, then every frame's
// dots read back and scored. Shared by bench/follow, bench/clip and the clip
// tests.
//
// Scores, over the frames after the first:
// - to_check: dots left marked for checking (carried over, not yet placed);
// - team_flips: a label whose role differs from its role on the frame before;
// - label_changes: a person whose dot is numbered anew (a label no earlier
//   frame had, near where a label of that team stood on the frame before and
//   is gone on this frame or the next), plus a label whose dot moved farther
//   than anyone runs since the frame before (it went to another person);
// and on the frames labelled by eye (tests/fixtures/amateur_clip_people.json),
// the corrections a user still makes: people missed, false dots and dots in
// the wrong team, matched in photo pixels as tests/support/user_path.hpp does.
#pragma once

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/headless_client.hpp"
#include "support/user_path.hpp"

namespace test_support {

// The amateur clip's pitch and kits: white against blue, a referee in black.
inline constexpr double kClipLength = 105, kClipWidth = 68;

inline void set_amateur_match(HeadlessClient& client) {
    using nlohmann::json;
    client.call("update_settings", {json{{"team_a", "white"},
                                         {"team_b", "blue"},
                                         {"ref_color", "black"},
                                         {"refs", 1},
                                         {"per_team", 11},
                                         {"pitch_w", kClipLength},
                                         {"pitch_h", kClipWidth}}});
}

// The command line of the clip benchmarks: [VIDEO] [ANNOTATIONS] [--step S]
// [--count N] [--draw DIR] (the amateur clip and its annotations by default),
// and whatever flags a benchmark adds: `extra(flag, value)` takes one and
// says so, `value()` reading the argument after it.
struct ClipArgs {
    std::filesystem::path video =
        std::filesystem::path(SPOTGRAM_DATA_DIR) / "video" / "amateur_left.mp4";
    std::filesystem::path annotations =
        std::filesystem::path(SPOTGRAM_DATA_DIR) / "video" / "amateur_annotations.json";
    std::filesystem::path draw_dir;  // empty: no drawings
    double step = 0.5;
    int count = 20;
};

inline ClipArgs parse_clip_args(
    int argc, char** argv,
    const std::function<bool(const std::string&, const std::function<std::string()>&)>& extra =
        {}) {
    ClipArgs args;
    int positional = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const std::function<std::string()> value = [&] {
            return i + 1 < argc ? std::string(argv[++i]) : std::string();
        };
        if (a == "--step") {
            args.step = std::stod(value());
        } else if (a == "--count") {
            args.count = std::stoi(value());
        } else if (a == "--draw") {
            args.draw_dir = value();
            std::filesystem::create_directories(args.draw_dir);
        } else if (extra && extra(a, value)) {
        } else if (positional++ == 0) {
            args.video = a;
        } else {
            args.annotations = a;
        }
    }
    return args;
}

// The program beside the benchmark (build/apps/spotgrammer) on a HOME of
// its own, its open dialogs choosing `video`, set for the amateur match with
// the video open.
inline std::unique_ptr<HeadlessClient> open_clip(const char* argv0,
                                                 const std::filesystem::path& work,
                                                 const std::filesystem::path& video) {
    const std::filesystem::path exe =
        std::filesystem::absolute(std::filesystem::path(argv0)).parent_path().parent_path() /
        "apps" / "spotgrammer";
    auto client = std::make_unique<HeadlessClient>(exe, work / "home", work / "stderr.txt");
    const std::string chosen = std::filesystem::absolute(video).string();
    client->set_dialog_answerer([chosen](const nlohmann::json&) {
        return nlohmann::json{{"paths", {chosen}}};
    });
    set_amateur_match(*client);
    client->call("select_video");
    return client;
}

// Clicks the annotated pitch points of `image` (an entry of the clip's
// amateur_annotations.json "images") that are catalogue landmarks on the
// open frame and fits, which detects the people. The fit's reply; `placed`
// counts the landmarks.
inline nlohmann::json calibrate_from_annotations(HeadlessClient& client,
                                                 const nlohmann::json& image,
                                                 int* placed = nullptr) {
    const nlohmann::json options = client.call("get_landmark_options");
    int n = 0;
    for (const auto& pp : image["pitch_points"]) {
        // The annotations count y from the far touchline.
        const double fx = pp["field_m"][0], fy = kClipWidth - pp["field_m"][1].get<double>();
        for (const auto& o : options) {
            if (std::abs(o["field_x"].get<double>() - fx) > 0.05 ||
                std::abs(o["field_y"].get<double>() - fy) > 0.05)
                continue;
            client.call("set_landmark", {o["name"], pp["image"][0], pp["image"][1]});
            ++n;
            break;
        }
    }
    if (placed) *placed = n;
    return client.call("compute_user_homography");
}

// One frame of a run as the session holds it.
struct ClipFrame {
    std::string path;
    double time_s = 0;
    nlohmann::json players;                  // the state payload's players (feet in photo pixels)
    std::map<long long, cv::Point2d> field;  // by player id, where the diagram puts the dot
};

// Opens every frame (from the frame cache) and reads its dots.
inline std::vector<ClipFrame> read_clip_frames(HeadlessClient& client,
                                               const std::vector<std::string>& paths) {
    std::vector<ClipFrame> out;
    for (const auto& path : paths) {
        ClipFrame f;
        f.path = path;
        const std::string name = std::filesystem::path(path).filename().string();
        f.time_s = std::stoll(name.substr(6, name.size() - 10)) / 1000.0;
        f.players = client.call("load_image", {path})["players"];
        const nlohmann::json state = client.call("get_field_state");
        if (state.contains("error"))
            throw std::runtime_error(path + ": " + state["error"].get<std::string>());
        for (const auto& p : state["players"])
            f.field[p["id"].get<long long>()] = {p["field_x"].get<double>(),
                                                 p["field_y"].get<double>()};
        out.push_back(std::move(f));
    }
    return out;
}

struct ClipScore {
    int frames = 0;  // after the first
    int to_check = 0, label_changes = 0, team_flips = 0;
    int labelled = 0, missed = 0, false_dots = 0, wrong = 0;
    std::vector<std::string> notes;
    double to_check_per_frame() const { return frames ? double(to_check) / frames : 0.0; }
    int corrections() const { return missed + false_dots + wrong; }
    double corrections_per_labelled() const {
        return labelled ? double(corrections()) / labelled : 0.0;
    }
};

// The frames of `labels` (amateur_clip_people.json) are found by time.
inline ClipScore score_clip(const std::vector<ClipFrame>& frames, const nlohmann::json& labels,
                            const std::function<void(const std::string&)>& report = {}) {
    using namespace user_path;
    // Farther than this since the frame before, a dot went to someone else.
    constexpr double kRunMPerS = 8.0, kSlackM = 2.0;
    ClipScore s;
    using Labels = std::map<std::string, std::pair<std::string, cv::Point2d>>;  // role, place
    std::vector<Labels> labelled(frames.size());
    for (std::size_t k = 0; k < frames.size(); ++k)
        for (const auto& p : frames[k].players) {
            if (!p["label"].is_string()) continue;
            const auto at = frames[k].field.find(p["id"].get<long long>());
            if (at != frames[k].field.end()) labelled[k][p["label"]] = {p["role"], at->second};
        }
    std::set<std::string> ever;
    for (std::size_t k = 0; k < frames.size(); ++k) {
        const ClipFrame& f = frames[k];
        const Labels& now = labelled[k];
        int to_check = 0;
        for (const auto& p : f.players) to_check += p["carried_over"].get<bool>() ? 1 : 0;
        int flips = 0, changes = 0;
        if (k > 0) {
            const Labels& before = labelled[k - 1];
            const double reach = kRunMPerS * (f.time_s - frames[k - 1].time_s) + kSlackM;
            auto gone_soon = [&](const std::string& label) {
                return !now.count(label) ||
                       (k + 1 < frames.size() && !labelled[k + 1].count(label));
            };
            for (const auto& [label, rp] : now) {
                const auto b = before.find(label);
                if (!ever.count(label)) {
                    // Numbered anew: someone of that team was just here.
                    changes += std::any_of(before.begin(), before.end(), [&](const auto& e) {
                        return e.second.first == rp.first && e.first != label &&
                               gone_soon(e.first) && cv::norm(e.second.second - rp.second) <= reach;
                    });
                    continue;
                }
                if (b == before.end()) continue;
                if (b->second.first != rp.first) ++flips;
                if (cv::norm(b->second.second - rp.second) > reach) ++changes;
            }
            ++s.frames;
            s.to_check += to_check;
            s.team_flips += flips;
            s.label_changes += changes;
        }
        for (const auto& [label, rp] : now) ever.insert(label);

        std::string line = fmt::format("frame {} ({:.2f} s): dots={} to_check={}", k, f.time_s,
                                       f.players.size(), to_check);
        if (k > 0) line += fmt::format(" label_changes={} team_flips={}", changes, flips);
        for (const auto& fr : labels["frames"]) {
            if (std::abs(fr["time_s"].get<double>() - f.time_s) > 0.0005) continue;
            const std::vector<Person> truth = amateur_people(fr["boxes"]);
            std::vector<Dot> dots;
            for (const auto& p : f.players)
                dots.push_back({{p["foot_x"].get<double>(), p["foot_y"].get<double>()}, p["role"]});
            const Tally t = pair_up(truth, dots);
            ++s.labelled;
            s.missed += t.people - t.found;
            s.false_dots += t.false_dots;
            s.wrong += t.wrong;
            line += fmt::format(" | labelled: people={} missed={} false={} wrong_team={}", t.people,
                                t.people - t.found, t.false_dots, t.wrong);
            for (const auto& n : t.notes)
                s.notes.push_back(fmt::format("  {:.2f} s: {}", f.time_s, n));
        }
        if (report) report(line);
    }
    return s;
}

inline cv::Scalar hex_colour(const std::string& hex) {
    const unsigned v = std::stoul(hex.substr(1), nullptr, 16);
    return cv::Scalar(v & 0xff, (v >> 8) & 0xff, (v >> 16) & 0xff);
}

// The frame with its dots drawn in: team colour, label, and an amber ring on
// those left to check, so that identities can be checked by eye.
inline void draw_clip_frame(const std::filesystem::path& frame, const nlohmann::json& players,
                            const std::filesystem::path& out) {
    cv::Mat img = cv::imread(frame.string());
    if (img.empty()) return;
    for (const auto& p : players) {
        const cv::Point foot(p["foot_x"].get<int>(), p["foot_y"].get<int>());
        cv::circle(img, foot, 9, hex_colour(p["color_hex"]), cv::FILLED);
        cv::circle(img, foot, 9, cv::Scalar(0, 0, 0), 2);
        if (p["carried_over"].get<bool>()) cv::circle(img, foot, 16, cv::Scalar(32, 176, 255), 3);
        const std::string label = p["label"].is_string() ? p["label"].get<std::string>() : "?";
        cv::putText(img, label, foot + cv::Point(12, -12), cv::FONT_HERSHEY_DUPLEX, 1.0,
                    cv::Scalar(0, 0, 0), 4, cv::LINE_AA);
        cv::putText(img, label, foot + cv::Point(12, -12), cv::FONT_HERSHEY_DUPLEX, 1.0,
                    cv::Scalar(255, 255, 255), 2, cv::LINE_AA);
    }
    cv::imwrite(out.string(), img);
}

// CPU seconds (user + system) the program has used so far.
inline double cpu_seconds(const HeadlessClient& client) {
    std::ifstream in("/proc/" + std::to_string(client.pid()) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i)
        if (i == 14 || i == 15) ticks += std::stod(field);
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

}  // namespace test_support
