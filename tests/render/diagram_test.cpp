/*
 * Draws dots, labels and whole diagrams into small images and reads back single pixels, pixel
 * counts and centroids. The three diagram renderers place a player differently: the plain one uses
 * his field position in metres, the calibrated one maps his foot through a homography and then to
 * metres, and the rectified one warps the photo itself and puts the dot at the warped foot. For
 * the first two, a blank pitch serves both to turn metres into pixels and as the background to
 * subtract, so that what remains is the dots.
 */
#include "render/diagram.hpp"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "render/pitch_drawing.hpp"

using namespace render;

namespace {

const people::Bgr RED{40, 40, 220}, BLUE{220, 90, 40};

// Takes x before y, while OpenCV's at() wants the row first.
cv::Vec3b px(const cv::Mat& img, cv::Point p) {
    return img.at<cv::Vec3b>(p.y, p.x);
}
cv::Vec3b vec(people::Bgr c) {
    return cv::Vec3b(c.b, c.g, c.r);
}

// The foot is a dummy here; the plain spotgram has to place this player by field_xy alone.
people::Player at_field(double x, double y, std::optional<people::Bgr> color = std::nullopt) {
    people::Player p;
    p.foot = {0, 0};
    p.field_xy = cv::Point2d(x, y);
    p.team_color = color;
    return p;
}

// Leaves field_xy empty, so only renderers that work from the foot can place this player.
people::Player at_foot(int x, int y, std::optional<people::Bgr> color = std::nullopt) {
    people::Player p;
    p.foot = {x, y};
    p.team_color = color;
    return p;
}

// Pixels of `colour` inside the square of half-size `r` + 3 around `c`.
int count_colour(const cv::Mat& img, cv::Point c, int r, cv::Vec3b colour) {
    int n = 0;
    // The square may reach past the image, as it does around column 1399 of a 1400 pixel wide
    // output, so each pixel is checked against the borders before it is read.
    for (int y = c.y - r - 3; y <= c.y + r + 3; ++y)
        for (int x = c.x - r - 3; x <= c.x + r + 3; ++x)
            if (x >= 0 && y >= 0 && x < img.cols && y < img.rows && px(img, {x, y}) == colour) ++n;
    return n;
}

}  // namespace

// The samples lie 3 px either side of the ring's radius, which is 16 for a player, 10 for the ball
// and 11 for a preview. The background is pure white so that the ball's 245 fill can be told from
// untouched paper.
TEST(DotStyles, PlayerBallAndPreviewDots) {
    cv::Mat img(100, 300, CV_8UC3, cv::Scalar(255, 255, 255));
    render::draw_player_dot(img, {50, 50}, RED, std::nullopt);
    render::draw_ball_dot(img, {150, 50});
    render::draw_preview_dot(img, {250, 50}, BLUE);
    // Fill inside, black ring at the radius, untouched outside.
    EXPECT_EQ(px(img, {50, 50}), vec(RED));
    EXPECT_EQ(px(img, {50 + 13, 50}), vec(RED));
    EXPECT_EQ(px(img, {50 + 16, 50}), cv::Vec3b(0, 0, 0));
    EXPECT_EQ(px(img, {50 + 19, 50}), cv::Vec3b(255, 255, 255));
    EXPECT_EQ(px(img, {150, 50}), cv::Vec3b(245, 245, 245));
    EXPECT_EQ(px(img, {150 + 10, 50}), cv::Vec3b(0, 0, 0));
    EXPECT_EQ(px(img, {150 + 9, 50}), cv::Vec3b(0, 0, 0));  // 3 px ring reaches inside
    EXPECT_EQ(px(img, {150 + 13, 50}), cv::Vec3b(255, 255, 255));
    EXPECT_EQ(px(img, {250 + 8, 50}), vec(BLUE));
    EXPECT_EQ(px(img, {250 + 11, 50}), cv::Vec3b(0, 0, 0));
    EXPECT_EQ(px(img, {250 + 14, 50}), cv::Vec3b(255, 255, 255));
}

TEST(DotLabel, CentredWhiteOnBlackOutlineAndSkippedWhenSmall) {
    for (const std::string label : {"1", "11", "C", "R2"}) {
        cv::Mat img(80, 80, CV_8UC3, cv::Scalar(40, 40, 220));
        render::draw_dot_label(img, {40, 40}, label, 16);
        // The text's ink (white) is balanced about the centre.
        cv::Mat white;
        // The red dot cannot pass as ink: its blue and green are 40, far below 230.
        cv::inRange(img, cv::Scalar(230, 230, 230), cv::Scalar(255, 255, 255), white);
        // With the binary flag each ink pixel weighs one, so m00 is their count and m10 / m00
        // their mean column. The assertion on m00 also keeps the divisions below from dividing by
        // zero.
        const cv::Moments m = cv::moments(white, true);
        ASSERT_GT(m.m00, 5) << label;
        EXPECT_NEAR(m.m10 / m.m00, 40, 2.5) << label;
        EXPECT_NEAR(m.m01 / m.m00, 40, 2.5) << label;
        // A dark (anti-aliased black) outline surrounds it; the red dot's grey is 93.
        cv::Mat grey;
        cv::cvtColor(img, grey, cv::COLOR_BGR2GRAY);
        EXPECT_GT(cv::countNonZero(grey < 50), 20) << label;
    }
    cv::Mat untouched(40, 40, CV_8UC3, cv::Scalar(1, 2, 3));
    // Three reasons to draw nothing: a radius too small for text, no label, and an empty label.
    render::draw_dot_label(untouched, {20, 20}, "7", 5);
    render::draw_dot_label(untouched, {20, 20}, std::nullopt, 16);
    render::draw_dot_label(untouched, {20, 20}, "", 16);
    // countNonZero takes a single channel, so the three colour channels are laid out side by side
    // first.
    EXPECT_EQ(cv::countNonZero(untouched.reshape(1) !=
                               cv::Mat(40, 40, CV_8UC3, cv::Scalar(1, 2, 3)).reshape(1)),
              0);
}

TEST(RenderSpotgram, DotsAtMappedPositionsWithClampAndSkip) {
    const render::PitchCanvas blank = render::draw_pitch();
    // A position 4.9 m outside the pitch is pulled back to its edge, but 110.0, exactly 5 m beyond
    // the goal line, is already too far.
    std::vector<people::Player> players = {
        at_field(52.5, 34.0, RED),   // centre
        at_field(-4.9, 72.9, BLUE),  // clamped to the bottom-left corner
        at_field(110.0, 30.0, RED),  // outside the strict window: skipped
        at_field(0.0, 0.0),          // no team colour: default green
    };
    people::Player no_xy = at_foot(10, 10, RED);  // no field_xy: not drawn
    players.push_back(no_xy);
    const cv::Mat img = render::render_spotgram(players);
    ASSERT_EQ(img.size(), cv::Size(1100, 754));
    EXPECT_EQ(px(img, blank.m2p(52.5, 34.0) + cv::Point(5, 5)), vec(RED));
    // This pixel lies diagonally outside the pitch corner, so the clamped dot must spill into the
    // margin rather than be cut off at the lines.
    EXPECT_EQ(px(img, blank.m2p(0, 68) + cv::Point(-6, 6)), vec(BLUE));
    EXPECT_EQ(px(img, blank.m2p(0, 0) + cv::Point(-6, -6)), vec(people::DEFAULT_TEAM_COLOR));
    // Looks where the skipped player would have landed had he been clamped to the goal line.
    EXPECT_EQ(count_colour(img, blank.m2p(105, 30), 11, vec(RED)), 0);
    // Nothing else changed: only three dots were drawn.
    cv::Mat diff;
    cv::absdiff(img, blank.image, diff);
    cv::Mat changed;
    cv::cvtColor(diff, changed, cv::COLOR_BGR2GRAY);
    const int area = cv::countNonZero(changed);
    // Each dot may change about 200 to 500 pixels, so the bounds for three are 600 and 1500.
    EXPECT_GT(area, 3 * 200);
    EXPECT_LT(area, 3 * 500);
}

TEST(RenderCalibratedSpotgram, ProjectsClampsAndSkipsOffPhotoFeet) {
    // Image pixels are plane pixels halved: plane = 2 * image.
    const cv::Matx33d H(2, 0, 0, 0, 2, 0, 0, 0, 1);
    const cv::Size photo(700, 500);
    const pitch::PitchSize pitch = pitch::STANDARD_PITCH;
    const render::PitchCanvas blank = render::draw_standard_pitch_from_size(pitch);
    struct Case {
        cv::Point foot;
        bool drawn;
        cv::Point2d metres;  // where the dot must be
    };
    // The plane has 12 pixels to the metre: foot (315, 204) gives (630, 408), which is (52.5, 34).
    // Column 699 gives 116.5 m and is clamped to 0.3 m inside the goal line. Column -24 would be
    // only 4 m outside the pitch, so it is the photo's border, not the distance, that rules it
    // out.
    const Case cases[] = {
        {{315, 204}, true, {52.5, 34.0}},
        {{-24, 120}, false, {}},                // outside the photo
        {{699, 120}, true, {105 - 0.3, 20.0}},  // x = width - 1: drawn, clamped to the goal line
        {{700, 120}, false, {}},                // x = width: skipped
        {{3, 499}, true, {0.5, 68 - 0.3}},
    };
    // One player per picture, so that any difference from the blank pitch belongs to his dot.
    for (const auto& c : cases) {
        const cv::Mat img = render::render_calibrated_spotgram({at_foot(c.foot.x, c.foot.y, BLUE)},
                                                               H, pitch, photo);
        ASSERT_EQ(img.size(), blank.image.size());
        cv::Mat diff;
        cv::absdiff(img, blank.image, diff);
        cv::Mat grey;
        cv::cvtColor(diff, grey, cv::COLOR_BGR2GRAY);
        if (!c.drawn) {
            EXPECT_EQ(cv::countNonZero(grey), 0) << c.foot;
            continue;
        }
        const cv::Point centre = blank.m2p(c.metres.x, c.metres.y);
        EXPECT_EQ(px(img, centre), vec(BLUE)) << c.foot;
        EXPECT_EQ(px(img, centre + cv::Point(16, 0)), cv::Vec3b(0, 0, 0)) << c.foot;
        // The middle of all changed pixels must match too, which a dot shifted sideways would fail
        // even if the samples above hit it.
        const cv::Moments m = cv::moments(grey > 0, true);
        EXPECT_NEAR(m.m10 / m.m00, centre.x, 1.0) << c.foot;
    }
}

TEST(RenderCalibratedSpotgram, FootBeyondTheGoalLineLandsInside) {
    // Plane x = 12 * (image x - 100): image x 52 maps to -4 m.
    const cv::Matx33d H(12, 0, -1200, 0, 12, 0, 0, 0, 1);
    const cv::Mat img =
        render::render_calibrated_spotgram({at_foot(52, 20, RED)}, H, {105, 68}, {2000, 2000});
    const render::PitchCanvas blank = render::draw_standard_pitch_from_size({105, 68});
    // Row 20 gives plane y 240, or 20 m, so only x is clamped. The photo is large enough that the
    // foot counts as on it.
    EXPECT_EQ(px(img, blank.m2p(0.3, 20) + cv::Point(4, 4)), vec(RED));
}

TEST(RenderRectifiedSpotgram, SizesWashOutlineAndDots) {
    struct Case {
        cv::Size2d plane;
        cv::Size expected;
    };
    // The output is 1400 pixels wide whatever the plane's shape, and the height follows: 680 *
    // 1400 / 1050 = 906.7, rounded to 907.
    for (const Case c : {Case{{1050, 680}, {1400, 907}}, Case{{680, 1050}, {1400, 2162}}}) {
        // A white photo the size of the plane, mapped one to one.
        const cv::Mat photo(static_cast<int>(c.plane.height), static_cast<int>(c.plane.width),
                            CV_8UC3, cv::Scalar(255, 255, 255));
        const cv::Matx33d I = cv::Matx33d::eye();
        const std::vector<cv::Point2f> quad = {
            {0, 0},
            {static_cast<float>(c.plane.width), 0},
            {static_cast<float>(c.plane.width), static_cast<float>(c.plane.height)},
            {0, static_cast<float>(c.plane.height)}};
        const cv::Mat out = render::render_rectified_spotgram(photo, I, c.plane, {}, quad);
        ASSERT_EQ(out.size(), c.expected);
        // White stays white under the wash; the outline runs along the border.
        EXPECT_EQ(px(out, {out.cols / 2, out.rows / 2}), cv::Vec3b(255, 255, 255));
        EXPECT_EQ(px(out, {out.cols / 2, 0}), cv::Vec3b(0, 0, 0));
        EXPECT_EQ(px(out, {0, out.rows / 2}), cv::Vec3b(0, 0, 0));
    }
}

TEST(RenderRectifiedSpotgram, WashLiftsAndDesaturatesColours) {
    const cv::Mat photo(680, 1050, CV_8UC3, cv::Scalar(60, 180, 60));  // HSV (60, 170, 180)
    const cv::Mat out =
        render::render_rectified_spotgram(photo, cv::Matx33d::eye(), {1050, 680}, {});
    cv::Mat hsv;
    // One pixel is enough as the photo is a single colour; no outline or players are passed that
    // could cover it.
    cv::cvtColor(out(cv::Rect(600, 400, 1, 1)), hsv, cv::COLOR_BGR2HSV);
    const cv::Vec3b v = hsv.at<cv::Vec3b>(0, 0);
    EXPECT_NEAR(v[0], 60, 1);
    EXPECT_NEAR(v[1], 119, 2);  // 170 * 0.7
    EXPECT_NEAR(v[2], 199, 2);  // 180 * 1.05 + 10
    // Where the photo does not reach, the output stays white.
    const cv::Mat small(100, 100, CV_8UC3, cv::Scalar(0, 0, 0));
    // The black photo ends at 100 * 1400 / 1050 = 133 output pixels, far from the pixel sampled
    // below.
    const cv::Mat part =
        render::render_rectified_spotgram(small, cv::Matx33d::eye(), {1050, 680}, {});
    EXPECT_EQ(px(part, {1000, 800}), cv::Vec3b(255, 255, 255));
}

TEST(RenderRectifiedSpotgram, DotsAtWarpedFeetAndOffOutputLeftOut) {
    const cv::Mat photo(680, 1050, CV_8UC3, cv::Scalar(255, 255, 255));
    // At 4/3 output pixels per plane pixel, the second foot lands at column 1398, just inside, and
    // the third at 1413, past the last column 1399.
    const std::vector<people::Player> players = {at_foot(525, 340, RED), at_foot(1049, 679, BLUE),
                                                 at_foot(1060, 100, RED)};
    const cv::Mat out =
        render::render_rectified_spotgram(photo, cv::Matx33d::eye(), {1050, 680}, players);
    const double s = 1400.0 / 1050;
    EXPECT_EQ(px(out, {static_cast<int>(525 * s), static_cast<int>(340 * s)}), vec(RED));
    EXPECT_EQ(px(out, {static_cast<int>(1049 * s) - 6, static_cast<int>(679 * s) - 6}), vec(BLUE));
    // The third player must be dropped, not clamped: a dot pulled back to the right edge would
    // show up in this count.
    EXPECT_EQ(count_colour(out, {1399, static_cast<int>(100 * s)}, 14, vec(RED)), 0);
}
