// A whole clip to a dots animation in one step, through the real session:
//
//   build/bench/clip [VIDEO] [ANNOTATIONS] [--step S] [--count N] [--labels FILE] [--by-hand]
//                    [--draw DIR] [--log FILE]
//
// The first frame (at 0 s) is calibrated from the annotated pitch points that
// are catalogue landmarks and fitted, which detects the people; then
// process_clip runs over N frames S seconds apart (0.5 s and 20 by default).
// With --by-hand the clip is done as a user does it without process_clip: a
// series captured, then every later frame opened with carry-over and
// "Follow players" pressed. Prints each frame, the corrections on the frames
// labelled by eye (FILE, tests/fixtures/amateur_clip_people.json by
// default), and last
//
//   clip: frames= s_per_frame= to_check_per_frame= label_changes= team_flips=
//
// where s_per_frame is the wall time of the run (capture included) over its
// frames, and cpu_s_per_frame the program's processor time over them (see
// tests/support/clip_run.hpp for the other figures). With --draw, every frame
// is written to DIR with its dots drawn in; with --log, the program's
// diagnostics are kept in FILE.
#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <opencv2/videoio.hpp>
#include <string>

#include "io/data_url.hpp"
#include "support/clip_run.hpp"
#include "support/headless_client.hpp"
#include "support/json_file.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
    fs::path labels_path =
        fs::path(SPOTGRAM_SOURCE_DIR) / "tests" / "fixtures" / "amateur_clip_people.json";
    bool by_hand = false;
    fs::path log_path;
    const auto args = test_support::parse_clip_args(
        argc, argv, [&](const std::string& a, const std::function<std::string()>& value) {
            if (a == "--labels")
                labels_path = value();
            else if (a == "--log")
                log_path = value();
            else if (a == "--by-hand")
                by_hand = true;
            else
                return false;
            return true;
        });
    const double step = args.step;
    const int count = args.count;
    const fs::path& video = args.video;
    const fs::path& draw_dir = args.draw_dir;
    const json ann = test_support::read_json_file(args.annotations);
    const json labels = test_support::read_json_file(labels_path);
    test_support::TempDir tmp;
    auto session = test_support::open_clip(argv[0], tmp.path(), video);
    test_support::HeadlessClient& client = *session;

    // The first frame, calibrated as a user does it.
    const json first = client.call("auto_capture_frames", {0, step, 1});
    if (first["captured"].empty()) {
        fmt::print(stderr, "clip: no first frame: {}\n", first.dump());
        return 1;
    }
    client.call("load_image", {first["captured"][0]["path"]});
    int placed = 0;
    const json fit = test_support::calibrate_from_annotations(client, ann["images"][0], &placed);
    if (fit.contains("error")) {
        fmt::print(stderr, "clip: fit failed with {} landmarks: {}\n", placed, fit.dump());
        return 1;
    }
    fmt::print("first frame: {} landmarks, {} people\n", placed, fit["players"].size());
    std::fflush(stdout);

    const double cpu_before = test_support::cpu_seconds(client);
    const auto t0 = Clock::now();
    std::vector<std::string> frames;
    if (by_hand) {
        // Each frame captured as the page does it: the picture on screen at
        // the series' time, sent as a JPEG; then opened with carry-over and
        // followed.
        frames.push_back(first["captured"][0]["path"]);
        cv::VideoCapture cap(video.string());
        const double fps = cap.get(cv::CAP_PROP_FPS);
        cv::Mat picture;
        long long next = 0;
        for (int i = 1; i < count; ++i) {
            const double t = i * step;
            const auto index = static_cast<long long>(std::floor(t * fps + 1e-6));
            while (next <= index && cap.read(picture)) ++next;
            if (next <= index) break;
            const json saved =
                client.call("save_captured_frame", {io::bgr_to_data_url(picture, 92), t});
            frames.push_back(saved["path"]);
            client.call("load_image", {frames.back(), true});
            const json r = client.call("follow_players");
            if (r.contains("error")) fmt::print("frame {}: {}\n", i, r["error"].get<std::string>());
        }
    } else {
        const json r = client.call("process_clip", {0, step, count});
        if (!r.value("ok", false)) {
            fmt::print(stderr, "clip: process_clip failed: {}\n", r.dump());
            return 1;
        }
        fmt::print("process_clip: frames={} processed={} followed={} to_check={}\n",
                   r["frames"].get<int>(), r["processed"].get<int>(), r["followed"].get<int>(),
                   r["to_check"].get<int>());
        const json info = client.call("get_video_info");
        for (const auto& f : info["captured"]) frames.push_back(f["path"]);
        if (frames.size() > static_cast<std::size_t>(count)) frames.resize(count);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    const double cpu = test_support::cpu_seconds(client) - cpu_before;

    const auto read = test_support::read_clip_frames(client, frames);
    if (!draw_dir.empty())
        for (std::size_t i = 0; i < read.size(); ++i)
            test_support::draw_clip_frame(read[i].path, read[i].players,
                                          draw_dir / fmt::format("frame_{:02}.png", i));
    const auto score = test_support::score_clip(read, labels, [](const std::string& line) {
        fmt::print("{}\n", line);
        std::fflush(stdout);
    });
    client.finish();
    if (!log_path.empty())
        fs::copy_file(tmp.path() / "stderr.txt", log_path, fs::copy_options::overwrite_existing);
    for (const auto& n : score.notes) fmt::print("{}\n", n);
    const double n = frames.empty() ? 1.0 : static_cast<double>(frames.size());
    fmt::print(
        "labelled: frames={} missed={} false={} wrong_team={} corrections_per_frame={:.2f} "
        "cpu_s_per_frame={:.2f}\n",
        score.labelled, score.missed, score.false_dots, score.wrong,
        score.corrections_per_labelled(), cpu / n);
    fmt::print(
        "clip: frames={} s_per_frame={:.2f} to_check_per_frame={:.2f} label_changes={} "
        "team_flips={}\n",
        frames.size(), seconds / n, score.to_check_per_frame(), score.label_changes,
        score.team_flips);
    return 0;
}
