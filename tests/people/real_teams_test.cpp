// The team split on real frames labelled by eye: shirt colours read through
// each frame's light and the match-format roster. The floors come from the
// measured figures with a small margin, per group of matches, so that a
// regression in the colour reading or the roster fails here.
#include <gtest/gtest.h>

#include "support/team_labels.hpp"
#include "support/temp_dir.hpp"

namespace {

bool of_match(const std::string& image, const char* match) {
    return image.find(std::string("/") + match + "_") != std::string::npos;
}

}  // namespace

TEST(RealTeams, PlayersLandInTheirTeamsAndOfficialsOutsideThem) {
    const auto frames = test_support::load_team_frames(
        std::filesystem::path(SPOTGRAM_SOURCE_DIR) / "tests/fixtures/team_labels.json",
        test_support::data_dir() / "dfl_players");
    struct Case {
        const char* what;
        std::vector<const char*> matches;
        double floor;
        int refs_floor;
        int keepers_as_ref;  // most keepers named referee with the officials out of sight
    };
    const std::vector<Case> cases = {
        // Measured: 180 of 187 right (two frames a match), referee on 8 of 8 frames; no
        // keeper named referee without the officials.
        {"matches the rules were tuned on", {"40cd38", "4b770a", "2e57b9", "08fd33"}, 0.955, 8, 0},
        // Measured: 158 of 161 right, referee on 7 of 7 frames; no keeper named referee.
        {"matches kept for reporting", {"42ba34", "538438"}, 0.97, 7, 0},
        // Measured: 133 of 138 right, referee on 6 of 6 frames; one keeper named referee
        // without the officials, on a frame no calibration tells his place.
        {"matches labelled last", {"573e61", "798b45", "a9f16c"}, 0.955, 6, 1},
    };
    for (const auto& c : cases) {
        std::vector<test_support::TeamFrame> chosen;
        for (const auto& f : frames)
            for (const char* m : c.matches)
                if (of_match(f.image, m)) chosen.push_back(f);
        const auto split = test_support::score_team_frames(chosen);
        std::printf("%s: %d of %d right, referee found on %d of %d frames\n", c.what, split.correct,
                    split.people, split.refs_found, split.frames_with_ref);
        EXPECT_GE(split.share(), c.floor) << c.what;
        EXPECT_GE(split.refs_found, c.refs_floor) << c.what;
        // A player in a team's kit is never the referee, not even when the
        // referee is hidden or missed: then there is simply none.
        EXPECT_EQ(split.players_as_ref, 0) << c.what;
        const auto bare = test_support::score_team_frames(test_support::without_officials(chosen));
        std::printf("  officials out of sight: %d keepers named referee\n", bare.keepers_as_ref);
        EXPECT_EQ(bare.players_as_ref, 0) << c.what << ", officials out of sight";
        EXPECT_LE(bare.keepers_as_ref, c.keepers_as_ref) << c.what << ", officials out of sight";
    }
}

// Under another light (an overcast sky, floodlights) the painted lines look
// coloured, and a frame balanced by nothing reads white shirts as the blue
// team's colour: one team joins the other. Under a warm tint the white and
// blue kits of 2e57b9 stay apart on every frame.
TEST(RealTeams, ATintedLightMergesNoTeam) {
    const auto frames = test_support::load_team_frames(
        std::filesystem::path(SPOTGRAM_SOURCE_DIR) / "tests/fixtures/team_labels.json",
        test_support::data_dir() / "dfl_players",
        [](const std::string& image) { return of_match(image, "2e57b9"); },
        cv::Scalar(0.74, 0.87, 1.0));
    ASSERT_EQ(frames.size(), 2u);
    const auto split = test_support::score_team_frames(frames);
    std::printf("warm light: %d of %d right\n", split.correct, split.people);
    // Measured: 48 of 49 right (without the light found again on tinted
    // lines: 9 of 49, the white team in blue).
    EXPECT_GE(split.share(), 0.95);
    EXPECT_EQ(split.players_as_ref, 0);
    for (const auto& f : frames) {
        const auto one = test_support::score_team_frames({f});
        for (const char* team : {"team_a", "team_b"}) {
            const auto [right, all] = one.by_truth.at(team);
            EXPECT_GT(2 * right, all) << f.image << " " << team;
        }
    }
}
