// The sequence's pictures as an MP4 video through the machine's FFmpeg
// (OpenCV's video writer): H.264 where FFmpeg has an encoder for it, else
// MPEG-4 part 2. Smaller and smoother than the GIF at the same frame rate.
#pragma once

#include <filesystem>
#include <functional>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

namespace animation {

struct Mp4Result {
    std::string codec;  // "h264", or "mpeg4" without an H.264 encoder
};

// Writes the pictures (BGR, one size; `order` lists the picture of every
// video frame, `render(i)` draws picture i) at `fps` frames per second.
// Odd sizes are padded by one white row or column (the encoders need even
// sizes). The file appears only once it is complete, never over an existing
// one. Throws std::runtime_error on failure.
Mp4Result write_mp4(int distinct, const std::function<cv::Mat(int)>& render,
                    const std::vector<int>& order, const std::filesystem::path& out_path,
                    double fps);

}  // namespace animation
