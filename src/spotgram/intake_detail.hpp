// Internal steps of the pitch mask that take a precomputed HSV image, so a
// caller running several steps on one photo converts it only once.
#pragma once

#include <optional>
#include <vector>

#include <opencv2/core.hpp>

namespace spotgram::detail {

// Saturation s -> s' of the enhancement, as a lookup table.
cv::Mat saturation_lut(double sat_boost, double vibrance);
cv::Mat to_hsv(const cv::Mat& img_bgr);
cv::Mat grass_mask_from_hsv(const cv::Mat& hsv);
cv::Mat white_line_mask_from(const cv::Mat& img_bgr, const cv::Mat& hsv, const cv::Mat& pitch_mask);
// A segment long enough (a fifth of the mask width) and within 30 degrees
// of horizontal.
bool is_touchline_candidate(const cv::Vec4i& seg, int mask_width);
// The clip's cut row: topmost candidate mid-height, truncated, minus 5, at
// least 0; nothing without candidates.
std::optional<int> far_touchline_cut_row(const std::vector<cv::Vec4i>& segments, int mask_width);
// Thin horizontal-ish lines brighter than the grass right above and below
// them (a grey top-hat over 7 rows), inside the pitch mask.
cv::Mat thin_line_mask(const cv::Mat& img_bgr, const cv::Mat& pitch_mask);
cv::Mat clip_with_hsv(const cv::Mat& img_bgr, const cv::Mat& hsv, const cv::Mat& pitch_mask);

}  // namespace spotgram::detail
