/*
 * Maps points between a camera's photo and a flat plane, through a division-model lens and a 3 x 3
 * homography. Photo pixels are undistorted first and then go through the homography; the way back
 * applies the inverse homography and then distort(), so the two paths mirror each other. The point
 * and vector overloads all end in two templates, which skip the lens when there is none. The last
 * functions build on plane_to_image() to trace polylines and to measure, by small steps, how
 * ground metres show in the photo.
 */
#include "pitch/camera_model.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "pitch/coordinates.hpp"

namespace pitch {

// Half the diagonal is the unit of radius, so the corners lie at 1: a 1920 x 1080 image has its
// centre at (960, 540) and a radius of about 1101.5. The floor of 1 keeps later divisions valid
// for an empty size.
LensDistortion LensDistortion::for_image(cv::Size size, double k, double k2) {
    LensDistortion d;
    d.k = k;
    d.k2 = k2;
    d.centre = {size.width / 2.0, size.height / 2.0};
    d.radius = std::max(1.0, std::hypot(size.width, size.height) / 2.0);
    return d;
}

// Moves a point along its ray from the centre, dividing its radius by 1 + k r^2 + k2 r^4. With k =
// -0.1 and k2 = 0, a point at radius 1 goes to 1 / 0.9 = 1.111.
cv::Point2d LensDistortion::undistort(const cv::Point2d& p) const {
    if (none()) return p;
    const cv::Point2d d = (p - centre) * (1.0 / radius);
    const double r2 = d.dot(d);
    return centre + d * (radius / (1.0 + k * r2 + k2 * r2 * r2));
}

namespace {

// The smallest positive root of a s^2 + b s + 1, infinite when there is none.
double smallest_positive_root(double a, double b) {
    if (a == 0) return b < 0 ? -1.0 / b : INFINITY;
    // Adding terms of one sign in q avoids cancellation; the roots are then q / a and 1 / q. For a
    // = 2, b = -3: disc = 1, q = 2, the roots are 1 and 0.5, and 0.5 is returned.
    const double disc = b * b - 4 * a;
    if (disc < 0) return INFINITY;
    // The roots' product is 1 / a: both of one sign when a > 0.
    const double q = -0.5 * (b + std::copysign(std::sqrt(disc), b));
    double best = INFINITY;
    for (const double s : {q / a, q != 0 ? 1.0 / q : INFINITY})
        if (s > 0) best = std::min(best, s);
    return best;
}

}  // namespace

// The distorted radius up to which undistort() keeps rising and so can be inverted; infinite when
// nothing limits it. With k = 0.25 and k2 = 0 it is 2, where r / (1 + 0.25 r^2) peaks at 1.
double LensDistortion::monotone_radius() const {
    // d/dr [r / D(r)] = (1 - k r^2 - 3 k2 r^4) / D^2, D = 1 + k r^2 + k2 r^4:
    // the first zero of either numerator or D, in s = r^2.
    return std::sqrt(std::min(smallest_positive_root(-3 * k2, -k), smallest_positive_root(k2, k)));
}

// Forward differences over a thousandth of a pixel, x steps in the first column and y steps in the
// second. img must be distort(u): any other point would enter the quotients a thousandfold.
cv::Matx22d LensDistortion::distort_derivative(const cv::Point2d& u, const cv::Point2d& img) const {
    const double e = 1e-3;
    const cv::Point2d dx = (distort(u + cv::Point2d(e, 0)) - img) * (1 / e);
    const cv::Point2d dy = (distort(u + cv::Point2d(0, e)) - img) * (1 / e);
    return {dx.x, dy.x, dx.y, dy.y};
}

cv::Point2d LensDistortion::distort(const cv::Point2d& u) const {
    if (none()) return u;
    const cv::Point2d d = (u - centre) * (1.0 / radius);
    const double ru2 = d.dot(d);
    if (k2 == 0) {
        // r_d solves k r_u r_d^2 - r_d + r_u = 0; this form of its small root
        // stays exact as k r_u^2 goes to zero.
        const double disc = std::max(0.0, 1.0 - 4.0 * k * ru2);
        // Undoes the example at undistort(): k = -0.1 and r_u = 1.111 give disc = 1.494, a factor
        // of 2 / 2.222 = 0.9 and a radius of 1 again. Where disc was clamped no real root exists,
        // and the point lands at twice its undistorted radius.
        return centre + d * (2.0 * radius / (1.0 + std::sqrt(disc)));
    }
    const double ru = std::sqrt(ru2);
    // The centre stays where it is; the returns below divide by ru.
    if (ru == 0) return u;
    // r_d solves h(r) = r - r_u (1 + k r^2 + k2 r^4) = 0 on [0, reach], where
    // h rises from -r_u: Newton's steps, kept inside a bracket that each
    // step narrows, so that it converges wherever it starts.
    const auto h = [&](double r) {
        const double s = r * r;
        return r - ru * (1.0 + k * s + k2 * s * s);
    };
    // The cap gives the bracket a finite end when monotone_radius() is infinite.
    double lo = 0, hi = std::min(monotone_radius(), 1e3);
    // If h has not turned positive by hi, no radius in the bracket maps to r_u, so the point is
    // pinned at hi on its own ray.
    if (!(h(hi) > 0)) return centre + d * (hi * radius / ru);  // beyond reach
    double r = std::clamp(ru, lo, hi);
    for (int it = 0; it < 100; ++it) {
        // h rises through the root, so a negative value makes r the new lower end and a positive
        // one the new upper end.
        const double v = h(r);
        if (v == 0) break;
        (v < 0 ? lo : hi) = r;
        const double slope = 1.0 - ru * (2.0 * k * r + 4.0 * k2 * r * r * r);
        double next = slope > 0 ? r - v / slope : NAN;
        // A NaN step fails both comparisons, so a flat or falling slope ends in bisection just as
        // a step outside the bracket does.
        if (!(next > lo && next < hi)) next = 0.5 * (lo + hi);
        if (std::abs(next - r) <= 1e-15 * std::max(1.0, r) || hi - lo <= 1e-15 * hi) {
            r = next;
            break;
        }
        r = next;
    }
    return centre + d * (r * radius / ru);
}

bool CameraModel::invertible() const {
    bool ok = false;
    (void)h_.inv(cv::DECOMP_LU, &ok);
    // A finite check is needed besides the LU result, since a matrix holding NaN or infinity is no
    // usable mapping either.
    return ok && cv::checkRange(cv::Mat(h_));
}

namespace {

template <typename P>
std::vector<P> undistorted(const LensDistortion& lens, const std::vector<P>& in) {
    std::vector<P> out;
    out.reserve(in.size());
    for (const auto& p : in) {
        const cv::Point2d u = lens.undistort(cv::Point2d(p.x, p.y));
        out.emplace_back(u.x, u.y);
    }
    return out;
}

template <typename P>
void to_plane(const CameraModel& c, const std::vector<P>& image, std::vector<P>& plane) {
    // perspectiveTransform rejects an empty vector, so no points are answered here with no points.
    if (image.empty()) {
        plane.clear();
        return;
    }
    if (!c.distorted()) {
        cv::perspectiveTransform(image, plane, cv::Mat(c.homography()));
        return;
    }
    cv::perspectiveTransform(undistorted(c.lens(), image), plane, cv::Mat(c.homography()));
}

template <typename P>
void to_image(const CameraModel& c, const std::vector<P>& plane, std::vector<P>& image) {
    if (plane.empty()) {
        image.clear();
        return;
    }
    // Inverted in double precision at each call.
    cv::perspectiveTransform(plane, image, cv::Mat(c.homography().inv()));
    // The lens comes last here because the homography deals in undistorted pixels.
    if (!c.distorted()) return;
    for (auto& p : image) {
        const cv::Point2d d = c.lens().distort(cv::Point2d(p.x, p.y));
        p = P(d.x, d.y);
    }
}

}  // namespace

void CameraModel::image_to_plane(const std::vector<cv::Point2d>& image,
                                 std::vector<cv::Point2d>& plane) const {
    to_plane(*this, image, plane);
}
void CameraModel::image_to_plane(const std::vector<cv::Point2f>& image,
                                 std::vector<cv::Point2f>& plane) const {
    to_plane(*this, image, plane);
}
void CameraModel::plane_to_image(const std::vector<cv::Point2d>& plane,
                                 std::vector<cv::Point2d>& image) const {
    to_image(*this, plane, image);
}
void CameraModel::plane_to_image(const std::vector<cv::Point2f>& plane,
                                 std::vector<cv::Point2f>& image) const {
    to_image(*this, plane, image);
}
cv::Point2d CameraModel::image_to_plane(const cv::Point2d& p) const {
    std::vector<cv::Point2d> out;
    image_to_plane(std::vector<cv::Point2d>{p}, out);
    return out[0];
}
cv::Point2d CameraModel::plane_to_image(const cv::Point2d& p) const {
    std::vector<cv::Point2d> out;
    plane_to_image(std::vector<cv::Point2d>{p}, out);
    return out[0];
}

// A homography keeps lines straight, so without a lens the corners are enough. A lens bends them,
// so each edge is cut into pieces of at most step_px, measured in plane pixels, which must be
// positive. A closed outline does not repeat its first point in the result.
std::vector<cv::Point2f> plane_polyline_to_image(const CameraModel& camera,
                                                 const std::vector<cv::Point2d>& plane, bool closed,
                                                 double step_px) {
    std::vector<cv::Point2f> in;
    if (!camera.distorted() || plane.size() < 2) {
        for (const auto& p : plane) in.emplace_back(float(p.x), float(p.y));
    } else {
        const std::size_t n = plane.size(), segments = closed ? n : n - 1;
        for (std::size_t s = 0; s < segments; ++s) {
            const cv::Point2d a = plane[s], b = plane[(s + 1) % n];
            // An edge of 25 with a step of 10 gets 3 pieces, with points at 0, 1/3 and 2/3; its
            // end is left to the next edge. At least one piece keeps the corner of a zero-length
            // edge.
            const int steps = std::max(1, int(std::ceil(cv::norm(b - a) / step_px)));
            for (int i = 0; i < steps; ++i) {
                const cv::Point2d p = a + (b - a) * (double(i) / steps);
                in.emplace_back(float(p.x), float(p.y));
            }
        }
        if (!closed) in.emplace_back(float(plane.back().x), float(plane.back().y));
    }
    std::vector<cv::Point2f> out;
    camera.plane_to_image(in, out);
    return out;
}

// Photo pixels moved per metre of field x (first column) and field y (second), from 5 cm steps.
// Field y grows towards the far touchline while plane y shrinks, hence width - f.y.
cv::Matx22d ground_jacobian(const CameraModel& camera, cv::Point2d field, double width) {
    constexpr double kStepM = 0.05;
    auto image_of = [&](cv::Point2d f) {
        return camera.plane_to_image(
            cv::Point2d(SCALE_PX_PER_M * f.x, SCALE_PX_PER_M * (width - f.y)));
    };
    const cv::Point2d at = image_of(field);
    const cv::Point2d dx = (image_of(field + cv::Point2d(kStepM, 0)) - at) / kStepM;
    const cv::Point2d dy = (image_of(field + cv::Point2d(0, kStepM)) - at) / kStepM;
    return cv::Matx22d(dx.x, dy.x, dx.y, dy.y);
}

// Photo pixels per metre along the ground direction that looks horizontal in the photo. For rows
// (30, 10) and (3, 4), d = (4, -3) has length 5 and j * d = (90, 0), giving 18.
double level_ground_scale(const cv::Matx22d& j) {
    // d = (j(1,1), -j(1,0)) moves the photo point level: j * d has no y.
    const cv::Vec2d d(j(1, 1), -j(1, 0));
    const double n = cv::norm(d);
    const cv::Vec2d along_x(j(0, 0), j(1, 0)), along_y(j(0, 1), j(1, 1));
    // When neither axis changes the photo's y, d has no direction, so the longer column stands in.
    if (!(n > 1e-9)) return std::max(cv::norm(along_x), cv::norm(along_y));
    return cv::norm(j * d) / n;
}

// Scales the Jacobian so that a metre along the level direction has length 1; other directions
// keep their foreshortening relative to it. The identity is returned when the scale is zero, tiny
// or not finite, so callers get a finite matrix.
cv::Matx22d apparent_metres(const CameraModel& camera, cv::Point2d field, double width) {
    const cv::Matx22d j = ground_jacobian(camera, field, width);
    const double s = level_ground_scale(j);
    if (!(s > 1e-9) || !std::isfinite(s)) return cv::Matx22d::eye();
    const cv::Matx22d m = j * (1.0 / s);
    for (int i = 0; i < 4; ++i)
        if (!std::isfinite(m.val[i])) return cv::Matx22d::eye();
    return m;
}

}  // namespace pitch
