/*
 * Turns one PitchDims into two independent descriptions in field metres: the painted markings and
 * the clickable points. The vector from pitch_markings feeds the lookup by name and the two
 * direction functions, while sample_curve takes a single round marking from it. pitch_points
 * computes its coordinates straight from the dimensions, so a change to the geometry in
 * pitch_markings has to be repeated there.
 */
#include "pitch/markings.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>

namespace pitch {

namespace {

Marking line(std::string name, std::vector<cv::Point2d> points) {
    Marking m;
    m.name = std::move(name);
    m.shape = Marking::Shape::Line;
    m.points = std::move(points);
    return m;
}

// Circles leave the angles at 0 because sample_curve ignores them for that shape; spots leave the
// radius at 0 as well.
Marking round(std::string name, Marking::Shape shape, cv::Point2d centre, double radius = 0,
              double from_deg = 0, double to_deg = 0) {
    Marking m;
    m.name = std::move(name);
    m.shape = shape;
    m.centre = centre;
    m.radius = radius;
    m.from_deg = from_deg;
    m.to_deg = to_deg;
    return m;
}

// The distinct values of one coordinate (`held`) along which straight
// pieces of the markings run: y for the pieces along the touchlines, x for
// those along the goal lines.
std::vector<double> straight_line_positions(const std::vector<Marking>& markings,
                                            double cv::Point2d::*held) {
    std::vector<double> values;
    for (const auto& m : markings) {
        if (m.shape != Marking::Shape::Line) continue;
        // Written as i + 1 < size so that an empty point list does not wrap the unsigned count.
        for (std::size_t i = 0; i + 1 < m.points.size(); ++i) {
            const double v = m.points[i].*held;
            // Exact comparison works because both ends of a straight piece, and the matching sides
            // of the left and right areas, come from the same expressions. Of an area's three
            // sides, y yields y1 and y0 and skips the front edge, whose y changes; x yields only
            // the front edge.
            if (v == m.points[i + 1].*held &&
                std::find(values.begin(), values.end(), v) == values.end())
                values.push_back(v);
        }
    }
    return values;
}

}  // namespace

std::vector<Marking> pitch_markings(const PitchDims& d) {
    const double L = d.length, W = d.width;
    std::vector<Marking> out;
    out.push_back(line("near touchline", {{0, 0}, {L, 0}}));
    out.push_back(line("far touchline", {{0, W}, {L, W}}));
    out.push_back(line("left goal line", {{0, 0}, {0, W}}));
    out.push_back(line("right goal line", {{L, 0}, {L, W}}));
    out.push_back(line("halfway line", {{L / 2, 0}, {L / 2, W}}));
    // Centres the extent on the pitch's width: on a 105 by 68 pitch the penalty area's 40.3 m
    // gives y0 = 13.85 and y1 = 54.15. Both sides share these values, which keeps them single in
    // touchline_direction_ys.
    const auto area = [&](const std::string& name, double depth, double extent) {
        const double y0 = (W - extent) / 2, y1 = (W + extent) / 2;
        out.push_back(line("left " + name, {{0, y1}, {depth, y1}, {depth, y0}, {0, y0}}));
        out.push_back(line("right " + name, {{L, y1}, {L - depth, y1}, {L - depth, y0}, {L, y0}}));
    };
    area("penalty area", d.penalty_depth, d.penalty_extent);
    area("goal area", d.goal_depth, d.goal_extent);
    out.push_back(round("centre circle", Marking::Shape::Circle, {L / 2, W / 2}, d.circle_radius));
    // On a standard pitch the half-angle is acos(5.5 / 9.15), about 53 degrees. The left arc then
    // runs from -53 to 53, bulging towards +x, and the right one from 127 to 233, bulging towards
    // the left goal.
    if (const std::optional<double> a = penalty_arc_half_angle(d)) {
        out.push_back(round("left penalty arc", Marking::Shape::Arc, {d.spot_distance, W / 2},
                            d.circle_radius, -*a, *a));
        out.push_back(round("right penalty arc", Marking::Shape::Arc, {L - d.spot_distance, W / 2},
                            d.circle_radius, 180.0 - *a, 180.0 + *a));
    }
    out.push_back(round("centre spot", Marking::Shape::Spot, {L / 2, W / 2}));
    out.push_back(round("left penalty spot", Marking::Shape::Spot, {d.spot_distance, W / 2}));
    out.push_back(round("right penalty spot", Marking::Shape::Spot, {L - d.spot_distance, W / 2}));
    return out;
}

// The reference points into `markings`, so that vector must outlive it; do not keep the result of
// a call on a temporary.
const Marking& marking_named(const std::vector<Marking>& markings, const std::string& name) {
    for (const auto& m : markings)
        if (m.name == name) return m;
    throw std::out_of_range("no pitch marking named " + name);
}

std::vector<cv::Point2d> sample_curve(const Marking& m, int steps) {
    std::vector<cv::Point2d> out;
    const bool circle = m.shape == Marking::Shape::Circle;
    const double from = circle ? 0.0 : m.from_deg * CV_PI / 180.0;
    const double span = circle ? 2.0 * CV_PI : (m.to_deg - m.from_deg) * CV_PI / 180.0;
    // An arc needs both its ends, hence one point more than chords: 72 steps give 73 points, but
    // 72 points 5 degrees apart on a circle, whose closing chord is left to the caller. `steps`
    // must be positive, as it divides the angle below.
    const int n = circle ? steps : steps + 1;
    out.reserve(n);
    for (int i = 0; i < n; ++i) {
        const double a = from + span * i / steps;
        out.emplace_back(m.centre.x + m.radius * std::cos(a), m.centre.y + m.radius * std::sin(a));
    }
    return out;
}

// For a 105 by 68 pitch: 68, 54.15, 43.16, 24.84, 13.85, 0.
std::vector<double> touchline_direction_ys(const std::vector<Marking>& markings) {
    std::vector<double> ys = straight_line_positions(markings, &cv::Point2d::y);
    std::sort(ys.begin(), ys.end(), std::greater<>());
    return ys;
}

// For a 105 by 68 pitch: 0, 5.5, 16.5, 52.5, 88.5, 99.5, 105.
std::vector<double> goal_line_direction_xs(const std::vector<Marking>& markings) {
    std::vector<double> xs = straight_line_positions(markings, &cv::Point2d::x);
    std::sort(xs.begin(), xs.end());
    return xs;
}

// The names serve as keys: field_landmark_point compares them exactly and is_spot_name relies on
// "spot" in them. They are spelt differently from the marking names ("Center spot" here, "centre
// spot" there), so neither list can be searched with the other's names.
std::vector<FieldLandmark> pitch_points(const PitchDims& d) {
    const double L = d.length, W = d.width;
    const double P = d.penalty_depth, E = d.penalty_extent;
    const double G = d.goal_depth, F = d.goal_extent;
    const double S = d.spot_distance, cr = d.circle_radius;
    return {
        {"Near-left corner", {0, 0}},
        {"Near-right corner", {L, 0}},
        {"Far-left corner", {0, W}},
        {"Far-right corner", {L, W}},
        {"Center spot", {L / 2, W / 2}},
        {"Halfway line at near touchline", {L / 2, 0}},
        {"Halfway line at far touchline", {L / 2, W}},
        {"Center circle: near side", {L / 2, W / 2 - cr}},
        {"Center circle: far side", {L / 2, W / 2 + cr}},
        {"Left penalty area: near field corner", {P, (W - E) / 2}},
        {"Left penalty area: far field corner", {P, (W + E) / 2}},
        {"Left penalty spot", {S, W / 2}},
        {"Right penalty area: near field corner", {L - P, (W - E) / 2}},
        {"Right penalty area: far field corner", {L - P, (W + E) / 2}},
        {"Right penalty spot", {L - S, W / 2}},
        {"Left goal area: near field corner", {G, (W - F) / 2}},
        {"Left goal area: far field corner", {G, (W + F) / 2}},
        {"Right goal area: near field corner", {L - G, (W - F) / 2}},
        {"Right goal area: far field corner", {L - G, (W + F) / 2}},
    };
}

}  // namespace pitch
