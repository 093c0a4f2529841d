/*
 * Checks the drawn pitch through its pixels and the scaling behind it through its numbers.
 * Expected markings are worked out in metres from the scaled dimensions, turned into pixels by the
 * canvas's own m2p, then probed for exact black or white. That makes the marking checks depend on
 * m2p, whose values are pinned separately against literal pixels. The last tests cover rejected
 * sizes and the independence of each returned image from earlier ones.
 */
#include "render/pitch_drawing.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace render;

namespace {

// Exact match on all three channels, so a grey pixel counts as neither black nor white. The point
// must lie inside the image, as at() does not check it in release builds.
bool black(const render::PitchCanvas& c, cv::Point p) {
    return c.image.at<cv::Vec3b>(p) == cv::Vec3b(0, 0, 0);
}
bool white(const render::PitchCanvas& c, cv::Point p) {
    return c.image.at<cv::Vec3b>(p) == cv::Vec3b(255, 255, 255);
}

// Whether any pixel within r of p is black (lines are 2 px thick).
bool black_near(const render::PitchCanvas& c, cv::Point p, int r = 2) {
    for (int dy = -r; dy <= r; ++dy)
        for (int dx = -r; dx <= r; ++dx) {
            const cv::Point q(p.x + dx, p.y + dy);
            // The bounds test comes first and short-circuits, so a window that overlaps the image
            // border never reads outside it.
            if (q.inside(cv::Rect(0, 0, c.image.cols, c.image.rows)) && black(c, q)) return true;
        }
    return false;
}

}  // namespace

TEST(PitchDrawing, CanvasGeometry) {
    struct Case {
        double L, W;
        double scale;
        cv::Size size;
    };
    // The scale is the width less both 60 px margins, over the length: 1280 / 80 = 16. The height
    // follows as W * scale + 120, so 50 * 16 + 120 = 920, and the fraction is dropped: 68 * 1280 /
    // 105 + 120 = 948.95 gives 948.
    const std::vector<Case> cases{{80, 50, 16.0, {1400, 920}},
                                  {105, 68, 1280.0 / 105, {1400, 948}},
                                  {20, 90, 64.0, {1400, 5880}},
                                  {100, 35, 12.8, {1400, 568}}};
    for (const Case& c : cases) {
        const render::PitchCanvas pc = render::draw_standard_pitch_from_size({c.L, c.W});
        EXPECT_DOUBLE_EQ(pc.scale, c.scale) << c.L << "x" << c.W;
        EXPECT_EQ(pc.image.size(), c.size) << c.L << "x" << c.W;
        EXPECT_EQ(pc.image.type(), CV_8UC3);
        EXPECT_EQ(pc.pitch_size, (pitch::PitchSize{c.L, c.W}));
    }
    const render::PitchCanvas p = render::draw_pitch();
    EXPECT_DOUBLE_EQ(p.scale, 980.0 / 105);
    EXPECT_EQ(p.image.size(), cv::Size(1100, 754));
    EXPECT_EQ(p.pitch_size, (pitch::PitchSize{105, 68}));
    // Width and margin of the caller's choice: (700 - 2 * 30) / 80 = 8 px per metre, and 50 * 8 +
    // 60 = 460.
    const render::PitchCanvas small = render::draw_standard_pitch_from_size({80, 50}, 700, 30);
    EXPECT_EQ(small.image.size(), cv::Size(700, 460));
}

TEST(PitchDrawing, MetresToPixels) {
    const render::PitchCanvas c = render::draw_standard_pitch_from_size({80, 50});
    EXPECT_EQ(c.m2p(0, 0), cv::Point(60, 60));
    EXPECT_EQ(c.m2p(80, 50), cv::Point(1340, 860));
    EXPECT_EQ(c.m2p(40, 25), cv::Point(700, 460));
    // 60 + 0.99 and 60 + 1.99 become 60 and 61; rounding would give 61 and 62.
    EXPECT_EQ(c.m2p(0.99 / 16, 1.99 / 16), cv::Point(60, 61)) << "truncated, not rounded";
    const render::PitchCanvas p = render::draw_pitch();
    EXPECT_EQ(p.m2p(0, 0), cv::Point(60, 60));
    EXPECT_EQ(p.m2p(105, 68), cv::Point(1040, 694));  // 60 + 634.67 truncated
    EXPECT_EQ(p.m2p(52.5, 34), cv::Point(550, 377));
}

TEST(PitchDrawing, ScaledMarkingSizes) {
    // Depths and extents alike scale with the length, by 80 / 105: 16.5 becomes 12.571 and 40.3
    // becomes 30.705. The circle keeps its 9.15 m.
    const pitch::PitchDims d = pitch::scaled_pitch_dims(80, 50);
    EXPECT_NEAR(d.penalty_depth, 12.571, 1e-3);
    EXPECT_NEAR(d.penalty_extent, 30.705, 1e-3);
    EXPECT_NEAR(d.goal_depth, 4.190, 1e-3);
    EXPECT_NEAR(d.goal_extent, 13.958, 1e-3);
    EXPECT_NEAR(d.spot_distance, 8.381, 1e-3);
    EXPECT_DOUBLE_EQ(d.circle_radius, 9.15);
    const pitch::PitchDims full = pitch::scaled_pitch_dims(105, 68);
    EXPECT_DOUBLE_EQ(full.penalty_depth, 16.5);
    EXPECT_DOUBLE_EQ(full.penalty_extent, 40.3);
    EXPECT_DOUBLE_EQ(full.goal_depth, 5.5);
    EXPECT_DOUBLE_EQ(full.goal_extent, 18.32);
    EXPECT_DOUBLE_EQ(full.spot_distance, 11.0);
    // Scaling by length alone would make the penalty area 40.3 * 100 / 105 = 38.4 m across on a
    // pitch 35 m wide, so the extents are capped at a share of the width.
    const pitch::PitchDims wide = pitch::scaled_pitch_dims(100, 35);
    EXPECT_DOUBLE_EQ(wide.penalty_extent, 0.85 * 35);
    EXPECT_DOUBLE_EQ(wide.goal_extent, 0.45 * 35);
    EXPECT_DOUBLE_EQ(pitch::scaled_pitch_dims(40, 25).circle_radius, 5.0);
}

TEST(PitchDrawing, ArcHalfAngles) {
    struct Case {
        double L, deg;
    };
    // The half angle is acos((penalty depth - spot distance) / radius): at 105 m, acos(5.5 / 9.15)
    // = 53.05 degrees. At 73 m and 40 m the radius is an eighth of the length, so it shrinks along
    // with the area and the angle stays at 65.23.
    for (const Case& c : std::vector<Case>{{105, 53.05}, {80, 62.74}, {73, 65.23}, {40, 65.23}}) {
        const pitch::PitchDims d = pitch::scaled_pitch_dims(c.L, 0.65 * c.L);
        EXPECT_NEAR(pitch::penalty_arc_half_angle(d).value(), c.deg, 0.005) << c.L;
    }
    // At 200 m the area's front is 5.5 * 200 / 105 = 10.48 m from the spot, beyond the 9.15 m
    // radius, so the result is empty.
    EXPECT_FALSE(pitch::penalty_arc_half_angle(pitch::scaled_pitch_dims(200, 100)))
        << "radius inside the area: no arc";
}

TEST(PitchDrawing, MarkingsAreWhereTheyBelong80x50) {
    const render::PitchCanvas c = render::draw_standard_pitch_from_size({80, 50});
    const pitch::PitchDims d = pitch::scaled_pitch_dims(80, 50);
    // Boundary, halfway line, centre circle (146 px), centre spot.
    EXPECT_TRUE(black_near(c, c.m2p(0, 25)));
    EXPECT_TRUE(black_near(c, c.m2p(80, 10)));
    EXPECT_TRUE(black_near(c, c.m2p(20, 0)));
    EXPECT_TRUE(black_near(c, c.m2p(40, 5)));
    EXPECT_TRUE(black_near(c, cv::Point(700 + 146, 460)));
    EXPECT_TRUE(white(c, cv::Point(700 + 140, 460)));
    // Four pixels to the side is clear of the halfway line, so only a filled centre spot can make
    // this black.
    EXPECT_TRUE(black(c, cv::Point(700 + 4, 460)));
    // Penalty-area front and goal-area front at both ends, penalty spots.
    EXPECT_TRUE(black_near(c, c.m2p(d.penalty_depth, 25 - d.penalty_extent / 2 + 1)));
    EXPECT_TRUE(black_near(c, c.m2p(80 - d.penalty_depth, 25 + d.penalty_extent / 2 - 1)));
    EXPECT_TRUE(black_near(c, c.m2p(d.goal_depth, 25)));
    EXPECT_TRUE(black_near(c, c.m2p(80 - d.goal_depth, 25)));
    EXPECT_TRUE(black(c, c.m2p(d.spot_distance, 25)));
    EXPECT_TRUE(black(c, c.m2p(80 - d.spot_distance, 25)));
    // The arc bulges towards the halfway line and not behind the spot.
    const int r = static_cast<int>(9.15 * 16);
    // The arcs are centred on the penalty spots and share the centre circle's radius, 9.15 * 16 =
    // 146 px after truncation.
    const cv::Point left_spot = c.m2p(d.spot_distance, 25),
                    right_spot = c.m2p(80 - d.spot_distance, 25);
    EXPECT_TRUE(black_near(c, left_spot + cv::Point(r, 0)));
    EXPECT_TRUE(black_near(c, right_spot - cv::Point(r, 0)));
    // This point is 8.38 m from the goal line and 9.15 m off the centre line, inside a penalty
    // area 12.57 m deep that reaches 15.35 m to each side, so a full circle would show here.
    EXPECT_FALSE(black_near(c, left_spot + cv::Point(0, r))) << "arc only outside the area";
    // Nothing but markings: a corner of the margin and the pitch interior stay white.
    EXPECT_TRUE(white(c, {5, 5}));
    EXPECT_TRUE(white(c, c.m2p(30, 10)));
}

TEST(PitchDrawing, StandardDrawerAt105x68MatchesTheFixedPitchInMetres) {
    const render::PitchCanvas a = render::draw_standard_pitch_from_size({105, 68}, 1100, 60);
    const render::PitchCanvas b = render::draw_pitch(1100, 60);
    EXPECT_EQ(a.image.size(), b.image.size());
    // NORM_INF is the largest difference in any channel of any pixel, so zero means the images are
    // identical.
    EXPECT_EQ(cv::norm(a.image, b.image, cv::NORM_INF), 0.0);
}

TEST(PitchDrawing, BadSizesAreRejected) {
    EXPECT_THROW(render::draw_standard_pitch_from_size({0, 50}), std::invalid_argument);
    EXPECT_THROW(render::draw_standard_pitch_from_size({80, -1}), std::invalid_argument);
    // Two 60 px margins exceed the 100 px width, which leaves no room for a pitch.
    EXPECT_THROW(render::draw_standard_pitch_from_size({80, 50}, 100, 60), std::invalid_argument);
}

TEST(PitchDrawing, RepeatedDrawsAreFreshIdenticalCopies) {
    // The clone owns its pixels. A plain cv::Mat copy shares its buffer, so scribbling on a shared
    // image would change the reference too and hide the difference.
    const cv::Mat first = render::draw_standard_pitch_from_size({80, 50}).image.clone();
    // A caller drawing on its pitch must not change the next one handed out,
    // nor must drawing other sizes in between.
    render::PitchCanvas scribbled = render::draw_standard_pitch_from_size({80, 50});
    scribbled.image.setTo(cv::Scalar(0, 0, 255));
    for (int length : {60, 70, 90, 100, 105, 110}) {
        const render::PitchCanvas other =
            render::draw_standard_pitch_from_size({double(length), 50});
        EXPECT_EQ(other.pitch_size.length, length);
    }
    const render::PitchCanvas again = render::draw_standard_pitch_from_size({80, 50});
    // Stops the test here on a mismatch, since cv::norm throws when the sizes differ.
    ASSERT_EQ(again.image.size(), first.size());
    EXPECT_EQ(cv::norm(again.image, first, cv::NORM_INF), 0.0);
    // Both canvases are still alive, so different addresses mean separate buffers.
    EXPECT_NE(again.image.data, scribbled.image.data);
    EXPECT_DOUBLE_EQ(again.scale, 16.0);

    const cv::Mat regulation = render::draw_pitch().image.clone();
    // Blackens a temporary canvas; if draw_pitch handed out shared pixels, the next call would
    // return a black image.
    render::draw_pitch().image.setTo(cv::Scalar(0, 0, 0));
    EXPECT_EQ(cv::norm(render::draw_pitch().image, regulation, cv::NORM_INF), 0.0);
}
