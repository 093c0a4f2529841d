// The user's path, end to end, through the real session (see
// tests/support/user_path.hpp for what is done and how it is scored).
//
//   build/bench/e2e [DIR] [KITS] [LABELS] [AMATEUR]
//
// DIR is laid out like ../shared/data/dfl_players; KITS defaults to
// tests/fixtures/e2e_kits.json (the match format a user would set, per match),
// LABELS to tests/fixtures/team_labels.json (teams by eye), AMATEUR to
// tests/fixtures/amateur_people.json (people by eye in frames of the amateur
// clip in ../shared/data/video, whose pitch points give the clicks). The
// amateur frames follow the broadcast ones; their summary is the line before
// the last. s_per_frame is the wall time of the fit, detection included.
#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>

#include "support/json_file.hpp"
#include "support/temp_dir.hpp"
#include "support/user_path.hpp"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    const fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::path(SPOTGRAM_DATA_DIR) / "dfl_players";
    const fs::path kits_path = argc > 2
                                   ? fs::path(argv[2])
                                   : fs::path(SPOTGRAM_SOURCE_DIR) / "tests/fixtures/e2e_kits.json";
    const fs::path labels_path =
        argc > 3 ? fs::path(argv[3])
                 : fs::path(SPOTGRAM_SOURCE_DIR) / "tests/fixtures/team_labels.json";
    const fs::path amateur_path =
        argc > 4 ? fs::path(argv[4])
                 : fs::path(SPOTGRAM_SOURCE_DIR) / "tests/fixtures/amateur_people.json";
    const fs::path video_dir = fs::path(SPOTGRAM_DATA_DIR) / "video";
    const fs::path exe =
        fs::absolute(fs::path(argv[0])).parent_path().parent_path() / "apps" / "spotgrammer";

    test_support::TempDir tmp;
    test_support::HeadlessClient client(exe, tmp.path() / "home", tmp.path() / "stderr.txt");
    const auto print_frame = [](const test_support::UserPathFrame& f) {
        fmt::print(
            "frame {} ({} landmarks): people={} dots={} found={} missed={} false={} "
            "wrong_team={} ref={} s={:.2f}\n",
            f.stem, f.landmarks, f.people, f.dots, f.found, f.people - f.found, f.false_dots,
            f.wrong, f.ref_ok ? "right" : "wrong", f.seconds);
        for (const auto& n : f.notes) fmt::print("  {}\n", n);
        std::fflush(stdout);
    };
    const auto score = test_support::score_user_path(
        client, dir, test_support::read_json_file(dir / "annotations.json"),
        test_support::read_json_file(kits_path)["matches"],
        test_support::read_json_file(labels_path), print_frame);
    const auto amateur = test_support::score_user_path_amateur(
        client, SPOTGRAM_DATA_DIR,
        test_support::read_json_file(video_dir / "amateur_annotations.json"),
        test_support::read_json_file(amateur_path), tmp.path() / "frames", print_frame);
    client.finish();
    if (score.frames == 0 || amateur.frames == 0) {
        std::cerr << "e2e: no frame with pitch points and a kit, or no amateur frame fitted\n";
        return 1;
    }
    fmt::print(
        "e2e_amateur: frames={} people={} found={} missed={} false={} wrong_team={} "
        "edits_per_frame={:.2f} s_per_frame={:.2f}\n",
        amateur.frames, amateur.people, amateur.found, amateur.missed, amateur.false_dots,
        amateur.wrong, amateur.edits_per_frame(), amateur.seconds / amateur.frames);
    fmt::print(
        "e2e: frames={} people={} found={} missed={} false={} wrong_team={} refs_right={:.2f} "
        "pos_med_m={:.2f} edits_per_frame={:.2f} s_per_frame={:.2f}\n",
        score.frames, score.people, score.found, score.missed, score.false_dots, score.wrong,
        score.refs_right_share(), score.pos_median(), score.edits_per_frame(),
        score.seconds / score.frames);
    return 0;
}
