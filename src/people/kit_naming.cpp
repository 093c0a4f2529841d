#include "people/kit_naming.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "people/jersey.hpp"

namespace people {

bool has_shirt(const Player& p) {
    return p.color_bgr && p.color_label != "unknown";
}

double role_score(const Player& p, const std::string& role) {
    if (!p.role_scores) return 0.0;
    auto it = p.role_scores->find(role);
    return it == p.role_scores->end() ? 0.0 : it->second;
}
namespace {

// Light and shade move a shirt's lightness most. Two kits that differ more
// in colour than in lightness (red and black, white and yellow) are told
// apart by colour first: lightness counts by its share of the names'
// difference, so a sunlit and a shaded red kit stay one group.
KitRules for_kit_colours(KitRules rules, const std::string& team_a, const std::string& team_b) {
    const auto pa = palette_color(team_a), pb = palette_color(team_b);
    if (!pa || !pb) return rules;
    const cv::Vec3f axis = to_lab(*pa) - to_lab(*pb);
    const double longest = std::max({std::abs(axis[0]), std::abs(axis[1]), std::abs(axis[2])});
    if (longest > 0)
        rules.lightness_weight = std::max(rules.lightness_weight, std::abs(axis[0]) / longest);
    return rules;
}

// Lab lightness by which an official's black (white) shirt is darker
// (lighter) than both kits, and the referee score it is given then.
constexpr double OFFICIAL_LIGHTNESS_MARGIN = 10.0;
constexpr double OFFICIAL_SCORE = 0.5;

// -1 when the officials wear black and both kits are lighter, 1 when they
// wear white and both kits are darker, 0 otherwise.
int official_side(const FormatSpec& spec) {
    if (!spec.ref_color || (*spec.ref_color != "black" && *spec.ref_color != "white")) return 0;
    const auto pr = palette_color(*spec.ref_color), pa = palette_color(spec.team_a),
               pb = palette_color(spec.team_b);
    if (!pr || !pa || !pb) return 0;
    const double lr = to_lab(*pr)[0], la = to_lab(*pa)[0], lb = to_lab(*pb)[0];
    const double margin = OFFICIAL_LIGHTNESS_MARGIN;
    if (lr + margin < std::min(la, lb)) return -1;
    if (lr - margin > std::max(la, lb)) return 1;
    return 0;
}

// Mean Lab lightness of each kit's people.
std::array<double, 2> kit_lightness(const std::vector<Player>& players, const KitGroups& kits) {
    std::array<double, 2> sum{0, 0}, count{0, 0};
    for (size_t i = 0; i < players.size(); ++i)
        if (kits.kit[i] >= 0 && has_shirt(players[i])) {
            sum[kits.kit[i]] += to_lab(*players[i].color_bgr)[0];
            ++count[kits.kit[i]];
        }
    return {sum[0] / std::max(1.0, count[0]), sum[1] / std::max(1.0, count[1])};
}

// A kit whose people typically match their colour name this well is read
// reliably by name; one of them who matches it less than this share of that
// looks unlike his kit.
constexpr double KIT_NAMED_MIN = 0.3;
constexpr double UNLIKE_KIT_SHARE = 0.5;
// One who matches his kit's colour name this share as well as its people
// typically do wears that kit, however dark he reads (a yellow shirt with a
// big black number, in shade) and however near the officials' colour.
constexpr double KIT_LIKE_SHARE = 0.7;

// Which team each kit is: the pairing of kits and format colours whose
// people match their colour best. Two kits never get the same team.
// The clip's other frames' team players (`clip_teams`, after this frame's
// people in the kits) count with the team their own frames gave them: over a
// clip a kit keeps its name, however this frame's light reads its colour.
std::array<int, 2> name_kits(const std::vector<Player>& players, const KitGroups& kits,
                             const std::vector<int>& clip_teams) {
    double s[2][2] = {{0, 0}, {0, 0}};
    int count[2] = {0, 0};
    for (size_t i = 0; i < players.size(); ++i) {
        const int k = kits.kit[i];
        if (k < 0) continue;
        s[k][0] += role_score(players[i], "team_a");
        s[k][1] += role_score(players[i], "team_b");
        ++count[k];
    }
    for (size_t j = 0; j < clip_teams.size(); ++j) {
        const int k = kits.kit[players.size() + j];
        if (k < 0) continue;
        s[k][clip_teams[j]] += 1.0;
        ++count[k];
    }
    for (int k = 0; k < 2; ++k)
        for (int t = 0; t < 2; ++t) s[k][t] /= std::max(1, count[k]);
    const bool straight = s[0][0] + s[1][1] >= s[0][1] + s[1][0];
    return straight ? std::array<int, 2>{0, 1} : std::array<int, 2>{1, 0};
}

}  // namespace

std::optional<KitGroups> score_against_kits(std::vector<Player>& players,
                                            const std::vector<size_t>& among,
                                            const FormatSpec& spec, bool ref_in_play,
                                            const std::vector<KitLook>& looks,
                                            const std::vector<int>& clip_teams,
                                            const KitRules& rules) {
    const KitRules kit_rules = for_kit_colours(rules, spec.team_a, spec.team_b);
    auto kits = group_kits(looks, among, kit_rules);
    if (!kits) return std::nullopt;
    const std::array<int, 2> team = name_kits(players, *kits, clip_teams);
    const char* names[2] = {"team_a", "team_b"};
    const std::array<double, 2> lightness = kit_lightness(players, *kits);
    // How well each kit's people typically match their team's colour name,
    // and the officials' one.
    const auto kit_median = [&](int k, const char* role) {
        std::vector<double> s;
        for (size_t i = 0; i < players.size(); ++i)
            if (kits->kit[i] == k) s.push_back(role_score(players[i], role));
        // A kit the clip's other frames show may have nobody on this one.
        if (s.empty()) return 0.0;
        std::nth_element(s.begin(), s.begin() + s.size() / 2, s.end());
        return s[s.size() / 2];
    };
    std::array<double, 2> kit_named{0, 0}, kit_ref{0, 0};
    for (int k = 0; k < 2; ++k) {
        kit_named[k] = kit_median(k, names[team[k]]);
        if (ref_in_play) kit_ref[k] = kit_median(k, "ref");
    }
    // The officials' look: the person who matches their colour best. Someone
    // in a kit who looks more like him than like his kit's centre is an
    // official standing among the players.
    std::optional<size_t> anchor;
    for (size_t i = 0; i < players.size(); ++i)
        if (i < looks.size() && !looks[i].shirt.empty() &&
            role_score(players[i], "ref") >= REF_MIN_SCORE &&
            (!anchor || role_score(players[i], "ref") > role_score(players[*anchor], "ref")))
            anchor = i;
    // Officials in black (or white) beside two lighter (darker) kits:
    // the frame's light shifts all three alike, so a dark navy that
    // matches neither the name black nor its kit is still the officials'
    // when it is clearly darker than both kits.
    const int ref_side = ref_in_play ? official_side(spec) : 0;
    for (size_t i = 0; i < players.size(); ++i) {
        Player& p = players[i];
        if (!has_shirt(p)) continue;
        const double l = to_lab(*p.color_bgr)[0];
        const bool beyond_kits =
            ref_side != 0 &&
            ref_side * (l - (ref_side < 0 ? std::min(lightness[0], lightness[1])
                                          : std::max(lightness[0], lightness[1]))) >
                OFFICIAL_LIGHTNESS_MARGIN;
        if (beyond_kits) (*p.role_scores)["ref"] = std::max(role_score(p, "ref"), OFFICIAL_SCORE);
        int k = kits->kit[i];
        double own = 0, other = 0, kit_plain = 0;
        if (k >= 0) {
            own = kits->to[k][i];
            other = kits->to[1 - k][i];
            kit_plain = role_score(p, names[team[k]]);
            // Officials stand among the players in a colour near one kit
            // (light blue beside white): a person who matches the referee's
            // colour name better than his kit's, and clearly better than his
            // kit's people do, may be the referee, and else joins his kit's
            // team only as far as his own colour matches it; never the other.
            const double ref = role_score(p, "ref");
            const bool like_official =
                (anchor &&
                 (i == *anchor || look_distance(looks[i], looks[*anchor], kit_rules) < own)) ||
                (kit_named[k] >= KIT_NAMED_MIN && kit_plain <= UNLIKE_KIT_SHARE * kit_named[k]) ||
                (ref >= kit_ref[k] + REF_MIN_SCORE && kit_plain < KIT_LIKE_SHARE * kit_named[k]);
            if (ref_in_play && ref >= REF_MIN_SCORE && ref > kit_plain && like_official) {
                (*p.role_scores)[names[1 - team[k]]] = 0.0;
                continue;
            }
        }
        if (k < 0) {
            // Darker (lighter) than both kits and in neither: an official.
            if (beyond_kits) {
                (*p.role_scores)["team_a"] = (*p.role_scores)["team_b"] = 0.0;
                continue;
            }
            // In neither kit (a keeper, an official, a player half hidden):
            // his own colour decides, but only for the team whose kit he is
            // nearer to, and not when he matches the officials' colour
            // better.
            const int nearer = kits->to[0][i] <= kits->to[1][i] ? 0 : 1;
            const double own_colour = role_score(p, names[team[nearer]]);
            (*p.role_scores)[names[1 - team[nearer]]] = 0.0;
            if (ref_in_play && role_score(p, "ref") > own_colour)
                (*p.role_scores)[names[team[nearer]]] = 0.0;
            continue;
        }
        // A person in a kit is that team's, however well he also matches
        // the referee's colour name; only one clearly darker (lighter) than
        // both kits and than everyone else in his kit may still be the
        // referee, dark kits in shade reaching far enough to hold a black
        // shirt. A player in shade has kit mates as dark as he is, and one
        // with a big dark number still matches his kit's colour name.
        bool beyond_own_kit = beyond_kits && kit_plain < KIT_LIKE_SHARE * kit_named[k];
        for (size_t j = 0; j < players.size() && beyond_own_kit; ++j)
            if (j != i && kits->kit[j] == k && has_shirt(players[j]))
                beyond_own_kit =
                    ref_side * (l - to_lab(*players[j].color_bgr)[0]) > OFFICIAL_LIGHTNESS_MARGIN;
        if (ref_in_play && *spec.ref_color != spec.team_a && *spec.ref_color != spec.team_b &&
            !beyond_own_kit)
            (*p.role_scores)["ref"] = 0.0;
        // 0.5..1 for the nearer kit, 0 for the other. Someone darker
        // (lighter) than both kits joins his kit only as far as his shirt
        // also matches its colour name: black reaches into a dark kit's
        // group, but an official in black is no red player.
        const double share = 0.5 + 0.5 * std::abs(other - own) / std::max(own + other, 1e-6);
        (*p.role_scores)[names[team[k]]] = beyond_kits ? std::min(share, kit_plain) : share;
        (*p.role_scores)[names[1 - team[k]]] = 0.0;
    }
    return kits;
}

namespace {

// Without two clear kits each shirt is named on its own. Team A chooses
// first, so a shirt that matches team B's colour name clearly better must
// not be taken by A for the little it matches A's: that would merge one team
// into the other whenever a kit's colour reads off its name. A person joins
// only a team whose colour he matches at least this share as well as the
// other team's.
constexpr double OWN_NAME_TEAM_SHARE = 0.5;

}  // namespace

void keep_teams_apart_by_name(std::vector<Player>& players) {
    for (auto& p : players) {
        if (!p.role_scores) continue;
        double& a = (*p.role_scores)["team_a"];
        double& b = (*p.role_scores)["team_b"];
        if (a < OWN_NAME_TEAM_SHARE * b) a = 0.0;
        if (b < OWN_NAME_TEAM_SHARE * a) b = 0.0;
    }
}

}  // namespace people
