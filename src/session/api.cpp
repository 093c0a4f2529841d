// Session object: construction, settings, the state payload and the undo
// history.
#include "session/api.hpp"

#include <stdexcept>

#include "io/data_url.hpp"
#include "io/files.hpp"
#include "io/user_folders.hpp"
#include "session/records.hpp"
#include "session/roles.hpp"

namespace session {
namespace fs = std::filesystem;

// ---- construction -------------------------------------------------------------

Api::Api(WindowAccessor win, std::optional<fs::path> startup, DetectorFactory detector_factory)
    : win_(std::move(win)), detector_factory_(std::move(detector_factory)) {
    if (startup) {
        data_.write([&](SessionState& s) { s.startup_image = io::resolved_key(*startup); });
    }
}

Settings Api::current_settings() const {
    return data_.read([](const SessionState& s) { return s.settings; });
}

fs::path user_output_dir(const std::string& sub) {
    // The user's folder however the program was started: never the source tree.
    const fs::path base = io::user_documents_dir() / "Spotgrammer";
    fs::path dir = sub.empty() ? base : base / sub;
    fs::create_directories(dir);
    return dir;
}

// ---- the state payload ----------------------------------------------------------

json Api::full_state(bool with_image) {
    cv::Mat photo;
    json out = json::object();
    data_.read([&](const SessionState& s) {
        if (s.img_bgr.empty()) throw std::logic_error("no photo loaded");
        photo = s.img_bgr;
        if (with_image) out["image_b64"] = nullptr;  // keeps its place; encoded below
        out["image_width"] = s.img_bgr.cols;
        out["image_height"] = s.img_bgr.rows;
        out["players"] = players_to_js(s.frame.players);
        out["pitch_polygon"] = polygon_to_js(s.frame.src_quad);
    });
    if (with_image) out["image_b64"] = io::bgr_to_data_url(photo, 92);
    out["ghost_grid"] = compute_ghost_grid();
    out["spotgram_b64"] = spotgram_b64();
    data_.read([&](const SessionState& s) {
        out["filename"] = s.img_path ? fs::path(*s.img_path).filename().string() : std::string();
        out["image_path"] = s.img_path ? json(*s.img_path) : json(nullptr);
        out["has_calibration"] = s.calib.has_value();
        out["has_homography"] = s.frame.homography.has_value();
        out["landmarks"] = landmarks_to_js(s.frame.landmarks);
        out["settings"] = s.settings.to_json();
        out["ghosts"] = ghosts_to_js(s.frame.ghosts);
        out["prev_frame_overlay_b64"] =
            s.frame.prev_overlay ? json(*s.frame.prev_overlay) : json(nullptr);
        out["can_undo"] = s.history.can_undo();
        out["can_redo"] = s.history.can_redo();
    });
    return out;
}

// ---- settings operations ------------------------------------------------------

json Api::get_startup_image() {
    return data_.read([](const SessionState& s) {
        return s.startup_image ? json(*s.startup_image) : json(nullptr);
    });
}

json Api::get_settings() {
    return data_.read([](const SessionState& s) { return s.settings.to_json(); });
}

json Api::update_settings(const json& record) {
    if (auto why = settings_problem(record)) return {{"error", *why}};
    data_.write([&](SessionState& s) {
        const Settings before = s.settings;
        s.settings.merge(record);
        recolour_roles(s, before);
    });
    return {{"ok", true}};
}

// ---- undo and redo --------------------------------------------------------------

EditState Api::edit_state() const {
    return data_.read([](const SessionState& s) { return s.edit_state(); });
}

void Api::remember_edit(EditState before) {
    data_.write([&](SessionState& s) {
        if (!s.img_path) return;  // nothing to undo without a photo
        // An edit that ran while another photo or session was opened: its
        // starting state would undo into the wrong photo.
        if (before.epoch != s.history.epoch()) return;
        if (same_edit_state(before, s.edit_state())) return;
        s.history.record(std::move(before));
    });
}

bool Api::can_undo() const {
    return data_.read([](const SessionState& s) { return s.history.can_undo(); });
}

bool Api::can_redo() const {
    return data_.read([](const SessionState& s) { return s.history.can_redo(); });
}

json Api::step_history(bool back) {
    std::lock_guard lock(state_lock_);
    std::optional<json> failed = data_.write([&](SessionState& s) -> std::optional<json> {
        if (!s.img_path) return json{{"error", "No image loaded."}};
        auto state = back ? s.history.undo(s.edit_state()) : s.history.redo(s.edit_state());
        if (!state) return json{{"error", back ? "Nothing to undo." : "Nothing to redo."}};
        s.restore(*state);
        return std::nullopt;
    });
    if (failed) return *failed;
    return full_state(false);
}

json Api::undo() {
    return step_history(true);
}

json Api::redo() {
    return step_history(false);
}

}  // namespace session
