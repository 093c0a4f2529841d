// Dot styles shared by every diagram, the uncalibrated preview, and the two
// batch diagrams (calibrated and rectified).
#pragma once

#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <vector>

#include "people/player.hpp"
#include "pitch/pitch_dims.hpp"

namespace render {

// Label centred on a dot: Hershey duplex, black outline then white text.
void draw_dot_label(cv::Mat& img, cv::Point center, const std::optional<std::string>& label,
                    int r = 16);
// Player dot (r 16, 2 px ring, label) and ball dot (r 10, 3 px ring).
void draw_player_dot(cv::Mat& img, cv::Point center, people::Bgr color,
                     const std::optional<std::string>& label, int r = 16);
void draw_ball_dot(cv::Mat& img, cv::Point center);
// Preview dot (r 11, 2 px ring, no label).
void draw_preview_dot(cv::Mat& img, cv::Point center, people::Bgr color, int r = 11);

// A direction arrow in `color` over a black one 4 px wider, so that a white
// team's arrow still shows on the white page.
void draw_outlined_arrow(cv::Mat& img, cv::Point from, cv::Point to, people::Bgr color,
                         int thickness);

// One line of a diagram's legend: a dot in the colour and its text.
struct LegendEntry {
    people::Bgr color;
    std::string text;
};

// The roles a picture shows besides the two teams.
struct ShownRoles {
    bool ref = false;
    bool ar = false;
    bool ball = false;
};
ShownRoles shown_roles(const std::vector<people::Player>& players);

// "Team A (white)", "Team B (blue)", "Referee (black)" when a referee
// colour is set (plain "Referee" when none is but a referee is shown), then
// "Assistant referee (yellow)" and "Ball" when the picture shows them. A
// colour name missing from the palette is drawn DEFAULT_TEAM_COLOR.
std::vector<LegendEntry> team_legend(const std::string& team_a, const std::string& team_b,
                                     const std::optional<std::string>& ref_color,
                                     const ShownRoles& shown);

// The legend along the bottom margin of a diagram canvas (`margin` pixels
// high), left to right, and `note` (such as the time of a picture) at its
// right end. Entries that do not fit the width are left out.
void draw_legend(cv::Mat& img, int margin, const std::vector<LegendEntry>& entries,
                 const std::string& note = "");

// Without a calibration nothing tells where anyone stands on the pitch: the
// feet's bounding box in the photo is stretched over the 105 x 68 frame of
// the uncalibrated diagram, and each player's field_xy set there.
void spread_feet_over_frame(std::vector<people::Player>& players);

// Uncalibrated diagram from players carrying field_xy (105 x 68 frame).
cv::Mat render_spotgram(const std::vector<people::Player>& players, int dot_radius = 11);

cv::Mat render_calibrated_spotgram(const std::vector<people::Player>& players, const cv::Matx33d& H,
                                   pitch::PitchSize pitch_size, cv::Size img_shape,
                                   int dot_radius = 16);

cv::Mat render_rectified_spotgram(
    const cv::Mat& img_bgr, const cv::Matx33d& H, cv::Size2d plane_size,
    const std::vector<people::Player>& players,
    const std::optional<std::vector<cv::Point2f>>& pitch_quad = std::nullopt, int dot_radius = 14,
    int out_w = 1400);

}  // namespace render
