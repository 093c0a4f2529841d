// Reopening a session file: the photo beside it comes back with its
// landmarks, fit, players (with their edits), arrows and match settings.
#include <fmt/format.h>

#include "calibration/sidecar.hpp"
#include "calibration/user_homography.hpp"
#include "diagnostics/diagnostics.hpp"
#include "io/files.hpp"
#include "people/player.hpp"
#include "pitch/coordinates.hpp"
#include "session/api.hpp"
#include "session/messages.hpp"
#include "session/roles.hpp"
#include "video/session_file.hpp"

namespace session {
namespace fs = std::filesystem;

namespace {

// Joins the two texts directly, so `what` must bring its own colon and space.
json failure(const std::string& what, const fs::path& file) {
    return {{"error", what + echo_text(file.string())}};
}

}  // namespace

// Opens the photo first, as any fresh photo, and then lays the saved frame over it. A null
// argument asks the user for the file, text is taken as the path, and anything else is an error.
json Api::open_session(const json& path_arg) {
    std::string chosen;
    if (path_arg.is_null()) {
        auto picked = ask_open_path("Open session",
                                    {FileFilter{"Session Files", {"*.session.json"}}, ALL_FILES});
        // A cancelled dialog is answered with null, not with an error.
        if (!picked) return nullptr;
        chosen = *picked;
    } else if (path_arg.is_string()) {
        chosen = path_arg.get<std::string>();
    } else {
        return {{"error", "open_session: argument 'path' must be text"}};
    }
    const fs::path file(chosen);

    // Taken only after the dialog has closed, so other calls are not held up while the user
    // chooses. load_image takes the same lock again further down, which requires a recursive
    // mutex.
    std::lock_guard lock(state_lock_);
    video::SessionFileContents contents;
    try {
        // The file is read before the state changes, so one that cannot be used leaves the open
        // photo as it was.
        contents = video::read_session_file(file);
    } catch (const video::SessionFileError& e) {
        switch (e.kind()) {
            case video::SessionFileError::Kind::Unreadable:
                return {{"error",
                         "Cannot read session file " + echo_text(file.string()) + ": " + e.what()}};
            case video::SessionFileError::Kind::NotASession:
                return failure("Not a Spotgrammer session file: ", file);
            case video::SessionFileError::Kind::Damaged:
                break;
        }
        return {{"error",
                 "Session file is damaged: " + echo_text(file.string()) + " (" + e.what() + ")"}};
    }
    model::FrameSnapshot& snap = contents.frame;
    const bool labelled = contents.labelled;

    // The photo beside the session file, else where a session saved
    // elsewhere says it was.
    fs::path photo = file.parent_path() / contents.image;
    // With an error code, exists reports failure as false instead of throwing, so a path that
    // cannot be checked falls back to the stored one too.
    std::error_code exists_ec;
    if (!fs::exists(photo, exists_ec) && contents.image_path) photo = *contents.image_path;
    // Nothing is carried over from the previous frame. A points sidecar may still calibrate the
    // photo and run detection here; the saved frame replaces that result below.
    json loaded = load_image(photo.string(), false);
    if (loaded.is_object() && loaded.contains("error")) return loaded;
    // Points saved on one picture mean nothing on another of another size.
    if (contents.image_size) {
        const cv::Size now(loaded["image_width"].get<int>(), loaded["image_height"].get<int>());
        if (now != *contents.image_size)
            return {{"error",
                     fmt::format("Session file {} was saved for a photo of {} \u00d7 {} pixels, "
                                 "but {} is {} \u00d7 {} pixels: the photo is open without the "
                                 "session",
                                 echo_text(file.filename().string()), contents.image_size->width,
                                 contents.image_size->height, echo_text(contents.image), now.width,
                                 now.height)}};
    }

    // The session's settings, without the consequences a change by the
    // user has: its players are the ones it saved.
    if (!settings_problem(contents.settings)) {
        // Settings that fail the check are passed over and the current ones stay in force, while
        // the saved frame is still restored.
        Settings before;
        apply_settings(contents.settings, before);
    }
    // A fit saved without its outline gets one from the landmarks; an outline that was saved is
    // kept.
    if (!snap.src_quad && snap.homography)
        snap.src_quad = calibration::landmark_hull_polygon(snap.landmarks);
    data_.write([&](SessionState& s) {
        // Read after the saved settings were applied, so the plane size and the calibration are
        // worked out from the pitch now in force, not from the size stored in the snapshot.
        const double L = s.settings.pitch_w, W = s.settings.pitch_h;
        if (snap.homography) {
            snap.plane_size = cv::Size2d(L * pitch::SCALE_PX_PER_M, W * pitch::SCALE_PX_PER_M);
            calibration::Calibration c;
            c.plane_from_image = snap.homography->homography();
            c.plane_size = *snap.plane_size;
            c.pitch_size = pitch::PitchSize{L, W};
            c.scale = pitch::SCALE_PX_PER_M;
            s.calib = c;
        } else {
            snap.plane_size = pitch::UNCALIBRATED_PLANE_SIZE;
            s.calib.reset();
        }
        // This is a copy, so labels assigned next go to the state's players and not to `snap`.
        s.frame = snap;
        // Files from before labels were kept: number the players afresh.
        if (!labelled) assign_labels_in_order(s);
        s.history.clear();
        // Must come after load_image, which clears the session path when it opens a photo.
        s.session_path = file;
        s.unsaved = false;
    });
    diag::print("[session] opened {} ({} players, {} landmarks)", file.filename().string(),
                snap.players.size(), snap.landmarks.size());
    // Built anew because `loaded` describes the photo before the session was laid over it.
    return full_state();
}

}  // namespace session
