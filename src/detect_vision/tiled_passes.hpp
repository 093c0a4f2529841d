// Tiled passes over a photo (standard 4 x 4 and the fine 14 x 7 grid) and the
// rules that merge pose boxes with upper-body rectangles.
#pragma once

#include <opencv2/core.hpp>
#include <optional>
#include <utility>
#include <vector>

#include "detect_vision/request_boxes.hpp"

namespace detect_vision {

inline constexpr int TILE_GRID = 4;
inline constexpr double TILE_OVERLAP = 0.2;
inline constexpr int TILE_UPSCALE = 2;

inline constexpr int FINE_GRID_X = 14;
inline constexpr int FINE_GRID_Y = 7;
inline constexpr double FINE_OVERLAP_X = 0.4;
inline constexpr double FINE_OVERLAP_Y = 0.45;
inline constexpr int FINE_TARGET_LONG = 960;
inline constexpr double FINE_MAX_SCALE = 4.0;

// Images whose longer side is below this run whole, without tiling.
inline constexpr int SMALL_IMAGE_LIMIT = 900;

inline constexpr double EXTEND_FACTOR_DEFAULT = 2.0;
inline constexpr double EXTEND_FACTOR_MIN = 1.6;
inline constexpr double EXTEND_FACTOR_MAX = 2.6;
inline constexpr double RECT_OVERLAP_FRAC = 0.5;

// (start, end) whole-pixel spans of equal length along one axis, end
// exclusive; the first starts at 0 and the last ends at `size`.
std::vector<std::pair<int, int>> tile_spans(int size, int grid, double overlap);

// Every tile enlarged `upscale` times, all tiles handed to the back end in one
// call; boxes mapped back into img_bgr's pixels, unfiltered. With `where`
// (8-bit, img_bgr's size), a tile that holds none of it is left out.
BoxLists detect_both_tiled(PersonRequestBackend& backend, const cv::Mat& img_bgr,
                           int grid = TILE_GRID, double overlap = TILE_OVERLAP,
                           int upscale = TILE_UPSCALE, bool upper_body_only = true,
                           const cv::Mat& where = cv::Mat());

// Many small, widely overlapping tiles, each enlarged until its longer side
// reaches target_long (at most max_scale times); always asks for upper-body
// rectangles.
BoxLists detect_fine_tiled(PersonRequestBackend& backend, const cv::Mat& img_bgr,
                           int grid_x = FINE_GRID_X, int grid_y = FINE_GRID_Y,
                           double overlap_x = FINE_OVERLAP_X, double overlap_y = FINE_OVERLAP_Y,
                           int target_long = FINE_TARGET_LONG, double max_scale = FINE_MAX_SCALE,
                           const cv::Mat& where = cv::Mat());

// How much taller a full person is than an upper-body rectangle, measured
// from the raw lists (medians), clamped; 2.0 when it cannot be measured.
double extend_factor(const std::vector<Detection>& raw_pose,
                     const std::vector<Detection>& raw_rect);

// True when the pose box covers at least overlap_frac of the rectangle's area
// (one-sided: measured against the rectangle only).
bool rect_covered_by_pose(const Detection& rect, const Detection& pose,
                          double overlap_frac = RECT_OVERLAP_FRAC);

// Pose boxes at or above `conf`, then rectangles at or above `conf` that no
// kept pose box covers, stretched downwards by the factor: `known_factor`
// when the back end knows it, else the measured one. Prints the
// "[combined] ..." summary line.
std::vector<Detection> merge_pose_and_rects(const BoxLists& raw, double conf,
                                            std::optional<double> known_factor = std::nullopt);

}  // namespace detect_vision
