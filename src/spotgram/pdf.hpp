// The letter-size export page: photo above, diagram below.
#pragma once

#include <filesystem>
#include <string>

#include <opencv2/core.hpp>

namespace spotgram {

// Throws std::runtime_error on an unwritable path or a missing image.
void make_pdf(const cv::Mat& photo_bgr, const cv::Mat& diagram_bgr,
              const std::filesystem::path& out_path, const std::string& title = "");

}  // namespace spotgram
