// Telling pitch sizes apart by the painted lines: for each candidate size,
// the clicked landmarks' homography is pulled onto the photo's line paint and
// the size whose line model then lies closest on the paint fits best. The
// markings of fixed size (the centre circle) and the areas' extent against
// the touchlines fix what a handful of clicks leaves loose.
#pragma once

#include <functional>
#include <opencv2/core.hpp>
#include <optional>
#include <utility>
#include <vector>

namespace calibration {

struct SizedClicks {
    double length = 0, width = 0;
    std::vector<cv::Point2d> plane;  // each click's landmark on this pitch, plane pixels
};

struct SizeOnLines {
    double length = 0, width = 0;
    bool fitted = false;  // a homography fits the clicks and some lines are in view
    double mean_px = 0;   // mean distance of the aligned line model from the paint, capped
    int samples = 0;      // line model points in the photo
};

// Scores each candidate (in order) on the photo `img_bgr`, where the
// landmarks were clicked at `clicks` (the same order as each candidate's
// plane points). The clicks stay soft anchors, so that a size whose markings
// cannot lie on the paint without leaving them shows it. The lens
// coefficient is fitted with each size: a wide lens bends the outer lines
// inwards, which a straight-line model of a shorter pitch would otherwise
// fit best.
std::vector<SizeOnLines> score_sizes_on_lines(const cv::Mat& img_bgr,
                                              const std::vector<cv::Point2d>& clicks,
                                              const std::vector<SizedClicks>& candidates);

struct ClickedSize {
    int length = 0, width = 0;
    double click_cost = 0;  // how much worse the clicks fit it, chi-square units
};

struct SizePick {
    std::size_t index = 0;  // into `sizes`
    double mean_px = 0;     // its line model's distance from the paint
    // The same for the reference size, when one was given and aligned.
    std::optional<double> reference_mean_px;
};

// Of `sizes` (any order, repeats allowed), the one the painted lines of
// `img_bgr` support best among those whose click cost is near the least: the
// lines decide, the click cost breaks near ties. `plane_points` gives the
// clicked landmarks' plane points on a pitch of a size, in the order of
// `clicks`. The `reference` size (the configured one) is scored in the same
// pass, so that a caller can tell whether the lines prefer the pick to it.
// Nothing when no size could be aligned with the lines.
std::optional<SizePick> pick_size_on_lines(
    const cv::Mat& img_bgr, const std::vector<cv::Point2d>& clicks,
    const std::vector<ClickedSize>& sizes,
    const std::function<std::vector<cv::Point2d>(int, int)>& plane_points,
    std::optional<std::pair<int, int>> reference = std::nullopt);

}  // namespace calibration
