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
    const auto labels =
        std::filesystem::path(SPOTGRAM_SOURCE_DIR) / "tests/fixtures/team_labels.json";
    const auto dir = test_support::data_dir() / "dfl_players";
    struct Case {
        const char* what;
        std::vector<const char*> matches;
        double floor;
        int refs_floor;
    };
    const std::vector<Case> cases = {
        // Measured: 179 of 187 right (two frames a match), referee on 8 of 8 frames.
        {"matches the rules were tuned on", {"40cd38", "4b770a", "2e57b9", "08fd33"}, 0.95, 8},
        // Measured: 158 of 161 right, referee on 7 of 7 frames.
        {"matches kept for reporting", {"42ba34", "538438"}, 0.97, 7},
        // Measured: 133 of 138 right, referee on 5 of 6 frames.
        {"matches labelled last", {"573e61", "798b45", "a9f16c"}, 0.955, 5},
    };
    for (const auto& c : cases) {
        const auto split =
            test_support::score_team_labels(labels, dir, {}, [&](const std::string& image) {
                for (const char* m : c.matches)
                    if (of_match(image, m)) return true;
                return false;
            });
        std::printf("%s: %d of %d right, referee found on %d of %d frames\n", c.what, split.correct,
                    split.people, split.refs_found, split.frames_with_ref);
        EXPECT_GE(split.share(), c.floor) << c.what;
        EXPECT_GE(split.refs_found, c.refs_floor) << c.what;
        // A player in a team's kit is never the referee.
        EXPECT_EQ(split.players_as_ref, 0) << c.what;
    }
}
