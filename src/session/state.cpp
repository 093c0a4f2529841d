/*
 * Holds the working state of a session: the open photo, the current frame's edits, the settings,
 * the frame queue and the undo history. It converts points between photo and field through the
 * current fit, and it captures and restores the part that undo needs. Captured states share one
 * constant copy of the settings until these change.
 */
#include "session/state.hpp"

#include <cmath>
#include <vector>

#include "pitch/coordinates.hpp"
#include "session/projection.hpp"

namespace session {
using pitch::SCALE_PX_PER_M;

std::optional<cv::Point2d> SessionState::foot_to_field(cv::Point2d foot) const {
    if (!frame.homography) return std::nullopt;
    return session::foot_to_field(*frame.homography, foot, settings.pitch_h);
}

std::optional<cv::Point2d> SessionState::field_to_image(cv::Point2d field_xy) const {
    // The way back needs the inverse of the fit, so a fit that cannot be inverted gives nothing.
    if (!frame.homography || !frame.homography->invertible()) return std::nullopt;
    const double W = settings.pitch_h;
    std::vector<cv::Point2d> in{
        cv::Point2d(field_xy.x * SCALE_PX_PER_M, (W - field_xy.y) * SCALE_PX_PER_M)},
        out;
    frame.homography->plane_to_image(in, out);
    if (!std::isfinite(out[0].x) || !std::isfinite(out[0].y)) return std::nullopt;
    return out[0];
}

std::optional<cv::Point2d> SessionState::field_of(const people::Player& p) const {
    return dot_position(p, frame.homography, settings.pitch_h);
}

// Replaces the images and drops the calibration of the old photo, but leaves the frame's players
// and landmarks alone; reset_per_photo clears those.
void SessionState::install_photo(const std::string& path, cv::Mat bgr, cv::Mat work,
                                 cv::Mat pitch) {
    img_path = path;
    img_bgr = std::move(bgr);
    img_work = std::move(work);
    pitch_mask = std::move(pitch);
    calib.reset();
}

void SessionState::reset_per_photo() {
    frame.landmarks.clear();
    frame.arrow_positions = model::ArrowPositions{};
    frame.players.clear();
    frame.next_id = 0;
    frame.ghosts.clear();
    frame.prev_overlay.reset();
    frame.hand_edited = false;
}

// Empties the photo, frame, queue and history, but the match settings survive.
void SessionState::reset() {
    startup_image.reset();
    img_path.reset();
    img_bgr.release();
    img_work.release();
    pitch_mask.release();
    frame = model::FrameSnapshot{};
    calib.reset();
    queue.clear();
    history.clear();
    session_path.reset();
    unsaved = false;
}

EditState SessionState::edit_state() const {
    EditState s;
    // Without a photo the captured frame stays at its defaults.
    if (img_path) s.frame = frame;
    s.calib = calib;
    // Compared by value, so a run of edits that leaves the settings alone reuses one copy. A
    // change makes a new object, and states captured earlier keep the old one.
    if (!shared_settings || *shared_settings != settings)
        shared_settings = std::make_shared<const Settings>(settings);
    s.settings = shared_settings;
    s.epoch = history.epoch();
    return s;
}

void SessionState::restore(const EditState& s) {
    // Value copies: later edits never reach the cache or the history.
    static_cast<model::FrameEdits&>(frame) = s.frame;
    calib = s.calib;
    // A state without settings leaves the current ones in place. Otherwise the pointer is taken
    // over too, so the next capture can reuse it.
    if (s.settings) {
        settings = *s.settings;
        shared_settings = s.settings;
    }
    // A null entry means the key should have no cached state after the restore, so it is forgotten
    // rather than skipped.
    for (const auto& [key, snap] : s.frames) {
        if (snap)
            queue.cache(key, *snap);
        else
            queue.forget_state(key);
    }
}

}  // namespace session
