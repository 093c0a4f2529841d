// Internal rules of the intake steps, exposed for their tests.
#pragma once

#include <opencv2/core.hpp>
#include <optional>
#include <vector>

namespace imaging::detail {

// Saturation s -> s' of the enhancement, as a lookup table.
cv::Mat saturation_lut(double sat_boost, double vibrance);
// A segment long enough (a fifth of the mask width) and within 30 degrees
// of horizontal.
bool is_touchline_candidate(const cv::Vec4i& seg, int mask_width);
// Share of the pitch mask in the band 3 to 20 rows below a segment, sampled
// every 4 columns along it; the clip keeps segments with at least 0.9.
double pitch_below(const cv::Vec4i& seg, const cv::Mat& pitch_mask);
// The clip's cut: below it, nothing is zeroed.
struct FarCut {
    int row = 0;     // topmost candidate mid-height, truncated, minus 5, at least 0
    cv::Vec4i line;  // that candidate
};
// The cut of the topmost candidate; nothing without candidates.
std::optional<FarCut> far_touchline_cut(const std::vector<cv::Vec4i>& segments, int mask_width);
// Its row alone.
std::optional<int> far_touchline_cut_row(const std::vector<cv::Vec4i>& segments, int mask_width);
// Zeroes the mask above the cut: the pixels above its row and more than 5
// rows above its line (extended across the mask).
void apply_cut(cv::Mat& mask, const FarCut& cut);

// The largest 8-connected component of a mask (255 there, 0 elsewhere), on
// equal areas the one cv::connectedComponents numbers lower; the mask itself
// when it holds at most one component.
cv::Mat largest_component(const cv::Mat& fg);

// hough_segments with the 32-bit accumulator that masks too large for
// 16-bit counts use.
std::vector<cv::Vec4i> hough_segments_wide(const cv::Mat& mask);

}  // namespace imaging::detail
