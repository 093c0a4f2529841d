/*
 * Writes small MP4 clips with animation::write_mp4 and reads them back through OpenCV's FFmpeg
 * backend to check frame count, rate, codec, padding and picture order. The pictures are
 * synthetic, so a decoded frame can be compared with the one drawn for the same index. Further
 * tests check that refused input leaves the directory empty and that .mp4 and .gif names are
 * numbered separately.
 */
#include "animation/mp4_writer.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "animation/sequence_export.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

// A picture of one flat colour with a white dot that moves with i.
cv::Mat picture(int i, cv::Size size = {161, 99}) {
    cv::Mat m(size, CV_8UC3, cv::Scalar(40, 140, 60));
    cv::circle(m, {20 + 12 * i, 50}, 10, cv::Scalar(255, 255, 255), cv::FILLED);
    return m;
}

struct Decoded {
    int frames = 0;
    cv::Size size;
    double fps = 0;
    std::string codec;
    std::vector<cv::Mat> pictures;
};

// Reads the whole clip into memory. A file that will not open gives the default Decoded with 0
// frames and an empty codec, so the caller's expectations fail on values.
Decoded decode(const fs::path& path) {
    Decoded d;
    cv::VideoCapture cap(path.string(), cv::CAP_FFMPEG);
    if (!cap.isOpened()) return d;
    d.fps = cap.get(cv::CAP_PROP_FPS);
    const int fourcc = static_cast<int>(cap.get(cv::CAP_PROP_FOURCC));
    // The code holds its first character in the lowest byte, so shifting by 0, 8, 16 and 24 bits
    // spells it in reading order.
    for (int k = 0; k < 4; ++k) d.codec.push_back(static_cast<char>((fourcc >> (8 * k)) & 0xff));
    cv::Mat f;
    while (cap.read(f)) {
        d.size = f.size();
        // The clone is needed because read() may reuse f's buffer, which would leave the stored
        // pictures sharing one set of pixels.
        d.pictures.push_back(f.clone());
        ++d.frames;
    }
    return d;
}

double mean_difference(const cv::Mat& a, const cv::Mat& b) {
    cv::Mat diff;
    cv::absdiff(a, b, diff);
    const cv::Scalar m = cv::mean(diff);
    return (m[0] + m[1] + m[2]) / 3;
}

}  // namespace

TEST(Mp4Writer, EveryFrameInOrderAtTheFrameRateInH264) {
    test_support::TempDir dir;
    const fs::path out = dir.path() / "animation_01.mp4";
    std::vector<int> draws(4, 0);
    auto render = [&](int i) {
        ++draws[i];
        return picture(i);
    };
    // Three gliding pictures and a hold of the last one.
    const std::vector<int> order = {0, 1, 2, 3, 3, 3, 3};
    const auto r = animation::write_mp4(4, render, order, out, 18);
    EXPECT_EQ(r.codec, "h264");                        // Debian's FFmpeg has libx264
    EXPECT_EQ(draws, std::vector<int>({1, 1, 1, 1}));  // the hold is drawn once

    const Decoded d = decode(out);
    EXPECT_EQ(d.codec, "avc1");
    EXPECT_EQ(d.frames, 7);
    EXPECT_NEAR(d.fps, 18, 0.01);
    // Odd sizes are padded to even ones; the picture sits at the top left.
    EXPECT_EQ(d.size, cv::Size(162, 100));
    for (std::size_t k = 0; k < order.size() && k < d.pictures.size(); ++k) {
        const cv::Mat shown = d.pictures[k](cv::Rect(0, 0, 161, 99));
        // Lossy, but each frame is its own picture and no other one.
        EXPECT_LT(mean_difference(shown, picture(order[k])), 4.0) << "frame " << k;
        // A neighbouring picture is a close rival: its dot is only 12 pixels away and overlaps. By
        // area, such a shift changes about 450 of 15939 pixels by 175 on average, a mean of about
        // 4.9.
        const int other = order[k] == 0 ? 1 : order[k] - 1;
        EXPECT_GT(mean_difference(shown, picture(other)), mean_difference(shown, picture(order[k])))
            << "frame " << k;
    }
    // No partial file is left behind.
    int files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++files;
    EXPECT_EQ(files, 1);
}

TEST(Mp4Writer, RefusesWhatItCannotWriteAndLeavesNothing) {
    test_support::TempDir dir;
    auto render = [](int i) { return picture(i); };
    const fs::path out = dir.path() / "a.mp4";
    EXPECT_THROW(animation::write_mp4(0, render, {}, out, 18), std::runtime_error);
    EXPECT_THROW(animation::write_mp4(2, render, {0, 2}, out, 18), std::runtime_error);
    EXPECT_THROW(animation::write_mp4(2, render, {0, 1}, out, 0), std::runtime_error);
    // Pictures of two sizes.
    auto mixed = [](int i) { return picture(i, i ? cv::Size(80, 40) : cv::Size(160, 100)); };
    EXPECT_THROW(animation::write_mp4(2, mixed, {0, 1}, out, 18), std::runtime_error);
    EXPECT_TRUE(fs::is_empty(dir.path()));
    // Never over an existing file.
    animation::write_mp4(2, render, {0, 1}, out, 18);
    const auto size = fs::file_size(out);
    // The order differs from the first write and has three entries, so a replaced file would
    // probably show in the size below.
    EXPECT_THROW(animation::write_mp4(2, render, {1, 0, 1}, out, 18), std::runtime_error);
    EXPECT_EQ(fs::file_size(out), size);
}

TEST(Mp4Writer, NumberedBesideTheGif) {
    test_support::TempDir dir;
    std::ofstream(dir.path() / "animation_01.gif") << "x";
    // The .gif with number 01 does not use up that number for .mp4.
    EXPECT_EQ(animation::next_animation_path(dir.path(), ".mp4").filename(), "animation_01.mp4");
    std::ofstream(dir.path() / "animation_01.mp4") << "x";
    EXPECT_EQ(animation::next_animation_path(dir.path(), ".mp4").filename(), "animation_02.mp4");
    EXPECT_EQ(animation::next_animation_path(dir.path()).filename(), "animation_02.gif");
}
