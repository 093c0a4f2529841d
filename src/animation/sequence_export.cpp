// Animated sequence export: key pictures, easing, the diagram pictures and
// the plan of which picture every frame of the animation shows.
#include "animation/sequence_export.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <system_error>

#include "model/dot_position.hpp"
#include "render/diagram.hpp"
#include "render/dot_layout.hpp"
#include "render/pitch_drawing.hpp"
#include "video/frame_folder.hpp"

namespace animation {
namespace fs = std::filesystem;

namespace {

constexpr double kInsetM = 0.3;           // dots stay this far inside the lines
constexpr double kHoldSeconds = 2.5;      // closing hold on the last key picture
constexpr double kDefaultInterval = 2.0;  // seconds between key pictures without names

bool is_ball(const RenderRecord& r) {
    return r.role == people::role_name(people::Role::ball);
}

// ---- key pictures and in-between pictures ----------------------------------------

RenderRecord record_of(const people::Player& p, cv::Point2d xy) {
    RenderRecord r;
    r.field_x = xy.x;
    r.field_y = xy.y;
    r.team_color = p.team_color_or_default();
    r.role = p.role_or_default();
    r.label = p.label;
    return r;
}

// An empty string counts as no label, so such a record is never paired with one in another
// picture.
bool labelled(const RenderRecord& r) {
    return r.label && !r.label->empty();
}

// Labels in order of first appearance, each with its last record.
std::vector<std::pair<std::string, const RenderRecord*>> by_label(
    const std::vector<RenderRecord>& v) {
    // The pointers refer into v, so v must outlive the result and stay unchanged meanwhile.
    std::vector<std::pair<std::string, const RenderRecord*>> out;
    for (const auto& r : v) {
        if (!labelled(r)) continue;
        auto it = std::find_if(out.begin(), out.end(),
                               [&](const auto& e) { return e.first == *r.label; });
        if (it == out.end()) {
            out.emplace_back(*r.label, &r);
        } else {
            it->second = &r;
        }
    }
    return out;
}

const RenderRecord* find_label(const std::vector<std::pair<std::string, const RenderRecord*>>& idx,
                               const std::string& label) {
    for (const auto& [l, r] : idx)
        if (l == label) return r;
    return nullptr;
}

const RenderRecord* first_ball(const std::vector<RenderRecord>& v) {
    for (const auto& r : v)
        if (is_ball(r)) return &r;
    return nullptr;
}

}  // namespace

// ---- key pictures ---------------------------------------------------------------------

RenderData snapshot_to_render_data(const model::FrameSnapshot& snap, double ph) {
    // Players without a position are left out, so the result can be empty; drop_empty_key_pictures
    // removes such key pictures.
    RenderData out;
    for (const auto& p : snap.players)
        if (auto xy = model::dot_position(p, snap.homography, ph))
            out.players.push_back(record_of(p, *xy));
    return out;
}

// The picture between a and b, with t from 0 to 1. A label found in both moves in a straight line:
// x from 10 to 20 at t = 0.25 gives 12.5. A label found in one only is shown during that picture's
// half. Balls are paired by role, the first of each picture.
std::vector<RenderRecord> interpolate_players(const std::vector<RenderRecord>& a,
                                              const std::vector<RenderRecord>& b, double t) {
    std::vector<RenderRecord> out;
    const auto ia = by_label(a), ib = by_label(b);
    for (const auto& [label, ra] : ia) {
        if (const RenderRecord* rb = find_label(ib, label)) {
            // Colour and role come from a for the whole move; b supplies only the target position.
            RenderRecord r = *ra;
            r.field_x = ra->field_x + (rb->field_x - ra->field_x) * t;
            r.field_y = ra->field_y + (rb->field_y - ra->field_y) * t;
            r.label = label;
            out.push_back(std::move(r));
        } else if (t < 0.5) {
            out.push_back(*ra);
        }
    }
    // The test is the exact opposite of t < 0.5 above, so at 0.5 the labels only in a are gone and
    // those only in b appear.
    if (t >= 0.5)
        for (const auto& [label, rb] : ib)
            if (!find_label(ia, label)) out.push_back(*rb);

    const RenderRecord* ball_a = first_ball(a);
    const RenderRecord* ball_b = first_ball(b);
    if (ball_a && ball_b) {
        RenderRecord r;
        r.field_x = ball_a->field_x + (ball_b->field_x - ball_a->field_x) * t;
        r.field_y = ball_a->field_y + (ball_b->field_y - ball_a->field_y) * t;
        r.team_color = ball_a->team_color;
        r.role = people::role_name(people::Role::ball);
        out.push_back(std::move(r));
    } else if (ball_a && t < 0.5) {
        out.push_back(*ball_a);
    } else if (ball_b && t >= 0.5) {
        out.push_back(*ball_b);
    }

    // Nothing ties an unlabelled record to one in b, so those of a stand still for the whole pair.
    // Those of b first show when b starts the next pair or is the closing picture.
    for (const auto& r : a)
        if (!labelled(r) && !is_ball(r)) out.push_back(r);
    return out;
}

// The flags only go from false to true, so one picture holding a role is enough to set it for the
// whole sequence.
render::ShownRoles shown_roles(const std::vector<KeyPicture>& pictures) {
    render::ShownRoles s;
    for (const auto& pic : pictures)
        for (const auto& r : pic.data.players) {
            s.ref = s.ref || r.role == people::role_name(people::Role::ref);
            s.ar = s.ar || r.role == people::role_name(people::Role::ar);
            s.ball = s.ball || is_ball(r);
        }
    return s;
}

cv::Mat render_animation_frame(const std::vector<RenderRecord>& players, double pw, double ph,
                               const std::vector<render::LegendEntry>& legend,
                               const std::string& note) {
    render::PitchCanvas canvas = render::draw_standard_pitch_from_size({pw, ph});
    std::vector<render::DiagramDot> dots;
    dots.reserve(players.size());
    for (const auto& r : players) {
        // Only the drawn position is clamped, the record keeps its own: on a 105 m pitch, x = 106
        // is drawn at 104.7. std::clamp needs both pitch sides to be at least twice kInsetM.
        const double x = std::clamp(r.field_x, kInsetM, pw - kInsetM);
        const double y = std::clamp(r.field_y, kInsetM, ph - kInsetM);
        // Field y grows towards the far touchline but image rows grow downwards, hence ph - y: on
        // a pitch 68 m wide, y = 10 becomes 58.
        dots.push_back({cv::Point2d(canvas.m2p(x, ph - y)), r.team_color, r.label, is_ball(r)});
    }
    render::draw_laid_out_dots(canvas.image, dots, 16, render::canvas_bounds(canvas));
    if (!legend.empty() || !note.empty())
        render::draw_legend(canvas.image, static_cast<int>(canvas.margin), legend, note);
    return canvas.image;
}

// Seconds are padded to five characters, so 65.5 gives 1:05.50; negative times are shown as
// 0:00.00.
std::string clip_time_text(double seconds) {
    const double t = std::max(0.0, seconds);
    const int minutes = static_cast<int>(t / 60.0);
    return fmt::format("{}:{:05.2f}", minutes, t - 60.0 * minutes);
}

// ---- timing -----------------------------------------------------------------------------

double sequence_interval(const std::vector<std::string>& keys) {
    // Averages the gaps between neighbours that both have a time and run forwards; other pairs are
    // ignored. Times of 0, 1000 and 2500 ms give 1.25 s.
    double sum = 0;
    int gaps = 0;
    for (std::size_t i = 1; i < keys.size(); ++i) {
        const auto a = video::frame_millis(keys[i - 1]), b = video::frame_millis(keys[i]);
        if (a && b && *b > *a) {
            sum += static_cast<double>(*b - *a) / 1000.0;
            ++gaps;
        }
    }
    return gaps ? sum / gaps : kDefaultInterval;
}

SequencePlan plan_sequence(int key_pictures, double fps, double interval) {
    SequencePlan p;
    // At least two steps leave every pair one in-between picture. Three key pictures at 18 fps and
    // 2 s apart give 36 steps, a hold of 45 and a total of 2 * 36 + 1 + 45 = 118.
    const double steps = std::max(2.0, std::nearbyint(fps * interval));
    const double hold = std::nearbyint(fps * kHoldSeconds);
    const double total = (key_pictures - 1) * steps + 1 + hold;
    // The sums stay in double until they are capped, because converting an out-of-range double to
    // an integer is undefined.
    const double cap = static_cast<double>(std::numeric_limits<int>::max());
    p.steps = static_cast<int>(std::min(steps, cap));
    p.hold = static_cast<int>(std::min(hold, cap));
    p.total = static_cast<long long>(std::min(total, 9e18));
    return p;
}

fs::path next_animation_path(const fs::path& dir, const std::string& extension) {
    for (int n = 1;; ++n) {
        fs::path candidate = dir / fmt::format("animation_{:02d}{}", n, extension);
        std::error_code ec;
        // A name counts as free only if the check itself succeeded. The file is not created here,
        // so the name is not reserved.
        if (!fs::exists(candidate, ec) && !ec) return candidate;
        // Stops before ++n would overflow.
        if (n == std::numeric_limits<int>::max())
            throw std::runtime_error("no free animation file name");
    }
}

// ---- the animation's pictures ----------------------------------------------------------

int drop_empty_key_pictures(std::vector<KeyPicture>& keys) {
    // The remaining pictures keep their order; the return value is the number removed.
    const auto before = keys.size();
    keys.erase(std::remove_if(keys.begin(), keys.end(),
                              [](const KeyPicture& k) { return k.data.players.empty(); }),
               keys.end());
    return static_cast<int>(before - keys.size());
}

PicturePlan::PicturePlan(std::vector<KeyPicture> keys, double fps, cv::Size2d pitch_m,
                         std::vector<render::LegendEntry> legend)
    : keys_(std::move(keys)), pitch_m_(pitch_m), legend_(std::move(legend)) {
    // Tests the member, since the parameter has been moved from. render and time_note rely on
    // there being at least one key picture.
    if (keys_.empty()) throw std::invalid_argument("an animation needs a key picture");
    std::vector<std::string> names;
    for (const auto& k : keys_) {
        names.push_back(k.key);
        millis_.push_back(video::frame_millis(k.key));
    }
    interval_ = sequence_interval(names);
    const int n = key_pictures();
    plan_ = plan_sequence(n, fps, interval_);
    // gliding_ is both the number of pictures before the last key picture and that picture's
    // index: 72 for three key pictures and 36 steps. The product is taken in long long, and the
    // cap keeps gliding_ + 1 within int.
    gliding_ = static_cast<int>(std::min<long long>(std::numeric_limits<int>::max() - 1,
                                                    static_cast<long long>(n - 1) * plan_.steps));
}

std::vector<int> PicturePlan::order() const {
    std::vector<int> out;
    out.reserve(static_cast<std::size_t>(gliding_) + plan_.hold + 1);
    for (int i = 0; i < gliding_; ++i) out.push_back(i);
    // The last key picture appears once for itself and plan_.hold times more, always under the
    // same index, so a writer can reuse the drawing.
    for (int k = 0; k <= plan_.hold; ++k) out.push_back(gliding_);
    return out;
}

std::string PicturePlan::time_note(int pair, double t) const {
    const int n = key_pictures();
    const auto& a = millis_[static_cast<std::size_t>(pair)];
    if (!a) return std::string();
    // For the last key picture the index stays on itself, so the time does too. If only the first
    // time is known, the note keeps showing it.
    const auto& b = millis_[static_cast<std::size_t>(std::min(pair + 1, n - 1))];
    const double ms =
        b ? static_cast<double>(*a) + t * static_cast<double>(*b - *a) : static_cast<double>(*a);
    return clip_time_text(ms / 1000.0);
}

cv::Mat PicturePlan::render(int picture) const {
    const double pw = pitch_m_.width, ph = pitch_m_.height;
    // The last key picture has no successor to glide to, so it is drawn as it is; this also keeps
    // pair + 1 below in range. With a single key picture gliding_ is 0 and every picture ends
    // here.
    if (picture >= gliding_)
        return render_animation_frame(keys_.back().data.players, pw, ph, legend_,
                                      time_note(key_pictures() - 1, 0.0));
    // With 36 steps, picture 40 is step 4 of pair 1. s stays below steps, so a pair never reaches
    // t = 1; that position is t = 0 of the next pair or the closing picture.
    const int pair = picture / plan_.steps, s = picture % plan_.steps;
    const double t = static_cast<double>(s) / plan_.steps;
    // Cosine easing starts and ends each move slowly: t = 0.25 gives about 0.15, while 0.5 stays
    // 0.5.
    const double eased = 0.5 - 0.5 * std::cos(std::numbers::pi * t);
    const auto& a = keys_[static_cast<std::size_t>(pair)].data.players;
    const auto& b = keys_[static_cast<std::size_t>(pair) + 1].data.players;
    // The note takes the plain t, so the clock runs evenly while the dots speed up and slow down.
    return render_animation_frame(interpolate_players(a, b, eased), pw, ph, legend_,
                                  time_note(pair, t));
}

}  // namespace animation
