// Time and outcome of the pitch-size suggestion on annotated real frames.
//
//   build/bench/size_suggestion DIR [--repeat N]
//
// DIR laid out like ../shared/data/dfl_pitch_keypoints. Every frame with five
// well-spread catalogue landmarks and the centre circle is "fitted" at the
// default 80 x 50 m with its annotated clicks; the suggestion is made from the
// clicks alone and with the photo (its painted lines). Prints each frame's two
// suggestions and times, then the extra time the photo costs per fit.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <opencv2/imgcodecs.hpp>
#include <set>
#include <string>
#include <vector>

#include "calibration/fit_report.hpp"
#include "pitch/landmarks.hpp"
#include "support/dfl_keypoints.hpp"
#include "support/frame_clicks.hpp"

using test_support::clicks_of;
using test_support::sizes_the_pitch;

namespace {

double ms_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

std::string shown(const std::optional<calibration::PitchSizeSuggestion>& s) {
    return s ? std::to_string(s->length) + " x " + std::to_string(s->width) : "none";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: size_suggestion DIR [--repeat N]\n");
        return 2;
    }
    int repeat = 1;
    for (int i = 2; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--repeat") == 0) repeat = std::max(1, std::atoi(argv[i + 1]));
    std::vector<double> extra;
    int frames = 0, within2_clicks = 0, within2_photo = 0;
    cv::Size size;
    for (const auto& f : dfl::load_frames(argv[1])) {
        if (!sizes_the_pitch(f)) continue;
        const cv::Mat photo = cv::imread(f.image_path.string());
        if (photo.empty()) continue;
        size = photo.size();
        const auto clicks = clicks_of(f, 80, 50);
        double best_clicks = 1e300, best_photo = 1e300;
        std::optional<calibration::PitchSizeSuggestion> by_clicks, by_photo;
        for (int r = 0; r < repeat; ++r) {
            auto t0 = std::chrono::steady_clock::now();
            by_clicks = calibration::suggest_pitch_size(clicks, 80, 50, {});
            best_clicks = std::min(best_clicks, ms_since(t0));
            t0 = std::chrono::steady_clock::now();
            by_photo = calibration::suggest_pitch_size(clicks, 80, 50, {}, photo);
            best_photo = std::min(best_photo, ms_since(t0));
        }
        auto within2 = [](const auto& s) {
            return s && std::max(std::abs(s->length - 105), std::abs(s->width - 68)) <= 2;
        };
        ++frames;
        within2_clicks += within2(by_clicks);
        within2_photo += within2(by_photo);
        extra.push_back(best_photo - best_clicks);
        std::printf("%-18s clicks %-9s %6.1f ms   photo %-9s %6.1f ms\n",
                    f.image_path.filename().string().c_str(), shown(by_clicks).c_str(), best_clicks,
                    shown(by_photo).c_str(), best_photo);
    }
    if (extra.empty()) return 1;
    std::sort(extra.begin(), extra.end());
    double sum = 0;
    for (double e : extra) sum += e;
    std::printf(
        "size suggestion on %d frames %dx%d: within 2 m of 105 x 68 %d (clicks) -> %d (photo); "
        "extra per fit with the photo: mean %.0f ms, median %.0f ms, max %.0f ms\n",
        frames, size.width, size.height, within2_clicks, within2_photo, sum / double(extra.size()),
        extra[extra.size() / 2], extra.back());
    return 0;
}
