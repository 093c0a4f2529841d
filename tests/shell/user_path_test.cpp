// The user's path on real broadcast frames and on frames of amateur footage,
// through the application served headless: every annotated landmark clicked, the match format set,
// fit, and the diagram's dots compared with the annotated people. The floors come from the measured
// figures with a small margin, so that a regression anywhere between the detector and the diagram
// fails here.
#include "support/user_path.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "support/temp_dir.hpp"

namespace {

nlohmann::json read_json(const std::filesystem::path& p) {
    std::ifstream in(p);
    return nlohmann::json::parse(in);
}

const std::filesystem::path kFixtures =
    std::filesystem::path(SPOTGRAM_SOURCE_DIR) / "tests/fixtures";

// `run(client, scratch)` through a freshly served application with a HOME of its own.
template <class Run>
test_support::UserPathScore served(Run run) {
    test_support::TempDir tmp;
    test_support::HeadlessClient client(test_support::spotgrammer_program(), tmp.path() / "home",
                                        tmp.path() / "stderr.txt");
    const auto score = run(client, tmp.path());
    client.finish();
    return score;
}

}  // namespace

TEST(UserPath, DiagramNeedsFewCorrectionsOnBroadcastFrames) {
    const auto dir = test_support::data_dir() / "dfl_players";
    const auto score = served([&](test_support::HeadlessClient& client, const auto&) {
        return test_support::score_user_path(client, dir, read_json(dir / "annotations.json"),
                                             read_json(kFixtures / "e2e_kits.json")["matches"],
                                             read_json(kFixtures / "team_labels.json"));
    });
    std::printf("frames=%d people=%d found=%d false=%d wrong_team=%d pos_med_m=%.2f\n",
                score.frames, score.people, score.found, score.false_dots, score.wrong,
                score.pos_median());
    // Measured: 6 frames, 129 of 137 found, 3 false, 1 in the wrong team
    // (2.00 corrections a frame), median position error 0.36 m, the referee
    // right on every frame.
    EXPECT_EQ(score.frames, 6);
    EXPECT_GE(score.found, 129);
    EXPECT_LE(score.false_dots, 4);
    EXPECT_LE(score.wrong, 2);
    EXPECT_LE(score.edits_per_frame(), 2.0);
    EXPECT_LE(score.pos_median(), 0.5);
    EXPECT_GE(score.refs_right, 6);
}

TEST(UserPath, DiagramNeedsFewCorrectionsOnAmateurFrames) {
    const auto data = test_support::data_dir();
    const auto score = served([&](test_support::HeadlessClient& client, const auto& scratch) {
        return test_support::score_user_path_amateur(
            client, data, read_json(data / "video/amateur_annotations.json"),
            read_json(kFixtures / "amateur_people.json"), scratch / "frames");
    });
    std::printf("frames=%d people=%d found=%d false=%d wrong_team=%d\n", score.frames, score.people,
                score.found, score.false_dots, score.wrong);
    // Measured: 3 frames of the static wide-angle clip, 51 of 53 players and
    // referees found, no false dot, none in the wrong team or on a spectator
    // (0.67 corrections a frame).
    EXPECT_EQ(score.frames, 3);
    EXPECT_EQ(score.people, 53);
    EXPECT_GE(score.found, 49);
    EXPECT_LE(score.false_dots, 1);
    EXPECT_LE(score.wrong, 1);
    EXPECT_LE(score.edits_per_frame(), 1.2);
}
