// Team split on real frames: jersey colours + match-format roster on boxes
// whose team was labelled by eye (tests/fixtures/team_labels.json).
//
//   build/bench/teams [LABELS] [DFL_PLAYERS_DIR]
//
// A person counts as correct when a team player lands in their own team, and
// when an official, goalkeeper or bystander is kept out of both teams (as
// referee, assistant or left out). Misses are listed with their measured
// colour so their causes can be read off.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>

#include "spotgram/jersey.hpp"
#include "spotgram/roster.hpp"

namespace fs = std::filesystem;
using namespace spotgram;

// For each labelled frame, measures a shirt colour per box, lets the roster split give out roles
// for the whole frame, and compares them with the labels. Labels or an image that cannot be read
// end the run with status 1, before any totals are printed.
int main(int argc, char** argv) {
    const fs::path labels = argc > 1 ? fs::path(argv[1])
                                     : fs::path(SPOTGRAM_SOURCE_DIR) / "tests/fixtures/team_labels.json";
    const fs::path data = argc > 2 ? fs::path(argv[2]) : fs::path(SPOTGRAM_DATA_DIR) / "dfl_players";
    std::ifstream in(labels);
    // Parsing without exceptions turns a missing or malformed file into a discarded value, so both
    // end in the message below.
    const auto doc = nlohmann::json::parse(in, nullptr, false);
    if (doc.is_discarded() || !doc.contains("frames")) {
        fmt::print(stderr, "teams: cannot read labels {}\n", labels.string());
        return 1;
    }

    int frames = 0, people = 0, correct = 0;
    std::map<std::string, std::pair<int, int>> by_truth;  // truth -> (correct, total)
    int refs_found = 0, frames_with_ref = 0;
    for (const auto& frame : doc["frames"]) {
        const fs::path image_path = data / frame["image"].get<std::string>();
        const cv::Mat img = cv::imread(image_path.string(), cv::IMREAD_COLOR);
        if (img.empty()) {
            fmt::print(stderr, "teams: cannot read {}\n", image_path.string());
            return 1;
        }
        // The format is built anew for each frame from its own kit colours, with eleven a side and
        // one referee.
        FormatSpec spec;
        spec.team_a = frame["team_a"];
        spec.team_b = frame["team_b"];
        spec.per_team = 11;
        spec.ref_color = frame["ref_color"].get<std::string>();
        spec.refs = 1;
        const std::vector<std::string> team_colors = {spec.team_a, spec.team_b, *spec.ref_color};

        std::vector<Player> players;
        // Runs in step with `players`: truth[i] is the label of players[i], so the order must stay
        // the same until the scoring.
        std::vector<std::string> truth;
        for (const auto& box : frame["boxes"]) {
            const auto& b = box["bbox"];
            const int x1 = static_cast<int>(b[0].get<double>()), y1 = static_cast<int>(b[1].get<double>());
            const int x2 = static_cast<int>(b[2].get<double>()), y2 = static_cast<int>(b[3].get<double>());
            const int bw = x2 - x1, bh = y2 - y1;
            Player p;
            p.id = static_cast<int>(players.size());
            // The foot is the middle of the box's lower edge. A box from (100, 200) to (140, 300)
            // gives foot (120, 300) and a torso from (110, 215) to (130, 255), which leaves out
            // head, legs and the sides.
            p.foot = {(x1 + x2) / 2, y2};
            p.bbox = Box{x1, y1, x2, y2};
            // The shirt part of a person box, as the player extraction takes it.
            p.torso = Box{x1 + bw / 4, y1 + static_cast<int>(0.15 * bh), x2 - bw / 4, y1 + static_cast<int>(0.55 * bh)};
            p.conf = 1.0;
            // The frame's three kit colours go along with the torso. Every player gets a colour
            // and a name here, which is why the miss report can read both without checking.
            const auto [bgr, name] = dominant_jersey_color(img, *p.torso, team_colors);
            p.color_bgr = bgr;
            p.color_label = name;
            players.push_back(p);
            truth.push_back(box["team"]);
        }
        // Called once per frame, after all boxes have their colours, since the numbers per team
        // and of referees concern the frame as a whole. The roles are written into `players`.
        apply_format_spec(players, cv::Mat(), spec, img.size());

        int frame_correct = 0;
        bool ref_found = false;
        for (size_t i = 0; i < players.size(); ++i) {
            // A player left without a role reads as "none", which is right for everyone who
            // belongs to neither team.
            const std::string got = players[i].role.value_or("none");
            const std::string& t = truth[i];
            const bool team = t == "team_a" || t == "team_b";
            // A team player must get exactly their own team; anyone else only has to stay out of
            // both. A referee who got "none" is therefore correct here, yet does not count as a
            // referee found.
            const bool ok = team ? got == t : (got != "team_a" && got != "team_b");
            if (t == "referee" && got == "ref") ref_found = true;
            frame_correct += ok;
            // The first use of a label creates its pair as (0, 0), so labels need no list of their
            // own.
            auto& tally = by_truth[t];
            tally.first += ok;
            ++tally.second;
            if (!ok) {
                const Bgr c = *players[i].color_bgr;
                const Box tb = *players[i].torso;
                fmt::print("miss {} box {}: truth {} got {} (shirt ({}, {}, {}) {}, torso {}x{})\n",
                           frame["image"].get<std::string>(), i, t, got, c.b, c.g, c.r,
                           *players[i].color_label, tb[2] - tb[0], tb[3] - tb[1]);
            }
        }
        ++frames;
        people += static_cast<int>(players.size());
        correct += frame_correct;
        frames_with_ref += 1;
        refs_found += ref_found;
        fmt::print("frame {} ({} / {} / ref {}): {}/{} correct, referee {}\n", frame["image"].get<std::string>(),
                   spec.team_a, spec.team_b, *spec.ref_color, frame_correct, players.size(),
                   ref_found ? "found" : "missed");
    }
    for (const auto& [t, tally] : by_truth)
        fmt::print("{}: {}/{}\n", t, tally.first, tally.second);
    // `correct` is a share from 0 to 1, such as 0.950 for 57 of 60 people, and 0 when there were
    // no boxes at all.
    fmt::print("teams: frames={} people={} correct={:.3f} referee_found={}/{}\n", frames, people,
               people ? static_cast<double>(correct) / people : 0.0, refs_found, frames_with_ref);
    return 0;
}
