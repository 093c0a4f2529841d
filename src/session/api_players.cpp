// The detection run (the people pipeline under the settings, ids and
// labels) and the player edits on the photo.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <opencv2/core.hpp>
#include <stdexcept>

#include "diagnostics/diagnostics.hpp"
#include "io/files.hpp"
#include "people/find_people.hpp"
#include "people/jersey.hpp"
#include "people/roster.hpp"
#include "session/api.hpp"
#include "session/messages.hpp"
#include "session/records.hpp"
#include "session/roles.hpp"

namespace session {
namespace fs = std::filesystem;
using people::Player;
using people::Role;

namespace {
// Ball dot colour.
constexpr people::Bgr kBallColor{245, 245, 245};

// Clamping to plus or minus 2e9 first keeps the cast inside the range of a 32-bit int, and the
// cast then cuts toward zero: 812.9 gives 812 and -3.7 gives -3. A NaN would pass through the
// clamp, so finite input is a precondition.
int truncate_to_int(double v) {
    // Callers pass finite values within a sane range (the dispatcher checks).
    return static_cast<int>(std::clamp(v, -2.0e9, 2.0e9));
}

// Gives a pointer into the vector itself, or null when no player has that id; players without an
// id never match. Adding or erasing players can invalidate the pointer, so use it only inside the
// write that looked it up.
Player* find_player(std::vector<Player>& players, long long id) {
    auto it = std::find_if(players.begin(), players.end(),
                           [&](const Player& p) { return p.id && *p.id == id; });
    return it == players.end() ? nullptr : &*it;
}
}  // namespace

// Builds the detector on the first call and returns at once on later ones. The member is set only
// after the factory's handle has been checked, so a failed attempt throws, leaves it null, and the
// next call tries again.
void Api::ensure_model() {
    if (model_) return;
    if (!detector_factory_) throw std::runtime_error("no person detector available");
    DetectorHandle h = detector_factory_();
    if (!h.detector) throw std::runtime_error("no person detector available");
    model_ = std::move(h.detector);
    diag::print("[detector] {} combined (pose + upper-body)", h.models);
}

// Replaces the whole player list, hand edits included. Detection finishes before the write starts,
// so if it throws, the players already on the frame stay as they were.
void Api::run_detection() {
    std::vector<Player> selected = detect_people();
    data_.write([&](SessionState& s) {
        s.frame.players = std::move(selected);
        s.frame.hand_edited = false;
        // Numbering starts over with each run, so an id held from before the run must not be used
        // to look up a player after it.
        s.frame.next_id = 0;
        for (auto& p : s.frame.players) p.id = s.frame.take_id();
        assign_labels_in_order(s);
    });
}

namespace {
// Team players of the clip's other frames among whom a frame's kits are
// found: about three frames' worth, which keeps the grouping quick.
constexpr std::size_t kClipKitLooks = 48;
}  // namespace

// Copies what it needs out of the state, runs the people pipeline on those copies, then writes
// back only the clip's kit looks. It does not touch the frame's players: the caller decides what
// to do with the returned roster. When `unnamed` is given, it receives the people the roster
// choice set apart under that name.
std::vector<Player> Api::detect_people(std::vector<Player>* unnamed) {
    ensure_model();
    people::PhotoScene scene;
    people::FormatSpec spec;
    std::string frame_key, format;
    std::vector<people::TeamLook> clip_looks;
    data_.read([&](const SessionState& s) {
        if (s.img_work.empty()) throw std::runtime_error("No image loaded.");
        scene.analysis = s.img_work;
        scene.photo = s.img_bgr;
        scene.pitch_mask = s.pitch_mask;
        scene.camera = s.frame.homography;
        scene.pitch = s.settings.pitch_size();
        spec.team_a = s.settings.team_a;
        spec.team_b = s.settings.team_b;
        spec.per_team = s.settings.per_team;
        spec.ref_color = s.settings.referee_colour();
        spec.refs = s.settings.refs;
        // A frame of the open video's queue: its kits are the clip's.
        if (!s.img_path || !s.queue.open_frame_dir()) return;
        // Both sides are compared as resolved paths, so different spellings of one file still
        // match. Leaving early here or just above keeps `frame_key` empty, which marks the photo
        // as no part of the clip for the steps below.
        const std::string key = io::resolved_key(fs::path(*s.img_path));
        std::vector<std::string> frames;
        for (const auto& f : s.queue.frames()) frames.push_back(io::resolved_key(fs::path(f)));
        if (std::find(frames.begin(), frames.end(), key) == frames.end()) return;
        frame_key = key;
        // Ties the looks to the colours they were found under, for both the lookup here and the
        // later store. Teams red and blue without a referee colour give "red/blue/".
        format = fmt::format("{}/{}/{}", spec.team_a, spec.team_b, spec.ref_color.value_or(""));
        clip_looks = s.clip_kits.pooled(frames, key, format, kClipKitLooks);
    });
    spec.ar_side = "none";
    spec.ars = 0;
    // Called after the read has returned, so the state data is not held while the detector works.
    people::SceneCrowd crowd = people::gather_people(*model_, scene, spec);
    crowd.clip_looks = std::move(clip_looks);
    people::FrameRoster chosen =
        people::choose_frame_roster(std::move(crowd), scene.pitch_mask, spec);
    // An empty key means a photo outside the queue, whose kits must not be mixed into the clip's.
    if (!frame_key.empty())
        data_.write([&](SessionState& s) {
            s.clip_kits.remember(frame_key, format, std::move(chosen.team_looks));
        });
    if (unnamed) *unnamed = std::move(chosen.unnamed);
    return std::move(chosen.roster);
}

// ---- player edits -------------------------------------------------------------

json Api::move_player(long long player_id, double foot_x, double foot_y) {
    const bool found = data_.write([&](SessionState& s) {
        Player* p = find_player(s.frame.players, player_id);
        if (!p) return false;
        p->foot = cv::Point(truncate_to_int(foot_x), truncate_to_int(foot_y));
        // An override wins over the foot point when a pitch position is worked out, as in
        // collect_inherit_bundle, so a stale one would leave the moved player at the old spot.
        p->field_xy_override.reset();
        p->carried_over.reset();
        s.frame.hand_edited = true;
        return true;
    });
    if (!found) return player_not_found(player_id);
    return get_preview();
}

json Api::add_player(double foot_x, double foot_y, const std::string& team_color_name) {
    if (auto why = colour_name_problem(team_color_name)) return {{"error", *why}};
    const int x = truncate_to_int(foot_x), y = truncate_to_int(foot_y);
    Player p;
    p.foot = cv::Point(x, y);
    // Nobody was detected here, so boxes of fixed size are set above the foot point: a foot at
    // (400, 300) gets a body box from (385, 240) to (415, 300) and a torso from (390, 250) to
    // (410, 280).
    p.bbox = people::Box{x - 15, y - 60, x + 15, y};
    p.torso = people::Box{x - 10, y - 50, x + 10, y - 20};
    p.conf = 1.0;
    p.color_label = team_color_name;
    // Role, id, label and append in one step, so concurrent adds never share a label.
    const std::optional<json> record = data_.write([&](SessionState& s) -> std::optional<json> {
        if (s.img_bgr.empty()) return std::nullopt;
        people::Bgr color;
        // Team A is the fallback for a colour that is neither the ball, team B's nor the
        // referee's. Team B is tested before the referee, so a colour they share makes a team B
        // player.
        Role role = Role::team_a;
        if (team_color_name == people::role_name(Role::ball)) {
            color = kBallColor;
            role = Role::ball;
        } else {
            color = people::palette_color(team_color_name).value_or(people::DEFAULT_TEAM_COLOR);
            const auto ref = s.settings.referee_colour();
            if (team_color_name == s.settings.team_b) {
                role = Role::team_b;
            } else if (ref && *ref == team_color_name) {
                role = Role::ref;
            }
        }
        p.color_bgr = color;
        p.team_color = color;
        p.set_role(role);
        p.id = s.frame.take_id();
        // The label is picked before the player is appended, so the newcomer is not counted among
        // those already there. Without a free label the field keeps its default.
        if (auto label = next_label(s.frame.players, role)) p.label = *label;
        s.frame.players.push_back(p);
        s.frame.hand_edited = true;
        return player_to_js(p);
    });
    if (!record) return {{"error", "No image loaded."}};
    json out = json::object();
    out["player"] = *record;
    out["spotgram_b64"] = spotgram_b64();
    return out;
}

json Api::delete_player(long long player_id) {
    const bool found = data_.write([&](SessionState& s) {
        // Searches by hand instead of through find_player because the erase needs an iterator. The
        // pitch position has to be read before the erase, which invalidates that iterator.
        const auto it = std::find_if(s.frame.players.begin(), s.frame.players.end(),
                                     [&](const Player& p) { return p.id && *p.id == player_id; });
        if (it == s.frame.players.end()) return false;
        // Following on the next frames must not bring the person back.
        if (auto at = s.field_of(*it)) s.frame.dismissed.push_back(*at);
        s.frame.players.erase(it);
        s.frame.hand_edited = true;
        return true;
    });
    if (!found) return player_not_found(player_id);
    return get_preview();
}

json Api::get_preview() {
    return {{"spotgram_b64", spotgram_b64()}};
}

}  // namespace session
