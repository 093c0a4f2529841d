// Shared steps of intake: strip-parallel pixel passes, the square kernels,
// run scanning, and the per-pixel planes the mask steps start from.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <vector>

namespace imaging::detail {

// OpenCV builds some colour conversion tables (Lab above all) on first use,
// guarded by a plain flag: two strips converting at once on the first call
// of a process would both build them. One conversion of each kind used in
// strips, done once on one thread before any strip runs, settles them.
void prepare_colour_tables();

// Runs a row-local step over horizontal strips on every core. Strips are a
// few rows high so a strip's intermediates stay in cache; each worker's run
// of strips shares one Scratch (the per-strip temporaries), so they are
// allocated once per run rather than once per strip. OpenCV calls made
// inside the body run serially (nested parallel regions do not fan out).
template <typename Scratch, typename F>
void for_strips(int rows, F&& body) {
    prepare_colour_tables();
    constexpr int kStripRows = 16;
    const int strips = (rows + kStripRows - 1) / kStripRows;
    if (strips <= 0) return;
    const int runs = std::min(strips, std::max(1, cv::getNumThreads()) * 4);
    cv::parallel_for_(
        cv::Range(0, strips),
        [&](const cv::Range& s) {
            Scratch scratch{};
            for (int i = s.start; i < s.end; ++i)
                body(cv::Range(i * kStripRows, std::min(rows, (i + 1) * kStripRows)), scratch);
        },
        runs);
}

struct NoScratch {};

template <typename F>
void for_strips(int rows, F&& body) {
    for_strips<NoScratch>(rows, [&](const cv::Range& r, NoScratch&) { body(r); });
}

// The 3 x 3 or the 7 x 7 square of ones.
const cv::Mat& kernel(int size);

struct ColourScratch {
    cv::Mat bgr, hsv, grey;
};

// Calls emit(x0, x1) for each run of non-zero bytes in a row; steps over
// eight equal bytes at a time where it can.
template <typename F>
void scan_row(const uchar* p, int w, F&& emit) {
    auto word = [p](int x) {
        std::uint64_t v;
        std::memcpy(&v, p + x, sizeof v);
        return v;
    };
    int x = 0;
    while (x < w) {
        while (x + 8 <= w && word(x) == 0) x += 8;
        while (x < w && p[x] == 0) ++x;
        if (x >= w) break;
        const int start = x;
        while (x + 8 <= w && word(x) == ~std::uint64_t{0}) x += 8;
        while (x < w && p[x] != 0) ++x;
        emit(start, x - 1);
    }
}

// What the mask steps need from each pixel of the analysis image, from one
// pass that converts every strip to HSV (and grey) once.
struct PixelPlanes {
    cv::Mat grass;  // grass colours, before any morphology
    cv::Mat paint;  // bright (grey above 190) or whitish (low saturation, high value)
    cv::Mat grey;
};

PixelPlanes pixel_planes(const cv::Mat& bgr, bool want_grass, bool want_lines);

// The grass mask from the raw grass colours (which it uses as working
// space); `bbox` gets the bounding box of its foreground (empty without any).
cv::Mat grass_from_raw(cv::Mat raw, cv::Rect& bbox);

// hough_segments on a mask of its own, which it consumes.
std::vector<cv::Vec4i> hough_segments_consuming(cv::Mat& work);

}  // namespace imaging::detail
