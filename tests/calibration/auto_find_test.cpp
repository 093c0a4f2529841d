/*
 * Checks the automatic landmark search on drawn pictures, where the right place of each landmark
 * follows from arithmetic. One set of pitch sizes gives the picture, the homography from image to
 * plane and the expected image points, so these must change together. Each test hands the search a
 * picture, a homography and the landmarks already placed, then compares what was added and what
 * was skipped, by reason. Where a test also reads the log, it holds the lines against the same
 * numbers; CaptureDiag has to exist before the search runs to collect them.
 */
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "calibration/user_homography.hpp"
#include "pitch/landmarks.hpp"
#include "support/capture_diag.hpp"

namespace {

using calibration::LandmarkMap;

constexpr double L = 80, W = 50;
constexpr int kOffset = 10;  // the pitch is drawn 10 px inside the photo

// A straight top-down "photo" of an 80 x 50 m pitch: 12 px per metre, white
// 3 px lines on grass; image = plane + 10 px.
cv::Mat top_down_photo() {
    cv::Mat img(600 + 2 * kOffset, 960 + 2 * kOffset, CV_8UC3, cv::Scalar(40, 130, 50));
    const cv::Scalar white(255, 255, 255);
    // Field y grows upwards in the picture while image rows grow downwards, so y is flipped: fy =
    // 50 lands on row 10, fy = 0 on row 610.
    auto px = [](double fx, double fy) {
        return cv::Point(int(std::lround(kOffset + 12 * fx)),
                         int(std::lround(kOffset + 12 * (W - fy))));
    };
    // The areas are scaled by the length, 80 / 105 = 0.762, also across the pitch: P is about
    // 12.57 m. The circle below keeps its 9.15 m, a radius of 110 px.
    const double sf = L / 105, P = 16.5 * sf, E = 40.3 * sf, G = 5.5 * sf, F = 18.32 * sf;
    cv::rectangle(img, px(0, W), px(L, 0), white, 3);
    cv::line(img, px(L / 2, 0), px(L / 2, W), white, 3);
    cv::circle(img, px(L / 2, W / 2), int(std::lround(12 * 9.15)), white, 3);
    cv::rectangle(img, px(0, (W + E) / 2), px(P, (W - E) / 2), white, 3);
    cv::rectangle(img, px(L - P, (W + E) / 2), px(L, (W - E) / 2), white, 3);
    cv::rectangle(img, px(0, (W + F) / 2), px(G, (W - F) / 2), white, 3);
    cv::rectangle(img, px(L - G, (W + F) / 2), px(L, (W - F) / 2), white, 3);
    return img;
}

cv::Matx33d photo_to_plane() {
    return {1, 0, -kOffset, 0, 1, -kOffset, 0, 0, 1};
}

// The mapping of px above without the rounding: the centre (40, 25) gives (490, 310).
cv::Point2d true_image_point(cv::Point2d field) {
    return {kOffset + 12 * field.x, kOffset + 12 * (W - field.y)};
}

TEST(AutoFindLandmarks, SkipsPlacedSpotsAndBorderAndFindsLineCorners) {
    const cv::Mat photo = top_down_photo();
    LandmarkMap placed;
    for (const char* n : {"Near-left corner", "Near-right corner", "Far-left corner",
                          "Far-right corner", "Center spot"}) {
        const auto f = *pitch::field_landmark_point({L, W}, n);
        placed.set(n, {f, true_image_point(f)});
    }
    test_support::CaptureDiag cap;
    const auto r = calibration::find_landmarks_automatically(photo, photo_to_plane(), L, W, placed);

    EXPECT_EQ(r.skipped.already_placed, 5);
    // The centre spot is already placed and counts only as that, so two of the three spots are
    // left here.
    EXPECT_EQ(r.skipped.spot, 2);
    EXPECT_EQ(r.skipped.off_screen, 2);  // both halfway-line ends lie 10 px from the border
    EXPECT_EQ(r.skipped.total() + int(r.added.size()), 19);
    // Every painted corner inside the photo is found: circle sides, areas' field corners.
    EXPECT_EQ(r.added.size(), 10u);

    // Found landmarks come in catalogue order, on their painted corners (3 px
    // lines: the corners of the paint lie up to ~4 px from the centre-line point).
    const auto catalogue = pitch::get_field_landmarks({L, W});
    // next never moves back, so a name that stands earlier in the catalogue than the one before it
    // is not found and next runs to the end.
    std::size_t next = 0;
    for (const auto& [name, lm] : r.added) {
        while (next < catalogue.size() && catalogue[next].name != name) ++next;
        ASSERT_LT(next, catalogue.size()) << name << " out of catalogue order";
        EXPECT_EQ(lm.field, catalogue[next].field);
        EXPECT_LE(cv::norm(lm.image - true_image_point(lm.field)), 5.0) << name;
        EXPECT_EQ(lm.image.x, std::floor(lm.image.x));
    }

    const auto lines = cap.lines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[1], "[auto-find] scanning 19 candidates\u2026");
    int found_lines = 0;
    for (const auto& l : lines) found_lines += l.find("] FOUND at (") != std::string::npos;
    EXPECT_EQ(found_lines, int(r.added.size()));
    // The last three counts are filled in from the result, so log and result must agree.
    EXPECT_EQ(lines.back(),
              fmt::format("[auto-find] added {}/19; skipped: {{'already_placed': 5, 'spot': 2, "
                          "'off_screen': 2, 'no_white_pixels': {}, 'weak_harris': {}, "
                          "'too_far_from_prediction': {}}}",
                          r.added.size(), r.skipped.no_white_pixels, r.skipped.weak_harris,
                          r.skipped.too_far_from_prediction));
}

TEST(AutoFindLandmarks, FoundLineCarriesPositionDistanceAndStrength) {
    const cv::Mat photo = top_down_photo();
    // A homography 8 px off: predictions miss by 8 px, the search corrects them.
    const cv::Matx33d shifted{1, 0, -kOffset - 8, 0, 1, -kOffset, 0, 0, 1};
    LandmarkMap placed;
    test_support::CaptureDiag cap;
    const auto r = calibration::find_landmarks_automatically(photo, shifted, L, W, placed);
    ASSERT_FALSE(r.added.empty());
    const auto& [name, lm] = r.added.front();
    // The prediction is 8 px off, so staying within 5 px means that the point was really moved
    // towards the paint.
    EXPECT_LE(cv::norm(lm.image - true_image_point(lm.field)), 5.0);
    bool seen = false;
    for (const auto& l : cap.lines()) {
        if (l.rfind("  [" + name + "] FOUND at (", 0) == 0) {
            seen = true;
            EXPECT_NE(l.find(fmt::format("({:.0f},{:.0f}) dist=", lm.image.x, lm.image.y)),
                      std::string::npos)
                << l;
            EXPECT_NE(l.find("px harris="), std::string::npos) << l;
        }
    }
    // Without this the checks in the loop could pass by never running.
    EXPECT_TRUE(seen);
}

TEST(AutoFindLandmarks, GrassOnlyPhotoCountsMissingPaint) {
    const cv::Mat grass(620, 980, CV_8UC3, cv::Scalar(40, 130, 50));
    LandmarkMap placed;
    test_support::CaptureDiag cap;
    const auto r = calibration::find_landmarks_automatically(grass, photo_to_plane(), L, W, placed);
    EXPECT_TRUE(r.added.empty());
    EXPECT_EQ(r.skipped.spot, 3);
    EXPECT_EQ(r.skipped.off_screen, 6);  // four corners and both halfway-line ends
    // With 3 spots and 6 off screen this accounts for all 19 candidates.
    EXPECT_EQ(r.skipped.no_white_pixels, 10);
    const auto lines = cap.lines();
    bool saw_skip = false;
    for (const auto& l : lines)
        saw_skip |=
            l == "  [Center circle: near side] skip: only 0 whitish pixels in 160\u00d7160 window";
    EXPECT_TRUE(saw_skip);
    EXPECT_EQ(lines.back(),
              "[auto-find] added 0/19; skipped: {'already_placed': 0, 'spot': 3, 'off_screen': 6, "
              "'no_white_pixels': 10, 'weak_harris': 0, 'too_far_from_prediction': 0}");
}

TEST(AutoFindLandmarks, NonFiniteHomographyCountsOffScreen) {
    const cv::Mat grass(620, 980, CV_8UC3, cv::Scalar(40, 130, 50));
    const cv::Matx33d bad{NAN, 0, 0, 0, 1, 0, 0, 0, 1};
    LandmarkMap placed;
    test_support::CaptureDiag cap;
    const auto r = calibration::find_landmarks_automatically(grass, bad, L, W, placed);
    EXPECT_TRUE(r.added.empty());
    // All 19 but the three spots, which are sorted out before their position matters.
    EXPECT_EQ(r.skipped.off_screen, 16);
}

}  // namespace
