/*
 * Cuts a photo into overlapping tiles, runs both person requests on them in one batch, and returns
 * the boxes in photo pixels. The two tiled passes differ in how they choose the tile enlargement;
 * both record an offset and scale per tile, which undo the enlargement afterwards. Duplicates from
 * overlapping tiles stay in the raw lists. The merge step then filters by confidence, lets pose
 * boxes displace the rectangles they cover, and stretches the remaining rectangles to full-body
 * height.
 */
#include "detect_vision/tiled_passes.hpp"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

#include "diagnostics/diagnostics.hpp"

namespace detect_vision {

// Spreads the starts evenly and rounds each one separately, so rounding errors do not add up. For
// size 1000, grid 4, overlap 0.2: base 250, span 300, stride 233.33, giving starts 0, 233, 467,
// 700 and a last end of 1000. `grid` must be at least 1, since it divides before any check.
std::vector<std::pair<int, int>> tile_spans(int size, int grid, double overlap) {
    const int base = size / grid;
    const int span = std::min(size, base + static_cast<int>(std::floor(base * overlap)));
    if (grid == 1 || span >= size) return {{0, size}};
    const double stride = static_cast<double>(size - span) / (grid - 1);
    std::vector<std::pair<int, int>> spans;
    spans.reserve(grid);
    for (int g = 0; g < grid; ++g) {
        const int s = static_cast<int>(std::nearbyint(g * stride));
        spans.emplace_back(s, std::min(size, s + span));
    }
    return spans;
}

namespace {

// Top-left corner of a tile in photo pixels, and the enlargement applied to it before detection.
struct TilePlacement {
    double x0, y0, scale;
};

// The scale must be undone before the offset is added, because the offset is in photo pixels: x =
// 100 in a tile at x0 = 233, scale 2, becomes 283.
void map_back(const std::vector<Detection>& in, const TilePlacement& t,
              std::vector<Detection>& out) {
    for (const auto& d : in)
        out.push_back(Detection{d.x1 / t.scale + t.x0, d.y1 / t.scale + t.y0, d.x2 / t.scale + t.x0,
                                d.y2 / t.scale + t.y0, d.conf});
}

// A tile is looked at unless `where` is given and holds none of it.
bool wanted(const cv::Mat& where, int x0, int y0, int x1, int y1) {
    if (where.empty()) return true;
    // Clipping to the mask's bounds keeps the sub-matrix below valid even where a tile reaches
    // past the mask.
    const cv::Rect tile =
        cv::Rect(x0, y0, x1 - x0, y1 - y0) & cv::Rect(0, 0, where.cols, where.rows);
    return tile.area() > 0 && cv::countNonZero(where(tile)) > 0;
}

// One back-end call for the whole pass, then every tile's boxes in tile order.
BoxLists run_pass(PersonRequestBackend& backend, const std::vector<cv::Mat>& tiles,
                  const std::vector<TilePlacement>& placements, bool upper_body_only) {
    BoxLists out;
    const auto per_tile = run_both_on_bgr_batch(backend, tiles, upper_body_only);
    // Results are matched to placements by index, so the callers must push to `tiles` and
    // `placements` together, skipped tiles included in neither.
    for (size_t i = 0; i < per_tile.size(); ++i) {
        map_back(per_tile[i].first, placements[i], out.first);
        map_back(per_tile[i].second, placements[i], out.second);
    }
    return out;
}

}  // namespace

BoxLists detect_both_tiled(PersonRequestBackend& backend, const cv::Mat& img_bgr, int grid,
                           double overlap, int upscale, bool upper_body_only,
                           const cv::Mat& where) {
    const auto rows = tile_spans(img_bgr.rows, grid, overlap);
    const auto cols = tile_spans(img_bgr.cols, grid, overlap);
    std::vector<cv::Mat> tiles;
    std::vector<TilePlacement> placements;
    for (const auto& [y0, y1] : rows) {
        for (const auto& [x0, x1] : cols) {
            if (y1 <= y0 || x1 <= x0 || !wanted(where, x0, y0, x1, y1)) continue;
            // This is a view into the photo, not a copy. Enlarging gives `tile` a buffer of its
            // own, while at upscale 1 the back end reads the photo's pixels directly.
            cv::Mat tile = img_bgr(cv::Range(y0, y1), cv::Range(x0, x1));
            if (upscale != 1)
                cv::resize(tile, tile, cv::Size((x1 - x0) * upscale, (y1 - y0) * upscale), 0, 0,
                           cv::INTER_LINEAR);
            tiles.push_back(tile);
            placements.push_back({double(x0), double(y0), double(upscale)});
        }
    }
    return run_pass(backend, tiles, placements, upper_body_only);
}

BoxLists detect_fine_tiled(PersonRequestBackend& backend, const cv::Mat& img_bgr, int grid_x,
                           int grid_y, double overlap_x, double overlap_y, int target_long,
                           double max_scale, const cv::Mat& where) {
    const auto rows = tile_spans(img_bgr.rows, grid_y, overlap_y);
    const auto cols = tile_spans(img_bgr.cols, grid_x, overlap_x);
    std::vector<cv::Mat> tiles;
    std::vector<TilePlacement> placements;
    for (const auto& [y0, y1] : rows) {
        for (const auto& [x0, x1] : cols) {
            if (y1 <= y0 || x1 <= x0 || !wanted(where, x0, y0, x1, y1)) continue;
            const int tw = x1 - x0, th = y1 - y0;
            // Tiles are never shrunk. With target 960 and limit 4, a longer side of 300 gives 3.2,
            // 200 gives 4.8 capped to 4, and 1200 gives 0.8 raised to 1.
            const double scale = std::max(
                1.0, std::min(max_scale, static_cast<double>(target_long) / std::max(tw, th)));
            cv::Mat tile = img_bgr(cv::Range(y0, y1), cv::Range(x0, x1));
            if (scale != 1.0)
                cv::resize(tile, tile,
                           cv::Size(static_cast<int>(std::nearbyint(tw * scale)),
                                    static_cast<int>(std::nearbyint(th * scale))),
                           0, 0, cv::INTER_LINEAR);
            tiles.push_back(tile);
            // Boxes map back with the computed scale, not the rounded size ratio.
            placements.push_back({double(x0), double(y0), scale});
        }
    }
    return run_pass(backend, tiles, placements, true);
}

namespace {

// The list must not be empty; extend_factor checks both lists before calling.
double median_height(const std::vector<Detection>& boxes) {
    std::vector<double> h;
    h.reserve(boxes.size());
    for (const auto& b : boxes) h.push_back(b.y2 - b.y1);
    std::sort(h.begin(), h.end());
    return h[h.size() / 2];  // upper middle for an even count
}

}  // namespace

double extend_factor(const std::vector<Detection>& raw_pose,
                     const std::vector<Detection>& raw_rect) {
    if (raw_pose.size() < 3 || raw_rect.empty()) return EXTEND_FACTOR_DEFAULT;
    const double full = median_height(raw_pose);
    const double upper = median_height(raw_rect);
    // Written as a negation so that a NaN height also falls back to the default, as zero and
    // negative ones do.
    if (!(upper > 0)) return EXTEND_FACTOR_DEFAULT;
    return std::clamp(full / upper, EXTEND_FACTOR_MIN, EXTEND_FACTOR_MAX);
}

bool rect_covered_by_pose(const Detection& rect, const Detection& pose, double overlap_frac) {
    const double ix1 = std::max(rect.x1, pose.x1), iy1 = std::max(rect.y1, pose.y1);
    const double ix2 = std::min(rect.x2, pose.x2), iy2 = std::min(rect.y2, pose.y2);
    if (ix1 >= ix2 || iy1 >= iy2) return false;
    const double inter = (ix2 - ix1) * (iy2 - iy1);
    // The floor of one square pixel keeps the divisor away from zero; a rectangle smaller than
    // that scores below its true share.
    const double area = std::max((rect.x2 - rect.x1) * (rect.y2 - rect.y1), 1.0);
    return inter / area >= overlap_frac;
}

std::vector<Detection> merge_pose_and_rects(const BoxLists& raw, double conf,
                                            std::optional<double> known_factor) {
    const auto& [raw_pose, raw_rect] = raw;
    std::vector<Detection> out;
    for (const auto& p : raw_pose)
        if (p.conf >= conf) out.push_back(p);
    // Marks where the pose boxes end in `out`, which grows with rectangles in the loop below.
    const size_t kept_pose = out.size();

    // A known factor is used as given, without the clamp; the measured one comes from the
    // unfiltered lists, so `conf` does not influence it.
    const double factor = known_factor ? *known_factor : extend_factor(raw_pose, raw_rect);
    int added = 0;
    for (const auto& r : raw_rect) {
        if (!(r.conf >= conf)) continue;
        // Only kept pose boxes may claim a rectangle, never added rectangles.
        bool covered = false;
        for (size_t i = 0; i < kept_pose && !covered; ++i)
            covered = rect_covered_by_pose(r, out[i]);
        if (covered) continue;
        Detection d = r;
        // The top edge stays fixed: y1 = 100, y2 = 160 with factor 2 gives y2 = 220. The result is
        // not limited to the image height.
        d.y2 = r.y1 + (r.y2 - r.y1) * factor;
        out.push_back(d);
        ++added;
    }
    diag::print("[combined] pose={}  rect={}  kept={} ({} rect-only, extend={:.2f}×)",
                raw_pose.size(), raw_rect.size(), out.size(), added, factor);
    return out;
}

}  // namespace detect_vision
