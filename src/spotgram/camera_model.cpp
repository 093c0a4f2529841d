/*
 * Maps points between a photo and the pitch plane through a homography and an optional radial lens
 * term, stores such cameras as JSON, and fits them to landmarks. Towards the plane a point is
 * first undistorted and then sent through the homography; towards the photo the inverse homography
 * comes first and the distortion last. Radii are measured from the lens centre in units of the
 * lens radius. The fit starts from a plain homography and adopts a lens term only when the
 * landmarks clearly support it.
 */
#include "spotgram/camera_model.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

namespace spotgram {

// The centre is the middle of the picture and the radius half its diagonal, so corners lie at
// radius 1 and k means the same at each resolution. A 4000 x 3000 photo gets centre (2000, 1500)
// and radius 2500. The lower bound of 1 keeps an empty size from causing a division by zero.
LensDistortion LensDistortion::for_image(cv::Size size, double k, double k2) {
    LensDistortion d;
    d.k = k;
    d.k2 = k2;
    d.centre = {size.width / 2.0, size.height / 2.0};
    d.radius = std::max(1.0, std::hypot(size.width, size.height) / 2.0);
    return d;
}

// Divides the radius by 1 + k r^2 + k2 r^4 and keeps the direction. With k = -0.2 and k2 = 0, a
// corner at radius 1 moves out to 1 / 0.8 = 1.25. The mapping is one-to-one out to
// monotone_radius.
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

// The radius up to which undistort keeps growing, and so can be undone by distort; infinite when
// there is no such limit. For k2 = 0, k = 0.2 and k = -0.2 both give sqrt(5), about 2.24: the
// first because the growth stops there, the second because D reaches zero.
double LensDistortion::monotone_radius() const {
    // d/dr [r / D(r)] = (1 - k r^2 - 3 k2 r^4) / D^2, D = 1 + k r^2 + k2 r^4:
    // the first zero of either numerator or D, in s = r^2.
    return std::sqrt(std::min(smallest_positive_root(-3 * k2, -k), smallest_positive_root(k2, k)));
}

// Forward differences with a step of 0.001 px. The argument img must be distort(u); passing it in
// saves a third evaluation. The columns hold the change per unit of u.x and of u.y.
cv::Matx22d LensDistortion::distort_derivative(const cv::Point2d& u, const cv::Point2d& img) const {
    const double e = 1e-3;
    const cv::Point2d dx = (distort(u + cv::Point2d(e, 0)) - img) * (1 / e);
    const cv::Point2d dy = (distort(u + cv::Point2d(0, e)) - img) * (1 / e);
    return {dx.x, dy.x, dx.y, dy.y};
}

// The inverse of undistort: a closed formula when k2 is zero, otherwise an iteration. With k =
// -0.2, an undistorted radius of 1.25 gives disc = 2.25 and 2 * 1.25 / (1 + 1.5) = 1, which undoes
// the example at undistort.
cv::Point2d LensDistortion::distort(const cv::Point2d& u) const {
    if (none()) return u;
    const cv::Point2d d = (u - centre) * (1.0 / radius);
    const double ru2 = d.dot(d);
    if (k2 == 0) {
        // r_d solves k r_u r_d^2 - r_d + r_u = 0; this form of its small root
        // stays exact as k r_u^2 goes to zero.
        const double disc = std::max(0.0, 1.0 - 4.0 * k * ru2);
        return centre + d * (2.0 * radius / (1.0 + std::sqrt(disc)));
    }
    const double ru = std::sqrt(ru2);
    // The centre maps to itself, and the divisions by ru below need it to be nonzero.
    if (ru == 0) return u;
    // r_d solves h(r) = r - r_u (1 + k r^2 + k2 r^4) = 0 on [0, reach], where
    // h rises from -r_u: Newton's steps, kept inside a bracket that each
    // step narrows, so that it converges wherever it starts.
    const auto h = [&](double r) {
        const double s = r * r;
        return r - ru * (1.0 + k * s + k2 * s * s);
    };
    // The cap of 1000 gives the bracket a finite end when monotone_radius is infinite.
    double lo = 0, hi = std::min(monotone_radius(), 1e3);
    // If h is still not positive at the end of the bracket, there is no root inside, and the point
    // is pinned at that radius in its own direction. The negated test sends a NaN this way too.
    if (!(h(hi) > 0)) return centre + d * (hi * radius / ru);  // beyond reach
    double r = std::clamp(ru, lo, hi);
    for (int it = 0; it < 100; ++it) {
        const double v = h(r);
        if (v == 0) break;
        (v < 0 ? lo : hi) = r;
        const double slope = 1.0 - ru * (2.0 * k * r + 4.0 * k2 * r * r * r);
        // A slope that is not positive makes next NaN, which fails the bracket test below and
        // leads to a bisection, just as a step outside the bracket does.
        double next = slope > 0 ? r - v / slope : NAN;
        if (!(next > lo && next < hi)) next = 0.5 * (lo + hi);
        if (std::abs(next - r) <= 1e-15 * std::max(1.0, r) || hi - lo <= 1e-15 * hi) {
            r = next;
            break;
        }
        r = next;
    }
    return centre + d * (r * radius / ru);
}

// The inverse is computed just for its success flag. The range check additionally rejects a matrix
// with NaN or infinite entries. The plane_to_image overloads rely on the homography being
// invertible.
bool CameraModel::invertible() const {
    bool ok = false;
    (void)h_.inv(cv::DECOMP_LU, &ok);
    return ok && cv::checkRange(cv::Mat(h_));
}

namespace {

// Computes in double precision even for float points, rounding once when the result is stored.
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
    // An empty list is answered here because perspectiveTransform raises an assertion on empty
    // input.
    if (image.empty()) {
        plane.clear();
        return;
    }
    if (!c.distorted()) {
        cv::perspectiveTransform(image, plane, cv::Mat(c.homography()));
        return;
    }
    // The homography belongs to the straightened picture, so the lens term has to be removed
    // before it is applied.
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
    if (!c.distorted()) return;
    // Distortion comes last, the mirror image of to_plane: the inverse homography yields
    // straightened positions, which are then bent in place into photo pixels.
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
// Each call inverts the homography afresh, so the vector overload suits many points better.
cv::Point2d CameraModel::plane_to_image(const cv::Point2d& p) const {
    std::vector<cv::Point2d> out;
    plane_to_image(std::vector<cv::Point2d>{p}, out);
    return out[0];
}

// Maps a plane polyline into the photo, adding points along each segment when a lens bends it.
// Without distortion the given vertices suffice. step_px is a length on the plane and must be
// positive.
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
            // Rounding up keeps the spacing at or below step_px: 100 px with a step of 40 gives 3
            // pieces, starting at 0, 33.3 and 66.7. At least one step is taken, so a segment of
            // zero length still adds its start.
            const int steps = std::max(1, int(std::ceil(cv::norm(b - a) / step_px)));
            for (int i = 0; i < steps; ++i) {
                const cv::Point2d p = a + (b - a) * (double(i) / steps);
                in.emplace_back(float(p.x), float(p.y));
            }
        }
        // Each segment leaves out its end, which the next one adds as its start, so vertices are
        // not doubled. An open line has no next segment and needs its last vertex added here.
        if (!closed) in.emplace_back(float(plane.back().x), float(plane.back().y));
    }
    std::vector<cv::Point2f> out;
    camera.plane_to_image(in, out);
    return out;
}

nlohmann::ordered_json lens_to_json(const LensDistortion& lens) {
    if (lens.none()) return nullptr;
    // k is written as an array with one or two entries; lens_from_json reads a missing second
    // entry as zero.
    auto k = nlohmann::ordered_json::array({lens.k});
    if (lens.k2 != 0) k.push_back(lens.k2);
    return {{"model", "division"},
            {"k", std::move(k)},
            {"centre", {lens.centre.x, lens.centre.y}},
            {"radius", lens.radius}};
}

LensDistortion lens_from_json(const nlohmann::ordered_json& j) {
    // Stays at its default until the checks have passed, so a rejected record gives a default lens
    // rather than a half-filled one.
    LensDistortion lens;
    if (!j.is_object() || j.value("model", "") != "division") return lens;
    const auto k = j.find("k"), c = j.find("centre"), r = j.find("radius");
    if (k == j.end() || !k->is_array() || k->empty() || k->size() > 2) return lens;
    for (const auto& v : *k)
        if (!v.is_number() || !std::isfinite(v.get<double>())) return lens;
    if (c == j.end() || !c->is_array() || c->size() != 2 || !(*c)[0].is_number() ||
        !(*c)[1].is_number())
        return lens;
    // The radius is a divisor in undistort and distort, so zero is refused; the negated comparison
    // refuses a NaN as well.
    if (r == j.end() || !r->is_number() || !(r->get<double>() > 0)) return lens;
    lens.k = (*k)[0].get<double>();
    lens.k2 = k->size() > 1 ? (*k)[1].get<double>() : 0.0;
    lens.centre = {(*c)[0].get<double>(), (*c)[1].get<double>()};
    lens.radius = r->get<double>();
    return lens;
}

void camera_to_json(const CameraModel& camera, nlohmann::ordered_json& record) {
    const cv::Matx33d& H = camera.homography();
    auto rows = nlohmann::ordered_json::array();
    for (int r = 0; r < 3; ++r)
        rows.push_back(nlohmann::ordered_json::array({H(r, 0), H(r, 1), H(r, 2)}));
    record["homography"] = std::move(rows);
    // The key is left out for an undistorted camera, and camera_from_json takes its absence as the
    // default lens.
    if (camera.distorted()) record["lens_distortion"] = lens_to_json(camera.lens());
}

// A homography that is missing or not 3 x 3 numbers gives nothing, while a rejected lens entry
// still gives a camera, with the default lens. Whether the matrix can be inverted is not tested
// here; invertible() answers that.
std::optional<CameraModel> camera_from_json(const nlohmann::ordered_json& record) {
    if (!record.is_object()) return std::nullopt;
    const auto h = record.find("homography");
    if (h == record.end() || !h->is_array() || h->size() != 3) return std::nullopt;
    cv::Matx33d H;
    for (int r = 0; r < 3; ++r) {
        const auto& row = (*h)[r];
        if (!row.is_array() || row.size() != 3) return std::nullopt;
        for (int c = 0; c < 3; ++c) {
            if (!row[c].is_number()) return std::nullopt;
            H(r, c) = row[c].get<double>();
        }
    }
    const auto l = record.find("lens_distortion");
    return CameraModel(H, l == record.end() ? LensDistortion{} : lens_from_json(*l));
}

namespace {

// One trial value of k with its best homography. An infinite ss marks a failed fit, so it loses to
// any finite one when compared.
struct Candidate {
    double k = 0;
    double ss = INFINITY;  // sum of squared residuals, plane pixels
    cv::Matx33d H;
};

// Straightens the image points with the given lens, fits a least-squares homography to them and
// sums the squared misses on the plane. image and plane are paired by index. Too few points make
// findHomography throw, which comes back as an infinite ss.
Candidate fit_at(const std::vector<cv::Point2d>& image, const std::vector<cv::Point2d>& plane,
                 const LensDistortion& lens) {
    Candidate c;
    c.k = lens.k;
    std::vector<cv::Point2d> u;
    u.reserve(image.size());
    for (const auto& p : image) u.push_back(lens.undistort(p));
    cv::Mat Hm;
    try {
        Hm = cv::findHomography(u, plane, 0);
    } catch (const cv::Exception&) {
        return c;
    }
    if (Hm.empty()) return c;
    c.H = cv::Matx33d(Hm);
    std::vector<cv::Point2d> mapped;
    cv::perspectiveTransform(u, mapped, c.H);
    double ss = 0;
    for (std::size_t i = 0; i < u.size(); ++i) ss += std::pow(cv::norm(mapped[i] - plane[i]), 2);
    c.ss = std::isfinite(ss) ? ss : INFINITY;
    return c;
}

// F distribution, one numerator degree of freedom, 99th percentile.
double f_critical_99(int dof) {
    static const std::pair<int, double> kTable[] = {
        {1, 4052.0}, {2, 98.5},  {3, 34.1},  {4, 21.2},   {5, 16.26}, {6, 13.75},
        {7, 12.25},  {8, 11.26}, {9, 10.56}, {10, 10.04}, {12, 9.33}, {15, 8.68},
        {20, 8.10},  {30, 7.56}, {60, 7.08}, {120, 6.85}};
    if (dof <= 1) return kTable[0].second;
    // Interpolates linearly between neighbouring entries, and starts at 1 so that a previous entry
    // exists. For 11 degrees of freedom, halfway between 10.04 and 9.33, the result is 9.685.
    // Beyond the table the limit for unlimited degrees of freedom is used.
    for (std::size_t i = 1; i < std::size(kTable); ++i)
        if (dof <= kTable[i].first) {
            const auto [d0, f0] = kTable[i - 1];
            const auto [d1, f1] = kTable[i];
            return f0 + (f1 - f0) * double(dof - d0) / double(d1 - d0);
        }
    return 6.63;
}

}  // namespace

// Starts with the plain fit and returns it, with a reason, at the first test that speaks against a
// lens term. The tests run from cheap to costly: landmark count, spread, size of the plain
// residual, and only then the search over k and its significance.
LensFit fit_homography_with_lens(const std::vector<cv::Point2d>& image,
                                 const std::vector<cv::Point2d>& plane, cv::Size image_size) {
    LensFit out;
    const int n = int(image.size());
    const Candidate plain = fit_at(image, plane, {});
    out.H = plain.H;
    out.plain_rms_px = out.rms_px = n > 0 ? std::sqrt(plain.ss / n) : 0.0;
    // A homography has 8 unknowns and the lens term adds one. Six landmarks give 12 equations,
    // which leaves 3 degrees of freedom for judging the residual.
    if (n < 6) {
        out.reason = fmt::format("{} landmarks, a lens term needs 6", n);
        return out;
    }
    // Spread: a lens shows away from the centre, and only points that cover
    // the picture tell it from perspective.
    const LensDistortion unit = LensDistortion::for_image(image_size, 0.0);
    std::vector<cv::Point2f> pts, hull;
    double reach = 0;
    for (const auto& p : image) {
        pts.emplace_back(float(p.x), float(p.y));
        reach = std::max(reach, cv::norm(p - unit.centre) / unit.radius);
    }
    cv::convexHull(pts, hull);
    const double cover = cv::contourArea(hull) / double(image_size.area());
    // Reach counts in half diagonals, so 0.5 is halfway from the centre to a corner. On a 4000 x
    // 3000 photo, landmarks whose hull is 2000 x 1000 cover about 17% and are refused.
    if (cover < 0.2 || reach < 0.5) {
        out.reason = fmt::format("landmarks cover {:.0f}% of the photo, too few for a lens term",
                                 100 * cover);
        return out;
    }
    // Half a metre of plain residual (6 plane px): beyond what careful clicks
    // on a straight-line picture leave. Below it no lens term is kept, so the
    // search is not worth running.
    constexpr double kBentPx = 6.0;
    if (out.plain_rms_px < kBentPx) {
        out.reason =
            fmt::format("a lens term would not explain the residual ({:.1f} px)", out.plain_rms_px);
        return out;
    }
    Candidate best = plain;
    // Scans k from -0.6 to 0.6 in steps of 0.005. Zero is skipped because the plain fit already
    // stands for it, and the strict comparison keeps the plain fit on a tie.
    for (int i = -120; i <= 120; ++i) {
        if (i == 0) continue;
        const Candidate c = fit_at(image, plane, LensDistortion::for_image(image_size, i * 0.005));
        if (c.ss < best.ss) best = c;
    }
    // Golden-section polish within one grid step.
    if (best.k != 0) {
        double lo = best.k - 0.005, hi = best.k + 0.005;
        const double g = (std::sqrt(5.0) - 1) / 2;
        // Each round keeps about 0.618 of the bracket, so 20 rounds shrink its width from 0.01 to
        // below 0.000001. Both probes are compared with best, so the polish cannot end worse than
        // the grid.
        for (int it = 0; it < 20; ++it) {
            const double a = hi - g * (hi - lo), b = lo + g * (hi - lo);
            const Candidate ca = fit_at(image, plane, LensDistortion::for_image(image_size, a));
            const Candidate cb = fit_at(image, plane, LensDistortion::for_image(image_size, b));
            if (ca.ss < cb.ss)
                hi = b;
            else
                lo = a;
            if (ca.ss < best.ss) best = ca;
            if (cb.ss < best.ss) best = cb;
        }
    }
    const int dof = 2 * n - 9;
    // The F statistic: the drop in squared error bought by one more parameter, relative to the
    // error left per degree of freedom. With 10 landmarks, plain.ss = 1000 and best.ss = 300, it
    // is 700 / (300 / 11), about 25.7, against a critical value of 9.685.
    const double f =
        best.ss > 0 ? (plain.ss - best.ss) / (best.ss / dof) : (plain.ss > 0 ? INFINITY : 0.0);
    const double crit = f_critical_99(dof);
    // Besides being significant, the lens term must cut the RMS residual by more than 30%, since
    // with many landmarks even a slight gain can be significant. In the example above it falls
    // from 10 to 5.5 px and passes. The negated comparisons make a NaN count as a refusal.
    if (best.k == 0 || !(f > crit) || !(std::sqrt(best.ss / n) < 0.7 * out.plain_rms_px)) {
        out.reason = fmt::format(
            "a lens term (k={:.3f}) would not explain the residual ({:.1f} "
            "-> {:.1f} px)",
            best.k, out.plain_rms_px, std::sqrt(best.ss / n));
        return out;
    }
    out.supported = true;
    // The lens and H are replaced together: best.H was fitted to points straightened with exactly
    // this k and would map wrongly with another lens.
    out.lens = LensDistortion::for_image(image_size, best.k);
    out.H = best.H;
    out.rms_px = std::sqrt(best.ss / n);
    out.reason = fmt::format("lens distortion k={:.3f}: residual {:.1f} -> {:.1f} px", best.k,
                             out.plain_rms_px, out.rms_px);
    return out;
}

}  // namespace spotgram
