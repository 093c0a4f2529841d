#include "calibration/snapping.hpp"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "support/capture_diag.hpp"
#include "support/corner_snapping.hpp"

namespace {

using test_support::find_line_intersection_nearby;
using test_support::snap_to_corner;

const cv::Scalar kGrass(40, 130, 50);  // BGR: saturated, never whitish
const cv::Scalar kWhite(255, 255, 255);

// White "L" of 3 px painted lines whose outer corner is (100, 100), running
// right and down.
cv::Mat l_corner_image() {
    cv::Mat img(200, 200, CV_8UC3, kGrass);
    cv::rectangle(img, cv::Rect(100, 100, 90, 3), kWhite, cv::FILLED);
    cv::rectangle(img, cv::Rect(100, 100, 3, 90), kWhite, cv::FILLED);
    return img;
}

TEST(SnapToCorner, ClickTenPixelsAwaySnapsOntoTheCorner) {
    const cv::Mat img = l_corner_image();
    // Four clicks 10 px from the corner, from different sides.
    const cv::Point2d clicks[] = {{108, 94}, {94, 92}, {90, 100}, {100, 90}};
    cv::Point2d first;
    for (std::size_t i = 0; i < std::size(clicks); ++i) {
        const cv::Point2d s = snap_to_corner(img, clicks[i].x, clicks[i].y);
        SCOPED_TRACE(i);
        EXPECT_LE(cv::norm(s - cv::Point2d(100, 100)), 1.0) << s;
        EXPECT_EQ(s.x, std::floor(s.x));
        EXPECT_EQ(s.y, std::floor(s.y));
        if (i == 0) first = s;
        EXPECT_EQ(s, first);  // the same corner pixel, whatever side the click came from
    }
}

TEST(SnapToCorner, ClickBeyondSnapRadiusStays) {
    const cv::Mat img = l_corner_image();
    const cv::Point2d s = snap_to_corner(img, 115, 80);  // 25 px from the corner
    EXPECT_EQ(s, cv::Point2d(115, 80));
    // A radius of 25 lets it through: proves the corner was in the window.
    const cv::Point2d wide = snap_to_corner(img, 115, 80, 30, 26);
    EXPECT_LE(cv::norm(wide - cv::Point2d(100, 100)), 1.0);
}

TEST(SnapToCorner, PlainGrassKeepsTheClickWithItsFraction) {
    const cv::Mat img(200, 200, CV_8UC3, kGrass);
    EXPECT_EQ(snap_to_corner(img, 50.25, 60.75), cv::Point2d(50.25, 60.75));
    // One whitish pixel in the window's corner widens to 9 pixels: too few.
    cv::Mat speck = img.clone();
    speck.at<cv::Vec3b>(31, 20) = {255, 255, 255};
    EXPECT_EQ(snap_to_corner(speck, 50.25, 60.75), cv::Point2d(50.25, 60.75));
}

TEST(SnapToCorner, WhiteJerseyCornerAttractsTheSnap) {
    cv::Mat img(200, 200, CV_8UC3, kGrass);
    cv::rectangle(img, cv::Rect(90, 80, 14, 24), cv::Scalar(245, 245, 245), cv::FILLED);
    const cv::Point2d s = snap_to_corner(img, 80, 70);  // ~14 px from the shirt's top-left corner
    EXPECT_LE(cv::norm(s - cv::Point2d(90, 80)), 1.5) << s;
}

TEST(SnapToCorner, OffImageClicksAreReturnedUnchanged) {
    const cv::Mat img = l_corner_image();
    struct Case {
        double x, y;
    } cases[] = {{-3, 100}, {200, 100}, {100, -0.5}, {100, 200}, {NAN, 100}, {1e300, 5}};
    for (const auto& c : cases) {
        const cv::Point2d s = snap_to_corner(img, c.x, c.y);
        if (std::isnan(c.x)) {
            EXPECT_TRUE(std::isnan(s.x));
        } else {
            EXPECT_EQ(s, cv::Point2d(c.x, c.y));
        }
        test_support::CaptureDiag cap;
        EXPECT_FALSE(find_line_intersection_nearby(img, c.x, c.y, 80, 60, 125, 110, 0.25,
                                                   std::string("  [x]")));
        EXPECT_EQ(cap.text(), "  [x] skip: predicted position off image\n");
    }
}

TEST(SnapToCorner, ClippedWindowAtLeftEdgeGivesImageCoordinates) {
    cv::Mat img(200, 200, CV_8UC3, kGrass);
    cv::line(img, {12, 100}, {80, 100}, kWhite, 1);
    cv::line(img, {12, 100}, {12, 180}, kWhite, 1);
    const cv::Point2d s = snap_to_corner(img, 2, 96);
    EXPECT_LE(cv::norm(s - cv::Point2d(12, 100)), 1.0) << s;
}

TEST(SnapToCorner, EquidistantCandidatesPreferUpperThenLeft) {
    // Two identical white blobs mirrored about the click; the click sits at
    // the exact centre of its window so both corners are equally far.
    cv::Mat img(100, 100, CV_8UC3, kGrass);
    cv::rectangle(img, cv::Rect(44, 30, 12, 8), kWhite, cv::FILLED);  // rows 30..37
    cv::rectangle(img, cv::Rect(44, 62, 12, 8), kWhite, cv::FILLED);  // rows 62..69 = 99-37..99-30
    const cv::Point2d upper = snap_to_corner(img, 49.5, 49.5);
    EXPECT_LT(upper.y, 49.5) << upper;
    EXPECT_LE(upper.x, 49.5) << upper;

    // Same row: the left one.
    // Four mirrored corners at one distance: upper row first, then the left one.
    cv::Mat side(100, 100, CV_8UC3, kGrass);
    cv::rectangle(side, cv::Rect(36, 40, 8, 20), kWhite, cv::FILLED);  // cols 36..43, rows 40..59
    cv::rectangle(side, cv::Rect(56, 40, 8, 20), kWhite, cv::FILLED);  // cols 56..63
    const cv::Point2d left = snap_to_corner(side, 49.5, 49.5);
    EXPECT_LT(left.x, 49.5) << left;
    EXPECT_LT(left.y, 49.5) << left;
}

TEST(LineIntersectionSearch, FindsCornerWithDistanceAndStrength) {
    const cv::Mat img = l_corner_image();
    const auto hit = find_line_intersection_nearby(img, 130, 70);
    ASSERT_TRUE(hit);
    EXPECT_LE(cv::norm(cv::Point2d(hit->x, hit->y) - cv::Point2d(100, 100)), 1.0);
    EXPECT_NEAR(hit->distance, std::hypot(hit->x - 130, hit->y - 70), 1e-9);
    EXPECT_GE(hit->harris_score, 0.25);
    EXPECT_LE(hit->harris_score, 1.0);
}

TEST(LineIntersectionSearch, RejectionLinesAreExact) {
    const cv::Mat grass(200, 200, CV_8UC3, kGrass);
    const cv::Mat white(200, 200, CV_8UC3, kWhite);
    const cv::Mat tiny(15, 200, CV_8UC3, kWhite);
    const cv::Mat lcorner = l_corner_image();
    struct Case {
        const char* what;
        const cv::Mat* img;
        double x, y;
        int window;
        double radius;
        std::string line;
    } cases[] = {
        {"grass", &grass, 100, 100, 80, 60,
         "  [P] skip: only 0 whitish pixels in 160\u00d7160 window"},
        {"grass w30", &grass, 100, 100, 30, 60,
         "  [P] skip: only 0 whitish pixels in 60\u00d760 window"},
        {"flat white", &white, 100, 100, 80, 60, "  [P] skip: no Harris response on white lines"},
        {"short image", &tiny, 100, 7, 80, 60, "  [P] skip: search window too small"},
        {"no window", &lcorner, 100, 100, 0, 60, "  [P] skip: empty search window"},
        {"too far", &lcorner, 70, 70, 80, 20,
         "  [P] skip: nearest corner 42px away (> snap_radius=20)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test_support::CaptureDiag cap;
        EXPECT_FALSE(find_line_intersection_nearby(*c.img, c.x, c.y, c.window, c.radius, 125, 110,
                                                   0.25, std::string("  [P]")));
        EXPECT_EQ(cap.lines(), std::vector<std::string>{c.line});
    }
}

TEST(LineIntersectionSearch, WeakNearestCornerIsRejectedWithoutFallback) {
    // A faint light-grey corner next to the point and a bright one further off.
    cv::Mat img(240, 240, CV_8UC3, cv::Scalar(100, 100, 100));
    cv::rectangle(img, cv::Rect(120, 120, 60, 60), cv::Scalar(195, 195, 195), cv::FILLED);
    cv::rectangle(img, cv::Rect(60, 60, 30, 30), kWhite, cv::FILLED);
    test_support::CaptureDiag cap;
    const auto hit =
        find_line_intersection_nearby(img, 125, 125, 80, 60, 125, 110, 0.25, std::string("  [W]"));
    EXPECT_FALSE(hit);
    const auto lines = cap.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("  [W] skip: Harris score 0.", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(" too weak (< 0.25) \u2014 likely a ghost match"), std::string::npos)
        << lines[0];
    // With the strength test relaxed the faint corner itself is returned, not the bright one.
    const auto relaxed = find_line_intersection_nearby(img, 125, 125, 80, 60, 125, 110, 0.0);
    ASSERT_TRUE(relaxed);
    EXPECT_LE(cv::norm(cv::Point2d(relaxed->x, relaxed->y) - cv::Point2d(120, 120)), 1.5);
    EXPECT_LT(relaxed->harris_score, 0.25);
}

TEST(LineIntersectionSearch, NoPrefixPrintsNothing) {
    const cv::Mat grass(200, 200, CV_8UC3, kGrass);
    test_support::CaptureDiag cap;
    EXPECT_FALSE(find_line_intersection_nearby(grass, 100, 100));
    EXPECT_EQ(cap.text(), "");
}

}  // namespace
