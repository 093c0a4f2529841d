// The detection run (the people pipeline under the settings, ids and
// labels) and the player edits on the photo.
#include <algorithm>
#include <cmath>
#include <opencv2/core.hpp>
#include <stdexcept>

#include "diagnostics/diagnostics.hpp"
#include "people/find_people.hpp"
#include "people/jersey.hpp"
#include "people/roster.hpp"
#include "session/api.hpp"
#include "session/messages.hpp"

namespace session {
using people::Player;

namespace {
// Ball dot colour.
constexpr people::Bgr kBallColor{245, 245, 245};

int truncate_to_int(double v) {
    // Callers pass finite values within a sane range (the dispatcher checks).
    return static_cast<int>(std::clamp(v, -2.0e9, 2.0e9));
}
}  // namespace

void Api::ensure_model() {
    if (model_) return;
    DetectorHandle h = detector_factory_();
    if (!h.detector) throw std::runtime_error("no person detector available");
    model_ = std::move(h.detector);
    diag::print("[detector] {} combined (pose + upper-body)", h.models);
}

void Api::assign_id(Player& p) {
    std::lock_guard g(data_lock_);
    p.id = frame_.next_id++;
}

std::optional<std::string> Api::next_label(const std::string& role) const {
    std::lock_guard g(data_lock_);
    for (const auto& [pool_role, pool] : LABEL_POOLS) {
        if (pool_role != role) continue;
        for (const auto& label : pool) {
            const bool used =
                std::any_of(frame_.players.begin(), frame_.players.end(), [&](const Player& p) {
                    return p.role_or_default() == role && p.label && *p.label == label;
                });
            if (!used) return label;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

void Api::assign_labels_in_order() {
    std::lock_guard g(data_lock_);
    for (const auto& [role, pool] : LABEL_POOLS) {
        std::vector<std::size_t> todo;
        for (std::size_t i = 0; i < frame_.players.size(); ++i)
            if (frame_.players[i].role_or_default() == role && !frame_.players[i].has_label())
                todo.push_back(i);
        std::vector<std::pair<double, std::size_t>> keyed;
        for (std::size_t i : todo) {
            const Player& p = frame_.players[i];
            double x = p.foot.x;
            if (p.field_xy_override) {
                x = p.field_xy_override->x;
            } else if (frame_.homography) {
                if (auto f = project_foot_to_field(cv::Point2d(p.foot))) x = f->x;
            }
            keyed.emplace_back(x, i);
        }
        std::stable_sort(keyed.begin(), keyed.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [x, i] : keyed) {
            auto label = next_label(role);
            if (!label) break;
            frame_.players[i].label = *label;
        }
    }
}

void Api::run_detection() {
    std::vector<Player> selected = detect_people();
    {
        std::lock_guard g(data_lock_);
        frame_.players = std::move(selected);
        frame_.next_id = 0;
        for (auto& p : frame_.players) p.id = frame_.next_id++;
    }
    assign_labels_in_order();
}

std::vector<Player> Api::detect_people() {
    ensure_model();
    people::PhotoScene scene;
    {
        std::lock_guard g(data_lock_);
        if (img_work.empty()) throw std::runtime_error("No image loaded.");
        scene.analysis = img_work;
        scene.photo = img_bgr;
        scene.pitch_mask = pitch_mask;
        scene.camera = frame_.homography;
    }
    scene.pitch_length = pitch_w();
    scene.pitch_width = pitch_h();
    people::FormatSpec spec;
    spec.team_a = setting_str("team_a", "green");
    spec.team_b = setting_str("team_b", "blue");
    spec.per_team = setting_int("per_team", 9);
    spec.ref_color = ref_color_setting();
    spec.refs = setting_int("refs", 1);
    spec.ar_side = "none";
    spec.ars = 0;
    return people::find_people(*model_, scene, spec);
}

// ---- player edits -------------------------------------------------------------

json Api::move_player(long long player_id, double foot_x, double foot_y) {
    {
        std::lock_guard g(data_lock_);
        auto it = std::find_if(frame_.players.begin(), frame_.players.end(),
                               [&](const Player& p) { return p.id && *p.id == player_id; });
        if (it == frame_.players.end()) return player_not_found(player_id);
        it->foot = cv::Point(truncate_to_int(foot_x), truncate_to_int(foot_y));
        it->field_xy_override.reset();
        it->carried_over.reset();
    }
    return get_preview();
}

json Api::add_player(double foot_x, double foot_y, const std::string& team_color_name) {
    if (auto why = colour_name_problem(team_color_name)) return {{"error", *why}};
    {
        std::lock_guard g(data_lock_);
        if (img_bgr.empty()) return {{"error", "No image loaded."}};
    }
    const int x = truncate_to_int(foot_x), y = truncate_to_int(foot_y);
    people::Bgr color;
    std::string role;
    if (team_color_name == "ball") {
        color = kBallColor;
        role = "ball";
    } else {
        color = people::palette_color(team_color_name).value_or(people::DEFAULT_TEAM_COLOR);
        const auto ref = ref_color_setting();
        if (team_color_name == setting_str("team_b", "blue")) {
            role = "team_b";
        } else if (ref && *ref == team_color_name) {
            role = "ref";
        } else {
            role = "team_a";
        }
    }
    Player p;
    p.foot = cv::Point(x, y);
    p.bbox = people::Box{x - 15, y - 60, x + 15, y};
    p.torso = people::Box{x - 10, y - 50, x + 10, y - 20};
    p.conf = 1.0;
    p.color_bgr = color;
    p.color_label = team_color_name;
    p.team_color = color;
    p.role = role;
    json record;
    {
        // Id, label and append in one step, so concurrent adds never share a label.
        std::lock_guard g(data_lock_);
        assign_id(p);
        if (auto label = next_label(role)) p.label = *label;
        frame_.players.push_back(p);
        record = player_to_js(p);
    }
    json out = json::object();
    out["player"] = json(record);
    out["spotgram_b64"] = spotgram_b64();
    return out;
}

json Api::delete_player(long long player_id) {
    {
        std::lock_guard g(data_lock_);
        if (std::erase_if(frame_.players,
                          [&](const Player& p) { return p.id && *p.id == player_id; }) == 0)
            return player_not_found(player_id);
    }
    return get_preview();
}

json Api::get_preview() {
    return {{"spotgram_b64", spotgram_b64()}};
}

}  // namespace session
