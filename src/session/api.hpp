// The interactive session: one Api object holds the photo, its analysis,
// players, landmarks, homography, settings, arrows, video fields and the
// per-frame cache, and offers the page operations that the transports
// dispatch by name (operations.hpp).
//
// Locking. `state_lock_` (re-entrant) serialises the long state-changing
// operations for their whole body (see operation_table()). Unlocked page
// calls (player edits, landmark edits, field edits) may run at the same time
// on other threads; to keep those from tearing the containers they share with
// a running locked call, every read or write of the session fields happens
// under the short-lived `data_lock_`, which is never held during slow work
// (decoding, detection, rendering). Lock order: `state_lock_` before
// `data_lock_`, never the other way round.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "calibration/sidecar.hpp"
#include "model/frame_snapshot.hpp"
#include "people/person_detector.hpp"
#include "people/player.hpp"
#include "session/dialog_host.hpp"
#include "session/history.hpp"
#include "video/carryover.hpp"

namespace session {

// Results keep their keys in the order they were written.
using json = nlohmann::ordered_json;

// Where a player's dot goes in field metres on a pitch `width` metres wide:
// the manual position, else the foot projected through `camera`; nothing
// without either.
std::optional<cv::Point2d> dot_position(const people::Player& p,
                                        const std::optional<pitch::CameraModel>& camera,
                                        double width);

// A person detector together with the text naming the networks behind it
// (for the "[detector] … combined (pose + upper-body)" line).
struct DetectorHandle {
    std::unique_ptr<people::PersonDetector> detector;
    std::string models;
};
using DetectorFactory = std::function<DetectorHandle()>;

// The real detector (VisionCombinedDetector, upper body only). Throws when
// its models are not installed.
DetectorHandle make_vision_detector();

// The frame cache: resolved path text -> snapshot, in insertion order (the
// queue file lists frames in that order).
using FrameCache = io::InsertionOrderedMap<model::FrameSnapshot>;

// Everything a diagram needs, copied out of the session so that rendering
// runs without holding any lock.
struct DiagramInputs {
    std::vector<people::Player> players;
    std::optional<pitch::CameraModel> homography;
    double pitch_w = 80, pitch_h = 50;
    std::string team_a = "green", team_b = "blue";
    std::string team_a_direction = "right";
    std::optional<std::string> ref_color;  // for the legend; nothing when unset
    model::ArrowPositions arrows;
};

class Api {
  public:
    using WindowAccessor = std::function<DialogHost*()>;

    // `win` returns the dialog host (null before a window exists);
    // `startup_image` is resolved here; `detector_factory` defaults to the
    // real detector and lets tests script one.
    explicit Api(WindowAccessor win = {}, std::optional<std::filesystem::path> startup_image = {},
                 DetectorFactory detector_factory = {});
    Api(const Api&) = delete;
    Api& operator=(const Api&) = delete;

    // ---- photo, settings, reset --------------------------------------------
    json get_startup_image();
    json get_settings();
    json update_settings(const json& s);
    json reset_session(bool purge_files = false);
    json select_image();
    json load_image(const std::string& path, bool inherit = false);

    // ---- detection run and player edits ----------------------------------
    void run_detection();
    // Everyone the detection run keeps, with roles and colours but without
    // ids or labels; the session's players are left alone.
    std::vector<people::Player> detect_people();
    json move_player(long long player_id, double foot_x, double foot_y);
    json add_player(double foot_x, double foot_y, const std::string& team_color_name);
    json delete_player(long long player_id);
    // The preview diagram as it stands: {"spotgram_b64": …}.
    json get_preview();
    // Gives the players with these ids another role ("team_a", "team_b",
    // "ref", "ar"): its colour and a label of its pool, numbered as the
    // roster numbers (api_follow.cpp).
    json change_player_role(const json& player_ids, const std::string& role);
    // On a frame that inherited players: detection, then each carried dot
    // follows the detected person it pairs with (api_follow.cpp).
    json follow_players();

    // ---- landmarks, projections, homography ------------------------------
    std::optional<cv::Point2d> project_foot_to_field(cv::Point2d foot) const;
    std::optional<cv::Point2d> project_field_to_image(cv::Point2d field_xy) const;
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

    // ---- diagrams and field edits ----------------------------------------
    cv::Mat render_final_pitch(bool include_arrows = false);
    cv::Mat render_spotgram();
    json get_field_state();
    json set_arrow_position(const std::string& team, double field_x, double field_y);
    json move_player_on_field(long long player_id, double field_x, double field_y);
    json reset_field_positions();

    // ---- exports ---------------------------------------------------------
    json save_session();
    json export_pdf();
    // The frame queue as a looping animated GIF of the diagram.
    json export_sequence(const json& fps = 18);

    // ---- video intake and frame capture ------------------------------------
    json select_video();
    json get_video_info();
    json save_captured_frame(const std::string& data_url, double time_seconds);
    // Arguments as the page sent them: numbers, or text that reads as one.
    json auto_capture_frames(const json& start_time_sec, const json& interval_sec = 0.5,
                             const json& count = 12);
    json delete_captured_frame(const std::string& path);
    json clear_captured_frames();
    json register_video(const std::string& path);

    // ---- undo, redo and session files ---------------------------------------
    // The editable state as it stands, and putting one back.
    EditState edit_state() const;
    void restore_edit_state(const EditState& s);
    // Keeps `before` for undo when the state has changed since.
    void remember_edit(EditState before);
    bool can_undo() const;
    bool can_redo() const;
    // Both return the state payload without the photo, or an error.
    json undo();
    json redo();
    // Opens a session file (the open dialog when `path` is null): the photo
    // beside it with its landmarks, fit, players, arrows and settings.
    json open_session(const json& path);
    // The state payload; without the photo's data URL when `with_image` is
    // false (for changes that keep the photo).
    json full_state(bool with_image = true);

    // ---- records and folders -----------------------------------------------
    static json player_to_js(const people::Player& p);
    // Centre of a team's direction arrow when none was placed.
    static cv::Point2d default_arrow_xy(const std::string& team, double pw, double ph,
                                        const std::string& team_a_direction);
    // The user output folder (created): Spotgrammer in the user's Documents
    // folder, however the program was started; `sub` below it.
    static std::filesystem::path user_output_dir(const std::string& sub = "");

    // ---- locking for the transports --------------------------------------
    // Runs `f` under the state lock: how the operation table runs a locked
    // operation's whole body.
    template <class F>
    decltype(auto) with_state_lock(F&& f) {
        std::lock_guard guard(state_lock_);
        return std::forward<F>(f)();
    }

    // ---- set-up and inspection for tests and benchmarks --------------------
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
    // undo() (`back`) or redo().
    json step_history(bool back);

    // ---- session state (see the locking rule at the top) ------------------
    std::recursive_mutex state_lock_;
    mutable std::recursive_mutex data_lock_;

    std::optional<std::string> img_path;  // as given to load_image
    cv::Mat img_bgr;                      // empty: no photo
    cv::Mat img_work;
    cv::Mat pitch_mask;
    // The photo's editable state: players, landmarks, fit (with the lens,
    // if any), arrows, and the previous frame's ghosts and overlay.
    model::FrameSnapshot frame_;
    std::optional<calibration::Calibration> calib;
    FrameCache frame_state_cache;
    std::optional<std::filesystem::path> video_path;
    std::optional<std::filesystem::path> video_frame_dir;
    std::vector<std::string> captured_frames;

    // Label pools per role, in role order.
    static const std::vector<std::pair<std::string, std::vector<std::string>>> LABEL_POOLS;
    static constexpr const char* QUEUE_STATE_FILE = "queue_state.json";

    WindowAccessor win_;
    DetectorFactory detector_factory_;
    std::unique_ptr<people::PersonDetector> model_;
    std::optional<std::string> startup_image;
    json settings;
    EditHistory history_;  // guarded by data_lock_

    // ---- records -----------------------------------------------------------
    static json landmarks_to_js(const calibration::LandmarkMap& lms);

    // ---- settings helpers (read the live settings under data_lock_) -------
    static json default_settings();
    int setting_int(const char* key, int fallback) const;
    std::string setting_str(const char* key, const std::string& fallback) const;
    bool setting_bool(const char* key, bool fallback) const;
    std::optional<std::string> ref_color_setting() const;  // set and not empty
    double pitch_w() const { return setting_int("pitch_w", 80); }
    double pitch_h() const { return setting_int("pitch_h", 50); }

    // The file the user picks in the window's open dialog; nothing when cancelled or headless
    // without a window.
    std::optional<std::string> ask_open_path(std::string title, std::vector<std::string> filters);

    // ---- detection run ------------------------------------------------------
    // Dot colour of a role under the current settings; nothing for a role
    // without one (ball, unknown) or a referee without a colour set.
    std::optional<people::Bgr> role_color(const std::string& role) const;
    // Gives every dot of a role whose colour setting changed between
    // `before` and `after` its new colour, on this frame and the cached ones.
    void recolour_roles(const json& before, const json& after);
    void ensure_model();
    void assign_id(people::Player& p);
    std::optional<std::string> next_label(const std::string& role) const;
    void assign_labels_in_order();

    // ---- diagrams ------------------------------------------------------------
    json compute_ghost_grid() const;
    DiagramInputs diagram_inputs() const;
    std::string spotgram_b64();
    cv::Point2d arrow_xy(const std::string& team, double pw, double ph) const;

    // ---- video ---------------------------------------------------------------
    json captured_frames_payload() const;
    // The frame folder of a video: Pictures, "Spotgrammer", the video's stem.
    static std::filesystem::path frame_dir_for(const std::filesystem::path& video);

    // ---- frame cache and the video queue hooks ----------------------------
    // The editable state of the photo on screen; nothing without a photo.
    std::optional<model::FrameSnapshot> snapshot_frame_state() const;
    // The part of it that edits change, and putting that part back (the
    // ghosts and the previous frame's overlay stay).
    model::FrameEdits frame_edits() const;
    void restore_frame_edits(const model::FrameEdits& snap);
    void cache_current_frame();
    // Writes the frame cache to the open video's queue file.
    void save_queue_state();
    // Reads the open video's queue file into the cache; the number of frames.
    int load_queue_state();
    // Inherit check and collection, early in load_image: the bundle
    // to carry to the new frame, or nothing.
    std::optional<video::InheritBundle> collect_inherit_bundle(
        const std::filesystem::path& new_path, bool inherit);
    // Carry-over onto the freshly read frame: sets homography, pitch polygon,
    // landmarks, plane size, overlay, carried players and ghosts. Returns
    // false when it did not apply.
    bool apply_inherit_bundle(const video::InheritBundle& bundle);

    // Makes the photo the session's current one, without calibration; the
    // caller holds data_lock_.
    void install_photo_unlocked(const std::string& path, cv::Mat bgr, cv::Mat work, cv::Mat pitch);
    // The per-photo fields a fresh load resets.
    void reset_per_photo_state_unlocked();
};

}  // namespace session
