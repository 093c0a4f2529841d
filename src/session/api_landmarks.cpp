// Landmark placement, the user homography fit, re-detection, the automatic
// landmark search and the ghost grid, wired to the session.
#include <cmath>
#include <opencv2/core.hpp>

#include "calibration/fit_report.hpp"
#include "calibration/line_snapping.hpp"
#include "calibration/snapping.hpp"
#include "calibration/user_homography.hpp"
#include "diagnostics/diagnostics.hpp"
#include "pitch/landmarks.hpp"
#include "session/api.hpp"
#include "session/messages.hpp"
#include "session/records.hpp"

namespace session {
using people::Player;
using pitch::SCALE_PX_PER_M;

// ---- landmarks -----------------------------------------------------------------

json Api::get_landmark_options() {
    json out = json::array();
    const Settings set = current_settings();
    for (const auto& lm : pitch::get_field_landmarks(set.pitch_size())) {
        json r = json::object();
        r["name"] = lm.name;
        r["field_x"] = lm.field.x;
        r["field_y"] = lm.field.y;
        out.push_back(std::move(r));
    }
    return out;
}

namespace {
// The click, or the crossing of the painted lines it lies on in the photo.
// Line centres rather than Harris corners: a corner response sits on the
// stripe's edge, and on the enhanced image nothing is white enough for it.
cv::Point2d snap_click(const cv::Mat& photo, const std::string& name, double x, double y,
                       bool& snapped) {
    snapped = false;
    if (photo.empty() || pitch::is_spot_name(name)) return {x, y};
    const cv::Point2d s =
        calibration::snap_to_line_crossing(photo, x, y).value_or(cv::Point2d(x, y));
    snapped = s.x != x || s.y != y;
    return s;
}
}  // namespace

json Api::set_landmark(const std::string& name, double img_x, double img_y) {
    const Settings set = current_settings();
    const auto field = pitch::field_landmark_point(set.pitch_size(), name);
    if (!field) return {{"error", "Unknown landmark: " + echo_text(name)}};
    const cv::Mat photo = data_.read([](const SessionState& s) { return s.img_bgr; });
    bool snapped = false;
    const cv::Point2d at = snap_click(photo, name, img_x, img_y, snapped);
    return data_.write([&](SessionState& s) -> json {
        s.frame.landmarks.set(name, calibration::Landmark{*field, at});
        return {{"count", s.frame.landmarks.size()},
                {"landmarks", landmarks_to_js(s.frame.landmarks)},
                {"snapped", snapped}};
    });
}

json Api::move_landmark(const std::string& name, double img_x, double img_y) {
    const std::optional<cv::Mat> photo =
        data_.read([&](const SessionState& s) -> std::optional<cv::Mat> {
            if (!s.frame.landmarks.find(name)) return std::nullopt;
            return s.img_bgr;
        });
    if (!photo) return landmark_not_found(name);
    bool snapped = false;
    const cv::Point2d at = snap_click(*photo, name, img_x, img_y, snapped);
    return data_.write([&](SessionState& s) -> json {
        calibration::Landmark* lm = s.frame.landmarks.find(name);
        if (!lm) return landmark_not_found(name);  // removed meanwhile
        lm->image = at;
        return {{"count", s.frame.landmarks.size()},
                {"landmarks", landmarks_to_js(s.frame.landmarks)},
                {"snapped", snapped}};
    });
}

json Api::remove_landmark(const std::string& name) {
    return data_.write([&](SessionState& s) -> json {
        if (!s.frame.landmarks.find(name)) return landmark_not_found(name);
        s.frame.landmarks.erase(name);
        return {{"count", s.frame.landmarks.size()},
                {"landmarks", landmarks_to_js(s.frame.landmarks)}};
    });
}

// ---- homography ----------------------------------------------------------------

json Api::compute_ghost_grid() const {
    std::optional<pitch::CameraModel> H;
    Settings set;
    data_.read([&](const SessionState& s) {
        H = s.frame.homography;
        set = s.settings;
    });
    if (!H) return nullptr;
    return calibration::compute_ghost_grid(*H, set.pitch_size());
}

json Api::compute_user_homography() {
    std::lock_guard lock(state_lock_);
    calibration::LandmarkMap lms;
    cv::Mat photo;
    double L = 0, W = 0;
    const bool no_photo = data_.write([&](SessionState& s) {
        photo = s.img_bgr;
        L = s.settings.pitch_w;
        W = s.settings.pitch_h;
        if (s.img_bgr.empty() && s.frame.landmarks.size() >= 4) return true;
        // Landmarks are named points of the pitch: fit them where they lie on
        // the pitch as it is configured now, not as it was when clicked.
        s.frame.landmarks = calibration::resolve_landmarks(s.frame.landmarks, L, W);
        lms = s.frame.landmarks;
        return false;
    });
    if (no_photo) return {{"error", "No image loaded."}};
    calibration::UserHomographyOutcome outcome =
        fit_user_homography(lms, L, W, photo.size(), photo);
    if (outcome.error) return {{"error", *outcome.error}};
    if (!outcome.fit) return {{"error", "Homography computation failed."}};
    const calibration::UserHomographyFit& fit = *outcome.fit;
    data_.write([&](SessionState& s) {
        s.frame.homography = fit.camera();
        s.frame.plane_size = cv::Size2d(L * SCALE_PX_PER_M, W * SCALE_PX_PER_M);
        calibration::Calibration c;
        c.plane_from_image = fit.plane_from_image;
        c.plane_size = *s.frame.plane_size;
        c.pitch_size = pitch::PitchSize{L, W};
        c.scale = SCALE_PX_PER_M;
        s.calib = c;
        for (auto& p : s.frame.players) p.field_xy_override.reset();
    });
    if (fit.degenerate_error) return {{"error", *fit.degenerate_error}};

    const std::size_t existing = data_.write([&](SessionState& s) {
        s.frame.src_quad = landmark_hull_polygon(lms);
        return s.frame.players.size();
    });
    // A new fit finds the players again: the old ones were placed through
    // the old fit. Players carried over or corrected by hand are the user's
    // work: they stay, and the reply says so, so that the page can offer
    // to find them again.
    const std::optional<std::string> kept_because =
        existing ? players_kept_because() : std::nullopt;
    if (!kept_because) {
        if (existing)
            diag::print("[homog] finding the {} players again with the new fit", existing);
        run_detection();
    } else if (*kept_because == "carried") {
        diag::print(
            "[homog] keeping existing {} players (carryover frame \u2014 skipping auto-detect)",
            existing);
    } else {
        diag::print("[homog] keeping the {} players corrected by hand", existing);
    }

    json out = json::object();
    out["ok"] = true;
    out["n_inliers"] = fit.n_inliers;
    out["n_total"] = fit.n_total;
    json players;
    data_.read([&](const SessionState& s) {
        out["pitch_polygon"] = s.frame.src_quad ? polygon_to_js(s.frame.src_quad) : json::array();
        players = players_to_js(s.frame.players);
    });
    out["ghost_grid"] = compute_ghost_grid();
    out["players"] = std::move(players);
    out["spotgram_b64"] = spotgram_b64();
    // The landmarks as fitted: their field points for the pitch size of the fit.
    out["landmarks"] = landmarks_to_js(lms);
    add_fit_report(out, fit.residuals, lms, L, W, photo, fit.lens);
    if (kept_because) {
        out["kept_players"] = existing;
        out["kept_because"] = *kept_because;
    }
    return out;
}

json Api::redetect_with_landmarks() {
    std::lock_guard lock(state_lock_);
    const std::optional<json> refused =
        data_.read([](const SessionState& s) -> std::optional<json> {
            if (!s.frame.homography || !s.frame.src_quad)
                return json{{"error", "Compute homography first."}};
            if (s.img_work.empty()) return json{{"error", "No image loaded."}};
            return std::nullopt;
        });
    if (refused) return *refused;
    run_detection();
    const std::vector<Player> now = frame_state().players;
    diag::print("[redetect] {} players", now.size());
    json out = json::object();
    out["ok"] = true;
    out["n_detected"] = now.size();
    out["players"] = players_to_js(now);
    out["spotgram_b64"] = spotgram_b64();
    return out;
}

json Api::auto_find_landmarks() {
    std::optional<pitch::CameraModel> H;
    cv::Mat photo;
    calibration::LandmarkMap placed;
    std::uint64_t epoch = 0;
    Settings set;
    data_.read([&](const SessionState& s) {
        H = s.frame.homography;
        photo = s.img_bgr;
        placed = s.frame.landmarks;
        epoch = s.history.epoch();
        set = s.settings;
    });
    if (!H) return {{"error", "Compute homography first."}};
    if (photo.empty()) return {{"error", "No image loaded."}};
    calibration::AutoFindResult found =
        find_landmarks_automatically(photo, *H, set.pitch_w, set.pitch_h, placed);
    json names = json::array();
    json lms;
    const bool replaced = data_.write([&](SessionState& s) {
        // The search runs unlocked: points found on a photo that has since
        // been replaced do not belong on the new one.
        if (s.history.epoch() != epoch) return true;
        for (const auto& [name, lm] : found.added) {
            if (s.frame.landmarks.find(name)) continue;  // placed by hand meanwhile
            s.frame.landmarks.set(name, lm);
            names.push_back(name);
        }
        lms = landmarks_to_js(s.frame.landmarks);
        return false;
    });
    if (replaced)
        return {{"error", "The photo changed while looking for pitch points; nothing was placed."}};
    json skipped = json::object();
    for (const auto& [k, v] : found.skipped.ordered()) skipped[k] = v;
    json out = json::object();
    out["ok"] = true;
    out["added_count"] = found.added.size();
    out["added_names"] = names;
    out["skipped"] = skipped;
    out["landmarks"] = lms;
    return json(out);
}

}  // namespace session
