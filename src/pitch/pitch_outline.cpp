/*
 * Projects the pitch's rectangle into the photo, as bare corners or as a sampled outline that
 * follows the lens, and separately sorts loose points by angle about their mean.
 */
#include "pitch/pitch_outline.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace pitch {

std::vector<cv::Point2f> pitch_polygon_in_image(const CameraModel& camera, PitchSize pitch_size,
                                                double scale) {
    const double pw = pitch_size.length * scale, ph = pitch_size.width * scale;
    // Plane y runs down from the far touchline, so the order is far left, far right, near right,
    // near left.
    const std::vector<cv::Point2d> corners{{0, 0}, {pw, 0}, {pw, ph}, {0, ph}};
    std::vector<cv::Point2d> img;
    camera.plane_to_image(corners, img);
    std::vector<cv::Point2f> out;
    out.reserve(img.size());
    for (const auto& p : img) out.emplace_back(static_cast<float>(p.x), static_cast<float>(p.y));
    return out;
}

std::vector<cv::Point2f> pitch_outline_in_image(const CameraModel& camera, PitchSize pitch_size,
                                                double scale) {
    // Without distortion straight edges stay straight, so four corners suffice.
    if (!camera.distorted()) return pitch_polygon_in_image(camera, pitch_size, scale);
    const double pw = pitch_size.length * scale, ph = pitch_size.width * scale;
    // The longer side gets about 32 pieces at any scale: 1260 / 32 = 39.4 px for 105 m at 12 px
    // per metre.
    return plane_polyline_to_image(camera, {{0, 0}, {pw, 0}, {pw, ph}, {0, ph}}, true,
                                   std::max(pw, ph) / 32.0);
}

std::vector<cv::Point2f> order_by_angle(std::vector<cv::Point2f> points) {
    if (points.empty()) return points;
    double cx = 0, cy = 0;
    for (const auto& p : points) {
        cx += p.x;
        cy += p.y;
    }
    cx /= points.size();
    cy /= points.size();
    std::vector<std::pair<double, cv::Point2f>> keyed;
    for (const auto& p : points) {
        double a = std::atan2(p.y - cy, p.x - cx);
        // atan2 yields -180 degrees for a negative zero; folding it sorts points straight left of
        // the mean last.
        if (a == -CV_PI) a = CV_PI;  // angles run over (-180, 180]
        keyed.emplace_back(a, p);
    }
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& l, const auto& r) { return l.first < r.first; });
    for (size_t i = 0; i < points.size(); ++i) points[i] = keyed[i].second;
    return points;
}

}  // namespace pitch
