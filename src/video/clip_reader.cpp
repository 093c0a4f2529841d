/*
 * Opens a clip, decodes its frames by index and writes pictures out as JPEG. A successful open
 * must come before any read, because it sets the position from which read decides whether to grab
 * forward or seek. Failures come back as messages or false.
 */
#include "video/clip_reader.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <opencv2/imgcodecs.hpp>

#include "io/files.hpp"

namespace video {

namespace {
// Frames decoded forward instead of seeking, at most.
constexpr long long kMaxGrabAhead = 250;
}  // namespace

std::string frame_file_name(long long ms) {
    return fmt::format("frame_{:07d}.jpg", ms);
}

bool write_frame_file(const std::filesystem::path& path, const cv::Mat& frame) {
    try {
        std::vector<unsigned char> jpeg;
        if (!cv::imencode(".jpg", frame, jpeg, {cv::IMWRITE_JPEG_QUALITY, 92})) return false;
        io::write_file_atomically(path, std::string(jpeg.begin(), jpeg.end()));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

std::optional<std::string> ClipReader::open(const std::filesystem::path& video) {
    // Linux has one video back end worth asking: OpenCV's automatic choice.
    try {
        cap_.open(video.string(), cv::CAP_ANY);
    } catch (const cv::Exception&) {
    }
    if (!cap_.isOpened()) {
        cap_.release();
        return "Could not open video.";
    }
    fps_ = cap_.get(cv::CAP_PROP_FPS);
    const double total = cap_.get(cv::CAP_PROP_FRAME_COUNT);
    // NaN and infinity become 0 and the rest is clamped first, since converting a double outside
    // the integer's range is undefined.
    frames_ = std::isfinite(total) ? static_cast<long long>(std::clamp(total, 0.0, 1e15)) : 0;
    if (!(fps_ > 0) || !std::isfinite(fps_)) {
        cap_.release();
        return "Could not read video FPS.";
    }
    next_ = 0;
    return std::nullopt;
}

bool ClipReader::read(long long index, cv::Mat& out) {
    bool positioned = true;
    // With next_ at 10, index 13 grabs 10, 11 and 12 and then reads 13; 260 is still reached by
    // grabbing, 261 seeks. An index equal to next_ takes neither branch.
    if (next_ >= 0 && index > next_ && index - next_ <= kMaxGrabAhead) {
        for (long long k = next_; k < index && positioned; ++k) positioned = cap_.grab();
    } else if (index != next_) {
        cap_.set(cv::CAP_PROP_POS_FRAMES, static_cast<double>(index));
    }
    if (!positioned || !cap_.read(out) || out.empty()) {
        next_ = -1;  // somewhere unknown: the next read seeks
        return false;
    }
    next_ = index + 1;
    return true;
}

}  // namespace video
