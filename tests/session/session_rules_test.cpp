// Exact rules of the session: settings clamps, page records, labels, player
// edits, the detection run's gate and de-duplication, arrows, field edits.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/imgcodecs.hpp>
#include <thread>

#include "io/data_url.hpp"
#include "render/pitch_drawing.hpp"
#include "session/api.hpp"
#include "session/records.hpp"
#include "session_fixtures.hpp"
#include "support/capture_diag.hpp"
#include "support/data_url.hpp"
#include "support/temp_dir.hpp"

using model::FrameSnapshot;
using people::Player;
using session::Api;
using session::json;
using namespace test_support;

namespace {

// The Api's detector and the calling test share one ScriptState, so a test keeps its own pointer
// and can still hold or release the detector after the Api is built.
std::unique_ptr<Api> scripted_api(std::shared_ptr<ScriptState> s) {
    return std::make_unique<Api>(Api::WindowAccessor{}, std::nullopt,
                                 scripted_factory(std::move(s)));
}

// Searches a snapshot and returns a copy of the first match, so the result stays valid when the
// session changes later. Gives nullopt when the label is absent, so test for that before using the
// arrow operator on it.
std::optional<Player> by_label(const Api& api, const std::string& label) {
    const FrameSnapshot f = api.frame_state();
    for (const auto& p : f.players)
        if (p.label && *p.label == label) return p;
    return std::nullopt;
}

}  // namespace

TEST(SessionSettings, ClampsNumbersAndKeepsOtherKeys) {
    Api api;
    EXPECT_EQ(api.get_settings()["pitch_w"], 80);
    // Numbers may come as text: "200" is parsed and then clamped to 130, and 0 players per team
    // rises to 1. "x" is no number, so refs stays at 1, and the unknown key theme is stored as
    // given.
    api.update_settings(json::parse(
        R"({"pitch_w": "200", "per_team": 0, "refs": "x", "team_a": "red", "theme": "dark"})"));
    const json s = api.get_settings();
    EXPECT_EQ(s["pitch_w"], 130);
    EXPECT_EQ(s["per_team"], 1);
    EXPECT_EQ(s["refs"], 1);
    EXPECT_EQ(s["team_a"], "red");
    EXPECT_EQ(s["theme"], "dark");

    struct Case {
        const char* key;
        json value;
        int expected;
    };
    // The rows run in order on one Api, and the order matters. "1e1" sets per_team to 10, and the
    // three unreadable values after it must leave that 10 alone. Fractions are cut, not rounded
    // (99.9 gives 99), and 1e300 must be clamped before it becomes an int, because no int can hold
    // it.
    const Case cases[] = {
        {"pitch_h", 14, 15},       {"pitch_h", 91, 90},     {"pitch_w", 99.9, 99},
        {"pitch_w", -25.5, 20},    {"refs", " 2 ", 2},      {"refs", 7, 3},
        {"per_team", "1e1", 10},   {"per_team", "", 10},    {"per_team", "nan", 10},
        {"per_team", nullptr, 10}, {"pitch_w", 1e300, 130},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(api.update_settings(json{{c.key, c.value}}), json({{"ok", true}}));
        EXPECT_EQ(api.get_settings()[c.key], c.expected) << c.key << " = " << c.value.dump();
    }
    // Not a record: an error, and nothing changes.
    EXPECT_EQ(api.update_settings(json::array({1, 2})),
              json({{"error", "Settings must be a record, not array"}}));
    // The last row above left pitch_w at 130, so this is the value that the rejected array must
    // not disturb.
    EXPECT_EQ(api.get_settings()["pitch_w"], 130);
}

TEST(SessionRecords, PlayerRecordDefaultsAndHex) {
    // Bgr lists blue first while the hex text starts with red. The first colour reads the same
    // both ways; the second proves the swap: blue 255, green 0, red 16 becomes 10 00 ff.
    EXPECT_EQ(people::bgr_to_hex({60, 180, 60}), "#3cb43c");
    EXPECT_EQ(people::bgr_to_hex({255, 0, 16}), "#1000ff");

    Player bare;
    bare.id = 4;
    bare.foot = {10, 20};
    const json r = session::player_to_js(bare);
    // Comparing the dumped text pins the key order as well as the values. A player without a team
    // colour gets the hex of (60, 180, 60), and a missing label is written as null rather than
    // left out.
    EXPECT_EQ(
        r.dump(),
        R"({"id":4,"foot_x":10,"foot_y":20,"bbox":[0,0,0,0],"role":"unknown","color_label":"unknown",)"
        R"("color_hex":"#3cb43c","conf":0,"label":null,"carried_over":false})");

    Player full = bare;
    full.conf = 0.456;
    full.team_color = people::Bgr{220, 90, 40};
    full.label = "C";
    full.carried_over = true;
    const json f = session::player_to_js(full);
    // Confidence is rounded to two places, so 0.456 becomes 0.46. The colour (220, 90, 40) is blue
    // dc, green 5a, red 28, hence #285adc.
    EXPECT_DOUBLE_EQ(f["conf"].get<double>(), 0.46);
    EXPECT_EQ(f["color_hex"], "#285adc");
    EXPECT_EQ(f["label"], "C");
    EXPECT_EQ(f["carried_over"], true);
}

TEST(SessionRecords, DataUrlIsDecodableJpeg) {
    cv::Mat img(40, 64, CV_8UC3, cv::Scalar(10, 200, 30));
    const std::string url = io::bgr_to_data_url(img);
    const std::string prefix = "data:image/jpeg;base64,";
    ASSERT_EQ(url.rfind(prefix, 0), 0u);
    const std::string b64 = url.substr(prefix.size());
    // Padded base64 has a length divisible by four, and a line break inside it would spoil the
    // URL.
    EXPECT_EQ(b64.size() % 4, 0u);
    EXPECT_EQ(b64.find('\n'), std::string::npos);
    const cv::Mat back = test_support::decode_jpeg_data_url(url);
    ASSERT_FALSE(back.empty());
    EXPECT_EQ(back.size(), img.size());
    // JPEG is lossy, so the green channel at the centre may differ from 200 by up to 4. An empty
    // image gives an empty string instead of a URL.
    EXPECT_NEAR(back.at<cv::Vec3b>(20, 32)[1], 200, 4);
    EXPECT_EQ(io::bgr_to_data_url(cv::Mat()), "");
}

TEST(SessionPlayers, AddedPlayersTakeRolesColoursAndFreeLabels) {
    Api api;
    give_photo(api, cv::Mat(400, 600, CV_8UC3, cv::Scalar(40, 130, 45)));
    for (int i = 0; i < 9; ++i) api.add_player(10 + i, 300, "green");
    ASSERT_EQ(api.frame_state().players.size(), 9u);
    for (int i = 0; i < 9; ++i) {
        // Ids count from 0 and labels from 1, so the player with id 3 wears "4".
        EXPECT_EQ(*api.frame_state().players[i].id, i);
        EXPECT_EQ(*api.frame_state().players[i].label, std::to_string(i + 1));
        EXPECT_EQ(*api.frame_state().players[i].role, "team_a");
    }
    // Deleting "4" frees it for the next team-A player.
    api.delete_player(3);
    // The freed label is used again but the id is not: the new player gets id 9. The foot is cut
    // to (50, -7), and the box is 30 wide and 60 high above it: 50 - 15 = 35, -7 - 60 = -67, 50 +
    // 15 = 65. A foot above the image's top edge is accepted.
    const json added = api.add_player(50.9, -7.9, "green");
    EXPECT_EQ(added["player"]["label"], "4");
    EXPECT_EQ(added["player"]["id"], 9);
    EXPECT_EQ(added["player"]["foot_x"], 50);
    EXPECT_EQ(added["player"]["foot_y"], -7);  // truncated toward zero
    EXPECT_EQ(added["player"]["bbox"], json::parse("[35,-67,65,-7]"));
    EXPECT_EQ(added["spotgram_b64"].get<std::string>().rfind("data:image/jpeg;base64,", 0), 0u);

    // Labels 1 to 9 are taken again, which leaves 10 and 11. A further team-A player is still
    // added, but with a null label.
    EXPECT_EQ(api.add_player(1, 1, "green")["player"]["label"], "10");
    EXPECT_EQ(api.add_player(1, 1, "green")["player"]["label"], "11");
    EXPECT_EQ(api.add_player(1, 1, "green")["player"]["label"], nullptr);  // pool used up

    // Team B draws on its own letters, so the empty team-A pool does not affect it.
    const json b = api.add_player(5, 5, "blue")["player"];
    EXPECT_EQ(b["role"], "team_b");
    EXPECT_EQ(b["label"], "A");
    const json ref = api.add_player(5, 5, "yellow")["player"];
    EXPECT_EQ(ref["role"], "ref");
    EXPECT_EQ(ref["label"], "R");
    const json ball = api.add_player(5, 5, "ball")["player"];
    EXPECT_EQ(ball["role"], "ball");
    EXPECT_EQ(ball["label"], nullptr);
    EXPECT_EQ(ball["color_hex"], "#f5f5f5");
    EXPECT_EQ(ball["color_label"], "ball");
    // A colour that is not blue, yellow or ball lands in team A here, and the colour name is kept
    // as given. A name the palette lacks, such as mauve, also keeps its place in team A but shows
    // the default hex.
    const json odd = api.add_player(5, 5, "purple")["player"];
    EXPECT_EQ(odd["role"], "team_a");
    EXPECT_EQ(odd["color_label"], "purple");
    const json unknown = api.add_player(5, 5, "mauve")["player"];
    EXPECT_EQ(unknown["color_hex"], "#3cb43c");
    EXPECT_EQ(unknown["role"], "team_a");
}

TEST(SessionPlayers, TeamBLabelsSkipI) {
    Api api;
    give_photo(api, cv::Mat(400, 600, CV_8UC3, cv::Scalar(40, 130, 45)));
    std::string labels;
    // Team B also has eleven labels, A to L without I, so the twelfth player gets none and shows
    // as a dash.
    for (int i = 0; i < 12; ++i) {
        const json p = api.add_player(i, 0, "blue")["player"];
        labels += p["label"].is_null() ? std::string("-") : p["label"].get<std::string>();
    }
    EXPECT_EQ(labels, "ABCDEFGHJKL-");
}

TEST(SessionPlayers, MoveClearsOverrideAndCarryMarkUnknownIdIsAnError) {
    Api api;
    give_photo(api, cv::Mat(400, 600, CV_8UC3, cv::Scalar(40, 130, 45)));
    api.add_player(100, 200, "green");
    // Both marks are set directly, because the move has to find them set for the checks below to
    // prove that it clears them.
    edit_frame(api, [](FrameSnapshot& f) {
        f.players[0].field_xy_override = cv::Point2d(3, 4);
        f.players[0].carried_over = true;
    });
    // Cutting toward zero turns 120.99 into 120 and -0.5 into 0. The label survives the move,
    // unlike the field override and the carried-over mark.
    api.move_player(0, 120.99, -0.5);
    EXPECT_EQ(api.frame_state().players[0].foot, cv::Point(120, 0));
    EXPECT_FALSE(api.frame_state().players[0].field_xy_override);
    EXPECT_FALSE(api.frame_state().players[0].carried_over);
    EXPECT_EQ(*api.frame_state().players[0].label, "1");
    const json r = api.move_player(77, 1, 1);
    EXPECT_EQ(r, json({{"error", "Player not found: 77"}}));
    EXPECT_EQ(api.frame_state().players[0].foot, cv::Point(120, 0));
}

TEST(SessionDetection, DedupRadiusFollowsTheShorterSide) {
    struct Case {
        cv::Size size;
        std::size_t survivors;
    };
    // Feet 11 px apart: radius 12 on 1000 x 800 drops the weaker one, radius
    // 10 on 600 x 400 keeps both.
    for (const Case& c : {Case{{1000, 800}, 1}, Case{{600, 400}, 2}}) {
        auto s = std::make_shared<ScriptState>();
        // Must equal the photo's size: the scripted detector answers with its boxes just for an
        // image of this size and gives nothing for others.
        s->full = c.size;
        const people::Detection strong = box_at(110, 200, 0.9);
        const people::Detection weak{95, 181, 125, 211, 0.6};  // foot (110, 211): 11 px below
        // The weaker box comes first, so a run that merely kept the input order would fail the
        // check on players[0].
        s->boxes = {weak, strong};
        auto api = scripted_api(s);
        give_photo(*api, painted_photo(c.size, {{strong, "green"}}));
        // Has to exist before the detection runs, or the log lines checked below would not be
        // captured.
        CaptureDiag diag;
        api->run_detection();
        ASSERT_EQ(api->frame_state().players.size(), c.survivors) << c.size;
        EXPECT_EQ(api->frame_state().players[0].foot, cv::Point(110, 200))
            << "most confident first";
        EXPECT_EQ(*api->frame_state().players[0].id, 0);
        const bool logged =
            diag.text().find("[detect] foot-dedup: 2 \u2192 1") != std::string::npos;
        // The de-duplication line is logged when a box was dropped and must be absent when both
        // survive.
        EXPECT_EQ(logged, c.survivors == 1);
        EXPECT_NE(diag.text().find("[detector] Scripted combined (pose + upper-body)"),
                  std::string::npos);
    }
}

TEST(SessionDetection, FieldGateIsStrictAtTwoMetres) {
    // plane X = 0.12 x - 36: foot x 100 -> field x -2.0 m (dropped), 101 -> -1.99 m (kept).
    for (const auto& [x, kept] : {std::pair{100, 0u}, std::pair{101, 1u}}) {
        auto s = std::make_shared<ScriptState>();
        s->full = {1000, 800};
        const auto d = box_at(x, 300, 0.9);
        s->boxes = {d};
        auto api = scripted_api(s);
        give_photo(*api, painted_photo(s->full, {{d, "green"}}));
        // For foot x 100 the plane X is 12 - 36 = -24, and 12 plane units make a metre, so the
        // field x is -2.0. Plane Y is 300, which is field y 50 - 25 = 25, the middle of the pitch,
        // so x alone decides.
        edit_frame(*api, [](FrameSnapshot& f) {
            f.homography = cv::Matx33d(0.12, 0, -36, 0, 1, 0, 0, 0, 1);
        });
        CaptureDiag diag;
        api->run_detection();
        EXPECT_EQ(api->frame_state().players.size(), kept) << "foot x " << x;
        EXPECT_NE(diag.text().find(fmt::format("[detect] field-coord gate kept {}/1", kept)),
                  std::string::npos)
            << diag.text();
    }
}

TEST(SessionDetection, NoDetectionsWithHomographyStillLogsGate) {
    auto s = std::make_shared<ScriptState>();
    s->full = {600, 400};
    auto api = scripted_api(s);
    give_photo(*api, painted_photo(s->full, {}));
    edit_frame(*api, [](FrameSnapshot& f) {
        f.homography = cv::Matx33d::eye();
        // Starts above zero so that the check below can see the run restart the ids, even though
        // it finds nobody.
        f.next_id = 5;
    });
    CaptureDiag diag;
    api->run_detection();
    EXPECT_TRUE(api->frame_state().players.empty());
    EXPECT_EQ(api->frame_state().next_id, 0);
    EXPECT_NE(diag.text().find("[detect] field-coord gate kept 0/0"), std::string::npos);
}

TEST(SessionDetection, LabelsRunLeftToRightOnTheField) {
    auto s = std::make_shared<ScriptState>();
    s->full = {1000, 800};
    // Confidence order differs from the left-to-right order.
    const auto a1 = box_at(700, 300, 0.9), a2 = box_at(200, 300, 0.8), a3 = box_at(450, 500, 0.7);
    const auto b1 = box_at(800, 600, 0.95), b2 = box_at(100, 600, 0.85);
    s->boxes = {a1, a2, a3, b1, b2};
    auto api = scripted_api(s);
    const cv::Mat photo = painted_photo(
        s->full, {{a1, "green"}, {a2, "green"}, {a3, "green"}, {b1, "blue"}, {b2, "blue"}});
    give_photo(*api, photo);
    // By confidence the boxes run b1, a1, b2, a2, a3. By x the greens are 200, 450, 700 and the
    // blues 100, 800, and the labels must follow x within each team.
    api->update_settings({{"refs", 0}});
    api->run_detection();
    ASSERT_EQ(api->frame_state().players.size(), 5u);
    EXPECT_EQ(by_label(*api, "1")->foot.x, 200);
    EXPECT_EQ(by_label(*api, "2")->foot.x, 450);
    EXPECT_EQ(by_label(*api, "3")->foot.x, 700);
    EXPECT_EQ(by_label(*api, "A")->foot.x, 100);
    EXPECT_EQ(by_label(*api, "B")->foot.x, 800);
    // Ids follow confidence: id 0 is the most confident.
    EXPECT_EQ(api->frame_state().players[0].foot, cv::Point(800, 600));
    EXPECT_EQ(*api->frame_state().players[0].id, 0);

    // With a mirrored homography the field order is the reverse of the image's.
    auto s2 = std::make_shared<ScriptState>();
    // ScriptState holds a mutex and cannot be copied, so the second script takes over the fields
    // one by one.
    s2->full = s->full;
    s2->boxes = s->boxes;
    auto mirrored = scripted_api(s2);
    give_photo(*mirrored, photo);
    mirrored->update_settings({{"refs", 0}});
    // Plane X is 900 - 0.9 x: foot x 700 goes to 270 (22.5 m), 450 to 495 (41.25 m) and 200 to 720
    // (60 m). All five feet land inside the 80 x 50 pitch, so the field gate drops none of them.
    edit_frame(*mirrored, [](FrameSnapshot& f) {
        f.homography = cv::Matx33d(-0.9, 0, 900, 0, 0.5, 0, 0, 0, 1);
    });
    mirrored->run_detection();
    // Asserted first, because the next lines go through the optional without a check.
    ASSERT_TRUE(by_label(*mirrored, "1"));
    EXPECT_EQ(by_label(*mirrored, "1")->foot.x, 700);
    EXPECT_EQ(by_label(*mirrored, "3")->foot.x, 200);
}

TEST(SessionField, StateArrowsAndOverrides) {
    Api api;
    give_photo(api, cv::Mat(400, 600, CV_8UC3, cv::Scalar(40, 130, 45)));
    EXPECT_EQ(api.get_field_state(), json({{"error", "No homography yet. Mark landmarks first."}}));

    // Image pixel (x, y) -> plane (12 x / 10, 12 y / 10): field x = x / 10, y = 50 - y / 10.
    edit_frame(api,
               [](FrameSnapshot& f) { f.homography = cv::Matx33d(1.2, 0, 0, 0, 1.2, 0, 0, 0, 1); });
    api.add_player(100, 200, "green");
    api.add_player(300, 100, "blue");
    edit_frame(api,
               [](FrameSnapshot& f) { f.players[1].field_xy_override = cv::Point2d(79.9, 49.9); });
    // The drawing is 80 x 16 + 2 x 60 = 1400 wide and 50 x 16 + 2 x 60 = 920 high. Player 1's
    // override (79.9, 49.9) is reported 0.3 m inside the lines, as (79.7, 49.7).
    const json st = api.get_field_state();
    EXPECT_EQ(st["pitch_img_w"], 1400);
    EXPECT_EQ(st["pitch_img_h"], 920);
    EXPECT_EQ(st["margin"], 60);
    EXPECT_DOUBLE_EQ(st["scale"].get<double>(), 16.0);
    EXPECT_EQ(st["pitch_w"], 80);
    EXPECT_EQ(st["pitch_h"], 50);
    EXPECT_DOUBLE_EQ(st["players"][0]["field_x"].get<double>(), 10.0);
    EXPECT_DOUBLE_EQ(st["players"][0]["field_y"].get<double>(), 30.0);
    EXPECT_DOUBLE_EQ(st["players"][1]["field_x"].get<double>(), 79.7);
    EXPECT_DOUBLE_EQ(st["players"][1]["field_y"].get<double>(), 49.7);
    EXPECT_EQ(st["players"][1]["label"], "A");
    EXPECT_EQ(st["team_a_direction"], "right");
    // Arrow A starts at three quarters of the 80 m length and B at one quarter; turning team A to
    // the left swaps them.
    EXPECT_DOUBLE_EQ(st["arrows"]["a"]["cx"].get<double>(), 60.0);
    EXPECT_DOUBLE_EQ(st["arrows"]["a"]["cy"].get<double>(), 3.0);
    EXPECT_DOUBLE_EQ(st["arrows"]["b"]["cx"].get<double>(), 20.0);

    api.update_settings({{"team_a_direction", "left"}});
    EXPECT_DOUBLE_EQ(api.get_field_state()["arrows"]["a"]["cx"].get<double>(), 20.0);
    EXPECT_DOUBLE_EQ(api.get_field_state()["arrows"]["b"]["cx"].get<double>(), 60.0);

    EXPECT_EQ(api.set_arrow_position("c", 1, 2), json({{"error", "unknown team c"}}));
    // Arrow positions are not clamped: 150.5 lies far beyond the 80 m pitch and comes back
    // unchanged.
    EXPECT_EQ(api.set_arrow_position("b", 150.5, -3), json({{"ok", true}}));
    EXPECT_DOUBLE_EQ(api.get_field_state()["arrows"]["b"]["cx"].get<double>(), 150.5);

    EXPECT_EQ(api.move_player_on_field(99, 1, 1),
              json({{"error", "Player not found: 99"}}));  // unknown id
    EXPECT_EQ(api.move_player_on_field(0, 40, 25), json({{"ok", true}}));
    EXPECT_DOUBLE_EQ(api.get_field_state()["players"][0]["field_x"].get<double>(), 40.0);
    // The reset returns the fresh field state. Player 0 is back at 10 m, the projection of its
    // foot, which shows that moving it on the field never touched the foot.
    const json reset = api.reset_field_positions();
    EXPECT_DOUBLE_EQ(reset["players"][0]["field_x"].get<double>(), 10.0);
    EXPECT_FALSE(api.frame_state().players[1].field_xy_override);

    // Without a homography the reset still clears the overrides, then reports the error.
    edit_frame(api, [](FrameSnapshot& f) {
        f.players[0].field_xy_override = cv::Point2d(1, 1);
        f.homography.reset();
    });
    EXPECT_EQ(api.reset_field_positions(),
              json({{"error", "No homography yet. Mark landmarks first."}}));
    EXPECT_FALSE(api.frame_state().players[0].field_xy_override);
}

TEST(SessionField, FinalDiagramClampsDotsAndDrawsArrows) {
    Api api;
    give_photo(api, cv::Mat(400, 600, CV_8UC3, cv::Scalar(40, 130, 45)));
    edit_frame(api,
               [](FrameSnapshot& f) { f.homography = cv::Matx33d(1.2, 0, 0, 0, 1.2, 0, 0, 0, 1); });
    // A team colour the palette lacks is still accepted as a setting; a fallback colour appears at
    // drawing time.
    api.update_settings({{"team_a", "red"}, {"team_b", "nonesuch"}});
    // Foot (-20, 400) projects to field (-2, 10): drawn at x = 0.3 m.
    api.add_player(-20, 400, "red");
    api.add_player(0, 0, "ball");
    // Puts the ball at the middle of the 80 x 50 pitch: pixel (60 + 40 x 16, 60 + 25 x 16) = (700,
    // 460).
    edit_frame(api, [](FrameSnapshot& f) { f.players[1].field_xy_override = cv::Point2d(40, 25); });
    const cv::Mat plain = api.render_final_pitch(false);
    ASSERT_EQ(plain.size(), cv::Size(1400, 920));
    const people::Bgr red = *people::palette_color("red");
    // The dot's centre is x = 60 + 0.3 x 16 = 64.8 and y = 60 + (50 - 10) x 16 = 700. Note that
    // at() takes the row first.
    const cv::Vec3b at =
        plain.at<cv::Vec3b>(700 + 8, 64 + 10);  // inside the dot, clear of the label
    EXPECT_EQ(cv::Vec3b(red.b, red.g, red.r), at);
    // Ball at the centre spot: near-white disc.
    EXPECT_EQ(plain.at<cv::Vec3b>(460 - 6, 700), cv::Vec3b(245, 245, 245));

    const cv::Mat arrows = api.render_final_pitch(true);
    // Arrow A (red, pointing right) centred at (60, 3) m -> pixel (1020, 812).
    EXPECT_EQ(arrows.at<cv::Vec3b>(812, 1020), cv::Vec3b(red.b, red.g, red.r));
    // Arrow B's name is not in the palette: (220, 88, 40) at (20, 3) m -> (380, 812).
    EXPECT_EQ(arrows.at<cv::Vec3b>(812, 380), cv::Vec3b(220, 88, 40));
    // The same pixel is white without arrows, so the blue above comes from the arrow.
    EXPECT_EQ(plain.at<cv::Vec3b>(812, 380), cv::Vec3b(255, 255, 255));
}

TEST(SessionField, UncalibratedPreviewSpreadsFeet) {
    Api api;
    give_photo(api, cv::Mat(400, 600, CV_8UC3, cv::Scalar(40, 130, 45)));
    api.add_player(100, 200, "green");
    // Called for its side effect: rendering stores field_xy on the players. A lone foot has no
    // spread in either direction and lands on (0, 0).
    api.render_spotgram();
    ASSERT_TRUE(api.frame_state().players[0].field_xy);
    EXPECT_EQ(*api.frame_state().players[0].field_xy, cv::Point2d(0, 0));
    api.add_player(300, 50, "blue");
    const cv::Mat img = api.render_spotgram();
    EXPECT_EQ(img.size(), cv::Size(1100, 754));
    // With two feet the extremes are stretched over 105 x 68: x 100 and 300 become 0 and 105, y 50
    // and 200 become 0 and 68. Player 0 therefore moves although its foot did not.
    EXPECT_EQ(*api.frame_state().players[0].field_xy, cv::Point2d(0, 68));
    EXPECT_EQ(*api.frame_state().players[1].field_xy, cv::Point2d(105, 0));
}

TEST(SessionProjection, ForwardAndInverse) {
    Api api;
    EXPECT_FALSE(api.project_foot_to_field({1, 2}));
    // Maps image (100, 200) to plane (120, 360): field (10, 50 - 30 = 20).
    edit_frame(api,
               [](FrameSnapshot& f) { f.homography = cv::Matx33d(1.2, 0, 0, 0, 1.8, 0, 0, 0, 1); });
    const auto f = api.project_foot_to_field({100, 200});
    ASSERT_TRUE(f);
    EXPECT_NEAR(f->x, 10.0, 1e-5);
    EXPECT_NEAR(f->y, 20.0, 1e-5);
    // The inverse runs the same steps backwards: field (10, 20) is plane (120, 30 x 12 = 360),
    // which is image (100, 200).
    const auto back = api.project_field_to_image({10, 20});
    ASSERT_TRUE(back);
    EXPECT_NEAR(back->x, 100.0, 1e-6);
    EXPECT_NEAR(back->y, 200.0, 1e-6);
}

TEST(SessionLocking, UnlockedEditRunsWhileALockedDetectionIsHeld) {
    auto s = std::make_shared<ScriptState>();
    s->full = {600, 400};
    // Set before the thread starts, so no lock is needed. From here on a detector call blocks
    // until release(), so the setup on this thread must not trigger one.
    s->hold = true;
    auto api = scripted_api(s);
    TempDir dir;
    give_photo(*api, painted_photo(s->full, {}), (dir.path() / "painted.png").string());
    api->add_player(10, 10, "green");
    edit_frame(*api, [](FrameSnapshot& f) {
        f.homography = cv::Matx33d::eye();
        f.src_quad = std::vector<cv::Point2f>{{0, 0}, {600, 0}, {600, 400}, {0, 400}};
    });

    std::thread redetect([&] { api->redetect_with_landmarks(); });
    // Waits without a time limit: if the redetect call ended before reaching the detector, the
    // test would hang here.
    s->wait_until_inside();
    // The locked call is inside the detector: an unlocked edit goes through …
    const json moved = api->move_player(0, 50, 60);
    // Keep to EXPECT while the threads run. A failing ASSERT would leave the test at once, and
    // destroying a thread that was not joined ends the whole program.
    EXPECT_TRUE(moved.contains("spotgram_b64"));
    // … while a second locked call waits for the lock.
    std::atomic<bool> undone{false};
    std::thread undo_call([&] {
        api->undo();
        undone = true;
    });
    // Gives the undo time to finish if the lock does not stop it; without the pause the check
    // could pass before that thread had even started.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(undone.load());
    // Must come before the joins, since the held detector call, and the undo waiting behind it,
    // cannot end until then.
    s->release();
    redetect.join();
    undo_call.join();
    EXPECT_TRUE(undone.load());
}
