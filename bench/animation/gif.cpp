// Animated export speed: three processed frames half a second apart, about
// twenty players each on a 105 x 68 m pitch, exported at 18 fps (64 GIF
// frames, 19 distinct pictures), next to the time it takes only to draw those
// 19 pictures. The ratio shows what quantising, compressing and writing add.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <numbers>
#include <random>
#include <vector>

#include "animation/sequence_export.hpp"
#include "io/files.hpp"
#include "session/api.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double median(std::vector<double> v) {
    // Sorts its own copy, so the caller keeps run order. Needs at least one value; an even count
    // would give the upper of the two middle ones.
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Twenty players and a ball drifting a few metres between frames.
std::vector<model::FrameSnapshot> frames(int n) {
    // The fixed seed repeats the same positions on each start, so timings compare like with like.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> x0(5, 100), y0(5, 63), step(-2.5, 2.5);
    const char* labels_a[] = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"};
    const char* labels_b[] = {"A", "B", "C", "D", "E", "F", "G", "H", "J", "K"};
    // Indices 0 to 9 are team A, 10 to 19 team B, and 20 is the ball.
    std::vector<cv::Point2d> pos(21);
    for (auto& p : pos) p = {x0(rng), y0(rng)};
    std::vector<model::FrameSnapshot> out;
    for (int f = 0; f < n; ++f) {
        model::FrameSnapshot s;
        for (int i = 0; i < 21; ++i) {
            people::Player p;
            // The index serves as id in each snapshot, so a player keeps one id throughout.
            p.id = i;
            if (i < 10) {
                p.role = "team_a";
                p.label = labels_a[i];
                p.team_color = people::Bgr{40, 40, 220};
            } else if (i < 20) {
                p.role = "team_b";
                p.label = labels_b[i - 10];
                p.team_color = people::Bgr{220, 120, 30};
            } else {
                p.role = "ball";
            }
            p.field_xy_override = pos[i];
            s.players.push_back(p);
            // Moves after the snapshot is taken, so the first frame holds the starting positions.
            // Over three frames a player drifts twice, at most 5 m per axis, which from starts of
            // 5 to 100 and 5 to 63 stays within 105 x 68.
            pos[i] += cv::Point2d(step(rng), step(rng));
        }
        // Ids 0 to 20 are taken.
        s.next_id = 21;
        out.push_back(std::move(s));
    }
    return out;
}

}  // namespace

int main() {
    const fs::path frame_dir = fs::temp_directory_path() / "spotgram-bench-gif";
    fs::create_directories(frame_dir);
    const std::string stem = "bench-gif";
    session::Api api;
    // Must match the 105 and 68 passed to the drawing calls below, or the two timings would cover
    // different pitches.
    api.update_settings({{"pitch_w", 105}, {"pitch_h", 68}});
    const auto snaps = frames(3);
    const char* names[] = {"frame_0010000.jpg", "frame_0010500.jpg", "frame_0011000.jpg"};
    std::vector<std::string> queue;
    for (int i = 0; i < 3; ++i) {
        queue.push_back((frame_dir / names[i]).string());
        // No pictures are written at these paths; the players are handed over through the cache,
        // under the key resolved from the same string that goes into the queue.
        api.cache_frame_state(io::resolved_key(queue.back()), snaps[i]);
    }
    api.set_video_queue(frame_dir / (stem + ".mp4"), frame_dir, queue);

    // The 19 distinct pictures of that export, drawn alone.
    std::vector<animation::RenderData> keys;
    for (const auto& s : snaps) keys.push_back(animation::snapshot_to_render_data(s, 68));
    auto render_distinct = [&] {
        int drawn = 0;
        // Two pairs of nine steps plus the final key frame make 19. Step 9 of a pair is left out
        // because it equals step 0 of the next.
        for (int pair = 0; pair < 2; ++pair)
            for (int s = 0; s < 9; ++s) {
                // Cosine easing, slow at both ends: s = 0 gives 0, s = 3 gives 0.25 and s = 6
                // gives 0.75.
                const double t = 0.5 - 0.5 * std::cos(std::numbers::pi * s / 9.0);
                auto img = animation::render_animation_frame(
                    animation::interpolate_players(keys[pair].players, keys[pair + 1].players, t),
                    105, 68);
                drawn += !img.empty();
            }
        // The steps above stop short of t = 1, so the last key frame is drawn here.
        drawn += !animation::render_animation_frame(keys[2].players, 105, 68).empty();
        return drawn;
    };

    // Odd, so the median is the time of an actual run.
    const int runs = 5;
    std::vector<double> export_ms, render_ms;
    long long frames_out = 0;
    std::uintmax_t bytes = 0;
    for (int r = 0; r < runs; ++r) {
        auto t0 = Clock::now();
        const int drawn = render_distinct();
        render_ms.push_back(ms_since(t0));
        // A picture that came out empty would make the drawing time too short, so the benchmark
        // stops.
        if (drawn != 19) {
            std::fprintf(stderr, "drew %d pictures, expected 19\n", drawn);
            return 1;
        }
        t0 = Clock::now();
        // At 18 fps, half a second is nine steps, as in render_distinct.
        const auto result = api.export_sequence(18);
        export_ms.push_back(ms_since(t0));
        // Checked before "frames" and "path" are read.
        if (result.contains("error")) {
            std::fprintf(stderr, "export failed: %s\n", result["error"].get<std::string>().c_str());
            return 1;
        }
        // Overwritten on each run: the summary prints the last run's frame count and size, while
        // the times are medians.
        frames_out = result["frames"].get<long long>();
        const fs::path gif = result["path"].get<std::string>();
        bytes = fs::file_size(gif);
        // Removed after its size is read, so the next run does not find the previous GIF.
        fs::remove(gif);
        std::printf("run %d: export %.1f ms, render %.1f ms\n", r + 1, export_ms.back(),
                    render_ms.back());
    }
    std::error_code ec;
    // Removes the folder only if it is empty, so other files there survive; the error code is
    // ignored.
    fs::remove(session::user_output_dir(stem), ec);
    fs::remove_all(frame_dir, ec);

    const double e = median(export_ms), rd = median(render_ms);
    std::printf("frames=%lld distinct=19 gif_bytes=%ju (median of %d runs)\n", frames_out, bytes,
                runs);
    // An export of 300 ms against 100 ms of drawing would print ratio=3.00.
    std::printf("gif: export_ms=%.1f render_ms=%.1f ratio=%.2f\n", e, rd, e / rd);
    return 0;
}
