// Team changes of placed dots, team colours following the settings, and
// carried-over dots following the people detected on a new frame.
#include <gtest/gtest.h>

#include "io/data_url.hpp"
#include "people/jersey.hpp"
#include "session/api.hpp"
#include "session/operations.hpp"
#include "session_fixtures.hpp"
#include "support/edit_frame.hpp"

using people::Player;
using session::Api;
using session::json;
using namespace test_support;

namespace {

// Finds the dot by its id, so a check does not depend on the order of the players. It returns a
// copy, which keeps its values when the frame changes later. An unknown id throws, which fails the
// test at once instead of comparing an empty player.
Player by_id(const Api& api, int id) {
    for (const auto& p : api.frame_state().players)
        if (p.id && *p.id == id) return p;
    throw std::runtime_error("no player " + std::to_string(id));
}

// The colour must be a name the palette knows, because the lookup is dereferenced without a check.
std::string hex_of(const char* colour) {
    return people::bgr_to_hex(*people::palette_color(colour));
}

// Builds a dot as it looks after being brought over from another frame: flagged as carried, with a
// middling confidence. An empty label leaves the field unset, as the ball needs, and a colour the
// palette lacks falls back to 245, 245, 245.
Player carried(int id, cv::Point foot, const std::string& role, const std::string& label,
               const char* colour) {
    Player p;
    p.id = id;
    p.foot = foot;
    p.role = role;
    if (!label.empty()) p.label = label;
    p.team_color = people::palette_color(colour).value_or(people::Bgr{245, 245, 245});
    p.color_label = "carried";
    p.conf = 0.5;
    p.carried_over = true;
    return p;
}

}  // namespace

TEST(TeamChange, NewRoleTakesItsColourAndTheNextLabelOfItsPool) {
    Api api;
    give_photo(api, cv::Mat(400, 600, CV_8UC3, cv::Scalar(40, 130, 45)));
    // Ids count up from 0 in the order of adding, so the green dots are 0, 1, 2 and the blue ones
    // 3, 4. Id 1 therefore carries the label "2".
    for (int x : {100, 200, 300}) api.add_player(x, 300, "green");  // 1 2 3
    for (int x : {150, 250}) api.add_player(x, 300, "blue");        // A B

    struct Case {
        json ids;
        const char* role;
        std::vector<std::pair<int, json>> labels;  // id -> label after the change
        const char* colour;                        // of the changed dots
    };
    // The cases share one session and build on each other, so their order matters: the second
    // finds "2" free only because the first released it. The third lists id 4 before id 3, yet 3
    // gets "R" because it stands at x 150 and 4 at x 250.
    const Case cases[] = {
        // "2" goes to team B: the next letter, team B's colour; "2" is free again.
        {json::array({1}), "team_b", {{1, "C"}, {0, "1"}, {2, "3"}}, "blue"},
        // Back to team A: the free number "2".
        {json::array({1}), "team_a", {{1, "2"}}, "green"},
        // Two at once are numbered left to right on the field (by image x here).
        {json::array({4, 3}), "ref", {{3, "R"}, {4, "R2"}}, "yellow"},
        // Assistants get a label of their own pool and their own colour.
        {json::array({3}), "ar", {{3, "AR1"}, {4, "R2"}}, nullptr},
        // A dot already of that role keeps its label.
        {json::array({0}), "team_a", {{0, "1"}}, "green"},
    };
    for (const auto& c : cases) {
        const json r = session::dispatch(api, "change_player_role", json::array({c.ids, c.role}));
        ASSERT_FALSE(r.contains("error")) << r.dump();
        ASSERT_EQ(r["players"].size(), 5u);
        // Searching backwards from position 0 can match only at the start, so this tests the
        // prefix.
        EXPECT_EQ(r["spotgram_b64"].get<std::string>().rfind("data:image/jpeg;base64,", 0), 0u);
        // The list also names dots outside the request, which shows that the others are not
        // renumbered: id 4 stays "R2" after "R" is given up.
        for (const auto& [id, label] : c.labels) {
            const Player p = by_id(api, id);
            EXPECT_EQ(p.label ? json(*p.label) : json(nullptr), label) << c.role << " id " << id;
        }
        for (const auto& id : c.ids) {
            const Player p = by_id(api, id.get<int>());
            EXPECT_EQ(*p.role, c.role);
            EXPECT_EQ(people::bgr_to_hex(p.team_color_or_default()),
                      c.colour ? hex_of(c.colour) : std::string("#ffff00"));
        }
    }
}

TEST(TeamChange, BadRequestsChangeNothing) {
    Api api;
    give_photo(api, cv::Mat(400, 600, CV_8UC3, cv::Scalar(40, 130, 45)));
    api.add_player(100, 300, "green");
    // The second request mixes the existing id 0 with the unknown 9. It must be refused as a
    // whole, so the checks after the loop still find dot 0 in team A with its label.
    const struct {
        json args;
        const char* error;
    } cases[] = {
        {json::array({json::array({0}), "goalkeeper"}), "Unknown role: goalkeeper"},
        {json::array({json::array({0, 9}), "team_b"}), "Player not found: 9"},
        {json::array({0, "team_b"}), "player_ids must be a list of player ids"},
        {json::array({json::array({"0"}), "team_b"}), "player_ids must be a list of player ids"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(session::dispatch(api, "change_player_role", c.args), json({{"error", c.error}}));
    EXPECT_EQ(*api.frame_state().players[0].role, "team_a");
    EXPECT_EQ(*api.frame_state().players[0].label, "1");

    api.update_settings({{"ref_color", ""}});
    EXPECT_EQ(api.change_player_role(json::array({0}), "ref"),
              json({{"error", "Set a referee colour under Match first."}}));
}

TEST(TeamChange, ChangingATeamColourRecoloursItsDots) {
    Api api;
    give_photo(api, cv::Mat(400, 600, CV_8UC3, cv::Scalar(40, 130, 45)));
    api.add_player(100, 300, "green");
    api.add_player(200, 300, "blue");
    api.add_player(300, 300, "ball");
    api.update_settings({{"team_a", "red"}, {"per_team", 7}});
    // Reads the frame anew at each call, so the same index shows the colour after the latest
    // settings change.
    auto hex = [&](int i) {
        return people::bgr_to_hex(api.frame_state().players[i].team_color_or_default());
    };
    EXPECT_EQ(hex(0), hex_of("red"));
    EXPECT_EQ(hex(1), hex_of("blue"));
    EXPECT_EQ(hex(2), "#f5f5f5");
    api.update_settings({{"team_b", "white"}});
    EXPECT_EQ(hex(1), hex_of("white"));
}

TEST(FollowPlayers, CarriedDotsTakeTheDetectedPositionsAndKeepTheirNames) {
    auto s = std::make_shared<ScriptState>();
    s->full = {1000, 800};
    // 12 px per metre: 30 px is 2.5 m.
    const auto green_moved = box_at(330, 310, 0.9), blue_moved = box_at(620, 290, 0.8);
    // Some 58 m down the pitch at 12 px per metre (700 / 12), so it lies on the field only with
    // the 68 m width set below, not with the default 50 m.
    const auto newcomer = box_at(100, 700, 0.85);
    s->boxes = {green_moved, blue_moved, newcomer};
    Api api(Api::WindowAccessor{}, std::nullopt, scripted_factory(s));
    // Shirts are painted where the scripted boxes lie, so the photo shows a team colour at each
    // detection.
    give_photo(api,
               painted_photo(s->full,
                             {{green_moved, "green"}, {blue_moved, "blue"}, {newcomer, "green"}}));
    api.update_settings({{"refs", 0}, {"pitch_w", 105}, {"pitch_h", 68}});
    edit_frame(api, [](model::FrameSnapshot& f) {
        f.homography = cv::Matx33d::eye();
        f.players = {carried(0, {300, 300}, "team_a", "1", "green"),
                     carried(1, {600, 300}, "team_b", "A", "blue"),
                     carried(2, {800, 600}, "team_a", "2", "green"),
                     carried(3, {500, 500}, "ball", "", "white")};
        // Must lie above the ids written by hand, 0 to 3; the newcomer then becomes id 4.
        f.next_id = 4;
    });

    const json r = session::dispatch(api, "follow_players", json::array());
    ASSERT_FALSE(r.contains("error")) << r.dump();
    // Dots 0 and 1 are followed, 2 and the ball stay unmatched, and the newcomer is added, which
    // makes 4 + 1 = 5 players.
    EXPECT_EQ(r["followed"], 2);
    EXPECT_EQ(r["unmatched"], 2);
    EXPECT_EQ(r["added"], 1);
    ASSERT_EQ(api.frame_state().players.size(), 5u);

    const Player one = by_id(api, 0);
    EXPECT_EQ(one.foot, cv::Point(330, 310));
    EXPECT_EQ(*one.label, "1");
    EXPECT_FALSE(one.is_carried_over());
    const Player a = by_id(api, 1);
    EXPECT_EQ(a.foot, cv::Point(620, 290));
    EXPECT_EQ(*a.label, "A");
    EXPECT_EQ(*a.role, "team_b");
    // No one near "2" and no detection for the ball: both stay to be checked.
    EXPECT_EQ(by_id(api, 2).foot, cv::Point(800, 600));
    EXPECT_TRUE(by_id(api, 2).is_carried_over());
    EXPECT_TRUE(by_id(api, 3).is_carried_over());
    const Player fresh = by_id(api, 4);
    EXPECT_EQ(fresh.foot, cv::Point(100, 700));
    EXPECT_FALSE(fresh.has_label());
    EXPECT_EQ(*fresh.role, "team_a");

    // With every carried dot placed or checked there is nothing to follow.
    edit_frame(api, [](model::FrameSnapshot& f) {
        // Erases positions 2 and 3, the two dots still carried over. This relies on the followed
        // list keeping its order with the newcomer at the end.
        f.players.erase(f.players.begin() + 2, f.players.begin() + 4);
    });
    EXPECT_EQ(session::dispatch(api, "follow_players", json::array()),
              json({{"error", "No carried-over players to follow on this frame."}}));
}

// The photo is asked for before the fit: an empty session reports the missing image, and only with
// a photo given does the missing homography show.
TEST(FollowPlayers, NeedsAPhotoAndAFit) {
    Api api;
    EXPECT_EQ(api.follow_players(), json({{"error", "No image loaded."}}));
    give_photo(api, cv::Mat(400, 600, CV_8UC3, cv::Scalar(40, 130, 45)));
    EXPECT_EQ(api.follow_players(), json({{"error", "No homography yet. Mark landmarks first."}}));
}
