// Every painted marking of a pitch and every named point on it, described
// once. The fitting lines, the landmark catalogue, the ghost grid, the drawn
// pitch and the pitch search's model are all read off this description.
#pragma once

#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "pitch/pitch_dims.hpp"

namespace pitch {

// One marking in field metres (origin at the near-left corner, y towards
// the far touchline).
struct Marking {
    enum class Shape {
        Line,    // a straight polyline through `points`
        Circle,  // about `centre` with `radius`
        Arc,     // part of a circle, from `from_deg` to `to_deg` (counter-clockwise from +x)
        Spot,    // a painted dot at `centre`
    };
    std::string name;  // "near touchline", "left penalty area", "centre circle", ...
    Shape shape = Shape::Line;
    std::vector<cv::Point2d> points;
    cv::Point2d centre;
    double radius = 0;
    double from_deg = 0, to_deg = 0;
};

// The markings, in this order: the two touchlines (near, far), the two goal
// lines (left, right), the halfway line, the penalty areas and the goal
// areas (left, right; each the three sides off its goal line, from the far
// side round to the near side), the centre circle, the penalty arcs (only
// where a circle leaves its area), the centre spot and the penalty spots.
std::vector<Marking> pitch_markings(const PitchDims& d);

// The marking of this name; throws std::out_of_range for another name.
const Marking& marking_named(const std::vector<Marking>& markings, const std::string& name);

// A circle or arc as a polyline of `steps` chords, from its start (angle 0
// for a circle) counter-clockwise; a circle's last point is not repeated.
std::vector<cv::Point2d> sample_curve(const Marking& m, int steps);

// The straight lines of the model by direction: field y of the lines along
// the touchlines (far first, as a photo shows them top to bottom) and field x
// of the lines along the goal lines (left to right), each once.
std::vector<double> touchline_direction_ys(const std::vector<Marking>& markings);
std::vector<double> goal_line_direction_xs(const std::vector<Marking>& markings);

// A named point of the pitch a user can click.
struct FieldLandmark {
    std::string name;
    cv::Point2d field;  // field metres: origin near-left corner, y towards the far touchline
};

// The 19 named points, in their fixed order: the corners, the centre spot,
// the halfway line's ends, the circle's crossings with it, and the areas'
// field corners and spots.
std::vector<FieldLandmark> pitch_points(const PitchDims& d);

}  // namespace pitch
