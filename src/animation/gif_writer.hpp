// The looping animated GIF: one palette shared by all pictures
// (libimagequant when they hold more than 256 colours), LZW by giflib.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <opencv2/core.hpp>
#include <vector>

namespace animation {

// Frame delay: max(20, round(1000 / max(1, fps))) ms, and that in the GIF's
// hundredths of a second (rounded).
int gif_delay_ms(double fps);
int gif_delay_centiseconds(double fps);

// Writes `images` (BGR, one size) as a looping GIF: one palette shared by all
// pictures, disposal "restore to background" on every frame. Entries that
// share pixel data (copies of one cv::Mat) are quantised and compressed once.
// Throws std::runtime_error ("no frames to encode" for an empty list).
void write_animated_gif(const std::vector<cv::Mat>& images, const std::filesystem::path& out_path,
                        double fps = 18);

// The same for a sequence of `distinct` pictures drawn on demand by
// `render(i)`: `order` lists the picture of every GIF frame. Each picture is
// held between the palette pass and the encoding pass as runs of equal
// pixels while those fit in `keep_bytes`; beyond that it is drawn a second
// time rather than held, so a long sequence never exhausts memory.
void write_animated_gif(int distinct, const std::function<cv::Mat(int)>& render,
                        const std::vector<int>& order, const std::filesystem::path& out_path,
                        double fps, std::size_t keep_bytes = std::size_t(768) << 20);

}  // namespace animation
