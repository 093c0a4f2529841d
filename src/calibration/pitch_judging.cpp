#include "calibration/pitch_judging.hpp"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

#include "calibration/centre_circle.hpp"
#include "calibration/line_refinement.hpp"
#include "calibration/search_camera.hpp"
#include "pitch/coordinates.hpp"
#include "pitch/pitch_dims.hpp"

namespace calibration {

namespace {

// What a claim needs: share of the model on paint, model lines confirmed
// (one fewer with the centre circle on the photo's), share of the photo's
// lines explained, share of the model on the pitch's grass, share of the
// grass inside the pitch, and how far across the photo the model in view
// reaches (right claims reach half of it and more). Right claims put nine in
// ten of the model on the grass and 98 % of the grass inside; pitches drawn
// partly into the stands or the boards (a yellow crowd and yellow boards
// under floodlight pass for grass) reach 0.80 to 0.83 and 0.88 to 0.95.
constexpr double kMinOnPaint = 0.75, kMinLinesOnPaint = 5.0, kMinExplained = 0.3,
                 kMinModelOnGrass = 0.88, kMinGrassInside = 0.93, kMinSpread = 0.25;
// The photo's area inside the pitch is grass but for the players and the
// broadcaster's captions: right claims 0.97 and more, a pitch stretched over
// the stands beyond the far touchline 0.67.
constexpr double kMinPitchOnGrass = 0.9;
// A close view shows only three or four of the model's lines. With every one
// of them on the paint, and the model on the paint and the photo's lines
// explained at these stricter bars, they pin the pitch as five lines do
// (right close views of either World Cup match reach 0.79 and more of both;
// wrong ones seen with all their lines on paint stay at 0.67 and below).
constexpr double kCloseOnPaint = 0.75, kCloseExplained = 0.75;
// Seven model lines or more confirmed pin the pitch many times over; worn or
// hidden paint then lowers the share on paint without making it doubtful
// (right claims of five matches from 0.65 up, no wrong one passes the grass).
constexpr int kManyLines = 7;
constexpr double kManyLinesOnPaint = 0.65;

// How far apart two homographies put the photo on the pitch: the largest
// distance, in metres, between where they map a grid of grass points.
double disagreement_m(const cv::Matx33d& a, const cv::Matx33d& b,
                      const std::vector<cv::Point2d>& probes) {
    double worst = 0;
    for (const auto& p : probes) {
        const cv::Vec3d u = a * cv::Vec3d(p.x, p.y, 1), v = b * cv::Vec3d(p.x, p.y, 1);
        const cv::Point2d pu(u[0] / u[2], u[1] / u[2]), pv(v[0] / v[2], v[1] / v[2]);
        worst = std::max(worst, cv::norm(pu - pv) / pitch::SCALE_PX_PER_M);
    }
    return worst;
}

// Share of the photo's long lines, by painted length, that lie on the
// projected model.
double explained_share(const cv::Matx33d& G, const std::vector<pitch::PitchLine>& model,
                       double width, const std::vector<ImageLine>& lines, cv::Size size,
                       double unit) {
    const double sc = scoring_scale(size);
    const cv::Size small(static_cast<int>(std::lround(size.width * sc)),
                         static_cast<int>(std::lround(size.height * sc)));
    cv::Mat canvas(small, CV_8U, cv::Scalar(255));
    const auto samples = pitch::sample_lines_in_image(model, width, G, size, 3.0, -200.0);
    const cv::Matx33d inv = G.inv();
    for (const auto& s : samples) {
        const cv::Vec3d v = inv * cv::Vec3d(s.plane.x, s.plane.y, 1);
        const cv::Point p(static_cast<int>(std::lround(v[0] / v[2] * sc)),
                          static_cast<int>(std::lround(v[1] / v[2] * sc)));
        if (p.inside(cv::Rect(0, 0, small.width, small.height))) canvas.at<uchar>(p) = 0;
    }
    cv::Mat dist;
    cv::distanceTransform(canvas, dist, cv::DIST_L2, 3);
    double on = 0, total = 0;
    for (const auto& line : lines) {
        const double span = cv::norm(line.p1 - line.p0);
        const int n = std::max(2, int(span / (10 * unit)));
        for (int k = 0; k <= n; ++k) {
            const cv::Point2d p = line.p0 + (line.p1 - line.p0) * (double(k) / n);
            const int x = static_cast<int>(std::lround(p.x * sc)),
                      y = static_cast<int>(std::lround(p.y * sc));
            if (x < 0 || y < 0 || x >= small.width || y >= small.height) continue;
            total += 1;
            if (dist.at<float>(y, x) <= 4.0) on += 1;
        }
    }
    return total > 0 ? on / total : 0;
}

// Share of the model's points in the photo that lie on the grass: a pitch
// drawn on the trees or the stands beyond the grass is not this one, however
// much bright texture its lines meet there.
double model_on_grass(const cv::Matx33d& H, const std::vector<pitch::PitchLine>& model,
                      double width, const cv::Mat& small_grass, double sc) {
    const cv::Size small = small_grass.size();
    const cv::Size full(int(std::lround(small.width / sc)), int(std::lround(small.height / sc)));
    const auto samples = pitch::sample_lines_in_image(model, width, H, full, 6.0);
    const cv::Matx33d inv = H.inv();
    int on = 0;
    for (const auto& s : samples) {
        const cv::Vec3d v = inv * cv::Vec3d(s.plane.x, s.plane.y, 1);
        const cv::Point q(int(v[0] / v[2] * sc), int(v[1] / v[2] * sc));
        on += q.inside(cv::Rect(0, 0, small.width, small.height)) && small_grass.at<uchar>(q) > 0;
    }
    return samples.empty() ? 0 : double(on) / double(samples.size());
}

// How far, in scoring-size pixels, `H` draws the centre circle from the
// photo's on average (infinite with a point behind the camera).
double circle_offset(const cv::Matx33d& H, const cv::RotatedRect& circle, double L, double W,
                     double sc) {
    const double R = pitch::scaled_pitch_dims(L, W).circle_radius;
    const cv::Matx33d inv = H.inv();
    double off = 0;
    int n = 0;
    for (int k = 0; k < 36; ++k) {
        const double t = 2 * CV_PI * k / 36;
        const cv::Point2d f =
            pitch::field_to_plane({L / 2 + R * std::cos(t), W / 2 + R * std::sin(t)}, W);
        const cv::Vec3d v = inv * cv::Vec3d(f.x, f.y, 1);
        if (!(v[2] > 0)) return INFINITY;
        off += ellipse_distance(circle, cv::Point(int(std::lround(v[0] / v[2] * sc)),
                                                  int(std::lround(v[1] / v[2] * sc))));
        ++n;
    }
    return n > 0 ? off / n : INFINITY;
}

// Share of the photo's area that the pitch covers that is grass (on a grid
// at the scoring size, 1 m inside the lines): a pitch stretched over the
// stands beyond the far touchline covers seats, however few of its lines run
// there.
double pitch_on_grass(const cv::Matx33d& H, const cv::Mat& small_grass, double sc, double L,
                      double W) {
    const int step = std::max(4, small_grass.cols / 80);
    int inside = 0, on = 0;
    for (int y = step / 2; y < small_grass.rows; y += step)
        for (int x = step / 2; x < small_grass.cols; x += step) {
            const cv::Vec3d v = H * cv::Vec3d(x / sc, y / sc, 1);
            if (!(v[2] > 0)) continue;
            // Plane pixels to metres from the far-left corner.
            const double fx = v[0] / v[2] / pitch::SCALE_PX_PER_M,
                         fy = v[1] / v[2] / pitch::SCALE_PX_PER_M;
            if (fx < 1 || fx > L - 1 || fy < 1 || fy > W - 1) continue;
            ++inside;
            on += small_grass.at<uchar>(y, x) > 0;
        }
    return inside > 0 ? double(on) / inside : 0;
}

// How much of the photo the model's lines in view reach across: their
// extent over the photo's, the lesser of the two directions. A pitch drawn
// along one edge of the photo, its lines bunched in a strip, is judged on
// too little of the photo to be told from a wrong one.
double model_spread(const cv::Matx33d& H, const std::vector<pitch::PitchLine>& model, double W,
                    cv::Size size) {
    const auto samples = pitch::sample_lines_in_image(model, W, H, size, 6.0);
    if (samples.empty()) return 0;
    const cv::Matx33d inv = H.inv();
    double x0 = INFINITY, x1 = -INFINITY, y0 = INFINITY, y1 = -INFINITY;
    for (const auto& s : samples) {
        const cv::Vec3d v = inv * cv::Vec3d(s.plane.x, s.plane.y, 1);
        const double x = v[0] / v[2], y = v[1] / v[2];
        x0 = std::min(x0, x);
        x1 = std::max(x1, x);
        y0 = std::min(y0, y);
        y1 = std::max(y1, y);
    }
    return std::min((x1 - x0) / size.width, (y1 - y0) / size.height);
}

// The refinement looks for paint at the bar the photo's lines were found with.
LineRefinementOptions paint_options(const JudgingGround& g) {
    LineRefinementOptions o;
    o.min_contrast = g.photo.contrast;
    o.paler_paint = true;
    return o;
}

// `H` pulled onto the paint, at the scoring size (`H` of that size) or at
// full size: onto the centres found beforehand when the search has them.
LineRefinement refine_to_paint(const JudgingGround& g, bool at_scoring_size, const cv::Matx33d& H) {
    const std::optional<LineCentreField>& given =
        at_scoring_size ? g.photo.small_paint : g.photo.full_paint;
    const cv::Mat& photo = at_scoring_size ? g.photo.small : g.img_bgr;
    if (given)
        return refine_homography_to_lines(*given, photo.size(), H, {}, g.L, g.W, paint_options(g));
    return refine_homography_to_lines(photo, H, {}, g.L, g.W, paint_options(g));
}

}  // namespace

// Image points of the grass on a coarse grid.
std::vector<cv::Point2d> grass_points(const cv::Mat& mask, int step) {
    std::vector<cv::Point2d> out;
    for (int y = step / 2; y < mask.rows; y += step)
        for (int x = step / 2; x < mask.cols; x += step)
            if (mask.at<uchar>(y, x)) out.emplace_back(x, y);
    return out;
}

void refine_candidates(const JudgingGround& g, std::vector<Hypothesis>& pool, std::size_t count,
                       std::vector<Judged>& judged) {
    const double sc = g.photo.sc;
    const cv::Matx33d to_small(sc, 0, 0, 0, sc, 0, 0, 0, 1);
    const std::size_t keep = std::min<std::size_t>(pool.size(), 60);
    std::partial_sort(pool.begin(), pool.begin() + long(keep), pool.end(),
                      [](const Hypothesis& a, const Hypothesis& b) { return a.score > b.score; });
    std::vector<Hypothesis> chosen;
    for (std::size_t i = 0; i < keep && chosen.size() < count; ++i) {
        const Hypothesis& h = pool[i];
        if (share_inside(h.G, g.grass, g.L, g.W, 5.0) < 0.6) continue;
        bool distinct = true;
        for (const auto& c : chosen) distinct = distinct && disagreement_m(h.G, c.G, g.grass) > 3.0;
        if (distinct) chosen.push_back(h);
    }
    for (const auto& c : chosen) {
        const LineRefinement r = refine_to_paint(g, true, c.G * to_small.inv());
        const LineAlignment& a = r.kept ? r.after : r.before;
        const double share = a.samples > 0 ? double(a.aligned) / a.samples : 0;
        const double quality = share * std::min(1.0, a.lines_aligned / kMinLinesOnPaint);
        judged.push_back(
            {quality, c.G, (r.kept ? r.plane_from_image : c.G * to_small.inv()) * to_small});
    }
    std::stable_sort(judged.begin(), judged.end(),
                     [](const Judged& a, const Judged& b) { return a.quality > b.quality; });
}

// The largest piece of grass: trees or a neighbouring field can be as
// green, but lie apart from it.
cv::Mat pitch_grass(const cv::Mat& small_mask) {
    cv::Mat labels;
    cv::Mat grass = labels == largest_piece_label(small_mask, labels);
    cv::dilate(grass, grass, cv::getStructuringElement(cv::MORPH_ELLIPSE, {9, 9}));
    return grass;
}

Assessed assess(const JudgingGround& g, const cv::Mat& pitch_grass, const Judged& j, double rival) {
    const double L = g.L, W = g.W, sc = g.photo.sc;
    Assessed a;
    // At full size, from the assignment itself and from where the small
    // refinement put it: the two may settle a pixel apart on distant lines;
    // the closer fit to the paint is kept.
    cv::Matx33d start = j.coarse;
    LineRefinement refined = refine_to_paint(g, false, start);
    {
        LineRefinement other = refine_to_paint(g, false, j.refined);
        const bool better = other.kept
                                ? !refined.kept || other.after.mean_px < refined.after.mean_px
                                : !refined.kept;
        if (better) {
            refined = std::move(other);
            start = j.refined;
        }
    }
    a.plane_from_image =
        pitch::orient_to_ground(refined.kept ? refined.plane_from_image : start, g.ground);
    a.camera = pitch::CameraModel(a.plane_from_image);
    a.refinement = refined.summary;
    LineAlignment al = refined.kept ? refined.after : refined.before;
    if (g.lens_view) {
        // The canvas's paint is resampled and its lens only estimated: the
        // photo's own paint, with the lens refined along, tells how well the
        // pitch lies on the lines.
        const LensView& lv = *g.lens_view;
        const pitch::CameraModel start_camera(a.plane_from_image * lv.canvas_from_undistorted,
                                              lv.lens);
        LineRefinementOptions o = paint_options(g);
        o.fit_lens = true;
        const LineRefinement polished =
            refine_homography_to_lines(lv.photo_paint, lv.photo_size, start_camera, {}, L, W, o);
        a.camera = polished.kept ? pitch::CameraModel(polished.plane_from_image, polished.lens)
                                 : start_camera;
        // Oriented to the ground, as the canvas's homography is.
        const cv::Vec3d u = lv.canvas_from_undistorted.inv() * cv::Vec3d(g.ground.x, g.ground.y, 1);
        const cv::Point2d ground = lv.lens.distort({u[0] / u[2], u[1] / u[2]});
        a.camera = a.camera.with_homography(
            pitch::orient_to_ground(a.camera.homography(), a.camera.lens().undistort(ground)));
        al = polished.kept ? polished.after : polished.before;
        a.refinement += "; in the photo: " + polished.summary;
    }
    PitchEvidence& ev = a.evidence;
    ev.on_paint = al.samples > 0 ? double(al.aligned) / al.samples : 0;
    ev.lines_on_paint = al.lines_aligned;
    ev.lines_in_view = al.lines_in_view;
    ev.explained =
        explained_share(a.plane_from_image, g.model, W, g.photo.lines, g.photo.size, g.photo.unit);
    // A wide static camera stands beside the pitch: the run-off at its feet
    // fills the bottom of its picture, and reaches further than 5 m.
    ev.grass_inside = share_inside(a.plane_from_image, g.grass, L, W, g.lens_view ? 10.0 : 5.0);
    ev.model_on_grass = model_on_grass(a.plane_from_image, g.model, W, pitch_grass, sc);
    ev.rival = rival;
    ev.spread = model_spread(a.plane_from_image, g.model, W, g.photo.size);
    ev.pitch_on_grass = pitch_on_grass(a.plane_from_image, pitch_grass, sc, L, W);
    // The centre circle drawn where the photo's circle is pins the scale
    // both ways, as a fifth line would.
    const bool circle_on_circle =
        g.photo.circle && circle_offset(a.plane_from_image, *g.photo.circle, L, W, sc) <= 1.5;
    double lines_needed = kMinLinesOnPaint - (circle_on_circle ? 1.0 : 0.0);
    // A wide view shows most of the model's lines at once: seven of them on
    // the paint are no proof there, and its fit keeps to the paint as well
    // as any (right claims of the wide amateur camera from 0.84 up, a claim
    // 1.8 m off at 0.66).
    // Every model line in view on the paint, five and more, and the circle
    // on the photo's circle pin the pitch as firmly as seven lines do.
    const bool all_in_view = circle_on_circle && ev.lines_on_paint == ev.lines_in_view &&
                             ev.lines_in_view >= kMinLinesOnPaint;
    const bool many = (ev.lines_on_paint >= kManyLines || all_in_view) && !g.lens_view;
    double on_paint_needed = many ? kManyLinesOnPaint : kMinOnPaint;
    double explained_needed = kMinExplained;
    if (ev.lines_in_view >= 3 && ev.lines_in_view < lines_needed &&
        ev.lines_on_paint == ev.lines_in_view) {
        lines_needed = ev.lines_in_view;
        on_paint_needed = kCloseOnPaint;
        explained_needed = kCloseExplained;
    }
    // Each piece of evidence against its threshold; the weakest decides.
    const double margins[] = {
        ev.on_paint / on_paint_needed,       ev.lines_on_paint / lines_needed,
        ev.explained / explained_needed,     ev.model_on_grass / kMinModelOnGrass,
        ev.grass_inside / kMinGrassInside,   ev.spread / kMinSpread,
        ev.pitch_on_grass / kMinPitchOnGrass};
    const double weakest = *std::min_element(std::begin(margins), std::end(margins));
    a.confidence = std::clamp(0.5 * weakest, 0.0, 1.0);
    return a;
}

bool grass_allows(const JudgingGround& g, const cv::Mat& pitch_grass, const Judged& j) {
    const cv::Matx33d G = pitch::orient_to_ground(j.refined, g.ground);
    return model_on_grass(G, g.model, g.W, pitch_grass, g.photo.sc) >= 0.8 * kMinModelOnGrass &&
           share_inside(G, g.grass, g.L, g.W, 5.0) >= 0.8 * kMinGrassInside;
}

}  // namespace calibration
