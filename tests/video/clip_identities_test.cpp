#include "video/clip_identities.hpp"

#include <gtest/gtest.h>

namespace {

using Roles = std::vector<std::string>;

// "a" team_a, "b" team_b, "r" ref, "." nothing read.
Roles roles_of(const std::string& s) {
    Roles out;
    for (char c : s)
        out.push_back(c == 'a' ? "team_a" : c == 'b' ? "team_b" : c == 'r' ? "ref" : "");
    return out;
}

const video::LabelPools kPools = {{"team_a", {"1", "2", "3"}}, {"team_b", {"A", "B"}}};

}  // namespace

TEST(ClipIdentities, ATeamChangesOnlyOnClearEvidenceAndForTheWholeStretch) {
    struct Case {
        const char* seen;
        const char* given;
        const char* want;
        const char* why;
    };
    const std::vector<Case> cases = {
        {"aabaaaba", "a", "aaaaaaaa", "odd misreadings do not flip a frame"},
        {"bbbbbb", "a", "bbbbbb", "the first frame read him wrong: every frame changes"},
        {"b.b", "a", "aaa", "two readings are too few"},
        {"abab.abab", "a", "aaaaaaaaa", "no clear majority keeps the team"},
        {"aaaaabbbbb", "a", "aaaaabbbbb", "two players crossed: two stretches"},
        {"aaaaa..bbbbb", "a", "aaaaaaabbbbb", "unread frames stay with the earlier team"},
        {"aaaaaaaabb", "a", "aaaaaaaaaa", "a short stretch at the end is no change"},
        {"rrrr", "b", "rrrr", "officials too"},
        {"", "a", "", "no frames"},
    };
    for (const auto& c : cases) {
        Roles want = roles_of(c.want);
        const std::string given = roles_of(c.given)[0];
        EXPECT_EQ(video::settle_roles(roles_of(c.seen), given), want) << c.why;
    }
}

TEST(ClipIdentities, APlayerWhoComesBackGetsHisLabelBack) {
    video::ClipIdentities ids(kPools);
    ids.observe(0, 0.0, "1", "team_a", {10, 10}, "team_a");
    ids.observe(0, 0.0, "2", "team_a", {40, 10}, "team_a");
    ids.observe(0, 0.0, "A", "team_b", {12, 10}, "team_b");
    // On frame 3 (1.5 s later) "1" is gone; someone of team_a turns up 8 m
    // from where he was (7 m/s x 1.5 s + 3 m reaches 13.5 m).
    EXPECT_EQ(ids.label_for(1.5, "team_a", {18, 10}, {"2"}), "1");
    // Too far for him: a new label. A label on the frame is never given twice.
    EXPECT_EQ(ids.label_for(1.5, "team_a", {30, 30}, {"2"}), "3");
    EXPECT_EQ(ids.label_for(1.5, "team_a", {18, 10}, {"1", "2"}), "3");
    // Of another team he is not.
    EXPECT_EQ(ids.label_for(1.5, "team_b", {18, 10}, {"A"}), "B");
    // With every label used he must be one who left: the nearest of them,
    // however far.
    ids.observe(0, 0.0, "3", "team_a", {90, 60}, "team_a");
    EXPECT_EQ(ids.label_for(1.5, "team_a", {60, 60}, {"2"}), "3");
    // A pool whose labels are all on the frame, and roles without a pool,
    // give nothing.
    ids.reserve("B");
    EXPECT_EQ(ids.label_for(1.5, "team_b", {50, 50}, {"A", "B"}), std::nullopt);
    EXPECT_EQ(ids.label_for(1.5, "unknown", {18, 10}, {}), std::nullopt);
}

TEST(ClipIdentities, SettlingRelabelsTheStretchesThatChangeTeam) {
    video::ClipIdentities ids(kPools);
    // "2" was read blue on its first frame but is white from then on; "A"
    // is blue throughout; "3" is white, then another (blue) player takes his
    // track from frame 4.
    const char* two = "baaaaaa";
    const char* three = "aaaabbb";
    for (int f = 0; f < 7; ++f) {
        ids.observe(f, f * 0.5, "2", "team_b", {20, 20}, roles_of(std::string(1, two[f]))[0]);
        ids.observe(f, f * 0.5, "A", "team_b", {30, 30}, "team_b");
        ids.observe(f, f * 0.5, "3", "team_a", {40, 40}, roles_of(std::string(1, three[f]))[0]);
    }
    const auto changes = ids.settle();
    std::map<std::string, std::vector<int>> frames_of;
    std::map<std::string, std::set<std::string>> new_labels;
    for (const auto& c : changes) {
        frames_of[c.label + ">" + c.role].push_back(c.frame);
        new_labels[c.label].insert(c.new_label);
    }
    EXPECT_EQ(frames_of["2>team_a"], (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(frames_of["3>team_b"], (std::vector<int>{4, 5, 6}));
    EXPECT_EQ(frames_of.size(), 2u) << "A keeps his team";
    // One label per stretch, unused by the run: "1" for 2's whole track; the
    // team_b pool has only "B" left for 3's second stretch.
    EXPECT_EQ(new_labels["2"], std::set<std::string>{"1"});
    EXPECT_EQ(new_labels["3"], std::set<std::string>{"B"});

    // A track seen on a frame kept as it was keeps its team.
    video::ClipIdentities kept(kPools);
    kept.observe(0, 0.0, "2", "team_b", {20, 20}, "team_b", true);
    for (int f = 1; f < 7; ++f) kept.observe(f, f * 0.5, "2", "team_b", {20, 20}, "team_a");
    EXPECT_TRUE(kept.settle().empty());
}

TEST(ClipIdentities, WhereAPlayerIsExpectedAndHowLongHeIsGone) {
    video::ClipIdentities ids(kPools);
    ids.observe(0, 0.0, "1", "team_a", {10, 10}, "team_a");
    ids.observe(1, 0.5, "1", "team_a", {12, 10}, "team_a");  // 4 m/s
    ids.observe(2, 1.0, "1", "team_a", {12, 10}, "");        // carried, left to check
    const auto e = ids.expected_at("1", 1.0);
    ASSERT_TRUE(e);
    EXPECT_NEAR(e->x, 14, 1e-9);
    EXPECT_NEAR(e->y, 10, 1e-9);
    EXPECT_NEAR(*ids.unseen_for("1", 1.0), 0.5, 1e-12);
    // Lost for longer, he is expected where he was last seen.
    EXPECT_EQ(*ids.expected_at("1", 2.0), cv::Point2d(12, 10));
    // A sprint faster than anyone runs counts at the fastest pace.
    ids.observe(0, 0.0, "2", "team_a", {0, 0}, "team_a");
    ids.observe(1, 0.5, "2", "team_a", {10, 0}, "team_a");
    EXPECT_NEAR(ids.expected_at("2", 1.0)->x, 10 + 7 * 0.5, 1e-9);
    // One place only: he is expected there; unknown labels are nowhere.
    ids.observe(1, 0.5, "A", "team_b", {30, 30}, "team_b");
    EXPECT_EQ(*ids.expected_at("A", 2.0), cv::Point2d(30, 30));
    EXPECT_FALSE(ids.expected_at("B", 1.0));
    EXPECT_FALSE(ids.unseen_for("B", 1.0));
}
