#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <opencv2/imgproc.hpp>

#include "imaging/image_buffers.hpp"
#include "imaging/intake.hpp"
#include "imaging/intake_detail.hpp"
#include "imaging/intake_steps.hpp"

namespace imaging {

namespace {

using detail::for_strips;
using detail::image_buffer;
using detail::kernel;
using detail::scan_row;

// Horizontal runs of non-zero pixels, row by row: the runs of row y are
// runs[row_start[y] .. row_start[y + 1]), left to right, x1 inclusive.
struct Runs {
    struct Run {
        int x0, x1;
    };
    std::vector<Run> runs;
    std::vector<int> row_start;
};

Runs runs_of(const cv::Mat& m) {
    Runs r;
    r.row_start.assign(m.rows + 1, 0);
    for_strips(m.rows, [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            int n = 0;
            scan_row(m.ptr<uchar>(y), m.cols, [&](int, int) { ++n; });
            r.row_start[y + 1] = n;
        }
    });
    for (int y = 0; y < m.rows; ++y) r.row_start[y + 1] += r.row_start[y];
    r.runs.resize(r.row_start[m.rows]);
    for_strips(m.rows, [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            Runs::Run* out = r.runs.data() + r.row_start[y];
            scan_row(m.ptr<uchar>(y), m.cols, [&](int x0, int x1) { *out++ = {x0, x1}; });
        }
    });
    return r;
}

int find_root(std::vector<int>& parent, int i) {
    while (parent[i] != i) {
        parent[i] = parent[parent[i]];
        i = parent[i];
    }
    return i;
}

// The largest 8-connected component of `fg`, on equal areas the one
// connectedComponents numbers lower. Labelling runs instead of pixels makes
// this a small fraction of a pixel labelling on a grass mask, which is a
// few runs per row. OpenCV's default 8-way labelling scans 2 x 2 blocks in
// raster order and numbers components by their first block (the pixels of a
// block are always connected), so the lower label goes to the component
// whose first block, (y / 2, x / 2) in row-major order, comes first.
// Returns `fg` itself when it holds at most one component, else the
// component drawn into `out`; `bbox` gets its bounding box (empty without
// foreground).
cv::Mat largest_component_into(const cv::Mat& fg, cv::Mat& out, cv::Rect& bbox) {
    bbox = cv::Rect();
    const Runs r = runs_of(fg);
    const int n = static_cast<int>(r.runs.size());
    if (n == 0) return fg;

    std::vector<int> parent(n);
    for (int i = 0; i < n; ++i) parent[i] = i;
    auto unite = [&](int a, int b) {
        a = find_root(parent, a);
        b = find_root(parent, b);
        if (a != b) parent[std::max(a, b)] = std::min(a, b);
    };
    for (int y = 1; y < fg.rows; ++y) {
        int a = r.row_start[y - 1];
        const int a_end = r.row_start[y];
        for (int b = r.row_start[y]; b < r.row_start[y + 1]; ++b) {
            const Runs::Run& rb = r.runs[b];
            // Runs above that end left of this one's diagonal neighbour
            // cannot touch it or any run further right.
            while (a < a_end && r.runs[a].x1 < rb.x0 - 1) ++a;
            for (int k = a; k < a_end && r.runs[k].x0 <= rb.x1 + 1; ++k) unite(k, b);
        }
    }

    // Every parent has a lower index than its child, so one ascending pass
    // points each run straight at its root.
    for (int i = 0; i < n; ++i) parent[i] = parent[parent[i]];

    // Area and first block of each component, at its root.
    std::vector<std::int64_t> area(n, 0);
    std::vector<std::int64_t> first(n, std::numeric_limits<std::int64_t>::max());
    std::vector<int> run_row(n);
    int components = 0;
    for (int y = 0; y < fg.rows; ++y)
        for (int i = r.row_start[y]; i < r.row_start[y + 1]; ++i) {
            run_row[i] = y;
            const int root = parent[i];
            if (root == i) ++components;
            area[root] += r.runs[i].x1 - r.runs[i].x0 + 1;
            const std::int64_t block = std::int64_t{y / 2} * fg.cols + r.runs[i].x0 / 2;
            first[root] = std::min(first[root], block);
        }
    int best = -1;
    for (int i = 0; i < n; ++i) {
        if (parent[i] != i) continue;
        if (best < 0 || area[i] > area[best] || (area[i] == area[best] && first[i] < first[best]))
            best = i;
    }
    int x0 = fg.cols, y0 = fg.rows, x1 = -1, y1 = -1;
    for (int i = 0; i < n; ++i)
        if (parent[i] == best) {
            x0 = std::min(x0, r.runs[i].x0);
            x1 = std::max(x1, r.runs[i].x1);
            y0 = std::min(y0, run_row[i]);
            y1 = std::max(y1, run_row[i]);
        }
    bbox = cv::Rect(x0, y0, x1 - x0 + 1, y1 - y0 + 1);
    if (components == 1) return fg;

    for_strips(fg.rows, [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            uchar* o = out.ptr<uchar>(y);
            std::memset(o, 0, fg.cols);
            for (int i = r.row_start[y]; i < r.row_start[y + 1]; ++i)
                if (parent[i] == best)
                    std::memset(o + r.runs[i].x0, 255, r.runs[i].x1 - r.runs[i].x0 + 1);
        }
    });
    return out;
}

}  // namespace

namespace detail {

// Close (two iterations) then open (one) with the 7 x 7 square, then the
// largest 8-connected component. Consecutive erosions by a square equal one
// erosion by the larger square, so this runs dilate, erode, dilate. `bbox`
// gets the bounding box of the returned mask's foreground (empty without
// any). `raw` is used as working space.
cv::Mat grass_from_raw(cv::Mat raw, cv::Rect& bbox) {
    bbox = cv::Rect();
    if (raw.empty()) return raw;
    const cv::Point anchor(-1, -1);
    cv::Mat a = image_buffer(raw.size(), CV_8UC1);
    cv::dilate(raw, a, kernel(7), anchor, 2);
    cv::erode(a, raw, kernel(7), anchor, 3);
    cv::dilate(raw, a, kernel(7), anchor, 1);
    return largest_component_into(a, raw, bbox);
}

cv::Mat largest_component(const cv::Mat& fg) {
    CV_Assert(fg.type() == CV_8UC1);
    cv::Mat out = image_buffer(fg.size(), CV_8UC1);
    cv::Rect bbox;
    return largest_component_into(fg, out, bbox);
}

}  // namespace detail

cv::Mat grass_mask(const cv::Mat& img_bgr) {
    if (img_bgr.empty()) return cv::Mat();
    cv::Rect bbox;
    return detail::grass_from_raw(detail::pixel_planes(img_bgr, true, false).grass, bbox);
}

}  // namespace imaging
