// Match-format roster selection and the fallback team colouring.
#pragma once

#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <vector>

#include "people/kits.hpp"
#include "people/player.hpp"
#include "pitch/pitch_dims.hpp"

namespace people {

// Assistant referees are drawn yellow-green whatever the settings say.
inline constexpr Bgr AR_COLOR{0, 255, 255};

struct FormatSpec {
    std::string team_a;
    std::string team_b;
    int per_team = 9;
    std::optional<std::string> ref_color;
    int refs = 0;
    std::string ar_side = "none";  // "near", "far" or "none"
    int ars = 0;
};

// Where each player stands, when a calibration tells: field metres (origin
// at the near-left corner, y towards the far touchline), one per player.
struct FieldPlaces {
    std::vector<cv::Point2d> metres;
    pitch::PitchSize pitch = pitch::STANDARD_PITCH;
    // One per player, or empty: seen too faintly (or standing by the pitch
    // only if the box ends short of the feet) to be anyone but an assistant
    // referee in the officials' colour at a touchline where nobody surer is.
    std::vector<bool> faint;
    // One per player, or empty: the box's height as a share of a person
    // standing at its bottom (1: seen whole). An assistant referee runs his
    // touchline in full view; a person seen only in part there stands
    // behind the boards, or at the picture's edge.
    std::vector<double> seen_whole;
};

// How far a field point lies outside the pitch's lines, metres (negative
// inside).
double outside_lines(cv::Point2d m, pitch::PitchSize pitch);

// Players play inside the lines: a team's player stands at most this far
// outside them (a throw-in). Further out stand coaches, substitutes and
// stewards, whose dark or bright clothes can pass for a kit.
inline constexpr double TEAM_OUTSIDE_LINES_M = 0.5;

// What the roster saw of a frame, for its diagnostics.
struct RosterNotes {
    // False when the people did not show two clear kits: each shirt was then
    // named on its own, and nobody joined a team whose colour he matches
    // clearly worse than the other's.
    bool kits_clear = true;
    int shirts = 0;  // sure people whose shirt could be read
};

// Writes role_scores into every record; returns the selected players (with
// role and team_color) in input order. Knowing where everyone stands
// (`places`, one per player), a person on or just outside a touchline who
// wears neither kit and has nobody else beyond that line beside him is an
// assistant referee (at most one per touchline; a faint person only in the
// officials' colour where nobody surer is, and is otherwise left out), a
// person in a penalty area who wears neither kit is the keeper of the team
// nearest that goal, and nobody more than half a metre outside the lines
// (a fifth of one behind a goal line, a keeper aside) joins a team; the referee is the
// referee-coloured person nearest play. When more fit a team than it holds,
// boxes cut short with their bottom hidden behind a nearer person come last.
// `clip_looks`: the looks of the team players of a clip's other frames,
// among whom the kits are found too (ClipKits).
std::vector<Player> apply_format_spec(std::vector<Player>& players, const cv::Mat& pitch_mask,
                                      const FormatSpec& spec, const FieldPlaces* places = nullptr,
                                      const std::vector<KitLook>* looks = nullptr,
                                      const KitRules& rules = {}, RosterNotes* notes = nullptr,
                                      const std::vector<TeamLook>* clip_looks = nullptr);

// Sets team_color on every player; sets no role.
void assign_team_colors(std::vector<Player>& players);

}  // namespace people
