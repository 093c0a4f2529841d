/*
 * Finds the colour of a player's shirt, names it and scores how well a colour fits a name.
 * dominant_jersey_color cuts the torso out of the photo, sets aside dark, grass and skin pixels,
 * clusters the rest with kmeans and hands the centre of the largest cluster to classify_color.
 * jersey_match_score instead grades a colour against one label, using the hues in CLASS_HUE.
 * Colours are in blue, green, red order and hues on OpenCV's 0 to 179 circle.
 */
#include "spotgram/jersey.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <opencv2/imgproc.hpp>

namespace spotgram {

// Holds every label classify_color can return, plus "unknown"; a new class there needs an entry
// here for palette_color to find it.
const std::vector<std::pair<std::string, Bgr>> LABEL_TO_BGR = {
    {"red", {40, 40, 220}},    {"orange", {30, 130, 240}},  {"yellow", {40, 220, 240}},
    {"green", {60, 180, 60}},  {"teal", {180, 170, 40}},    {"blue", {220, 90, 40}},
    {"purple", {180, 40, 140}}, {"pink", {180, 90, 220}},   {"white", {240, 240, 240}},
    {"gray", {160, 160, 160}}, {"black", {30, 30, 30}},     {"unknown", {0, 200, 0}},
};

// White, gray and black are left out because they have no hue: class_hue returns nothing for them,
// and jersey_match_score handles them before it looks here.
const std::vector<std::pair<std::string, int>> CLASS_HUE = {
    {"red", 0},   {"orange", 15}, {"yellow", 28}, {"green", 60},
    {"teal", 90}, {"blue", 110},  {"purple", 140}, {"pink", 165},
};

std::optional<Bgr> palette_color(std::string_view name) {
    for (const auto& [label, bgr] : LABEL_TO_BGR)
        if (label == name) return bgr;
    return std::nullopt;
}

std::optional<int> class_hue(std::string_view name) {
    for (const auto& [label, hue] : CLASS_HUE)
        if (label == name) return hue;
    return std::nullopt;
}

namespace {

// The same colour as the "unknown" entry of LABEL_TO_BGR; change both together.
const Bgr UNKNOWN_BGR{0, 200, 0};

// Converts a one-pixel image so that single colours get the same 8-bit HSV scale as whole patches.
// Clamping keeps out-of-range channels valid.
cv::Vec3b to_hsv(int b, int g, int r) {
    cv::Mat px(1, 1, CV_8UC3, cv::Scalar(std::clamp(b, 0, 255), std::clamp(g, 0, 255),
                                         std::clamp(r, 0, 255)));
    cv::Mat hsv;
    cv::cvtColor(px, hsv, cv::COLOR_BGR2HSV);
    return hsv.at<cv::Vec3b>(0, 0);
}

// Circular distance on OpenCV's 180-step hue circle, 0..90.
int hue_distance(int h, int hue) {
    // Hues 175 and 0 differ by 175 directly but only by 5 across the wrap.
    const int d = std::abs(h - hue);
    return std::min(d, 180 - d);
}

}  // namespace

std::string classify_color(int b, int g, int r) {
    const cv::Vec3b hsv = to_hsv(b, g, r);
    const int h = hsv[0], s = hsv[1], v = hsv[2];
    // Brightness and saturation are tested before hue, because the hue of a dark or greyish colour
    // means little. The order of the tests matters: each one relies on those above having
    // returned.
    if (v < 50) return "black";
    if (s < 40 && v > 170) return "white";
    if (s < 40) return "gray";
    // Red lies on both sides of the wrap, so it takes both ends of the circle.
    if (h < 10 || h >= 170) return "red";
    if (h < 22) return "orange";
    if (h < 33) return "yellow";
    if (h < 85) return "green";
    if (h < 100) return "teal";
    if (h < 130) return "blue";
    if (h < 160) return "purple";
    return "pink";
}

// The score runs from 0 (no match) to 1. A label that is neither white, black, gray nor in
// CLASS_HUE scores 0.
double jersey_match_score(Bgr jersey_bgr, std::string_view class_label) {
    const cv::Vec3b hsv = to_hsv(jersey_bgr.b, jersey_bgr.g, jersey_bgr.r);
    const double h = hsv[0], s = hsv[1], v = hsv[2];
    if (class_label == "white") return std::max(0.0, 1.0 - s / 40.0) * (v / 255.0);
    if (class_label == "black") return std::max(0.0, 1.0 - v / 60.0);
    if (class_label == "gray")
        return std::max(0.0, 1.0 - s / 40.0) * (1.0 - std::abs(v - 128.0) / 128.0);
    const auto hue = class_hue(class_label);
    if (!hue) return 0.0;
    const double d = hue_distance(static_cast<int>(h), *hue);
    // Falls to 0 at 28 hue steps. A colour 14 steps off with s = 25 and v = 40 scores 0.5 * 0.5 *
    // 0.7 = 0.175.
    const double hue_part = std::max(0.0, 1.0 - d / 28.0);
    const double sat_part = std::min(1.0, s / 50.0);
    // Darkness costs at most 60 % of the score, so a shaded shirt can still match by its hue.
    const double val_part = 0.4 + 0.6 * std::min(1.0, v / 80.0);
    return hue_part * sat_part * val_part;
}

// Returns one label per sample row and one centre per cluster row; no samples or k below 1 gives
// both empty.
std::pair<std::vector<int>, cv::Mat> kmeans(const cv::Mat& data, int k, int attempts) {
    cv::Mat samples;
    data.convertTo(samples, CV_32F);
    // Folds channels into columns, so an N x 1 three-channel image becomes N samples of three
    // values.
    if (samples.channels() > 1) samples = samples.reshape(1, samples.rows);
    if (samples.rows == 0 || k <= 0) return {{}, cv::Mat()};
    // cv::kmeans rejects fewer samples than clusters.
    k = std::min(k, samples.rows);

    // cv::kmeans seeds k-means++ from the calling thread's cv::theRNG(). Pin
    // that generator to a fixed state for the call (and give the caller's
    // state back afterwards) so that equal inputs always give equal clusters.
    cv::RNG& rng = cv::theRNG();
    const cv::RNG saved = rng;
    rng = cv::RNG(0x5EED5EEDull);
    cv::Mat labels, centers;
    try {
        cv::kmeans(samples, k, labels,
                   cv::TermCriteria(cv::TermCriteria::EPS + cv::TermCriteria::MAX_ITER, 50, 0.5),
                   attempts, cv::KMEANS_PP_CENTERS, centers);
    } catch (...) {
        // rng refers to the thread's own generator, so its state must be put back on this path
        // too.
        rng = saved;
        throw;
    }
    rng = saved;

    std::vector<int> out(static_cast<size_t>(labels.rows));
    for (int i = 0; i < labels.rows; ++i) out[static_cast<size_t>(i)] = labels.at<int>(i, 0);
    return {out, centers};
}

std::pair<Bgr, std::string> dominant_jersey_color(const cv::Mat& img_bgr, const Box& torso_box,
                                                  const std::vector<std::string>& team_colors) {
    // Clips the box to the photo; the right and bottom edges are exclusive. A box wholly outside
    // ends up without area and is "unknown".
    const int x1 = std::max(0, torso_box[0]);
    const int y1 = std::max(0, torso_box[1]);
    const int x2 = std::min(img_bgr.cols, torso_box[2]);
    const int y2 = std::min(img_bgr.rows, torso_box[3]);
    if (img_bgr.empty() || x2 <= x1 || y2 <= y1) return {UNKNOWN_BGR, "unknown"};

    const cv::Mat patch = img_bgr(cv::Rect(x1, y1, x2 - x1, y2 - y1));
    cv::Mat hsv;
    cv::cvtColor(patch, hsv, cv::COLOR_BGR2HSV);

    std::vector<int> hues;
    for (const auto& name : team_colors)
        if (auto h = class_hue(name)) hues.push_back(*h);

    const int n = patch.rows * patch.cols;
    // kept is the filtered set, not_dark the fallback. Both store BGR, the space the clustering
    // works in, while the tests use HSV.
    std::vector<cv::Vec3b> kept, not_dark;
    kept.reserve(static_cast<size_t>(n));
    not_dark.reserve(static_cast<size_t>(n));
    for (int y = 0; y < patch.rows; ++y) {
        for (int x = 0; x < patch.cols; ++x) {
            const cv::Vec3b p = hsv.at<cv::Vec3b>(y, x);
            const int h = p[0], s = p[1], v = p[2];
            const bool dark = v < 30;
            if (dark) continue;
            const cv::Vec3b& bgr = patch.at<cv::Vec3b>(y, x);
            not_dark.push_back(bgr);
            // A pixel near a team hue is exempt from the grass and skin tests. With a green team
            // (hue 60), hues 42 to 78 stay, which would otherwise be dropped as grass.
            bool shirt = false;
            if (s >= 40)
                for (int hue : hues)
                    if (hue_distance(h, hue) <= 18) {
                        shirt = true;
                        break;
                    }
            const bool grass = !shirt && h >= 30 && h <= 90 && s >= 30;
            const bool skin = !shirt && h <= 25 && s >= 40 && s <= 180 && v >= 80;
            if (!grass && !skin) kept.push_back(bgr);
        }
    }
    // When the filters leave fewer than 20 pixels, all the pixels that are not dark are used
    // instead; under 10 of those is too few to judge.
    const std::vector<cv::Vec3b>& pixels = kept.size() >= 20 ? kept : not_dark;
    if (pixels.size() < 10) return {UNKNOWN_BGR, "unknown"};

    cv::Mat data(static_cast<int>(pixels.size()), 3, CV_32F);
    for (int i = 0; i < data.rows; ++i)
        for (int c = 0; c < 3; ++c) data.at<float>(i, c) = pixels[static_cast<size_t>(i)][c];
    // At least 10 rows get this far, so k is 3 and kmeans does not lower it; counts relies on the
    // two agreeing.
    const int k = std::min(3, data.rows);
    const auto [labels, centers] = kmeans(data, k);

    std::vector<int> counts(static_cast<size_t>(k), 0);
    for (int l : labels) ++counts[static_cast<size_t>(l)];
    // max_element returns the first of equal maxima: the lowest index wins ties.
    const int best = static_cast<int>(std::max_element(counts.begin(), counts.end()) - counts.begin());
    // Centres are means of bytes, so they stay within 0 to 255; the cast drops the fraction.
    const int b = static_cast<int>(centers.at<float>(best, 0));
    const int g = static_cast<int>(centers.at<float>(best, 1));
    const int r = static_cast<int>(centers.at<float>(best, 2));
    return {Bgr{b, g, r}, classify_color(b, g, r)};
}

}  // namespace spotgram
