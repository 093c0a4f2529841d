#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "people/find_people.hpp"
#include "pitch/coordinates.hpp"

namespace {

// A 105 x 68 m pitch seen from the stands of one side on a 1600 x 900 photo:
// the far touchline at y 300 (x 400 to 1200), the near one at y 850 running
// off both sides.
pitch::CameraModel side_camera() {
    const std::vector<cv::Point2f> image = {{400, 300}, {1200, 300}, {1800, 850}, {-200, 850}};
    const float L = 105 * 12, W = 68 * 12;
    const std::vector<cv::Point2f> plane = {{0, 0}, {L, 0}, {L, W}, {0, W}};
    return pitch::CameraModel(cv::Matx33d(cv::getPerspectiveTransform(image, plane)));
}

}  // namespace

TEST(GateRegion, ThePitchItsMarginAndTheHeightOfWhoStandsThere) {
    const cv::Mat where = people::gate_region({1600, 900}, side_camera(), 105, 68);
    ASSERT_EQ(where.size(), cv::Size(1600, 900));
    ASSERT_EQ(where.type(), CV_8UC1);
    auto in = [&](int x, int y) { return where.at<uchar>(y, x) != 0; };
    // On the pitch, near and far.
    EXPECT_TRUE(in(800, 600));
    EXPECT_TRUE(in(800, 305));
    EXPECT_TRUE(in(10, 880));
    // Above the far touchline: its margin and a person's height (about 20 px
    // there) still count; the sky and the stands beyond do not.
    EXPECT_TRUE(in(800, 285));
    EXPECT_FALSE(in(800, 200));
    EXPECT_FALSE(in(800, 20));
    // Beside the far corners, well behind the goal lines.
    EXPECT_FALSE(in(100, 320));
    EXPECT_FALSE(in(1500, 320));
}

TEST(GateRegion, NothingBeyondTheHorizonAndNothingToTellWithoutThePitchInView) {
    // A low camera: the far touchline 20 px long, the horizon just above it.
    // Above the horizon the homography folds the sky onto the ground behind
    // the camera, here right behind the near touchline (the top row maps 2 m
    // beyond it), where nobody can be seen.
    const std::vector<cv::Point2f> image = {{790, 300}, {810, 300}, {1800, 850}, {-200, 850}};
    const float L = 105 * 12, W = 68 * 12;
    const std::vector<cv::Point2f> plane = {{0, 0}, {L, 0}, {L, W}, {0, W}};
    const pitch::CameraModel low(cv::Matx33d(cv::getPerspectiveTransform(image, plane)));
    const cv::Mat where = people::gate_region({1600, 900}, low, 105, 68);
    ASSERT_FALSE(where.empty());
    EXPECT_TRUE(where.at<uchar>(320, 800) != 0);
    EXPECT_EQ(cv::countNonZero(where.rowRange(0, 150)), 0);
    // A pitch far off the photo: nothing shows it, so look everywhere.
    const cv::Matx33d off =
        side_camera().homography() * cv::Matx33d(1, 0, -50000, 0, 1, 0, 0, 0, 1);
    EXPECT_TRUE(people::gate_region({1600, 900}, pitch::CameraModel(off), 105, 68).empty());
}
