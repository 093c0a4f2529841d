#include "animation/mp4_writer.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>
#include <stdexcept>
#include <system_error>

namespace animation {
namespace fs = std::filesystem;

namespace {

// The codecs asked for, best first: H.264 ("avc1" in an MP4), then MPEG-4
// part 2, which every FFmpeg build encodes.
struct Codec {
    const char* fourcc;
    const char* name;
};
constexpr Codec kCodecs[] = {{"avc1", "h264"}, {"mp4v", "mpeg4"}};

// A writer for the first codec FFmpeg opens. OpenCV reports a codec it
// cannot open on its log; that is the expected answer here, not a fault.
cv::VideoWriter open_writer(const fs::path& path, double fps, cv::Size size, const char*& codec) {
    const auto level = cv::utils::logging::getLogLevel();
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    cv::VideoWriter w;
    for (const Codec& c : kCodecs) {
        const int fourcc =
            cv::VideoWriter::fourcc(c.fourcc[0], c.fourcc[1], c.fourcc[2], c.fourcc[3]);
        try {
            if (w.open(path.string(), cv::CAP_FFMPEG, fourcc, fps, size, true)) {
                codec = c.name;
                break;
            }
        } catch (const cv::Exception&) {
        }
        std::error_code ec;
        fs::remove(path, ec);
    }
    cv::utils::logging::setLogLevel(level);
    return w;
}

cv::Mat even_sized(const cv::Mat& pic) {
    const int pad_x = pic.cols % 2, pad_y = pic.rows % 2;
    if (!pad_x && !pad_y) return pic;
    cv::Mat out;
    cv::copyMakeBorder(pic, out, 0, pad_y, 0, pad_x, cv::BORDER_CONSTANT,
                       cv::Scalar(255, 255, 255));
    return out;
}

}  // namespace

Mp4Result write_mp4(int distinct, const std::function<cv::Mat(int)>& render,
                    const std::vector<int>& order, const fs::path& out_path, double fps) {
    if (distinct <= 0 || order.empty()) throw std::runtime_error("no frames to encode");
    if (!(fps > 0) || !std::isfinite(fps)) throw std::runtime_error("frame rate must be positive");
    for (int i : order)
        if (i < 0 || i >= distinct) throw std::runtime_error("frame refers to no picture");
    std::error_code ec;
    if (fs::exists(out_path, ec))
        throw std::runtime_error(fmt::format(
            "{}: '{}'", std::make_error_code(std::errc::file_exists).message(), out_path.string()));
    // FFmpeg picks the container by the extension: the partial file keeps it.
    const fs::path part = out_path.parent_path() / ("." + out_path.stem().string() + ".part" +
                                                    out_path.extension().string());
    const cv::Mat first = render(order.front());
    if (first.empty() || first.type() != CV_8UC3)
        throw std::runtime_error("picture is not a colour image");
    const cv::Size size = first.size();
    const char* codec = nullptr;
    cv::VideoWriter writer = open_writer(part, fps, even_sized(first).size(), codec);
    if (!writer.isOpened()) throw std::runtime_error("FFmpeg has no MP4 video encoder");
    try {
        // Repeats of a picture (the closing hold) are drawn once.
        int shown = order.front();
        cv::Mat pic = even_sized(first);
        for (std::size_t k = 0; k < order.size(); ++k) {
            if (order[k] != shown) {
                shown = order[k];
                cv::Mat next = render(shown);
                if (next.empty() || next.type() != CV_8UC3 || next.size() != size)
                    throw std::runtime_error("pictures differ in size");
                pic = even_sized(next);
            }
            writer.write(pic);
        }
        writer.release();
        if (fs::file_size(part, ec) == 0 || ec) throw std::runtime_error("nothing was written");
        // Never over a file that appeared meanwhile.
        if (::link(part.c_str(), out_path.c_str()) != 0)
            throw std::runtime_error(
                fmt::format("{}: '{}'", std::error_code(errno, std::generic_category()).message(),
                            out_path.string()));
        fs::remove(part, ec);
    } catch (...) {
        writer.release();
        fs::remove(part, ec);
        throw;
    }
    return Mp4Result{codec};
}

}  // namespace animation
