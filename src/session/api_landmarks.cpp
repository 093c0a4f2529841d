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

namespace session {
using people::Player;
using pitch::SCALE_PX_PER_M;

// ---- landmarks -----------------------------------------------------------------

json Api::get_landmark_options() {
    json out = json::array();
    for (const auto& lm : pitch::get_field_landmarks(pitch_w(), pitch_h())) {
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
    const auto field = pitch::field_landmark_point(pitch_w(), pitch_h(), name);
    if (!field) return {{"error", "Unknown landmark: " + echo_text(name)}};
    cv::Mat work;
    {
        std::lock_guard g(data_lock_);
        work = img_bgr;
    }
    bool snapped = false;
    const cv::Point2d at = snap_click(work, name, img_x, img_y, snapped);
    std::lock_guard g(data_lock_);
    frame_.landmarks.set(name, calibration::Landmark{*field, at});
    return {{"count", frame_.landmarks.size()},
            {"landmarks", landmarks_to_js(frame_.landmarks)},
            {"snapped", snapped}};
}

json Api::move_landmark(const std::string& name, double img_x, double img_y) {
    cv::Mat work;
    {
        std::lock_guard g(data_lock_);
        if (!frame_.landmarks.find(name)) return landmark_not_found(name);
        work = img_bgr;
    }
    bool snapped = false;
    const cv::Point2d at = snap_click(work, name, img_x, img_y, snapped);
    std::lock_guard g(data_lock_);
    calibration::Landmark* lm = frame_.landmarks.find(name);
    if (!lm) return landmark_not_found(name);  // removed meanwhile
    lm->image = at;
    return {{"count", frame_.landmarks.size()},
            {"landmarks", landmarks_to_js(frame_.landmarks)},
            {"snapped", snapped}};
}

json Api::remove_landmark(const std::string& name) {
    std::lock_guard g(data_lock_);
    if (!frame_.landmarks.find(name)) return landmark_not_found(name);
    frame_.landmarks.erase(name);
    return {{"count", frame_.landmarks.size()}, {"landmarks", landmarks_to_js(frame_.landmarks)}};
}

// ---- homography ----------------------------------------------------------------

json Api::compute_ghost_grid() const {
    std::optional<pitch::CameraModel> H;
    {
        std::lock_guard g(data_lock_);
        H = frame_.homography;
    }
    if (!H) return nullptr;
    return calibration::compute_ghost_grid(*H, pitch_w(), pitch_h());
}

namespace {
json players_js(const std::vector<Player>& players) {
    json out = json::array();
    for (const auto& p : players) out.push_back(json(Api::player_to_js(p)));
    return out;
}
}  // namespace

json Api::compute_user_homography() {
    std::lock_guard lock(state_lock_);
    calibration::LandmarkMap lms;
    cv::Size size;
    cv::Mat photo;
    {
        std::lock_guard g(data_lock_);
        size = img_bgr.size();
        photo = img_bgr;
        if (img_bgr.empty() && frame_.landmarks.size() >= 4) return {{"error", "No image loaded."}};
        // Landmarks are named points of the pitch: fit them where they lie on
        // the pitch as it is configured now, not as it was when clicked.
        frame_.landmarks = calibration::resolve_landmarks(frame_.landmarks, pitch_w(), pitch_h());
        lms = frame_.landmarks;
    }
    const double L = pitch_w(), W = pitch_h();
    calibration::UserHomographyOutcome outcome = fit_user_homography(lms, L, W, size, photo);
    if (outcome.error) return {{"error", *outcome.error}};
    if (!outcome.fit) return {{"error", "Homography computation failed."}};
    const calibration::UserHomographyFit& fit = *outcome.fit;
    {
        std::lock_guard g(data_lock_);
        frame_.homography = fit.camera();
        frame_.plane_size = cv::Size2d(L * SCALE_PX_PER_M, W * SCALE_PX_PER_M);
        calibration::Calibration c;
        c.H = fit.H;
        c.plane_size = *frame_.plane_size;
        c.pitch_size_m = cv::Size2d(L, W);
        c.scale = SCALE_PX_PER_M;
        calib = c;
        for (auto& p : frame_.players) p.field_xy_override.reset();
    }
    if (fit.degenerate_error) return {{"error", *fit.degenerate_error}};

    std::size_t existing = 0;
    {
        std::lock_guard g(data_lock_);
        frame_.src_quad = landmark_hull_polygon(lms);
        existing = frame_.players.size();
    }
    if (existing == 0) {
        run_detection();
    } else {
        diag::print(
            "[homog] keeping existing {} players (carryover frame \u2014 skipping auto-detect)",
            existing);
    }

    json out = json::object();
    out["ok"] = true;
    out["n_inliers"] = fit.n_inliers;
    out["n_total"] = fit.n_total;
    json poly = json::array();
    std::vector<Player> now;
    {
        std::lock_guard g(data_lock_);
        if (frame_.src_quad)
            for (const auto& pt : *frame_.src_quad)
                poly.push_back({static_cast<double>(pt.x), static_cast<double>(pt.y)});
        now = frame_.players;
    }
    out["pitch_polygon"] = std::move(poly);
    out["ghost_grid"] = compute_ghost_grid();
    out["players"] = players_js(now);
    out["spotgram_b64"] = spotgram_b64();
    // The landmarks as fitted: their field points for the pitch size of the fit.
    out["landmarks"] = landmarks_to_js(lms);
    add_fit_report(out, fit.residuals, lms, L, W, photo, fit.lens);
    return out;
}

json Api::redetect_with_landmarks() {
    std::lock_guard lock(state_lock_);
    {
        std::lock_guard g(data_lock_);
        if (!frame_.homography || !frame_.src_quad) return {{"error", "Compute homography first."}};
        if (img_work.empty()) return {{"error", "No image loaded."}};
    }
    run_detection();
    std::vector<Player> now;
    {
        std::lock_guard g(data_lock_);
        now = frame_.players;
    }
    diag::print("[redetect] {} players", now.size());
    json out = json::object();
    out["ok"] = true;
    out["n_detected"] = now.size();
    out["players"] = players_js(now);
    out["spotgram_b64"] = spotgram_b64();
    return out;
}

json Api::auto_find_landmarks() {
    std::optional<pitch::CameraModel> H;
    cv::Mat photo;
    calibration::LandmarkMap placed;
    std::uint64_t epoch = 0;
    {
        std::lock_guard g(data_lock_);
        H = frame_.homography;
        photo = img_bgr;
        placed = frame_.landmarks;
        epoch = history_.epoch();
    }
    if (!H) return {{"error", "Compute homography first."}};
    if (photo.empty()) return {{"error", "No image loaded."}};
    calibration::AutoFindResult found =
        find_landmarks_automatically(photo, *H, pitch_w(), pitch_h(), placed);
    json names = json::array();
    json lms;
    {
        std::lock_guard g(data_lock_);
        // The search runs unlocked: points found on a photo that has since
        // been replaced do not belong on the new one.
        if (history_.epoch() != epoch)
            return {
                {"error", "The photo changed while looking for pitch points; nothing was placed."}};
        for (const auto& [name, lm] : found.added) {
            if (frame_.landmarks.find(name)) continue;  // placed by hand meanwhile
            frame_.landmarks.set(name, lm);
            names.push_back(name);
        }
        lms = landmarks_to_js(frame_.landmarks);
    }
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
