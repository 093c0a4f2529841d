#include "calibration/pitch_hypotheses.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "calibration/centre_circle.hpp"
#include "calibration/search_camera.hpp"
#include "pitch/coordinates.hpp"
#include "pitch/pitch_dims.hpp"

namespace calibration {

std::vector<cv::Point2d> plane_samples(const std::vector<pitch::PitchLine>& model, double width,
                                       double step_m) {
    std::vector<cv::Point2d> out;
    for (const auto& line : model) {
        const std::size_t n = line.field.size();
        const std::size_t segs = line.closed ? n : n - 1;
        double carry = 0;
        for (std::size_t s = 0; s < segs; ++s) {
            const cv::Point2d a = line.field[s], b = line.field[(s + 1) % n];
            const double len = cv::norm(b - a);
            double t = carry;
            for (; t < len; t += step_m)
                out.push_back(pitch::field_to_plane(a + (b - a) * (t / len), width));
            carry = t - len;
        }
    }
    return out;
}

std::optional<double> Scorer::score(cv::Matx33d& G, int* in_view) const {
    G = pitch::orient_to_ground(G, ground_);
    const cv::Vec3d g0 = G * cv::Vec3d(ground_.x, ground_.y, 1);
    const cv::Vec3d gx = G * cv::Vec3d(ground_.x + 1, ground_.y, 1);
    const cv::Vec3d gy = G * cv::Vec3d(ground_.x, ground_.y + 1, 1);
    if (!(g0[2] > 0 && gx[2] > 0 && gy[2] > 0)) return std::nullopt;
    const cv::Point2d q0(g0[0] / g0[2], g0[1] / g0[2]);
    const cv::Point2d dx = cv::Point2d(gx[0] / gx[2], gx[1] / gx[2]) - q0;
    const cv::Point2d dy = cv::Point2d(gy[0] / gy[2], gy[1] / gy[2]) - q0;
    if (!(dx.x * dy.y - dx.y * dy.x > 0)) return std::nullopt;  // mirrored
    // The camera stands on the near side: the far touchline lies up the
    // photo, not down it. A view of the halfway line and the circle alone
    // fits the pitch turned half round as well as the right way.
    if (-dx.x > std::abs(dy.x)) return std::nullopt;
    // The grass lies below the horizon, and most of it on the pitch (or
    // just beside it).
    int behind = 0;
    for (const auto& p : probes_) behind += !(G(2, 0) * p.x + G(2, 1) * p.y + G(2, 2) > 0);
    if (behind > int(probes_.size()) / 50) return std::nullopt;
    if (share_inside(G, probes_, length_, width_, 5.0) < 0.6) return std::nullopt;
    const cv::Matx33d inv = G.inv();
    const int cols = dist_.cols, rows = dist_.rows;
    double s = 0;
    int seen = 0;
    // Each pixel counts once: a model squeezed onto one painted line
    // earns no more than the line itself.
    if (++stamp_ == 0) {
        stamps_.setTo(0);
        stamp_ = 1;
    }
    constexpr double tau = 2.5;
    for (const auto& q : samples_) {
        const double w = inv(2, 0) * q.x + inv(2, 1) * q.y + inv(2, 2);
        if (!(w > 0)) continue;
        const double x = (inv(0, 0) * q.x + inv(0, 1) * q.y + inv(0, 2)) / w * scale_;
        const double y = (inv(1, 0) * q.x + inv(1, 1) * q.y + inv(1, 2)) / w * scale_;
        if (!(x >= 0 && y >= 0 && x < cols - 1 && y < rows - 1)) continue;
        int& mark =
            stamps_.at<int>(static_cast<int>(std::lround(y)), static_cast<int>(std::lround(x)));
        if (mark == stamp_) continue;
        mark = stamp_;
        const float d =
            dist_.at<float>(static_cast<int>(std::lround(y)), static_cast<int>(std::lround(x)));
        s += std::max(1.0 - d / tau, -0.25);
        ++seen;
    }
    if (in_view) *in_view = seen;
    if (seen < 20) return std::nullopt;
    return s;
}

namespace {

cv::Vec3d plane_pt(double fx, double fy, double W) {
    const cv::Point2d p = pitch::field_to_plane({fx, fy}, W);
    return cv::Vec3d(p.x, p.y, 1);
}

// Builds and scores the assignments of one photo's lines.
class HypothesisBuilder {
  public:
    HypothesisBuilder(const PhotoLines& photo, const Scorer& scorer, double L, double W,
                      bool every_single)
        : photo_(photo),
          lines_(photo.lines),
          size_(photo.size),
          scorer_(scorer),
          L_(L),
          W_(W),
          every_single_(every_single) {
        // Model lines of each direction: field y of the touchline-direction
        // lines (far first, as the photo shows them top to bottom), field x
        // of the goal-line direction (left to right).
        const pitch::PitchDims d = pitch::scaled_pitch_dims(L, W);
        model_y_ = {W,
                    (W + d.penalty_extent) / 2,
                    (W + d.goal_extent) / 2,
                    (W - d.goal_extent) / 2,
                    (W - d.penalty_extent) / 2,
                    0};
        model_x_ = {0, d.goal_depth, d.penalty_depth, L / 2, L - d.penalty_depth, L - d.goal_depth,
                    L};
        circle_radius_ = d.circle_radius;
        const double cx = size_.width / 2.0, cy = size_.height / 2.0;
        to_centre_ = cv::Matx33d(1, 0, -cx, 0, 1, -cy, 0, 0, 1);
        from_centre_ = to_centre_.inv();
        for (double f = 0.5; f <= 8.0; f *= 1.15) focals_.push_back(f * size_.width);
    }

    void grouping(std::size_t gi, const Family& xs, const Family& ys);
    void circle();
    Hypotheses take() { return std::move(out_); }

  private:
    // Every homography tried is counted; one a camera can take is scored.
    void consider_camera(std::optional<cv::Matx33d> G) {
        ++out_.tried;
        if (!G) return;
        cv::Matx33d g = *G;
        if (!fits_a_camera(g, size_)) return;
        if (const auto s = scorer_.score(g)) out_.main.push_back({*s, g});
    }
    // Four photo points assigned to four pitch points.
    void consider(const std::array<cv::Vec3d, 4>& img, const std::array<cv::Vec3d, 4>& pl) {
        consider_camera(homography_from_4(img, pl, size_, L_, W_));
    }
    void crossings(const std::array<cv::Vec3d, 4>& img);
    void pair_with_single(const std::vector<int>& pairs, const std::vector<int>& singles,
                          const std::vector<double>& pair_vals,
                          const std::vector<double>& single_vals, bool pair_is_x);
    void cameras_through(const cv::Vec3d& vp, const cv::Vec3d& lk, const cv::Vec3d& A,
                         const cv::Vec3d& B, const std::vector<double>& pair_vals,
                         const std::vector<double>& single_vals, bool pair_is_x);
    // The other vanishing point of a camera of focal length `f` that sees
    // `vp` and a line `line` of the perpendicular direction.
    cv::Vec3d other_vp(const cv::Vec3d& vp, const cv::Vec3d& line, double f) const {
        const cv::Vec3d v = to_centre_ * vp;
        const cv::Vec3d l = from_centre_.t() * line;  // the line in centred coordinates
        const cv::Vec3d w = cv::Vec3d(v[0], v[1], f * f * v[2]).cross(l);
        return from_centre_ * w;
    }

    const PhotoLines& photo_;
    const std::vector<ImageLine>& lines_;
    cv::Size size_;
    const Scorer& scorer_;
    double L_, W_, circle_radius_ = 0;
    bool every_single_ = false;
    std::vector<double> model_x_, model_y_, focals_;
    cv::Matx33d to_centre_, from_centre_;
    Hypotheses out_;
};

// Four crossings of two lines of each direction, assigned to every pair of
// model lines of each.
void HypothesisBuilder::crossings(const std::array<cv::Vec3d, 4>& img) {
    for (std::size_t a = 0; a < model_y_.size(); ++a)
        for (std::size_t b = a + 1; b < model_y_.size(); ++b)
            for (std::size_t c = 0; c < model_x_.size(); ++c)
                for (std::size_t e = c + 1; e < model_x_.size(); ++e)
                    consider(img, {plane_pt(model_x_[c], model_y_[a], W_),
                                   plane_pt(model_x_[e], model_y_[a], W_),
                                   plane_pt(model_x_[c], model_y_[b], W_),
                                   plane_pt(model_x_[e], model_y_[b], W_)});
}

// Two lines of one direction and one of the other: the missing vanishing
// point from a square-pixel camera centred on the photo, over a range of
// focal lengths. With the centre as origin, vanishing points v, w of
// perpendicular directions satisfy v.x w.x + v.y w.y + f^2 v.z w.z = 0.
void HypothesisBuilder::pair_with_single(const std::vector<int>& pairs,
                                         const std::vector<int>& singles,
                                         const std::vector<double>& pair_vals,
                                         const std::vector<double>& single_vals, bool pair_is_x) {
    for (std::size_t i = 0; i < pairs.size(); ++i)
        for (std::size_t j = i + 1; j < pairs.size(); ++j) {
            const cv::Vec3d &li = lines_[pairs[i]].l, &lj = lines_[pairs[j]].l;
            const cv::Vec3d vp = li.cross(lj);
            for (int k : singles) {
                const cv::Vec3d& lk = lines_[k].l;
                const cv::Vec3d A = to_centre_ * li.cross(lk), B = to_centre_ * lj.cross(lk);
                cameras_through(vp, lk, A, B, pair_vals, single_vals, pair_is_x);
            }
        }
}

void HypothesisBuilder::cameras_through(const cv::Vec3d& vp, const cv::Vec3d& lk,
                                        const cv::Vec3d& A, const cv::Vec3d& B,
                                        const std::vector<double>& pair_vals,
                                        const std::vector<double>& single_vals, bool pair_is_x) {
    for (double f : focals_) {
        const cv::Vec3d vq = to_centre_ * other_vp(vp, lk, f);
        for (std::size_t a = 0; a < pair_vals.size(); ++a)
            for (std::size_t b = a + 1; b < pair_vals.size(); ++b)
                for (double sv : single_vals)
                    for (double sign : {1.0, -1.0})
                        consider_camera(camera_hypothesis(f, to_centre_ * vp, vq, A, B, sv,
                                                          pair_vals[a], pair_vals[b], pair_is_x,
                                                          sign, size_, W_));
    }
}

void HypothesisBuilder::grouping(std::size_t gi, const Family& xs, const Family& ys) {
    // The longest of each direction; lines arrive longest first.
    std::vector<int> xi = xs.lines, yi = ys.lines;
    if (xi.size() > 8) xi.resize(8);
    if (yi.size() > 6) yi.resize(6);
    const double cx = size_.width / 2.0, cy = size_.height / 2.0;
    auto y_at_centre = [&](int k) {
        const cv::Vec3d& l = lines_[k].l;
        return std::abs(l[1]) > 1e-9 ? -(l[0] * cx + l[2]) / l[1] : 1e12;
    };
    auto x_at_centre = [&](int k) {
        const cv::Vec3d& l = lines_[k].l;
        return std::abs(l[0]) > 1e-9 ? -(l[1] * cy + l[2]) / l[0] : 1e12;
    };
    std::sort(xi.begin(), xi.end(), [&](int a, int b) { return y_at_centre(a) < y_at_centre(b); });
    std::sort(yi.begin(), yi.end(), [&](int a, int b) { return x_at_centre(a) < x_at_centre(b); });

    // Two lines of each direction: their four crossings.
    if (xs.concurrent || xi.size() >= 2)
        for (std::size_t i = 0; i < xi.size(); ++i)
            for (std::size_t j = i + 1; j < xi.size(); ++j)
                for (std::size_t k = 0; ys.concurrent && k < yi.size(); ++k)
                    for (std::size_t m = k + 1; m < yi.size(); ++m) {
                        const cv::Vec3d &li = lines_[xi[i]].l, &lj = lines_[xi[j]].l;
                        const cv::Vec3d &lk = lines_[yi[k]].l, &lm = lines_[yi[m]].l;
                        crossings({li.cross(lk), li.cross(lm), lj.cross(lk), lj.cross(lm)});
                    }

    // Only a direction with a single line needs the camera's help; asked
    // for every single line, each direction's lines are also taken one at a
    // time with the other's pairs (a second line of a direction may be a
    // chord of a marking, not a line of the pitch).
    if (xi.size() >= 2 && (!ys.concurrent || every_single_))
        pair_with_single(xi, yi, model_y_, model_x_, true);
    if (yi.size() >= 2 && ys.concurrent && (!xs.concurrent || every_single_))
        pair_with_single(yi, xi, model_x_, model_y_, false);
    // The best grouping's touchline direction with each of the longest other
    // lines on its own: a view with the halfway line as its only line across
    // (the rest of that direction grouped wrongly, or chords of markings).
    if (gi == 0 && xi.size() >= 2 && ys.concurrent) {
        std::vector<int> singles;
        for (std::size_t k = 0; k < lines_.size() && singles.size() < 3; ++k)
            if (std::find(xs.lines.begin(), xs.lines.end(), int(k)) == xs.lines.end())
                singles.push_back(int(k));
        std::vector<int> pairs = xi;
        if (pairs.size() > 4) pairs.resize(4);
        const std::size_t before = out_.main.size();
        pair_with_single(pairs, singles, model_y_, model_x_, true);
        out_.single.assign(out_.main.begin() + long(before), out_.main.end());
        out_.main.resize(before);
    }
}

// The centre circle and the halfway line through it: the line meets the
// circle at its far and near points; the centre lies between them, nearer
// the far one the more the view recedes, and sets the direction of the
// touchlines' vanishing point (the harmonic conjugate of the centre on
// the line) whose polar meets the circle at its left and right points.
// Each centre tried gives four points; the camera and the paint decide.
void HypothesisBuilder::circle() {
    if (!photo_.circle) return;
    const double R = circle_radius_, L = L_, W = W_, sc = photo_.sc;
    cv::RotatedRect e = *photo_.circle;
    e.center.x = float(e.center.x / sc);
    e.center.y = float(e.center.y / sc);
    e.size.width = float(e.size.width / sc);
    e.size.height = float(e.size.height / sc);
    const cv::Matx33d C = ellipse_conic(e);
    const double minor = std::min(e.size.width, e.size.height);
    const std::array<cv::Vec3d, 4> pl = {
        plane_pt(L / 2, W / 2 + R, W), plane_pt(L / 2, W / 2 - R, W), plane_pt(L / 2 - R, W / 2, W),
        plane_pt(L / 2 + R, W / 2, W)};
    for (const ImageLine& h : lines_) {
        // Through the circle near its middle, across its long axis.
        const cv::Point2d o(e.center.x, e.center.y);
        if (std::abs(h.l.dot(cv::Vec3d(o.x, o.y, 1))) > 0.25 * minor) continue;
        cv::Point2d dir = h.direction();
        if (dir.y < 0) dir = -dir;  // far point first
        if (std::abs(dir.y) < 0.5) continue;
        const auto meet = line_meets_ellipse(e, o, dir);
        if (!meet) continue;
        const cv::Vec3d P1(meet->first.x, meet->first.y, 1), P2(meet->second.x, meet->second.y, 1);
        for (int step = 20; step <= 50; ++step) {
            const double t = step / 100.0;
            const cv::Vec3d centre = P1 * (1 - t) + P2 * t;
            const cv::Vec3d vanishing = P1 * (t - 1) + P2 * t;
            const cv::Vec3d polar = C * vanishing;
            const double n = std::hypot(polar[0], polar[1]);
            if (n < 1e-12) continue;
            cv::Point2d along(-polar[1] / n, polar[0] / n);
            if (along.x < 0) along = -along;  // left point first
            const cv::Point2d c0(centre[0] / centre[2], centre[1] / centre[2]);
            const auto across = line_meets_ellipse(e, c0, along);
            if (!across) continue;
            consider({P1, P2, cv::Vec3d(across->first.x, across->first.y, 1),
                      cv::Vec3d(across->second.x, across->second.y, 1)},
                     pl);
        }
    }
}

}  // namespace

Hypotheses pitch_hypotheses(const PhotoLines& photo,
                            const std::vector<std::pair<Family, Family>>& groupings,
                            const Scorer& scorer, double L, double W, bool every_single) {
    HypothesisBuilder builder(photo, scorer, L, W, every_single);
    for (std::size_t gi = 0; gi < groupings.size(); ++gi) {
        const Family& xs = groupings[gi].first;
        const Family& ys = groupings[gi].second;
        if (xs.lines.empty() || ys.lines.empty()) continue;
        builder.grouping(gi, xs, ys);
    }
    builder.circle();
    return builder.take();
}

}  // namespace calibration
