// The letter-size export page: photo above, diagram below.
#pragma once

#include <filesystem>
#include <opencv2/core.hpp>
#include <string>
#include <string_view>

namespace render {

// The bytes of the page's PDF. Throws std::runtime_error on a missing image.
std::string render_pdf(const cv::Mat& photo_bgr, const cv::Mat& diagram_bgr,
                       const std::string& title = "");

// render_pdf written to `out_path`.
// Throws std::runtime_error on an unwritable path or a missing image.
void make_pdf(const cv::Mat& photo_bgr, const cv::Mat& diagram_bgr,
              const std::filesystem::path& out_path, const std::string& title = "");

// UTF-8 text in the PDF standard fonts' code page (CP1252); characters the
// code page lacks, and invalid bytes, become "?".
std::string utf8_to_cp1252(std::string_view text);

}  // namespace render
