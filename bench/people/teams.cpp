// Team split on real frames: jersey colours + match-format roster on boxes
// whose team was labelled by eye (tests/fixtures/team_labels.json).
//
//   build/bench/teams [LABELS] [DFL_PLAYERS_DIR]
//
// A person counts as correct when a team player lands in their own team, and
// when an official, goalkeeper or bystander is kept out of both teams (as
// referee, assistant or left out). Misses are listed with their measured
// colour so their causes can be read off; the split is also given per match
// (the frame name up to its first '_').
#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "support/team_labels.hpp"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    const fs::path labels = argc > 1
                                ? fs::path(argv[1])
                                : fs::path(SPOTGRAM_SOURCE_DIR) / "tests/fixtures/team_labels.json";
    const fs::path data =
        argc > 2 ? fs::path(argv[2]) : fs::path(SPOTGRAM_DATA_DIR) / "dfl_players";
    std::map<std::string, std::pair<int, int>> by_match;  // match -> (correct, total)
    test_support::TeamSplit t;
    try {
        t = test_support::score_team_labels(labels, data, [&](const test_support::TeamVerdict& v) {
            const std::string stem = fs::path(v.image).stem().string();
            auto& m = by_match[stem.substr(0, stem.find('_'))];
            m.first += v.ok;
            ++m.second;
            if (v.ok) return;
            const people::Bgr c = *v.player.color_bgr;
            const people::Box tb = *v.player.torso;
            fmt::print("miss {} box {}: truth {} got {} (shirt ({}, {}, {}) {}, torso {}x{})\n",
                       v.image, v.box, v.truth, v.got, c.b, c.g, c.r, *v.player.color_label,
                       tb[2] - tb[0], tb[3] - tb[1]);
        });
    } catch (const std::exception& e) {
        fmt::print(stderr, "teams: {}\n", e.what());
        return 1;
    }
    for (const auto& [m, tally] : by_match)
        fmt::print("match {}: {}/{}\n", m, tally.first, tally.second);
    for (const auto& [truth, tally] : t.by_truth)
        fmt::print("{}: {}/{}\n", truth, tally.first, tally.second);
    fmt::print("teams: frames={} people={} correct={:.3f} referee_found={}/{}\n", t.frames,
               t.people, t.share(), t.refs_found, t.frames_with_ref);
    return 0;
}
