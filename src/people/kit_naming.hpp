// Team scores against a frame's two kits: which kit is which team, and who
// in a kit may still be an official. The roster chooses from these scores.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "people/kits.hpp"
#include "people/player.hpp"
#include "people/roster.hpp"

namespace people {

// A measured shirt colour: the sampler names a patch it could not read
// "unknown".
bool has_shirt(const Player& p);

// The player's score for `role`, 0 when he has none.
double role_score(const Player& p, const std::string& role);

// From this referee score a shirt is in the officials' colour.
inline constexpr double REF_MIN_SCORE = 0.35;

// Team scores relative to this frame's two kits, when its people show them.
// The kits are found among the `among` people (and the clip's other frames'
// team players, whose looks follow the frame's in `looks`, with their teams
// in `clip_teams`). Nothing when they show no two clear kits: the scores are
// then left as the shirts' colour names give them.
std::optional<KitGroups> score_against_kits(std::vector<Player>& players,
                                            const std::vector<size_t>& among,
                                            const FormatSpec& spec, bool ref_in_play,
                                            const std::vector<KitLook>& looks,
                                            const std::vector<int>& clip_teams,
                                            const KitRules& rules);

// Without two clear kits each shirt is named on its own, and nobody may join
// a team whose colour he matches clearly worse than the other's.
void keep_teams_apart_by_name(std::vector<Player>& players);

}  // namespace people
