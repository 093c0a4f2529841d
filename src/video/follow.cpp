/*
 * Moves carried dots onto the people detected on a frame by solving a cost table as an assignment
 * problem. follow_onto turns both sides into field positions and match_carried_to_detections pairs
 * them in two passes, the second working on what the first left. Dots still unpaired may then be
 * put behind a detected box, and roster detections still unclaimed become new players. Anyone
 * without a field position drops out of the pairing, so index lists lead from the dots back to the
 * players and people.
 */
#include "video/follow.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "people/player.hpp"

namespace video {

// Each entry must be finite: if the remaining columns all cost infinity, j1 stays 0 and the search
// for a free column would not end. The width is read from the first row, so the rows must be
// equally long.
std::vector<int> min_cost_assignment(const std::vector<std::vector<double>>& cost) {
    const std::size_t rows = cost.size();
    const std::size_t cols = rows ? cost[0].size() : 0;
    std::vector<int> out(rows, -1);
    if (rows == 0 || cols == 0) return out;
    // The classic potentials form works on n <= m; transpose otherwise.
    const bool transpose = rows > cols;
    const std::size_t n = transpose ? cols : rows, m = transpose ? rows : cols;
    auto at = [&](std::size_t i, std::size_t j) { return transpose ? cost[j][i] : cost[i][j]; };
    constexpr double kInf = std::numeric_limits<double>::infinity();
    // Rows and columns count from 1 here, with 0 as a dummy. p[j] is the row that holds column j,
    // 0 when it is free; way[j] is the column before j on the cheapest path found. The potentials
    // u and v keep cost minus u minus v from going negative for the rows handled so far.
    std::vector<double> u(n + 1, 0.0), v(m + 1, 0.0);
    std::vector<std::size_t> p(m + 1, 0), way(m + 1, 0);
    // Each round brings in one row and may move earlier rows to make room. With rows {1, 2} and
    // {1, 5}, the first row takes column 1; the second then claims it and the first moves to
    // column 2, for a total of 3 instead of 6.
    for (std::size_t i = 1; i <= n; ++i) {
        p[0] = i;
        std::size_t j0 = 0;
        std::vector<double> minv(m + 1, kInf);
        std::vector<bool> used(m + 1, false);
        do {
            used[j0] = true;
            const std::size_t i0 = p[j0];
            double delta = kInf;
            std::size_t j1 = 0;
            for (std::size_t j = 1; j <= m; ++j) {
                if (used[j]) continue;
                const double cur = at(i0 - 1, j - 1) - u[i0] - v[j];
                if (cur < minv[j]) {
                    minv[j] = cur;
                    way[j] = j0;
                }
                if (minv[j] < delta) {
                    delta = minv[j];
                    j1 = j;
                }
            }
            // Raising the rows reached and lowering their columns by delta makes the step to j1
            // free of reduced cost, while pairs already made keep theirs at zero. The minv of the
            // other columns shrinks to match.
            for (std::size_t j = 0; j <= m; ++j) {
                if (used[j]) {
                    u[p[j]] += delta;
                    v[j] -= delta;
                } else {
                    minv[j] -= delta;
                }
            }
            j0 = j1;
        } while (p[j0] != 0);
        // Walks the path back to the dummy, each column taking over the row of the one before it.
        // p[0] holds the new row, which so lands on the first column of the path.
        do {
            const std::size_t j1 = way[j0];
            p[j0] = p[j1];
            j0 = j1;
        } while (j0 != 0);
    }
    // Back to indices from 0. After a transpose, j counts the caller's rows, so a row whose p is 0
    // keeps its -1.
    for (std::size_t j = 1; j <= m; ++j) {
        if (p[j] == 0) continue;
        if (transpose)
            out[j - 1] = static_cast<int>(p[j] - 1);
        else
            out[p[j] - 1] = static_cast<int>(j - 1);
    }
    return out;
}

namespace {
using people::Role;

// How far a carried dot is from a detection, as it looks at the detection.
double apart(const FieldDot& carried, const FieldDot& detected) {
    // A look of diag(1, 0.1) turns an offset of (1, 5) m into (1, 0.5), about 1.1 m instead of
    // 5.1.
    const cv::Vec2d d = detected.look * cv::Vec2d(carried.field.x - detected.field.x,
                                                  carried.field.y - detected.field.y);
    return cv::norm(d);
}

// The ball, the unknown role and names that are no role give false, so a carried dot with such a
// role never pays the other-team charge.
bool is_team_or_official(const std::string& name) {
    const auto role = people::role_from_name(name);
    return role && (*role == Role::team_a || *role == Role::team_b || *role == Role::ref ||
                    *role == Role::ar);
}
}  // namespace

namespace {
// One assignment pass over the carried dots and detections not yet paired;
// `cost_of` gives a pair's cost, or nothing when the pair is not allowed.
template <typename CostOf>
void pair_remaining(std::vector<int>& out, std::vector<bool>& taken, std::size_t n_detected,
                    const CostOf& cost_of) {
    // The matrix covers only what is left; these lists lead its rows and columns back to the
    // indices of out and taken.
    std::vector<std::size_t> rows, cols;
    for (std::size_t i = 0; i < out.size(); ++i)
        if (out[i] < 0) rows.push_back(i);
    for (std::size_t j = 0; j < n_detected; ++j)
        if (!taken[j]) cols.push_back(j);
    if (rows.empty() || cols.empty()) return;
    std::vector<std::vector<std::optional<double>>> allowed(rows.size());
    double worst = 0;
    for (std::size_t r = 0; r < rows.size(); ++r)
        for (std::size_t c = 0; c < cols.size(); ++c) {
            allowed[r].push_back(cost_of(rows[r], cols[c]));
            if (allowed[r].back()) worst = std::max(worst, *allowed[r].back());
        }
    // Forbidden pairs cost more than all allowed ones together, so the
    // assignment never trades an allowed pair for a forbidden one.
    const double forbidden = (worst + 1.0) * static_cast<double>(rows.size() + cols.size() + 1);
    std::vector<std::vector<double>> cost(rows.size(), std::vector<double>(cols.size()));
    for (std::size_t r = 0; r < rows.size(); ++r)
        for (std::size_t c = 0; c < cols.size(); ++c)
            cost[r][c] = allowed[r][c].value_or(forbidden);
    const std::vector<int> pick = min_cost_assignment(cost);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        // The solver fills as many pairs as the table's shape permits, even with forbidden ones,
        // so those are dropped here and both sides stay free for a later pass.
        if (pick[r] < 0 || !allowed[r][static_cast<std::size_t>(pick[r])]) continue;
        const std::size_t j = cols[static_cast<std::size_t>(pick[r])];
        out[rows[r]] = static_cast<int>(j);
        taken[j] = true;
    }
}

}  // namespace

std::vector<int> match_carried_to_detections(const std::vector<FieldDot>& carried,
                                             const std::vector<FieldDot>& detected,
                                             const FollowRules& rules) {
    std::vector<int> out(carried.size(), -1);
    if (carried.empty() || detected.empty()) return out;
    std::vector<bool> taken(detected.size(), false);
    // First the near pairs, where colour only weighs in.
    pair_remaining(out, taken, detected.size(),
                   [&](std::size_t i, std::size_t j) -> std::optional<double> {
                       if (carried[i].role == people::role_name(Role::ball)) return std::nullopt;
                       // The dot's own reach can only tighten the rule's limit. It is tested in
                       // plain metres because the look may make a far pair seem near.
                       if (cv::norm(carried[i].field - detected[j].field) >
                           std::min(rules.reach_m, carried[i].reach))
                           return std::nullopt;
                       double c = apart(carried[i], detected[j]);
                       // With the default rules, another team's player who looks 1.5 m away costs
                       // 4.5 and is allowed; at 2.5 m he costs 5.5 and is refused.
                       const std::string& dr = detected[j].role;
                       if (!is_team_or_official(dr))
                           c += rules.unknown_role_m;
                       else if (is_team_or_official(carried[i].role) && dr != carried[i].role)
                           c += rules.other_team_m;
                       if (c > rules.max_cost_m) return std::nullopt;
                       return c;
                   });
    // Then dots left behind catch up with a player of their own team.
    pair_remaining(
        out, taken, detected.size(), [&](std::size_t i, std::size_t j) -> std::optional<double> {
            // A detection without a team or official role is left out, as nothing but distance
            // would speak for it over this longer range. max_cost_m does not apply here: the cost
            // only ranks the candidates.
            if (!is_team_or_official(carried[i].role) || detected[j].role != carried[i].role)
                return std::nullopt;
            if (cv::norm(carried[i].field - detected[j].field) >
                std::min(rules.catch_up_m, carried[i].reach))
                return std::nullopt;
            const double d = apart(carried[i], detected[j]);
            return d;
        });
    return out;
}

// Players are changed in place and new ones are appended only at the end, so the indices gathered
// before stay valid. The seen and hidden lists grow along with them.
FollowOutcome follow_onto(std::vector<people::Player>& players, const std::function<int()>& new_id,
                          const std::vector<people::Player>& found, const FieldOf& field_of,
                          const FollowOptions& options) {
    FollowOutcome out;
    // The roster's people, then the unnamed ones.
    std::vector<const people::Player*> seen_people;
    // Holds pointers into found and options.unnamed, which must stay unchanged during the call.
    seen_people.reserve(found.size() + options.unnamed.size());
    for (const auto& p : found) seen_people.push_back(&p);
    for (const auto& p : options.unnamed) seen_people.push_back(&p);
    std::vector<FieldDot> detected;
    std::vector<std::size_t> detected_index;
    std::size_t named = 0;  // the first `named` detections are the roster's
    // Roster people go first so that the last loop can stop at `named`: unnamed people can be
    // followed, but never become new players.
    for (std::size_t j = 0; j < seen_people.size(); ++j)
        if (auto f = field_of(*seen_people[j])) {
            const bool roster = j < found.size();
            detected.push_back({*f,
                                roster ? seen_people[j]->role_or_default()
                                       : std::string(people::role_name(people::Role::unknown)),
                                options.look ? options.look(*f) : cv::Matx22d::eye()});
            detected_index.push_back(j);
            named += roster ? 1 : 0;
        }

    std::vector<FieldDot> carried;
    std::vector<std::size_t> carried_index;
    std::vector<cv::Point2d> placed;  // dots the user or detection already put down
    for (std::size_t i = 0; i < players.size(); ++i) {
        const auto f = field_of(players[i]);
        if (!f) continue;
        if (players[i].is_carried_over()) {
            // A short list or an empty entry falls back to where the dot stands, and to no bound
            // on its reach.
            const auto& e = i < options.expected.size() ? options.expected[i] : std::nullopt;
            const auto& r = i < options.reach.size() ? options.reach[i] : std::nullopt;
            carried.push_back({e.value_or(*f), players[i].role_or_default(), cv::Matx22d::eye(),
                               r.value_or(std::numeric_limits<double>::infinity())});
            carried_index.push_back(i);
        } else {
            placed.push_back(*f);
        }
    }
    out.seen.assign(players.size(), "");
    const std::vector<int> pick = match_carried_to_detections(carried, detected, options.rules);
    std::vector<bool> taken(detected.size(), false);
    for (std::size_t k = 0; k < carried.size(); ++k) {
        if (pick[k] < 0) {
            ++out.unmatched;
            continue;
        }
        const auto d = static_cast<std::size_t>(pick[k]);
        taken[d] = true;
        const people::Player& seen = *seen_people[detected_index[d]];
        people::Player& p = players[carried_index[k]];
        // Place, boxes, confidence and colour come from the detection, while id, label and role
        // stay. An override left from the old place would not fit the new foot, so it goes too.
        p.foot = seen.foot;
        p.bbox = seen.bbox;
        p.torso = seen.torso;
        p.conf = seen.conf;
        p.color_bgr = seen.color_bgr;
        p.color_label = seen.color_label;
        p.field_xy_override.reset();
        p.carried_over.reset();
        // For an unnamed person this is the unknown role's name, not an empty string: a detection
        // did place the dot.
        out.seen[carried_index[k]] = detected[d].role;
        ++out.followed;
    }

    // Dots left over whose person the box of someone detected hides: where
    // he is expected, else where he was carried, when that shows in a box.
    out.hidden.assign(players.size(), false);
    // The box is widened sideways only: at a margin of 0.25, one from x 100 to 140 takes in 90 to
    // 150. People without a field position count here too.
    const auto hidden_at = [&](cv::Point2d field) -> std::optional<cv::Point2d> {
        const auto q = options.image_of(field);
        if (!q) return std::nullopt;
        for (const auto* person : seen_people) {
            if (!person->bbox) continue;
            const people::Box& b = *person->bbox;
            const double margin = options.behind_box_margin * (b[2] - b[0]);
            if (q->x >= b[0] - margin && q->x <= b[2] + margin && q->y >= b[1] && q->y <= b[3])
                return q;
        }
        return std::nullopt;
    };
    // hidden_at calls image_of unchecked, and calling an empty std::function throws, so the loop
    // condition has to test it.
    for (std::size_t k = 0; k < carried.size() && options.image_of; ++k) {
        if (pick[k] >= 0) continue;
        const std::size_t i = carried_index[k];
        people::Player& p = players[i];
        auto q = hidden_at(carried[k].field);
        // Reading the optional directly relies on field_of having placed this dot when it was
        // collected; an unpaired player has not changed since.
        if (!q) q = hidden_at(*field_of(p));
        if (!q) continue;
        const cv::Point foot(static_cast<int>(std::lround(q->x)),
                             static_cast<int>(std::lround(q->y)));
        // Both boxes shift by the same whole pixels as the foot, so they keep their size and their
        // place around it.
        const cv::Point shift = foot - p.foot;
        const auto moved = [&](people::Box b) {
            return people::Box{b[0] + shift.x, b[1] + shift.y, b[2] + shift.x, b[3] + shift.y};
        };
        p.foot = foot;
        if (p.bbox) p.bbox = moved(*p.bbox);
        if (p.torso) p.torso = moved(*p.torso);
        p.field_xy_override.reset();
        // carried_over stays set and the dot still counts as unmatched, since no detection
        // confirmed this place.
        out.hidden[i] = true;
    }

    auto near = [&](const std::vector<cv::Point2d>& spots, cv::Point2d at) {
        return std::any_of(spots.begin(), spots.end(),
                           [&](cv::Point2d q) { return cv::norm(q - at) < options.same_person_m; });
    };
    out.dismissed = options.dismissed;
    // Each spot moves to the nearest detection that no dot has claimed, so it does not run after a
    // followed player. With none in range it stays put.
    for (auto& spot : out.dismissed) {
        std::optional<std::size_t> best;
        for (std::size_t d = 0; d < detected.size(); ++d)
            if (!taken[d] && cv::norm(detected[d].field - spot) < options.same_person_m &&
                (!best ||
                 cv::norm(detected[d].field - spot) < cv::norm(detected[*best].field - spot)))
                best = d;
        if (best) spot = detected[*best].field;
    }
    // The spots are tested as they came in, not as moved: a moved one could shut out somebody up
    // to twice same_person_m from the old place.
    for (std::size_t d = 0; d < named; ++d) {
        if (taken[d] || near(placed, detected[d].field) ||
            near(options.dismissed, detected[d].field))
            continue;
        people::Player p = *seen_people[detected_index[d]];
        p.label.reset();
        p.id = new_id();
        players.push_back(std::move(p));
        out.seen.push_back(players.back().role_or_default());
        out.hidden.push_back(false);
        ++out.added;
    }
    return out;
}

}  // namespace video
