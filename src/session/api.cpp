// Session object: construction, conversions to page records, settings and
// the state payload.
#include "session/api.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <stdexcept>
#include <system_error>

#include "calibration/fit_report.hpp"
#include "io/data_url.hpp"
#include "io/files.hpp"
#include "io/resources.hpp"
#include "io/user_folders.hpp"
#include "people/jersey.hpp"
#include "session/messages.hpp"

namespace session {
namespace fs = std::filesystem;

const std::vector<std::pair<std::string, std::vector<std::string>>> Api::LABEL_POOLS = {
    {"team_a", {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"}},
    {"team_b", {"A", "B", "C", "D", "E", "F", "G", "H", "J", "K", "L"}},
    {"ref", {"R", "R2", "R3", "R4", "R5"}},
};

// ---- construction -------------------------------------------------------------

Api::Api(WindowAccessor win, std::optional<fs::path> startup, DetectorFactory detector_factory)
    : win_(std::move(win)),
      detector_factory_(detector_factory ? std::move(detector_factory)
                                         : DetectorFactory(make_vision_detector)),
      settings(default_settings()) {
    if (startup) startup_image = io::resolved_key(*startup);
}

json Api::default_settings() {
    json s = json::object();
    s["team_a"] = "green";
    s["team_b"] = "blue";
    s["per_team"] = 9;
    s["ref_color"] = "yellow";
    s["refs"] = 1;
    s["pitch_w"] = 80;
    s["pitch_h"] = 50;
    s["enhance"] = true;
    s["team_a_direction"] = "right";
    return s;
}

int Api::setting_int(const char* key, int fallback) const {
    std::lock_guard g(data_lock_);
    auto it = settings.find(key);
    if (it == settings.end() || !it->is_number()) return fallback;
    const double v = it->get<double>();
    if (!std::isfinite(v)) return fallback;
    return static_cast<int>(v);
}

std::string Api::setting_str(const char* key, const std::string& fallback) const {
    std::lock_guard g(data_lock_);
    auto it = settings.find(key);
    if (it == settings.end() || !it->is_string()) return fallback;
    return it->get<std::string>();
}

bool Api::setting_bool(const char* key, bool fallback) const {
    std::lock_guard g(data_lock_);
    auto it = settings.find(key);
    if (it == settings.end()) return fallback;
    // Truthiness as the page's values mean it.
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_number()) return it->get<double>() != 0.0;
    if (it->is_string()) return !it->get<std::string>().empty();
    if (it->is_null()) return false;
    return !it->empty();
}

std::optional<std::string> Api::ref_color_setting() const {
    std::lock_guard g(data_lock_);
    auto it = settings.find("ref_color");
    if (it == settings.end() || !it->is_string()) return std::nullopt;
    std::string v = it->get<std::string>();
    if (v.empty()) return std::nullopt;
    return v;
}

// ---- conversions ------------------------------------------------------------

json Api::player_to_js(const people::Player& p) {
    json j = json::object();
    j["id"] = p.id.value_or(0);
    j["foot_x"] = p.foot.x;
    j["foot_y"] = p.foot.y;
    const auto b = p.bbox_or_default();
    j["bbox"] = {b[0], b[1], b[2], b[3]};
    j["role"] = p.role_or_default();
    j["color_label"] = p.color_label_or_default();
    j["color_hex"] = people::bgr_to_hex(p.team_color_or_default());
    if (p.conf) {
        j["conf"] = std::nearbyint(*p.conf * 100.0) / 100.0;
    } else {
        j["conf"] = 0;
    }
    j["label"] = p.label ? json(*p.label) : json(nullptr);
    j["carried_over"] = p.is_carried_over();
    return j;
}

json Api::landmarks_to_js(const calibration::LandmarkMap& lms) {
    json out = json::array();
    for (const auto& [name, lm] : lms) {
        json r = json::object();
        r["name"] = name;
        r["field_x"] = lm.field.x;
        r["field_y"] = lm.field.y;
        r["img_x"] = lm.image.x;
        r["img_y"] = lm.image.y;
        out.push_back(std::move(r));
    }
    return out;
}

static json ghost_to_js(const model::Ghost& g) {
    json j = json::object();
    j["label"] = g.label ? json(*g.label) : json(nullptr);
    j["role"] = g.role;
    j["color_hex"] = g.color_hex;
    j["img_x"] = g.img_x;
    j["img_y"] = g.img_y;
    j["field_x"] = g.field_x;
    j["field_y"] = g.field_y;
    return j;
}

json Api::full_state(bool with_image) {
    cv::Mat photo;
    json st = json::object();
    {
        std::lock_guard g(data_lock_);
        if (img_bgr.empty()) throw std::logic_error("no photo loaded");
        photo = img_bgr;
        st["image_width"] = img_bgr.cols;
        st["image_height"] = img_bgr.rows;
        json pl = json::array();
        for (const auto& p : frame_.players) pl.push_back(player_to_js(p));
        st["players"] = std::move(pl);
        if (frame_.src_quad) {
            json q = json::array();
            for (const auto& pt : *frame_.src_quad)
                q.push_back({static_cast<double>(pt.x), static_cast<double>(pt.y)});
            st["pitch_polygon"] = std::move(q);
        } else {
            st["pitch_polygon"] = nullptr;
        }
    }
    json out = json::object();
    if (with_image) out["image_b64"] = io::bgr_to_data_url(photo, 92);
    out["image_width"] = st["image_width"];
    out["image_height"] = st["image_height"];
    out["players"] = st["players"];
    out["pitch_polygon"] = st["pitch_polygon"];
    out["ghost_grid"] = compute_ghost_grid();
    out["spotgram_b64"] = spotgram_b64();
    std::lock_guard g(data_lock_);
    out["filename"] = img_path ? fs::path(*img_path).filename().string() : std::string();
    out["image_path"] = img_path ? json(*img_path) : json(nullptr);
    out["has_calibration"] = calib.has_value();
    out["has_homography"] = frame_.homography.has_value();
    out["landmarks"] = landmarks_to_js(frame_.landmarks);
    out["settings"] = settings;
    json gh = json::array();
    for (const auto& g2 : frame_.ghosts) gh.push_back(ghost_to_js(g2));
    out["ghosts"] = std::move(gh);
    out["prev_frame_overlay_b64"] =
        frame_.prev_overlay ? json(*frame_.prev_overlay) : json(nullptr);
    out["can_undo"] = history_.can_undo();
    out["can_redo"] = history_.can_redo();
    return out;
}

// ---- folders ----------------------------------------------------------------

fs::path Api::user_output_dir(const std::string& sub) {
    // The user's folder however the program was started: never the source tree.
    const fs::path base = io::user_documents_dir() / "Spotgrammer";
    fs::path dir = sub.empty() ? base : base / sub;
    fs::create_directories(dir);
    return dir;
}

// ---- settings operations ------------------------------------------------------

json Api::get_startup_image() {
    std::lock_guard g(data_lock_);
    return startup_image ? json(*startup_image) : json(nullptr);
}

json Api::get_settings() {
    std::lock_guard g(data_lock_);
    return json(settings);
}

namespace {
// A number, or text that reads fully as one; nothing for anything else.
std::optional<double> as_number(const json& v) {
    if (v.is_number()) {
        const double d = v.get<double>();
        return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
    }
    if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
    if (v.is_string()) {
        std::string s = v.get<std::string>();
        const auto first = s.find_first_not_of(" \t\n\r\f\v");
        if (first == std::string::npos) return std::nullopt;
        const auto last = s.find_last_not_of(" \t\n\r\f\v");
        s = s.substr(first, last - first + 1);
        try {
            std::size_t used = 0;
            const double d = std::stod(s, &used);
            if (used != s.size() || !std::isfinite(d)) return std::nullopt;
            return d;
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}
}  // namespace

json Api::update_settings(const json& s) {
    if (!s.is_object())
        return {{"error", std::string("Settings must be a record, not ") + s.type_name()}};
    for (const char* key : {"team_a", "team_b", "ref_color"}) {
        auto it = s.find(key);
        if (it == s.end() || !it->is_string()) continue;
        if (auto why = colour_name_problem(it->get_ref<const std::string&>()))
            return {{"error", *why}};
    }
    struct Clamp {
        const char* key;
        int lo, hi;
    };
    static constexpr calibration::SizeLimits size;
    static const Clamp clamps[] = {{"pitch_w", size.min_length, size.max_length},
                                   {"pitch_h", size.min_width, size.max_width},
                                   {"per_team", 1, 11},
                                   {"refs", 0, 3}};
    std::lock_guard g(data_lock_);
    const json before = settings;
    for (auto it = s.begin(); it != s.end(); ++it) {
        const Clamp* c = nullptr;
        for (const auto& cl : clamps)
            if (it.key() == cl.key) c = &cl;
        if (!c) {
            settings[it.key()] = it.value();
            continue;
        }
        const auto num = as_number(it.value());
        if (!num) continue;
        const double t = std::trunc(std::clamp(*num, -1e9, 1e9));
        settings[it.key()] = std::clamp(static_cast<int>(t), c->lo, c->hi);
    }
    recolour_roles(before, settings);
    return {{"ok", true}};
}

}  // namespace session
