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
    const std::vector<pitch::FieldLandmark> catalogue = pitch::get_field_landmarks(length, width);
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

std::vector<LandmarkResidual> landmark_residuals(const calibration::LandmarkMap& landmarks,
                                                 const pitch::CameraModel& H, double width) {
    std::vector<LandmarkResidual> out;
    std::vector<cv::Point2d> src, dst, mapped;
    for (const auto& [name, lm] : landmarks) {
        src.push_back(lm.image);
        dst.push_back(field_to_plane(lm.field, width));
        out.push_back({name, 0.0, true});
    }
    if (src.empty()) return out;
    H.image_to_plane(src, mapped);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const double m = cv::norm(mapped[i] - dst[i]) / kScale;
        out[i].metres = std::isfinite(m) ? m : std::numeric_limits<double>::infinity();
        out[i].agrees = out[i].metres <= kDisagreeMetres;
    }
    return out;
}

calibration::LandmarkMap resolve_landmarks(const calibration::LandmarkMap& landmarks, double length,
                                           double width) {
    calibration::LandmarkMap out;
    for (const auto& [name, lm] : landmarks) {
        calibration::Landmark now = lm;
        if (auto f = pitch::field_landmark_point(length, width, name)) now.field = *f;
        out.set(name, now);
    }
    return out;
}

std::optional<PitchSizeSuggestion> suggest_pitch_size(const calibration::LandmarkMap& landmarks,
                                                      double length, double width,
                                                      const SizeLimits& limits,
                                                      const cv::Mat& photo) {
    Clicks c;
    std::set<long long> xs, ys;
    const std::vector<pitch::FieldLandmark> catalogue = pitch::get_field_landmarks(length, width);
    for (const auto& entry : landmarks) {
        const std::string& name = entry.first;
        const auto it = std::find_if(catalogue.begin(), catalogue.end(),
                                     [&](const pitch::FieldLandmark& f) { return f.name == name; });
        if (it == catalogue.end()) continue;
        c.entries.push_back(static_cast<std::size_t>(it - catalogue.begin()));
        c.image.push_back(entry.second.image);
        xs.insert(std::llround(it->field.x * 10));
        ys.insert(std::llround(it->field.y * 10));
    }
    if (c.entries.size() < 5 || xs.size() < 3 || ys.size() < 3) return std::nullopt;
    const auto current = reprojection_rms(c, length, width);
    if (!current || *current < kNoisePx) return std::nullopt;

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
    if (!photo.empty() && best.rms <= kBetterRatio * *current) {
        // The sizes the clicks hardly tell apart, told apart by the painted
        // lines; only those that could be offered are tried.
        std::vector<Candidate> offered;
        std::copy_if(all.begin(), all.end(), std::back_inserter(offered),
                     [&](const Candidate& a) { return a.rms <= kBetterRatio * *current; });
        std::vector<calibration::ClickedSize> sizes;
        sizes.reserve(offered.size());
        for (const Candidate& a : offered) sizes.push_back({a.length, a.width, cost(a)});
        const auto on_lines = calibration::pick_size_on_lines(
            photo, c.image, sizes, [&](int L, int W) { return plane_points(c, L, W); });
        if (on_lines) pick = offered[*on_lines];
    }
    if (pick.rms > kBetterRatio * *current) return std::nullopt;
    if (pick.length == int(length) && pick.width == int(width)) return std::nullopt;
    return PitchSizeSuggestion{pick.length, pick.width, *current, pick.rms};
}

void add_fit_report(nlohmann::ordered_json& out, const std::vector<LandmarkResidual>& residuals,
                    const calibration::LandmarkMap& landmarks, double length, double width,
                    const cv::Mat& photo) {
    using json = nlohmann::ordered_json;
    json rows = json::array();
    json disagreeing = json::array();
    for (const auto& r : residuals) {
        json e = json::object();
        e["name"] = r.name;
        e["residual_m"] =
            std::isfinite(r.metres) ? json(std::nearbyint(r.metres * 100) / 100) : json(nullptr);
        e["agrees"] = r.agrees;
        if (!r.agrees) disagreeing.push_back(r.name);
        rows.push_back(std::move(e));
    }
    out["residuals"] = std::move(rows);
    out["disagreeing"] = std::move(disagreeing);
    const auto s = suggest_pitch_size(landmarks, length, width, SizeLimits{}, photo);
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
