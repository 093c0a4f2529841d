// The converter's diagram without a found pitch draws no pixel of the photo:
// stands, benches and boards inside the grass outline never become pitch.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "spotgram/batch.hpp"

namespace {

// Colours of a picture, to the nearest 8 levels per channel.
int coarse_colours(const cv::Mat& img) {
    std::vector<int> seen(32 * 32 * 32, 0);
    int n = 0;
    for (int y = 0; y < img.rows; ++y)
        for (int x = 0; x < img.cols; ++x) {
            const cv::Vec3b& p = img.at<cv::Vec3b>(y, x);
            const std::size_t bin = std::size_t(p[0] >> 3) * 1024 + std::size_t(p[1] >> 3) * 32 +
                                    std::size_t(p[2] >> 3);
            int& s = seen[bin];
            n += s == 0;
            s = 1;
        }
    return n;
}

TEST(OutlineDiagram, ShowsTheGrassAsAFlatColourAndNoneOfThePhoto) {
    // A "crowd" of random colours everywhere, grass mask on a trapezoid that
    // also takes in part of the crowd (as green seats would).
    cv::Mat photo(540, 960, CV_8UC3);
    cv::randu(photo, cv::Scalar::all(0), cv::Scalar::all(255));
    cv::Mat mask = cv::Mat::zeros(photo.size(), CV_8U);
    const std::vector<cv::Point> outline{{200, 120}, {760, 120}, {950, 530}, {10, 530}};
    cv::fillConvexPoly(mask, outline, cv::Scalar(255));
    const std::vector<cv::Point2f> quad{{200, 120}, {760, 120}, {950, 530}, {10, 530}};
    const std::vector<cv::Point2f> plane{{0, 0}, {1050, 0}, {1050, 680}, {0, 680}};
    const cv::Matx33d H(cv::getPerspectiveTransform(quad, plane));

    people::Player p;
    p.foot = {480, 300};
    const cv::Mat diagram = spotgram::outline_diagram(mask, H, {1050, 680}, {p}, quad);
    ASSERT_FALSE(diagram.empty());
    // The random photo would leave thousands of colours; the flat grass, the
    // white around it, the outline, the dot and the caption's anti-aliasing
    // only a few dozen.
    EXPECT_LT(coarse_colours(diagram), 200);
    EXPECT_GT(coarse_colours(photo), 10000);
    // Inside the outline the colour is one and the same (the dot aside).
    const cv::Vec3b a = diagram.at<cv::Vec3b>(diagram.rows / 4, diagram.cols / 4);
    const cv::Vec3b b = diagram.at<cv::Vec3b>(diagram.rows * 3 / 4, diagram.cols * 2 / 3);
    EXPECT_EQ(a, b);
    EXPECT_GT(int(a[1]), int(a[2]));  // green
}

TEST(OutlineDiagram, CaptionSaysNotToScale) {
    cv::Mat diagram(680, 1050, CV_8UC3, cv::Scalar(255, 255, 255));
    spotgram::caption_not_to_scale(diagram);
    // Dark text in the bottom right corner, nowhere else.
    const cv::Rect corner(diagram.cols / 2, diagram.rows - 60, diagram.cols / 2, 60);
    cv::Mat dark;
    cv::inRange(diagram, cv::Scalar::all(0), cv::Scalar::all(120), dark);
    EXPECT_GT(cv::countNonZero(dark(corner)), 200);
    EXPECT_EQ(cv::countNonZero(dark), cv::countNonZero(dark(corner)));
}

}  // namespace
