// Session object: construction, settings, the state payload and the undo
// history.
#include "session/api.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>
#include <tuple>

#include "diagnostics/diagnostics.hpp"
#include "io/data_url.hpp"
#include "io/files.hpp"
#include "io/settings_file.hpp"
#include "io/user_folders.hpp"
#include "session/messages.hpp"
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

// A copy taken under the data lock, so callers can compare or write it after the lock is released.
Settings Api::current_settings() const {
    return data_.read([](const SessionState& s) { return s.settings; });
}

fs::path user_output_dir(const std::string& sub) {
    // The user's folder however the program was started: never the source tree.
    const fs::path base = io::user_documents_dir() / "Spotgrammer";
    // An empty `sub` is handled apart because appending an empty path would leave a trailing
    // separator. Folders that exist already are fine; a failure to create one throws.
    fs::path dir = sub.empty() ? base : base / sub;
    fs::create_directories(dir);
    return dir;
}

// ---- the state payload ----------------------------------------------------------

json Api::full_state(bool with_image) {
    // The payload is built in two reads with the slow work between them, outside the data lock.
    // This copy shares the photo's pixels and keeps them alive for the JPEG encoding even if the
    // session moves on to another photo meanwhile.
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
        out["unsaved"] = s.unsaved;
        out["session_path"] = s.session_path ? json(s.session_path->string()) : json(nullptr);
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

// A problem reading the file and a record that fails validation both end up as the notice. The
// file is adopted either way, so the next settings change writes to it even when its present
// content could not be used.
void Api::keep_settings_in(fs::path file) {
    io::SettingsRead got = io::read_settings_file(file);
    std::optional<std::string> notice = got.problem;
    if (got.settings) {
        const json record = *got.settings;
        if (auto why = settings_problem(record)) {
            notice = "The settings in " + file.string() + " could not be used (" + *why +
                     "); the default match settings are used.";
        } else {
            data_.write([&](SessionState& s) { s.settings.merge(record); });
        }
    }
    if (notice) diag::print("[settings] {}", *notice);
    std::lock_guard g(settings_file_lock_);
    // True only when the file gave settings and nothing was wrong with it; settings that came
    // together with a read problem are merged but still count as not saved before.
    settings_saved_before_ = got.settings && !notice;
    settings_notice_ = notice;
    settings_file_ = std::move(file);
}

json Api::get_settings_status() {
    // The lock persist_settings holds while writing, so path, flag and notice belong to the same
    // moment.
    std::lock_guard g(settings_file_lock_);
    json out = json::object();
    out["path"] = settings_file_ ? json(settings_file_->string()) : json(nullptr);
    out["saved_before"] = settings_saved_before_;
    out["notice"] = settings_notice_ ? json(*settings_notice_) : json(nullptr);
    return out;
}

// Takes the file's lock and then, through current_settings, the data lock. It must therefore not
// be called from inside data_.read or data_.write, which would take the two in the opposite order.
void Api::persist_settings(const Settings& before) {
    std::lock_guard g(settings_file_lock_);
    if (!settings_file_) return;
    // Read under the file's lock: of two changes at once the later one is
    // what the file ends with.
    const Settings now = current_settings();
    if (now == before) return;
    try {
        io::write_settings_file(*settings_file_, now.to_json());
        settings_saved_before_ = true;  // a page reloaded from now on finds them set
    } catch (const std::exception& e) {
        // A failed write is only reported: the change stays in force for this session, and the
        // next change tries the file again.
        diag::print("[settings] could not save the settings: {}", e.what());
    }
}

std::optional<json> Api::apply_settings(const json& record, Settings& before) {
    std::optional<json> refused = data_.write([&](SessionState& s) -> std::optional<json> {
        // Counts what the page's own keys could grow to before anything is merged, so a refused
        // record changes nothing. Keys already kept are not counted twice: with 3 kept, a record
        // holding one of them and two others comes to 5.
        std::size_t keys = s.settings.extra.size();
        for (auto it = record.begin(); it != record.end(); ++it)
            keys += s.settings.extra.contains(it.key()) ? 0 : 1;
        if (keys > MAX_SETTING_KEYS)
            return json{
                {"error", fmt::format("Too many settings of the page's own ({}, at most {})", keys,
                                      MAX_SETTING_KEYS)}};
        // Filled in only once the record is accepted; after a refusal the caller's `before` is
        // untouched.
        before = s.settings;
        s.settings.merge(record);
        // Done in the same write as the merge, so no reader sees the new kits with the dots still
        // in the old colours.
        recolour_roles(s, before);
        return std::nullopt;
    });
    if (!refused) persist_settings(before);
    return refused;
}

// Hand edits take precedence when both reasons hold. With no players there is nothing to protect,
// so leftover ghosts alone give no reason.
std::optional<std::string> Api::players_kept_because() const {
    return data_.read([](const SessionState& s) -> std::optional<std::string> {
        if (s.frame.players.empty()) return std::nullopt;
        if (s.frame.hand_edited) return std::string("hand_edits");
        const bool carried =
            !s.frame.ghosts.empty() ||
            std::any_of(s.frame.players.begin(), s.frame.players.end(),
                        [](const people::Player& p) { return p.is_carried_over(); });
        if (carried) return std::string("carried");
        return std::nullopt;
    });
}

// Validates, then merges and saves, then works out what the photo needs. The settings are read
// afresh for the last step, so a change made meanwhile on another thread is taken into account
// too.
json Api::update_settings(const json& record) {
    if (auto why = settings_problem(record)) return {{"error", *why}};
    Settings before;
    if (auto refused = apply_settings(record, before)) return *refused;
    return settings_consequences(before, current_settings());
}

// Picks the least work that brings the photo in line with the new settings: nothing, repainted
// dots, a new fit, or a new detection. The settings themselves are already merged by now, and
// `before` and `after` serve only to tell what changed.
json Api::settings_consequences(const Settings& before, const Settings& after) {
    json out = {{"ok", true}};
    const bool sizes = before.pitch_w != after.pitch_w || before.pitch_h != after.pitch_h;
    const bool colours = before.team_a != after.team_a || before.team_b != after.team_b ||
                         before.referee_colour() != after.referee_colour();
    const bool sorting = colours || before.per_team != after.per_team || before.refs != after.refs;
    // The dots as they now are, when new colours repainted them.
    const auto with_dots = [&](json reply) {
        const std::vector<people::Player> now =
            data_.read([](const SessionState& s) { return s.frame.players; });
        if (!colours || now.empty()) return reply;
        reply["players"] = players_to_js(now);
        reply["spotgram_b64"] = spotgram_b64();
        return reply;
    };
    // Changes that touch neither the size nor the sorting return here without waiting for a long
    // operation that holds the state lock.
    if (!sizes && !sorting) return out;
    std::lock_guard lock(state_lock_);  // a fit or a detection follows
    const auto [fitted, landmarks, players] = data_.read([](const SessionState& s) {
        return std::tuple(s.frame.homography.has_value() && !s.img_work.empty(),
                          s.frame.landmarks.size(), s.frame.players.size());
    });
    // Without a fit or a working image nobody can be found again, so the reply carries at most the
    // repainted dots.
    if (!fitted) return with_dots(out);
    // A new size is a new fit, which finds the players again itself.
    if (sizes && landmarks >= 4) {
        out["refit"] = compute_user_homography();
        return out;
    }
    if (!sorting || players == 0) return with_dots(out);
    // Detection would replace the players, so corrected or carried ones are kept and the page is
    // told it may offer a new detection.
    if (players_kept_because()) {
        out["redetect_offer"] = true;
        return with_dots(out);
    }
    diag::line("[settings] new kits: finding and sorting the players again");
    run_detection();
    const std::vector<people::Player> now =
        data_.read([](const SessionState& s) { return s.frame.players; });
    out["redetected"] = now.size();
    out["players"] = players_to_js(now);
    out["spotgram_b64"] = spotgram_b64();
    return out;
}

// ---- undo and redo --------------------------------------------------------------

EditState Api::edit_state() const {
    return data_.read([](const SessionState& s) { return s.edit_state(); });
}

// The checks and the recording share one write, so no other edit can slip in between comparing the
// states and storing the step. An operation that changed nothing leaves neither an undo step nor
// an unsaved mark.
void Api::remember_edit(EditState before) {
    data_.write([&](SessionState& s) {
        if (!s.img_path) return;  // nothing to undo without a photo
        // An edit that ran while another photo or session was opened: its
        // starting state would undo into the wrong photo.
        if (before.epoch != s.history.epoch()) return;
        if (same_edit_state(before, s.edit_state())) return;
        s.history.record(std::move(before));
        s.unsaved = true;
    });
}

bool Api::has_unsaved_work() const {
    return data_.read([](const SessionState& s) { return s.unsaved; });
}

bool Api::can_undo() const {
    return data_.read([](const SessionState& s) { return s.history.can_undo(); });
}

bool Api::can_redo() const {
    return data_.read([](const SessionState& s) { return s.history.can_redo(); });
}

// Undo and redo mirror each other: the state as it stands is handed to the history in exchange for
// the one to restore, so the opposite step can bring it back. Both refusals return before anything
// is restored.
json Api::step_history(bool back) {
    std::lock_guard lock(state_lock_);
    const Settings settings_before = current_settings();
    bool frames = false;
    std::optional<json> failed = data_.write([&](SessionState& s) -> std::optional<json> {
        if (!s.img_path) return json{{"error", "No image loaded."}};
        EditState current = s.edit_state();
        // A step over many frames keeps their states as they are now, for
        // the step back.
        if (const EditState* next = s.history.next(back))
            for (const auto& [key, snap] : next->frames) {
                const model::FrameSnapshot* now = s.queue.cached(key);
                // A frame with no cached state is recorded as an empty optional, so the step back
                // can tell it from a frame that had one.
                current.frames.emplace_back(key, now ? std::optional(*now) : std::nullopt);
            }
        auto state = back ? s.history.undo(std::move(current)) : s.history.redo(std::move(current));
        if (!state) return json{{"error", back ? "Nothing to undo." : "Nothing to redo."}};
        s.restore(*state);
        s.unsaved = true;
        frames = !state->frames.empty();
        return std::nullopt;
    });
    if (failed) return *failed;
    // A step can restore older settings, so the file has to follow; this waits until the data lock
    // is released, as persist_settings takes it again.
    persist_settings(settings_before);
    // Only a step that covered several frames' states needs the queue file rewritten here.
    if (frames) save_queue_state();
    // The step keeps the same photo, so its encoded image is left out of the reply.
    return full_state(false);
}

json Api::undo() {
    return step_history(true);
}

json Api::redo() {
    return step_history(false);
}

}  // namespace session
