#include "calibration/pitch_size_on_lines.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>
#include <set>
#include <utility>

#include "calibration/line_refinement.hpp"
#include "calibration/paint_alignment.hpp"
#include "pitch/pitch_line_model.hpp"

namespace calibration {

namespace {

// The sizes tried on the lines: those whose click cost is within kValleyCost
// of the least (chi-square units: about three standard deviations of the
// clicks), at most kMostOnLines of them, the clicks' likeliest first (each
// costs a line alignment). The lines decide by their distance from the paint
// relative to the closest size's; each unit of click cost weighs as
// kClickWeight of that, so that the clicks break near ties.
constexpr double kValleyCost = 9.0;
constexpr std::size_t kMostOnLines = 40;
constexpr double kClickWeight = 0.01;
// The longer side, in pixels, of the copy of the photo the paint is found in.
constexpr double kWorkingSide = 1280;

// The homography's eight entries and the lens coefficient.
constexpr int kParams = 9;
using Params = cv::Vec<double, kParams>;
using Jacobian = cv::Matx<double, 2, kParams>;

// The plane -> image map in coordinates scaled to about [-1, 1], its last
// entry fixed at 1 at a plane point in front of the camera, so that the
// eight free entries are of comparable size for the solver.
struct Map {
    double s = 1, cx = 0, cy = 0;   // image: centre and half size
    double sp = 1, px = 0, py = 0;  // plane: a point in front of the camera and a scale
    cv::Size size;

    Params start(const cv::Matx33d& plane_to_image) const {
        const cv::Matx33d to_norm(1 / s, 0, -cx / s, 0, 1 / s, -cy / s, 0, 0, 1);
        const cv::Matx33d from_plane(sp, 0, px, 0, sp, py, 0, 0, 1);
        cv::Matx33d m = to_norm * plane_to_image * from_plane;
        m *= 1.0 / m(2, 2);
        Params p = Params::all(0);
        for (int i = 0; i < 8; ++i) p[i] = m.val[i];
        return p;
    }

    // Undistorted image -> plane pixels.
    cv::Matx33d image_to_plane(const Params& p) const {
        const cv::Matx33d from_norm(s, 0, cx, 0, s, cy, 0, 0, 1);
        const cv::Matx33d to_plane(1 / sp, 0, -px / sp, 0, 1 / sp, -py / sp, 0, 0, 1);
        const cv::Matx33d m(p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], 1.0);
        return (from_norm * m * to_plane).inv();
    }

    pitch::LensDistortion lens(const Params& p) const {
        return pitch::LensDistortion::for_image(size, p[8]);
    }

    // Photo point of a plane point (through the homography, then the lens),
    // with its derivatives in `jac`.
    bool project(const Params& p, const cv::Point2d& plane, cv::Point2d& img, Jacobian* jac) const {
        const double X = (plane.x - px) / sp, Y = (plane.y - py) / sp;
        const double w = p[6] * X + p[7] * Y + 1.0;
        if (!(w > 1e-9)) return false;
        const double u = (p[0] * X + p[1] * Y + p[2]) / w;
        const double v = (p[3] * X + p[4] * Y + p[5]) / w;
        const cv::Point2d flat(s * u + cx, s * v + cy);
        const pitch::LensDistortion l = lens(p);
        img = l.distort(flat);
        if (!std::isfinite(img.x) || !std::isfinite(img.y)) return false;
        if (!jac) return true;
        const cv::Matx22d D = l.distort_derivative(flat, img);
        const double k = s / w;
        const double du[8] = {k * X, k * Y, k, 0, 0, 0, -k * u * X, -k * u * Y};
        const double dv[8] = {0, 0, 0, k * X, k * Y, k, -k * v * X, -k * v * Y};
        for (int i = 0; i < 8; ++i) {
            (*jac)(0, i) = D(0, 0) * du[i] + D(0, 1) * dv[i];
            (*jac)(1, i) = D(1, 0) * du[i] + D(1, 1) * dv[i];
        }
        const cv::Point2d dk =
            (pitch::LensDistortion::for_image(size, p[8] + 1e-6).distort(flat) - img) * 1e6;
        (*jac)(0, 8) = dk.x;
        (*jac)(1, 8) = dk.y;
        return true;
    }
};

// One size: the clicks' homography aligned with the paint, then scored.
SizeOnLines score_one(const LineCentreField& field, cv::Size size,
                      const std::vector<cv::Point2d>& clicks, const SizedClicks& cand, double f) {
    SizeOnLines out{cand.length, cand.width, false, 0, 0};
    cv::Mat G;
    try {
        G = cv::findHomography(cand.plane, clicks, 0);
    } catch (const cv::Exception&) {
        return out;
    }
    if (G.empty()) return out;
    Map m;
    m.s = std::max(size.width, size.height) / 2.0;
    m.cx = size.width / 2.0;
    m.cy = size.height / 2.0;
    m.size = size;
    m.sp = cand.length * 6.0;
    for (const auto& q : cand.plane) {
        m.px += q.x / double(cand.plane.size());
        m.py += q.y / double(cand.plane.size());
    }
    Params p = m.start(cv::Matx33d(G));
    if (!std::all_of(p.val, p.val + kParams, [](double v) { return std::isfinite(v); })) return out;
    cv::Point2d ground(0, 0);
    for (const auto& c : clicks) ground += c * (1.0 / double(clicks.size()));

    const auto model = pitch::pitch_line_model({cand.length, cand.width});
    const auto samples = pitch::sample_lines_in_image(
        model, cand.width, pitch::orient_to_ground(m.image_to_plane(p), ground), size, 10.0 * f,
        2.0);
    if (samples.empty()) return out;

    std::vector<detail::PaintAnchor> held;
    held.reserve(clicks.size());
    for (std::size_t i = 0; i < clicks.size(); ++i) held.push_back({cand.plane[i], clicks[i]});
    detail::PaintSchedule schedule;
    // Coarse to fine, as the refinement of a fit does: a wide basin first.
    schedule.stages = {20.0 * f, 10.0 * f, 5.0 * f};
    schedule.iterations = 8;
    schedule.tries = 6;
    schedule.converged = 1e-5;
    schedule.anchor_weight = 4.0;
    schedule.tolerance_px = 10.0 * f;
    schedule.free_params = kParams;
    auto project = [&](const Params& q, const cv::Point2d& plane, cv::Point2d& img, Jacobian* J) {
        return m.project(q, plane, img, J);
    };
    p = detail::align_to_paint(p, project, field, samples, held, schedule);

    // The aligned model, sampled afresh: points the alignment moved into or
    // out of the photo count as they now lie.
    const double cap = 10.0 * f;
    const pitch::LensDistortion lens = m.lens(p);
    const cv::Matx33d H = pitch::orient_to_ground(m.image_to_plane(p), lens.undistort(ground));
    const auto now = sample_lines_in_image(model, cand.width, H, size, 6.0 * f, 2.0, lens);
    if (now.empty()) return out;
    double sum = 0;
    for (const auto& s : now) {
        cv::Point2d img;
        sum += m.project(p, s.plane, img, nullptr) ? std::min(field.distance(img), cap) : cap;
    }
    out.fitted = true;
    out.samples = int(now.size());
    out.mean_px = sum / double(now.size());
    return out;
}

}  // namespace

std::vector<SizeOnLines> score_sizes_on_lines(const cv::Mat& img_bgr,
                                              const std::vector<cv::Point2d>& clicks,
                                              const std::vector<SizedClicks>& candidates) {
    std::vector<SizeOnLines> out;
    if (img_bgr.type() != CV_8UC3 || candidates.empty() || clicks.size() < 4) {
        for (const auto& c : candidates) out.push_back({c.length, c.width, false, 0, 0});
        return out;
    }
    // The paint is looked for in a smaller copy of the photo: finding it is
    // most of the time, and the comparison of sizes needs no finer detail.
    const double shrink =
        std::min(1.0, kWorkingSide / double(std::max(img_bgr.cols, img_bgr.rows)));
    cv::Mat work = img_bgr;
    if (shrink < 1) cv::resize(img_bgr, work, cv::Size(), shrink, shrink, cv::INTER_AREA);
    std::vector<cv::Point2d> at;
    at.reserve(clicks.size());
    for (const auto& c : clicks) at.push_back(c * shrink);
    const cv::Size size = work.size();
    // Distances scale with the photo: a 1080p broadcast frame is the unit.
    const double f = std::max(size.width, size.height) / 1920.0;
    // The paint is looked for on the largest candidate pitch (and a margin)
    // as its clicks place it: the lines of every candidate lie within.
    const auto largest = std::max_element(
        candidates.begin(), candidates.end(),
        [](const auto& a, const auto& b) { return a.length * a.width < b.length * b.width; });
    cv::Mat region;
    try {
        const cv::Mat G = cv::findHomography(largest->plane, at, 0);
        if (!G.empty()) {
            cv::Point2d ground(0, 0);
            for (const auto& c : at) ground += c * (1.0 / double(at.size()));
            const cv::Matx33d H = pitch::orient_to_ground(cv::Matx33d(G).inv(), ground);
            region = pitch_region_in_image({H, {}}, size, largest->length, largest->width, 3.0);
        }
    } catch (const cv::Exception&) {
        region.release();
    }
    const LineCentreField field(work, region, 6.0 * f);
    out.reserve(candidates.size());
    for (const auto& c : candidates)
        out.push_back(c.plane.size() == clicks.size()
                          ? score_one(field, size, at, c, f)
                          : SizeOnLines{c.length, c.width, false, 0, 0});
    return out;
}

std::optional<SizePick> pick_size_on_lines(
    const cv::Mat& img_bgr, const std::vector<cv::Point2d>& clicks,
    const std::vector<ClickedSize>& sizes,
    const std::function<std::vector<cv::Point2d>(int, int)>& plane_points,
    std::optional<std::pair<int, int>> reference) {
    if (sizes.empty()) return std::nullopt;
    double least = std::numeric_limits<double>::infinity();
    for (const auto& s : sizes) least = std::min(least, s.click_cost);
    std::vector<std::size_t> near;
    std::set<std::pair<int, int>> seen;
    for (std::size_t i = 0; i < sizes.size(); ++i)
        if (sizes[i].click_cost <= least + kValleyCost &&
            seen.insert({sizes[i].length, sizes[i].width}).second)
            near.push_back(i);
    std::stable_sort(near.begin(), near.end(), [&](std::size_t a, std::size_t b) {
        return sizes[a].click_cost < sizes[b].click_cost;
    });
    if (near.size() > kMostOnLines) near.resize(kMostOnLines);
    std::vector<SizedClicks> sized;
    sized.reserve(near.size());
    for (std::size_t i : near)
        sized.push_back({double(sizes[i].length), double(sizes[i].width),
                         plane_points(sizes[i].length, sizes[i].width)});
    if (reference)
        sized.push_back({double(reference->first), double(reference->second),
                         plane_points(reference->first, reference->second)});
    const std::vector<SizeOnLines> scored = score_sizes_on_lines(img_bgr, clicks, sized);
    double closest = std::numeric_limits<double>::infinity();
    for (std::size_t k = 0; k < near.size(); ++k)
        if (scored[k].fitted) closest = std::min(closest, scored[k].mean_px);
    if (!std::isfinite(closest)) return std::nullopt;
    closest = std::max(closest, 1e-3);
    std::optional<SizePick> pick;
    double pick_score = std::numeric_limits<double>::infinity();
    for (std::size_t k = 0; k < near.size(); ++k) {
        if (!scored[k].fitted) continue;
        const double score =
            scored[k].mean_px / closest + kClickWeight * (sizes[near[k]].click_cost - least);
        if (score < pick_score) {
            pick_score = score;
            pick = SizePick{near[k], scored[k].mean_px, std::nullopt};
        }
    }
    if (pick && reference && scored.back().fitted) pick->reference_mean_px = scored.back().mean_px;
    return pick;
}

}  // namespace calibration
