#include "calibration/search_camera.hpp"

#include <algorithm>
#include <cmath>
#include <opencv2/core.hpp>

#include "pitch/coordinates.hpp"

namespace calibration {

namespace {

// How far a hypothesis may be from a centred square-pixel camera (see
// camera_misfit): real broadcast frames stay within 0.05, assignments that
// squeeze the pitch onto a line go past 0.3; the margin leaves room for a
// cropped photo, whose centre is not the camera's.
constexpr double kCameraTolerance = 0.2;

}  // namespace

// Image -> plane homography from four correspondences of homogeneous points
// (points at infinity allowed: vanishing points and directions).
// `size`: the photo's; the plane is that of an L x W pitch. Both sides are
// scaled to about [-1, 1] around their centres first, so that the entries
// solved for are of comparable size.
std::optional<cv::Matx33d> homography_from_4(const std::array<cv::Vec3d, 4>& img,
                                             const std::array<cv::Vec3d, 4>& plane, cv::Size size,
                                             double L, double W) {
    const double cx = size.width / 2.0, cy = size.height / 2.0;
    const double s_img = 2.0 / std::max(size.width, size.height);
    const cv::Matx33d norm_img(s_img, 0, -cx * s_img, 0, s_img, -cy * s_img, 0, 0, 1);
    const double s_pl = 2.0 / (L * pitch::SCALE_PX_PER_M);
    const cv::Matx33d norm_plane(s_pl, 0, -L * 6 * s_pl, 0, s_pl, -W * 6 * s_pl, 0, 0, 1);
    cv::Matx<double, 8, 9> A = cv::Matx<double, 8, 9>::zeros();
    for (int i = 0; i < 4; ++i) {
        cv::Vec3d p = norm_img * img[i], q = norm_plane * plane[i];
        p /= cv::norm(p);
        q /= cv::norm(q);
        for (int k = 0; k < 3; ++k) {
            A(2 * i, 3 + k) = -q[2] * p[k];
            A(2 * i, 6 + k) = q[1] * p[k];
            A(2 * i + 1, k) = q[2] * p[k];
            A(2 * i + 1, 6 + k) = -q[0] * p[k];
        }
    }
    cv::Matx33d h;
    // Hundreds of thousands of these per photo: the eight equations solved
    // with the last entry set to one, which in these centred coordinates is
    // far from zero for any view of the ground; the null vector by SVD (and
    // its test for a degenerate set of points) only where that fails.
    cv::Matx<double, 8, 8> M;
    cv::Vec<double, 8> rhs, x;
    for (int r = 0; r < 8; ++r) {
        for (int c = 0; c < 8; ++c) M(r, c) = A(r, c);
        rhs[r] = -A(r, 8);
    }
    const bool solved = cv::solve(M, rhs, x, cv::DECOMP_LU) &&
                        std::all_of(x.val, x.val + 8, [](double v) { return std::abs(v) < 1e6; });
    if (solved) {
        for (int k = 0; k < 8; ++k) h.val[k] = x[k];
        h.val[8] = 1;
    } else {
        cv::Mat w, u, vt;
        cv::SVD::compute(cv::Mat(A), w, u, vt, cv::SVD::FULL_UV);
        if (w.at<double>(7) < 1e-9 * w.at<double>(0)) return std::nullopt;  // degenerate
        for (int k = 0; k < 9; ++k) h.val[k] = vt.at<double>(8, k);
    }
    const cv::Matx33d G = norm_plane.inv() * h * norm_img;
    return G;
}

double share_inside(const cv::Matx33d& G, const std::vector<cv::Point2d>& pts, double length,
                    double width, double margin_m) {
    if (pts.empty()) return 0;
    int in = 0;
    const double m = margin_m * pitch::SCALE_PX_PER_M;
    for (const auto& p : pts) {
        const cv::Vec3d v = G * cv::Vec3d(p.x, p.y, 1);
        if (!(v[2] > 0)) continue;
        const double x = v[0] / v[2], y = v[1] / v[2];
        if (x >= -m && y >= -m && x <= length * pitch::SCALE_PX_PER_M + m &&
            y <= width * pitch::SCALE_PX_PER_M + m)
            ++in;
    }
    return double(in) / double(pts.size());
}

// How far an image -> plane homography is from one of a camera with square
// pixels centred on the photo: the pitch's two axes, taken back through such
// a camera of the best focal length, should be at right angles and of equal
// scale; the larger of the cosine between them and their scales' relative
// difference over 1.5 (infinite when no focal length from 0.3 to 10 photo
// widths fits). Assignments that squeeze the pitch onto one painted line,
// or shear it, fit no camera.
double camera_misfit(const cv::Matx33d& G, cv::Size size) {
    const cv::Matx33d to_centre(1, 0, -size.width / 2.0, 0, 1, -size.height / 2.0, 0, 0, 1);
    const cv::Matx33d M = to_centre * G.inv();
    const double s = 1.0 / size.width;  // image units of the photo's width
    const cv::Vec3d a(M(0, 0) * s, M(1, 0) * s, M(2, 0)), b(M(0, 1) * s, M(1, 1) * s, M(2, 1));
    // u = 1 / f^2 (photo widths): u (a0 b0 + a1 b1) + a2 b2 = 0 and
    // u (|a01|^2 - |b01|^2) + a2^2 - b2^2 = 0, in the least-squares sense.
    const double p1 = a[0] * b[0] + a[1] * b[1], q1 = a[2] * b[2];
    const double p2 = a[0] * a[0] + a[1] * a[1] - b[0] * b[0] - b[1] * b[1],
                 q2 = a[2] * a[2] - b[2] * b[2];
    if (p1 * p1 + p2 * p2 < 1e-30) return INFINITY;
    const double u = -(p1 * q1 + p2 * q2) / (p1 * p1 + p2 * p2);
    if (!(u >= 1.0 / (10.0 * 10.0) && u <= 1.0 / (0.3 * 0.3))) return INFINITY;
    const cv::Vec3d ka(a[0], a[1], a[2] / std::sqrt(u)), kb(b[0], b[1], b[2] / std::sqrt(u));
    const double na = cv::norm(ka), nb = cv::norm(kb);
    if (!(na > 0 && nb > 0)) return INFINITY;
    return std::max(std::abs(ka.dot(kb)) / (na * nb), std::abs(na / nb - 1.0) / 1.5);
}

bool fits_a_camera(const cv::Matx33d& G, cv::Size size) {
    return camera_misfit(G, size) < kCameraTolerance;
}

// Image -> plane homography of a camera with square pixels centred on the
// photo, of focal length `f`, that sees the pitch's lines of one direction
// meet at `v_pair` and those of the other at `v_single` (centred coordinates),
// with the photo points `A` and `B` (centred) on one line of the second
// direction, at `s_a` and `s_b` metres along it; that line lies `c` metres
// along the first direction. `pair_is_x`: the first direction is field x.
// `sign` chooses which way the first direction points.
std::optional<cv::Matx33d> camera_hypothesis(double f, const cv::Vec3d& v_pair,
                                             const cv::Vec3d& v_single, const cv::Vec3d& A,
                                             const cv::Vec3d& B, double c, double s_a, double s_b,
                                             bool pair_is_x, double sign, cv::Size size,
                                             double width) {
    const cv::Matx33d K(f, 0, 0, 0, f, 0, 0, 0, 1), Kinv(1 / f, 0, 0, 0, 1 / f, 0, 0, 0, 1);
    cv::Vec3d r_p = Kinv * v_pair, r_s = Kinv * v_single;
    const cv::Vec3d a = Kinv * A, b = Kinv * B;
    if (cv::norm(r_p) < 1e-12 || cv::norm(r_s) < 1e-12) return std::nullopt;
    r_p *= sign / cv::norm(r_p);
    r_s *= 1.0 / cv::norm(r_s);
    // (s_b - s_a) r_s = l_b b - l_a a, in the least-squares sense.
    const cv::Matx22d N(a.dot(a), -a.dot(b), -a.dot(b), b.dot(b));
    const cv::Vec2d rhs(-a.dot(r_s) * (s_b - s_a), b.dot(r_s) * (s_b - s_a));
    cv::Vec2d l;
    if (!cv::solve(N, rhs, l, cv::DECOMP_LU)) return std::nullopt;
    if (l[0] < 0 && l[1] < 0) {  // the line's direction points the other way
        r_s = -r_s;
        l = -l;
    }
    if (!(l[0] > 0 && l[1] > 0)) return std::nullopt;
    const cv::Vec3d t = l[0] * a - s_a * r_s - c * r_p;
    const cv::Vec3d rx = pair_is_x ? r_p : r_s, ry = pair_is_x ? r_s : r_p;
    const cv::Matx33d R(rx[0], ry[0], t[0], rx[1], ry[1], t[1], rx[2], ry[2], t[2]);
    const cv::Matx33d from_centre(1, 0, size.width / 2.0, 0, 1, size.height / 2.0, 0, 0, 1);
    // Plane pixels -> field metres.
    const cv::Matx33d F(1 / pitch::SCALE_PX_PER_M, 0, 0, 0, -1 / pitch::SCALE_PX_PER_M, width, 0, 0,
                        1);
    const cv::Matx33d P = from_centre * K * R * F;
    if (std::abs(cv::determinant(P)) < 1e-300) return std::nullopt;
    return cv::Matx33d(P.inv());
}

}  // namespace calibration
