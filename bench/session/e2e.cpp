// The user's path, end to end, through the real session (see
// tests/support/user_path.hpp for what is done and how it is scored).
//
//   build/bench/e2e [DIR] [KITS] [LABELS] [AMATEUR] [DIAGRAMS]
//
// DIR is laid out like ../shared/data/dfl_players; KITS defaults to
// tests/fixtures/e2e_kits.json (the match format a user would set, per match),
// LABELS to tests/fixtures/team_labels.json (teams by eye), AMATEUR to
// tests/fixtures/amateur_people.json (people by eye in frames of the amateur
// clip in ../shared/data/video, whose pitch points give the clicks). Given a
// folder DIAGRAMS, each frame's diagram after the fit is written there as
// {frame}.png, to be looked at: a team drawn in the other's colour or a
// player named referee is wrong whatever the figures say. The
// amateur frames follow the broadcast ones; their summary is the line before
// the last. s_per_frame is the wall time of the fit, detection included.
//
// Every figure is also given per match (the frame name up to its first '_';
// the amateur clip is one match). The session's rules are not swept here (each
// run goes through the application as a user would, about a minute): their
// thresholds are fitted in bench/teams, which scores each match with the
// setting fitted on the others. worst_edits_per_frame is the match that needs
// the most corrections.
#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <opencv2/imgcodecs.hpp>
#include <string>

#include "support/data_url.hpp"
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
    const fs::path diagrams = argc > 5 ? fs::path(argv[5]) : fs::path();
    if (!diagrams.empty()) fs::create_directories(diagrams);
    const fs::path exe =
        fs::absolute(fs::path(argv[0])).parent_path().parent_path() / "apps" / "spotgrammer";

    test_support::TempDir tmp;
    test_support::HeadlessClient client(exe, tmp.path() / "home", tmp.path() / "stderr.txt");
    struct MatchTally {
        int frames = 0, people = 0, found = 0, false_dots = 0, wrong = 0, ref_frames = 0,
            refs_right = 0;
        double seconds = 0;
        double edits_per_frame() const {
            return frames ? double(people - found + false_dots + wrong) / frames : 0.0;
        }
    };
    std::map<std::string, MatchTally> by_match;
    const auto print_frame = [&](const test_support::UserPathFrame& f) {
        if (f.notes.empty() || f.notes.front().rfind("fit failed", 0) != 0) {
            auto& m = by_match[f.stem.substr(0, f.stem.find('_'))];
            ++m.frames;
            m.people += f.people;
            m.found += f.found;
            m.false_dots += f.false_dots;
            m.wrong += f.wrong;
            m.ref_frames += f.has_official;
            m.refs_right += f.has_official && f.ref_ok;
            m.seconds += f.seconds;
        }
        fmt::print(
            "frame {} ({} landmarks): people={} dots={} found={} missed={} false={} "
            "wrong_team={} ref={} s={:.2f}\n",
            f.stem, f.landmarks, f.people, f.dots, f.found, f.people - f.found, f.false_dots,
            f.wrong, f.ref_ok ? "right" : "wrong", f.seconds);
        for (const auto& n : f.notes) fmt::print("  {}\n", n);
        if (const cv::Mat d = test_support::decode_jpeg_data_url(f.diagram);
            !diagrams.empty() && !d.empty())
            cv::imwrite((diagrams / (f.stem + ".png")).string(), d);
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
    double worst = 0;
    for (const auto& [name, m] : by_match) {
        fmt::print(
            "match {}: frames={} people={} found={} missed={} false={} wrong_team={} "
            "refs_right={}/{} edits_per_frame={:.2f} s_per_frame={:.2f}\n",
            name, m.frames, m.people, m.found, m.people - m.found, m.false_dots, m.wrong,
            m.refs_right, m.ref_frames, m.edits_per_frame(), m.frames ? m.seconds / m.frames : 0.0);
        worst = std::max(worst, m.edits_per_frame());
    }
    fmt::print(
        "e2e_amateur: frames={} people={} found={} missed={} false={} wrong_team={} "
        "edits_per_frame={:.2f} s_per_frame={:.2f}\n",
        amateur.frames, amateur.people, amateur.found, amateur.missed, amateur.false_dots,
        amateur.wrong, amateur.edits_per_frame(), amateur.seconds / amateur.frames);
    fmt::print(
        "e2e: frames={} people={} found={} missed={} false={} wrong_team={} refs_right={:.2f} "
        "pos_med_m={:.2f} edits_per_frame={:.2f} s_per_frame={:.2f} worst_edits_per_frame={:.2f}\n",
        score.frames, score.people, score.found, score.missed, score.false_dots, score.wrong,
        score.refs_right_share(), score.pos_median(), score.edits_per_frame(),
        score.seconds / score.frames, worst);
    return 0;
}
