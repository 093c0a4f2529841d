/*
 * Fits a pitch camera to clicked landmarks and uses such a camera to draw markings and look for
 * more landmarks. fit_user_homography starts from a plain homography, replaces it with a lens fit
 * when the landmarks support one, then tries to pull it onto the photo's painted lines. Outline
 * and residuals are derived from the current camera, so they are computed again when it changes.
 * The ghost grid and the automatic search both go from field metres through the plane to image
 * pixels, and the search hands its finds back without touching the caller's landmarks.
 */
#include "calibration/user_homography.hpp"

#include <algorithm>
#include <cmath>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>
#include <set>

#include "calibration/fit_report.hpp"
#include "calibration/lens_fit.hpp"
#include "calibration/line_refinement.hpp"
#include "calibration/sidecar.hpp"
#include "calibration/snapping.hpp"
#include "diagnostics/diagnostics.hpp"
#include "pitch/coordinates.hpp"
#include "pitch/landmarks.hpp"
#include "pitch/markings.hpp"
#include "pitch/pitch_dims.hpp"
#include "pitch/pitch_line_model.hpp"
#include "pitch/pitch_outline.hpp"

namespace calibration {

namespace {

constexpr double kScale = pitch::SCALE_PX_PER_M;
// Farthest a fit through all landmarks may leave one from its click for the
// click to count as careful: annotation-grade clicks on broadcast frames
// leave up to about 1.2 m, a landmark clicked at the wrong marking several.
constexpr double kClickToleranceM = 1.5;

using pitch::field_to_plane;

// "[0.0, 80.0]": distinct values rounded to 0.1 m, ascending.
std::string bracket_list(const std::set<double>& values) {
    std::string out = "[";
    bool first = true;
    for (double v : values) {
        if (!first) out += ", ";
        out += fmt::format("{:.1f}", v);
        first = false;
    }
    return out + "]";
}

// Words the advice only; whether a fit is degenerate is decided by the caller. Up to two distinct
// values count as too few, so landmarks at x = 0 and x = 16.5 are reported as "x=[0.0, 16.5]". x
// is tested first, so when both directions are short of values the advice is about x.
std::string degeneracy_hint(const calibration::LandmarkMap& landmarks) {
    std::set<double> xs, ys;
    for (const auto& [name, lm] : landmarks) {
        // The set treats 0.0 and -0.0 as equal but keeps whichever came first, and the latter
        // would print with its sign.
        xs.insert(std::nearbyint(lm.field.x * 10.0) / 10.0 + 0.0);  // + 0.0 folds -0.0
        ys.insert(std::nearbyint(lm.field.y * 10.0) / 10.0 + 0.0);
    }
    if (xs.size() <= 2)
        return "Most of your landmarks are on a vertical line (x=" + bracket_list(xs) +
               "). Add a landmark with a different x \u2014 e.g. a penalty-area corner or pitch "
               "corner.";
    if (ys.size() <= 2)
        return "Most of your landmarks are on a horizontal line (y=" + bracket_list(ys) +
               "). Add a landmark with a different y \u2014 e.g. a corner or penalty-area corner.";
    return "Your landmarks may be geometrically degenerate.";
}

// Judges the bounding box: under 20 px in either direction counts as collapsed, so an outline 600
// px wide and 15 px high does too. A single non-finite corner is enough, as the camera then gives
// no usable outline.
bool outline_collapsed(const std::vector<cv::Point2f>& outline) {
    float min_x = INFINITY, max_x = -INFINITY, min_y = INFINITY, max_y = -INFINITY;
    for (const auto& p : outline) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) return true;
        min_x = std::min(min_x, p.x);
        max_x = std::max(max_x, p.x);
        min_y = std::min(min_y, p.y);
        max_y = std::max(max_y, p.y);
    }
    return outline.empty() || (max_x - min_x) < 20.f || (max_y - min_y) < 20.f;
}

}  // namespace

// Looks for four landmarks of which no three lie on one line, the condition for four points to fix
// a homography. It tries sets of four in order and stops at the first that qualifies; fewer than
// four landmarks give false.
bool pins_down_the_pitch(const calibration::LandmarkMap& landmarks) {
    constexpr double kOnLineMetres = 0.5;
    std::vector<cv::Point2d> f;
    for (const auto& [name, lm] : landmarks) f.push_back(lm.field);
    const auto on_one_line = [&](std::size_t a, std::size_t b, std::size_t c) {
        const cv::Point2d u = f[b] - f[a], v = f[c] - f[a], w = f[c] - f[b];
        const double longest = std::max({cv::norm(u), cv::norm(v), cv::norm(w)});
        // The cross product over the longest side is the triangle's height above that side. For
        // (0,0), (10,0), (5,0.4) it is 4 / 10 = 0.4 m, under the limit, so they count as in line.
        // The zero test comes first to avoid dividing by zero when all three coincide.
        return longest == 0 || std::abs(u.cross(v)) / longest < kOnLineMetres;
    };
    const std::size_t n = f.size();
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i + 1; j < n; ++j)
            for (std::size_t k = j + 1; k < n; ++k) {
                // A triple in line spoils every set of four that contains it, so the innermost
                // loop is skipped.
                if (on_one_line(i, j, k)) continue;
                for (std::size_t l = k + 1; l < n; ++l)
                    if (!on_one_line(i, j, l) && !on_one_line(i, k, l) && !on_one_line(j, k, l))
                        return true;
            }
    return false;
}

// Ends in one of two ways: error set and no fit assigned, or a fit that may carry
// degenerate_error. Callers must check both, because a degenerate fit is still returned.
UserHomographyOutcome fit_user_homography(const calibration::LandmarkMap& landmarks, double length,
                                          double width, cv::Size image_size, const cv::Mat& photo) {
    UserHomographyOutcome out;
    const int n = int(landmarks.size());
    // A homography has eight unknowns and each landmark supplies two equations.
    if (n < 4) {
        out.error = fmt::format("Need at least 4 landmarks (have {}).", n);
        return out;
    }

    std::vector<cv::Point2d> src, dst;
    std::vector<std::string> names;
    // src, dst and names are filled in step, so one index means the same landmark in all three;
    // the line anchors further down rely on that.
    for (const auto& [name, lm] : landmarks) {
        src.push_back(lm.image);
        dst.push_back(field_to_plane(lm.field, width));
        names.push_back(name);
    }

    // Guard against NaN/inf positions reaching the solver.
    for (std::size_t i = 0; i < src.size(); ++i) {
        if (!std::isfinite(src[i].x) || !std::isfinite(src[i].y) || !std::isfinite(dst[i].x) ||
            !std::isfinite(dst[i].y)) {
            out.error = "Homography computation failed.";
            return out;
        }
    }

    cv::Mat H;
    int inliers = 0;
    std::string label;
    try {
        if (n == 4) {
            // With four points the map passes through every click, right or wrong, so the
            // residuals of this fit stay near zero and reveal no bad click.
            H = cv::findHomography(src, dst, 0);
            inliers = 4;
            label = "4-point exact";
        } else if (n <= 7) {
            // All points count here, so one wrong click pulls the whole fit towards it; outliers
            // are only dropped from eight landmarks up.
            H = cv::findHomography(src, dst, 0);
            inliers = n;
            label = fmt::format("least-squares (all {} points)", n);
        } else {
            cv::Mat mask;
            // The threshold is measured in the destination, plane pixels: 5 px at 12 px per metre
            // is the 0.42 m mentioned below.
            H = cv::findHomography(src, dst, cv::RANSAC, 5.0, mask);
            inliers = mask.empty() ? 0 : cv::countNonZero(mask);
            label = fmt::format("RANSAC (thr=5, {}/{} inliers)", inliers, n);
            // Careful clicks are good to a few decimetres and a broadcast
            // lens bends the edges a little more, so the consensus at 0.42 m
            // can drop sound landmarks and tilt the pitch away from them. When
            // a fit through all of them leaves every one within a click's
            // tolerance, no click was wrong: take that fit.
            if (inliers < n) {
                const cv::Mat all = cv::findHomography(src, dst, 0);
                const auto within_click = [](const LandmarkResidual& r) {
                    return r.metres <= kClickToleranceM;
                };
                // If RANSAC keeps 8 of 10 and the fit through all ten is at worst 1.1 m off, that
                // fit wins and all ten count as inliers; at 3 m the RANSAC result stays. A NaN
                // residual fails the comparison and so also keeps RANSAC's.
                if (!all.empty() && std::ranges::all_of(calibration::landmark_residuals(
                                                            landmarks, cv::Matx33d(all), width),
                                                        within_click)) {
                    H = all;
                    inliers = n;
                    label = fmt::format("least-squares (all {} points agree)", n);
                }
            }
        }
    } catch (const cv::Exception&) {
        H.release();  // e.g. all clicks on one pixel: treat as no homography
    }
    if (H.empty()) {
        out.error = "Homography computation failed.";
        return out;
    }

    UserHomographyFit fit;
    fit.plane_from_image = cv::Matx33d(H);
    fit.n_inliers = inliers;
    fit.n_total = n;
    fit.method_label = label;

    // A wide-angle lens bends the lines: with enough landmarks spread over
    // the photo, fit its coefficient together with the homography.
    const calibration::LensFit lens_fit =
        calibration::fit_homography_with_lens(src, dst, image_size);
    // Lens and homography must be replaced together: this homography expects positions with the
    // lens's bending removed, so pairing it with another lens would shift the pitch. Without
    // support the plain fit above stands.
    if (lens_fit.supported) {
        fit.lens = lens_fit.lens;
        fit.plane_from_image = lens_fit.plane_from_image;
        // Least squares through all of them: the plain fit's outliers were
        // the ones the lens bent furthest.
        fit.n_inliers = n;
        fit.method_label = fmt::format("least-squares (all {} points)", n);
        fit.method_label += fmt::format(", lens k={:.3f}", fit.lens.k);
    }

    // Residuals, largest first (stable, so equal ones keep map order).
    fit.residuals = calibration::landmark_residuals(landmarks, fit.camera(), width, image_size);
    // Sorted on a copy for printing, so fit.residuals keeps the landmarks' own order.
    std::vector<LandmarkResidual> largest_first = fit.residuals;
    std::stable_sort(largest_first.begin(), largest_first.end(),
                     [](const auto& a, const auto& b) { return a.metres > b.metres; });
    diag::line("");
    diag::print("[homog] {} landmarks, {}", n, fit.method_label);
    for (const auto& r : largest_first)
        diag::print("  residual={:7.1f} dst-px ({:5.2f} m)   {}", r.metres * kScale, r.metres,
                    r.name);

    if (n >= 6) diag::print("[homog] {}", lens_fit.reason);
    fit.outline = pitch::pitch_polygon_in_image(fit.camera(), {length, width}, kScale);
    const bool pinned = pins_down_the_pitch(landmarks);
    // Refinement needs a sound starting camera as well as a photo. When the landmarks leave the
    // pitch open, or its outline has collapsed, the projected lines could be far from the paint
    // they stand for, so the fit from the clicks is kept.
    if (!photo.empty() && pinned && !outline_collapsed(fit.outline)) {
        std::vector<calibration::LineAnchor> anchors;
        anchors.reserve(n);
        for (int i = 0; i < n; ++i) anchors.push_back({names[i], src[i], dst[i]});
        calibration::LineRefinementOptions options;
        options.fit_lens = fit.camera().distorted();
        options.lens_from_lines = true;
        const auto refined = calibration::refine_homography_to_lines(photo, fit.camera(), anchors,
                                                                     length, width, options);
        diag::print("[homog] {}", refined.summary);
        // A refinement that was not kept leaves the fit untouched. When it is kept, outline and
        // residuals are recomputed because they came from the old camera. The inlier count and
        // method label still describe the fit to the clicks, as do the residuals already printed.
        if (refined.kept) {
            fit.plane_from_image = refined.plane_from_image;
            fit.lens = refined.lens;
            fit.refined = true;
            fit.outline = pitch::pitch_polygon_in_image(fit.camera(), {length, width}, kScale);
            fit.residuals =
                calibration::landmark_residuals(landmarks, fit.camera(), width, image_size);
        }
    }
    diag::print("[homog] image is {} x {} px", image_size.width, image_size.height);
    static const char* const kCornerLabels[4] = {"far-left ", "far-right", "near-right",
                                                 "near-left"};
    for (std::size_t i = 0; i < fit.outline.size() && i < 4; ++i) {
        const double x = fit.outline[i].x, y = fit.outline[i].y;
        const bool off = x < 0 || x > image_size.width || y < 0 || y > image_size.height;
        diag::print("  {}: ({:8.1f}, {:8.1f}){}", kCornerLabels[i], x, y,
                    off ? "  (off-screen)" : "");
    }

    // Tested on the final outline, after any refinement. Collapse takes precedence over unpinned
    // landmarks, so only one of the two messages is set.
    if (outline_collapsed(fit.outline)) {
        fit.degenerate_error =
            "Homography is degenerate (pitch corners collapse to a single point). " +
            degeneracy_hint(landmarks);
    } else if (!pinned) {
        fit.degenerate_error =
            "Homography is degenerate (all but one landmark lie on one line, so many pitches "
            "fit them). " +
            degeneracy_hint(landmarks);
    }
    out.fit = std::move(fit);
    return out;
}

// Convex hull of the clicked positions in image pixels; landmarks inside it drop out. One or two
// landmarks give as many points at most, so callers can't count on a polygon with an area.
std::vector<cv::Point2f> landmark_hull_polygon(const calibration::LandmarkMap& landmarks) {
    std::vector<cv::Point2f> pts;
    for (const auto& [name, lm] : landmarks) pts.emplace_back(float(lm.image.x), float(lm.image.y));
    if (pts.empty()) return {};
    std::vector<cv::Point2f> hull;
    cv::convexHull(pts, hull);
    return hull;
}

// Returns a JSON object whose entries are lists of [x, y] image positions, except center_spot,
// which is a single pair.
nlohmann::json compute_ghost_grid(const pitch::CameraModel& camera, pitch::PitchSize size) {
    const std::vector<pitch::Marking> markings =
        pitch::pitch_markings(pitch::scaled_pitch_dims(size));
    auto project = [&](const std::vector<cv::Point2d>& field) {
        std::vector<cv::Point2d> plane;
        plane.reserve(field.size());
        for (const auto& f : field) plane.push_back(field_to_plane(f, size.width));
        // About every half metre along a bent line.
        const std::vector<cv::Point2f> img =
            pitch::plane_polyline_to_image(camera, plane, false, 6.0);
        // Starting from an explicit array makes an empty result serialise as [] rather than null.
        nlohmann::json list = nlohmann::json::array();
        for (const auto& p : img) list.push_back({double(p.x), double(p.y)});
        return list;
    };
    const auto points_of = [&](const char* name) {
        return pitch::marking_named(markings, name).points;
    };
    nlohmann::json grid;
    grid["halfway"] = project(points_of("halfway line"));
    // The circle is sampled into points first, because project takes point lists and not curves.
    grid["center_circle"] =
        project(pitch::sample_curve(pitch::marking_named(markings, "centre circle"), 48));
    grid["left_pa"] = project(points_of("left penalty area"));
    grid["right_pa"] = project(points_of("right penalty area"));
    grid["center_spot"] = project({pitch::marking_named(markings, "centre spot").centre})[0];
    return grid;
}

std::vector<std::pair<std::string, int>> AutoFindCounters::ordered() const {
    return {
        {"already_placed", already_placed}, {"spot", spot},
        {"off_screen", off_screen},         {"no_white_pixels", no_white_pixels},
        {"weak_harris", weak_harris},       {"too_far_from_prediction", too_far_from_prediction}};
}

// Must add up every counter: the automatic search prints total plus added as the number of
// candidates scanned. A new counter belongs both here and in ordered().
int AutoFindCounters::total() const {
    return already_placed + spot + off_screen + no_white_pixels + weak_harris +
           too_far_from_prediction;
}

// Each catalogue entry ends either in result.added or in exactly one counter. The camera stays
// fixed during the scan, so a landmark found early does not improve the predictions of later ones.
AutoFindResult find_landmarks_automatically(const cv::Mat& img_bgr,
                                            const pitch::CameraModel& camera, double length,
                                            double width,
                                            const calibration::LandmarkMap& landmarks) {
    AutoFindResult result;
    AutoFindCounters& c = result.skipped;
    const double img_w = img_bgr.cols, img_h = img_bgr.rows;
    const auto catalogue = pitch::get_field_landmarks({length, width});

    diag::line("");
    diag::print("[auto-find] scanning {} candidates\u2026", catalogue.size());
    for (const auto& entry : catalogue) {
        // The order of these tests decides the counter: a spot that is already placed counts as
        // already_placed. Other spots are skipped without a search, even when in view.
        if (landmarks.find(entry.name)) {
            ++c.already_placed;
            continue;
        }
        if (pitch::is_spot_name(entry.name)) {
            ++c.spot;
            continue;
        }
        std::vector<cv::Point2d> plane{field_to_plane(entry.field, width)}, img;
        camera.plane_to_image(plane, img);
        const double px = img[0].x, py = img[0].y;
        // Finiteness is tested first because NaN would slip through the comparisons. The 20 px
        // margin leaves x from 20 to 1900 on a 1920 px wide photo.
        if (!std::isfinite(px) || !std::isfinite(py) || px < 20 || py < 20 || px > img_w - 20 ||
            py > img_h - 20) {
            ++c.off_screen;
            continue;
        }
        // Stricter about white than the function's defaults: value above 140 instead of 125 and
        // saturation below 90 instead of 110. Fewer pale surfaces then pass as paint.
        const CornerSearch s = find_line_intersection_detailed(
            img_bgr, px, py, 80, 60, 140, 90, 0.25, "  [" + entry.name.substr(0, 40) + "]");
        switch (s.outcome) {
            case CornerSearchOutcome::kHit: {
                const CornerHit& hit = *s.nearest;
                diag::print("  [{}] FOUND at ({:.0f},{:.0f}) dist={:.0f}px harris={:.2f}",
                            entry.name, hit.x, hit.y, hit.distance, hit.harris_score);
                // Pairs the catalogue's exact field position with the measured pixel, not the
                // predicted one, so a later fit can learn from the difference.
                result.added.emplace_back(entry.name,
                                          calibration::Landmark{entry.field, {hit.x, hit.y}});
                break;
            }
            // These outcomes mean there was no usable window to search, so they share the counter
            // of predictions outside the photo.
            case CornerSearchOutcome::kOffImage:
            case CornerSearchOutcome::kEmptyWindow:
            case CornerSearchOutcome::kWindowTooSmall:
                ++c.off_screen;
                break;
            case CornerSearchOutcome::kFewWhitePixels:
                ++c.no_white_pixels;
                break;
            case CornerSearchOutcome::kNoHarrisResponse:
            case CornerSearchOutcome::kNoLocalMax:
            case CornerSearchOutcome::kTooWeak:
                ++c.weak_harris;
                break;
            case CornerSearchOutcome::kTooFar:
                ++c.too_far_from_prediction;
                break;
        }
    }

    std::string counters = "{";
    bool first = true;
    for (const auto& [name, count] : c.ordered()) {
        if (!first) counters += ", ";
        counters += fmt::format("'{}': {}", name, count);
        first = false;
    }
    counters += "}";
    const int added = int(result.added.size());
    // As every entry was counted once, the second number equals the catalogue's size: 4 added and
    // 26 skipped prints "added 4/30".
    diag::print("[auto-find] added {}/{}; skipped: {}", added, c.total() + added, counters);
    return result;
}

}  // namespace calibration
