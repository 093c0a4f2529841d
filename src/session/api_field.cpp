// Projections between photo and field, the diagrams (preview and final, with
// direction arrows) and the field editor.
#include <algorithm>
#include <cmath>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "diagnostics/diagnostics.hpp"
#include "io/data_url.hpp"
#include "people/jersey.hpp"
#include "render/diagram.hpp"
#include "render/dot_layout.hpp"
#include "render/pitch_drawing.hpp"
#include "session/api.hpp"
#include "session/messages.hpp"
#include "session/projection.hpp"

namespace session {
using people::Player;
using pitch::SCALE_PX_PER_M;

namespace {
// Dots are kept this far inside the touchlines and goal lines, metres.
constexpr double kInsetM = 0.3;
// Team B's arrow colour when its name is not in the palette.
constexpr people::Bgr kTeamBArrowFallback{220, 88, 40};

// Scales to hundredths, rounds and scales back, so 52.4986 becomes 5249.86, then 5250, then 52.5.
// Field positions go out to the page at centimetre precision.
double round2(double v) {
    return std::nearbyint(v * 100.0) / 100.0;
}

// Each axis is held separately to the inset: on a 105 m pitch, x = -2 becomes 0.3 and x = 106
// becomes 104.7. std::clamp needs its lower bound not above its upper one, so both pitch sides
// must be at least 0.6 m.
cv::Point2d clamp_inside(cv::Point2d xy, double L, double W) {
    return {std::clamp(xy.x, kInsetM, L - kInsetM), std::clamp(xy.y, kInsetM, W - kInsetM)};
}

// Gives +1 for a team whose arrow points towards growing x and -1 for the other way. Any direction
// text except "right" counts as left, and any team except "a" counts as b, so the two teams always
// get opposite signs.
int team_sign(const std::string& team, const std::string& team_a_direction) {
    const int a = team_a_direction == "right" ? 1 : -1;
    return team == "a" ? a : -a;
}

// Centre of a team's direction arrow when none was placed.
cv::Point2d default_arrow_xy(const std::string& team, double pw,
                             const std::string& team_a_direction) {
    // The arrow sits in the half it points into: on a 105 m pitch the centre is at x = 78.75 for
    // +1 and x = 26.25 for -1, both at field y = 3.
    const int s = team_sign(team, team_a_direction);
    return {s > 0 ? 0.75 * pw : 0.25 * pw, 3.0};
}

cv::Mat render_final(const DiagramInputs& in, bool include_arrows) {
    const double L = in.settings.pitch_w, W = in.settings.pitch_h;
    render::PitchCanvas canvas = render::draw_standard_pitch_from_size({L, W});
    std::vector<render::DiagramDot> dots;
    for (const auto& p : in.players) {
        // A player for whom no position can be worked out is left off the diagram; it does not
        // stop the others from being drawn.
        auto pos = dot_position(p, in.homography, W);
        if (!pos) continue;
        const cv::Point2d c = clamp_inside(*pos, L, W);
        // Field y and canvas y run in opposite directions, so y is turned over before it goes to
        // pixels: on a 68 m wide pitch, y = 0.3 is handed over as 67.7. The arrows below need the
        // same turn, or they would land on the other side from the dots.
        dots.push_back({cv::Point2d(canvas.m2p(c.x, W - c.y)), p.team_color_or_default(), p.label,
                        p.has_role(people::Role::ball)});
    }
    // The dots are collected first and drawn in one call, because the layout has to see all of
    // them together.
    render::draw_laid_out_dots(canvas.image, dots, 16, render::canvas_bounds(canvas));
    if (include_arrows) {
        // Length is in metres, 6.3 on a 105 m pitch. The thickness takes the same product as a
        // pixel count, 6 here, and never falls below 3.
        const double length = 0.06 * L;
        const int thickness = std::max(3, static_cast<int>(std::nearbyint(0.06 * L)));
        for (const char* team : {"a", "b"}) {
            const int s = team_sign(team, in.settings.team_a_direction);
            // A centre placed by hand wins over the default and is used as stored, without the
            // inset that the dots get.
            const std::optional<cv::Point2d>& stored = team[0] == 'a' ? in.arrows.a : in.arrows.b;
            const cv::Point2d centre =
                stored ? *stored : default_arrow_xy(team, L, in.settings.team_a_direction);
            people::Bgr color =
                team[0] == 'a'
                    ? people::palette_color(in.settings.team_a).value_or(people::DEFAULT_TEAM_COLOR)
                    : people::palette_color(in.settings.team_b).value_or(kTeamBArrowFallback);
            // The sign decides which end is the tip: with centre 78.75 and length 6.3, sign +1
            // runs from 75.6 to 81.9, and -1 runs from 81.9 to 75.6.
            const cv::Point from = canvas.m2p(centre.x - s * length / 2, W - centre.y);
            const cv::Point to = canvas.m2p(centre.x + s * length / 2, W - centre.y);
            render::draw_outlined_arrow(canvas.image, from, to, color, thickness);
        }
        // The export says which colour is which team.
        render::draw_legend(
            canvas.image, static_cast<int>(canvas.margin),
            render::team_legend(in.settings.team_a, in.settings.team_b,
                                in.settings.referee_colour(), render::shown_roles(in.players)));
    }
    // Returning the cv::Mat shares its pixels by reference count, so the image outlives the local
    // canvas.
    return canvas.image;
}
}  // namespace

// ---- projections -------------------------------------------------------------

std::optional<cv::Point2d> Api::project_foot_to_field(cv::Point2d foot) const {
    return data_.read([&](const SessionState& s) { return s.foot_to_field(foot); });
}

std::optional<cv::Point2d> Api::project_field_to_image(cv::Point2d field_xy) const {
    return data_.read([&](const SessionState& s) { return s.field_to_image(field_xy); });
}

// ---- diagrams --------------------------------------------------------------------

DiagramInputs Api::diagram_inputs() const {
    // Everything a diagram needs is copied in a single read, so players, fit and arrows belong to
    // the same moment, and the slow drawing can work on the copy afterwards.
    return data_.read([](const SessionState& s) {
        DiagramInputs in;
        in.settings = s.settings;
        in.players = s.frame.players;
        in.homography = s.frame.homography;
        in.arrows = s.frame.arrow_positions;
        return in;
    });
}

cv::Mat Api::render_final_pitch(bool include_arrows) {
    return render_final(diagram_inputs(), include_arrows);
}

cv::Mat Api::render_spotgram() {
    DiagramInputs in = diagram_inputs();
    // With a fit the preview is the final diagram without arrows and legend. Without one, players
    // are spread by where their feet stand in the photo, and an empty list skips that step and the
    // write-back.
    if (in.homography) return render_final(in, false);
    if (in.players.empty()) return render::render_spotgram(in.players);
    render::spread_feet_over_frame(in.players);
    // The preview position is part of the session's player records.
    data_.write([&](SessionState& s) {
        // The session may have changed since the copy was taken, so a position is written back
        // only where both id and foot still match. A player moved or added meanwhile keeps its own
        // record, and players without ids are told apart by foot alone.
        for (auto& sp : s.frame.players) {
            auto same = std::find_if(in.players.begin(), in.players.end(), [&](const Player& p) {
                return p.id == sp.id && p.foot == sp.foot;
            });
            if (same != in.players.end()) sp.field_xy = same->field_xy;
        }
    });
    return render::render_spotgram(in.players);
}

std::string Api::spotgram_b64() {
    return io::bgr_to_data_url(render_spotgram(), 85);
}

// ---- field editor ----------------------------------------------------------------

json Api::get_field_state() {
    DiagramInputs in = diagram_inputs();
    if (!in.homography) return {{"error", "No homography yet. Mark landmarks first."}};
    const double L = in.settings.pitch_w, W = in.settings.pitch_h;
    render::PitchCanvas canvas = render::draw_standard_pitch_from_size({L, W});
    json out = json::object();
    out["pitch_b64"] = io::bgr_to_data_url(canvas.image, 92);
    out["pitch_img_w"] = canvas.image.cols;
    out["pitch_img_h"] = canvas.image.rows;
    out["margin"] = 60;
    out["scale"] = canvas.scale;
    out["pitch_w"] = static_cast<int>(L);
    out["pitch_h"] = static_cast<int>(W);
    json pl = json::array();
    for (const auto& p : in.players) {
        // Position and inset are worked out as in render_final, so a dot in the editor stands for
        // the same field point as in the finished diagram, before the layout there shifts crowded
        // dots.
        auto pos = dot_position(p, in.homography, W);
        if (!pos) continue;
        const cv::Point2d c = clamp_inside(*pos, L, W);
        json r = json::object();
        // A player without an id is sent as 0.
        r["id"] = p.id.value_or(0);
        r["field_x"] = round2(c.x);
        r["field_y"] = round2(c.y);
        r["color_hex"] = people::bgr_to_hex(p.team_color_or_default());
        r["role"] = p.role_or_default();
        r["label"] = p.label ? json(*p.label) : json(nullptr);
        pl.push_back(std::move(r));
    }
    out["players"] = std::move(pl);
    json arrows = json::object();
    for (const char* team : {"a", "b"}) {
        const auto& stored = team[0] == 'a' ? in.arrows.a : in.arrows.b;
        // The page gets a centre for both teams even when none was placed, from the same default
        // that the final diagram uses.
        const cv::Point2d c =
            stored ? *stored : default_arrow_xy(team, L, in.settings.team_a_direction);
        arrows[team] = {{"cx", c.x}, {"cy", c.y}};
    }
    out["arrows"] = std::move(arrows);
    out["team_a_direction"] = in.settings.team_a_direction;
    return json(out);
}

json Api::set_arrow_position(const std::string& team, double field_x, double field_y) {
    // The name is checked before the write because the choice below would take any name other than
    // "a" as team b.
    if (team != "a" && team != "b") return {{"error", "unknown team " + echo_text(team)}};
    data_.write([&](SessionState& s) {
        (team == "a" ? s.frame.arrow_positions.a : s.frame.arrow_positions.b) =
            cv::Point2d(field_x, field_y);
    });
    return {{"ok", true}};
}

// The new place goes into a separate override and field_xy stays untouched, which is what lets
// reset_field_positions take the move back. The coordinates are stored as given; the inset is
// applied when the dot is drawn or listed.
json Api::move_player_on_field(long long player_id, double field_x, double field_y) {
    const bool found = data_.write([&](SessionState& s) {
        for (auto& p : s.frame.players) {
            if (p.id && *p.id == player_id) {
                p.field_xy_override = cv::Point2d(field_x, field_y);
                s.frame.hand_edited = true;
                return true;
            }
        }
        return false;
    });
    if (!found) return player_not_found(player_id);
    return {{"ok", true}};
}

// Only the overrides go; hand_edited keeps its value. Without a homography the reset still
// happens, though the reply is then the error from get_field_state.
json Api::reset_field_positions() {
    data_.write([](SessionState& s) {
        for (auto& p : s.frame.players) p.field_xy_override.reset();
    });
    return get_field_state();
}

}  // namespace session

namespace session {

namespace {
// More dots than any photo holds people: a request beyond it is no layout.
constexpr std::size_t kMostDots = 1000;

// NaN needs the isfinite test, since comparing it with the limit is false and would let it
// through. Exactly 1e9 still passes.
std::optional<double> finite_number(const json& v) {
    if (!v.is_number()) return std::nullopt;
    const double d = v.get<double>();
    if (!std::isfinite(d) || std::fabs(d) > 1e9) return std::nullopt;
    return d;
}
}  // namespace

// Works on its arguments alone and leaves the session untouched. All input is checked before the
// layout runs, so one bad entry refuses the whole request.
json Api::lay_out_dots(const json& dots, const json& bounds) {
    const char* shape = "lay_out_dots: 'dots' must be a list of [x, y, radius]";
    if (!dots.is_array() || dots.size() > kMostDots) return {{"error", shape}};
    std::vector<render::DotAnchor> anchors;
    anchors.reserve(dots.size());
    for (const auto& d : dots) {
        // The size test must come before the indexing, because reading past the end of a const
        // json array is undefined.
        if (!d.is_array() || d.size() != 3) return {{"error", shape}};
        const auto x = finite_number(d[0]), y = finite_number(d[1]), r = finite_number(d[2]);
        if (!x || !y || !r || *r <= 0) return {{"error", shape}};
        anchors.push_back({{*x, *y}, *r});
    }
    // Null bounds leave this rectangle at its default of all zeros, the same box that [0, 0, 0, 0]
    // gives.
    cv::Rect2d box;
    if (!bounds.is_null()) {
        const char* bad = "lay_out_dots: 'bounds' must be [x, y, width, height] or null";
        if (!bounds.is_array() || bounds.size() != 4) return {{"error", bad}};
        double v[4];
        for (int i = 0; i < 4; ++i) {
            const auto n = finite_number(bounds[static_cast<std::size_t>(i)]);
            if (!n) return {{"error", bad}};
            v[i] = *n;
        }
        // Zero width or height is accepted; only negative sizes are refused.
        if (v[2] < 0 || v[3] < 0) return {{"error", bad}};
        box = cv::Rect2d(v[0], v[1], v[2], v[3]);
    }
    json placed = json::array();
    for (const auto& p : render::lay_out_dots(anchors, box))
        placed.push_back({p.at.x, p.at.y, p.leader});
    return {{"placed", std::move(placed)}};
}

}  // namespace session
