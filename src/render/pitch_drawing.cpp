/*
 * Draws blank pitches whose length fills the canvas width between two margins. A request first
 * looks in a small process-wide cache; on a miss a white canvas is set up with its scale, the
 * markings are drawn through m2p, and a copy is kept for later callers. The scale has to be set
 * before anything is drawn, since m2p and the radii depend on it. Callers get their own pixels, so
 * drawing on a result leaves the cached pitch unchanged.
 */
#include "render/pitch_drawing.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "pitch/markings.hpp"

namespace render {

// Truncates to whole pixels: with margin 60 and scale 9.8, x = 10.25 m gives 160.45 and lands on
// column 160. Nothing is clamped, so positions off the pitch map into the margin or beyond the
// image.
cv::Point PitchCanvas::m2p(double x, double y) const {
    return cv::Point(static_cast<int>(margin + x * scale), static_cast<int>(margin + y * scale));
}

cv::Rect2d canvas_bounds(const PitchCanvas& canvas) {
    constexpr double kBeyondLines = 8;
    // With margin 60 the rectangle starts at (52, 52).
    const cv::Point2d lo = cv::Point2d(canvas.m2p(0, 0)) - cv::Point2d(kBeyondLines, kBeyondLines);
    const cv::Point2d hi =
        cv::Point2d(canvas.m2p(canvas.pitch_size.length, canvas.pitch_size.width)) +
        cv::Point2d(kBeyondLines, kBeyondLines);
    return {lo, hi};
}

namespace {

const cv::Scalar kBlack(0, 0, 0);
constexpr int kThickness = 2;

// Painted spots in canvas pixels: the centre spot a little larger.
int spot_radius_px(const std::string& name) {
    return name == "centre spot" ? 4 : 3;
}

void draw_markings(PitchCanvas& c, const PitchDims& d) {
    cv::Mat& img = c.image;
    const double W = d.width;
    // Field y grows towards the far touchline; the canvas's y grows down from it.
    const auto at = [&](const cv::Point2d& f) { return c.m2p(f.x, W - f.y); };
    const auto px = [&](double metres) { return static_cast<int>(metres * c.scale); };
    for (const pitch::Marking& m : pitch::pitch_markings(d)) {
        switch (m.shape) {
            case pitch::Marking::Shape::Line: {
                std::vector<cv::Point> poly;
                for (const auto& f : m.points) poly.push_back(at(f));
                cv::polylines(img, poly, false, kBlack, kThickness, cv::LINE_8);
                break;
            }
            case pitch::Marking::Shape::Circle:
                cv::circle(img, at(m.centre), px(m.radius), kBlack, kThickness, cv::LINE_8);
                break;
            case pitch::Marking::Shape::Arc: {
                // Counter-clockwise on the field is clockwise on the canvas.
                const int r = px(m.radius);
                // OpenCV's angles grow clockwise on screen, so both are negated and then swapped
                // to keep the start below the end: a field arc from 0 to 90 degrees is drawn from
                // -90 to 0.
                cv::ellipse(img, at(m.centre), cv::Size(r, r), 0.0, -m.to_deg, -m.from_deg, kBlack,
                            kThickness, cv::LINE_8);
                break;
            }
            case pitch::Marking::Shape::Spot:
                cv::circle(img, at(m.centre), spot_radius_px(m.name), kBlack, cv::FILLED,
                           cv::LINE_8);
                break;
        }
    }
}

PitchCanvas blank_canvas(double length, double width, int width_px, int margin) {
    // The negated comparisons refuse NaN as well as zero and negative sizes.
    if (!(length > 0) || !(width > 0) || width_px <= 2 * margin)
        throw std::invalid_argument(
            "pitch drawing needs a positive pitch size and room inside the margins");
    PitchCanvas c;
    c.margin = margin;
    // One scale serves both axes: 100 m by 50 m on 1100 px with margin 60 gives 980 / 100 = 9.8 px
    // per metre, and a height of 490 + 120 = 610 px.
    c.scale = (width_px - 2.0 * margin) / length;
    c.pitch_size = {length, width};
    const int height_px = static_cast<int>(width * c.scale + 2.0 * margin);
    c.image =
        cv::Mat(std::max(height_px, 1), std::max(width_px, 1), CV_8UC3, cv::Scalar(255, 255, 255));
    return c;
}

// Every diagram of a session starts from the same blank pitch: keep the last
// few drawn and hand out copies, which costs less than drawing the markings.
class BlankPitchCache {
  public:
    std::optional<PitchCanvas> find(pitch::PitchSize size, int width_px, int margin) {
        std::lock_guard g(mutex_);
        for (const auto& e : entries_)
            if (e.size == size && e.width_px == width_px && e.margin == margin)
                return copy(e.canvas);
        return std::nullopt;
    }
    void put(pitch::PitchSize size, int width_px, int margin, const PitchCanvas& canvas) {
        std::lock_guard g(mutex_);
        // The entry stored first goes first; a hit in find does not renew an entry's place.
        if (entries_.size() >= kMaxEntries) entries_.erase(entries_.begin());
        entries_.push_back({size, width_px, margin, copy(canvas)});
    }

  private:
    static constexpr std::size_t kMaxEntries = 4;
    struct Entry {
        pitch::PitchSize size;
        int width_px, margin;
        PitchCanvas canvas;
    };
    static PitchCanvas copy(const PitchCanvas& c) {
        // Copying a cv::Mat shares its pixels, so without the clone a caller's drawing would show
        // up in the cache.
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

PitchCanvas draw_standard_pitch_from_size(pitch::PitchSize pitch_size, int width_px, int margin) {
    if (auto hit = scaled_pitches().find(pitch_size, width_px, margin)) return std::move(*hit);
    PitchCanvas c = blank_canvas(pitch_size.length, pitch_size.width, width_px, margin);
    draw_markings(c, pitch::scaled_pitch_dims(pitch_size.length, pitch_size.width));
    // Reached only after a successful draw: a refused size throws in blank_canvas and is never
    // cached.
    scaled_pitches().put(pitch_size, width_px, margin, c);
    return c;
}

PitchCanvas draw_pitch(int width_px, int margin) {
    return draw_standard_pitch_from_size(pitch::STANDARD_PITCH, width_px, margin);
}

}  // namespace render
