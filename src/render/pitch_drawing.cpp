#include "render/pitch_drawing.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <vector>

namespace render {

cv::Point PitchCanvas::m2p(double x, double y) const {
    return cv::Point(static_cast<int>(margin + x * scale), static_cast<int>(margin + y * scale));
}

namespace {

const cv::Scalar kBlack(0, 0, 0);
constexpr int kThickness = 2;

void draw_markings(PitchCanvas& c, const PitchDims& d) {
    const double L = d.length, W = d.width;
    cv::Mat& img = c.image;
    const auto px = [&](double metres) { return static_cast<int>(metres * c.scale); };

    cv::rectangle(img, c.m2p(0, 0), c.m2p(L, W), kBlack, kThickness, cv::LINE_8);
    cv::line(img, c.m2p(L / 2, 0), c.m2p(L / 2, W), kBlack, kThickness, cv::LINE_8);
    cv::circle(img, c.m2p(L / 2, W / 2), px(d.circle_radius), kBlack, kThickness, cv::LINE_8);
    cv::circle(img, c.m2p(L / 2, W / 2), 4, kBlack, cv::FILLED, cv::LINE_8);

    // The arc is drawn only where it leaves the penalty area.
    const double arc_r = d.circle_radius;
    const std::optional<double> half_angle = penalty_arc_half_angle(d);
    for (const auto& [goal_x, dir] : {std::pair{0.0, 1.0}, std::pair{L, -1.0}}) {
        cv::rectangle(img, c.m2p(goal_x, (W - d.penalty_extent) / 2),
                      c.m2p(goal_x + dir * d.penalty_depth, (W + d.penalty_extent) / 2), kBlack,
                      kThickness, cv::LINE_8);
        cv::rectangle(img, c.m2p(goal_x, (W - d.goal_extent) / 2),
                      c.m2p(goal_x + dir * d.goal_depth, (W + d.goal_extent) / 2), kBlack,
                      kThickness, cv::LINE_8);
        const cv::Point spot = c.m2p(goal_x + dir * d.spot_distance, W / 2);
        cv::circle(img, spot, 3, kBlack, cv::FILLED, cv::LINE_8);
        if (half_angle) {
            const double a = *half_angle;
            const double start = dir > 0 ? -a : 180.0 - a;
            const double end = dir > 0 ? a : 180.0 + a;
            const int r = px(arc_r);
            cv::ellipse(img, spot, cv::Size(r, r), 0.0, start, end, kBlack, kThickness, cv::LINE_8);
        }
    }
}

PitchCanvas blank_canvas(double length, double width, int width_px, int margin) {
    if (!(length > 0) || !(width > 0) || width_px <= 2 * margin)
        throw std::invalid_argument(
            "pitch drawing needs a positive pitch size and room inside the margins");
    PitchCanvas c;
    c.margin = margin;
    c.scale = (width_px - 2.0 * margin) / length;
    c.pitch_size_m = cv::Size2d(length, width);
    const int height_px = static_cast<int>(width * c.scale + 2.0 * margin);
    c.image =
        cv::Mat(std::max(height_px, 1), std::max(width_px, 1), CV_8UC3, cv::Scalar(255, 255, 255));
    return c;
}

// Every diagram of a session starts from the same blank pitch: keep the last
// few drawn and hand out copies, which costs less than drawing the markings.
class BlankPitchCache {
  public:
    std::optional<PitchCanvas> find(cv::Size2d size, int width_px, int margin) {
        std::lock_guard g(mutex_);
        for (const auto& e : entries_)
            if (e.size == size && e.width_px == width_px && e.margin == margin)
                return copy(e.canvas);
        return std::nullopt;
    }
    void put(cv::Size2d size, int width_px, int margin, const PitchCanvas& canvas) {
        std::lock_guard g(mutex_);
        if (entries_.size() >= kMaxEntries) entries_.erase(entries_.begin());
        entries_.push_back({size, width_px, margin, copy(canvas)});
    }

  private:
    static constexpr std::size_t kMaxEntries = 4;
    struct Entry {
        cv::Size2d size;
        int width_px, margin;
        PitchCanvas canvas;
    };
    static PitchCanvas copy(const PitchCanvas& c) {
        PitchCanvas out = c;
        out.image = c.image.clone();
        return out;
    }
    std::mutex mutex_;
    std::vector<Entry> entries_;
};

BlankPitchCache& scaled_pitches() {
    static BlankPitchCache cache;
    return cache;
}

}  // namespace

PitchCanvas draw_standard_pitch_from_size(cv::Size2d pitch_size_m, int width_px, int margin) {
    if (auto hit = scaled_pitches().find(pitch_size_m, width_px, margin)) return std::move(*hit);
    PitchCanvas c = blank_canvas(pitch_size_m.width, pitch_size_m.height, width_px, margin);
    draw_markings(c, pitch::scaled_pitch_dims(pitch_size_m.width, pitch_size_m.height));
    scaled_pitches().put(pitch_size_m, width_px, margin, c);
    return c;
}

PitchCanvas draw_pitch(int width_px, int margin) {
    static BlankPitchCache regulation_pitches;
    const cv::Size2d size(105.0, 68.0);
    if (auto hit = regulation_pitches.find(size, width_px, margin)) return std::move(*hit);
    PitchCanvas c = blank_canvas(size.width, size.height, width_px, margin);
    PitchDims d;  // the regulation sizes, unscaled
    d.length = 105.0;
    d.width = 68.0;
    d.penalty_depth = 16.5;
    d.penalty_extent = 40.3;
    d.goal_depth = 5.5;
    d.goal_extent = 18.32;
    d.spot_distance = 11.0;
    d.circle_radius = 9.15;
    draw_markings(c, d);
    regulation_pitches.put(size, width_px, margin, c);
    return c;
}

}  // namespace render
