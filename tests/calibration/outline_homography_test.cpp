/*
 * Paints synthetic outline masks and checks the quad and homography read from them: corner order,
 * plane orientation, which region decides, and which masks yield nothing. Corners from
 * pitch_quad_from_mask are compared directly, while the matrix from estimate_homography is checked
 * by mapping the estimate's own corners onto the plane. The first argument of estimate_homography
 * is an empty cv::Mat throughout, so results rest on the mask alone.
 */
#include "calibration/outline_homography.hpp"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <vector>

using namespace calibration;

namespace {

// cv::Size is width first, so the default mask has 800 rows and 1200 columns. A single fillPoly
// call fills by parity, so overlapping polygons would cut holes in each other; keep them apart.
cv::Mat mask_with(const std::vector<std::vector<cv::Point>>& polys, cv::Size size = {1200, 800}) {
    cv::Mat m(size, CV_8UC1, cv::Scalar(0));
    cv::fillPoly(m, polys, cv::Scalar(255));
    return m;
}

cv::Point2d apply(const cv::Matx33d& H, cv::Point2f p) {
    const cv::Vec3d v = H * cv::Vec3d(p.x, p.y, 1.0);
    return {v[0] / v[2], v[1] / v[2]};
}

}  // namespace

TEST(AutoHomography, TrapezoidGivesOrderedCornersAndLandscapePlane) {
    const cv::Mat m = mask_with({{{400, 200}, {800, 200}, {1100, 700}, {100, 700}}});
    const auto quad = calibration::pitch_quad_from_mask(m);
    ASSERT_TRUE(quad);
    const std::vector<cv::Point2f> want{{400, 200}, {800, 200}, {1100, 700}, {100, 700}};
    ASSERT_EQ(quad->size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR((*quad)[i].x, want[i].x, 2) << i;
        EXPECT_NEAR((*quad)[i].y, want[i].y, 2) << i;
    }
    const auto est = calibration::estimate_homography(cv::Mat(), m);
    ASSERT_TRUE(est);
    EXPECT_EQ(est->plane_size, cv::Size2d(1050, 680));
    ASSERT_TRUE(est->plane_from_image);
    // Maps the estimate's own corners, not the drawn ones: the detected quad may be off by up to 2
    // px, which would swamp the 1e-3 tolerance.
    const cv::Point2d tl = apply(*est->plane_from_image, est->quad[0]),
                      br = apply(*est->plane_from_image, est->quad[2]);
    EXPECT_NEAR(tl.x, 0, 1e-3);
    EXPECT_NEAR(tl.y, 0, 1e-3);
    EXPECT_NEAR(br.x, 1050, 1e-3);
    EXPECT_NEAR(br.y, 680, 1e-3);
}

TEST(AutoHomography, PlaneOrientationFollowsTheOutline) {
    struct Case {
        cv::Rect r;
        cv::Size2d plane;
    };
    const std::vector<Case> cases{
        {{100, 50, 300, 700}, {680, 1050}},   // tall and narrow
        {{100, 100, 500, 500}, {1050, 680}},  // square: a tie is landscape
        {{50, 100, 1000, 400}, {1050, 680}}};
    for (const Case& c : cases) {
        cv::Mat m(800, 1200, CV_8UC1, cv::Scalar(0));
        m(c.r).setTo(255);
        const auto est = calibration::estimate_homography(cv::Mat(), m);
        ASSERT_TRUE(est) << c.r;
        EXPECT_EQ(est->plane_size, c.plane) << c.r;
        ASSERT_TRUE(est->plane_from_image);
    }
}

TEST(AutoHomography, OnlyTheLargestRegionCounts) {
    // A big triangle and a small square: the triangle decides, so nothing.
    const cv::Mat m = mask_with(
        {{{100, 700}, {600, 100}, {1100, 700}}, {{1120, 20}, {1180, 20}, {1180, 80}, {1120, 80}}});
    // The triangle covers 1000 * 600 / 2 = 300000 px against 60 * 60 = 3600 for the square, whose
    // four good corners must not be used instead.
    EXPECT_FALSE(calibration::pitch_quad_from_mask(m));
    EXPECT_FALSE(calibration::estimate_homography(cv::Mat(), m));
    // The other way round: the square's region is the larger one.
    const cv::Mat m2 = mask_with(
        {{{10, 10}, {60, 10}, {35, 40}}, {{200, 100}, {900, 100}, {900, 700}, {200, 700}}});
    const auto quad = calibration::pitch_quad_from_mask(m2);
    ASSERT_TRUE(quad);
    // Here the larger region is drawn last, so picking by drawing order would fail one of the two
    // masks.
    EXPECT_NEAR((*quad)[0].x, 200, 1);
    EXPECT_NEAR((*quad)[0].y, 100, 1);
}

TEST(AutoHomography, EmptyAndDegenerateMasksGiveNothing) {
    EXPECT_FALSE(calibration::pitch_quad_from_mask(cv::Mat(600, 800, CV_8UC1, cv::Scalar(0))));
    EXPECT_FALSE(
        calibration::estimate_homography(cv::Mat(), cv::Mat(600, 800, CV_8UC1, cv::Scalar(0))));
    EXPECT_FALSE(calibration::pitch_quad_from_mask(cv::Mat()));
    // One pixel high: a line, not four corners; nothing throws.
    EXPECT_NO_THROW(
        calibration::estimate_homography(cv::Mat(), cv::Mat(1, 500, CV_8UC1, cv::Scalar(255))));
}
