#include "render/dot_layout.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

#include "people/roster.hpp"
#include "render/diagram.hpp"
#include "render/pitch_drawing.hpp"

using render::DotAnchor;
using render::lay_out_dots;

namespace {

const people::Bgr RED{40, 40, 220}, YELLOW{40, 220, 240};

double gap_needed(const DotAnchor& a, const DotAnchor& b) {
    return a.radius + b.radius + render::kDotGapShare * std::min(a.radius, b.radius);
}

// The smallest distance between two placed dots less the room they need.
double worst_overlap(const std::vector<DotAnchor>& in, const std::vector<render::PlacedDot>& out) {
    double worst = -1e9;
    for (std::size_t i = 0; i < in.size(); ++i)
        for (std::size_t j = i + 1; j < in.size(); ++j)
            worst = std::max(worst, gap_needed(in[i], in[j]) - cv::norm(out[i].at - out[j].at));
    return worst;
}

int pixels_of(const cv::Mat& img, people::Bgr c) {
    int n = 0;
    for (int y = 0; y < img.rows; ++y)
        for (int x = 0; x < img.cols; ++x) {
            const cv::Vec3b v = img.at<cv::Vec3b>(y, x);
            n += v[0] == c.b && v[1] == c.g && v[2] == c.r;
        }
    return n;
}

}  // namespace

TEST(DotLayout, DotsApartStayWhereThePeopleStand) {
    const std::vector<DotAnchor> in = {{{100, 100}, 16}, {{200, 100}, 16}, {{100, 140}, 16}};
    const auto out = lay_out_dots(in);
    ASSERT_EQ(out.size(), in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        EXPECT_EQ(out[i].at, in[i].at);
        EXPECT_FALSE(out[i].leader);
    }
}

TEST(DotLayout, OverlappingDotsArePushedApartJustEnough) {
    struct Case {
        const char* what;
        std::vector<DotAnchor> dots;
    };
    const std::vector<Case> cases = {
        {"two on one spot", {{{300, 300}, 16}, {{300, 300}, 16}}},
        {"a referee half under a player", {{{300, 300}, 16}, {{310, 304}, 16}}},
        {"three in a row", {{{300, 300}, 16}, {{305, 300}, 16}, {{310, 300}, 16}}},
        {"a crowded goal mouth",
         {{{300, 300}, 16},
          {{302, 301}, 16},
          {{298, 303}, 16},
          {{305, 296}, 16},
          {{301, 299}, 16},
          {{296, 298}, 16},
          {{304, 304}, 16},
          {{300, 306}, 10}}},
    };
    for (const auto& c : cases) {
        const auto out = lay_out_dots(c.dots);
        EXPECT_LE(worst_overlap(c.dots, out), 0.01) << c.what;
        // Nobody is sent across the pitch: a crowd of n spreads over a few radii.
        for (std::size_t i = 0; i < c.dots.size(); ++i) {
            const double moved = cv::norm(out[i].at - c.dots[i].at);
            EXPECT_LT(moved, 16.0 * (1 + std::sqrt(double(c.dots.size())))) << c.what;
            EXPECT_EQ(out[i].leader, moved > 0.5 * c.dots[i].radius) << c.what;
        }
        // The same dots lay out the same way every time.
        const auto again = lay_out_dots(c.dots);
        for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i].at, again[i].at) << c.what;
    }
    // Two on one spot part symmetrically, each with a leader back to it.
    const auto two = lay_out_dots({{{300, 300}, 16}, {{300, 300}, 16}});
    EXPECT_NEAR(cv::norm(two[0].at - two[1].at), 16 + 16 + 16 * render::kDotGapShare, 1e-6);
    EXPECT_NEAR(cv::norm((two[0].at + two[1].at) * 0.5 - cv::Point2d(300, 300)), 0, 1e-6);
    EXPECT_TRUE(two[0].leader && two[1].leader);
}

TEST(DotLayout, DotsKeepInsideTheirBounds) {
    // Two people in the corner flag: pushed apart along the goal line, not off the pitch.
    const cv::Rect2d bounds(52, 52, 1296, 816);
    const std::vector<DotAnchor> in = {{{52, 52}, 16}, {{53, 52}, 16}, {{52, 53}, 16}};
    const auto out = lay_out_dots(in, bounds);
    for (const auto& p : out) {
        EXPECT_GE(p.at.x, bounds.x);
        EXPECT_GE(p.at.y, bounds.y);
        EXPECT_LE(p.at.x, bounds.x + bounds.width);
        EXPECT_LE(p.at.y, bounds.y + bounds.height);
    }
    EXPECT_LE(worst_overlap(in, out), 0.01);
}

TEST(DotLayout, TheRefereeUnderAPlayerShowsOnTheDiagram) {
    // The referee's dot right under a player's: drawn one over the other, the
    // referee's yellow was hidden behind the red "9".
    render::PitchCanvas canvas = render::draw_standard_pitch_from_size({80, 50});
    const cv::Point2d spot(canvas.m2p(40, 25));
    render::draw_laid_out_dots(canvas.image,
                               {{spot + cv::Point2d(2, 1), YELLOW, std::string("R"), false},
                                {spot, RED, std::string("9"), false}},
                               16, render::canvas_bounds(canvas));
    const int disc = static_cast<int>(M_PI * 14 * 14);  // inside the ring, less the label
    EXPECT_GT(pixels_of(canvas.image, YELLOW), disc / 2);
    EXPECT_GT(pixels_of(canvas.image, RED), disc / 2);
    // A leader line runs back to where they stand: dark pixels on the spot.
    const cv::Vec3b at = canvas.image.at<cv::Vec3b>(cv::Point(spot));
    EXPECT_LT(at[0] + at[1] + at[2], 3 * 90);
}

TEST(DotLayout, ThePhotoCarriesTheDiagramsLabelsAtTheFeet) {
    const cv::Mat photo(720, 1280, CV_8UC3, cv::Scalar(40, 130, 45));
    const std::vector<render::PhotoMark> marks = {
        {{400, 500}, RED, std::string("9"), false},
        {{402, 501}, YELLOW, std::string("R"), false},
        {{900, 300}, people::BALL_COLOR, std::nullopt, true}};
    const cv::Mat out = render::label_photo(photo, marks);
    ASSERT_EQ(out.size(), photo.size());
    EXPECT_EQ(pixels_of(photo, {40, 130, 45}), photo.rows * photo.cols)
        << "the photo itself is left as it was";
    EXPECT_GT(pixels_of(out, RED), 100);
    EXPECT_GT(pixels_of(out, YELLOW), 100);
    EXPECT_GT(pixels_of(out, people::BALL_COLOR), 30);
    // The labels are written in white inside the two dots by the feet.
    int bright = 0;
    for (int y = 460; y < 540; ++y)
        for (int x = 360; x < 440; ++x) {
            const cv::Vec3b v = out.at<cv::Vec3b>(y, x);
            bright += std::min({v[0], v[1], v[2]}) > 200;
        }
    EXPECT_GT(bright, 10);
}

TEST(DiagramLegend, NamesEveryRoleShown) {
    people::Player a, ar, ball;
    a.role = "team_a";
    ar.role = "ar";
    ball.role = "ball";
    const auto shown = render::shown_roles({a, ar, ball});
    const auto legend = render::team_legend("white", "blue", std::string("yellow"), shown);
    std::vector<std::string> texts;
    for (const auto& e : legend) texts.push_back(e.text);
    EXPECT_EQ(texts,
              (std::vector<std::string>{"Team A (white)", "Team B (blue)", "Referee (yellow)",
                                        "Assistant referee (yellow)", "Ball"}));
    EXPECT_EQ(legend[3].color, people::AR_COLOR);
    // Nothing but the teams when no referee colour is set and none is shown.
    EXPECT_EQ(render::team_legend("red", "green", std::nullopt, {}).size(), 2u);
}
