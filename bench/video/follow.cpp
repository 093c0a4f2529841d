// How many carried-over dots the user still moves per frame once "Follow
// players" has run, on a real clip, through the real session:
//
//   build/bench/follow [VIDEO] [ANNOTATIONS] [--step S] [--count N] [--draw DIR]
//
// The first frame is calibrated from the annotated pitch points (those that
// are catalogue landmarks) and fitted, which detects the players. Every
// later frame (S seconds apart, 0.5 by default) is opened with carry-over and
// followed. A dot the user must still move is a labelled dot (one of the
// players named on the first frame) left marked for checking: no detected
// person paired with it. People that follow adds unlabelled are counted
// apart ("new"). Without follow every carried labelled dot is one to drag,
// which is the "before" figure. With --draw, each followed
// frame is written to DIR with its dots and labels (followed: team colour;
// left to check: amber ring) so that identities can be checked by eye.
#include <fmt/format.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>

#include "support/clip_run.hpp"
#include "support/headless_client.hpp"
#include "support/json_file.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

bool team_or_official(const json& p) {
    const std::string r = p["role"];
    return r == "team_a" || r == "team_b" || r == "ref";
}

}  // namespace

int main(int argc, char** argv) {
    const auto args = test_support::parse_clip_args(argc, argv);
    const double step = args.step;
    const int count = args.count;
    const fs::path& draw_dir = args.draw_dir;
    const json ann = test_support::read_json_file(args.annotations);
    test_support::TempDir tmp;
    auto session = test_support::open_clip(argv[0], tmp.path(), args.video);
    test_support::HeadlessClient& client = *session;
    const json cap = client.call("auto_capture_frames", {0, step, count});
    std::vector<std::string> frames;
    for (const auto& f : cap["captured"]) frames.push_back(f["path"]);
    if (frames.size() < 2) {
        fmt::print(stderr, "follow: too few frames captured: {}\n", cap.dump());
        return 1;
    }

    // First frame: the annotated pitch points that are catalogue landmarks.
    client.call("load_image", {frames[0]});
    int placed = 0;
    const json fit = test_support::calibrate_from_annotations(client, ann["images"][0], &placed);
    if (fit.contains("error")) {
        fmt::print(stderr, "follow: fit failed with {} landmarks: {}\n", placed, fit.dump());
        return 1;
    }
    int start_dots = 0;
    for (const auto& p : fit["players"]) start_dots += team_or_official(p) ? 1 : 0;
    fmt::print("first frame: {} landmarks, {} players and officials detected\n", placed,
               start_dots);
    std::fflush(stdout);
    if (!draw_dir.empty())
        test_support::draw_clip_frame(frames[0], fit["players"], draw_dir / "frame_00.png");

    int total_carried = 0, total_moved = 0, total_added = 0, followed_frames = 0;
    for (std::size_t i = 1; i < frames.size(); ++i) {
        const json state = client.call("load_image", {frames[i], true});
        auto named_and_carried = [](const json& p) {
            return p["carried_over"].get<bool>() && p["label"].is_string();
        };
        int carried = 0;
        for (const auto& p : state["players"]) carried += named_and_carried(p) ? 1 : 0;
        const json r = client.call("follow_players");
        if (r.contains("error")) {
            fmt::print("frame {}: {}\n", i, r["error"].get<std::string>());
            continue;
        }
        int moved = 0;
        for (const auto& p : r["players"]) moved += named_and_carried(p) ? 1 : 0;
        fmt::print("frame {} ({:.1f} s): carried {}, followed {}, left to move {}, new {}\n", i,
                   static_cast<double>(i) * step, carried, r["followed"].get<int>(), moved,
                   r["added"].get<int>());
        std::fflush(stdout);
        total_carried += carried;
        total_moved += moved;
        total_added += r["added"].get<int>();
        ++followed_frames;
        if (!draw_dir.empty())
            test_support::draw_clip_frame(frames[i], r["players"],
                                          draw_dir / fmt::format("frame_{:02}.png", i));
    }
    const double per_frame = followed_frames ? double(total_moved) / followed_frames : 0.0;
    const double before = followed_frames ? double(total_carried) / followed_frames : 0.0;
    fmt::print("before follow: {:.2f} carried dots to drag per frame\n", before);
    fmt::print("follow: frames={} carried={} moved={} per_frame={:.2f} new={}\n", followed_frames,
               total_carried, total_moved, per_frame, total_added);
    return 0;
}
