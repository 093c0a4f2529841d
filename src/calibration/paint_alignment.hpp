// The solver that pulls a projected line model onto the painted lines: shared
// by the refinement of a fit and by the pitch size judged on the lines. The
// model's points are drawn to the nearest line centre (Tukey's biweight,
// coarse to fine), while clicked points hold the map within their tolerance
// (Huber), by damped Gauss-Newton (Levenberg-Marquardt) steps.
#pragma once

#include <algorithm>
#include <cmath>
#include <opencv2/core.hpp>
#include <vector>

#include "calibration/line_refinement.hpp"
#include "pitch/pitch_line_model.hpp"

namespace calibration::detail {

// Tukey's biweight: quadratic near zero, flat beyond c, so players, boards
// and lines the model lacks stop pulling once they are clearly off.
inline double tukey_cost(double r, double c) {
    if (r >= c) return c * c / 6.0;
    const double t = 1.0 - (r / c) * (r / c);
    return c * c / 6.0 * (1.0 - t * t * t);
}
inline double tukey_weight(double r, double c) {
    if (r >= c) return 0.0;
    const double t = 1.0 - (r / c) * (r / c);
    return t * t;
}
// Huber on an anchor's distance from its click: free-ish within tolerance,
// linear beyond, so a single wrong click cannot hold the lines off.
inline double huber_cost(double r, double t) {
    return r <= t ? 0.5 * r * r : t * (r - 0.5 * t);
}
inline double huber_weight(double r, double t) {
    return r <= t ? 1.0 : t / r;
}

// A plane point held near the photo point it was clicked at.
struct PaintAnchor {
    cv::Point2d plane, image;
};

struct PaintSchedule {
    std::vector<double> stages;  // Tukey widths in px, widest first
    int iterations = 15;         // steps per stage at most
    int tries = 8;               // damping increases per step at most
    double converged = 1e-6;     // a relative gain below this ends a stage
    double anchor_weight = 4.0;
    double tolerance_px = 10.0;  // the anchors' Huber threshold
    int free_params = 0;         // the first ones are solved for, the rest held
};

// The parameters `p` moved so that the `samples` of the model lie on the
// line centres of `field`. `project(q, plane, img, jac)` maps a plane point
// under parameters q into the photo (its derivatives into `jac` when not
// null) and says false where the point does not map.
template <int N, class Project>
cv::Vec<double, N> align_to_paint(cv::Vec<double, N> p, const Project& project,
                                  const LineCentreField& field,
                                  const std::vector<pitch::LineSample>& samples,
                                  const std::vector<PaintAnchor>& anchors,
                                  const PaintSchedule& schedule) {
    using Params = cv::Vec<double, N>;
    using Jacobian = cv::Matx<double, 2, N>;
    const double anchor_w = schedule.anchor_weight, tol = schedule.tolerance_px;
    auto total_cost = [&](const Params& q, double c) -> double {
        double cost = 0;
        for (const auto& s : samples) {
            cv::Point2d img;
            if (!project(q, s.plane, img, nullptr)) return INFINITY;
            cost += tukey_cost(field.distance(img), c);
        }
        for (const auto& a : anchors) {
            cv::Point2d img;
            if (!project(q, a.plane, img, nullptr)) return INFINITY;
            cost += anchor_w * huber_cost(cv::norm(img - a.image), tol);
        }
        return cost;
    };

    for (double c : schedule.stages) {
        double lambda = 1e-3;
        double cost = total_cost(p, c);
        for (int it = 0; it < schedule.iterations; ++it) {
            cv::Matx<double, N, N> A = cv::Matx<double, N, N>::zeros();
            Params b = Params::all(0);
            for (const auto& s : samples) {
                cv::Point2d img;
                Jacobian J;
                if (!project(p, s.plane, img, &J)) continue;
                cv::Vec2d g;
                const double d = field.distance(img, &g);
                const double w = tukey_weight(d, c);
                if (w <= 0) continue;
                const cv::Matx<double, 1, N> j = cv::Matx<double, 1, 2>(g[0], g[1]) * J;
                A += w * (j.t() * j);
                b += w * d * Params(j.val);
            }
            for (const auto& a : anchors) {
                cv::Point2d img;
                Jacobian J;
                if (!project(p, a.plane, img, &J)) continue;
                const cv::Vec2d e(img.x - a.image.x, img.y - a.image.y);
                const double w = anchor_w * huber_weight(cv::norm(e), tol);
                A += w * (J.t() * J);
                b += w * (J.t() * e);
            }
            // Held parameters: their rows and columns out of the system.
            for (int l = schedule.free_params; l < N; ++l) {
                for (int i = 0; i < N; ++i) A(i, l) = A(l, i) = 0;
                A(l, l) = 1;
                b[l] = 0;
            }
            bool improved = false;
            for (int tries = 0; tries < schedule.tries && !improved; ++tries) {
                cv::Matx<double, N, N> D = A;
                for (int i = 0; i < N; ++i) D(i, i) += lambda * (A(i, i) + 1e-9);
                Params step;
                if (!cv::solve(D, -b, step, cv::DECOMP_CHOLESKY)) {
                    lambda *= 10;
                    continue;
                }
                const Params trial = p + step;
                const double trial_cost = total_cost(trial, c);
                if (trial_cost < cost) {
                    const double gain = cost - trial_cost;
                    p = trial;
                    cost = trial_cost;
                    lambda = std::max(lambda / 3, 1e-7);
                    improved = true;
                    if (gain < schedule.converged * cost) it = schedule.iterations;  // converged
                } else {
                    lambda *= 10;
                }
            }
            if (!improved) break;
        }
    }
    return p;
}

}  // namespace calibration::detail
