// Jersey colours: the palette, hue table, naming, matching and sampling.
#pragma once

#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "people/kits.hpp"
#include "people/player.hpp"

namespace people {

// Palette, in its fixed order: colour name -> BGR.
extern const std::vector<std::pair<std::string, Bgr>> LABEL_TO_BGR;
// Hue (OpenCV 0..179) of each chromatic palette name.
extern const std::vector<std::pair<std::string, int>> CLASS_HUE;

std::optional<Bgr> palette_color(std::string_view name);
// A colour in CIE Lab (L 0..100), where distances follow what the eye sees.
cv::Vec3f to_lab(Bgr c);
// "#rrggbb" as the page and the session file write colours, each channel
// clamped to 0..255.
std::string bgr_to_hex(Bgr bgr);
std::optional<int> class_hue(std::string_view name);

std::string classify_color(int b, int g, int r);
double jersey_match_score(Bgr jersey_bgr, std::string_view class_label);

// OpenCV k-means (k-means++, deterministic seed) on the rows of `data`:
// (cluster index per row, k x cols centres as CV_32F).
std::pair<std::vector<int>, cv::Mat> kmeans(const cv::Mat& data, int k, int attempts = 5);

std::pair<Bgr, std::string> dominant_jersey_color(const cv::Mat& img_bgr, const Box& torso_box,
                                                  const std::vector<std::string>& team_colors = {});

// The light of one photo as its pitch shows it: the channel gains that make
// the painted lines neutral, and the colour of this photo's grass.
struct PitchLight {
    cv::Vec3d gains{1.0, 1.0, 1.0};  // B, G, R multipliers
    int grass_hue = 60;              // OpenCV hue 0..179 after the gains
    int grass_hue_tolerance = 30;
    int grass_min_saturation = 30;
    int line_pixels = 0;  // how many line pixels set the gains (0: none found)
    int grass_value = 0;  // median brightness (HSV value) of the grass, 0 when none was found
};

// Measures the photo's light once; shirts of every player are then read
// through it.
PitchLight measure_pitch_light(const cv::Mat& img_bgr);

// The shirt colour read through the photo's light: the patch is white-
// balanced first and "grass" is this photo's grass colour, not a fixed band.
std::pair<Bgr, std::string> dominant_jersey_color(const cv::Mat& img_bgr, const Box& torso_box,
                                                  const std::vector<std::string>& team_colors,
                                                  const PitchLight& light);

// Sun and shade: how much brighter the grass at a player's feet is than the
// photo's grass overall (1 when it cannot be told).
double local_light(const cv::Mat& img_bgr, const Player& p, const PitchLight& light);

// Every player's shirt colour and name, read through the photo's light and
// the light where the player stands, so one kit reads alike in sun and shade.
// Returns each player's look (shirt and shorts colours) read the same way.
std::vector<KitLook> read_shirts(const cv::Mat& img_bgr, std::vector<Player>& players,
                                 const std::vector<std::string>& team_colors,
                                 const PitchLight& light);

}  // namespace people
