#include "calibration/line_refinement.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <optional>

#include "calibration/paint_alignment.hpp"
#include "pitch/pitch_line_model.hpp"

namespace calibration {

namespace {

constexpr double kDistanceCap = 60.0;

double bilinear(const cv::Mat& m, double x, double y) {
    x = std::clamp(x, 0.0, double(m.cols - 1));
    y = std::clamp(y, 0.0, double(m.rows - 1));
    const int x0 = std::min(int(x), m.cols - 2 < 0 ? 0 : m.cols - 2);
    const int y0 = std::min(int(y), m.rows - 2 < 0 ? 0 : m.rows - 2);
    const int x1 = std::min(x0 + 1, m.cols - 1), y1 = std::min(y0 + 1, m.rows - 1);
    const double fx = x - x0, fy = y - y0;
    const float* r0 = m.ptr<float>(y0);
    const float* r1 = m.ptr<float>(y1);
    return (1 - fy) * ((1 - fx) * r0[x0] + fx * r0[x1]) + fy * ((1 - fx) * r1[x0] + fx * r1[x1]);
}

// The grass of this photo: the median hue and saturation of its greenish
// pixels (inside `region` when given).
struct GrassColour {
    int hue = 60, saturation = 0;
};

GrassColour grass_colour(const cv::Mat& hsv, const cv::Mat& region) {
    std::array<int, 256> sat_hist{}, hue_hist{};
    int count = 0;
    for (int y = 0; y < hsv.rows; y += 2) {
        const cv::Vec3b* row = hsv.ptr<cv::Vec3b>(y);
        const uchar* in = region.empty() ? nullptr : region.ptr<uchar>(y);
        for (int x = 0; x < hsv.cols; x += 2) {
            const cv::Vec3b p = row[x];
            if ((in && !in[x]) || p[0] < 28 || p[0] > 95 || p[1] < 40 || p[2] < 25) continue;
            ++sat_hist[p[1]];
            ++hue_hist[p[0]];
            ++count;
        }
    }
    auto median = [count](const std::array<int, 256>& hist) {
        int acc = 0;
        for (int v = 0; v < 256; ++v)
            if ((acc += hist[std::size_t(v)]) * 2 >= count) return v;
        return 0;
    };
    GrassColour g;
    if (count == 0) return g;
    g.hue = median(hue_hist);
    g.saturation = median(sat_hist);
    return g;
}

// Paint that is not too coloured to be paint: below a saturation of 110, or
// on strongly coloured grass a fifth below that grass's own (shirts and
// boards stay far more coloured than either). A line one or two pixels wide
// blends with the grass and keeps much of its colour: of the grass's hue and
// clearly less saturated than the grass around it, it is paint too.
cv::Mat uncoloured(const cv::Mat& hsv, const cv::Mat& region) {
    const GrassColour g = grass_colour(hsv, region);
    const int limit = std::max(110, g.saturation * 4 / 5);
    cv::Mat channels[3];
    cv::split(hsv, channels);
    cv::Mat out = channels[1] <= limit;
    cv::Mat around;
    cv::blur(channels[1], around, {15, 15});
    cv::Mat hue_off;
    cv::absdiff(channels[0], cv::Scalar(g.hue), hue_off);
    cv::Mat paler;
    cv::multiply(around, cv::Scalar(0.88), paler);
    out |= (hue_off <= 8) & (channels[1] <= paler);
    return out;
}

}  // namespace

cv::Mat line_tophat(const cv::Mat& img_bgr, double max_half_width) {
    cv::Mat grey, tophat;
    cv::cvtColor(img_bgr, grey, cv::COLOR_BGR2GRAY);
    const int k = 2 * int(std::ceil(max_half_width)) + 3;
    cv::morphologyEx(grey, tophat, cv::MORPH_TOPHAT,
                     cv::getStructuringElement(cv::MORPH_RECT, {k, k}));
    return tophat;
}

cv::Mat line_paint_mask(const cv::Mat& img_bgr, const cv::Mat& region, const cv::Mat& bright,
                        double max_half_width) {
    cv::Mat hsv;
    cv::cvtColor(img_bgr, hsv, cv::COLOR_BGR2HSV);
    cv::Mat pale = uncoloured(hsv, region);
    if (max_half_width > 0) {
        // Soft or distant paint on strongly coloured grass keeps much of the
        // grass's colour, but is still clearly paler than the grass beside
        // it; shirts and boards are as coloured as the grass or more.
        cv::Mat channels[3];
        cv::split(hsv, channels);
        cv::Mat beside;
        const int k = 2 * int(std::ceil(max_half_width)) + 3;
        cv::dilate(channels[1], beside, cv::getStructuringElement(cv::MORPH_RECT, {k, k}));
        cv::Mat scaled;
        channels[1].convertTo(scaled, CV_16U, 8);
        cv::Mat limit;
        beside.convertTo(limit, CV_16U, 7);
        pale |= scaled <= limit;
    }
    cv::Mat paint = bright & pale;
    if (!region.empty()) paint &= region;
    cv::morphologyEx(paint, paint, cv::MORPH_OPEN,
                     cv::getStructuringElement(cv::MORPH_RECT, {2, 2}));
    return paint;
}

cv::Mat line_paint_mask(const cv::Mat& img_bgr, const cv::Mat& region, double max_half_width,
                        int min_contrast) {
    return line_paint_mask(img_bgr, region, line_tophat(img_bgr, max_half_width) >= min_contrast);
}

cv::Mat line_centres(const cv::Mat& white_mask, double max_half_width) {
    cv::Mat inner;
    cv::distanceTransform(white_mask, inner, cv::DIST_L2, cv::DIST_MASK_PRECISE);
    cv::Mat out = cv::Mat::zeros(white_mask.size(), CV_8U);
    const int rows = inner.rows, cols = inner.cols;
    // A centre pixel is a ridge of the inner distance across the stripe: no
    // lower than both neighbours and higher than one of them in some direction.
    auto ridge = [](float d, float a, float b) { return d >= a && d >= b && (d > a || d > b); };
    for (int y = 1; y + 1 < rows; ++y) {
        const float* up = inner.ptr<float>(y - 1);
        const float* row = inner.ptr<float>(y);
        const float* down = inner.ptr<float>(y + 1);
        uchar* o = out.ptr<uchar>(y);
        for (int x = 1; x + 1 < cols; ++x) {
            const float d = row[x];
            if (d <= 0.f || d > max_half_width) continue;
            // Across: horizontally, vertically and along both diagonals.
            if (ridge(d, row[x - 1], row[x + 1]) || ridge(d, up[x], down[x]) ||
                ridge(d, up[x - 1], down[x + 1]) || ridge(d, down[x - 1], up[x + 1]))
                o[x] = 255;
        }
    }
    // Paint wider than a line leaves ridges whose whole region is too wide:
    // a blob's ridge passes the test above only near its rim, so drop centres
    // next to paint wider than the limit.
    cv::Mat wide = inner > max_half_width;
    if (cv::countNonZero(wide) > 0) {
        const int r = int(std::ceil(max_half_width)) + 1;
        cv::dilate(wide, wide,
                   cv::getStructuringElement(cv::MORPH_ELLIPSE, {2 * r + 1, 2 * r + 1}));
        out.setTo(0, wide);
    }
    return out;
}

LineCentreField::LineCentreField(const cv::Mat& img_bgr, const cv::Mat& region,
                                 double max_half_width, int min_contrast, bool paler)
    : LineCentreField(line_centres(
          line_paint_mask(img_bgr, region, line_tophat(img_bgr, max_half_width) >= min_contrast,
                          paler ? max_half_width : 0.0),
          max_half_width)) {}

LineCentreField::LineCentreField(const cv::Mat& centres) {
    centres_ = centres;
    cv::Mat background = centres_ == 0;
    cv::distanceTransform(background, dist_, cv::DIST_L2, cv::DIST_MASK_PRECISE);
    cv::min(dist_, kDistanceCap, dist_);
    cv::Sobel(dist_, grad_x_, CV_32F, 1, 0, 1, 0.5);
    cv::Sobel(dist_, grad_y_, CV_32F, 0, 1, 1, 0.5);
}

double LineCentreField::distance(const cv::Point2d& p, cv::Vec2d* grad) const {
    if (grad) *grad = {bilinear(grad_x_, p.x, p.y), bilinear(grad_y_, p.x, p.y)};
    return bilinear(dist_, p.x, p.y);
}

cv::Mat pitch_region_in_image(const pitch::CameraModel& camera, cv::Size image, double length,
                              double width, double margin_m) {
    const cv::Matx33d& H = camera.homography();
    const pitch::LensDistortion& lens = camera.lens();
    cv::Mat out = cv::Mat::zeros(image, CV_8U);
    const double x0 = -margin_m * 12, x1 = (length + margin_m) * 12;
    const double y0 = -margin_m * 12, y1 = (width + margin_m) * 12;
    for (int y = 0; y < image.height; ++y) {
        uchar* o = out.ptr<uchar>(y);
        for (int x = 0; x < image.width; ++x) {
            const cv::Point2d u = lens.undistort({double(x), double(y)});
            const double w = H(2, 0) * u.x + H(2, 1) * u.y + H(2, 2);
            if (!(w > 0)) continue;  // beyond the horizon
            const double px = (H(0, 0) * u.x + H(0, 1) * u.y + H(0, 2)) / w;
            const double py = (H(1, 0) * u.x + H(1, 1) * u.y + H(1, 2)) / w;
            if (px >= x0 && px <= x1 && py >= y0 && py <= y1) o[x] = 255;
        }
    }
    return out;
}

namespace {

// The plane -> image map with its last entry fixed at 1, in coordinates
// scaled to about [-1, 1] on both sides, so that its eight free entries are
// of comparable size for the solver.
struct NormalisedMap {
    cv::Matx33d image_from_norm, norm_from_plane;
    cv::Vec<double, 8> g;

    // `centre`: a plane point in front of the camera, where the last entry is fixed.
    NormalisedMap(const cv::Matx33d& plane_to_image, cv::Size image, double length,
                  const cv::Point2d& centre) {
        const double s = std::max(image.width, image.height) / 2.0;
        image_from_norm = {s, 0, image.width / 2.0, 0, s, image.height / 2.0, 0, 0, 1};
        const double sp = length * 6.0;
        norm_from_plane = {1 / sp, 0, -centre.x / sp, 0, 1 / sp, -centre.y / sp, 0, 0, 1};
        cv::Matx33d m = image_from_norm.inv() * plane_to_image * norm_from_plane.inv();
        m *= 1.0 / m(2, 2);
        for (int i = 0; i < 8; ++i) g[i] = m.val[i];
    }

    cv::Matx33d matrix(const cv::Vec<double, 8>& p) const {
        return {p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], 1.0};
    }

    // Image -> plane homography for parameters p.
    cv::Matx33d homography(const cv::Vec<double, 8>& p) const {
        cv::Matx33d h = (image_from_norm * matrix(p) * norm_from_plane).inv();
        return h * (1.0 / h(2, 2));
    }

    // Image point of a plane point, with d(image)/d(p) in `jac` (2 x 8).
    bool project(const cv::Vec<double, 8>& p, const cv::Point2d& plane, cv::Point2d& img,
                 cv::Matx<double, 2, 8>* jac) const {
        const cv::Vec3d q = norm_from_plane * cv::Vec3d(plane.x, plane.y, 1);
        const double X = q[0], Y = q[1];
        const double w = p[6] * X + p[7] * Y + 1.0;
        if (!(w > 1e-9)) return false;
        const double u = (p[0] * X + p[1] * Y + p[2]) / w;
        const double v = (p[3] * X + p[4] * Y + p[5]) / w;
        const double s = image_from_norm(0, 0);
        img = {s * u + image_from_norm(0, 2), s * v + image_from_norm(1, 2)};
        if (jac) {
            *jac = cv::Matx<double, 2, 8>::zeros();
            const double k = s / w;
            (*jac)(0, 0) = k * X, (*jac)(0, 1) = k * Y, (*jac)(0, 2) = k;
            (*jac)(1, 3) = k * X, (*jac)(1, 4) = k * Y, (*jac)(1, 5) = k;
            (*jac)(0, 6) = -k * u * X, (*jac)(0, 7) = -k * u * Y;
            (*jac)(1, 6) = -k * v * X, (*jac)(1, 7) = -k * v * Y;
        }
        return std::isfinite(img.x) && std::isfinite(img.y);
    }
};

LineAlignment measure(const LineCentreField& field, const std::vector<pitch::PitchLine>& model,
                      double width, const cv::Matx33d& H, const pitch::LensDistortion& lens,
                      cv::Size image, double aligned_px, double cap_px) {
    LineAlignment a;
    const auto samples = pitch::sample_lines_in_image(model, width, H, image, 6.0, 2.0, lens);
    const cv::Matx33d inv = H.inv();
    std::vector<int> per_line(model.size(), 0), in_view(model.size(), 0);
    double sum = 0;
    for (const auto& s : samples) {
        const cv::Vec3d v = inv * cv::Vec3d(s.plane.x, s.plane.y, 1);
        const double d = field.distance(lens.distort({v[0] / v[2], v[1] / v[2]}));
        sum += std::min(d, cap_px);
        ++in_view[s.line];
        if (d <= aligned_px) {
            ++a.aligned;
            ++per_line[s.line];
        }
    }
    a.samples = int(samples.size());
    a.mean_px = samples.empty() ? cap_px : sum / double(samples.size());
    for (int n : per_line) a.lines_aligned += n >= 8;
    for (int n : in_view) a.lines_in_view += n >= 8;
    return a;
}

}  // namespace

namespace {

// The homography's eight entries, the lens coefficient, the lens centre's
// offset (in units of the lens radius) and the lens's second coefficient.
constexpr int kParams = 12;
using Params = cv::Vec<double, kParams>;
using Jacobian = cv::Matx<double, 2, kParams>;

pitch::LensDistortion lens_of(const pitch::LensDistortion& base, const Params& q) {
    pitch::LensDistortion lens = base;
    lens.k = q[8];
    lens.centre = base.centre + cv::Point2d(q[9], q[10]) * base.radius;
    lens.k2 = q[11];
    return lens;
}

// Photo point of a plane point under parameters q (through the normalised
// homography, then the lens), with its derivatives in `jac`.
bool project_through_lens(const NormalisedMap& nm, const pitch::LensDistortion& base,
                          const Params& q, const cv::Point2d& plane, cv::Point2d& img,
                          Jacobian* jac) {
    const cv::Vec<double, 8> h(q.val);
    cv::Point2d u;
    cv::Matx<double, 2, 8> J8;
    if (!nm.project(h, plane, u, jac ? &J8 : nullptr)) return false;
    const pitch::LensDistortion lens = lens_of(base, q);
    // A second coefficient may fold the model back inside the photo (its
    // corners lie at about one radius): no lens does that.
    if (lens.k2 != 0 && !(lens.monotone_radius() > 1.2)) return false;
    img = lens.distort(u);
    if (!std::isfinite(img.x) || !std::isfinite(img.y)) return false;
    if (!jac) return true;
    const cv::Matx<double, 2, 8> Ju = lens.distort_derivative(u, img) * J8;
    for (int r = 0; r < 2; ++r) {
        for (int c = 0; c < 8; ++c) (*jac)(r, c) = Ju(r, c);
    }
    for (int i = 8; i < kParams; ++i) {
        Params moved = q;
        moved[i] += 1e-6;
        const cv::Point2d d = (lens_of(base, moved).distort(u) - img) * 1e6;
        (*jac)(0, i) = d.x;
        (*jac)(1, i) = d.y;
    }
    return true;
}

// The log line of a kept refinement.
std::string kept_summary(const LineRefinement& out, bool fit_lens) {
    std::string summary =
        fmt::format(
            "refined to the painted lines: {}/{} line points on paint (was {}/{}), mean distance "
            "{:.1f} px (was {:.1f})",
            out.after.aligned, out.after.samples, out.before.aligned, out.before.samples,
            out.after.mean_px, out.before.mean_px) +
        fmt::format(", landmarks within {:.1f} px of their clicks", out.max_anchor_move_px);
    if (fit_lens)
        summary += fmt::format(", lens k={:.3f} centred at ({:.0f}, {:.0f})", out.lens.k,
                               out.lens.centre.x, out.lens.centre.y);
    if (fit_lens && out.lens.k2 != 0) summary += fmt::format(", k2={:.3f}", out.lens.k2);
    for (const auto& [name, m] : out.overruled)
        summary += fmt::format("; {} moved {:.1f} px onto the lines", name, m);
    return summary;
}

// Where a refinement finds the paint: in the photo, near where the camera
// puts the pitch, or in line centres the caller found beforehand.
struct PaintSource {
    const cv::Mat& img_bgr;  // empty when `given`
    cv::Size size;           // the photo's
    const LineCentreField* given = nullptr;
};

// One refinement; the landmark at `released` (if any) does not pull and
// counts as overruled wherever the lines put it. With `second_term` (and
// `options.fit_lens`) the lens's second coefficient is refined too. `paint`
// is the photo's line paint near where `camera` puts the pitch: found on the
// first attempt from a camera and reused by the others from the same one,
// unless the source gives it.
LineRefinement refine_once(const PaintSource& source, const pitch::CameraModel& camera,
                           const std::vector<LineAnchor>& anchors, double length, double width,
                           const LineRefinementOptions& options,
                           std::optional<std::size_t> released, bool second_term,
                           std::optional<LineCentreField>& paint) {
    LineRefinement out;
    out.plane_from_image = camera.homography();
    const cv::Size size = source.size;
    // A lens to refine needs its centre and scale: those of this photo.
    const pitch::LensDistortion lens0 = camera.distorted() || !options.fit_lens
                                            ? camera.lens()
                                            : pitch::LensDistortion::for_image(size, 0.0);
    out.lens = camera.lens();
    cv::Point2d ground(size.width / 2.0, size.height * 0.9);
    if (!anchors.empty()) {
        ground = {0, 0};
        for (const auto& a : anchors) ground += a.image;
        ground *= 1.0 / double(anchors.size());
    }
    ground = lens0.undistort(ground);
    const cv::Matx33d H = pitch::orient_to_ground(camera.homography(), ground);
    // Distances scale with the photo: a 1080p broadcast frame is the unit.
    const double f = std::max(1.0, std::max(size.width, size.height) / 1920.0);
    out.tolerance_px = options.tolerance_px > 0 ? options.tolerance_px : 10.0 * f;
    const double aligned_px = 2.0 * f, cap_px = 10.0 * f;
    if ((source.img_bgr.empty() && !source.given) || size.empty() ||
        std::abs(cv::determinant(H)) < 1e-15) {
        out.summary = "line refinement skipped: no photo";
        return out;
    }

    if (!paint && !source.given)
        paint.emplace(source.img_bgr, pitch_region_in_image({H, lens0}, size, length, width, 1.5),
                      6.0 * f, options.min_contrast, options.paler_paint);
    const LineCentreField& field = source.given ? *source.given : *paint;
    const auto model = pitch::pitch_line_model({length, width});
    out.before = measure(field, model, width, H, lens0, size, aligned_px, cap_px);

    const cv::Vec3d g = H * cv::Vec3d(ground.x, ground.y, 1);
    const NormalisedMap nm(H.inv(), size, length, {g[0] / g[2], g[1] / g[2]});
    Params p = Params::all(0);
    for (int i = 0; i < 8; ++i) p[i] = nm.g[i];
    p[8] = lens0.k;
    p[11] = lens0.k2;
    const Params start = p;
    const double tol = out.tolerance_px;

    const auto samples = pitch::sample_lines_in_image(model, width, H, size, 6.0, 2.0, lens0);
    if (samples.empty()) {
        out.summary = "line refinement skipped: no pitch line in view";
        return out;
    }
    auto project = [&](const Params& q, const cv::Point2d& plane, cv::Point2d& img, Jacobian* J) {
        return project_through_lens(nm, lens0, q, plane, img, J);
    };
    std::vector<detail::PaintAnchor> held;
    for (std::size_t i = 0; i < anchors.size(); ++i) {
        if (i == released) continue;
        held.push_back({anchors[i].plane, anchors[i].image});
    }
    detail::PaintSchedule schedule;
    // Coarse to fine: a wide basin first, so lines a few pixels off still
    // attract their samples, then a narrow one that ignores clutter.
    schedule.stages = {40.0 * f, 20.0 * f, 10.0 * f, 5.0 * f};
    // The second coefficient starts from the fit that one coefficient found
    // on the lines: only the narrow basin, so that it stays on those lines.
    if (second_term) schedule.stages = {5.0 * f};
    schedule.anchor_weight = options.anchor_weight;
    schedule.tolerance_px = tol;
    // A held lens stays as it is; the second coefficient is last, held unless asked for.
    schedule.free_params = !options.fit_lens ? 8 : second_term ? kParams : kParams - 1;
    p = detail::align_to_paint(p, project, field, samples, held, schedule);

    const pitch::LensDistortion lens = lens_of(lens0, p);
    const cv::Matx33d refined = pitch::orient_to_ground(nm.homography(cv::Vec<double, 8>(p.val)),
                                                        lens.undistort(lens0.distort(ground)));
    out.after = measure(field, model, width, refined, lens, size, aligned_px, cap_px);

    // Landmarks: how far each moved from its click under the refined map.
    std::vector<std::pair<double, std::size_t>> moves;
    for (std::size_t i = 0; i < anchors.size(); ++i) {
        cv::Point2d img;
        const double m = project(p, anchors[i].plane, img, nullptr)
                             ? cv::norm(img - anchors[i].image)
                             : INFINITY;
        out.anchor_moves_px.push_back(m);
        moves.emplace_back(m, i);
    }
    std::sort(moves.begin(), moves.end(), std::greater<>());
    for (const auto& [m, i] : moves) {
        if (m > tol || i == released)
            out.overruled.emplace_back(anchors[i].name, m);
        else
            out.max_anchor_move_px = std::max(out.max_anchor_move_px, m);
    }
    const std::size_t may_overrule = anchors.size() >= 5 ? anchors.size() / 5 : 1;

    // How far the refinement moved the lines in view: without landmarks, a
    // fit that lines up with the wrong markings moves them by more than a
    // click could be off. Landmarks hold the fit where they are (see the
    // overruled count), and far from them a few clicks can leave the lines
    // well off, which is what the refinement mends: no limit then.
    double shift = 0;
    for (const auto& s : samples) {
        cv::Point2d a, b;
        if (project(start, s.plane, a, nullptr) && project(p, s.plane, b, nullptr))
            shift = std::max(shift, cv::norm(a - b));
    }

    std::string why;
    if (anchors.empty() && shift > 4 * tol)
        why = fmt::format("lines would move {:.0f} px", shift);
    else if (out.after.aligned < options.min_aligned || out.after.lines_aligned < options.min_lines)
        why = fmt::format("lines not clear ({} line points on paint, {} lines)", out.after.aligned,
                          out.after.lines_aligned);
    else if (!(out.after.mean_px < out.before.mean_px))
        why = fmt::format("no better aligned (mean {:.1f} px, was {:.1f} px)", out.after.mean_px,
                          out.before.mean_px);
    else if (out.overruled.size() > may_overrule)
        why = fmt::format("{} landmarks would move beyond {:.0f} px", out.overruled.size(), tol);
    else if (!out.overruled.empty() && out.after.lines_aligned < 3)
        why = fmt::format("{} would move {:.0f} px with too few lines to tell",
                          out.overruled[0].first, out.overruled[0].second);

    if (!why.empty()) {
        out.summary = "line refinement not kept: " + why;
        out.overruled.clear();
        return out;
    }
    out.kept = true;
    out.plane_from_image = refined * (1.0 / refined(2, 2));
    out.lens = lens;
    out.summary = kept_summary(out, options.fit_lens);
    return out;
}

// The refinement, and again without the pull of a landmark the lines
// disagree with (see below).
LineRefinement refine_releasing(const PaintSource& source, const pitch::CameraModel& camera,
                                const std::vector<LineAnchor>& anchors, double length, double width,
                                const LineRefinementOptions& options) {
    std::optional<LineCentreField> paint;
    LineRefinement first =
        refine_once(source, camera, anchors, length, width, options, std::nullopt, false, paint);
    // A click on the wrong spot of a marking, or on a marking painted
    // elsewhere than the pitch model has it, keeps pulling however far the
    // lines put it: it tilts the fit and, with a lens, bends it. When one
    // landmark sits much further from its click than all the others, try
    // again without its pull; keep that when the lines align at least as well,
    // the others come closer to their clicks and the lines move it further
    // still, beyond where a click could be off (they do disagree with it).
    // Only lines that are clearly on the paint (four in five of their
    // points) may overrule a click this way.
    if (!first.kept || anchors.size() < 6 || 5 * first.after.aligned < 4 * first.after.samples)
        return first;
    const auto& moves = first.anchor_moves_px;
    const std::size_t worst =
        std::size_t(std::max_element(moves.begin(), moves.end()) - moves.begin());
    std::vector<double> others;
    for (std::size_t i = 0; i < moves.size(); ++i)
        if (i != worst) others.push_back(moves[i]);
    std::nth_element(others.begin(), others.begin() + long(others.size() / 2), others.end());
    const double typical = others[others.size() / 2];
    if (!(moves[worst] > 0.5 * first.tolerance_px && moves[worst] > 3.0 * typical)) return first;
    LineRefinement second =
        refine_once(source, camera, anchors, length, width, options, worst, false, paint);
    double others_before = 0, others_after = 0;
    for (std::size_t i = 0; i < moves.size() && second.kept; ++i)
        if (i != worst) {
            others_before = std::max(others_before, moves[i]);
            others_after = std::max(others_after, second.anchor_moves_px[i]);
        }
    if (!second.kept || second.after.mean_px > first.after.mean_px * 1.02 ||
        !(others_after < others_before) || !(second.anchor_moves_px[worst] > moves[worst]) ||
        !(second.anchor_moves_px[worst] > first.tolerance_px))
        return first;
    return second;
}

// The landmark a kept refinement moved beyond tolerance (it overruled at most one).
std::optional<std::size_t> released_landmark(const LineRefinement& r) {
    const auto& moves = r.anchor_moves_px;
    if (moves.empty()) return std::nullopt;
    const auto worst = std::max_element(moves.begin(), moves.end());
    if (*worst > r.tolerance_px) return std::size_t(worst - moves.begin());
    return std::nullopt;
}

// A refinement with more lens freedom than `base`, worth keeping only when
// the lines lie clearly closer to the paint (by a twentieth: lesser gains are
// what more free parameters buy anyway) with no fewer points on it and no
// more landmarks overruled.
bool clearly_better(const LineRefinement& more, const LineRefinement& base) {
    return more.kept && more.after.mean_px < 0.95 * base.after.mean_px &&
           more.after.aligned >= base.after.aligned &&
           more.overruled.size() <= base.overruled.size();
}

LineRefinement refine_from(const PaintSource& source, const pitch::CameraModel& camera,
                           const std::vector<LineAnchor>& anchors, double length, double width,
                           const LineRefinementOptions& options) {
    LineRefinement one = refine_releasing(source, camera, anchors, length, width, options);
    if (!one.kept) return one;
    auto with_lens = [&](LineRefinement more) {
        more.before = one.before;  // the log compares with where the clicks put the lines
        more.summary = kept_summary(more, true);
        return more;
    };
    if (!options.fit_lens) {
        // Even a broadcast zoom bends the picture's edges by a few pixels,
        // which is decimetres at the far touchline: with lines enough in view
        // they tell the lens that a handful of clicks cannot. It starts from
        // the plain refinement, so that it can only add to it.
        if (!options.lens_from_lines || camera.distorted()) return one;
        LineRefinementOptions lens_options = options;
        lens_options.fit_lens = true;
        std::optional<LineCentreField> paint;
        LineRefinement lens =
            refine_once(source, pitch::CameraModel(one.plane_from_image), anchors, length, width,
                        lens_options, released_landmark(one), false, paint);
        return clearly_better(lens, one) ? with_lens(std::move(lens)) : one;
    }
    // One coefficient cannot bend the middle of a wide view and its edge
    // both right. A second one is worth trying only where the first bends
    // the lines plainly (the picture's corners by a quarter of the radius or
    // more: a wide-angle lens, not a broadcast zoom). It starts from the
    // one-coefficient fit, so that it can only add to it, and is kept only
    // when it is clearly better without any landmark moving further from
    // its click.
    if (!(std::abs(1.0 / (1.0 + one.lens.k) - 1.0) >= 0.25)) return one;
    // The landmark the first fit overruled (if any) stays let go.
    std::optional<LineCentreField> paint;
    LineRefinement two =
        refine_once(source, pitch::CameraModel(one.plane_from_image, one.lens), anchors, length,
                    width, options, released_landmark(one), true, paint);
    if (!clearly_better(two, one) || two.max_anchor_move_px > one.max_anchor_move_px) return one;
    return with_lens(std::move(two));
}

}  // namespace

LineRefinement refine_homography_to_lines(const cv::Mat& img_bgr, const pitch::CameraModel& camera,
                                          const std::vector<LineAnchor>& anchors, double length,
                                          double width, const LineRefinementOptions& options) {
    return refine_from({img_bgr, img_bgr.size(), nullptr}, camera, anchors, length, width, options);
}

LineRefinement refine_homography_to_lines(const LineCentreField& paint, cv::Size image_size,
                                          const pitch::CameraModel& camera,
                                          const std::vector<LineAnchor>& anchors, double length,
                                          double width, const LineRefinementOptions& options) {
    return refine_from({cv::Mat(), image_size, &paint}, camera, anchors, length, width, options);
}

}  // namespace calibration
