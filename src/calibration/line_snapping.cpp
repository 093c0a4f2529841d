/*
 * Replaces a rough click by the intersection of two painted lines. A square around the click is
 * reduced to paint centre pixels, and strongest_line searches that one point list twice: random
 * pairs propose lines, the best supported one is refitted, and the second search leaves out the
 * first line's pixels and direction. Points stay in window coordinates until the window's corner
 * is added to the result. Too little support at a step ends the search with nullopt.
 */
#include "calibration/line_snapping.hpp"

#include <cmath>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "calibration/line_refinement.hpp"

namespace calibration {

namespace {

struct FittedLine {
    cv::Point2d point, dir;  // a point on the line and its unit direction
    // Indices into the full point list, not into the free points, so the caller can mark them in
    // `used`.
    std::vector<int> inliers;
};

// Perpendicular distance as a cross product, right only while dir has unit length: with dir (1, 0)
// through the origin, (5, 3) gives |5*0 - 3*1| = 3.
double distance_to(const FittedLine& l, const cv::Point2d& p) {
    const cv::Point2d d = p - l.point;
    return std::abs(d.x * l.dir.y - d.y * l.dir.x);
}

// Total least squares through the chosen points.
FittedLine fit_points(const std::vector<cv::Point2d>& pts, const std::vector<int>& idx) {
    std::vector<cv::Point2f> chosen;
    chosen.reserve(idx.size());
    for (int i : idx) chosen.emplace_back(float(pts[i].x), float(pts[i].y));
    cv::Vec4f l;
    cv::fitLine(chosen, l, cv::DIST_L2, 0, 0.01, 0.01);
    // fitLine returns the direction first and the point second, hence the swapped halves.
    return {{l[2], l[3]}, {l[0], l[1]}, idx};
}

// The line with the most centre pixels within `band` px, among lines through
// pairs of points, refitted to its inliers; `avoid` excludes directions
// within `min_angle` of an earlier line.
std::optional<FittedLine> strongest_line(const std::vector<cv::Point2d>& pts,
                                         const std::vector<bool>& used, double band,
                                         int min_support, const FittedLine* avoid,
                                         double min_angle_rad, cv::RNG& rng) {
    std::vector<int> free;
    for (int i = 0; i < int(pts.size()); ++i)
        if (!used[i]) free.push_back(i);
    if (int(free.size()) < min_support) return std::nullopt;
    const double min_cos = std::cos(min_angle_rad);
    std::optional<FittedLine> best;
    for (int it = 0; it < 300; ++it) {
        const int a = free[rng.uniform(0, int(free.size()))];
        const int b = free[rng.uniform(0, int(free.size()))];
        const cv::Point2d d = pts[b] - pts[a];
        const double len = cv::norm(d);
        // Also rejects the same point drawn twice, which would divide by zero below.
        if (len < 6) continue;
        FittedLine cand{pts[a], d / len, {}};
        // A line's direction has no sign, hence the absolute value. At 25 degrees min_cos is about
        // 0.906, so a candidate 10 degrees off (0.985) is skipped.
        if (avoid && std::abs(cand.dir.dot(avoid->dir)) > min_cos) continue;
        for (int i : free)
            if (distance_to(cand, pts[i]) <= band) cand.inliers.push_back(i);
        if (!best || cand.inliers.size() > best->inliers.size()) best = std::move(cand);
    }
    if (!best || int(best->inliers.size()) < min_support) return std::nullopt;
    // Refitting shifts the line, so its inliers are gathered anew from the free points and may
    // grow or shrink; the support test is repeated for that reason.
    for (int round = 0; round < 2; ++round) {
        FittedLine refit = fit_points(pts, best->inliers);
        refit.inliers.clear();
        for (int i : free)
            if (distance_to(refit, pts[i]) <= band) refit.inliers.push_back(i);
        if (int(refit.inliers.size()) < min_support) return std::nullopt;
        best = std::move(refit);
    }
    // The refit may have turned the line towards the excluded direction.
    if (avoid && std::abs(best->dir.dot(avoid->dir)) > min_cos) return std::nullopt;
    // A line needs length, not just a clump of pixels.
    double lo = INFINITY, hi = -INFINITY;
    for (int i : best->inliers) {
        const double t = (pts[i] - best->point).dot(best->dir);
        lo = std::min(lo, t);
        hi = std::max(hi, t);
    }
    if (hi - lo < 12) return std::nullopt;
    return best;
}

}  // namespace

std::optional<cv::Point2d> snap_to_line_crossing(const cv::Mat& img_bgr, double x, double y,
                                                 const LineCrossingOptions& o) {
    if (img_bgr.empty() || img_bgr.type() != CV_8UC3) return std::nullopt;
    if (!std::isfinite(x) || !std::isfinite(y) || x < 0 || y < 0 || x >= img_bgr.cols ||
        y >= img_bgr.rows)
        return std::nullopt;
    const int cx = int(std::lround(x)), cy = int(std::lround(y));
    const cv::Rect roi =
        cv::Rect(cx - o.window, cy - o.window, 2 * o.window + 1, 2 * o.window + 1) &
        cv::Rect(0, 0, img_bgr.cols, img_bgr.rows);
    if (roi.width < 10 || roi.height < 10) return std::nullopt;
    const cv::Mat win = img_bgr(roi);
    const cv::Mat centres =
        line_centres(line_paint_mask(win, cv::Mat(), o.max_half_width), o.max_half_width);
    std::vector<cv::Point> nz;
    cv::findNonZero(centres, nz);
    std::vector<cv::Point2d> pts(nz.begin(), nz.end());
    if (int(pts.size()) < 2 * o.min_support) return std::nullopt;

    // The fixed seed makes the same photo and click give the same answer.
    cv::RNG rng(0x5eed);
    std::vector<bool> used(pts.size(), false);
    const double min_angle = o.min_angle_deg * CV_PI / 180.0;
    const auto first = strongest_line(pts, used, 1.5, o.min_support, nullptr, min_angle, rng);
    if (!first) return std::nullopt;
    // The crossing region belongs to both lines: only the first's own band is
    // taken away, so the second still sees its pixels on either side.
    for (int i : first->inliers) used[i] = true;
    const auto second = strongest_line(pts, used, 1.5, o.min_support, &*first, min_angle, rng);
    if (!second) return std::nullopt;

    // Crossing of p1 + s d1 and p2 + t d2.
    const cv::Point2d d1 = first->dir, d2 = second->dir, w = second->point - first->point;
    // Sine of the angle between the two unit directions, near zero for parallel lines.
    const double den = d1.x * d2.y - d1.y * d2.x;
    if (std::abs(den) < 1e-9) return std::nullopt;
    // From crossing both sides with d2, which removes t: p1 (0, 5), d1 (1, 0), p2 (7, 0), d2 (0,
    // 1) give w (7, -5), den 1, s 7 and the crossing (7, 5).
    const double s = (w.x * d2.y - w.y * d2.x) / den;
    const cv::Point2d hit = first->point + s * d1 + cv::Point2d(roi.x, roi.y);
    if (cv::norm(hit - cv::Point2d(x, y)) > o.snap_radius) return std::nullopt;
    return hit;
}

}  // namespace calibration
