// Where the dots of people standing close together are drawn: apart, so that
// each one and its label stays readable, with a leader line back to where the
// person stands when a dot had to move. One rule for every picture that shows
// dots: the diagrams, the animation, the PDF's photo, and (through the page
// bridge) the photo view and the diagram editor.
#pragma once

#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <vector>

#include "people/player.hpp"

namespace render {

struct DotAnchor {
    cv::Point2d at;  // where the person stands, picture pixels
    double radius = 16;
};

struct PlacedDot {
    cv::Point2d at;       // where it is drawn
    bool leader = false;  // moved far enough to need a line back to its anchor
};

// Gap kept between two dots' rims, as a share of the smaller radius.
inline constexpr double kDotGapShare = 0.15;

// Each dot's drawn centre, in the order given: dots that overlap are pushed
// apart along the line between them (the later one of two that coincide
// turns by a fixed angle per index, so that equal inputs lay out alike) until
// no two overlap or the rounds run out, each pulled back towards its anchor
// so that it moves no further than it must. Centres stay inside `bounds` when
// it is not empty. A dot moved more than half its radius gets a leader line.
std::vector<PlacedDot> lay_out_dots(const std::vector<DotAnchor>& dots,
                                    const cv::Rect2d& bounds = cv::Rect2d());

// The thin dark line from a person's spot to its dot's rim and a small mark
// on the spot, drawn before the dots so that they cover its end.
void draw_leader(cv::Mat& img, cv::Point2d anchor, cv::Point2d placed, double radius);

// A dot of a diagram: a player (ringed disc in its colour with its label) or
// the ball (near-white disc, heavier ring).
struct DiagramDot {
    cv::Point2d at;  // canvas pixels
    people::Bgr color;
    std::optional<std::string> label;
    bool ball = false;
};

// Draws the dots laid out: leader lines first, then the dots in order.
// Player dots have radius `radius`, the ball 10 px.
void draw_laid_out_dots(cv::Mat& img, const std::vector<DiagramDot>& dots, int radius = 16,
                        const cv::Rect2d& bounds = cv::Rect2d());

// A person marked on the photo: the same colour and label as their dot on
// the diagram, so that the two can be matched.
struct PhotoMark {
    cv::Point2d foot;  // photo pixels
    people::Bgr color;
    std::optional<std::string> label;
    bool ball = false;
};

// A copy of the photo with each person's dot and label at their feet, sized
// for the photo (about a ninetieth of its width, readable on the printed
// page), laid out with
// the same rule as the diagram's.
cv::Mat label_photo(const cv::Mat& photo, const std::vector<PhotoMark>& marks);

}  // namespace render
