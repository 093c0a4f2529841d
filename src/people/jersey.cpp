#include "people/jersey.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numeric>
#include <opencv2/imgproc.hpp>
#include <tuple>
#include <utility>

namespace people {

const std::vector<std::pair<std::string, Bgr>> LABEL_TO_BGR = {
    {"red", {40, 40, 220}},     {"orange", {30, 130, 240}}, {"yellow", {40, 220, 240}},
    {"green", {60, 180, 60}},   {"teal", {180, 170, 40}},   {"blue", {220, 90, 40}},
    {"purple", {180, 40, 140}}, {"pink", {180, 90, 220}},   {"white", {240, 240, 240}},
    {"gray", {160, 160, 160}},  {"black", {30, 30, 30}},    {"unknown", {0, 200, 0}},
};

const std::vector<std::pair<std::string, int>> CLASS_HUE = {
    {"red", 0},   {"orange", 15}, {"yellow", 28},  {"green", 60},
    {"teal", 90}, {"blue", 110},  {"purple", 140}, {"pink", 165},
};

std::optional<Bgr> palette_color(std::string_view name) {
    for (const auto& [label, bgr] : LABEL_TO_BGR)
        if (label == name) return bgr;
    return std::nullopt;
}

cv::Vec3f to_lab(Bgr c) {
    cv::Mat px(1, 1, CV_32FC3, cv::Scalar(c.b / 255.0, c.g / 255.0, c.r / 255.0)), lab;
    cv::cvtColor(px, lab, cv::COLOR_BGR2Lab);
    return lab.at<cv::Vec3f>(0, 0);
}

std::string bgr_to_hex(Bgr bgr) {
    auto c = [](int v) { return std::clamp(v, 0, 255); };
    return fmt::format("#{:02x}{:02x}{:02x}", c(bgr.r), c(bgr.g), c(bgr.b));
}

std::optional<int> class_hue(std::string_view name) {
    for (const auto& [label, hue] : CLASS_HUE)
        if (label == name) return hue;
    return std::nullopt;
}

namespace {

const Bgr UNKNOWN_BGR{0, 200, 0};

// Hue steps either side of this photo's grass that still count as grass.
constexpr int GRASS_HUE_TOLERANCE = 20;

cv::Vec3b to_hsv(int b, int g, int r) {
    cv::Mat px(1, 1, CV_8UC3,
               cv::Scalar(std::clamp(b, 0, 255), std::clamp(g, 0, 255), std::clamp(r, 0, 255)));
    cv::Mat hsv;
    cv::cvtColor(px, hsv, cv::COLOR_BGR2HSV);
    return hsv.at<cv::Vec3b>(0, 0);
}

// Circular distance on OpenCV's 180-step hue circle, 0..90.
int hue_distance(int h, int hue) {
    const int d = std::abs(h - hue);
    return std::min(d, 180 - d);
}

}  // namespace

std::string classify_color(int b, int g, int r) {
    const cv::Vec3b hsv = to_hsv(b, g, r);
    const int h = hsv[0], s = hsv[1], v = hsv[2];
    if (v < 50) return "black";
    if (s < 40 && v > 170) return "white";
    if (s < 40) return "gray";
    if (h < 10 || h >= 170) return "red";
    if (h < 22) return "orange";
    if (h < 33) return "yellow";
    if (h < 85) return "green";
    if (h < 100) return "teal";
    if (h < 130) return "blue";
    if (h < 160) return "purple";
    return "pink";
}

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
    const double hue_part = std::max(0.0, 1.0 - d / 28.0);
    const double sat_part = std::min(1.0, s / 50.0);
    const double val_part = 0.4 + 0.6 * std::min(1.0, v / 80.0);
    return hue_part * sat_part * val_part;
}

std::pair<std::vector<int>, cv::Mat> kmeans(const cv::Mat& data, int k, int attempts) {
    cv::Mat samples;
    data.convertTo(samples, CV_32F);
    if (samples.channels() > 1) samples = samples.reshape(1, samples.rows);
    if (samples.rows == 0 || k <= 0) return {{}, cv::Mat()};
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
        rng = saved;
        throw;
    }
    rng = saved;

    std::vector<int> out(static_cast<size_t>(labels.rows));
    for (int i = 0; i < labels.rows; ++i) out[static_cast<size_t>(i)] = labels.at<int>(i, 0);
    return {out, centers};
}

namespace {

// Least centre-weighted share of a torso's shirt pixels that dark pixels of
// grass hue need to be taken for the shirt.
constexpr double DARK_SHIRT_MIN_SHARE = 0.3;
constexpr double DARK_SHIRT_MIN_UPPER_SHARE = 0.1;

struct PixelRules {
    int grass_lo, grass_hi, grass_min_s;
    // Grass is lit: a pixel of grass hue much darker than the turf around
    // is a dark shirt (a dark green kit), 0 when the turf is not known.
    int grass_min_v = 0;
};

bool in_grass_hue(int h, const PixelRules& r) {
    return h >= r.grass_lo && h <= r.grass_hi;
}

// One colour cluster of a torso patch and its centre-weighted size.
struct PatchCluster {
    Bgr bgr;
    double weight = 0;
};

// The colour clusters of a patch (already in the light it is to be read in),
// biggest first, of the pixels that are neither grass, skin nor too dark;
// none when too few pixels are left to tell.
std::vector<PatchCluster> patch_clusters(const cv::Mat& patch,
                                         const std::vector<std::string>& team_colors,
                                         const PixelRules& rules) {
    cv::Mat hsv;
    cv::cvtColor(patch, hsv, cv::COLOR_BGR2HSV);

    std::vector<int> hues;
    for (const auto& name : team_colors)
        if (auto h = class_hue(name)) hues.push_back(*h);

    const int n = patch.rows * patch.cols;
    // A small torso's edge is mostly background, arms and the fringes of
    // compression: pixels count the more the nearer the patch's centre.
    std::vector<cv::Vec3b> kept, not_dark, shaded;
    std::vector<double> kept_w, not_dark_w, shaded_w;
    double kept_upper = 0, shaded_upper = 0;  // their weights in the torso's upper half
    kept.reserve(static_cast<size_t>(n));
    not_dark.reserve(static_cast<size_t>(n));
    const double cx = (patch.cols - 1) / 2.0, cy = (patch.rows - 1) / 2.0;
    const auto centrality = [&](int x, int y) {
        const double dx = (x - cx) / std::max(1.0, patch.cols / 2.0),
                     dy = (y - cy) / std::max(1.0, patch.rows / 2.0);
        return std::max(0.05, 1.0 - (dx * dx + dy * dy) / 2.0);
    };
    for (int y = 0; y < patch.rows; ++y) {
        for (int x = 0; x < patch.cols; ++x) {
            const cv::Vec3b p = hsv.at<cv::Vec3b>(y, x);
            const int h = p[0], s = p[1], v = p[2];
            const bool dark = v < 30;
            if (dark) continue;
            const cv::Vec3b& bgr = patch.at<cv::Vec3b>(y, x);
            not_dark.push_back(bgr);
            not_dark_w.push_back(centrality(x, y));
            bool shirt = false;
            if (s >= 40)
                for (int hue : hues)
                    if (hue_distance(h, hue) <= 18) {
                        shirt = true;
                        break;
                    }
            const bool grass_hue = !shirt && in_grass_hue(h, rules) && s >= rules.grass_min_s;
            const bool upper = 2 * y < patch.rows;
            if (grass_hue && v < rules.grass_min_v) {
                shaded.push_back(bgr);
                shaded_w.push_back(centrality(x, y));
                if (upper) shaded_upper += centrality(x, y);
                continue;
            }
            const bool skin = !shirt && h <= 25 && s >= 40 && s <= 180 && v >= 80;
            if (!grass_hue && !skin) {
                kept.push_back(bgr);
                kept_w.push_back(centrality(x, y));
                if (upper) kept_upper += centrality(x, y);
            }
        }
    }
    // Pixels of grass hue far darker than the turf are a dark green shirt
    // when they fill a good part of the torso's upper half, where only the
    // shirt is; below, dark shorts and shadow look the same and stay out.
    const double shaded_all = std::accumulate(shaded_w.begin(), shaded_w.end(), 0.0),
                 kept_all = std::accumulate(kept_w.begin(), kept_w.end(), 0.0);
    if (shaded_all > 0 && shaded_all >= DARK_SHIRT_MIN_SHARE * (shaded_all + kept_all) &&
        shaded_upper >= DARK_SHIRT_MIN_UPPER_SHARE * (shaded_upper + kept_upper)) {
        kept.insert(kept.end(), shaded.begin(), shaded.end());
        kept_w.insert(kept_w.end(), shaded_w.begin(), shaded_w.end());
    }
    const std::vector<cv::Vec3b>& pixels = kept.size() >= 20 ? kept : not_dark;
    const std::vector<double>& weights = kept.size() >= 20 ? kept_w : not_dark_w;
    if (pixels.size() < 10) return {};

    cv::Mat data(static_cast<int>(pixels.size()), 3, CV_32F);
    for (int i = 0; i < data.rows; ++i)
        for (int c = 0; c < 3; ++c) data.at<float>(i, c) = pixels[static_cast<size_t>(i)][c];
    const int k = std::min(3, data.rows);
    const auto [labels, centers] = kmeans(data, k);

    std::vector<PatchCluster> clusters(static_cast<size_t>(k));
    for (int c = 0; c < k; ++c)
        clusters[static_cast<size_t>(c)].bgr = {static_cast<int>(centers.at<float>(c, 0)),
                                                static_cast<int>(centers.at<float>(c, 1)),
                                                static_cast<int>(centers.at<float>(c, 2))};
    for (size_t i = 0; i < labels.size(); ++i)
        clusters[static_cast<size_t>(labels[i])].weight += weights[i];
    // Equal sizes keep the cluster order: the lowest index wins ties.
    std::stable_sort(
        clusters.begin(), clusters.end(),
        [](const PatchCluster& a, const PatchCluster& b) { return a.weight > b.weight; });
    return clusters;
}

// The shirt colour of a patch: its biggest colour cluster.
std::pair<Bgr, std::string> shirt_of_patch(const cv::Mat& patch,
                                           const std::vector<std::string>& team_colors,
                                           const PixelRules& rules) {
    const auto clusters = patch_clusters(patch, team_colors, rules);
    if (clusters.empty()) return {UNKNOWN_BGR, "unknown"};
    const Bgr c = clusters.front().bgr;
    return {c, classify_color(c.b, c.g, c.r)};
}

std::optional<cv::Rect> clipped(const cv::Mat& img, const Box& box) {
    const int x1 = std::max(0, box[0]);
    const int y1 = std::max(0, box[1]);
    const int x2 = std::min(img.cols, box[2]);
    const int y2 = std::min(img.rows, box[3]);
    if (img.empty() || x2 <= x1 || y2 <= y1) return std::nullopt;
    return cv::Rect(x1, y1, x2 - x1, y2 - y1);
}

// The fixed grass band: hue 30..90 with saturation 30 or more.
constexpr PixelRules FIXED_RULES{30, 90, 30, 0};

// Painted lines: brighter than the grass by this much (value steps) and at
// most this saturated; enough of them to trust, and the gains' bounds.
constexpr int LINE_MIN_LIFT = 40;
constexpr int LINE_MAX_SATURATION = 50;
constexpr int LINE_MIN_PIXELS = 150;
constexpr double GAIN_MIN = 0.7, GAIN_MAX = 1.4;
// Under a tinted light: the saturation a tint can lend white paint and the
// brightness above the grass lines then need; the rounds of finding the
// lines again through the balance so far, and the change of every gain below
// which the balance has settled.
constexpr int LINE_TINTED_MAX_SATURATION = 110;
constexpr int LINE_TINTED_MIN_LIFT = 80;
// A painted line a few pixels wide has grass over most of its neighbourhood
// (out of 255); the edge of a board or a shirt has it on one side only.
constexpr int LINE_TINTED_GRASS_AROUND = 170;
constexpr int LINE_BALANCE_ROUNDS = 4;
constexpr double LINE_BALANCE_SETTLED = 0.01;

cv::Mat apply_gains(const cv::Mat& bgr, const cv::Vec3d& gains) {
    if (gains == cv::Vec3d(1.0, 1.0, 1.0)) return bgr;
    cv::Mat out;
    cv::multiply(bgr, cv::Scalar(gains[0], gains[1], gains[2]), out);
    return out;
}

}  // namespace

std::pair<Bgr, std::string> dominant_jersey_color(const cv::Mat& img_bgr, const Box& torso_box,
                                                  const std::vector<std::string>& team_colors) {
    const auto roi = clipped(img_bgr, torso_box);
    if (!roi) return {UNKNOWN_BGR, "unknown"};
    return shirt_of_patch(img_bgr(*roi), team_colors, FIXED_RULES);
}

PitchLight measure_pitch_light(const cv::Mat& img_bgr) {
    PitchLight light;
    // Too small to halve (and to hold any grass worth measuring).
    if (img_bgr.cols < 2 || img_bgr.rows < 2) return light;
    // Half size is plenty for colour statistics and keeps this cheap.
    cv::Mat small;
    cv::resize(img_bgr, small, cv::Size(), 0.5, 0.5, cv::INTER_AREA);
    cv::Mat hsv;
    cv::cvtColor(small, hsv, cv::COLOR_BGR2HSV);
    cv::Mat grass;
    cv::inRange(hsv, cv::Scalar(FIXED_RULES.grass_lo, FIXED_RULES.grass_min_s, 40),
                cv::Scalar(FIXED_RULES.grass_hi, 255, 255), grass);
    if (std::size_t(cv::countNonZero(grass)) < small.total() / 10) return light;

    // Lines: bright, unsaturated pixels with grass close on both sides.
    std::vector<int> grass_v;
    for (int y = 0; y < hsv.rows; y += 2)
        for (int x = 0; x < hsv.cols; x += 2)
            if (grass.at<uchar>(y, x)) grass_v.push_back(hsv.at<cv::Vec3b>(y, x)[2]);
    std::nth_element(grass_v.begin(), grass_v.begin() + grass_v.size() / 2, grass_v.end());
    const int grass_value = grass_v[grass_v.size() / 2];
    light.grass_value = grass_value;
    cv::Mat near_grass;
    cv::blur(grass, near_grass, cv::Size(7, 7));
    // The gains that make the line pixels neutral, the lines taken through
    // the gains `through`: bright, unsaturated pixels with grass close on
    // both sides. Under a tinted light (`tinted`) coloured things by the
    // pitch may pass too: then only a thin line with grass all around, and
    // no pixel of grass colour, counts.
    const auto balance = [&](const cv::Vec3d& through, int max_saturation, int min_lift,
                             bool tinted) {
        cv::Mat seen;
        cv::cvtColor(apply_gains(small, through), seen, cv::COLOR_BGR2HSV);
        cv::Vec3d sum(0, 0, 0);
        int count = 0;
        for (int y = 0; y < hsv.rows; ++y)
            for (int x = 0; x < hsv.cols; ++x) {
                const cv::Vec3b p = seen.at<cv::Vec3b>(y, x);
                // A channel at the sensor's top has lost its share of the colour.
                if (hsv.at<cv::Vec3b>(y, x)[2] >= 250 || p[2] >= 250) continue;
                if (p[2] < grass_value + min_lift || p[1] > max_saturation) continue;
                if (near_grass.at<uchar>(y, x) < (tinted ? LINE_TINTED_GRASS_AROUND : 128))
                    continue;  // at least half the neighbourhood is grass
                if (tinted && p[0] >= FIXED_RULES.grass_lo && p[0] <= FIXED_RULES.grass_hi &&
                    p[1] >= FIXED_RULES.grass_min_s)
                    continue;
                const cv::Vec3b c = small.at<cv::Vec3b>(y, x);
                sum += cv::Vec3d(c[0], c[1], c[2]);
                ++count;
            }
        cv::Vec3d gains = through;
        if (count >= LINE_MIN_PIXELS) {
            const cv::Vec3d mean = sum / count;
            const double grey = (mean[0] + mean[1] + mean[2]) / 3.0;
            for (int c = 0; c < 3; ++c)
                gains[c] = std::clamp(grey / std::max(mean[c], 1.0), GAIN_MIN, GAIN_MAX);
        }
        return std::pair(gains, count);
    };
    auto [gains, count] = balance(light.gains, LINE_MAX_SATURATION, LINE_MIN_LIFT, false);
    if (count < LINE_MIN_PIXELS) {
        // A tinted light lends the paint colour, so too little passes for it:
        // take lines that coloured (only far brighter than the grass, which a
        // sunlit stripe of turf is not), then find them again through the
        // balance so far until it settles. A balance that greys the turf
        // would take the turf for paint: grass-coloured pixels are left out.
        std::tie(gains, count) =
            balance(light.gains, LINE_TINTED_MAX_SATURATION, LINE_TINTED_MIN_LIFT, true);
        for (int round = 0; count >= LINE_MIN_PIXELS && round < LINE_BALANCE_ROUNDS; ++round) {
            const auto [again, n] = balance(gains, LINE_MAX_SATURATION, LINE_MIN_LIFT, true);
            if (n < LINE_MIN_PIXELS) break;
            const bool settled = cv::norm(again - gains, cv::NORM_INF) < LINE_BALANCE_SETTLED;
            gains = again;
            count = n;
            if (settled) break;
        }
    }
    if (count >= LINE_MIN_PIXELS) {
        light.gains = gains;
        light.line_pixels = count;
    }

    // This photo's grass after the gains: its median hue and saturation.
    cv::Mat balanced_hsv;
    cv::cvtColor(apply_gains(small, light.gains), balanced_hsv, cv::COLOR_BGR2HSV);
    std::vector<int> hues, sats;
    for (int y = 0; y < hsv.rows; y += 2)
        for (int x = 0; x < hsv.cols; x += 2)
            if (grass.at<uchar>(y, x)) {
                const cv::Vec3b p = balanced_hsv.at<cv::Vec3b>(y, x);
                hues.push_back(p[0]);
                sats.push_back(p[1]);
            }
    std::nth_element(hues.begin(), hues.begin() + hues.size() / 2, hues.end());
    std::nth_element(sats.begin(), sats.begin() + sats.size() / 2, sats.end());
    light.grass_hue = hues[hues.size() / 2];
    light.grass_hue_tolerance = GRASS_HUE_TOLERANCE;
    light.grass_min_saturation = std::max(20, sats[sats.size() / 2] / 3);
    return light;
}

std::pair<Bgr, std::string> dominant_jersey_color(const cv::Mat& img_bgr, const Box& torso_box,
                                                  const std::vector<std::string>& team_colors,
                                                  const PitchLight& light) {
    const auto roi = clipped(img_bgr, torso_box);
    if (!roi) return {UNKNOWN_BGR, "unknown"};
    const PixelRules rules{std::max(0, light.grass_hue - light.grass_hue_tolerance),
                           std::min(179, light.grass_hue + light.grass_hue_tolerance),
                           light.grass_min_saturation};
    return shirt_of_patch(apply_gains(img_bgr(*roi), light.gains), team_colors, rules);
}

namespace {
// Fewest grass pixels around the feet that tell the light there, and the
// widest swing of light a shirt is corrected by.
constexpr int LOCAL_GRASS_MIN_PIXELS = 20;
constexpr double LOCAL_LIGHT_MIN = 0.5, LOCAL_LIGHT_MAX = 2.0;
}  // namespace

double local_light(const cv::Mat& img_bgr, const Player& p, const PitchLight& light) {
    if (light.grass_value <= 0 || !p.bbox || img_bgr.empty()) return 1.0;
    const auto& b = *p.bbox;
    const int bw = std::max(1, b[2] - b[0]), bh = std::max(1, b[3] - b[1]);
    // The grass beside and just behind the feet, where the player's own
    // light falls.
    const Box around{p.foot.x - 3 * bw / 2, p.foot.y - 3 * bh / 5, p.foot.x + 3 * bw / 2,
                     p.foot.y + bh / 5};
    const auto roi = clipped(img_bgr, around);
    if (!roi) return 1.0;
    cv::Mat hsv, grass;
    cv::cvtColor(img_bgr(*roi), hsv, cv::COLOR_BGR2HSV);
    cv::inRange(hsv, cv::Scalar(FIXED_RULES.grass_lo, FIXED_RULES.grass_min_s, 40),
                cv::Scalar(FIXED_RULES.grass_hi, 255, 255), grass);
    std::vector<int> values;
    for (int y = 0; y < hsv.rows; ++y)
        for (int x = 0; x < hsv.cols; ++x) {
            const int ix = roi->x + x, iy = roi->y + y;
            if (ix >= b[0] && ix < b[2] && iy >= b[1] && iy < b[3]) continue;  // the player
            if (grass.at<uchar>(y, x)) values.push_back(hsv.at<cv::Vec3b>(y, x)[2]);
        }
    if (static_cast<int>(values.size()) < LOCAL_GRASS_MIN_PIXELS) return 1.0;
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return std::clamp(values[values.size() / 2] / double(light.grass_value), LOCAL_LIGHT_MIN,
                      LOCAL_LIGHT_MAX);
}

namespace {

// Lab distance within which a torso's colour cluster is taken for the
// ground around the player's feet rather than shirt.
constexpr double GROUND_REACH = 15.0;
// Least share of the biggest cluster's size that a smaller cluster of the
// same torso needs to be taken for the shirt instead.
constexpr double SHIRT_MIN_SHARE = 0.7;
// Share of the brightness of the turf where a player stands below which a
// pixel of grass hue is not grass.
constexpr double GRASS_MIN_VALUE_SHARE = 0.55;

// The colour of the grass around a player's feet, in the photo's balanced
// light; nothing when too little grass shows there.
std::optional<Bgr> ground_near(const cv::Mat& img_bgr, const Player& p, const PitchLight& light) {
    if (!p.bbox || img_bgr.empty()) return std::nullopt;
    const auto& b = *p.bbox;
    const int bw = std::max(1, b[2] - b[0]), bh = std::max(1, b[3] - b[1]);
    const Box around{b[0] - bw, b[1] + bh / 4, b[2] + bw, p.foot.y + bh / 5};
    const auto roi = clipped(img_bgr, around);
    if (!roi) return std::nullopt;
    const cv::Mat patch = apply_gains(img_bgr(*roi), light.gains);
    cv::Mat hsv, grass;
    cv::cvtColor(img_bgr(*roi), hsv, cv::COLOR_BGR2HSV);
    cv::inRange(hsv, cv::Scalar(FIXED_RULES.grass_lo, FIXED_RULES.grass_min_s, 40),
                cv::Scalar(FIXED_RULES.grass_hi, 255, 255), grass);
    std::vector<int> ch[3];
    for (int y = 0; y < patch.rows; ++y)
        for (int x = 0; x < patch.cols; ++x) {
            const int ix = roi->x + x, iy = roi->y + y;
            if (ix >= b[0] && ix < b[2] && iy >= b[1] && iy < b[3]) continue;  // the player
            if (!grass.at<uchar>(y, x)) continue;
            const cv::Vec3b& c = patch.at<cv::Vec3b>(y, x);
            for (int k = 0; k < 3; ++k) ch[k].push_back(c[k]);
        }
    if (static_cast<int>(ch[0].size()) < LOCAL_GRASS_MIN_PIXELS) return std::nullopt;
    int med[3];
    for (int k = 0; k < 3; ++k) {
        std::nth_element(ch[k].begin(), ch[k].begin() + ch[k].size() / 2, ch[k].end());
        med[k] = ch[k][ch[k].size() / 2];
    }
    return Bgr{med[0], med[1], med[2]};
}

}  // namespace

namespace {

// The shorts below a torso box: as wide, and this share of its height.
constexpr double SHORTS_HEIGHT_SHARE = 0.45;

// Colour clusters as a look's patches, in Lab with their shares.
std::vector<KitLook::Patch> as_patches(const std::vector<PatchCluster>& cs) {
    double total = 0;
    for (const auto& c : cs) total += c.weight;
    std::vector<KitLook::Patch> out;
    for (const auto& c : cs)
        if (c.weight > 0)
            out.push_back({to_lab(c.bgr), static_cast<float>(c.weight / std::max(total, 1e-9))});
    return out;
}

// Clusters that have the colour of the ground around the feet are grass the
// rules let through (a stretch of pale or bluish turf in a wide box).
void drop_ground(std::vector<PatchCluster>& cs, const std::optional<Bgr>& ground) {
    if (!ground) return;
    const cv::Vec3f g = to_lab(*ground);
    std::vector<PatchCluster> off_ground;
    for (const auto& c : cs)
        if (cv::norm(to_lab(c.bgr) - g) >= GROUND_REACH) off_ground.push_back(c);
    if (!off_ground.empty()) cs = std::move(off_ground);
}

// Colours scaled out of the light where the player stands.
void out_of_local_light(std::vector<PatchCluster>& cs, double f) {
    const auto scaled = [f](int c) {
        return static_cast<int>(std::clamp(std::lround(c / f), 0L, 255L));
    };
    for (auto& c : cs) c.bgr = {scaled(c.bgr.b), scaled(c.bgr.g), scaled(c.bgr.r)};
}

}  // namespace

std::vector<KitLook> read_shirts(const cv::Mat& img_bgr, std::vector<Player>& players,
                                 const std::vector<std::string>& team_colors,
                                 const PitchLight& light) {
    const PixelRules photo_rules{std::max(0, light.grass_hue - light.grass_hue_tolerance),
                                 std::min(179, light.grass_hue + light.grass_hue_tolerance),
                                 light.grass_min_saturation, 0};
    // Each torso's colour clusters, biggest first, in the light where the
    // player stands.
    std::vector<std::vector<PatchCluster>> clusters(players.size());
    // The same clusters as balanced, before the local light: the colour name
    // is read on these.
    std::vector<std::vector<PatchCluster>> balanced(players.size());
    std::vector<KitLook> looks(players.size());
    for (size_t i = 0; i < players.size(); ++i) {
        const Player& p = players[i];
        const auto roi = clipped(img_bgr, p.torso.value_or(Box{0, 0, 0, 0}));
        if (!roi) continue;
        auto& cs = clusters[i];
        const double f = local_light(img_bgr, p, light);
        PixelRules rules = photo_rules;
        rules.grass_min_v = static_cast<int>(GRASS_MIN_VALUE_SHARE * f * light.grass_value);
        cs = patch_clusters(apply_gains(img_bgr(*roi), light.gains), team_colors, rules);
        if (cs.empty()) continue;
        const auto ground = ground_near(img_bgr, p, light);
        drop_ground(cs, ground);
        balanced[i] = cs;
        out_of_local_light(cs, f);
        looks[i].shirt = as_patches(cs);
        const int torso_h = roi->height;
        const Box shorts_box{
            roi->x, roi->y + roi->height, roi->x + roi->width,
            roi->y + roi->height + std::max(1, static_cast<int>(SHORTS_HEIGHT_SHARE * torso_h))};
        if (const auto shorts = clipped(img_bgr, shorts_box)) {
            auto ss =
                patch_clusters(apply_gains(img_bgr(*shorts), light.gains), team_colors, rules);
            drop_ground(ss, ground);
            out_of_local_light(ss, f);
            looks[i].shorts = as_patches(ss);
        }
    }
    // A torso's biggest cluster may be its shadowed side, or the blurred
    // fringe where shirt, skin and grass mix, rather than the shirt itself.
    // Those are duller than what they mix: of the torso's big clusters the
    // shirt is the most vivid one, furthest from a mid grey in colour and
    // lightness.
    std::vector<size_t> pick(players.size(), 0);
    for (size_t i = 0; i < players.size(); ++i) {
        const auto& cs = clusters[i];
        double best = -1;
        for (size_t c = 0; c < cs.size(); ++c) {
            if (cs[c].weight < SHIRT_MIN_SHARE * cs[0].weight) continue;
            const cv::Vec3f lab = to_lab(cs[c].bgr);
            const double vivid = std::hypot(lab[1], lab[2]) + std::abs(lab[0] - 50.0);
            if (vivid > best) {
                best = vivid;
                pick[i] = c;
            }
        }
    }

    for (size_t i = 0; i < players.size(); ++i) {
        if (clusters[i].empty()) {
            players[i].color_bgr = UNKNOWN_BGR;
            players[i].color_label = "unknown";
            continue;
        }
        const Bgr named = balanced[i][pick[i]].bgr;
        players[i].color_bgr = clusters[i][pick[i]].bgr;
        players[i].color_label = classify_color(named.b, named.g, named.r);
    }
    return looks;
}

}  // namespace people
