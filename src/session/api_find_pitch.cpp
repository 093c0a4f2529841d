// "Find the pitch": the pitch searched for from its painted lines, its
// landmarks placed where the search puts them, then fitted like clicked ones.
#include <algorithm>
#include <set>
#include <utility>

#include "calibration/pitch_search.hpp"
#include "calibration/user_homography.hpp"
#include "diagnostics/diagnostics.hpp"
#include "pitch/landmarks.hpp"
#include "pitch/pitch_line_model.hpp"
#include "session/api.hpp"

namespace session {
namespace {

// Landmarks under the found camera: those the photo shows (away from its
// border, painted spots left out as the landmark search does), then, while
// they would not fix a fit (fewer than four, or all but one on one pitch
// line, as the halfway line's points are), the nearest ones beyond the
// photo. Through a wide-angle lens they lie where the lens puts them, so
// that the fit finds the lens again.
calibration::LandmarkMap landmarks_of_found_pitch(const pitch::CameraModel& camera, double length,
                                                  double width, cv::Size size) {
    struct Candidate {
        pitch::FieldLandmark lm;
        cv::Point2d image;
        double outside = 0;  // px beyond the photo's inner margin
    };
    constexpr double kMargin = 20;
    const cv::Point2d seen = camera.lens().undistort({size.width / 2.0, size.height * 0.75});
    const cv::Matx33d inv = pitch::orient_to_ground(camera.homography(), seen).inv();
    std::vector<Candidate> cands;
    for (const auto& lm : pitch::get_field_landmarks({length, width})) {
        if (pitch::is_spot_name(lm.name)) continue;
        const cv::Point2d plane = pitch::field_to_plane(lm.field, width);
        const cv::Vec3d v = inv * cv::Vec3d(plane.x, plane.y, 1);
        if (!(v[2] > 0)) continue;  // behind the camera
        const cv::Point2d p = camera.lens().distort({v[0] / v[2], v[1] / v[2]});
        const double dx = std::max({kMargin - p.x, p.x - (size.width - kMargin), 0.0});
        const double dy = std::max({kMargin - p.y, p.y - (size.height - kMargin), 0.0});
        cands.push_back({lm, p, std::hypot(dx, dy)});
    }
    std::stable_sort(cands.begin(), cands.end(),
                     [](const Candidate& a, const Candidate& b) { return a.outside < b.outside; });
    calibration::LandmarkMap out;
    for (const auto& c : cands) {
        if (c.outside > 0 && calibration::pins_down_the_pitch(out)) break;
        out.set(c.lm.name, calibration::Landmark{c.lm.field, c.image});
    }
    return out;
}

}  // namespace

json Api::find_pitch() {
    std::lock_guard lock(state_lock_);
    cv::Mat photo;
    double L = 0, W = 0;
    data_.read([&](const SessionState& s) {
        photo = s.img_bgr;
        L = s.settings.pitch_w;
        W = s.settings.pitch_h;
    });
    if (photo.empty()) return {{"error", "No image loaded."}};
    const calibration::PitchSearchResult found = calibration::find_pitch(photo, {L, W});
    diag::print("[find-pitch] {}", found.summary);
    if (!found.found)
        return {{"error",
                 "No pitch found: the painted lines in this photo are not clear enough to place "
                 "the pitch. Place the pitch points by hand."}};

    const calibration::LandmarkMap placed =
        landmarks_of_found_pitch(found.camera(), L, W, photo.size());
    const EditState before = data_.write([&](SessionState& s) {
        EditState was = s.edit_state();
        s.frame.landmarks = placed;
        return was;
    });
    json fit = compute_user_homography();
    if (fit.contains("error")) {
        // The search's landmarks did not fit: leave the user's points and fit
        // as they were, and say so in the search's words (the user placed no
        // point that could be on a line).
        data_.write([&](SessionState& s) { s.restore(before); });
        diag::print("[find-pitch] the points it placed did not fit: {}",
                    fit["error"].get<std::string>());
        return {{"error",
                 "No pitch found: the painted lines this photo shows do not place enough of the "
                 "pitch. Place the pitch points by hand."}};
    }
    json names = json::array();
    for (const auto& [name, lm] : placed) names.push_back(name);
    json out = json::object();
    out["ok"] = true;
    out["confidence"] = found.confidence;
    out["found_names"] = std::move(names);
    for (auto it = fit.begin(); it != fit.end(); ++it)
        if (it.key() != "ok") out[it.key()] = it.value();
    return out;
}

}  // namespace session
