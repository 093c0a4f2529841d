// The detection run (detector, field gate, foot de-duplication, jersey
// colours, roster, ids and labels) and the player edits on the photo.
#include <algorithm>
#include <cmath>
#include <opencv2/core.hpp>
#include <stdexcept>

#include "diagnostics/diagnostics.hpp"
#include "people/extraction.hpp"
#include "people/jersey.hpp"
#include "people/roster.hpp"
#include "session/api.hpp"
#include "session/messages.hpp"

namespace session {
using people::Player;

namespace {
// Padding of the image quadrilateral handed to the extraction, pixels.
constexpr float kImageQuadPad = 20.0f;
// Field-gate margin around the pitch, metres.
constexpr double kGateMarginM = 2.0;
// A box often ends short of the feet (legs lost against the boards, an
// upper body stretched to a guessed height), by up to this share of its
// height. Beyond the far touchline a pixel spans most of a metre of depth,
// so the gate also judges everyone with the feet lowered by that much.
constexpr double kFootSlackShare = 0.25;
// Ball dot colour.
constexpr people::Bgr kBallColor{245, 245, 245};

int truncate_to_int(double v) {
    // Callers pass finite values within a sane range (the dispatcher checks).
    return static_cast<int>(std::clamp(v, -2.0e9, 2.0e9));
}
// Field metres (x along the length, y up from the near touchline) of each
// player's foot, lowered by `lower` of the box's height.
std::vector<cv::Point2d> field_metres(const std::vector<Player>& players,
                                      const pitch::CameraModel& H, double ph, double lower = 0.0) {
    std::vector<cv::Point2d> out;
    if (players.empty()) return out;
    std::vector<cv::Point2f> feet, plane;
    for (const auto& p : players) {
        const double height = p.bbox ? (*p.bbox)[3] - (*p.bbox)[1] : 0.0;
        feet.emplace_back(static_cast<float>(p.foot.x),
                          static_cast<float>(p.foot.y + lower * height));
    }
    H.image_to_plane(feet, plane);
    for (const auto& q : plane)
        out.emplace_back(q.x / pitch::SCALE_PX_PER_M, ph - q.y / pitch::SCALE_PX_PER_M);
    return out;
}

// The people standing on the pitch or just beside it, their feet where the
// box ends. Those who stand there only with their feet a little lower go to
// `lowered_only` when given (else they are kept): along an amateur pitch the
// front row of spectators stands there too, so they are less sure.
std::vector<Player> field_gate(const std::vector<Player>& people, const pitch::CameraModel& H,
                               double pw, double ph, std::vector<Player>* lowered_only = nullptr) {
    const auto at = field_metres(people, H, ph);
    const auto lowered = field_metres(people, H, ph, kFootSlackShare);
    std::vector<Player> kept;
    for (std::size_t i = 0; i < people.size(); ++i) {
        if (people::outside_lines(at[i], pw, ph) < kGateMarginM)
            kept.push_back(people[i]);
        else if (people::outside_lines(lowered[i], pw, ph) < kGateMarginM)
            (lowered_only ? *lowered_only : kept).push_back(people[i]);
    }
    return kept;
}

// Whether a foot lies within r pixels of one of the people's.
bool foot_near(const Player& p, const std::vector<Player>& people, double r) {
    return std::any_of(people.begin(), people.end(), [&](const Player& k) {
        const double dx = p.foot.x - k.foot.x, dy = p.foot.y - k.foot.y;
        return dx * dx + dy * dy < r * r;
    });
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
    cv::Mat work, photo, mask;
    std::optional<pitch::CameraModel> H;
    {
        std::lock_guard g(data_lock_);
        if (img_work.empty()) throw std::runtime_error("No image loaded.");
        work = img_work;
        photo = img_bgr.size() == img_work.size() ? img_bgr : img_work;
        mask = pitch_mask;
        H = frame_.homography;
    }
    const double pw = pitch_w(), ph = pitch_h();
    const float w = static_cast<float>(work.cols), h = static_cast<float>(work.rows);
    const people::Quad quad = {{-kImageQuadPad, -kImageQuadPad},
                               {w + kImageQuadPad, -kImageQuadPad},
                               {w + kImageQuadPad, h + kImageQuadPad},
                               {-kImageQuadPad, h + kImageQuadPad}};
    // Faint people, and those who stand by the pitch only if their box
    // ends short of the feet, count only where a calibration tells they
    // stand at a touchline.
    std::vector<Player> faint;
    std::vector<Player> raw = people::detect_players(*model_, work, mask, quad,
                                                     people::FINE_WHEN_BELOW, H ? &faint : nullptr);

    // Field gate: only people standing on (or just beside) the pitch.
    if (H) {
        const std::size_t total = raw.size();
        faint = field_gate(faint, *H, pw, ph);
        raw = field_gate(raw, *H, pw, ph, &faint);
        diag::print("[detect] field-coord gate kept {}/{}", raw.size(), total);
    }

    // Foot de-duplication: one player per spot, the most confident wins.
    const double r = std::max(10.0, 0.015 * std::min(work.rows, work.cols));
    const auto by_conf = [](const Player& a, const Player& b) {
        return a.conf_or_default() > b.conf_or_default();
    };
    if (!raw.empty()) {
        const std::size_t before = raw.size();
        std::stable_sort(raw.begin(), raw.end(), by_conf);
        std::vector<Player> kept;
        for (const auto& p : raw)
            if (!foot_near(p, kept, r)) kept.push_back(p);
        raw = std::move(kept);
        if (raw.size() != before)
            diag::print("[detect] foot-dedup: {} \u2192 {}", before, raw.size());
    }
    // The faint people after everyone surer, on nobody's spot.
    const std::size_t sure = raw.size();
    std::stable_sort(faint.begin(), faint.end(), by_conf);
    for (const auto& p : faint)
        if (!foot_near(p, raw, r)) raw.push_back(p);

    const std::string team_a = setting_str("team_a", "green");
    const std::string team_b = setting_str("team_b", "blue");
    const auto ref_color = ref_color_setting();
    std::vector<std::string> team_colors = {team_a, team_b};
    if (ref_color) team_colors.push_back(*ref_color);

    // Shirts are read on the photo as taken: the analysis image's contrast
    // and saturation boost turns white kits under floodlights yellow.
    people::read_shirts(photo, raw, team_colors, people::measure_pitch_light(photo));

    people::FormatSpec spec;
    spec.team_a = team_a;
    spec.team_b = team_b;
    spec.per_team = setting_int("per_team", 9);
    spec.ref_color = ref_color;
    spec.refs = setting_int("refs", 1);
    spec.ar_side = "none";
    spec.ars = 0;
    // With a calibration, officials are also told by where they stand.
    std::optional<people::FieldPlaces> places;
    if (H) {
        // Everyone after the sure ones is faint.
        std::vector<bool> faint_flags(sure, false);
        faint_flags.resize(raw.size(), true);
        places = people::FieldPlaces{field_metres(raw, *H, ph), pw, ph, std::move(faint_flags)};
    }
    std::vector<Player> selected =
        people::apply_format_spec(raw, mask, spec, places ? &*places : nullptr);
    if (selected.empty() && sure > 0) {
        // Nobody matched the format: keep everyone, coloured but without roles.
        selected.assign(raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(sure));
        people::assign_team_colors(selected);
    }
    return selected;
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
