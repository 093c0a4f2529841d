#include "people/roster.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <utility>

#include "people/jersey.hpp"
#include "people/kit_naming.hpp"
#include "pitch/pitch_dims.hpp"

namespace people {

namespace {

const Bgr UNKNOWN_BGR{0, 200, 0};

void select(Player& p, const std::string& role, Bgr color) {
    p.role = role;
    p.team_color = color;
}

// A look of one mean colour, for players whose parts were not read.
KitLook look_of_colour(const Player& p) {
    KitLook look;
    if (has_shirt(p)) look.shirt.push_back({to_lab(*p.color_bgr), 1.0f});
    return look;
}

// Assistants patrol the touchlines from outside: a person this far outside
// a touchline, or this far inside it, stands where an assistant stands. The
// inside margin allows for the far touchline, where a pixel spans most of a
// metre of depth.
constexpr double AR_OUTSIDE_M = 3.0;
constexpr double AR_INSIDE_M = 1.5;
// A referee's shirt is read on his own torso: one whose torso box is
// covered this much by a nearer person may be read on that person's shirt.
constexpr double REF_MAX_COVERED = 0.5;
// Officials dress alike: the two assistants may be grouped with a kit.
constexpr int OFFICIAL_COLLEAGUES = 2;
// An assistant runs his touchline alone: someone else standing beyond the
// same line this close along it makes a crowd (spectators, substitutes).
constexpr double AR_ALONE_M = 5.0;
// An assistant is seen whole: a box this much shorter than a person
// standing at its bottom is someone else, unless he looks like an official.
constexpr double AR_SEEN_WHOLE = 0.8;
// Below this best team score a shirt is in neither kit.
constexpr double AR_NO_KIT_SCORE = 0.3;
// Referee score given up per metre away from play: a referee-coloured
// shirt far from the players (a keeper, a steward) loses to one among them.
constexpr double REF_SCORE_PER_M = 0.01;

// 0 for the near touchline, 1 for the far one, -1 elsewhere.
int touchline_of(cv::Point2d m, const FieldPlaces& places) {
    if (m.x < -AR_OUTSIDE_M || m.x > places.pitch.length + AR_OUTSIDE_M) return -1;
    if (m.y >= -AR_OUTSIDE_M && m.y <= AR_INSIDE_M) return 0;
    if (m.y >= places.pitch.width - AR_INSIDE_M && m.y <= places.pitch.width + AR_OUTSIDE_M)
        return 1;
    return -1;
}

// Behind a goal line nobody plays (corners and goal kicks are taken inside
// the lines): there stand photographers and ball crews. Beyond the
// calibration's slack there, a person joins no team but a keeper.
constexpr double TEAM_BEYOND_GOAL_LINE_M = 0.2;
// A keeper stays near his goal: within the penalty area grown by this much.
constexpr double KEEPER_AREA_MARGIN_M = 1.0;

// 0 for the left penalty area, 1 for the right one, -1 elsewhere.
int penalty_area_of(cv::Point2d m, const FieldPlaces& places) {
    const pitch::PitchDims d = pitch::scaled_pitch_dims(places.pitch);
    const double depth = d.penalty_depth + KEEPER_AREA_MARGIN_M;
    if (std::abs(m.y - places.pitch.width / 2) > d.penalty_extent / 2 + KEEPER_AREA_MARGIN_M)
        return -1;
    if (m.x >= -KEEPER_AREA_MARGIN_M && m.x <= depth) return 0;
    if (m.x <= places.pitch.length + KEEPER_AREA_MARGIN_M && m.x >= places.pitch.length - depth)
        return 1;
    return -1;
}

std::vector<Player> select_roster(std::vector<Player>& players, const cv::Mat& pitch_mask,
                                  const FormatSpec& spec, const FieldPlaces* places,
                                  const std::vector<KitLook>* looks, const KitRules& rules,
                                  RosterNotes* notes, const std::vector<TeamLook>* clip_looks);

// A person's height in pixels changes smoothly down the photo: a box this
// much shorter than the median of the boxes standing nearest its row, whose
// bottom lies inside a nearer person's box, shows someone whose feet are
// hidden (or half of someone): its foot is a guess.
constexpr double HIDDEN_FEET_HEIGHT_SHARE = 0.75;
constexpr size_t HIDDEN_FEET_ROW_NEIGHBOURS = 6;

std::vector<bool> feet_hidden(const std::vector<Player>& players) {
    const size_t n = players.size();
    std::vector<bool> hidden(n, false);
    if (n <= HIDDEN_FEET_ROW_NEIGHBOURS) return hidden;
    for (size_t i = 0; i < n; ++i) {
        if (!players[i].bbox) continue;
        const Box& b = *players[i].bbox;
        const auto in_front = std::any_of(players.begin(), players.end(), [&](const Player& o) {
            if (&o == &players[i] || !o.bbox) return false;
            const Box& c = *o.bbox;
            const int x = (b[0] + b[2]) / 2;
            return c[3] > b[3] && c[1] < b[3] && c[0] <= x && x <= c[2];
        });
        if (!in_front) continue;
        std::vector<std::pair<int, int>> rows;  // (distance in rows, height)
        for (size_t j = 0; j < n; ++j)
            if (j != i && players[j].bbox)
                rows.emplace_back(std::abs((*players[j].bbox)[3] - b[3]),
                                  (*players[j].bbox)[3] - (*players[j].bbox)[1]);
        if (rows.size() < HIDDEN_FEET_ROW_NEIGHBOURS) continue;
        std::partial_sort(rows.begin(), rows.begin() + HIDDEN_FEET_ROW_NEIGHBOURS, rows.end());
        std::vector<int> heights;
        for (size_t k = 0; k < HIDDEN_FEET_ROW_NEIGHBOURS; ++k) heights.push_back(rows[k].second);
        std::nth_element(heights.begin(), heights.begin() + heights.size() / 2, heights.end());
        hidden[i] = b[3] - b[1] < HIDDEN_FEET_HEIGHT_SHARE * heights[heights.size() / 2];
    }
    return hidden;
}

// The most of a person's torso box that a nearer person's box covers (one
// whose box ends lower in the photo), 0..1.
double torso_covered(const std::vector<Player>& players, size_t i) {
    if (!players[i].torso || !players[i].bbox) return 0.0;
    const Box& t = *players[i].torso;
    const double area = std::max(1, t[2] - t[0]) * std::max(1, t[3] - t[1]);
    double most = 0;
    for (size_t j = 0; j < players.size(); ++j) {
        if (j == i || !players[j].bbox || (*players[j].bbox)[3] <= (*players[i].bbox)[3]) continue;
        const Box& c = *players[j].bbox;
        const int w = std::min(t[2], c[2]) - std::max(t[0], c[0]);
        const int h = std::min(t[3], c[3]) - std::max(t[1], c[1]);
        if (w > 0 && h > 0) most = std::max(most, w * h / area);
    }
    return most;
}

}  // namespace

double outside_lines(cv::Point2d m, pitch::PitchSize pitch) {
    return std::max({-m.x, m.x - pitch.length, -m.y, m.y - pitch.width});
}

std::vector<Player> apply_format_spec(std::vector<Player>& players, const cv::Mat& pitch_mask,
                                      const FormatSpec& spec, const FieldPlaces* places,
                                      const std::vector<KitLook>* looks, const KitRules& rules,
                                      RosterNotes* notes, const std::vector<TeamLook>* clip_looks) {
    // The mask carries the rows the assistant band needs.
    return select_roster(players, pitch_mask, spec,
                         places && places->metres.size() == players.size() ? places : nullptr,
                         looks, rules, notes, clip_looks);
}

namespace {

// A role the roster fills and its colour name.
struct Role {
    std::string name, color;
};

// Keepers by their place: in a penalty area and in neither kit, the one
// nearest his goal (a referee may stand in the area too, farther out). One
// per goal, or -1.
std::array<int, 2> find_keepers(const std::vector<Player>& players, const FieldPlaces& places,
                                const std::vector<bool>& taken) {
    std::array<int, 2> keeper{-1, -1};
    double keeper_distance[2] = {0, 0};
    for (size_t i = 0; i < players.size(); ++i) {
        const int goal = penalty_area_of(places.metres[i], places);
        if (goal < 0 || taken[i] || !has_shirt(players[i])) continue;
        const double team =
            std::max(role_score(players[i], "team_a"), role_score(players[i], "team_b"));
        if (team >= AR_NO_KIT_SCORE) continue;
        const cv::Point2d centre(goal == 0 ? 0.0 : places.pitch.length, places.pitch.width / 2);
        const double d = cv::norm(places.metres[i] - centre);
        if (keeper[goal] < 0 || d < keeper_distance[goal]) {
            keeper[goal] = static_cast<int>(i);
            keeper_distance[goal] = d;
        }
    }
    return keeper;
}

// Each keeper still open joins the team defending his goal, the one whose
// player stands nearest to it, and counts toward its `joined`.
void join_keepers(std::vector<Player>& players, const FieldPlaces& places,
                  const std::vector<Role>& roles, const std::array<int, 2>& keeper,
                  std::vector<bool>& taken, int (&joined)[2]) {
    const size_t n = players.size();
    for (int goal = 0; goal < 2; ++goal) {
        if (keeper[goal] < 0 || taken[keeper[goal]]) continue;
        const double goal_x = goal == 0 ? 0.0 : places.pitch.length;
        double nearest[2] = {INFINITY, INFINITY};
        for (size_t i = 0; i < n; ++i) {
            if (taken[i] || static_cast<int>(i) == keeper[goal]) continue;
            const double a = role_score(players[i], "team_a"), b = role_score(players[i], "team_b");
            if (std::max(a, b) < AR_NO_KIT_SCORE) continue;
            double& d = nearest[a >= b ? 0 : 1];
            d = std::min(d, std::abs(places.metres[i].x - goal_x));
        }
        if (!std::isfinite(nearest[0]) && !std::isfinite(nearest[1])) continue;
        const int team = nearest[0] <= nearest[1] ? 0 : 1;
        select(players[keeper[goal]], roles[team].name,
               palette_color(roles[team].color).value_or(DEFAULT_TEAM_COLOR));
        taken[keeper[goal]] = true;
        ++joined[team];
    }
}

// Who the roster has placed so far, and who it leaves out for good.
struct Selection {
    std::vector<bool> taken, off_pitch;
    explicit Selection(size_t n) : taken(n, false), off_pitch(n, false) {}
    std::vector<size_t> open() const {
        std::vector<size_t> idx;
        for (size_t i = 0; i < taken.size(); ++i)
            if (!taken[i]) idx.push_back(i);
        return idx;
    }
    void leave_out(size_t i) { taken[i] = off_pitch[i] = true; }
};

// Every player's score for every role in play, from his shirt colour alone.
void score_roles(std::vector<Player>& players, const std::vector<Role>& roles) {
    for (auto& p : players) {
        std::map<std::string, double> scores;
        const Bgr c = p.color_bgr.value_or(UNKNOWN_BGR);
        for (const auto& role : roles) scores[role.name] = jersey_match_score(c, role.color);
        p.role_scores = std::move(scores);
    }
}

// Assistants by their place: on or just outside a touchline, in neither kit
// (or in the officials' colour), with nobody else beyond that line beside
// him; the most official-looking one per touchline.
void choose_assistants_by_place(std::vector<Player>& players, const FieldPlaces& places,
                                const std::vector<bool>& faint, bool ref_in_play, Selection& sel) {
    const size_t n = players.size();
    int best[2] = {-1, -1};
    std::pair<bool, double> best_key[2];
    for (size_t i = 0; i < n; ++i) {
        const int line = touchline_of(places.metres[i], places);
        if (line < 0 || !has_shirt(players[i])) continue;
        const double team =
            std::max(role_score(players[i], "team_a"), role_score(players[i], "team_b"));
        const double ref = ref_in_play ? role_score(players[i], "ref") : 0.0;
        if (team >= AR_NO_KIT_SCORE && ref < team) continue;
        // Beside an amateur pitch stand spectators in every colour: an
        // unsure person, or one seen only in part (behind the boards, at the
        // picture's edge), must at least look like an official.
        const bool part = i < places.seen_whole.size() && places.seen_whole[i] < AR_SEEN_WHOLE;
        if ((faint[i] || part) && (ref < REF_MIN_SCORE || ref < team)) continue;
        bool crowd = false;
        for (size_t j = 0; j < n && !crowd; ++j) {
            const cv::Point2d& m = places.metres[j];
            const bool beyond = line == 0 ? m.y < 0 : m.y > places.pitch.width;
            crowd = j != i && beyond && std::abs(m.x - places.metres[i].x) < AR_ALONE_M;
        }
        if (crowd) continue;
        const std::pair<bool, double> key{!faint[i],
                                          ref - team + 0.001 * players[i].conf_or_default()};
        if (best[line] < 0 || key > best_key[line]) {
            best[line] = static_cast<int>(i);
            best_key[line] = key;
        }
    }
    for (int b : best)
        if (b >= 0) {
            select(players[b], "ar", AR_COLOR);
            sel.taken[b] = true;
        }
}

// Referee: at most one, however many are asked for. With places known, the
// referee is the one among the play: the score falls with the distance from
// the players' median spot.
void choose_referee(std::vector<Player>& players, const FormatSpec& spec, const FieldPlaces* places,
                    const std::vector<bool>& eligible, Selection& sel) {
    const size_t n = players.size();
    std::vector<double> key(n);
    for (size_t i = 0; i < n; ++i) key[i] = role_score(players[i], "ref");
    if (places) {
        std::vector<double> xs, ys;
        for (const auto& m : places->metres) {
            xs.push_back(m.x);
            ys.push_back(m.y);
        }
        std::nth_element(xs.begin(), xs.begin() + xs.size() / 2, xs.end());
        std::nth_element(ys.begin(), ys.begin() + ys.size() / 2, ys.end());
        const cv::Point2d play(xs[xs.size() / 2], ys[ys.size() / 2]);
        for (size_t i = 0; i < n; ++i)
            key[i] -= REF_SCORE_PER_M * cv::norm(places->metres[i] - play);
    }
    std::vector<size_t> order;
    for (size_t i : sel.open())
        if (eligible[i]) order.push_back(i);
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return key[a] > key[b]; });
    const size_t walk = std::min(order.size(), static_cast<size_t>(spec.refs));
    for (size_t k = 0; k < walk; ++k) {
        const size_t i = order[k];
        if (role_score(players[i], "ref") >= REF_MIN_SCORE) {
            select(players[i], "ref", palette_color(*spec.ref_color).value_or(DEFAULT_TEAM_COLOR));
            sel.taken[i] = true;
            break;
        }
    }
}

// Assistant referees asked for by side: people near the chosen touchline's
// row of the pitch mask who look least like either team or the referee.
void choose_assistants_in_band(std::vector<Player>& players, const cv::Mat& pitch_mask,
                               const FormatSpec& spec, bool ref_in_play, Selection& sel) {
    if (spec.ars <= 0 || (spec.ar_side != "near" && spec.ar_side != "far") || pitch_mask.empty() ||
        cv::countNonZero(pitch_mask) == 0)
        return;
    int y_top = -1, y_bot = -1;
    for (int y = 0; y < pitch_mask.rows; ++y) {
        if (cv::countNonZero(pitch_mask.row(y)) > 0) {
            if (y_top < 0) y_top = y;
            y_bot = y;
        }
    }
    const double target = spec.ar_side == "near" ? y_bot : y_top;
    const double band = 0.15 * std::max(1, y_bot - y_top);
    struct Cand {
        size_t index;
        double key;
    };
    std::vector<Cand> cands;
    for (size_t i : sel.open()) {
        if (std::abs(players[i].foot.y - target) > band) continue;
        const double best =
            std::max({role_score(players[i], "team_a"), role_score(players[i], "team_b"),
                      ref_in_play ? role_score(players[i], "ref") : 0.0});
        cands.push_back({i, 1.0 - best + 0.001 * players[i].conf_or_default()});
    }
    // Highest key first; on equal keys the later player first.
    std::sort(cands.begin(), cands.end(), [](const Cand& a, const Cand& b) {
        if (a.key != b.key) return a.key > b.key;
        return a.index > b.index;
    });
    const size_t count = std::min(cands.size(), static_cast<size_t>(spec.ars));
    for (size_t k = 0; k < count; ++k) {
        select(players[cands[k].index], "ar", AR_COLOR);
        sel.taken[cands[k].index] = true;
    }
}

// Teams: A chooses first, so a player matching both colours goes to A. Each
// takes the best-scoring open players up to `per_team` (counting `joined`).
void fill_teams(std::vector<Player>& players, const std::vector<Role>& roles, int per_team,
                int (&joined)[2], Selection& sel) {
    const std::vector<bool> hidden = feet_hidden(players);
    for (int t = 0; t < 2; ++t) {
        const Role& role = roles[t];
        std::vector<size_t> order = sel.open();
        auto weighted = [&](size_t i) {
            return role_score(players[i], role.name) * (0.5 + 0.5 * players[i].conf_or_default());
        };
        std::stable_sort(order.begin(), order.end(),
                         [&](size_t a, size_t b) { return weighted(a) > weighted(b); });
        std::vector<size_t> fit;
        for (size_t i : order) {
            if (role_score(players[i], role.name) < 0.04) break;
            fit.push_back(i);
        }
        // With more fitting than a team holds, people seen whole come first.
        std::stable_partition(fit.begin(), fit.end(), [&](size_t i) { return !hidden[i]; });
        const Bgr color = palette_color(role.color).value_or(DEFAULT_TEAM_COLOR);
        for (size_t i : fit) {
            if (joined[t] >= per_team) break;
            select(players[i], role.name, color);
            sel.taken[i] = true;
            ++joined[t];
        }
    }
}

std::vector<Player> select_roster(std::vector<Player>& players, const cv::Mat& pitch_mask,
                                  const FormatSpec& spec, const FieldPlaces* places,
                                  const std::vector<KitLook>* looks, const KitRules& rules,
                                  RosterNotes* notes, const std::vector<TeamLook>* clip_looks) {
    if (players.empty()) return {};
    std::vector<Role> roles = {{"team_a", spec.team_a}, {"team_b", spec.team_b}};
    const bool ref_in_play = spec.refs > 0 && spec.ref_color.has_value();
    if (ref_in_play) roles.push_back({"ref", *spec.ref_color});
    score_roles(players, roles);

    const size_t n = players.size();
    std::vector<bool> faint(n, false);
    std::vector<size_t> sure;
    for (size_t i = 0; i < n; ++i) {
        faint[i] = places && !places->faint.empty() && places->faint[i];
        if (!faint[i]) sure.push_back(i);
    }
    std::vector<KitLook> own_looks;
    if (!looks || looks->size() != n) {
        for (const auto& p : players) own_looks.push_back(look_of_colour(p));
        looks = &own_looks;
    }
    // The kits are found among the clip's other frames' team players too,
    // after this frame's own people.
    std::vector<KitLook> pooled;
    std::vector<int> clip_teams;
    std::vector<size_t> among = sure;
    if (clip_looks && !clip_looks->empty()) {
        pooled = *looks;
        for (const auto& t : *clip_looks) {
            among.push_back(pooled.size());
            pooled.push_back(t.look);
            clip_teams.push_back(t.team);
        }
    }
    const auto kits = score_against_kits(players, among, spec, ref_in_play,
                                         pooled.empty() ? *looks : pooled, clip_teams, rules);
    const bool kits_clear = kits.has_value();
    if (!kits_clear) keep_teams_apart_by_name(players);
    if (notes) {
        notes->kits_clear = kits_clear;
        notes->shirts = static_cast<int>(std::count_if(
            sure.begin(), sure.end(), [&](size_t i) { return !(*looks)[i].shirt.empty(); }));
    }

    Selection sel(n);
    if (places) choose_assistants_by_place(players, *places, faint, ref_in_play, sel);
    // Nobody else is sure enough to be anyone.
    for (size_t i = 0; i < n; ++i)
        if (!sel.taken[i] && faint[i]) sel.leave_out(i);
    // Keepers by their place, before the referee: in his area a keeper in
    // neither kit may match the officials' colour better than anyone else.
    std::array<int, 2> keepers{-1, -1};
    if (places && spec.per_team > 0) keepers = find_keepers(players, *places, sel.taken);
    if (ref_in_play) {
        // A referee wears neither kit: one grouped with a kit who looks like
        // its people is no candidate, however well his shirt matches the
        // officials' colour name. Without a referee in sight there is then
        // simply none. Nor is one half hidden behind a nearer person: his
        // shirt may be read on someone else's. And he referees on the
        // pitch: at a touchline stand assistants, coaches and substitutes,
        // beyond the lines stewards and photographers.
        std::vector<bool> candidate(n, true);
        for (size_t i = 0; i < n; ++i)
            candidate[i] = static_cast<int>(i) != keepers[0] && static_cast<int>(i) != keepers[1] &&
                           (!places || (touchline_of(places->metres[i], *places) < 0 &&
                                        outside_lines(places->metres[i], places->pitch) <=
                                            TEAM_OUTSIDE_LINES_M)) &&
                           torso_covered(players, i) < REF_MAX_COVERED &&
                           (!kits || kits->kit[i] < 0 ||
                            apart_from_kits(*kits, i, OFFICIAL_COLLEAGUES) >= rules.referee_apart);
        choose_referee(players, spec, places, candidate, sel);
    }
    choose_assistants_in_band(players, pitch_mask, spec, ref_in_play, sel);

    // Where a player cannot stand, nobody joins a team.
    if (places)
        for (size_t i = 0; i < n; ++i)
            if (!sel.taken[i] &&
                outside_lines(places->metres[i], places->pitch) > TEAM_OUTSIDE_LINES_M)
                sel.leave_out(i);
    int joined[2] = {0, 0};
    if (places) join_keepers(players, *places, roles, keepers, sel.taken, joined);
    if (places)
        for (size_t i = 0; i < n; ++i) {
            const double x = places->metres[i].x;
            if (!sel.taken[i] && std::max(-x, x - places->pitch.length) > TEAM_BEYOND_GOAL_LINE_M)
                sel.leave_out(i);
        }
    fill_teams(players, roles, spec.per_team, joined, sel);

    std::vector<Player> result;
    for (size_t i = 0; i < n; ++i)
        if (sel.taken[i] && !sel.off_pitch[i]) result.push_back(players[i]);
    return result;
}

}  // namespace

void assign_team_colors(std::vector<Player>& players) {
    if (players.empty()) return;

    // Rank colour names by count; equal counts keep the order of first sight.
    std::vector<std::pair<std::string, int>> ranked;
    for (const auto& p : players) {
        const std::string name = p.color_label_or_default();
        if (name == "unknown") continue;
        auto it = std::find_if(ranked.begin(), ranked.end(),
                               [&](const auto& e) { return e.first == name; });
        if (it == ranked.end())
            ranked.emplace_back(name, 1);
        else
            ++it->second;
    }
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });

    if (ranked.size() >= 2) {
        const std::string& a = ranked[0].first;
        const std::string& b = ranked[1].first;
        const Bgr color_a = palette_color(a).value_or(DEFAULT_TEAM_COLOR);
        const Bgr color_b = palette_color(b).value_or(DEFAULT_TEAM_COLOR);
        for (auto& p : players) p.team_color = p.color_label_or_default() == b ? color_b : color_a;
        return;
    }

    const Bgr green{60, 180, 60}, red{40, 40, 220};
    if (players.size() == 1) {
        players[0].team_color = green;
        return;
    }
    cv::Mat data(static_cast<int>(players.size()), 3, CV_32F);
    for (size_t i = 0; i < players.size(); ++i) {
        const Bgr c = players[i].color_bgr.value_or(UNKNOWN_BGR);
        cv::Mat px(1, 1, CV_8UC3, cv::Scalar(c.b, c.g, c.r)), hsv;
        cv::cvtColor(px, hsv, cv::COLOR_BGR2HSV);
        const cv::Vec3b v = hsv.at<cv::Vec3b>(0, 0);
        for (int ch = 0; ch < 3; ++ch) data.at<float>(static_cast<int>(i), ch) = v[ch];
    }
    const auto [labels, centers] = kmeans(data, 2);
    for (size_t i = 0; i < players.size(); ++i)
        players[i].team_color = labels[i] == 0 ? green : red;
}

}  // namespace people
