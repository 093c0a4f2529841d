/*
 * Spreads overlapping dots apart and draws them, on a diagram canvas or on a copy of a photo. Both
 * drawing functions follow the same path: they build one anchor per dot, pass them to
 * lay_out_dots, draw the leader lines, then draw the dots. Anchors, placed dots and input share
 * one index order throughout, which is how colours and labels find their positions. The layout has
 * no randomness, so equal input gives an equal picture.
 */
#include "render/dot_layout.hpp"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

#include "render/diagram.hpp"

namespace render {

namespace {

// Upper limit on the passes, since dots crowded into tight bounds may never all come apart.
constexpr int kRounds = 200;
// Coinciding dots part in directions this far apart (the golden angle), so
// that a third or fourth one does not land on the first two.
constexpr double kPartingTurn = 2.399963229728653;
// Must match the radius fixed inside draw_ball_dot, or the layout would reserve the wrong space
// for the ball.
constexpr int kBallRadius = 10;
const cv::Scalar kLeaderColour(50, 50, 50);

cv::Point rounded(cv::Point2d p) {
    return {static_cast<int>(std::lround(p.x)), static_cast<int>(std::lround(p.y))};
}

// Limits the centre only, so a disc near the edge can still stick out by its radius. Empty bounds
// mean no limit.
void keep_inside(cv::Point2d& p, const cv::Rect2d& bounds) {
    if (bounds.empty()) return;
    p.x = std::clamp(p.x, bounds.x, bounds.x + bounds.width);
    p.y = std::clamp(p.y, bounds.y, bounds.y + bounds.height);
}

}  // namespace

std::vector<PlacedDot> lay_out_dots(const std::vector<DotAnchor>& dots, const cv::Rect2d& bounds) {
    const std::size_t n = dots.size();
    std::vector<cv::Point2d> p(n);
    for (std::size_t i = 0; i < n; ++i) {
        p[i] = dots[i].at;
        keep_inside(p[i], bounds);
    }
    for (int round = 0; round < kRounds; ++round) {
        bool moved = false;
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t j = i + 1; j < n; ++j) {
                const double ri = dots[i].radius, rj = dots[j].radius;
                // Two dots of radius 16 need 32 + 0.15 * 16 = 34.4 px between centres.
                const double sep = ri + rj + kDotGapShare * std::min(ri, rj);
                const cv::Point2d d = p[j] - p[i];
                const double dist = std::hypot(d.x, d.y);
                // The tolerance lets a pair that was just parted count as settled despite
                // rounding; without it, tiny pushes could use up the rounds.
                if (dist >= sep - 1e-6) continue;
                const double turn = kPartingTurn * double(j);
                const cv::Point2d dir =
                    dist > 1e-9 ? d * (1.0 / dist) : cv::Point2d(std::cos(turn), std::sin(turn));
                // Each moves half the overlap; the larger dot less.
                const double push = sep - dist;
                // For radii 16 and 10 at distance 20, sep is 27.5 and push 7.5: the larger dot
                // moves 10 / 26 of that, about 2.9 px, the smaller 4.6. Positions change at once,
                // so later pairs in the same round see them.
                const double share_i = rj / (ri + rj);
                p[i] -= dir * (push * share_i);
                p[j] += dir * (push * (1.0 - share_i));
                keep_inside(p[i], bounds);
                keep_inside(p[j], bounds);
                moved = true;
            }
        }
        if (!moved) break;
    }
    std::vector<PlacedDot> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        out[i].at = p[i];
        // Compared with the original anchor, so a shift caused by the bounds counts as well; at
        // radius 16 the line appears beyond 8 px.
        out[i].leader = cv::norm(p[i] - dots[i].at) > 0.5 * dots[i].radius;
    }
    return out;
}

void draw_leader(cv::Mat& img, cv::Point2d anchor, cv::Point2d placed, double radius) {
    const cv::Point2d d = placed - anchor;
    const double len = std::hypot(d.x, d.y);
    if (len <= 0) return;
    const int thickness = std::max(1, static_cast<int>(std::lround(radius / 8.0)));
    // Steps back from the dot's centre towards the anchor by one radius: for a dot 40 px away with
    // radius 16 the line ends at 24 px. The early return above keeps len from being zero here.
    const cv::Point2d rim = placed - d * (radius / len);
    cv::line(img, rounded(anchor), rounded(rim), kLeaderColour, thickness, cv::LINE_AA);
    cv::circle(img, rounded(anchor), std::max(2, static_cast<int>(std::lround(radius / 5.0))),
               kLeaderColour, cv::FILLED, cv::LINE_AA);
}

void draw_laid_out_dots(cv::Mat& img, const std::vector<DiagramDot>& dots, int radius,
                        const cv::Rect2d& bounds) {
    std::vector<DotAnchor> anchors;
    anchors.reserve(dots.size());
    for (const auto& d : dots) anchors.push_back({d.at, double(d.ball ? kBallRadius : radius)});
    const std::vector<PlacedDot> placed = lay_out_dots(anchors, bounds);
    // A separate pass, because a later dot's leader could otherwise run across a dot already
    // drawn.
    for (std::size_t i = 0; i < dots.size(); ++i)
        if (placed[i].leader) draw_leader(img, dots[i].at, placed[i].at, anchors[i].radius);
    for (std::size_t i = 0; i < dots.size(); ++i) {
        const cv::Point c = rounded(placed[i].at);
        if (dots[i].ball)
            draw_ball_dot(img, c);
        else
            draw_player_dot(img, c, dots[i].color, dots[i].label, radius);
    }
}

cv::Mat label_photo(const cv::Mat& photo, const std::vector<PhotoMark>& marks) {
    cv::Mat out = photo.clone();
    if (out.empty()) return out;
    // A photo 1800 px wide gives r = 20. The floor of 8 keeps player dots above the radius of 6
    // under which draw_dot_label omits the text.
    const int r = std::max(8, static_cast<int>(std::lround(out.cols / 90.0)));
    std::vector<DotAnchor> anchors;
    anchors.reserve(marks.size());
    for (const auto& m : marks) anchors.push_back({m.foot, double(m.ball ? r * 0.6 : r)});
    const std::vector<PlacedDot> placed =
        lay_out_dots(anchors, cv::Rect2d(0, 0, out.cols - 1, out.rows - 1));
    for (std::size_t i = 0; i < marks.size(); ++i)
        if (placed[i].leader) draw_leader(out, marks[i].foot, placed[i].at, anchors[i].radius);
    for (std::size_t i = 0; i < marks.size(); ++i) {
        const cv::Point c = rounded(placed[i].at);
        const int ri = static_cast<int>(std::lround(anchors[i].radius));
        if (marks[i].ball) {
            // draw_ball_dot has a fixed size, so the ball is drawn here at 0.6 of the player
            // radius: for r = 20 that is 12, with a ring of 3.
            cv::circle(out, c, ri, people::BALL_COLOR.scalar(), cv::FILLED, cv::LINE_AA);
            cv::circle(out, c, ri, cv::Scalar(0, 0, 0), std::max(2, ri / 4), cv::LINE_AA);
        } else {
            draw_player_dot(out, c, marks[i].color, marks[i].label, ri);
        }
    }
    return out;
}

}  // namespace render
