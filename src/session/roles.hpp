// The roles of the dots under the match settings: roster labels from each
// role's pool, and each role's dot colour.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "people/player.hpp"
#include "session/settings.hpp"
#include "session/state.hpp"
#include "video/clip_identities.hpp"

namespace session {

// The first label of the role's pool that no player of that role carries;
// nothing for a role without a pool or with its pool used up.
std::optional<std::string> next_label(const std::vector<people::Player>& players,
                                      people::Role role);

// Gives every unlabelled player of a role with a pool the next labels, in the
// order of the players' field x (their foot's x without a fit).
void assign_labels_in_order(SessionState& s);

// The label pools by role name, as the clip's identities hand them out.
video::LabelPools label_pools();

// Dot colour of a role under the settings; nothing for a role without one
// (ball, unknown) or a referee without a colour set.
std::optional<people::Bgr> role_color(const Settings& settings, people::Role role);

// Gives every dot of a role whose colour setting differs from `before` its
// colour under the current settings, on this frame and the cached ones.
void recolour_roles(SessionState& s, const Settings& before);

}  // namespace session
