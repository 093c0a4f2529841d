/*
 * Hands out roster labels and dot colours by role. Labels come from fixed pools: a search finds
 * the first free one, and the bulk assignment repeats that search for each unlabelled player from
 * low to high x. Colours come from the settings, and a change of settings is carried over to the
 * dots of the current frame and of the cached ones.
 */
#include "session/roles.hpp"

#include <algorithm>
#include <utility>

#include "people/jersey.hpp"
#include "people/roster.hpp"

namespace session {
using people::Player;
using people::Role;

namespace {

// Label pools per role, in role order.
const std::vector<std::pair<Role, std::vector<std::string>>> LABEL_POOLS = {
    {Role::team_a, {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"}},
    {Role::team_b, {"A", "B", "C", "D", "E", "F", "G", "H", "J", "K", "L"}},
    {Role::ref, {"R", "R2", "R3", "R4", "R5"}},
    // Assistants carry labels too, so that the legend and the photo can be
    // matched to them.
    {Role::ar, {"AR1", "AR2", "AR3", "AR4"}},
};

// The colour setting behind a role ("" when unset), or nothing for a role
// without one.
std::optional<std::string> colour_setting(const Settings& s, Role role) {
    // A null referee colour reads as "", so going from null to empty text does not count as a
    // change of colour.
    switch (role) {
        case Role::team_a:
            return s.team_a;
        case Role::team_b:
            return s.team_b;
        case Role::ref:
            return s.ref_color.value_or("");
        default:
            return std::nullopt;
    }
}

}  // namespace

video::LabelPools label_pools() {
    video::LabelPools out;
    for (const auto& [role, pool] : LABEL_POOLS) out.emplace_back(people::role_name(role), pool);
    return out;
}

// Scans the pool from its start each time, so gaps are filled first: with 1, 2 and 4 taken, the
// next label is 3. Only players of the same role count as holders.
std::optional<std::string> next_label(const std::vector<Player>& players, Role role) {
    for (const auto& [pool_role, pool] : LABEL_POOLS) {
        if (pool_role != role) continue;
        for (const auto& label : pool) {
            const bool used = std::any_of(players.begin(), players.end(), [&](const Player& p) {
                return p.has_role(role) && p.label && *p.label == label;
            });
            if (!used) return label;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

void assign_labels_in_order(SessionState& s) {
    auto& players = s.frame.players;
    for (const auto& [role, pool] : LABEL_POOLS) {
        std::vector<std::pair<double, std::size_t>> keyed;
        for (std::size_t i = 0; i < players.size(); ++i) {
            const Player& p = players[i];
            if (!p.has_role(role) || p.has_label()) continue;
            // The x used for sorting is the override's if there is one, else the projected foot's,
            // else the raw pixel x.
            double x = p.foot.x;
            if (p.field_xy_override) {
                x = p.field_xy_override->x;
            } else if (auto f = s.foot_to_field(cv::Point2d(p.foot))) {
                x = f->x;
            }
            keyed.emplace_back(x, i);
        }
        // Players with equal x keep their order in the list, so the same input gives the same
        // labels.
        std::stable_sort(keyed.begin(), keyed.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [x, i] : keyed) {
            // Searched anew for each player, because the label stored in the previous round must
            // now count as taken.
            auto label = next_label(players, role);
            // The pool is used up: a twelfth team_a player stays without a label, and the loop
            // goes on to the next role.
            if (!label) break;
            players[i].label = *label;
        }
    }
}

// Assistants have one fixed colour whatever the settings say. A colour name the palette does not
// know falls back to the default team colour, while an empty name gives no colour.
std::optional<people::Bgr> role_color(const Settings& settings, Role role) {
    if (role == Role::ar) return people::AR_COLOR;
    const auto name = colour_setting(settings, role);
    if (!name || name->empty()) return std::nullopt;
    return people::palette_color(*name).value_or(people::DEFAULT_TEAM_COLOR);
}

// Call this after the new values are in s.settings, with `before` holding a copy of the old ones;
// the difference between the two decides which roles are touched.
void recolour_roles(SessionState& s, const Settings& before) {
    std::vector<std::pair<Role, people::Bgr>> changed;
    for (Role role : {Role::team_a, Role::team_b, Role::ref}) {
        if (colour_setting(before, role) == colour_setting(s.settings, role)) continue;
        // A referee colour that was cleared yields nothing here, so those dots keep the colour
        // they have.
        if (auto c = role_color(s.settings, role)) changed.emplace_back(role, *c);
    }
    if (changed.empty()) return;
    auto recolour = [&](std::vector<Player>& list) {
        for (auto& p : list)
            for (const auto& [role, colour] : changed)
                if (p.has_role(role)) p.team_color = colour;
    };
    recolour(s.frame.players);
    s.queue.for_each_cached([&](model::FrameSnapshot& snap) { recolour(snap.players); });
}

}  // namespace session
