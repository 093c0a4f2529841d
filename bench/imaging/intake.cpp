// Photo intake cost against a bare decode of the same file:
//   build/bench/intake IMAGE [RUNS]
// Prints the median of each step, then the pipeline as the application runs
// it (read_image + enhance_image + grass_mask and
// clip_mask_by_far_touchline fused in clipped_pitch_mask, which converts to
// HSV once) next to cv::imread, both measured in this run. The separate
// calls are timed as well, and must give the same mask.
//
// The steps take their image-sized buffers from huge-page mappings
// (spotgram/image_buffers.hpp); the bare cv::imread gets fresh 4 KiB pages
// from the heap, which on small virtual machines costs about as much as the
// decoding itself. To compare the pixel work alone, let the heap keep and
// reuse freed blocks for both (one command line):
//   GLIBC_TUNABLES=glibc.malloc.mmap_threshold=1073741824:glibc.malloc.trim_threshold=2147483648
//   build/bench/intake IMAGE
#include "imaging/intake.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "people/player.hpp"

namespace {

double now_ms() {
    using clock = std::chrono::steady_clock;
    return std::chrono::duration<double, std::milli>(clock::now().time_since_epoch()).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s IMAGE [RUNS]\n", argv[0]);
        return 2;
    }
    const std::string path = argv[1];
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;

    std::vector<double> t_imread, t_read, t_enh, t_grass, t_clip, t_pipe, t_fused, t_mask;
    cv::Mat probe = cv::imread(path, cv::IMREAD_COLOR);
    if (probe.empty()) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return 1;
    }
    size_t kept_rows = 0;
    for (int i = 0; i < runs + 1; ++i) {  // the first round warms caches and thread pools
        double t0 = now_ms();
        cv::Mat bare = cv::imread(path, cv::IMREAD_COLOR);
        double t1 = now_ms();
        auto img = imaging::read_image(path, imaging::MAX_IMAGE_DIM);
        double t2 = now_ms();
        cv::Mat enhanced = imaging::enhance_image(*img);
        double t3 = now_ms();
        cv::Mat grass = imaging::grass_mask(enhanced);
        double t4 = now_ms();
        cv::Mat clipped = imaging::clip_mask_by_far_touchline(enhanced, grass);
        double t5 = now_ms();
        cv::Mat fused = imaging::clipped_pitch_mask(enhanced);
        double t6 = now_ms();
        if (cv::countNonZero(fused != clipped) != 0) {
            std::fprintf(stderr, "fused pitch mask differs from the separate steps\n");
            return 1;
        }
        kept_rows = static_cast<size_t>(cv::countNonZero(clipped));
        if (i == 0) continue;
        t_imread.push_back(t1 - t0);
        t_read.push_back(t2 - t1);
        t_enh.push_back(t3 - t2);
        t_grass.push_back(t4 - t3);
        t_clip.push_back(t5 - t4);
        t_pipe.push_back(t5 - t1);
        t_fused.push_back((t3 - t1) + (t6 - t5));
        t_mask.push_back(t6 - t5);
    }
    const double imread_ms = median(t_imread), pipe_ms = median(t_pipe), fused_ms = median(t_fused);
    std::printf("image %s: %dx%d, %d runs, %d threads, mask pixels %zu\n", path.c_str(), probe.cols,
                probe.rows, runs, cv::getNumThreads(), kept_rows);
    std::printf("read_image                   %8.1f ms\n", median(t_read));
    std::printf("enhance_image                %8.1f ms\n", median(t_enh));
    std::printf("grass_mask                   %8.1f ms\n", median(t_grass));
    std::printf("_clip_mask_by_far_touchline  %8.1f ms\n", median(t_clip));
    std::printf("cv::imread                   %8.1f ms\n", imread_ms);
    std::printf("clipped_pitch_mask           %8.1f ms\n", median(t_mask));
    std::printf("pipeline with the two mask calls separate %8.1f ms (ratio %.2f)\n", pipe_ms,
                pipe_ms / imread_ms);
    std::printf("intake: pipeline_ms=%.1f imread_ms=%.1f ratio=%.2f\n", fused_ms, imread_ms,
                fused_ms / imread_ms);
    return 0;
}
