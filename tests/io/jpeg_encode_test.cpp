// The session's JPEG encoder gives exactly the bytes of OpenCV's.
#include "io/jpeg_encode.hpp"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "support/temp_dir.hpp"

namespace {

std::vector<unsigned char> opencv_bytes(const cv::Mat& img, int quality) {
    std::vector<unsigned char> out;
    EXPECT_TRUE(cv::imencode(".jpg", img, out, {cv::IMWRITE_JPEG_QUALITY, quality}));
    return out;
}

}  // namespace

TEST(JpegEncode, SameBytesAsOpenCvForPhotosDiagramsAndCutOuts) {
    const cv::Mat photo = cv::imread(
        (test_support::data_dir() / "dfl_players" / "images" / "08fd33_3_1.jpg").string());
    ASSERT_FALSE(photo.empty());
    // Flat colours and hard edges, as a diagram has: grass, painted lines, a
    // labelled dot.
    cv::Mat diagram(680, 1050, CV_8UC3, cv::Scalar(60, 140, 50));
    cv::rectangle(diagram, {20, 20}, {1030, 660}, cv::Scalar(255, 255, 255), 3);
    cv::line(diagram, {525, 20}, {525, 660}, cv::Scalar(255, 255, 255), 3);
    cv::circle(diagram, {525, 340}, 91, cv::Scalar(255, 255, 255), 3, cv::LINE_AA);
    cv::circle(diagram, {300, 400}, 16, cv::Scalar(40, 90, 220), cv::FILLED, cv::LINE_AA);
    cv::putText(diagram, "11", {288, 406}, cv::FONT_HERSHEY_SIMPLEX, 0.5, cv::Scalar(255, 255, 255),
                1, cv::LINE_AA);
    // A cut-out is not continuous in memory: rows are read by their own stride.
    const cv::Mat cut = photo(cv::Rect(101, 53, 333, 211));
    ASSERT_FALSE(cut.isContinuous());
    cv::Mat grey;
    cv::cvtColor(photo, grey, cv::COLOR_BGR2GRAY);

    struct Case {
        const char* name;
        cv::Mat image;
        int quality;
    };
    for (const Case& c :
         {Case{"photo q92", photo, 92}, Case{"diagram q85", diagram, 85},
          Case{"diagram q92", diagram, 92}, Case{"cut-out q85", cut, 85},
          Case{"grey q85", grey, 85}, Case{"one pixel q1", photo(cv::Rect(0, 0, 1, 1)), 1}}) {
        std::vector<unsigned char> ours;
        ASSERT_TRUE(io::encode_jpeg(c.image, c.quality, ours)) << c.name;
        EXPECT_EQ(ours, opencv_bytes(c.image, c.quality)) << c.name;
    }
}

TEST(JpegEncode, NothingToEncode) {
    std::vector<unsigned char> out;
    EXPECT_FALSE(io::encode_jpeg(cv::Mat(), 85, out));
    // Larger than a JPEG can hold: the encoder's error is a plain failure.
    EXPECT_FALSE(io::encode_jpeg(cv::Mat(1, 70000, CV_8UC3, cv::Scalar(1, 2, 3)), 85, out));
}
