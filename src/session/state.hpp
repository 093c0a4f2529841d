// What the session holds, and the one way to reach it: under its lock.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <utility>

#include "calibration/sidecar.hpp"
#include "model/frame_snapshot.hpp"
#include "session/history.hpp"
#include "session/settings.hpp"
#include "video/video_queue.hpp"

namespace session {

// A value that is only read or written while holding its lock: read(f) and
// write(f) run `f` on it and return what `f` returns. The lock is re-entrant,
// so a helper that reads may run inside a write. Callers keep slow work
// (decoding, detection, rendering) out of `f`: copy what it needs out first.
template <class T>
class Guarded {
  public:
    template <class F>
    decltype(auto) read(F&& f) const {
        std::lock_guard guard(lock_);
        return std::forward<F>(f)(std::as_const(value_));
    }
    template <class F>
    decltype(auto) write(F&& f) {
        std::lock_guard guard(lock_);
        return std::forward<F>(f)(value_);
    }

  private:
    mutable std::recursive_mutex lock_;
    T value_;
};

// The session: the photo and what was derived from it, the photo's editable
// state, its calibration record, the settings, the undo history and the
// video queue.
struct SessionState {
    std::optional<std::string> startup_image;
    std::optional<std::string> img_path;  // as given to load_image
    cv::Mat img_bgr;                      // empty: no photo
    cv::Mat img_work;                     // the analysis image
    cv::Mat pitch_mask;
    // The photo's editable state: players, landmarks, fit (with the lens,
    // if any), arrows, and the previous frame's ghosts and overlay.
    model::FrameSnapshot frame;
    std::optional<calibration::Calibration> calib;
    Settings settings;
    // The settings as the undo history shares them (replaced once they differ).
    mutable std::shared_ptr<const Settings> shared_settings;
    EditHistory history;
    video::VideoQueue queue;
    // The session file the photo's work was opened from or saved to, and
    // whether it changed since (both reset when another photo is opened).
    std::optional<std::filesystem::path> session_path;
    bool unsaved = false;

    // A foot in the photo on the field, in metres, through the fit; nothing
    // without one.
    std::optional<cv::Point2d> foot_to_field(cv::Point2d foot) const;
    // The reverse; nothing without an invertible fit.
    std::optional<cv::Point2d> field_to_image(cv::Point2d field_xy) const;
    // Where a player's dot goes in field metres: the manual position, else
    // the foot through the fit.
    std::optional<cv::Point2d> field_of(const people::Player& p) const;

    // Makes the photo the current one, without calibration.
    void install_photo(const std::string& path, cv::Mat bgr, cv::Mat work, cv::Mat pitch);
    // The per-photo fields a fresh load resets.
    void reset_per_photo();
    // The empty session: no photo, no video, an empty cache and history; the
    // settings stay.
    void reset();

    // What undo brings back, and putting it back.
    EditState edit_state() const;
    void restore(const EditState& s);
};

}  // namespace session
