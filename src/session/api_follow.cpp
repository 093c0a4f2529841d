// Team changes of placed dots, and following carried-over players onto the
// people detected on a new frame.
#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "diagnostics/diagnostics.hpp"
#include "people/jersey.hpp"
#include "people/roster.hpp"
#include "session/api.hpp"
#include "session/messages.hpp"
#include "session/projection.hpp"
#include "session/records.hpp"
#include "session/roles.hpp"
#include "video/follow.hpp"

namespace session {
using people::Player;
using people::Role;

namespace {
// The roles a user may give to a dot. Any other, the ball included, gets the same reply as a name
// that does not exist.
constexpr Role kSettableRoles[] = {Role::team_a, Role::team_b, Role::ref, Role::ar};
}  // namespace

// The change is all or nothing: role, ids and colour are checked before the first player is
// touched.
json Api::change_player_role(const json& player_ids, const std::string& role_name) {
    const std::optional<Role> named = people::role_from_name(role_name);
    if (!named || std::find(std::begin(kSettableRoles), std::end(kSettableRoles), *named) ==
                      std::end(kSettableRoles))
        return {{"error", fmt::format("Unknown role: {}", echo_text(role_name))}};
    const Role role = *named;
    if (!player_ids.is_array()) return {{"error", "player_ids must be a list of player ids"}};
    // The set drops repeated ids and sorts them, so [7, 3, 7] becomes 3, 7, and the lowest missing
    // id is the one reported.
    std::set<long long> ids;
    for (const auto& v : player_ids) {
        // A number written as 7.0 is refused too, since it is parsed as floating point.
        if (!v.is_number_integer()) return {{"error", "player_ids must be a list of player ids"}};
        ids.insert(v.get<long long>());
    }
    const auto colour = role_color(current_settings(), role);
    if (!colour) return {{"error", "Set a referee colour under Match first."}};
    json out = json::object();
    const std::optional<long long> missing =
        data_.write([&](SessionState& s) -> std::optional<long long> {
            // All ids are looked up before any change: for 3 and 9 with 9 missing, player 3 stays
            // as it was.
            for (long long id : ids)
                if (std::none_of(s.frame.players.begin(), s.frame.players.end(),
                                 [&](const Player& p) { return p.id && *p.id == id; }))
                    return id;
            for (auto& p : s.frame.players) {
                // A player already in the role keeps its label and colour, and alone does not mark
                // the frame as edited by hand.
                if (!p.id || !ids.count(*p.id) || p.has_role(role)) continue;
                p.set_role(role);
                p.team_color = *colour;
                // A new pool: the dot is numbered again among its new team.
                p.label.reset();
                s.frame.hand_edited = true;
            }
            // Numbering waits until all changed dots have lost their labels, and the reply is
            // built in the same write so that it shows the new ones.
            assign_labels_in_order(s);
            out["players"] = players_to_js(s.frame.players);
            return std::nullopt;
        });
    if (missing) return player_not_found(*missing);
    // Drawn after the write has ended, because the preview opens its own read and possibly a write
    // on the same data.
    out["spotgram_b64"] = spotgram_b64();
    return out;
}

// state_lock_ is held throughout, as detection runs between the read that checks the frame and the
// write that changes it.
json Api::follow_players() {
    std::lock_guard lock(state_lock_);
    std::optional<pitch::CameraModel> camera;
    double width = 0;
    const std::optional<json> refused =
        data_.read([&](const SessionState& s) -> std::optional<json> {
            if (s.img_bgr.empty()) return json{{"error", "No image loaded."}};
            if (!s.frame.homography)
                return json{{"error", "No homography yet. Mark landmarks first."}};
            if (std::none_of(s.frame.players.begin(), s.frame.players.end(),
                             [](const Player& p) { return p.is_carried_over(); }))
                return json{{"error", "No carried-over players to follow on this frame."}};
            // Copied out because the position lookup and the options below use them after this
            // read is over; past the refusals the camera is known to be set.
            camera = s.frame.homography;
            width = s.settings.pitch_h;
            return std::nullopt;
        });
    if (refused) return *refused;
    std::vector<Player> found = detect_people();

    // Captures camera and width by reference, so it must not outlive this call.
    const video::FieldOf field_of = [&](const Player& p) { return dot_position(p, camera, width); };
    video::FollowOutcome r;
    json out = json::object();
    data_.write([&](SessionState& s) {
        video::FollowOptions options;
        options.dismissed = s.frame.dismissed;
        options.look = [&](cv::Point2d f) { return pitch::apparent_metres(*camera, f, width); };
        // New ids are drawn from the frame's own counter, inside the write that updates its
        // players.
        r = video::follow_onto(
            s.frame.players, [&] { return s.frame.take_id(); }, found, field_of, options);
        s.frame.dismissed = r.dismissed;
        out["players"] = players_to_js(s.frame.players);
    });
    // Followed and unmatched together make up the carried players: 9 and 2 are logged as 9 of 11,
    // with 2 left to check.
    const int followed = r.followed, unmatched = r.unmatched, added = r.added;
    diag::print("[follow] {} of {} carried players followed, {} left to check, {} new", followed,
                followed + unmatched, unmatched, added);
    out["followed"] = followed;
    out["unmatched"] = unmatched;
    out["added"] = added;
    out["spotgram_b64"] = spotgram_b64();
    return out;
}

}  // namespace session
