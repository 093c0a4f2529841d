#include "video/follow.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>

namespace {

using video::FieldDot;
using video::match_carried_to_detections;
using video::min_cost_assignment;

double total(const std::vector<std::vector<double>>& c, const std::vector<int>& pick) {
    double s = 0;
    for (std::size_t i = 0; i < pick.size(); ++i)
        if (pick[i] >= 0) s += c[i][static_cast<std::size_t>(pick[i])];
    return s;
}

// Best total over every way of giving each row a distinct column (rows <= cols).
double brute_force(const std::vector<std::vector<double>>& c) {
    std::vector<int> cols(c[0].size());
    std::iota(cols.begin(), cols.end(), 0);
    double best = 1e300;
    do {
        double s = 0;
        for (std::size_t i = 0; i < c.size(); ++i) s += c[i][static_cast<std::size_t>(cols[i])];
        best = std::min(best, s);
    } while (std::next_permutation(cols.begin(), cols.end()));
    return best;
}

TEST(Follow, AssignmentIsOptimalOnRandomMatrices) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> d(0, 10);
    for (const auto& [rows, cols] : std::vector<std::pair<int, int>>{{3, 3}, {4, 6}, {5, 5}}) {
        for (int trial = 0; trial < 20; ++trial) {
            std::vector<std::vector<double>> c(rows, std::vector<double>(cols));
            for (auto& r : c)
                for (auto& v : r) v = d(rng);
            const auto pick = min_cost_assignment(c);
            std::vector<int> used;
            for (int p : pick) {
                ASSERT_GE(p, 0);
                used.push_back(p);
            }
            std::sort(used.begin(), used.end());
            EXPECT_EQ(std::adjacent_find(used.begin(), used.end()), used.end());
            EXPECT_NEAR(total(c, pick), brute_force(c), 1e-9);
        }
    }
}

TEST(Follow, MoreRowsThanColumnsLeavesTheCostliestRowsOut) {
    const std::vector<std::vector<double>> c = {{5, 9}, {1, 8}, {9, 2}};
    const auto pick = min_cost_assignment(c);
    EXPECT_EQ(pick, (std::vector<int>{-1, 0, 1}));
}

// The greedy nearest-first pairing would give carried 0 the detection at
// 1 m and leave carried 1 unmatched; one to one at least cost pairs both.
TEST(Follow, PairsOneToOneAtLeastTotalDistance) {
    const std::vector<FieldDot> carried = {{{10, 10}, "team_a"}, {{12.5, 10}, "team_a"}};
    const std::vector<FieldDot> detected = {{{11, 10}, "team_a"}, {{8, 10}, "team_a"}};
    EXPECT_EQ(match_carried_to_detections(carried, detected), (std::vector<int>{1, 0}));
}

struct Case {
    const char* what;
    FieldDot carried;
    FieldDot detected;
    bool paired;
};

TEST(Follow, DistanceAndColourDecideWhetherADotFollows) {
    const Case cases[] = {
        {"same team, 3 m", {{20, 20}, "team_a"}, {{23, 20}, "team_a"}, true},
        {"same team, 6 m: catches up", {{20, 20}, "team_a"}, {{26, 20}, "team_a"}, true},
        {"same team, 11 m: too far", {{20, 20}, "team_a"}, {{31, 20}, "team_a"}, false},
        {"other team, 1.5 m", {{20, 20}, "team_a"}, {{21.5, 20}, "team_b"}, true},
        {"other team, 2.5 m", {{20, 20}, "team_a"}, {{22.5, 20}, "team_b"}, false},
        {"no role, 3.5 m", {{20, 20}, "team_b"}, {{23.5, 20}, "unknown"}, true},
        {"no role, 4.5 m", {{20, 20}, "team_b"}, {{24.5, 20}, "unknown"}, false},
        {"referee to referee", {{50, 30}, "ref"}, {{52, 31}, "ref"}, true},
        {"the ball is never paired", {{50, 30}, "ball"}, {{50, 30}, "team_a"}, false},
    };
    for (const auto& c : cases) {
        const auto pick = match_carried_to_detections({c.carried}, {c.detected});
        EXPECT_EQ(pick[0] == 0, c.paired) << c.what;
    }
}

// Two players of different teams cross: colour keeps each dot on its own
// player although the other one stands nearer.
TEST(Follow, ColourWinsOverANearerPlayerOfTheOtherTeam) {
    const std::vector<FieldDot> carried = {{{30, 20}, "team_a"}, {{32, 20}, "team_b"}};
    const std::vector<FieldDot> detected = {{{32.5, 20}, "team_a"}, {{29.5, 20}, "team_b"}};
    EXPECT_EQ(match_carried_to_detections(carried, detected), (std::vector<int>{0, 1}));
}

// A dot left behind catches up with a player of its own team that nobody
// else took, but never with one of the other team.
TEST(Follow, ADotLeftBehindCatchesUpWithItsOwnTeam) {
    const std::vector<FieldDot> carried = {{{10, 10}, "team_a"}, {{40, 10}, "team_b"}};
    const std::vector<FieldDot> detected = {{{18, 10}, "team_a"}, {{48, 10}, "team_a"}};
    EXPECT_EQ(match_carried_to_detections(carried, detected), (std::vector<int>{0, -1}));
    // Beyond the catch-up distance it stays to be checked.
    EXPECT_EQ(match_carried_to_detections({{{10, 10}, "team_a"}}, {{{21, 10}, "team_a"}}),
              (std::vector<int>{-1}));
    // Near pairs go first: the catch-up never takes a detection another dot
    // is close to.
    const std::vector<FieldDot> two = {{{10, 10}, "team_a"}, {{25, 10}, "team_a"}};
    EXPECT_EQ(match_carried_to_detections(two, {{{24, 10}, "team_a"}}), (std::vector<int>{-1, 0}));
}

TEST(Follow, NothingToPairWithGivesNoPairs) {
    EXPECT_EQ(match_carried_to_detections({{{1, 1}, "team_a"}}, {}), (std::vector<int>{-1}));
    EXPECT_TRUE(match_carried_to_detections({}, {{{1, 1}, "team_a"}}).empty());
}

}  // namespace

namespace {

// A player whose foot, in these tests, is where he stands in field metres.
people::Player at(int x, int y, const char* role, std::optional<std::string> label = {},
                  bool carried = false) {
    people::Player p;
    p.foot = {x, y};
    p.role = role;
    p.label = std::move(label);
    if (carried) p.carried_over = true;
    return p;
}

const video::FieldOf kFootIsField = [](const people::Player& p) {
    return std::optional<cv::Point2d>(cv::Point2d(p.foot));
};

}  // namespace

TEST(FollowOnto, CarriedDotsTakeTheirPeopleAndTheRestAreAddedUnlabelled) {
    std::vector<people::Player> players = {
        at(10, 10, "team_a", "7", true),  // follows the person 2 m away
        at(40, 40, "team_b", "C", true),  // nobody near: left to check
        at(20, 20, "team_a", "3"),        // placed by hand
    };
    players[0].id = 0;
    players[1].id = 1;
    players[2].id = 2;
    int next_id = 3;
    const auto new_id = [&] { return next_id++; };
    const std::vector<people::Player> found = {
        at(12, 10, "team_a"),  // 7 now
        at(21, 20, "team_a"),  // the placed 3 again
        at(60, 30, "team_b"),  // someone new
    };
    const auto out = video::follow_onto(players, new_id, found, kFootIsField);
    EXPECT_EQ(out.followed, 1);
    EXPECT_EQ(out.unmatched, 1);
    EXPECT_EQ(out.added, 1);
    ASSERT_EQ(players.size(), 4u);
    EXPECT_EQ(players[0].foot, cv::Point(12, 10));
    EXPECT_EQ(players[0].label, "7");
    EXPECT_EQ(players[0].id, 0);
    EXPECT_FALSE(players[0].is_carried_over());
    EXPECT_TRUE(players[1].is_carried_over());
    EXPECT_EQ(players[1].foot, cv::Point(40, 40));
    EXPECT_EQ(players[3].foot, cv::Point(60, 30));
    EXPECT_FALSE(players[3].label);
    EXPECT_EQ(players[3].id, 3);
    EXPECT_EQ(next_id, 4);
    EXPECT_EQ(out.seen, (std::vector<std::string>{"team_a", "", "", "team_b"}));
}

TEST(FollowOnto, ADismissedPersonIsNotAddedBackAndStaysDismissedWhereHeWalks) {
    std::vector<people::Player> players;
    int next_id = 0;
    const auto new_id = [&] { return next_id++; };
    video::FollowOptions options;
    options.dismissed = {{50, 0}};  // a coach the user deleted, on the touchline
    const std::vector<people::Player> found = {at(51, 0, "unknown"), at(30, 30, "team_a")};
    auto out = video::follow_onto(players, new_id, found, kFootIsField, options);
    ASSERT_EQ(players.size(), 1u);
    EXPECT_EQ(players[0].foot, cv::Point(30, 30));
    EXPECT_EQ(out.dismissed, std::vector<cv::Point2d>({{51, 0}}));
    // The next frame, a step further along: still not added.
    players.clear();
    options.dismissed = out.dismissed;
    out = video::follow_onto(players, new_id, {at(52, 0, "unknown")}, kFootIsField, options);
    EXPECT_TRUE(players.empty());
    EXPECT_EQ(out.dismissed, std::vector<cv::Point2d>({{52, 0}}));
}

TEST(FollowOnto, AnExpectedPlaceFollowsAPlayerWhoRanAway) {
    // 12 m from where his dot stands (beyond even catching up), but where
    // his pace takes him.
    std::vector<people::Player> players = {at(10, 10, "team_a", "9", true)};
    int next_id = 1;
    const auto new_id = [&] { return next_id++; };
    const std::vector<people::Player> found = {at(22, 10, "team_a")};
    auto copy = players;
    video::follow_onto(copy, new_id, found, kFootIsField);
    EXPECT_TRUE(copy[0].is_carried_over()) << "out of reach where it stands";
    video::FollowOptions options;
    options.expected = {cv::Point2d(21, 10)};
    const auto out = video::follow_onto(players, new_id, found, kFootIsField, options);
    EXPECT_EQ(out.followed, 1);
    EXPECT_EQ(players[0].foot, cv::Point(22, 10));
}
