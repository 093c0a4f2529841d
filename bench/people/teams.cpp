// Team split on real frames: jersey colours + match-format roster on boxes
// whose team was labelled by eye (tests/fixtures/team_labels.json).
//
//   build/bench/teams [LABELS] [DFL_PLAYERS_DIR]
//
// A person counts as correct when a team player lands in their own team, and
// when an official, goalkeeper or bystander is kept out of both teams (as
// referee, assistant or left out). Misses are listed with their measured
// colour so their causes can be read off; the split is given per match (the
// frame name up to its first '_').
//
// Leave one match out: the kit thresholds (people::KitRules) are swept over
// a grid; for each match the setting that does best on the other matches is
// chosen and the match is scored with it. lomo_correct is the share of people
// right when every match is scored that way, so it tells how the rules fare
// on a match they were not fitted to. players_as_ref counts team players named
// referee, which must never happen; players_as_ref_unrefereed the same with
// every official taken out of the frames (a referee hidden or missed). The
// "tinted" lines score every frame again under a tinted light.
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/kit_rules_grid.hpp"
#include "support/team_labels.hpp"

namespace fs = std::filesystem;
using test_support::TeamFrame;

namespace {

std::vector<TeamFrame> of_matches(const std::vector<TeamFrame>& frames, const std::string& match,
                                  bool keep) {
    std::vector<TeamFrame> out;
    for (const auto& f : frames)
        if ((f.match == match) == keep) out.push_back(f);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path labels = argc > 1
                                ? fs::path(argv[1])
                                : fs::path(SPOTGRAM_SOURCE_DIR) / "tests/fixtures/team_labels.json";
    const fs::path data =
        argc > 2 ? fs::path(argv[2]) : fs::path(SPOTGRAM_DATA_DIR) / "dfl_players";
    std::vector<TeamFrame> frames;
    try {
        frames = test_support::load_team_frames(labels, data);
    } catch (const std::exception& e) {
        fmt::print(stderr, "teams: {}\n", e.what());
        return 1;
    }
    std::set<std::string> matches;
    for (const auto& f : frames) matches.insert(f.match);

    const test_support::TeamSplit t =
        test_support::score_team_frames(frames, {}, [&](const test_support::TeamVerdict& v) {
            if (v.ok) return;
            const people::Bgr c = *v.player.color_bgr;
            const people::Box tb = *v.player.torso;
            fmt::print("miss {} box {}: truth {} got {} (shirt ({}, {}, {}) {}, torso {}x{})\n",
                       v.image, v.box, v.truth, v.got, c.b, c.g, c.r, *v.player.color_label,
                       tb[2] - tb[0], tb[3] - tb[1]);
        });
    for (const auto& m : matches) {
        const auto s = test_support::score_team_frames(of_matches(frames, m, true));
        fmt::print(
            "match {}: frames={} people={} correct={}/{} ({:.3f}) referee_found={}/{} "
            "players_as_ref={}\n",
            m, s.frames, s.people, s.correct, s.people, s.share(), s.refs_found, s.frames_with_ref,
            s.players_as_ref);
    }
    for (const auto& [truth, tally] : t.by_truth)
        fmt::print("{}: {}/{}\n", truth, tally.first, tally.second);

    const auto unrefereed = test_support::score_team_frames(
        test_support::without_officials(frames), {}, [&](const test_support::TeamVerdict& v) {
            if (v.got != "ref") return;
            const people::Bgr c = *v.player.color_bgr;
            fmt::print(
                "named referee without the officials: {} {} got ref (shirt ({}, {}, {}) {})\n",
                v.image, v.truth, c.b, c.g, c.r, *v.player.color_label);
        });
    fmt::print(
        "without the officials: correct={}/{} ({:.3f}) players_as_ref={} keepers_as_ref={}\n",
        unrefereed.correct, unrefereed.people, unrefereed.share(), unrefereed.players_as_ref,
        unrefereed.keepers_as_ref);

    const auto settings = test_support::kit_rules_grid();
    int lomo_correct = 0, lomo_people = 0;
    for (const auto& m : matches) {
        const auto rest = of_matches(frames, m, false), held = of_matches(frames, m, true);
        size_t best = 0;
        double best_share = -1;
        for (size_t k = 0; k < settings.size(); ++k) {
            const double share = test_support::score_team_frames(rest, settings[k]).share();
            if (share > best_share + 1e-9) {
                best_share = share;
                best = k;
            }
        }
        const auto s = test_support::score_team_frames(held, settings[best]);
        lomo_correct += s.correct;
        lomo_people += s.people;
        fmt::print("held out {}: {}/{} ({:.3f}) with {} (others {:.3f})\n", m, s.correct, s.people,
                   s.share(), test_support::describe(settings[best]), best_share);
    }

    // The referee's distance from the kits (KitRules::referee_apart), fitted
    // the same way: a referee missed, a team player named referee with the
    // officials in sight or without them, each one error.
    struct RefereeTally {
        int refs_missed = 0, players_as_ref = 0, unrefereed = 0;
        int errors() const { return refs_missed + players_as_ref + unrefereed; }
    };
    std::vector<double> aparts;
    for (int k = 10; k <= 26; ++k) aparts.push_back(k / 10.0);
    const auto no_officials = test_support::without_officials(frames);
    std::map<std::string, std::vector<RefereeTally>> by_apart;  // match -> per value
    for (const auto& m : matches) {
        const auto held = of_matches(frames, m, true),
                   held_bare = of_matches(no_officials, m, true);
        for (double a : aparts) {
            people::KitRules r;
            r.referee_apart = a;
            const auto s = test_support::score_team_frames(held, r);
            const auto u = test_support::score_team_frames(held_bare, r);
            by_apart[m].push_back(
                {s.frames_with_ref - s.refs_found, s.players_as_ref, u.players_as_ref});
        }
    }
    RefereeTally lomo_ref;
    int lomo_ref_frames = 0;
    for (const auto& m : matches) {
        // The values with the fewest errors on the other matches; the middle one.
        std::vector<int> errors(aparts.size(), 0);
        for (const auto& [other, tallies] : by_apart)
            if (other != m)
                for (size_t k = 0; k < aparts.size(); ++k) errors[k] += tallies[k].errors();
        const int least = *std::min_element(errors.begin(), errors.end());
        std::vector<size_t> best;
        for (size_t k = 0; k < aparts.size(); ++k)
            if (errors[k] == least) best.push_back(k);
        const size_t pick = best[best.size() / 2];
        const RefereeTally& h = by_apart[m][pick];
        lomo_ref.refs_missed += h.refs_missed;
        lomo_ref.players_as_ref += h.players_as_ref;
        lomo_ref.unrefereed += h.unrefereed;
        lomo_ref_frames += static_cast<int>(of_matches(frames, m, true).size());
        fmt::print(
            "held out {}: referee_apart={:.1f} referee_missed={} players_as_ref={} "
            "players_as_ref_unrefereed={} (others {} errors, best {:.1f}..{:.1f})\n",
            m, aparts[pick], h.refs_missed, h.players_as_ref, h.unrefereed, least,
            aparts[best.front()], aparts[best.back()]);
    }
    // Under other lights: each frame tinted as an overcast sky (purple,
    // blue) or floodlights (warm) would tint it; the teams must come out
    // the same.
    const std::pair<const char*, cv::Scalar> tints[] = {
        {"warm", {0.74, 0.87, 1.0}}, {"cool", {1.0, 0.83, 0.71}}, {"purple", {1.0, 0.74, 0.91}}};
    for (const auto& [name, tint] : tints) {
        const auto tinted = test_support::load_team_frames(labels, data, {}, tint);
        const auto s = test_support::score_team_frames(tinted);
        std::string per_match;
        for (const auto& m : matches)
            per_match +=
                fmt::format(" {} {:.3f}", m,
                            test_support::score_team_frames(of_matches(tinted, m, true)).share());
        fmt::print("tinted {}: correct={:.3f} referee_found={}/{} players_as_ref={} per match:{}\n",
                   name, s.share(), s.refs_found, s.frames_with_ref, s.players_as_ref, per_match);
    }
    fmt::print(
        "teams: frames={} matches={} people={} correct={:.3f} referee_found={}/{} "
        "players_as_ref={} players_as_ref_unrefereed={} lomo_correct={:.3f} "
        "lomo_referee_found={}/{} lomo_players_as_ref_unrefereed={}\n",
        t.frames, matches.size(), t.people, t.share(), t.refs_found, t.frames_with_ref,
        t.players_as_ref, unrefereed.players_as_ref,
        lomo_people ? double(lomo_correct) / lomo_people : 0.0,
        lomo_ref_frames - lomo_ref.refs_missed, lomo_ref_frames,
        lomo_ref.players_as_ref + lomo_ref.unrefereed);
    return 0;
}
