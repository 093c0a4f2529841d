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
    double pitch_w = pitch::STANDARD_PITCH.length;
    double pitch_h = pitch::STANDARD_PITCH.width;
    // One per player, or empty: seen too faintly (or standing by the pitch
    // only if the box ends short of the feet) to be anyone but an assistant
    // referee in the officials' colour at a touchline where nobody surer is.
    std::vector<bool> faint;
};

// How far a field point lies outside the pitch's lines, metres (negative
// inside).
double outside_lines(cv::Point2d m, double pitch_w, double pitch_h);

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
std::vector<Player> apply_format_spec(std::vector<Player>& players, const cv::Mat& pitch_mask,
                                      const FormatSpec& spec, const FieldPlaces* places = nullptr,
                                      const std::vector<KitLook>* looks = nullptr,
                                      const KitRules& rules = {}, RosterNotes* notes = nullptr);

// Sets team_color on every player; sets no role.
void assign_team_colors(std::vector<Player>& players);

}  // namespace people
