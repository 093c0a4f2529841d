/*
 * Reduces a pitch mask to a four-corner outline and maps those corners onto a plane of fixed size.
 * The quad comes from the largest outer contour, and its side lengths decide whether the plane
 * lies flat or upright. A missing quad gives nullopt, while a failed fit still returns the quad
 * and plane size.
 */
#include "calibration/outline_homography.hpp"

#include <cmath>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "calibration/sidecar.hpp"
#include "pitch/coordinates.hpp"
#include "pitch/pitch_outline.hpp"

namespace calibration {

std::optional<std::vector<cv::Point2f>> pitch_quad_from_mask(const cv::Mat& pitch_mask) {
    if (pitch_mask.empty()) return std::nullopt;
    cv::Mat bin = pitch_mask;
    // findContours needs one 8-bit channel and counts any non-zero value as inside. The conversion
    // does not scale, so a float mask of 0 and 1 keeps those values.
    if (bin.type() != CV_8UC1) {
        cv::Mat grey = bin.channels() == 1 ? bin : cv::Mat();
        if (bin.channels() != 1) cv::cvtColor(bin, grey, cv::COLOR_BGR2GRAY);
        grey.convertTo(bin, CV_8U);
    }
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(bin, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    if (contours.empty()) return std::nullopt;

    size_t best = 0;
    double best_area = cv::contourArea(contours[0]);
    for (size_t i = 1; i < contours.size(); ++i) {
        const double a = cv::contourArea(contours[i]);
        if (a > best_area) {
            best_area = a;
            best = i;
        }
    }
    // The hull fills notches in the outline, so they cannot add corners.
    std::vector<cv::Point> hull;
    cv::convexHull(contours[best], hull);
    const double perimeter = cv::arcLength(hull, true);
    // The smallest tolerance that leaves exactly four corners wins: for a 2000 px perimeter it
    // grows from 20 px to 240 px. A count that skips four at each step gives nothing.
    for (double eps : {0.01, 0.02, 0.03, 0.05, 0.08, 0.12}) {
        std::vector<cv::Point> approx;
        cv::approxPolyDP(hull, approx, eps * perimeter, true);
        if (approx.size() == 4) {
            std::vector<cv::Point2f> quad;
            quad.reserve(approx.size());
            for (const auto& p : approx)
                quad.emplace_back(static_cast<float>(p.x), static_cast<float>(p.y));
            return pitch::order_by_angle(quad);
        }
    }
    return std::nullopt;
}

std::optional<AutoHomography> estimate_homography(const cv::Mat& /*img_bgr*/,
                                                  const cv::Mat& pitch_mask) {
    auto quad = pitch_quad_from_mask(pitch_mask);
    if (!quad) return std::nullopt;
    const auto& q = *quad;
    // Mean lengths of the two pairs of opposite sides: 600 and 400 give a = 500, 300 and 200 give
    // b = 250, so the plane stays landscape, as it does on a tie.
    const double a = (cv::norm(q[1] - q[0]) + cv::norm(q[2] - q[3])) / 2.0;
    const double b = (cv::norm(q[3] - q[0]) + cv::norm(q[2] - q[1])) / 2.0;
    const cv::Size2d landscape = pitch::UNCALIBRATED_PLANE_SIZE;
    const cv::Size2d plane = a >= b ? landscape : cv::Size2d(landscape.height, landscape.width);
    // Listed in the order of the quad's corners, since findHomography pairs the points by index.
    const std::vector<cv::Point2f> dst{
        {0.f, 0.f},
        {static_cast<float>(plane.width), 0.f},
        {static_cast<float>(plane.width), static_cast<float>(plane.height)},
        {0.f, static_cast<float>(plane.height)}};
    AutoHomography out;
    out.quad = q;
    out.plane_size = plane;
    try {
        cv::Mat H = cv::findHomography(q, dst, cv::RANSAC);
        if (!H.empty()) out.plane_from_image = cv::Matx33d(H);
    } catch (const cv::Exception&) {
        // a degenerate outline leaves H absent
    }
    return out;
}

}  // namespace calibration
