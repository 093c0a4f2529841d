/*
 * Checks how a frame snapshot becomes positions in metres and how those are written as CSV and
 * JSON. One snapshot with four differently built people goes through frame_positions with and
 * without a homography, and both results are passed together to positions_csv and positions_json.
 * The expected text therefore depends on the values set at the start of the first test.
 */
#include "animation/positions.hpp"

#include <gtest/gtest.h>

#include "people/jersey.hpp"

namespace {

people::Player dot(cv::Point foot, std::optional<std::string> label, std::string role,
                   std::optional<people::Bgr> colour = std::nullopt) {
    people::Player p;
    p.foot = foot;
    p.label = std::move(label);
    p.role = std::move(role);
    p.team_color = colour;
    return p;
}

}  // namespace

TEST(Positions, EveryDotWhereTheDiagramPutsIt) {
    model::FrameSnapshot snap;
    // Plane = 12 x image: foot (x, y) -> field (x, 68 - y) on a 68 m wide pitch.
    snap.homography = cv::Matx33d(12, 0, 0, 0, 12, 0, 0, 0, 1);
    auto seven = dot({30, 40}, "7", "team_a", people::palette_color("white"));
    auto moved = dot({1, 1}, "C", "team_b", people::palette_color("blue"));
    moved.field_xy_override = cv::Point2d(50.126, 20.004);  // placed by hand on the diagram
    // Foot (-2, 70) gives field (-2, 68 - 70) = (-2, -2), which is kept and not clamped to the
    // pitch. The colour is in BGR order, so {1, 2, 3} is written as #030201, red first.
    auto carried = dot({-2, 70}, std::nullopt, "team_b", people::Bgr{1, 2, 3});
    carried.carried_over = true;  // outside the lines: the data keeps where it stands
    auto ball = dot({52, 34}, std::nullopt, "ball");
    snap.players = {seven, moved, carried, ball};

    // The digits in the name are milliseconds: 0012345 gives 12.345 s.
    const auto f = animation::frame_positions("/f/frame_0012345.jpg", snap, 68);
    ASSERT_TRUE(f.time_s);
    EXPECT_DOUBLE_EQ(*f.time_s, 12.345);
    ASSERT_EQ(f.people.size(), 4u);
    EXPECT_EQ(f.people[0].label, "7");
    EXPECT_EQ(f.people[0].team_color, "white");
    EXPECT_DOUBLE_EQ(f.people[0].x_m, 30);
    EXPECT_DOUBLE_EQ(f.people[0].y_m, 28);
    EXPECT_TRUE(f.people[0].checked);
    // Positions are rounded to hundredths of a metre: 50.126 becomes 50.13 and 20.004 becomes
    // 20.00.
    EXPECT_DOUBLE_EQ(f.people[1].x_m, 50.13);
    EXPECT_DOUBLE_EQ(f.people[1].y_m, 20.0);
    EXPECT_EQ(f.people[2].team_color, "#030201");
    EXPECT_FALSE(f.people[2].checked);
    EXPECT_DOUBLE_EQ(f.people[2].x_m, -2);
    EXPECT_DOUBLE_EQ(f.people[2].y_m, -2);
    EXPECT_EQ(f.people[3].role, "ball");
    EXPECT_EQ(f.people[3].team_color, "green");  // no colour: the default dot colour

    // A photo: no time; without a camera only the hand-placed dot has a place.
    snap.homography.reset();
    const auto photo = animation::frame_positions("/p/match.jpg", snap, 68);
    EXPECT_FALSE(photo.time_s);
    ASSERT_EQ(photo.people.size(), 1u);
    EXPECT_EQ(photo.people[0].label, "C");

    // The frame column is the index in the list passed in, so the photo is 1 although it has no
    // time.
    const std::string csv = animation::positions_csv({f, photo});
    EXPECT_EQ(csv,
              "time_s,frame,label,role,team_color,x_m,y_m,checked\n"
              "12.345,0,7,team_a,white,30.00,28.00,true\n"
              "12.345,0,C,team_b,blue,50.13,20.00,true\n"
              "12.345,0,,team_b,#030201,-2.00,-2.00,false\n"
              "12.345,0,,ball,green,52.00,34.00,true\n"
              ",1,C,team_b,blue,50.13,20.00,true\n");

    const auto j = animation::positions_json({f, photo}, 105, 68);
    EXPECT_EQ(j["pitch"]["length_m"], 105);
    ASSERT_EQ(j["frames"].size(), 2u);
    EXPECT_EQ(j["frames"][0]["frame"], 0);
    EXPECT_EQ(j["frames"][0]["time_s"], 12.345);
    EXPECT_EQ(j["frames"][0]["path"], "/f/frame_0012345.jpg");
    EXPECT_EQ(j["frames"][0]["people"][1]["x_m"], 50.13);
    // A missing label is null in JSON, while the CSV above leaves the field empty.
    EXPECT_EQ(j["frames"][0]["people"][2]["label"], nullptr);
    EXPECT_EQ(j["frames"][0]["people"][2]["checked"], false);
    EXPECT_TRUE(j["frames"][1]["time_s"].is_null());
}

TEST(Positions, FieldsThatHoldASeparatorAreQuoted) {
    animation::FramePositions f;
    f.key = "x.jpg";
    animation::PersonPosition p;
    p.label = "a,\"b\"";
    p.role = "team_a";
    p.team_color = "white";
    // p sets no position or checked flag, so the row shows the defaults 0.00, 0.00 and true. The
    // label is wrapped in quotes because of its comma, and its inner quotes are doubled.
    f.people = {p};
    EXPECT_EQ(animation::positions_csv({f}),
              "time_s,frame,label,role,team_color,x_m,y_m,checked\n"
              ",0,\"a,\"\"b\"\"\",team_a,white,0.00,0.00,true\n");
}
