// The interactive session: one Api object holds the photo, its analysis,
// players, landmarks, homography, settings, arrows and the video queue with
// its frame cache, and offers the page operations that the transports
// dispatch by name (operations.hpp).
//
// Locking. `state_lock_` (re-entrant) serialises the long state-changing
// operations for their whole body (see operation_table()). Unlocked page
// calls (player edits, landmark edits, field edits) may run at the same time
// on other threads; to keep those from tearing the containers they share with
// a running locked call, the session's data (SessionState) is only reached
// through `data_.read(…)` and `data_.write(…)`, which hold the short-lived
// data lock and never run slow work (decoding, detection, rendering). Lock
// order: `state_lock_` before the data lock, never the other way round.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "model/frame_snapshot.hpp"
#include "people/person_detector.hpp"
#include "people/player.hpp"
#include "session/dialog_host.hpp"
#include "session/history.hpp"
#include "session/photo_intake.hpp"
#include "session/settings.hpp"
#include "session/state.hpp"
#include "video/carryover.hpp"
#include "video/clip_identities.hpp"

namespace session {

// Results keep their keys in the order they were written.
using json = nlohmann::ordered_json;

// A person detector together with the text naming the networks behind it
// (for the "[detector] … combined (pose + upper-body)" line).
struct DetectorHandle {
    std::unique_ptr<people::PersonDetector> detector;
    std::string models;
};
// Makes the detector on the first detection run: the program passes the
// real one, tests a scripted one. May throw (models not installed).
using DetectorFactory = std::function<DetectorHandle()>;

// The user output folder (created): Spotgrammer in the user's Documents
// folder, however the program was started; `sub` below it.
std::filesystem::path user_output_dir(const std::string& sub = "");

// Everything a diagram needs, copied out of the session so that rendering
// runs without holding any lock.
struct DiagramInputs {
    std::vector<people::Player> players;
    std::optional<pitch::CameraModel> homography;
    Settings settings;  // pitch size, team colours, attack direction
    model::ArrowPositions arrows;
};

class Api {
  public:
    using WindowAccessor = std::function<DialogHost*()>;

    // `win` returns the dialog host (null before a window exists);
    // `startup_image` is resolved here. Without a `detector_factory` a
    // detection run fails ("no person detector available").
    explicit Api(WindowAccessor win = {}, std::optional<std::filesystem::path> startup_image = {},
                 DetectorFactory detector_factory = {});
    Api(const Api&) = delete;
    Api& operator=(const Api&) = delete;

    // Keeps the match settings in `file` from now on: reads them from it (a
    // file that cannot be used gives the defaults and a notice for the page)
    // and writes it after every change. Without this the settings live only
    // as long as the session.
    void keep_settings_in(std::filesystem::path file);

    // ---- the page operations (the operation table lists them) ---------------
    // Photo, settings, reset.
    json get_startup_image();
    json get_settings();
    // Merges a record into the settings. On a fitted photo a change of the
    // kits, players per team or referees finds and sorts the players again,
    // and a new pitch size fits the pitch again, unless players were
    // corrected by hand or carried over: then the reply offers it instead.
    json update_settings(const json& record);
    // {"path", "saved_before" (the file holds settings the user set, at an
    // earlier start or in this run), "notice" (why the file was not used at
    // start, or null)}.
    json get_settings_status();
    json reset_session(bool purge_files = false);
    json select_image();
    json load_image(const std::string& path, bool inherit = false);

    // Player edits.
    json move_player(long long player_id, double foot_x, double foot_y);
    json add_player(double foot_x, double foot_y, const std::string& team_color_name);
    json delete_player(long long player_id);
    // The preview diagram as it stands: {"spotgram_b64": …}.
    json get_preview();
    // Gives the players with these ids another role ("team_a", "team_b",
    // "ref", "ar"): its colour and a label of its pool, numbered as the
    // roster numbers (api_follow.cpp).
    json change_player_role(const json& player_ids, const std::string& role_name);
    // On a frame that inherited players: detection, then each carried dot
    // follows the detected person it pairs with (api_follow.cpp).
    json follow_players();

    // Landmarks and the fit.
    json get_landmark_options();
    json set_landmark(const std::string& name, double img_x, double img_y);
    json remove_landmark(const std::string& name);
    json move_landmark(const std::string& name, double img_x, double img_y);
    json compute_user_homography();
    json redetect_with_landmarks();
    json auto_find_landmarks();
    // Searches the photo for the pitch's painted lines; on success places
    // the landmarks found, fits and detects, else changes nothing.
    json find_pitch();

    // The field editor.
    json get_field_state();
    json set_arrow_position(const std::string& team, double field_x, double field_y);
    json move_player_on_field(long long player_id, double field_x, double field_y);
    json reset_field_positions();

    // Exports. save_session writes the session's file, asking where the
    // first time; save_session_as always asks.
    json save_session();
    json save_session_as();
    json export_pdf();
    // The frame queue as a looping animated GIF of the diagram, or as an MP4
    // video of the same pictures (`format` "gif" or "mp4").
    json export_sequence(const json& fps = 18, const std::string& format = "gif");

    // A whole clip in one step (api_clip.cpp): frames from `start_time_sec`,
    // `interval_sec` apart, `count` of them (null: to the end of the clip),
    // captured where not captured yet, each followed from the one before.
    // {"ok": true, "frames", "followed", "to_check", …}; progress goes to the
    // diagnostics and to get_clip_progress, cancel_clip stops it after the
    // frame in hand, keeping the frames done.
    json process_clip(const json& start_time_sec, const json& interval_sec = 0.5,
                      const json& count = nullptr);
    json get_clip_progress();
    json cancel_clip();
    // Where every dot of every processed frame (or of the photo) stands, as
    // {stem}_positions.csv and .json in the output folder: {"path": …}.
    json export_positions();

    // Video intake and frame capture.
    json select_video();
    json get_video_info();
    json save_captured_frame(const std::string& data_url, double time_seconds);
    // Arguments as the page sent them: numbers, or text that reads as one.
    json auto_capture_frames(const json& start_time_sec, const json& interval_sec = 0.5,
                             const json& count = 12);
    json delete_captured_frame(const std::string& path);
    json clear_captured_frames();

    // Where dots of `dots` ([[x, y, radius], …], one frame of pixels) are
    // drawn apart, inside `bounds` ([x, y, w, h] or null): {"placed": [[x,
    // y, leader], …]}. The page's photo view and diagram editor ask; the
    // diagram, PDF and animation use the same rule.
    json lay_out_dots(const json& dots, const json& bounds);

    // Undo, redo and session files. Both steps return the state payload
    // without the photo, or an error.
    json undo();
    json redo();
    // Opens a session file (the open dialog when `path` is null): the photo
    // beside it with its landmarks, fit, players, arrows and settings.
    json open_session(const json& path);

    // ---- for the operation table's undo record, and tests ------------------
    // The editable state as it stands.
    EditState edit_state() const;
    // Keeps `before` for undo when the state has changed since, and marks
    // the work unsaved.
    void remember_edit(EditState before);
    // Changes since the session was opened or saved.
    bool has_unsaved_work() const;

    // ---- set-up and inspection for tests and benchmarks --------------------
    // Opens a video (what select_video does after its dialog).
    json register_video(const std::string& path);
    // The detection run on the current photo: players with ids and labels.
    void run_detection();
    std::optional<cv::Point2d> project_foot_to_field(cv::Point2d foot) const;
    std::optional<cv::Point2d> project_field_to_image(cv::Point2d field_xy) const;
    cv::Mat render_final_pitch(bool include_arrows = false);
    cv::Mat render_spotgram();
    // The state payload; without the photo's data URL when `with_image` is
    // false (for changes that keep the photo).
    json full_state(bool with_image = true);
    // The photo's editable state as it stands (a copy).
    model::FrameSnapshot frame_state() const;
    // Replaces the photo's editable state wholesale, as reopening a cached
    // frame does.
    void restore_frame_state(const model::FrameSnapshot& snap);
    // Takes decoded pixels as the current photo without reading or analysing
    // a file: the whole picture counts as pitch, no calibration; the editable
    // state stays as it is.
    void set_photo(const std::string& path, const cv::Mat& bgr);
    // Opens a video's frame queue without scanning a folder: the video, its
    // frame folder and the queued frame files in order. The cache stays.
    void set_video_queue(std::optional<std::filesystem::path> video,
                         std::optional<std::filesystem::path> frame_dir,
                         std::vector<std::string> frames);
    // Keeps a frame's state in the cache as leaving that frame would; `key`
    // is its resolved path.
    void cache_frame_state(const std::string& key, model::FrameSnapshot snap);
    bool is_frame_cached(const std::string& key) const;

  private:
    // Runs a locked operation's whole body under the state lock.
    friend nlohmann::ordered_json dispatch(Api& api, std::string_view name,
                                           const nlohmann::json& args);
    template <class F>
    decltype(auto) with_state_lock(F&& f) {
        std::lock_guard guard(state_lock_);
        return std::forward<F>(f)();
    }

    std::recursive_mutex state_lock_;
    Guarded<SessionState> data_;
    // One queue-file writer at a time (taken before the data lock).
    std::mutex queue_write_mutex_;

    WindowAccessor win_;
    DetectorFactory detector_factory_;
    std::unique_ptr<people::PersonDetector> model_;  // made on the first detection

    // The settings file, when the settings are kept (keep_settings_in).
    std::optional<std::filesystem::path> settings_file_;
    std::optional<std::string> settings_notice_;
    bool settings_saved_before_ = false;
    std::mutex settings_file_lock_;  // one writer of the file at a time
    // Writes the settings file when the settings differ from `before`.
    void persist_settings(const Settings& before);
    // Merges a record into the settings (recolouring dots of a changed kit)
    // and keeps them, the settings before in `before`; the reply when the
    // record is refused.
    std::optional<json> apply_settings(const json& record, Settings& before);
    // What a settings change does to the photo (see update_settings).
    json settings_consequences(const Settings& before, const Settings& after);
    // Why a new fit or new kits may not replace the players without asking:
    // "hand_edits", "carried", or nothing.
    std::optional<std::string> players_kept_because() const;
    // Writes the session file to `out` and makes it the session's file.
    json write_session(const std::filesystem::path& out);
    // The session file the user picks in the save dialog; nothing when cancelled.
    std::optional<std::filesystem::path> ask_session_path(const std::string& title);

    bool can_undo() const;
    bool can_redo() const;
    // undo() (`back`) or redo().
    json step_history(bool back);
    Settings current_settings() const;
    // The file the user picks in the window's open dialog; nothing when
    // cancelled or headless without a window.
    std::optional<std::string> ask_open_path(std::string title, std::vector<FileFilter> filters);

    // ---- detection run ------------------------------------------------------
    // Everyone the detection run keeps, with roles and colours but without
    // ids or labels; the session's players are left alone.
    std::vector<people::Player> detect_people();
    void ensure_model();

    // ---- diagrams -------------------------------------------------------------
    json compute_ghost_grid() const;
    DiagramInputs diagram_inputs() const;
    std::string spotgram_b64();

    // ---- a whole clip (api_clip.cpp) ------------------------------------------
    struct ClipProgress {
        bool running = false;
        std::string stage;  // "capturing", "processing"
        int done = 0, total = 0;
        bool cancelling = false;
    };
    // Read and written by the unlocked progress and cancel calls while the
    // run holds the state lock.
    Guarded<ClipProgress> clip_progress_;
    struct ClipFrame {
        std::string path, key;  // as queued, and resolved (the cache's key)
        double time_s = 0;
    };
    struct ClipStep {
        int followed = 0, added = 0, to_check = 0, dropped = 0;
        std::vector<std::string> seen;  // per dot, what its detection read
    };
    struct ClipTotals {
        int frames = 0, processed = 0, followed = 0, to_check = 0;
        bool cancelled = false;
    };
    void set_clip_progress(const std::string& stage, int done, int total);
    bool clip_cancelled() const;
    // The run's frames, captured where they are not yet; or the error.
    std::variant<std::vector<ClipFrame>, json> capture_clip(const json& start, const json& interval,
                                                            const json& count);
    // Follows every frame from the first; the run's frames are left cached.
    ClipTotals run_clip(const std::vector<ClipFrame>& frames);
    // The open frame, carried over: detection, following, labels for
    // newcomers, dots gone for a while dropped.
    ClipStep follow_clip_frame(video::ClipIdentities& ids, int k, double time_s);
    // Tells the identities the open frame's labelled dots; `seen` as in
    // ClipStep (empty: each placed dot reads its own role).
    void observe_clip_frame(video::ClipIdentities& ids, int k, double time_s,
                            const std::vector<std::string>& seen, bool kept = false) const;
    void settle_clip(const std::vector<ClipFrame>& frames, const std::vector<bool>& processed,
                     const video::ClipIdentities& ids);

    // ---- opening photos -------------------------------------------------------
    // What opening a photo has to tell besides its state: the queue file
    // that could not be written, a sidecar that could not be used.
    struct PhotoNotes {
        std::optional<std::string> save_error, warning;
        bool queued = false;  // a frame of the open video's queue
    };
    // What load_image does before it reports the state: the photo opened
    // (from the frame cache, with a sidecar's calibration, or taking what is
    // carried over), or the error to report. `read` is the photo when it has
    // been read and analysed already.
    std::variant<PhotoNotes, json> open_photo(const std::string& path, bool inherit,
                                              std::optional<AnalysedPhoto> read = std::nullopt);

    // ---- video queue ------------------------------------------------------------
    json captured_frames_payload() const;
    // The frames of the queue that hold a state, in the queue's order: their
    // resolved paths and states.
    std::vector<std::pair<std::string, model::FrameSnapshot>> processed_frames() const;
    // Why the queue file could not be written, when it could not.
    std::optional<std::string> cache_current_frame();
    // Writes the frame cache to the open video's queue file; why not, when
    // that failed.
    std::optional<std::string> save_queue_state();
    // After an edit, while a video is open: the photo in view into the frame
    // cache and the queue file, so that no edit waits for a frame switch to
    // reach the disk. Why the write failed, when it did.
    std::optional<std::string> save_frame_in_view();
    // Reads the open video's queue file into the cache; the number of frames.
    // `warning` gets a sentence for the user when the file was not read whole.
    int load_queue_state(std::string* warning = nullptr);
    // Inherit check and collection, early in load_image: the bundle
    // to carry to the new frame, or nothing.
    std::optional<video::InheritBundle> collect_inherit_bundle(
        const std::filesystem::path& new_path, bool inherit);
    // Carry-over onto the freshly read frame: sets homography, pitch polygon,
    // landmarks, plane size, overlay, carried players and ghosts. Returns
    // false when it did not apply.
    bool apply_inherit_bundle(const video::InheritBundle& bundle);
};

}  // namespace session
