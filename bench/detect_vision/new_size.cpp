// What the first detection on a new photo size costs against a repeat.
//
//   build/bench/new_size [--fine] [PHOTO...]
//
// Runs detect_players (as the interactive detection run calls it) on each
// photo twice in a row, in the order given; the default is a broadcast frame
// then a frame of the amateur clip, as the user path sees them. Prints the
// wall and CPU seconds (user, system) and page faults of each run; a first run
// far slower than the repeat is a cost paid per new size of the networks'
// inputs. On a shared machine the CPU seconds and faults are the steadier
// figures. --fine always adds the fine pass (98 tiles), as a photo with few
// people found gets.
#include <fmt/format.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "detect_vision/combined_detector.hpp"
#include "people/extraction.hpp"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    std::vector<fs::path> photos;
    int fine_when_below = 12;  // detect_players' default
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--fine")
            fine_when_below = std::numeric_limits<int>::max();
        else
            photos.emplace_back(argv[i]);
    }
    if (photos.empty()) {
        const fs::path data(SPOTGRAM_DATA_DIR);
        photos = {data / "dfl_players/images/08fd33_3_1.jpg",
                  data / "video/amateur_left_000000.jpg"};
    }
    detect_vision::VisionCombinedDetector det(detect_vision::make_default_backend(), true);
    double first = 0, repeat = 0;
    for (const auto& p : photos) {
        const cv::Mat img = cv::imread(p.string());
        if (img.empty()) {
            fmt::print(stderr, "cannot read {}\n", p.string());
            return 1;
        }
        const float w = static_cast<float>(img.cols), h = static_cast<float>(img.rows);
        const people::Quad quad = {{-20, -20}, {w + 20, -20}, {w + 20, h + 20}, {-20, h + 20}};
        for (int run = 0; run < 2; ++run) {
            rusage r0{}, r1{};
            getrusage(RUSAGE_SELF, &r0);
            const auto t0 = std::chrono::steady_clock::now();
            const auto players = people::detect_players(det, img, cv::Mat(), quad, fine_when_below);
            const double s =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            getrusage(RUSAGE_SELF, &r1);
            const auto secs = [](const timeval& a, const timeval& b) {
                return double(b.tv_sec - a.tv_sec) + 1e-6 * double(b.tv_usec - a.tv_usec);
            };
            (run == 0 ? first : repeat) += s;
            fmt::print(
                "{} {}x{} run {}: players={} s={:.2f} user_s={:.2f} sys_s={:.2f} faults={}\n",
                p.filename().string(), img.cols, img.rows, run + 1, players.size(), s,
                secs(r0.ru_utime, r1.ru_utime), secs(r0.ru_stime, r1.ru_stime),
                r1.ru_minflt - r0.ru_minflt);
            std::fflush(stdout);
        }
    }
    fmt::print("new_size: photos={} first_s={:.2f} repeat_s={:.2f}\n", photos.size(),
               first / photos.size(), repeat / photos.size());
    return 0;
}
