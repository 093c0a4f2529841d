#include "pitch/markings.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "pitch/pitch_dims.hpp"

using namespace pitch;

namespace {

// Distance from a field point to the nearest painted marking.
double distance_to_paint(const std::vector<Marking>& markings, cv::Point2d p) {
    double best = std::numeric_limits<double>::infinity();
    for (const Marking& m : markings) {
        switch (m.shape) {
            case Marking::Shape::Line:
                for (std::size_t i = 0; i + 1 < m.points.size(); ++i) {
                    const cv::Point2d a = m.points[i], b = m.points[i + 1];
                    const double t = std::clamp(
                        (p - a).dot(b - a) / std::max((b - a).dot(b - a), 1e-12), 0.0, 1.0);
                    best = std::min(best, cv::norm(p - (a + t * (b - a))));
                }
                break;
            case Marking::Shape::Circle:
            case Marking::Shape::Arc:
                best = std::min(best, std::abs(cv::norm(p - m.centre) - m.radius));
                break;
            case Marking::Shape::Spot:
                best = std::min(best, cv::norm(p - m.centre));
                break;
        }
    }
    return best;
}

}  // namespace

// The named points and the painted lines are one description: every point a
// user clicks lies on the paint, whatever the pitch's size.
TEST(PitchMarkings, EveryNamedPointLiesOnThePaint) {
    for (const PitchSize size :
         {STANDARD_PITCH, PitchSize{80, 50}, PitchSize{40, 20}, PitchSize{20, 15}}) {
        const PitchDims d = scaled_pitch_dims(size);
        const auto markings = pitch_markings(d);
        for (const FieldLandmark& lm : pitch_points(d))
            EXPECT_LT(distance_to_paint(markings, lm.field), 1e-9)
                << lm.name << " on " << size.length << " x " << size.width;
    }
}

TEST(PitchMarkings, StraightLinesByDirectionAsTheSearchModelsThem) {
    const auto markings = pitch_markings(scaled_pitch_dims(STANDARD_PITCH));
    const std::vector<double> ys = touchline_direction_ys(markings);
    const std::vector<double> want_y = {68, 54.15, 43.16, 24.84, 13.85, 0};
    ASSERT_EQ(ys.size(), want_y.size());
    for (std::size_t i = 0; i < ys.size(); ++i) EXPECT_NEAR(ys[i], want_y[i], 1e-9);
    const std::vector<double> xs = goal_line_direction_xs(markings);
    const std::vector<double> want_x = {0, 5.5, 16.5, 52.5, 88.5, 99.5, 105};
    ASSERT_EQ(xs.size(), want_x.size());
    for (std::size_t i = 0; i < xs.size(); ++i) EXPECT_NEAR(xs[i], want_x[i], 1e-9);
}

// The arcs exist only where the circle reaches out of its area.
TEST(PitchMarkings, PenaltyArcsOnlyWhereTheCircleLeavesTheArea) {
    const auto count_arcs = [](PitchSize size) {
        int n = 0;
        for (const Marking& m : pitch_markings(scaled_pitch_dims(size)))
            n += m.shape == Marking::Shape::Arc;
        return n;
    };
    EXPECT_EQ(count_arcs(STANDARD_PITCH), 2);
    // A long pitch keeps its 9.15 m circle while the spot's distance to the
    // area's edge grows past it.
    EXPECT_EQ(count_arcs(PitchSize{200, 100}), 0);
    const Marking& left =
        marking_named(pitch_markings(scaled_pitch_dims(STANDARD_PITCH)), "left penalty arc");
    const auto ends = sample_curve(left, 8);
    ASSERT_EQ(ends.size(), 9u);
    // Both ends of the arc lie on the area's front edge.
    EXPECT_NEAR(ends.front().x, 16.5, 1e-9);
    EXPECT_NEAR(ends.back().x, 16.5, 1e-9);
}
