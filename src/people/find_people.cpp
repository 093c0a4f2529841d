#include "people/find_people.hpp"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <string>

#include "diagnostics/diagnostics.hpp"
#include "people/jersey.hpp"
#include "pitch/coordinates.hpp"

namespace people {

namespace {

// Padding of the image quadrilateral handed to the extraction, pixels.
constexpr float kImageQuadPad = 20.0f;
// Field-gate margin around the pitch, metres.
constexpr double kGateMarginM = 2.0;
// A box often ends short of the feet (legs lost against the boards, an
// upper body stretched to a guessed height), by up to this share of its
// height. Beyond the far touchline a pixel spans most of a metre of depth,
// so the gate also judges everyone with the feet lowered by that much.
constexpr double kFootSlackShare = 0.25;

// The people standing on the pitch or just beside it, their feet where the
// box ends. Those who stand there only with their feet a little lower go to
// `lowered_only` when given (else they are kept): along an amateur pitch the
// front row of spectators stands there too, so they are less sure.
std::vector<Player> field_gate(const std::vector<Player>& people, const PhotoScene& scene,
                               std::vector<Player>* lowered_only = nullptr) {
    const double width = scene.pitch.width;
    const auto at = feet_in_field(people, *scene.camera, width);
    const auto lowered = feet_in_field(people, *scene.camera, width, kFootSlackShare);
    std::vector<Player> kept;
    for (std::size_t i = 0; i < people.size(); ++i) {
        if (outside_lines(at[i], scene.pitch) < kGateMarginM)
            kept.push_back(people[i]);
        else if (outside_lines(lowered[i], scene.pitch) < kGateMarginM)
            (lowered_only ? *lowered_only : kept).push_back(people[i]);
    }
    return kept;
}

// Whether a foot lies within r pixels of one of the people's.
bool foot_near(const Player& p, const std::vector<Player>& people, double r) {
    return std::any_of(people.begin(), people.end(), [&](const Player& k) {
        const double dx = p.foot.x - k.foot.x, dy = p.foot.y - k.foot.y;
        return dx * dx + dy * dy < r * r;
    });
}

bool more_confident(const Player& a, const Player& b) {
    return a.conf_or_default() > b.conf_or_default();
}

// One player per spot, the most confident wins.
void keep_one_per_spot(std::vector<Player>& people, double r) {
    if (people.empty()) return;
    const std::size_t before = people.size();
    std::stable_sort(people.begin(), people.end(), more_confident);
    std::vector<Player> kept;
    for (const auto& p : people)
        if (!foot_near(p, kept, r)) kept.push_back(p);
    people = std::move(kept);
    if (people.size() != before)
        diag::print("[detect] foot-dedup: {} \u2192 {}", before, people.size());
}

Quad padded_image_quad(cv::Size size) {
    const float w = static_cast<float>(size.width), h = static_cast<float>(size.height);
    return {{-kImageQuadPad, -kImageQuadPad},
            {w + kImageQuadPad, -kImageQuadPad},
            {w + kImageQuadPad, h + kImageQuadPad},
            {-kImageQuadPad, h + kImageQuadPad}};
}

// The gate region is seen on a grid of this many pixels, with a metre more
// than the gate's margin.
constexpr int kRegionCell = 16;
constexpr double kRegionSlackM = 1.0;
// A tall person and the slack below his box, in metres of the ground's scale
// across the picture (where depth does not shorten it, so about his height).
constexpr double kPersonHeightM = 2.0 * (1.0 + kFootSlackShare);

// A box this much shorter than a person standing at its bottom shows part
// of its person only.
constexpr double kCutShortShare = 0.65;
// Fewest boxes nobody covers that tell how heights grow down the photo.
constexpr std::size_t kMinUncovered = 6;

}  // namespace

std::vector<double> seen_whole(std::vector<Player>& people) {
    const std::size_t n = people.size();
    std::vector<bool> covered(n, false);
    std::vector<double> share(n, 1.0);
    std::vector<cv::Point2d> rows;  // (bottom row, height) of the uncovered boxes
    for (std::size_t i = 0; i < n; ++i) {
        if (!people[i].bbox) continue;
        const Box& b = *people[i].bbox;
        const int x = (b[0] + b[2]) / 2;
        covered[i] = std::any_of(people.begin(), people.end(), [&](const Player& o) {
            if (&o == &people[i] || !o.bbox) return false;
            const Box& c = *o.bbox;
            return c[3] > b[3] && c[1] < b[3] && c[0] <= x && x <= c[2];
        });
        if (!covered[i]) rows.emplace_back(b[3], b[3] - b[1]);
    }
    // Least squares, then again without the boxes a quarter off the line.
    const auto fit = [](const std::vector<cv::Point2d>& pts) -> std::optional<cv::Vec2d> {
        double sx = 0, sy = 0, sxx = 0, sxy = 0;
        for (const auto& p : pts) {
            sx += p.x;
            sy += p.y;
            sxx += p.x * p.x;
            sxy += p.x * p.y;
        }
        const double m = static_cast<double>(pts.size()), det = m * sxx - sx * sx;
        if (pts.size() < kMinUncovered || std::abs(det) < 1e-9) return std::nullopt;
        const double slope = (m * sxy - sx * sy) / det;
        return cv::Vec2d((sy - slope * sx) / m, slope);
    };
    auto line = fit(rows);
    if (!line) return share;
    std::vector<cv::Point2d> close;
    for (const auto& p : rows)
        if (std::abs(p.y - ((*line)[0] + (*line)[1] * p.x)) <= 0.25 * p.y) close.push_back(p);
    if (const auto again = fit(close)) line = again;
    const double a = (*line)[0], slope = (*line)[1];
    // Beyond this the line says nothing sensible about heights.
    if (slope >= 0.9) return share;
    for (std::size_t i = 0; i < n; ++i) {
        if (!people[i].bbox) continue;
        const Box& b = *people[i].bbox;
        const double tall = a + slope * b[3];
        if (tall <= 0) continue;
        share[i] = (b[3] - b[1]) / tall;
        if (share[i] >= kCutShortShare || !covered[i]) continue;
        // The row y where a person whose head is at the box's top stands:
        // y - top = a + slope * y.
        const int feet = static_cast<int>(std::lround((b[1] + a) / (1.0 - slope)));
        people[i].foot.y = std::max(people[i].foot.y, feet);
    }
    return share;
}

cv::Mat gate_region(cv::Size size, const pitch::CameraModel& camera, double length, double width) {
    bool ok = false;
    const cv::Matx33d& H = camera.homography();
    const cv::Matx33d Hinv = H.inv(cv::DECOMP_LU, &ok);
    if (!ok) return {};
    // Pixels on the ground side of the horizon map with the sign the
    // pitch's own centre has.
    const cv::Vec3d centre = Hinv * cv::Vec3d(length / 2 * pitch::SCALE_PX_PER_M,
                                              width / 2 * pitch::SCALE_PX_PER_M, 1.0);
    if (centre[2] == 0) return {};
    const double ground = centre[2] > 0 ? 1.0 : -1.0;
    const int cols = (size.width + kRegionCell - 1) / kRegionCell;
    const int rows = (size.height + kRegionCell - 1) / kRegionCell;
    cv::Mat coarse(rows, cols, CV_8UC1, cv::Scalar(0));
    const pitch::LensDistortion& lens = camera.lens();
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            const cv::Point2d px(std::min(c * kRegionCell + kRegionCell / 2, size.width - 1),
                                 std::min(r * kRegionCell + kRegionCell / 2, size.height - 1));
            const cv::Point2d u = lens.none() ? px : lens.undistort(px);
            const cv::Vec3d v = H * cv::Vec3d(u.x, u.y, 1.0);
            if (v[2] * ground <= 0) continue;
            const cv::Point2d field(v[0] / v[2] / pitch::SCALE_PX_PER_M,
                                    width - v[1] / v[2] / pitch::SCALE_PX_PER_M);
            if (outside_lines(field, {length, width}) >= kGateMarginM + kRegionSlackM) continue;
            const double up = kPersonHeightM * pitch::level_ground_scale(
                                                   pitch::ground_jacobian(camera, field, width));
            const int top = std::isfinite(up)
                                ? std::max(0, r - static_cast<int>(std::ceil(up / kRegionCell)))
                                : 0;
            for (int k = top; k <= r; ++k) coarse.at<uchar>(k, c) = 255;
        }
    if (cv::countNonZero(coarse) == 0) return {};
    // A cell to each side for the grid's own coarseness.
    cv::dilate(coarse, coarse, cv::getStructuringElement(cv::MORPH_RECT, {3, 3}));
    cv::Mat full;
    cv::resize(coarse, full, {cols * kRegionCell, rows * kRegionCell}, 0, 0, cv::INTER_NEAREST);
    return full(cv::Rect(0, 0, size.width, size.height)).clone();
}

std::vector<cv::Point2d> feet_in_field(const std::vector<Player>& players,
                                       const pitch::CameraModel& plane_from_image,
                                       double pitch_width, double lower) {
    std::vector<cv::Point2d> out;
    if (players.empty()) return out;
    std::vector<cv::Point2f> feet, plane;
    for (const auto& p : players) {
        const double height = p.bbox ? (*p.bbox)[3] - (*p.bbox)[1] : 0.0;
        feet.emplace_back(static_cast<float>(p.foot.x),
                          static_cast<float>(p.foot.y + lower * height));
    }
    plane_from_image.image_to_plane(feet, plane);
    for (const auto& q : plane)
        out.emplace_back(q.x / pitch::SCALE_PX_PER_M, pitch_width - q.y / pitch::SCALE_PX_PER_M);
    return out;
}

SceneCrowd gather_people(PersonDetector& detector, const PhotoScene& scene,
                         const std::optional<FormatSpec>& format) {
    const cv::Mat& work = scene.analysis;
    const Quad quad =
        scene.camera || !scene.region ? padded_image_quad(work.size()) : *scene.region;
    // Faint people, and those who stand by the pitch only if their box
    // ends short of the feet, count only where a calibration tells they
    // stand at a touchline.
    std::vector<Player> faint;
    const cv::Mat where = scene.camera ? gate_region(work.size(), *scene.camera, scene.pitch.length,
                                                     scene.pitch.width)
                                       : cv::Mat();
    std::vector<Player> raw =
        detect_players(detector, work, scene.pitch_mask, quad, FINE_WHEN_BELOW,
                       scene.camera ? &faint : nullptr, where);

    // Field gate: only people standing on (or just beside) the pitch.
    if (scene.camera) {
        const std::size_t total = raw.size();
        faint = field_gate(faint, scene);
        raw = field_gate(raw, scene, &faint);
        diag::print("[detect] field-coord gate kept {}/{}", raw.size(), total);
    }

    const double r = std::max(10.0, 0.015 * std::min(work.rows, work.cols));
    keep_one_per_spot(raw, r);
    std::vector<double> whole = seen_whole(raw);
    SceneCrowd crowd;
    // The faint people after everyone surer, on nobody's spot.
    crowd.sure = raw.size();
    std::stable_sort(faint.begin(), faint.end(), more_confident);
    for (const auto& p : faint)
        if (!foot_near(p, raw, r)) raw.push_back(p);

    std::vector<std::string> team_colors;
    if (format) {
        for (const std::string& name :
             {format->team_a, format->team_b, format->ref_color.value_or("")})
            if (!name.empty()) team_colors.push_back(name);
    }
    // Shirts are read on the photo as taken: the analysis image's contrast
    // and saturation boost turns white kits under floodlights yellow.
    const cv::Mat& photo = scene.photo.size() == work.size() ? scene.photo : work;
    crowd.looks = read_shirts(photo, raw, team_colors, measure_pitch_light(photo));
    // With a calibration, officials are also told by where they stand.
    if (scene.camera) {
        // Everyone after the sure ones is faint.
        std::vector<bool> faint_flags(crowd.sure, false);
        faint_flags.resize(raw.size(), true);
        whole.resize(raw.size(), 1.0);
        crowd.places = FieldPlaces{feet_in_field(raw, *scene.camera, scene.pitch.width),
                                   scene.pitch, std::move(faint_flags), std::move(whole)};
    }
    crowd.people = std::move(raw);
    return crowd;
}

FrameRoster choose_frame_roster(SceneCrowd crowd, const cv::Mat& pitch_mask,
                                const std::optional<FormatSpec>& format, const KitRules& rules) {
    std::vector<Player>& raw = crowd.people;
    const std::size_t sure = crowd.sure;
    FrameRoster out;
    if (!format) {
        raw.resize(sure);
        assign_team_colors(raw);
        out.roster = std::move(raw);
        return out;
    }
    RosterNotes notes;
    std::vector<Player> selected = apply_format_spec(
        raw, pitch_mask, *format, crowd.places ? &*crowd.places : nullptr, &crowd.looks, rules,
        &notes, crowd.clip_looks.empty() ? nullptr : &crowd.clip_looks);
    if (!notes.kits_clear && notes.shirts > 0)
        diag::print(
            "[detect] kits unclear: {} shirts show no two kits; each is named by its own colour",
            notes.shirts);
    if (selected.empty() && sure > 0) {
        // Nobody matched the format: keep everyone, coloured but without roles.
        selected.assign(raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(sure));
        assign_team_colors(selected);
    } else {
        // The selected records carry their roles in `raw` too.
        for (std::size_t i = 0; i < sure && i < crowd.looks.size(); ++i) {
            if (raw[i].has_role(Role::team_a) || raw[i].has_role(Role::team_b))
                out.team_looks.push_back({crowd.looks[i], raw[i].has_role(Role::team_a) ? 0 : 1});
            else if (!raw[i].role && crowd.places &&
                     outside_lines(crowd.places->metres[i], crowd.places->pitch) <=
                         TEAM_OUTSIDE_LINES_M)
                out.unnamed.push_back(raw[i]);
        }
    }
    out.roster = std::move(selected);
    return out;
}

std::vector<Player> choose_roster(SceneCrowd crowd, const cv::Mat& pitch_mask,
                                  const std::optional<FormatSpec>& format, const KitRules& rules) {
    return choose_frame_roster(std::move(crowd), pitch_mask, format, rules).roster;
}

std::vector<Player> find_people(PersonDetector& detector, const PhotoScene& scene,
                                const std::optional<FormatSpec>& format) {
    return choose_roster(gather_people(detector, scene, format), scene.pitch_mask, format);
}

}  // namespace people
