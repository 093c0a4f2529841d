/*
 * Fits the photo-to-plane homography by least squares, then decides whether a radial lens
 * coefficient earns its place beside it. The plain fit fills the result first, so each early
 * return hands back a usable homography with its reason. Only enough well-spread points with a
 * large plain residual reach the search, which refits the homography for each trial coefficient,
 * first on a grid and then by golden section. An F-test and a minimum gain then settle whether the
 * best trial replaces the plain fit.
 */
#include "calibration/lens_fit.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

namespace calibration {

using pitch::LensDistortion;

namespace {

struct Candidate {
    double k = 0;
    // Stays infinite when the fit fails, so a failed candidate can't win a comparison.
    double ss = INFINITY;  // sum of squared residuals, plane pixels
    cv::Matx33d plane_from_image;
};

// Undistorts the clicks with the given lens, then solves the homography on the straightened
// points, so only the coefficient has to be searched.
Candidate fit_at(const std::vector<cv::Point2d>& image, const std::vector<cv::Point2d>& plane,
                 const LensDistortion& lens) {
    Candidate c;
    c.k = lens.k;
    std::vector<cv::Point2d> u;
    u.reserve(image.size());
    for (const auto& p : image) u.push_back(lens.undistort(p));
    cv::Mat Hm;
    try {
        // Method 0 uses all points with no outlier rejection, which keeps the sums of different
        // coefficients comparable.
        Hm = cv::findHomography(u, plane, 0);
    } catch (const cv::Exception&) {
        return c;
    }
    if (Hm.empty()) return c;
    c.plane_from_image = cv::Matx33d(Hm);
    std::vector<cv::Point2d> mapped;
    cv::perspectiveTransform(u, mapped, c.plane_from_image);
    double ss = 0;
    for (std::size_t i = 0; i < u.size(); ++i) ss += std::pow(cv::norm(mapped[i] - plane[i]), 2);
    // A NaN sum would make later comparisons meaningless; infinity simply loses.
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
    for (std::size_t i = 1; i < std::size(kTable); ++i)
        if (dof <= kTable[i].first) {
            const auto [d0, f0] = kTable[i - 1];
            const auto [d1, f1] = kTable[i];
            // Linear between table rows: 11 degrees lie halfway between 10.04 and 9.33, giving
            // 9.685.
            return f0 + (f1 - f0) * double(dof - d0) / double(d1 - d0);
        }
    return 6.63;
}

}  // namespace

LensFit fit_homography_with_lens(const std::vector<cv::Point2d>& image,
                                 const std::vector<cv::Point2d>& plane, cv::Size image_size) {
    LensFit out;
    const int n = int(image.size());
    const Candidate plain = fit_at(image, plane, {});
    out.plane_from_image = plain.plane_from_image;
    out.plain_rms_px = out.rms_px = n > 0 ? std::sqrt(plain.ss / n) : 0.0;
    if (n < 6) {
        out.reason = fmt::format("{} landmarks, a lens term needs 6", n);
        return out;
    }
    // Spread: a lens shows away from the centre, and only points that cover
    // the picture tell it from perspective.
    const LensDistortion unit = LensDistortion::for_image(image_size, 0.0);
    // Single precision because convexHull doesn't take double points.
    std::vector<cv::Point2f> pts, hull;
    double reach = 0;
    for (const auto& p : image) {
        pts.emplace_back(float(p.x), float(p.y));
        reach = std::max(reach, cv::norm(p - unit.centre) / unit.radius);
    }
    cv::convexHull(pts, hull);
    const double cover = cv::contourArea(hull) / double(image_size.area());
    if (cover < 0.2 || reach < 0.5) {
        out.reason = fmt::format("landmarks cover {:.0f}% of the photo, too few for a lens term",
                                 100 * cover);
        return out;
    }
    // Half a metre of plain residual (6 plane px): beyond what careful clicks
    // on a straight-line picture leave. Below it no lens term is kept, so the
    // search is not worth running.
    constexpr double kBentPx = 6.0;
    // An infinite residual from a failed plain fit passes on to the search.
    if (out.plain_rms_px < kBentPx) {
        out.reason =
            fmt::format("a lens term would not explain the residual ({:.1f} px)", out.plain_rms_px);
        return out;
    }
    Candidate best = plain;
    // Covers k from -0.6 to 0.6 in steps of 0.005; zero is already the plain fit.
    for (int i = -120; i <= 120; ++i) {
        if (i == 0) continue;
        const Candidate c = fit_at(image, plane, LensDistortion::for_image(image_size, i * 0.005));
        if (c.ss < best.ss) best = c;
    }
    // Golden-section polish within one grid step.
    if (best.k != 0) {
        double lo = best.k - 0.005, hi = best.k + 0.005;
        const double g = (std::sqrt(5.0) - 1) / 2;
        // Each round keeps 0.618 of the bracket, so twenty shrink it from 0.01 to under 0.000001.
        // The best candidate seen is kept throughout, so polishing can't worsen the grid's result.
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
    // Two equations per point, less eight homography entries and the coefficient: six points leave
    // 3.
    const int dof = 2 * n - 9;
    const double f =
        best.ss > 0 ? (plain.ss - best.ss) / (best.ss / dof) : (plain.ss > 0 ? INFINITY : 0.0);
    const double crit = f_critical_99(dof);
    // The negated comparisons also reject a NaN, as when both sums are infinite.
    if (best.k == 0 || !(f > crit) || !(std::sqrt(best.ss / n) < 0.7 * out.plain_rms_px)) {
        out.reason = fmt::format(
            "a lens term (k={:.3f}) would not explain the residual ({:.1f} "
            "-> {:.1f} px)",
            best.k, out.plain_rms_px, std::sqrt(best.ss / n));
        return out;
    }
    out.supported = true;
    // Lens and homography must change together, since this homography expects points undistorted
    // by this lens.
    out.lens = LensDistortion::for_image(image_size, best.k);
    out.plane_from_image = best.plane_from_image;
    out.rms_px = std::sqrt(best.ss / n);
    out.reason = fmt::format("lens distortion k={:.3f}: residual {:.1f} -> {:.1f} px", best.k,
                             out.plain_rms_px, out.rms_px);
    return out;
}

}  // namespace calibration
