// Reading a video's frames for capture: the clip opened through OpenCV's
// automatic back end (FFmpeg on Linux), frames addressed by index, and the
// frame files they become in the frame folder.
#pragma once

#include <filesystem>
#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>
#include <optional>
#include <string>

namespace video {

// "frame_" and the milliseconds, at least 7 digits, then ".jpg".
std::string frame_file_name(long long ms);

// Writes a decoded frame as a frame file: JPEG of quality 92, through a
// temporary file, so that a failed write never leaves half a picture in
// place of an earlier capture. False when it could not be written.
bool write_frame_file(const std::filesystem::path& path, const cv::Mat& frame);

class ClipReader {
  public:
    ClipReader() = default;
    ClipReader(const ClipReader&) = delete;
    ClipReader& operator=(const ClipReader&) = delete;
    ~ClipReader() { cap_.release(); }

    // Opens the video; nothing when it can, else the message why not:
    // "Could not open video." or "Could not read video FPS.".
    std::optional<std::string> open(const std::filesystem::path& video);
    double fps() const { return fps_; }
    long long frames() const { return frames_; }

    // The frame at `index` (decoded forward from where reading stands when
    // that is near, since a seek decodes from the last key frame anyway,
    // which in a clip with sparse key frames is far behind); false when it
    // cannot be read.
    bool read(long long index, cv::Mat& out);

  private:
    cv::VideoCapture cap_;
    double fps_ = 0;
    long long frames_ = 0;
    long long next_ = 0;  // the frame a plain read() would return
};

}  // namespace video
