// Jersey colours: the palette, hue table, naming, matching and sampling.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "spotgram/core.hpp"

namespace spotgram {

// Palette, in its fixed order: colour name -> BGR.
extern const std::vector<std::pair<std::string, Bgr>> LABEL_TO_BGR;
// Hue (OpenCV 0..179) of each chromatic palette name.
extern const std::vector<std::pair<std::string, int>> CLASS_HUE;

std::optional<Bgr> palette_color(std::string_view name);
std::optional<int> class_hue(std::string_view name);

std::string classify_color(int b, int g, int r);
double jersey_match_score(Bgr jersey_bgr, std::string_view class_label);

// OpenCV k-means (k-means++, deterministic seed) on the rows of `data`:
// (cluster index per row, k x cols centres as CV_32F).
std::pair<std::vector<int>, cv::Mat> kmeans(const cv::Mat& data, int k, int attempts = 5);

std::pair<Bgr, std::string> dominant_jersey_color(const cv::Mat& img_bgr, const Box& torso_box,
                                                  const std::vector<std::string>& team_colors = {});

}  // namespace spotgram
