// The memory of a long video session through `spotgrammer --headless`: the
// amateur clip opened, a series of frames captured, the first one fitted
// from its annotated points, then every frame opened in turn with the
// players carried over, a dot moved and the diagram editor asked for, as a
// user stepping through the queue does. Prints the resident memory every
// ten frames and at the end.
//
//   build/bench/video_memory [FRAMES] [VIDEO]
//
// FRAMES (default 100) captured 0.1 s apart from the start of VIDEO
// (default ../shared/data/video/amateur_left.mp4, read from SPOTGRAM_DATA_DIR).
// Last line: "video_memory: frames=… rss_start_kb=… rss_after_fit_kb=…
// rss_end_kb=… rss_peak_kb=… seconds=…".
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/dfl_keypoints.hpp"
#include "support/headless_client.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Catalogue names of annotated points of the clip's static camera, with the
// annotation's metres (origin far-left, y towards the camera).
const std::vector<std::pair<const char*, cv::Point2d>> kLandmarks = {
    {"Near-left corner", {0, 68}},
    {"Far-left corner", {0, 0}},
    {"Halfway line at near touchline", {52.5, 68}},
    {"Halfway line at far touchline", {52.5, 0}},
    {"Center spot", {52.5, 34}},
};

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::max(2, std::atoi(argv[1])) : 100;
    const fs::path data = test_support::data_dir() / "video";
    const fs::path video = argc > 2 ? fs::path(argv[2]) : data / "amateur_left.mp4";
    const fs::path exe =
        fs::absolute(fs::path(argv[0])).parent_path().parent_path() / "apps" / "spotgrammer";

    test_support::TempDir dir;
    test_support::HeadlessClient c(exe, dir.path() / "home", dir.path() / "stderr.txt");
    const auto t0 = std::chrono::steady_clock::now();
    long peak = 0;
    auto rss = [&] {
        const long now = c.process_status("VmRSS");
        peak = std::max(peak, now);
        return now;
    };
    c.call("update_settings", {{{"pitch_w", 105}, {"pitch_h", 68}}});
    const long rss_start = rss();

    c.on_dialog = [&](const json&) { return json{{"paths", {video.string()}}}; };
    if (c.call("select_video").contains("error")) return 1;
    const json captured = c.call("auto_capture_frames", {0.0, 10.0 / frames, frames});
    std::vector<std::string> queue;
    for (const auto& f : captured["captured"]) queue.push_back(f["path"].get<std::string>());
    if (queue.size() < 2) {
        std::fprintf(stderr, "video_memory: only %zu frames captured\n", queue.size());
        return 1;
    }

    // The first frame fitted from the annotation; its players detected.
    c.call("load_image", {queue[0]});
    std::printf("captured %zu frames, first one open: rss=%ld kB\n", queue.size(), rss());
    const auto annotated = dfl::load_video_frames(data).at(0);
    for (const auto& [name, m] : kLandmarks) {
        const cv::Point2d field(m.x, 68 - m.y);
        for (const auto& p : annotated.points)
            if (cv::norm(p.field - field) < 0.01)
                c.call("set_landmark", {name, p.image.x, p.image.y});
    }
    const json fit = c.call("compute_user_homography");
    if (!fit.value("ok", false)) {
        std::fprintf(stderr, "video_memory: the fit failed: %s\n", fit.dump().c_str());
        return 1;
    }
    const long rss_after_fit = rss();
    std::printf("fitted frame 1: %zu players, rss=%ld kB\n", fit["players"].size(), rss_after_fit);

    for (std::size_t i = 1; i < queue.size(); ++i) {
        const json st = c.call("load_image", {queue[i], true});
        if (st.contains("error")) return 1;
        if (!st["players"].empty()) {
            const json& p = st["players"][0];
            c.call("move_player", {p["id"], p["foot_x"].get<double>() + 2, p["foot_y"]});
        }
        c.call("get_field_state");
        if ((i + 1) % 10 == 0) std::printf("  %zu frames: rss=%ld kB\n", i + 1, rss());
    }
    const long rss_end = rss();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf(
        "video_memory: frames=%zu rss_start_kb=%ld rss_after_fit_kb=%ld rss_end_kb=%ld "
        "rss_peak_kb=%ld seconds=%.1f\n",
        queue.size(), rss_start, rss_after_fit, rss_end, peak, seconds);
    return 0;
}
