/*
 * Draws dots, labels, arrows and legends onto OpenCV images, and builds three kinds of picture
 * from a player list. The helpers paint in place on the caller's image, and every dot goes through
 * one disc routine. render_spotgram reads field_xy, which spread_feet_over_frame can fill
 * beforehand from the photo positions; the calibrated and rectified pictures ignore field_xy and
 * send each foot through the homography H. For a legend, shown_roles gathers the roles,
 * team_legend turns them into entries and draw_legend places those.
 */
#include "render/diagram.hpp"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

#include "people/jersey.hpp"
#include "people/roster.hpp"
#include "pitch/coordinates.hpp"
#include "render/pitch_drawing.hpp"

namespace render {

namespace {

const cv::Scalar BLACK(0, 0, 0);
const cv::Scalar WHITE(255, 255, 255);

// The ring is stroked along the disc's edge, half inside and half outside, so the finished dot
// reaches about ring / 2 pixels beyond r. It must follow the fill, which would otherwise cover its
// inner half.
void ringed_disc(cv::Mat& img, cv::Point center, const cv::Scalar& fill, int r, int ring) {
    cv::circle(img, center, r, fill, cv::FILLED);
    cv::circle(img, center, r, BLACK, ring);
}

}  // namespace

void draw_dot_label(cv::Mat& img, cv::Point center, const std::optional<std::string>& label,
                    int r) {
    // Below a radius of 6 the label is dropped, since the text size stops shrinking at the floor
    // set next.
    if (!label || label->empty() || r < 6) return;
    // Text grows with the dot down to a floor of 0.45: r = 16 gives scale 0.615 and stroke 2,
    // while r = 11 would give 0.423 and is raised to 0.45, with stroke 1.
    const double scale = std::max(0.45, r / 26.0);
    const int t = std::max(1, static_cast<int>(std::nearbyint(r / 8.0)));
    int baseline = 0;
    const cv::Size size = cv::getTextSize(*label, cv::FONT_HERSHEY_DUPLEX, scale, t, &baseline);
    // putText takes the left end of the baseline as its origin, so half the width goes left and
    // half the height goes down. The baseline depth is not counted, so descenders hang below the
    // centred part.
    const cv::Point origin(static_cast<int>(center.x - size.width / 2.0),
                           static_cast<int>(center.y + size.height / 2.0));
    // Same origin and scale in both passes: the stroke 2 px thicker leaves about 1 px of black on
    // either side of the white.
    cv::putText(img, *label, origin, cv::FONT_HERSHEY_DUPLEX, scale, BLACK, t + 2, cv::LINE_AA);
    cv::putText(img, *label, origin, cv::FONT_HERSHEY_DUPLEX, scale, WHITE, t, cv::LINE_AA);
}

void draw_player_dot(cv::Mat& img, cv::Point center, people::Bgr color,
                     const std::optional<std::string>& label, int r) {
    ringed_disc(img, center, color.scalar(), r, 2);
    draw_dot_label(img, center, label, r);
}

void draw_ball_dot(cv::Mat& img, cv::Point center) {
    ringed_disc(img, center, people::BALL_COLOR.scalar(), 10, 3);
}

void draw_preview_dot(cv::Mat& img, cv::Point center, people::Bgr color, int r) {
    ringed_disc(img, center, color.scalar(), r, 2);
}

void draw_outlined_arrow(cv::Mat& img, cv::Point from, cv::Point to, people::Bgr color,
                         int thickness) {
    // The tip is a share of the arrow's length, not a pixel size; both passes need the same value
    // for the two heads to line up.
    constexpr double kTip = 0.35;
    cv::arrowedLine(img, from, to, BLACK, thickness + 4, cv::LINE_AA, 0, kTip);
    cv::arrowedLine(img, from, to, color.scalar(), thickness, cv::LINE_AA, 0, kTip);
}

ShownRoles shown_roles(const std::vector<people::Player>& players) {
    ShownRoles s;
    for (const auto& p : players) {
        const std::string role = p.role_or_default();
        s.ref = s.ref || role == "ref";
        s.ar = s.ar || role == "ar";
        s.ball = s.ball || role == "ball";
    }
    return s;
}

std::vector<LegendEntry> team_legend(const std::string& team_a, const std::string& team_b,
                                     const std::optional<std::string>& ref_color,
                                     const ShownRoles& shown) {
    auto entry = [](const char* who, const std::string& colour) {
        return LegendEntry{people::palette_color(colour).value_or(people::DEFAULT_TEAM_COLOR),
                           std::string(who) + " (" + colour + ")"};
    };
    std::vector<LegendEntry> out = {entry("Team A", team_a), entry("Team B", team_b)};
    // A set referee colour gives a legend line even if no referee is among the players; shown.ref
    // counts only when the colour is unset or empty.
    if (ref_color && !ref_color->empty())
        out.push_back(entry("Referee", *ref_color));
    else if (shown.ref)
        out.push_back({people::DEFAULT_TEAM_COLOR, "Referee"});
    if (shown.ar) {
        const people::Bgr c = people::AR_COLOR;
        // classify_color is handed the channels in blue, green, red order, and the name it returns
        // is the one shown, so the text follows AR_COLOR if that changes.
        out.push_back({c, "Assistant referee (" + people::classify_color(c.b, c.g, c.r) + ")"});
    }
    if (shown.ball) out.push_back({people::BALL_COLOR, "Ball"});
    return out;
}

void draw_legend(cv::Mat& img, int margin, const std::vector<LegendEntry>& entries,
                 const std::string& note) {
    constexpr int kFont = cv::FONT_HERSHEY_SIMPLEX;
    constexpr double kScale = 0.6;
    constexpr int kThick = 1, kDotR = 9, kGap = 28;
    const cv::Scalar text_colour(40, 40, 40);
    const int cy = img.rows - margin / 2;
    int right = img.cols - margin;
    // The note is placed first because its width decides how much room the entries have. It is
    // measured with the same thickness it is drawn with, and right then moves a further kGap left
    // of it.
    if (!note.empty()) {
        int base = 0;
        const cv::Size sz = cv::getTextSize(note, kFont, kScale, kThick + 1, &base);
        right -= sz.width;
        cv::putText(img, note, cv::Point(right, cy + sz.height / 2), kFont, kScale, text_colour,
                    kThick + 1, cv::LINE_AA);
        right -= kGap;
    }
    int x = margin;
    for (const auto& e : entries) {
        int base = 0;
        const cv::Size sz = cv::getTextSize(e.text, kFont, kScale, kThick, &base);
        const int width = 2 * kDotR + 8 + sz.width;
        // Stops at the first entry that does not fit, so later ones are dropped even if shorter;
        // put the important entries first. With 60 px of text an entry takes 18 + 8 + 60 = 86 px,
        // and the next starts 114 px further right.
        if (x + width > right) break;
        ringed_disc(img, cv::Point(x + kDotR, cy), e.color.scalar(), kDotR, 2);
        cv::putText(img, e.text, cv::Point(x + 2 * kDotR + 8, cy + sz.height / 2), kFont, kScale,
                    text_colour, kThick, cv::LINE_AA);
        x += width + kGap;
    }
}

void spread_feet_over_frame(std::vector<people::Player>& players) {
    if (players.empty()) return;
    double lox = players[0].foot.x, hix = lox, loy = players[0].foot.y, hiy = loy;
    for (const auto& p : players) {
        lox = std::min<double>(lox, p.foot.x);
        hix = std::max<double>(hix, p.foot.x);
        loy = std::min<double>(loy, p.foot.y);
        hiy = std::max<double>(hiy, p.foot.y);
    }
    // The floor keeps the division defined when all feet share a coordinate, as with a single
    // player, who then lands at (0, 0). Otherwise the extremes map to the frame's edges: with feet
    // from x = 200 to 1000, a foot at 600 gets 400 / 800 * 105 = 52.5.
    const double sx = std::max(hix - lox, 0.001), sy = std::max(hiy - loy, 0.001);
    const pitch::PitchSize frame = pitch::STANDARD_PITCH;
    for (auto& p : players)
        p.field_xy =
            cv::Point2d((p.foot.x - lox) / sx * frame.length, (p.foot.y - loy) / sy * frame.width);
}

cv::Mat render_spotgram(const std::vector<people::Player>& players, int dot_radius) {
    PitchCanvas canvas = draw_pitch();
    for (const auto& p : players) {
        if (!p.field_xy) continue;
        double x = p.field_xy->x, y = p.field_xy->y;
        // Dots up to 5 m beyond the lines are drawn on them, farther ones not at all.
        const double L = pitch::STANDARD_PITCH.length, W = pitch::STANDARD_PITCH.width;
        // Written as a negated range test so that a NaN coordinate is skipped too. An x of -3
        // passes and is clamped to 0, while -6 is left out.
        if (!(x > -5 && x < L + 5 && y > -5 && y < W + 5)) continue;
        x = std::clamp(x, 0.0, L);
        y = std::clamp(y, 0.0, W);
        draw_preview_dot(canvas.image, canvas.m2p(x, y), p.team_color_or_default(), dot_radius);
    }
    return canvas.image;
}

cv::Mat render_calibrated_spotgram(const std::vector<people::Player>& players, const cv::Matx33d& H,
                                   pitch::PitchSize pitch_size, cv::Size img_shape,
                                   int dot_radius) {
    PitchCanvas canvas = draw_standard_pitch_from_size(pitch_size);
    const double length = pitch_size.length, width = pitch_size.width;
    for (const auto& p : players) {
        // Feet outside the photo are skipped before mapping; the upper limits are exclusive, as
        // for pixel indices.
        if (p.foot.x < 0 || p.foot.x >= img_shape.width || p.foot.y < 0 ||
            p.foot.y >= img_shape.height)
            continue;
        std::vector<cv::Point2f> src{
            cv::Point2f(static_cast<float>(p.foot.x), static_cast<float>(p.foot.y))};
        std::vector<cv::Point2f> dst;
        // H yields plane pixels, and dividing by SCALE_PX_PER_M turns them into metres. Unlike
        // render_spotgram, a foot mapped beyond the lines is never dropped but held 0.3 m inside
        // them, which needs a pitch at least 0.6 m long and wide.
        cv::perspectiveTransform(src, dst, H);
        // Plane pixels count down from the far touchline, like the drawing.
        const double x = std::clamp(dst[0].x / pitch::SCALE_PX_PER_M, 0.3, length - 0.3);
        const double y = std::clamp(dst[0].y / pitch::SCALE_PX_PER_M, 0.3, width - 0.3);
        ringed_disc(canvas.image, canvas.m2p(x, y), p.team_color_or_default().scalar(), dot_radius,
                    2);
    }
    return canvas.image;
}

cv::Mat render_rectified_spotgram(const cv::Mat& img_bgr, const cv::Matx33d& H,
                                  cv::Size2d plane_size, const std::vector<people::Player>& players,
                                  const std::optional<std::vector<cv::Point2f>>& pitch_quad,
                                  int dot_radius, int out_w) {
    // The height follows from the width so that the plane keeps its proportions: a 2100 x 1360
    // plane at out_w = 1400 gives scale 0.667 and a height of 907.
    const double scale = out_w / plane_size.width;
    const cv::Size out_size(static_cast<int>(std::nearbyint(plane_size.width * scale)),
                            static_cast<int>(std::nearbyint(plane_size.height * scale)));
    const cv::Matx33d S(scale, 0, 0, 0, scale, 0, 0, 0, 1);
    // H acts first, then the scaling. Photo, pitch outline and feet must all use this same
    // product, or the dots would drift off the picture beneath them.
    const cv::Matx33d Hs = S * H;

    cv::Mat warped;
    cv::warpPerspective(img_bgr, warped, Hs, out_size, cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                        WHITE);

    // Wash the photo out so the dots stand out on it.
    cv::Mat hsv;
    cv::cvtColor(warped, hsv, cv::COLOR_BGR2HSV);
    cv::Mat hsv_f;
    hsv.convertTo(hsv_f, CV_32F);
    // Done in floats because the brightening can exceed 255 before it is capped. Saturation 200
    // becomes 140, value 100 becomes 115 and value 240 is capped at 255; hue stays as it is. The
    // white border has no saturation and full value, so it remains white.
    for (int y = 0; y < hsv_f.rows; ++y) {
        auto* row = hsv_f.ptr<cv::Vec3f>(y);
        for (int x = 0; x < hsv_f.cols; ++x) {
            row[x][1] *= 0.7f;
            row[x][2] = std::min(255.0f, std::max(0.0f, row[x][2] * 1.05f + 10.0f));
        }
    }
    cv::Mat hsv_u8(hsv_f.size(), CV_8UC3);
    // The cast drops the fraction where convertTo would round, and the values already lie within a
    // byte's range.
    for (int y = 0; y < hsv_f.rows; ++y) {
        const auto* src = hsv_f.ptr<cv::Vec3f>(y);
        auto* dst = hsv_u8.ptr<cv::Vec3b>(y);
        for (int x = 0; x < hsv_f.cols; ++x)
            for (int c = 0; c < 3; ++c) dst[x][c] = static_cast<uchar>(static_cast<int>(src[x][c]));
    }
    cv::Mat out;
    cv::cvtColor(hsv_u8, out, cv::COLOR_HSV2BGR);

    // Drawn after the wash so that the outline stays pure black; the polyline is closed, so the
    // points must run in order around the pitch.
    if (pitch_quad && !pitch_quad->empty()) {
        std::vector<cv::Point2f> mapped;
        cv::perspectiveTransform(*pitch_quad, mapped, Hs);
        std::vector<cv::Point> poly;
        poly.reserve(mapped.size());
        for (const auto& q : mapped)
            poly.emplace_back(static_cast<int>(q.x), static_cast<int>(q.y));
        cv::polylines(out, std::vector<std::vector<cv::Point>>{poly}, true, BLACK, 2);
    }

    if (!players.empty()) {
        std::vector<cv::Point2f> feet, mapped;
        for (const auto& p : players)
            feet.emplace_back(static_cast<float>(p.foot.x), static_cast<float>(p.foot.y));
        cv::perspectiveTransform(feet, mapped, Hs);
        for (size_t i = 0; i < players.size(); ++i) {
            const cv::Point2f q = mapped[i];
            // Tested before the casts to int, so NaN or huge coordinates from the projection never
            // reach them. Feet outside the picture are left out, not moved to its edge.
            if (!(q.x >= 0 && q.x < out.cols && q.y >= 0 && q.y < out.rows)) continue;
            ringed_disc(out, cv::Point(static_cast<int>(q.x), static_cast<int>(q.y)),
                        players[i].team_color_or_default().scalar(), dot_radius, 2);
        }
    }
    return out;
}

}  // namespace render
