// Team changes of placed dots, team colours that follow the settings, and
// following carried-over players onto the people detected on a new frame.
#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "diagnostics/diagnostics.hpp"
#include "people/jersey.hpp"
#include "people/roster.hpp"
#include "session/api.hpp"
#include "session/messages.hpp"
#include "video/follow.hpp"

namespace session {
using people::Player;

namespace {
// A detection this close to a dot already placed is that dot's player.
constexpr double kSamePersonM = 1.5;

const char* const kSettableRoles[] = {"team_a", "team_b", "ref", "ar"};

// The colour setting behind a role, or nothing.
const char* colour_key(const std::string& role) {
    if (role == "team_a") return "team_a";
    if (role == "team_b") return "team_b";
    if (role == "ref") return "ref_color";
    return nullptr;
}
}  // namespace

std::optional<people::Bgr> Api::role_color(const std::string& role) const {
    if (role == "ar") return people::AR_COLOR;
    const char* key = colour_key(role);
    if (!key) return std::nullopt;
    const std::string name = setting_str(key, "");
    if (name.empty()) return std::nullopt;
    return people::palette_color(name).value_or(people::DEFAULT_TEAM_COLOR);
}

void Api::recolour_roles(const json& before, const json& after) {
    std::vector<std::pair<std::string, people::Bgr>> changed;
    for (const char* role : {"team_a", "team_b", "ref"}) {
        const char* key = colour_key(role);
        const json b = before.value(key, json()), a = after.value(key, json());
        if (a == b) continue;
        if (auto c = role_color(role)) changed.emplace_back(role, *c);
    }
    if (changed.empty()) return;
    auto recolour = [&](std::vector<Player>& list) {
        for (auto& p : list)
            for (const auto& [role, colour] : changed)
                if (p.role_or_default() == role) p.team_color = colour;
    };
    std::lock_guard g(data_lock_);
    recolour(frame_.players);
    std::vector<std::string> keys;
    for (const auto& entry : frame_state_cache) keys.push_back(entry.first);
    for (const auto& key : keys) recolour(frame_state_cache.find(key)->players);
}

json Api::change_player_role(const json& player_ids, const std::string& role) {
    if (std::find(std::begin(kSettableRoles), std::end(kSettableRoles), role) ==
        std::end(kSettableRoles))
        return {{"error", fmt::format("Unknown role: {}", echo_text(role))}};
    if (!player_ids.is_array()) return {{"error", "player_ids must be a list of player ids"}};
    std::set<long long> ids;
    for (const auto& v : player_ids) {
        if (!v.is_number_integer()) return {{"error", "player_ids must be a list of player ids"}};
        ids.insert(v.get<long long>());
    }
    const auto colour = role_color(role);
    if (!colour) return {{"error", "Set a referee colour under Match first."}};
    {
        std::lock_guard g(data_lock_);
        for (long long id : ids)
            if (std::none_of(frame_.players.begin(), frame_.players.end(),
                             [&](const Player& p) { return p.id && *p.id == id; }))
                return player_not_found(id);
        for (auto& p : frame_.players) {
            if (!p.id || !ids.count(*p.id) || p.role_or_default() == role) continue;
            p.role = role;
            p.team_color = *colour;
            // A new pool: the dot is numbered again among its new team.
            p.label.reset();
        }
    }
    assign_labels_in_order();
    json out = json::object();
    {
        std::lock_guard g(data_lock_);
        json pl = json::array();
        for (const auto& p : frame_.players) pl.push_back(player_to_js(p));
        out["players"] = std::move(pl);
    }
    out["spotgram_b64"] = spotgram_b64();
    return out;
}

json Api::follow_players() {
    std::lock_guard lock(state_lock_);
    std::optional<pitch::CameraModel> camera;
    {
        std::lock_guard g(data_lock_);
        if (img_bgr.empty()) return {{"error", "No image loaded."}};
        if (!frame_.homography) return {{"error", "No homography yet. Mark landmarks first."}};
        if (std::none_of(frame_.players.begin(), frame_.players.end(),
                         [](const Player& p) { return p.is_carried_over(); }))
            return {{"error", "No carried-over players to follow on this frame."}};
        camera = frame_.homography;
    }
    std::vector<Player> found = detect_people();

    const double width = pitch_h();
    auto field_of = [&](const Player& p) { return dot_position(p, camera, width); };
    std::vector<video::FieldDot> detected;
    std::vector<std::size_t> detected_index;
    for (std::size_t j = 0; j < found.size(); ++j) {
        if (auto f = field_of(found[j])) {
            detected.push_back({*f, found[j].role_or_default()});
            detected_index.push_back(j);
        }
    }

    int followed = 0, unmatched = 0, added = 0;
    json out = json::object();
    {
        std::lock_guard g(data_lock_);
        std::vector<video::FieldDot> carried;
        std::vector<std::size_t> carried_index;
        std::vector<cv::Point2d> placed;  // dots the user or detection already put down
        for (std::size_t i = 0; i < frame_.players.size(); ++i) {
            const auto f = field_of(frame_.players[i]);
            if (!f) continue;
            if (frame_.players[i].is_carried_over()) {
                carried.push_back({*f, frame_.players[i].role_or_default()});
                carried_index.push_back(i);
            } else {
                placed.push_back(*f);
            }
        }
        const std::vector<int> pick = video::match_carried_to_detections(carried, detected);
        std::vector<bool> taken(detected.size(), false);
        for (std::size_t k = 0; k < carried.size(); ++k) {
            if (pick[k] < 0) {
                ++unmatched;
                continue;
            }
            const auto d = static_cast<std::size_t>(pick[k]);
            taken[d] = true;
            const Player& seen = found[detected_index[d]];
            Player& p = frame_.players[carried_index[k]];
            // The player keeps who they are (id, label, team) and takes where
            // they now stand.
            p.foot = seen.foot;
            p.bbox = seen.bbox;
            p.torso = seen.torso;
            p.conf = seen.conf;
            p.color_bgr = seen.color_bgr;
            p.color_label = seen.color_label;
            p.field_xy_override.reset();
            p.carried_over.reset();
            ++followed;
        }
        for (std::size_t d = 0; d < detected.size(); ++d) {
            if (taken[d]) continue;
            const bool known = std::any_of(placed.begin(), placed.end(), [&](cv::Point2d q) {
                return cv::norm(q - detected[d].field) < kSamePersonM;
            });
            if (known) continue;
            Player p = found[detected_index[d]];
            p.label.reset();
            p.id = frame_.next_id++;
            frame_.players.push_back(std::move(p));
            ++added;
        }
        json pl = json::array();
        for (const auto& p : frame_.players) pl.push_back(player_to_js(p));
        out["players"] = std::move(pl);
    }
    diag::print("[follow] {} of {} carried players followed, {} left to check, {} new", followed,
                followed + unmatched, unmatched, added);
    out["followed"] = followed;
    out["unmatched"] = unmatched;
    out["added"] = added;
    out["spotgram_b64"] = spotgram_b64();
    return out;
}

}  // namespace session
