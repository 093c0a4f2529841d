#include "calibration/centre_circle.hpp"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

namespace calibration {

// Distance in px from a point to an ellipse, along the ray from its centre.
double ellipse_distance(const cv::RotatedRect& e, const cv::Point& p) {
    const double a = e.size.width / 2.0, b = e.size.height / 2.0;
    const double th = e.angle * CV_PI / 180.0, c = std::cos(th), s = std::sin(th);
    const double dx = p.x - e.center.x, dy = p.y - e.center.y;
    const double u = c * dx + s * dy, v = -s * dx + c * dy;
    const double rho = std::hypot(u, v);
    if (rho < 1e-9) return std::min(a, b);
    const double cu = u / rho, cv_ = v / rho;
    return std::abs(rho - 1.0 / std::sqrt(cu * cu / (a * a) + cv_ * cv_ / (b * b)));
}

// The painted centre circle at the scoring size, if the photo shows most of
// it: the line centres left once the long straight lines are taken out, in
// pieces that lie on one wide, flat ellipse (the circle seen from the side of
// the pitch), together going round most of its width.
std::optional<cv::RotatedRect> centre_circle(const cv::Mat& centres,
                                             const std::vector<cv::Vec4i>& long_lines) {
    cv::Mat rest = centres.clone();
    for (const auto& v : long_lines) cv::line(rest, {v[0], v[1]}, {v[2], v[3]}, cv::Scalar(0), 5);
    cv::Mat joined;
    cv::dilate(rest, joined, cv::getStructuringElement(cv::MORPH_RECT, {3, 3}));
    cv::Mat labels, stats, centroids;
    const int n = cv::connectedComponentsWithStats(joined, labels, stats, centroids, 8, CV_32S);
    const int min_extent = std::max(12, centres.cols / 40);
    std::vector<std::vector<cv::Point>> arcs;
    std::vector<cv::Point> all;
    for (int k = 1; k < n; ++k) {
        const int w = stats.at<int>(k, cv::CC_STAT_WIDTH), h = stats.at<int>(k, cv::CC_STAT_HEIGHT);
        if (std::max(w, h) < min_extent) continue;
        const cv::Rect box(stats.at<int>(k, cv::CC_STAT_LEFT), stats.at<int>(k, cv::CC_STAT_TOP), w,
                           h);
        std::vector<cv::Point> pts;
        for (int y = box.y; y < box.y + box.height; ++y)
            for (int x = box.x; x < box.x + box.width; ++x)
                if (labels.at<int>(y, x) == k && rest.at<uchar>(y, x)) pts.emplace_back(x, y);
        if (pts.size() < std::size_t(min_extent)) continue;
        all.insert(all.end(), pts.begin(), pts.end());
        arcs.push_back(std::move(pts));
    }
    auto plausible = [&](const cv::RotatedRect& e) {
        const double major = std::max(e.size.width, e.size.height);
        const double minor = std::min(e.size.width, e.size.height);
        if (!(minor > 6) || minor < 0.15 * major || major > 0.8 * centres.cols ||
            major < 0.08 * centres.cols)
            return false;
        // Seen from the stands, the circle is wider than tall.
        const double th = e.angle * CV_PI / 180.0;
        const double along_x = e.size.width >= e.size.height ? std::cos(th) : std::sin(th);
        return std::abs(along_x) > 0.85;
    };
    auto near = [&](const cv::RotatedRect& e, double tol) {
        std::vector<cv::Point> in;
        for (const auto& p : all)
            if (ellipse_distance(e, p) <= tol) in.push_back(p);
        return in;
    };
    std::optional<cv::RotatedRect> best;
    std::size_t best_support = 0;
    auto consider = [&](const std::vector<cv::Point>& pts) {
        if (pts.size() < 6) return;
        cv::RotatedRect e = cv::fitEllipse(pts);
        if (!plausible(e)) return;
        // Pulled onto every piece of paint that lies on it.
        for (const double tol : {3.0, 1.5}) {
            const auto in = near(e, tol);
            if (in.size() < 6) return;
            e = cv::fitEllipse(in);
            if (!plausible(e)) return;
        }
        const auto in = near(e, 1.5);
        if (in.size() <= best_support) return;
        // Round most of its width, not along one flat stretch.
        const double major = std::max(e.size.width, e.size.height);
        int lo = centres.cols, hi = 0;
        for (const auto& p : in) {
            lo = std::min(lo, p.x);
            hi = std::max(hi, p.x);
        }
        if (hi - lo < 0.6 * major) return;
        // Paint all the way round it: most of the ellipse has paint nearby.
        constexpr int steps = 72;
        const double a = e.size.width / 2.0, b = e.size.height / 2.0;
        const double ct = std::cos(e.angle * CV_PI / 180.0), st = std::sin(e.angle * CV_PI / 180.0);
        int covered = 0;
        for (int k = 0; k < steps; ++k) {
            const double t = 2 * CV_PI * k / steps;
            const double x = e.center.x + a * std::cos(t) * ct - b * std::sin(t) * st;
            const double y = e.center.y + a * std::cos(t) * st + b * std::sin(t) * ct;
            covered += std::any_of(in.begin(), in.end(), [&](const cv::Point& p) {
                return std::abs(p.x - x) + std::abs(p.y - y) < 4;
            });
        }
        if (covered < steps / 2) return;
        best = e;
        best_support = in.size();
    };
    for (std::size_t i = 0; i < arcs.size(); ++i) {
        consider(arcs[i]);
        for (std::size_t j = i + 1; j < arcs.size(); ++j) {
            std::vector<cv::Point> both = arcs[i];
            both.insert(both.end(), arcs[j].begin(), arcs[j].end());
            consider(both);
        }
    }
    // Grown onto paint a little further off, in case the pieces it came
    // from pulled it short.
    for (int round = 0; best && round < 3; ++round) {
        const auto wide = near(*best, 4.0);
        if (wide.size() < 6) break;
        cv::RotatedRect e = cv::fitEllipse(wide);
        const auto close = near(e, 1.5);
        if (close.size() < 6) break;
        e = cv::fitEllipse(close);
        if (!plausible(e)) break;
        const std::size_t support = near(e, 1.5).size();
        if (support <= best_support) break;
        best = e;
        best_support = support;
    }
    return best;
}

// Where the image line through `p` along `d` meets an ellipse: the entry
// and exit points in order along `d`.
std::optional<std::pair<cv::Point2d, cv::Point2d>> line_meets_ellipse(const cv::RotatedRect& e,
                                                                      const cv::Point2d& p,
                                                                      const cv::Point2d& d) {
    const double a = e.size.width / 2.0, b = e.size.height / 2.0;
    const double th = e.angle * CV_PI / 180.0, c = std::cos(th), s = std::sin(th);
    auto to_unit = [&](const cv::Point2d& q, bool direction) {
        const double dx = q.x - (direction ? 0.0 : e.center.x);
        const double dy = q.y - (direction ? 0.0 : e.center.y);
        return cv::Point2d((c * dx + s * dy) / a, (-s * dx + c * dy) / b);
    };
    const cv::Point2d u = to_unit(p, false), v = to_unit(d, true);
    // |u + t v|^2 = 1
    const double A = v.dot(v), B = 2 * u.dot(v), C = u.dot(u) - 1;
    const double disc = B * B - 4 * A * C;
    if (!(A > 0) || disc <= 0) return std::nullopt;
    const double t0 = (-B - std::sqrt(disc)) / (2 * A), t1 = (-B + std::sqrt(disc)) / (2 * A);
    return std::make_pair(p + d * t0, p + d * t1);
}

// The image conic of an ellipse: x^T C x = 0.
cv::Matx33d ellipse_conic(const cv::RotatedRect& e) {
    const double a = e.size.width / 2.0, b = e.size.height / 2.0;
    const double th = e.angle * CV_PI / 180.0, c = std::cos(th), s = std::sin(th);
    const cv::Matx22d R(c, -s, s, c);
    const cv::Matx22d M = R * cv::Matx22d(1 / (a * a), 0, 0, 1 / (b * b)) * R.t();
    const cv::Vec2d o(e.center.x, e.center.y);
    const cv::Vec2d Mo = M * o;
    return {M(0, 0), M(0, 1), -Mo[0], M(1, 0), M(1, 1), -Mo[1], -Mo[0], -Mo[1], o.dot(Mo) - 1};
}

}  // namespace calibration
