// A keypoint frame's landmarks as a user clicks them (each catalogue landmark
// at its annotated pixel), and whether they can size the pitch.
#pragma once

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <optional>
#include <random>
#include <set>
#include <string>

#include "calibration/fit_report.hpp"
#include "calibration/line_snapping.hpp"
#include "calibration/user_homography.hpp"
#include "model/frame_snapshot.hpp"
#include "pitch/landmarks.hpp"
#include "support/capture_diag.hpp"
#include "support/dfl_keypoints.hpp"

namespace test_support {

// The frame's catalogue landmarks at their annotated pixels, with their field
// points for a `length` x `width` pitch.
inline calibration::LandmarkMap clicks_of(const dfl::Frame& f, double length, double width) {
    calibration::LandmarkMap map;
    for (const auto& p : f.points)
        if (p.landmark)
            map.set(*p.landmark,
                    {*pitch::field_landmark_point({length, width}, *p.landmark), p.image});
    return map;
}

// Frames with the five well-spread landmarks a size estimate needs.
inline bool well_spread(const dfl::Frame& f) {
    std::set<long long> xs, ys;
    int n = 0;
    for (const auto& p : f.points) {
        if (!p.landmark) continue;
        ++n;
        xs.insert(std::llround(p.field.x * 10));
        ys.insert(std::llround(p.field.y * 10));
    }
    return n >= 5 && xs.size() >= 3 && ys.size() >= 3;
}

// Five well-spread landmarks and the centre circle, the one marking of fixed
// size, which tells a pitch scaled as a whole from the real one.
inline bool sizes_the_pitch(const dfl::Frame& f) {
    return well_spread(f) && std::any_of(f.points.begin(), f.points.end(), [](const auto& p) {
               return p.landmark && p.landmark->rfind("Center circle", 0) == 0;
           });
}

// The frame's points that are catalogue landmarks, clicked `jitter` pixels off
// their annotated pixel (in a direction drawn from `rng`) and snapped as a
// click in the window is, with their field points for a `length` x `width`
// pitch. Points without a catalogue name count by their field point on the
// annotation's 105 x 68 m pitch, within `match_m`: the amateur clip's
// annotation puts the penalty area's side corners 1 m inside their paint,
// which a user clicks and the snap finds from there.
inline calibration::LandmarkMap snapped_clicks_of(const dfl::Frame& f, const cv::Mat& photo,
                                                  double length, double width, double jitter,
                                                  double match_m, std::mt19937& rng) {
    const auto catalogue = pitch::get_field_landmarks({dfl::kPitchLength, dfl::kPitchWidth});
    std::uniform_real_distribution<double> angle(0, 2 * M_PI);
    calibration::LandmarkMap map;
    for (const auto& p : f.points) {
        std::optional<std::string> name = p.landmark;
        if (!name)
            for (const auto& c : catalogue)
                if (cv::norm(c.field - p.field) < match_m && !map.find(c.name)) name = c.name;
        if (!name) continue;
        const double a = angle(rng);
        cv::Point2d at = p.image + cv::Point2d(std::cos(a), std::sin(a)) * jitter;
        if (!pitch::is_spot_name(*name))
            at = calibration::snap_to_line_crossing(photo, at.x, at.y).value_or(at);
        map.set(*name, {*pitch::field_landmark_point({length, width}, *name), at});
    }
    return map;
}

// What the window tells a user who fits `clicks` on `photo` for a `length` x
// `width` pitch: the fit with the photo's lines and its report (residuals,
// disagreeing names, size suggestion); nothing when no fit comes out.
struct JudgedFit {
    calibration::UserHomographyFit fit;
    nlohmann::ordered_json report;
};
inline std::optional<JudgedFit> judge_clicks(const calibration::LandmarkMap& clicks,
                                             const cv::Mat& photo, double length, double width) {
    CaptureDiag quiet;
    auto outcome = calibration::fit_user_homography(clicks, length, width, photo.size(), photo);
    if (!outcome.fit || outcome.fit->degenerate_error) return std::nullopt;
    JudgedFit out{*outcome.fit, nlohmann::ordered_json::object()};
    calibration::add_fit_report(out.report, out.fit.residuals, clicks, length, width, photo,
                                out.fit.lens);
    return out;
}

}  // namespace test_support
