#include "calibration/fit_report.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <opencv2/calib3d.hpp>
#include <set>

#include "calibration/pitch_size_on_lines.hpp"
#include "diagnostics/diagnostics.hpp"
#include "pitch/coordinates.hpp"
#include "pitch/landmarks.hpp"
#include "pitch/pitch_line_model.hpp"

namespace calibration {
namespace {

using pitch::field_to_plane;
constexpr double kScale = pitch::SCALE_PX_PER_M;

// The clicks must fit this much better at another size before it is offered,
// and be this far off (photo pixels, RMS) at the configured one: below that
// the differences are clicking noise.
constexpr double kBetterRatio = 0.5;
// And the painted lines must lie this much closer to its markings than to
// the configured size's.
constexpr double kLinesBetterRatio = 0.8;
constexpr double kNoisePx = 2.0;
// The size search: every kCoarseStep metres, then every metre around the best.
constexpr int kCoarseStep = 4;
// Half-pitch views leave a long, shallow valley of sizes the clicks fit
// almost equally well; the choice within it leans towards the proportions of
// a standard pitch (68 / 105), by this much spread of the width-to-length
// ratio. Where the clicks tell the sizes apart, they decide.
constexpr double kStandardRatio = pitch::STANDARD_PITCH.width / pitch::STANDARD_PITCH.length;
constexpr double kRatioSpread = 0.02;
constexpr int kValleyLength = 10, kValleyWidth = 8;  // metres either side of the best fit
// Below this (photo pixels) a smaller RMS is no longer a sharper fit.
constexpr double kClickPrecisionPx = 0.5;

// Clicked catalogue landmarks: each one's place in the catalogue's fixed
// order, and where it was clicked.
struct Clicks {
    std::vector<std::size_t> entries;
    std::vector<cv::Point2d> image;
};

// Least-squares plane-to-photo homography of the clicks; the squared photo
// error of each click under it (empty when no homography fits).
std::vector<double> squared_errors(const std::vector<cv::Point2d>& plane,
                                   const std::vector<cv::Point2d>& image) {
    cv::Mat H;
    try {
        H = cv::findHomography(plane, image, 0);
    } catch (const cv::Exception&) {
        return {};
    }
    if (H.empty()) return {};
    std::vector<cv::Point2d> mapped;
    cv::perspectiveTransform(plane, mapped, cv::Matx33d(H));
    std::vector<double> out;
    for (std::size_t i = 0; i < mapped.size(); ++i) {
        const double d = cv::norm(mapped[i] - image[i]);
        if (!std::isfinite(d)) return {};
        out.push_back(d * d);
    }
    return out;
}

// The clicked landmarks' plane points on a length x width pitch.
std::vector<cv::Point2d> plane_points(const Clicks& c, double length, double width) {
    const std::vector<pitch::FieldLandmark> catalogue = pitch::get_field_landmarks({length, width});
    std::vector<cv::Point2d> plane;
    plane.reserve(c.entries.size());
    for (std::size_t e : c.entries) plane.push_back(field_to_plane(catalogue[e].field, width));
    return plane;
}

// Photo RMS (pixels) of the clicks on a length x width pitch, or nothing when
// no homography fits.
std::optional<double> reprojection_rms(const Clicks& c, double length, double width) {
    const std::vector<double> err = squared_errors(plane_points(c, length, width), c.image);
    if (err.empty()) return std::nullopt;
    double sum = 0;
    for (double e : err) sum += e;
    return std::sqrt(sum / double(err.size()));
}

struct Candidate {
    int length, width;
    double rms;
};

}  // namespace

double click_pixel_tolerance(cv::Size size) {
    return kDisagreePixels1080p * std::max(1.0, std::max(size.width, size.height) / 1920.0);
}

std::vector<LandmarkResidual> landmark_residuals(const calibration::LandmarkMap& landmarks,
                                                 const pitch::CameraModel& H, double width,
                                                 cv::Size size) {
    std::vector<LandmarkResidual> out;
    std::vector<cv::Point2d> src, dst, mapped, back;
    for (const auto& [name, lm] : landmarks) {
        src.push_back(lm.image);
        dst.push_back(field_to_plane(lm.field, width));
        out.push_back({name, 0.0, 0.0, true});
    }
    if (src.empty()) return out;
    H.image_to_plane(src, mapped);
    const bool by_pixels = size.area() > 0 && H.invertible();
    if (by_pixels) H.plane_to_image(dst, back);
    const double tolerance = by_pixels ? click_pixel_tolerance(size) : 0.0;
    constexpr double kInf = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < out.size(); ++i) {
        const double m = cv::norm(mapped[i] - dst[i]) / kScale;
        out[i].metres = std::isfinite(m) ? m : kInf;
        const double px = by_pixels ? cv::norm(back[i] - src[i]) : kInf;
        out[i].pixels = std::isfinite(px) ? px : kInf;
        out[i].agrees = out[i].metres <= kDisagreeMetres || out[i].pixels <= tolerance;
    }
    return out;
}

calibration::LandmarkMap resolve_landmarks(const calibration::LandmarkMap& landmarks, double length,
                                           double width) {
    calibration::LandmarkMap out;
    for (const auto& [name, lm] : landmarks) {
        calibration::Landmark now = lm;
        if (auto f = pitch::field_landmark_point({length, width}, name)) now.field = *f;
        out.set(name, now);
    }
    return out;
}

std::optional<PitchSizeSuggestion> suggest_pitch_size(const calibration::LandmarkMap& landmarks,
                                                      double length, double width,
                                                      const SizeLimits& limits,
                                                      const cv::Mat& photo,
                                                      const pitch::LensDistortion& lens) {
    // The size search compares straight-line pitches: clicks on a wide lens
    // are straightened first, or its bend reads as a longer, wider pitch.
    Clicks c;
    std::vector<cv::Point2d> raw_clicks;
    bool clicked_circle = false;
    std::set<long long> xs, ys;
    const std::vector<pitch::FieldLandmark> catalogue = pitch::get_field_landmarks({length, width});
    for (const auto& entry : landmarks) {
        const std::string& name = entry.first;
        const auto it = std::find_if(catalogue.begin(), catalogue.end(),
                                     [&](const pitch::FieldLandmark& f) { return f.name == name; });
        if (it == catalogue.end()) continue;
        c.entries.push_back(static_cast<std::size_t>(it - catalogue.begin()));
        clicked_circle = clicked_circle || name.rfind("Center circle", 0) == 0;
        raw_clicks.push_back(entry.second.image);
        c.image.push_back(lens.undistort(entry.second.image));
        xs.insert(std::llround(it->field.x * 10));
        ys.insert(std::llround(it->field.y * 10));
    }
    if (c.entries.size() < 5 || xs.size() < 3 || ys.size() < 3) return std::nullopt;
    // The centre circle is the one marking of fixed size: a homography takes
    // any other pitch, scaled as a whole or in one direction, onto the same
    // clicks, and without it the painted lines of a close view tell a wrong
    // size as often as the right one (another broadcaster's frames: seven
    // offers at 80 x 50 m, none within 2 m).
    if (!clicked_circle) return std::nullopt;
    const auto current = reprojection_rms(c, length, width);
    // Without the photo, clicks that fit the configured size to within
    // clicking noise say nothing against it.
    if (!current || (photo.empty() && *current < kNoisePx)) return std::nullopt;

    std::vector<Candidate> all;
    auto search = [&](int l0, int l1, int w0, int w1, int step) {
        for (int L = std::max(l0, limits.min_length); L <= std::min(l1, limits.max_length);
             L += step) {
            for (int W = std::max(w0, limits.min_width); W <= std::min({w1, limits.max_width, L});
                 W += step) {
                const auto rms = reprojection_rms(c, L, W);
                if (!rms) continue;
                all.push_back({L, W, *rms});
            }
        }
    };
    search(limits.min_length, limits.max_length, limits.min_width, limits.max_width, kCoarseStep);
    if (all.empty()) return std::nullopt;
    const Candidate coarse = *std::min_element(
        all.begin(), all.end(), [](const auto& a, const auto& b) { return a.rms < b.rms; });
    search(coarse.length - kCoarseStep, coarse.length + kCoarseStep, coarse.width - kCoarseStep,
           coarse.width + kCoarseStep, 1);
    const Candidate best = *std::min_element(
        all.begin(), all.end(), [](const auto& a, const auto& b) { return a.rms < b.rms; });
    search(best.length - kValleyLength, best.length + kValleyLength, best.width - kValleyWidth,
           best.width + kValleyWidth, 1);
    // How much less likely each size is than the best fit (chi-square with the
    // best fit's residual as the noise), plus the pull of the proportions.
    const double dof = std::max(1.0, 2.0 * double(c.entries.size()) - 8.0);
    const double noise2 = std::max(best.rms * best.rms, kClickPrecisionPx * kClickPrecisionPx);
    auto cost = [&](const Candidate& a) {
        const double ratio = (double(a.width) / a.length - kStandardRatio) / kRatioSpread;
        return dof * (a.rms * a.rms / noise2 - 1.0) + ratio * ratio;
    };
    Candidate pick = *std::min_element(
        all.begin(), all.end(), [&](const auto& a, const auto& b) { return cost(a) < cost(b); });
    if (photo.empty()) {
        if (pick.rms > kBetterRatio * *current) return std::nullopt;
    } else {
        // The painted lines decide among the sizes the clicks allow, and a
        // size is offered only when its markings lie clearly closer to the
        // paint than the configured size's. The clicks alone cannot: a pitch
        // scaled as a whole fits them as well as the real one, and a wide
        // lens or a careless click bends them towards a wrong size.
        std::vector<calibration::ClickedSize> sizes;
        sizes.reserve(all.size());
        for (const Candidate& a : all) sizes.push_back({a.length, a.width, cost(a)});
        const auto on_lines = calibration::pick_size_on_lines(
            photo, raw_clicks, sizes, [&](int L, int W) { return plane_points(c, L, W); },
            std::pair<int, int>(int(length), int(width)));
        if (!on_lines || !on_lines->reference_mean_px) return std::nullopt;
        pick = all[on_lines->index];
        const double lines_ratio = on_lines->mean_px / std::max(*on_lines->reference_mean_px, 1e-3);
        // Where the lines tell the sizes apart they decide; where they lie
        // about as close to either, clicks far off the configured size and
        // close to the pick decide, as long as the lines do not object.
        const bool by_lines = lines_ratio <= kLinesBetterRatio;
        const bool by_clicks =
            *current >= kNoisePx && pick.rms <= kBetterRatio * *current && lines_ratio <= 1.0;
        if (!by_lines && !by_clicks) return std::nullopt;
        // Nor may the clicks object: they must fit the pick no worse.
        if (pick.rms > *current) return std::nullopt;
    }
    if (pick.length == int(length) && pick.width == int(width)) return std::nullopt;
    return PitchSizeSuggestion{pick.length, pick.width, *current, pick.rms};
}

void add_fit_report(nlohmann::ordered_json& out, const std::vector<LandmarkResidual>& residuals,
                    const calibration::LandmarkMap& landmarks, double length, double width,
                    const cv::Mat& photo, const pitch::LensDistortion& lens) {
    using json = nlohmann::ordered_json;
    const auto s = suggest_pitch_size(landmarks, length, width, SizeLimits{}, photo, lens);
    // On a pitch of the wrong size careful clicks cannot agree: with a size
    // to offer, a click is judged by how it fits that size instead.
    std::vector<LandmarkResidual> judged = residuals;
    if (s) {
        const calibration::LandmarkMap at_size = resolve_landmarks(landmarks, s->length, s->width);
        std::vector<cv::Point2d> image, plane;
        for (const auto& [name, lm] : at_size) {
            image.push_back(lens.undistort(lm.image));
            plane.push_back(field_to_plane(lm.field, s->width));
        }
        cv::Mat H;
        try {
            H = cv::findHomography(image, plane, 0);
        } catch (const cv::Exception&) {
            H.release();
        }
        if (!H.empty()) {
            const auto again = landmark_residuals(at_size, pitch::CameraModel(cv::Matx33d(H), lens),
                                                  s->width, photo.size());
            for (std::size_t i = 0; i < judged.size() && i < again.size(); ++i)
                judged[i].agrees = again[i].agrees;
        }
    }
    json rows = json::array();
    json disagreeing = json::array();
    for (const auto& r : judged) {
        json e = json::object();
        e["name"] = r.name;
        e["residual_m"] =
            std::isfinite(r.metres) ? json(std::nearbyint(r.metres * 100) / 100) : json(nullptr);
        e["residual_px"] =
            std::isfinite(r.pixels) ? json(std::nearbyint(r.pixels * 10) / 10) : json(nullptr);
        e["agrees"] = r.agrees;
        if (!r.agrees) disagreeing.push_back(r.name);
        rows.push_back(std::move(e));
    }
    out["residuals"] = std::move(rows);
    out["disagreeing"] = std::move(disagreeing);
    if (s) {
        diag::print(
            "[homog] the clicks fit a {} x {} m pitch better ({:.1f} px instead of {:.1f} px)",
            s->length, s->width, s->rms_px_best, s->rms_px_current);
        out["size_suggestion"] = {{"pitch_w", s->length}, {"pitch_h", s->width}};
    } else {
        out["size_suggestion"] = nullptr;
    }
}

}  // namespace calibration
