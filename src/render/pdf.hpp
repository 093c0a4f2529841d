// The letter-size export page: photo above, diagram below.
#pragma once

#include <filesystem>
#include <functional>
#include <opencv2/core.hpp>
#include <string>
#include <string_view>
#include <vector>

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

// The page's title as it is written, in runs of one font each. Font 0 is
// the standard font, for the characters of its code page (CP1252 bytes);
// font i > 0 is the i-th of `fonts` (each telling whether it has a glyph),
// the first that has the character (UTF-8). A character no font draws is
// written in the standard font as its Unicode name ("[soccer ball]"), an
// invalid byte as "?"; joiners, variation selectors and skin-tone
// modifiers are left out.
struct TitleRun {
    int font = 0;
    std::string text;
    friend bool operator==(const TitleRun&, const TitleRun&) = default;
};
std::vector<TitleRun> title_runs(std::string_view title,
                                 const std::vector<std::function<bool(char32_t)>>& fonts);

}  // namespace render
