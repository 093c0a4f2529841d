#include "calibration/pitch_search.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <opencv2/imgproc.hpp>
#include <optional>

#include "calibration/line_refinement.hpp"
#include "imaging/intake.hpp"
#include "pitch/coordinates.hpp"
#include "pitch/pitch_dims.hpp"
#include "pitch/pitch_line_model.hpp"

namespace calibration {

namespace {

// Hypotheses are scored on a copy of the photo no larger than this.
constexpr int kScoringSide = 960;
// How far a hypothesis may be from a centred square-pixel camera (see
// camera_misfit): real broadcast frames stay within 0.05, assignments that
// squeeze the pitch onto a line go past 0.3; the margin leaves room for a
// cropped photo, whose centre is not the camera's.
constexpr double kCameraTolerance = 0.2;
// A small refinement's share of the model on paint (times its lines over
// five, at most one) that needs no other assignment tried.
constexpr double kConfirmed = 0.7;
// What a claim needs: share of the model on paint, model lines confirmed
// (one fewer with the centre circle on the photo's), share of the photo's
// lines explained, share of the model on the pitch's grass, share of the
// grass inside the pitch.
constexpr double kMinOnPaint = 0.75, kMinLinesOnPaint = 5.0, kMinExplained = 0.3,
                 kMinModelOnGrass = 0.8, kMinGrassInside = 0.85;
// Refined assignments scoring at least this share of the best are judged
// at full size too.
constexpr double kClose = 0.9;
// Line paint: grey levels above the grass around it, and the lower bar of
// the second look at a photo the first finds no pitch in.
constexpr int kPaintContrast = 18, kFaintPaintContrast = 12;
// Distinct assignments refined before one is judged.
constexpr std::size_t kCandidates = 5;

struct ImageLine {
    cv::Vec3d l;         // a x + b y + c = 0 with a^2 + b^2 = 1, full-size pixels
    cv::Point2d p0, p1;  // ends of the painted extent
    double length = 0;   // painted length (sum of its segments)
    std::vector<cv::Point2d> points;
    cv::Point2d direction() const { return {-l[1], l[0]}; }
    cv::Point2d middle() const { return (p0 + p1) * 0.5; }
};

cv::Vec3d line_through(const cv::Point2d& a, const cv::Point2d& b) {
    cv::Vec3d l = cv::Vec3d(a.x, a.y, 1).cross(cv::Vec3d(b.x, b.y, 1));
    const double n = std::hypot(l[0], l[1]);
    return n > 0 ? l / n : l;
}

void refit(ImageLine& line) {
    cv::Vec4f f;
    std::vector<cv::Point2f> pts(line.points.begin(), line.points.end());
    cv::fitLine(pts, f, cv::DIST_HUBER, 0, 0.01, 0.01);
    const cv::Point2d u(f[0], f[1]), o(f[2], f[3]);
    line.l = line_through(o, o + u);
    double lo = INFINITY, hi = -INFINITY;
    for (const auto& p : line.points) {
        const double t = (p - o).dot(u);
        lo = std::min(lo, t);
        hi = std::max(hi, t);
    }
    line.p0 = o + u * lo;
    line.p1 = o + u * hi;
}

// Collinear segments joined into lines, the longest first.
std::vector<ImageLine> merge_segments(const std::vector<cv::Vec4i>& segments, double unit) {
    std::vector<cv::Vec4i> segs = segments;
    auto len = [](const cv::Vec4i& s) { return std::hypot(s[2] - s[0], s[3] - s[1]); };
    std::sort(segs.begin(), segs.end(),
              [&](const cv::Vec4i& a, const cv::Vec4i& b) { return len(a) > len(b); });
    std::vector<ImageLine> lines;
    const double tol = 6.0 * unit, cos_tol = std::cos(2.5 * CV_PI / 180.0);
    for (const auto& s : segs) {
        const cv::Point2d a(s[0], s[1]), b(s[2], s[3]);
        const double n = len(s);
        if (n < 1) continue;
        const cv::Point2d u = (b - a) * (1.0 / n);
        ImageLine* home = nullptr;
        for (auto& line : lines) {
            const cv::Point2d d = line.direction();
            if (std::abs(d.dot(u)) < cos_tol) continue;
            const double da = std::abs(line.l.dot(cv::Vec3d(a.x, a.y, 1)));
            const double db = std::abs(line.l.dot(cv::Vec3d(b.x, b.y, 1)));
            if (da < tol && db < tol) {
                home = &line;
                break;
            }
        }
        if (!home) {
            lines.emplace_back();
            home = &lines.back();
        }
        const int steps = std::max(1, int(n / (4.0 * unit)));
        for (int k = 0; k <= steps; ++k) home->points.push_back(a + (b - a) * (double(k) / steps));
        home->length += n;
        refit(*home);
    }
    std::sort(lines.begin(), lines.end(),
              [](const ImageLine& a, const ImageLine& b) { return a.length > b.length; });
    return lines;
}

// sin of the angle between a line and the direction from its middle to `v`.
double vp_misfit(const ImageLine& line, const cv::Vec3d& v) {
    const cv::Point2d m = line.middle();
    const cv::Point2d d(v[0] - m.x * v[2], v[1] - m.y * v[2]);
    const double n = std::hypot(d.x, d.y);
    if (n < 1e-12) return 0;
    const cv::Point2d u = line.direction();
    return std::abs(u.x * d.y - u.y * d.x) / n;
}

struct Family {
    std::vector<int> lines;   // indices into the image lines
    bool concurrent = false;  // the lines share a vanishing point
};

// Touchline direction first: the family nearer to horizontal in the photo.
void touchlines_first(const std::vector<ImageLine>& lines, std::pair<Family, Family>& fams) {
    auto slope = [&](const Family& f) {
        double s = 0, w = 0;
        for (int k : f.lines) {
            s += std::abs(lines[k].direction().y) * lines[k].length;
            w += lines[k].length;
        }
        return w > 0 ? s / w : 1.0;
    };
    if (slope(fams.second) < slope(fams.first)) std::swap(fams.first, fams.second);
}

// The pitch's two directions of parallel lines: the vanishing point that
// the most painted length passes through, then the next among the rest.
std::pair<Family, Family> group_by_vanishing_points(const std::vector<ImageLine>& lines) {
    const double tol = std::sin(2.0 * CV_PI / 180.0);
    auto best_vp = [&](const std::vector<int>& pool, Family& out) {
        double best = 0;
        for (std::size_t i = 0; i < pool.size(); ++i)
            for (std::size_t j = i + 1; j < pool.size(); ++j) {
                const cv::Vec3d v = lines[pool[i]].l.cross(lines[pool[j]].l);
                if (cv::norm(v) < 1e-12) continue;
                double support = 0;
                std::vector<int> members;
                for (int k : pool)
                    if (vp_misfit(lines[k], v) < tol) {
                        support += lines[k].length;
                        members.push_back(k);
                    }
                if (members.size() >= 2 && support > best) {
                    best = support;
                    out.lines = members;
                    out.concurrent = true;
                }
            }
    };
    std::vector<int> all(lines.size());
    std::iota(all.begin(), all.end(), 0);
    Family first, second;
    best_vp(all, first);
    std::vector<int> rest;
    for (int k : all)
        if (std::find(first.lines.begin(), first.lines.end(), k) == first.lines.end())
            rest.push_back(k);
    best_vp(rest, second);
    if (!second.concurrent) {
        // One line of that direction: each of the longest remaining may be it.
        for (std::size_t i = 0; i < rest.size() && i < 3; ++i) second.lines.push_back(rest[i]);
    }
    std::pair<Family, Family> fams{std::move(first), std::move(second)};
    if (!fams.first.lines.empty() && !fams.second.lines.empty()) touchlines_first(lines, fams);
    return fams;
}

// Pairs of directions the pitch's lines may follow: vanishing points met by
// two lines or more, paired when a camera with square pixels centred on the
// photo could see them at right angles on the ground (a focal length from
// half to ten times the photo's width), best supported first. Lines fit to
// both take the nearer one. Tried in turn, a few pairings keep a wrong
// grouping (boards, the stands, chords of markings) from hiding the pitch.
std::vector<std::pair<Family, Family>> direction_pairings(const std::vector<ImageLine>& lines,
                                                          cv::Size size, std::size_t max_pairs) {
    const double tol = std::sin(1.5 * CV_PI / 180.0);
    const double cx = size.width / 2.0, cy = size.height / 2.0;
    struct Vp {
        cv::Vec3d v;  // centred coordinates, unit norm
        std::vector<int> members;
        double support = 0;
    };
    std::vector<Vp> vps;
    for (std::size_t i = 0; i < lines.size(); ++i)
        for (std::size_t j = i + 1; j < lines.size(); ++j) {
            cv::Vec3d v = lines[i].l.cross(lines[j].l);
            if (cv::norm(v) < 1e-12) continue;
            Vp c;
            // Parallel lines on the ground meet beyond where they are painted:
            // a crossing inside a line's extent is no vanishing point of it.
            auto beyond = [&](const ImageLine& line) {
                if (std::abs(v[2]) < 1e-12) return true;
                const cv::Point2d q(v[0] / v[2], v[1] / v[2]);
                const cv::Point2d d = line.p1 - line.p0;
                const double t = (q - line.p0).dot(d) / std::max(1e-9, d.dot(d));
                return t < -0.05 || t > 1.05;
            };
            if (!beyond(lines[i]) || !beyond(lines[j])) continue;
            for (std::size_t k = 0; k < lines.size(); ++k)
                if (vp_misfit(lines[k], v) < tol && beyond(lines[k])) {
                    c.members.push_back(int(k));
                    c.support += lines[k].length;
                }
            if (c.members.size() < 2) continue;
            cv::Vec3d centred(v[0] - cx * v[2], v[1] - cy * v[2], v[2]);
            c.v = centred / cv::norm(centred);
            bool same = false;
            for (const auto& o : vps) same = same || o.members == c.members;
            if (!same) vps.push_back(std::move(c));
        }
    const double f_lo = 0.5 * size.width, f_hi = 10.0 * size.width;
    struct Pairing {
        double support;
        Family a, b;
    };
    std::vector<Pairing> pairings;
    for (std::size_t i = 0; i < vps.size(); ++i)
        for (std::size_t j = i + 1; j < vps.size(); ++j) {
            const cv::Vec3d &v = vps[i].v, &w = vps[j].v;
            // v.x w.x + v.y w.y + f^2 v.z w.z = 0 for some f in range.
            const double dot = v[0] * w[0] + v[1] * w[1], zz = v[2] * w[2];
            const double r_lo = dot + f_lo * f_lo * zz, r_hi = dot + f_hi * f_hi * zz;
            const double scale = std::hypot(v[0], v[1]) * std::hypot(w[0], w[1]) + 1e-12;
            if (r_lo * r_hi > 0 && std::min(std::abs(r_lo), std::abs(r_hi)) > 0.02 * scale)
                continue;
            Pairing p{0, {{}, true}, {{}, true}};
            for (std::size_t k = 0; k < lines.size(); ++k) {
                const bool in_a = std::find(vps[i].members.begin(), vps[i].members.end(), int(k)) !=
                                  vps[i].members.end();
                const bool in_b = std::find(vps[j].members.begin(), vps[j].members.end(), int(k)) !=
                                  vps[j].members.end();
                if (!in_a && !in_b) continue;
                const cv::Vec3d va(vps[i].v[0] + cx * vps[i].v[2], vps[i].v[1] + cy * vps[i].v[2],
                                   vps[i].v[2]);
                const cv::Vec3d vb(vps[j].v[0] + cx * vps[j].v[2], vps[j].v[1] + cy * vps[j].v[2],
                                   vps[j].v[2]);
                const bool to_a =
                    in_a && (!in_b || vp_misfit(lines[k], va) <= vp_misfit(lines[k], vb));
                (to_a ? p.a : p.b).lines.push_back(int(k));
                p.support += lines[k].length;
            }
            if (p.a.lines.size() < 2 || p.b.lines.size() < 2) continue;
            pairings.push_back(std::move(p));
        }
    std::sort(pairings.begin(), pairings.end(),
              [](const Pairing& a, const Pairing& b) { return a.support > b.support; });
    std::vector<std::pair<Family, Family>> out;
    for (auto& p : pairings) {
        bool seen = false;
        for (const auto& o : out)
            seen = seen || (o.first.lines == p.a.lines && o.second.lines == p.b.lines) ||
                   (o.first.lines == p.b.lines && o.second.lines == p.a.lines);
        if (seen) continue;
        out.emplace_back(std::move(p.a), std::move(p.b));
        if (out.size() >= max_pairs) break;
    }
    return out;
}

// Image -> plane homography from four correspondences of homogeneous points
// (points at infinity allowed: vanishing points and directions).
// `size`: the photo's; the plane is that of an L x W pitch. Both sides are
// scaled to about [-1, 1] around their centres first, so that the entries
// solved for are of comparable size.
std::optional<cv::Matx33d> homography_from_4(const std::array<cv::Vec3d, 4>& img,
                                             const std::array<cv::Vec3d, 4>& plane, cv::Size size,
                                             double L, double W) {
    const double cx = size.width / 2.0, cy = size.height / 2.0;
    const double s_img = 2.0 / std::max(size.width, size.height);
    const cv::Matx33d norm_img(s_img, 0, -cx * s_img, 0, s_img, -cy * s_img, 0, 0, 1);
    const double s_pl = 2.0 / (L * pitch::SCALE_PX_PER_M);
    const cv::Matx33d norm_plane(s_pl, 0, -L * 6 * s_pl, 0, s_pl, -W * 6 * s_pl, 0, 0, 1);
    cv::Mat A = cv::Mat::zeros(8, 9, CV_64F);
    for (int i = 0; i < 4; ++i) {
        cv::Vec3d p = norm_img * img[i], q = norm_plane * plane[i];
        p /= cv::norm(p);
        q /= cv::norm(q);
        double* r0 = A.ptr<double>(2 * i);
        double* r1 = A.ptr<double>(2 * i + 1);
        for (int k = 0; k < 3; ++k) {
            r0[3 + k] = -q[2] * p[k];
            r0[6 + k] = q[1] * p[k];
            r1[k] = q[2] * p[k];
            r1[6 + k] = -q[0] * p[k];
        }
    }
    cv::Mat w, u, vt;
    cv::SVD::compute(A, w, u, vt, cv::SVD::FULL_UV);
    if (w.at<double>(7) < 1e-9 * w.at<double>(0)) return std::nullopt;  // degenerate
    cv::Matx33d h;
    for (int k = 0; k < 9; ++k) h.val[k] = vt.at<double>(8, k);
    const cv::Matx33d G = norm_plane.inv() * h * norm_img;
    return G;
}

double share_inside(const cv::Matx33d& G, const std::vector<cv::Point2d>& pts, double length,
                    double width, double margin_m) {
    if (pts.empty()) return 0;
    int in = 0;
    const double m = margin_m * pitch::SCALE_PX_PER_M;
    for (const auto& p : pts) {
        const cv::Vec3d v = G * cv::Vec3d(p.x, p.y, 1);
        if (!(v[2] > 0)) continue;
        const double x = v[0] / v[2], y = v[1] / v[2];
        if (x >= -m && y >= -m && x <= length * pitch::SCALE_PX_PER_M + m &&
            y <= width * pitch::SCALE_PX_PER_M + m)
            ++in;
    }
    return double(in) / double(pts.size());
}

// How far an image -> plane homography is from one of a camera with square
// pixels centred on the photo: the pitch's two axes, taken back through such
// a camera of the best focal length, should be at right angles and of equal
// scale; the larger of the cosine between them and their scales' relative
// difference over 1.5 (infinite when no focal length from 0.3 to 10 photo
// widths fits). Assignments that squeeze the pitch onto one painted line,
// or shear it, fit no camera.
double camera_misfit(const cv::Matx33d& G, cv::Size size) {
    const cv::Matx33d to_centre(1, 0, -size.width / 2.0, 0, 1, -size.height / 2.0, 0, 0, 1);
    const cv::Matx33d M = to_centre * G.inv();
    const double s = 1.0 / size.width;  // image units of the photo's width
    const cv::Vec3d a(M(0, 0) * s, M(1, 0) * s, M(2, 0)), b(M(0, 1) * s, M(1, 1) * s, M(2, 1));
    // u = 1 / f^2 (photo widths): u (a0 b0 + a1 b1) + a2 b2 = 0 and
    // u (|a01|^2 - |b01|^2) + a2^2 - b2^2 = 0, in the least-squares sense.
    const double p1 = a[0] * b[0] + a[1] * b[1], q1 = a[2] * b[2];
    const double p2 = a[0] * a[0] + a[1] * a[1] - b[0] * b[0] - b[1] * b[1],
                 q2 = a[2] * a[2] - b[2] * b[2];
    if (p1 * p1 + p2 * p2 < 1e-30) return INFINITY;
    const double u = -(p1 * q1 + p2 * q2) / (p1 * p1 + p2 * p2);
    if (!(u >= 1.0 / (10.0 * 10.0) && u <= 1.0 / (0.3 * 0.3))) return INFINITY;
    const cv::Vec3d ka(a[0], a[1], a[2] / std::sqrt(u)), kb(b[0], b[1], b[2] / std::sqrt(u));
    const double na = cv::norm(ka), nb = cv::norm(kb);
    if (!(na > 0 && nb > 0)) return INFINITY;
    return std::max(std::abs(ka.dot(kb)) / (na * nb), std::abs(na / nb - 1.0) / 1.5);
}

bool fits_a_camera(const cv::Matx33d& G, cv::Size size) {
    return camera_misfit(G, size) < kCameraTolerance;
}

// Image -> plane homography of a camera with square pixels centred on the
// photo, of focal length `f`, that sees the pitch's lines of one direction
// meet at `v_pair` and those of the other at `v_single` (centred coordinates),
// with the photo points `A` and `B` (centred) on one line of the second
// direction, at `s_a` and `s_b` metres along it; that line lies `c` metres
// along the first direction. `pair_is_x`: the first direction is field x.
// `sign` chooses which way the first direction points.
std::optional<cv::Matx33d> camera_hypothesis(double f, const cv::Vec3d& v_pair,
                                             const cv::Vec3d& v_single, const cv::Vec3d& A,
                                             const cv::Vec3d& B, double c, double s_a, double s_b,
                                             bool pair_is_x, double sign, cv::Size size,
                                             double width) {
    const cv::Matx33d K(f, 0, 0, 0, f, 0, 0, 0, 1), Kinv(1 / f, 0, 0, 0, 1 / f, 0, 0, 0, 1);
    cv::Vec3d r_p = Kinv * v_pair, r_s = Kinv * v_single;
    const cv::Vec3d a = Kinv * A, b = Kinv * B;
    if (cv::norm(r_p) < 1e-12 || cv::norm(r_s) < 1e-12) return std::nullopt;
    r_p *= sign / cv::norm(r_p);
    r_s *= 1.0 / cv::norm(r_s);
    // (s_b - s_a) r_s = l_b b - l_a a, in the least-squares sense.
    const cv::Matx22d N(a.dot(a), -a.dot(b), -a.dot(b), b.dot(b));
    const cv::Vec2d rhs(-a.dot(r_s) * (s_b - s_a), b.dot(r_s) * (s_b - s_a));
    cv::Vec2d l;
    if (!cv::solve(N, rhs, l, cv::DECOMP_LU)) return std::nullopt;
    if (l[0] < 0 && l[1] < 0) {  // the line's direction points the other way
        r_s = -r_s;
        l = -l;
    }
    if (!(l[0] > 0 && l[1] > 0)) return std::nullopt;
    const cv::Vec3d t = l[0] * a - s_a * r_s - c * r_p;
    const cv::Vec3d rx = pair_is_x ? r_p : r_s, ry = pair_is_x ? r_s : r_p;
    const cv::Matx33d R(rx[0], ry[0], t[0], rx[1], ry[1], t[1], rx[2], ry[2], t[2]);
    const cv::Matx33d from_centre(1, 0, size.width / 2.0, 0, 1, size.height / 2.0, 0, 0, 1);
    // Plane pixels -> field metres.
    const cv::Matx33d F(1 / pitch::SCALE_PX_PER_M, 0, 0, 0, -1 / pitch::SCALE_PX_PER_M, width, 0, 0,
                        1);
    const cv::Matx33d P = from_centre * K * R * F;
    if (std::abs(cv::determinant(P)) < 1e-300) return std::nullopt;
    return cv::Matx33d(P.inv());
}

struct Hypothesis {
    double score = 0;
    cv::Matx33d G;  // image -> plane
};

class Scorer {
  public:
    Scorer(const cv::Mat& dist_small, double scale, const std::vector<cv::Point2d>& samples,
           cv::Point2d ground, std::vector<cv::Point2d> grass_probes, double length, double width)
        : dist_(dist_small),
          scale_(scale),
          samples_(samples),
          ground_(ground),
          probes_(std::move(grass_probes)),
          length_(length),
          width_(width),
          stamps_(dist_small.size(), CV_32S, cv::Scalar(0)) {}

    // Reward for model points on line centres, a small penalty for those in
    // view but off the paint; nothing for the mirrored or the camera below.
    std::optional<double> score(cv::Matx33d& G, int* in_view = nullptr) const {
        G = pitch::orient_to_ground(G, ground_);
        const cv::Vec3d g0 = G * cv::Vec3d(ground_.x, ground_.y, 1);
        const cv::Vec3d gx = G * cv::Vec3d(ground_.x + 1, ground_.y, 1);
        const cv::Vec3d gy = G * cv::Vec3d(ground_.x, ground_.y + 1, 1);
        if (!(g0[2] > 0 && gx[2] > 0 && gy[2] > 0)) return std::nullopt;
        const cv::Point2d q0(g0[0] / g0[2], g0[1] / g0[2]);
        const cv::Point2d dx = cv::Point2d(gx[0] / gx[2], gx[1] / gx[2]) - q0;
        const cv::Point2d dy = cv::Point2d(gy[0] / gy[2], gy[1] / gy[2]) - q0;
        if (!(dx.x * dy.y - dx.y * dy.x > 0)) return std::nullopt;  // mirrored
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

  private:
    const cv::Mat& dist_;
    double scale_;
    const std::vector<cv::Point2d>& samples_;
    cv::Point2d ground_;
    std::vector<cv::Point2d> probes_;
    double length_, width_;
    mutable cv::Mat stamps_;
    mutable int stamp_ = 0;
};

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

// Image points of the grass on a coarse grid.
std::vector<cv::Point2d> grass_points(const cv::Mat& mask, int step) {
    std::vector<cv::Point2d> out;
    for (int y = step / 2; y < mask.rows; y += step)
        for (int x = step / 2; x < mask.cols; x += step)
            if (mask.at<uchar>(y, x)) out.emplace_back(x, y);
    return out;
}

// How far apart two homographies put the photo on the pitch: the largest
// distance, in metres, between where they map a grid of grass points.
double disagreement_m(const cv::Matx33d& a, const cv::Matx33d& b,
                      const std::vector<cv::Point2d>& probes) {
    double worst = 0;
    for (const auto& p : probes) {
        const cv::Vec3d u = a * cv::Vec3d(p.x, p.y, 1), v = b * cv::Vec3d(p.x, p.y, 1);
        const cv::Point2d pu(u[0] / u[2], u[1] / u[2]), pv(v[0] / v[2], v[1] / v[2]);
        worst = std::max(worst, cv::norm(pu - pv) / pitch::SCALE_PX_PER_M);
    }
    return worst;
}

// Share of the photo's long lines, by painted length, that lie on the
// projected model.
double explained_share(const cv::Matx33d& G, const std::vector<pitch::PitchLine>& model,
                       double width, const std::vector<ImageLine>& lines, cv::Size size,
                       double unit) {
    const double sc = std::min(1.0, double(kScoringSide) / std::max(size.width, size.height));
    const cv::Size small(static_cast<int>(std::lround(size.width * sc)),
                         static_cast<int>(std::lround(size.height * sc)));
    cv::Mat canvas(small, CV_8U, cv::Scalar(255));
    const auto samples = pitch::sample_lines_in_image(model, width, G, size, 3.0, -200.0);
    const cv::Matx33d inv = G.inv();
    for (const auto& s : samples) {
        const cv::Vec3d v = inv * cv::Vec3d(s.plane.x, s.plane.y, 1);
        const cv::Point p(static_cast<int>(std::lround(v[0] / v[2] * sc)),
                          static_cast<int>(std::lround(v[1] / v[2] * sc)));
        if (p.inside(cv::Rect(0, 0, small.width, small.height))) canvas.at<uchar>(p) = 0;
    }
    cv::Mat dist;
    cv::distanceTransform(canvas, dist, cv::DIST_L2, 3);
    double on = 0, total = 0;
    for (const auto& line : lines) {
        const double span = cv::norm(line.p1 - line.p0);
        const int n = std::max(2, int(span / (10 * unit)));
        for (int k = 0; k <= n; ++k) {
            const cv::Point2d p = line.p0 + (line.p1 - line.p0) * (double(k) / n);
            const int x = static_cast<int>(std::lround(p.x * sc)),
                      y = static_cast<int>(std::lround(p.y * sc));
            if (x < 0 || y < 0 || x >= small.width || y >= small.height) continue;
            total += 1;
            if (dist.at<float>(y, x) <= 4.0) on += 1;
        }
    }
    return total > 0 ? on / total : 0;
}

// Share of the model's points in the photo that lie on the grass: a pitch
// drawn on the trees or the stands beyond the grass is not this one, however
// much bright texture its lines meet there.
double model_on_grass(const cv::Matx33d& H, const std::vector<pitch::PitchLine>& model,
                      double width, const cv::Mat& small_grass, double sc) {
    const cv::Size small = small_grass.size();
    const cv::Size full(int(std::lround(small.width / sc)), int(std::lround(small.height / sc)));
    const auto samples = pitch::sample_lines_in_image(model, width, H, full, 6.0);
    const cv::Matx33d inv = H.inv();
    int on = 0;
    for (const auto& s : samples) {
        const cv::Vec3d v = inv * cv::Vec3d(s.plane.x, s.plane.y, 1);
        const cv::Point q(int(v[0] / v[2] * sc), int(v[1] / v[2] * sc));
        on += q.inside(cv::Rect(0, 0, small.width, small.height)) && small_grass.at<uchar>(q) > 0;
    }
    return samples.empty() ? 0 : double(on) / double(samples.size());
}

// Where painted lines may be: green grass, closed over the width of a line
// so that the paint on it counts as inside, without the small green patches
// of the stands (shirts, seats).
cv::Mat grass_region(const cv::Mat& small_bgr) {
    cv::Mat hsv, grass;
    cv::cvtColor(small_bgr, hsv, cv::COLOR_BGR2HSV);
    // This pitch's green: the median of the greenish pixels, then a band
    // around it, so grey or blue stands with a green cast stay out.
    std::vector<int> hue_hist(180, 0), sat_hist(256, 0), val_hist(256, 0);
    int count = 0;
    for (int y = 0; y < hsv.rows; y += 2)
        for (int x = 0; x < hsv.cols; x += 2) {
            const cv::Vec3b p = hsv.at<cv::Vec3b>(y, x);
            if (p[0] < 28 || p[0] > 95 || p[1] < 40 || p[2] < 25) continue;
            ++hue_hist[p[0]];
            ++sat_hist[p[1]];
            ++val_hist[p[2]];
            ++count;
        }
    auto median_of = [&](const std::vector<int>& h) {
        int acc = 0;
        for (std::size_t k = 0; k < h.size(); ++k)
            if ((acc += h[k]) * 2 >= count) return int(k);
        return int(h.size()) / 2;
    };
    if (count == 0) return cv::Mat::zeros(small_bgr.size(), CV_8U);
    const int hue = median_of(hue_hist), sat = median_of(sat_hist), val = median_of(val_hist);
    const int sat_lo = std::max(25, sat / 2), val_lo = val / 3;
    cv::inRange(hsv, cv::Scalar(std::max(0, hue - 14), sat_lo, val_lo),
                cv::Scalar(std::min(179, hue + 14), 255, 255), grass);
    cv::morphologyEx(grass, grass, cv::MORPH_CLOSE,
                     cv::getStructuringElement(cv::MORPH_ELLIPSE, {9, 9}));
    cv::morphologyEx(grass, grass, cv::MORPH_OPEN,
                     cv::getStructuringElement(cv::MORPH_ELLIPSE, {5, 5}));
    cv::Mat labels, stats, centroids;
    const int n = cv::connectedComponentsWithStats(grass, labels, stats, centroids, 8, CV_32S);
    cv::Mat out = cv::Mat::zeros(grass.size(), CV_8U);
    const int min_area = grass.rows * grass.cols / 100;
    for (int k = 1; k < n; ++k)
        if (stats.at<int>(k, cv::CC_STAT_AREA) >= min_area) out.setTo(255, labels == k);
    return out;
}

// Distance in px from a point to an ellipse, along the ray from its centre.
double ellipse_distance(const cv::RotatedRect& e, const cv::Point& p) {
    const double a = e.size.width / 2.0, b = e.size.height / 2.0;
    const double th = e.angle * CV_PI / 180.0, c = std::cos(th), s = std::sin(th);
    const double dx = p.x - e.center.x, dy = p.y - e.center.y;
    const double u = c * dx + s * dy, v = -s * dx + c * dy;
    const double rho = std::hypot(u, v);
    if (rho < 1e-9) return std::min(a, b);
    const double cu = u / rho, cv_ = v / rho;
    return std::abs(rho - 1.0 / std::sqrt(cu * cu / (a * a) + cv_ * cv_ / (b * b)));
}

// The painted centre circle at the scoring size, if the photo shows most of
// it: the line centres left once the long straight lines are taken out, in
// pieces that lie on one wide, flat ellipse (the circle seen from the side of
// the pitch), together going round most of its width.
std::optional<cv::RotatedRect> centre_circle(const cv::Mat& centres,
                                             const std::vector<cv::Vec4i>& long_lines) {
    cv::Mat rest = centres.clone();
    for (const auto& v : long_lines) cv::line(rest, {v[0], v[1]}, {v[2], v[3]}, cv::Scalar(0), 5);
    cv::Mat joined;
    cv::dilate(rest, joined, cv::getStructuringElement(cv::MORPH_RECT, {3, 3}));
    cv::Mat labels, stats, centroids;
    const int n = cv::connectedComponentsWithStats(joined, labels, stats, centroids, 8, CV_32S);
    const int min_extent = std::max(12, centres.cols / 40);
    std::vector<std::vector<cv::Point>> arcs;
    std::vector<cv::Point> all;
    for (int k = 1; k < n; ++k) {
        const int w = stats.at<int>(k, cv::CC_STAT_WIDTH), h = stats.at<int>(k, cv::CC_STAT_HEIGHT);
        if (std::max(w, h) < min_extent) continue;
        const cv::Rect box(stats.at<int>(k, cv::CC_STAT_LEFT), stats.at<int>(k, cv::CC_STAT_TOP), w,
                           h);
        std::vector<cv::Point> pts;
        for (int y = box.y; y < box.y + box.height; ++y)
            for (int x = box.x; x < box.x + box.width; ++x)
                if (labels.at<int>(y, x) == k && rest.at<uchar>(y, x)) pts.emplace_back(x, y);
        if (pts.size() < std::size_t(min_extent)) continue;
        all.insert(all.end(), pts.begin(), pts.end());
        arcs.push_back(std::move(pts));
    }
    auto plausible = [&](const cv::RotatedRect& e) {
        const double major = std::max(e.size.width, e.size.height);
        const double minor = std::min(e.size.width, e.size.height);
        if (!(minor > 6) || minor < 0.15 * major || major > 0.8 * centres.cols ||
            major < 0.08 * centres.cols)
            return false;
        // Seen from the stands, the circle is wider than tall.
        const double th = e.angle * CV_PI / 180.0;
        const double along_x = e.size.width >= e.size.height ? std::cos(th) : std::sin(th);
        return std::abs(along_x) > 0.85;
    };
    auto near = [&](const cv::RotatedRect& e, double tol) {
        std::vector<cv::Point> in;
        for (const auto& p : all)
            if (ellipse_distance(e, p) <= tol) in.push_back(p);
        return in;
    };
    std::optional<cv::RotatedRect> best;
    std::size_t best_support = 0;
    auto consider = [&](const std::vector<cv::Point>& pts) {
        if (pts.size() < 6) return;
        cv::RotatedRect e = cv::fitEllipse(pts);
        if (!plausible(e)) return;
        // Pulled onto every piece of paint that lies on it.
        for (const double tol : {3.0, 1.5}) {
            const auto in = near(e, tol);
            if (in.size() < 6) return;
            e = cv::fitEllipse(in);
            if (!plausible(e)) return;
        }
        const auto in = near(e, 1.5);
        if (in.size() <= best_support) return;
        // Round most of its width, not along one flat stretch.
        const double major = std::max(e.size.width, e.size.height);
        int lo = centres.cols, hi = 0;
        for (const auto& p : in) {
            lo = std::min(lo, p.x);
            hi = std::max(hi, p.x);
        }
        if (hi - lo < 0.6 * major) return;
        // Paint all the way round it: most of the ellipse has paint nearby.
        constexpr int steps = 72;
        const double a = e.size.width / 2.0, b = e.size.height / 2.0;
        const double ct = std::cos(e.angle * CV_PI / 180.0), st = std::sin(e.angle * CV_PI / 180.0);
        int covered = 0;
        for (int k = 0; k < steps; ++k) {
            const double t = 2 * CV_PI * k / steps;
            const double x = e.center.x + a * std::cos(t) * ct - b * std::sin(t) * st;
            const double y = e.center.y + a * std::cos(t) * st + b * std::sin(t) * ct;
            covered += std::any_of(in.begin(), in.end(), [&](const cv::Point& p) {
                return std::abs(p.x - x) + std::abs(p.y - y) < 4;
            });
        }
        if (covered < steps / 2) return;
        best = e;
        best_support = in.size();
    };
    for (std::size_t i = 0; i < arcs.size(); ++i) {
        consider(arcs[i]);
        for (std::size_t j = i + 1; j < arcs.size(); ++j) {
            std::vector<cv::Point> both = arcs[i];
            both.insert(both.end(), arcs[j].begin(), arcs[j].end());
            consider(both);
        }
    }
    // Grown onto paint a little further off, in case the pieces it came
    // from pulled it short.
    for (int round = 0; best && round < 3; ++round) {
        const auto wide = near(*best, 4.0);
        if (wide.size() < 6) break;
        cv::RotatedRect e = cv::fitEllipse(wide);
        const auto close = near(e, 1.5);
        if (close.size() < 6) break;
        e = cv::fitEllipse(close);
        if (!plausible(e)) break;
        const std::size_t support = near(e, 1.5).size();
        if (support <= best_support) break;
        best = e;
        best_support = support;
    }
    return best;
}

// Where the image line through `p` along `d` meets an ellipse: the entry
// and exit points in order along `d`.
std::optional<std::pair<cv::Point2d, cv::Point2d>> line_meets_ellipse(const cv::RotatedRect& e,
                                                                      const cv::Point2d& p,
                                                                      const cv::Point2d& d) {
    const double a = e.size.width / 2.0, b = e.size.height / 2.0;
    const double th = e.angle * CV_PI / 180.0, c = std::cos(th), s = std::sin(th);
    auto to_unit = [&](const cv::Point2d& q, bool direction) {
        const double dx = q.x - (direction ? 0.0 : e.center.x);
        const double dy = q.y - (direction ? 0.0 : e.center.y);
        return cv::Point2d((c * dx + s * dy) / a, (-s * dx + c * dy) / b);
    };
    const cv::Point2d u = to_unit(p, false), v = to_unit(d, true);
    // |u + t v|^2 = 1
    const double A = v.dot(v), B = 2 * u.dot(v), C = u.dot(u) - 1;
    const double disc = B * B - 4 * A * C;
    if (!(A > 0) || disc <= 0) return std::nullopt;
    const double t0 = (-B - std::sqrt(disc)) / (2 * A), t1 = (-B + std::sqrt(disc)) / (2 * A);
    return std::make_pair(p + d * t0, p + d * t1);
}

// The image conic of an ellipse: x^T C x = 0.
cv::Matx33d ellipse_conic(const cv::RotatedRect& e) {
    const double a = e.size.width / 2.0, b = e.size.height / 2.0;
    const double th = e.angle * CV_PI / 180.0, c = std::cos(th), s = std::sin(th);
    const cv::Matx22d R(c, -s, s, c);
    const cv::Matx22d M = R * cv::Matx22d(1 / (a * a), 0, 0, 1 / (b * b)) * R.t();
    const cv::Vec2d o(e.center.x, e.center.y);
    const cv::Vec2d Mo = M * o;
    return {M(0, 0), M(0, 1), -Mo[0], M(1, 0), M(1, 1), -Mo[1], -Mo[0], -Mo[1], o.dot(Mo) - 1};
}

}  // namespace

Calibration pitch_search_calibration(const cv::Matx33d& H, double length, double width) {
    Calibration c;
    c.H = H;
    c.plane_size = cv::Size2d(length * pitch::SCALE_PX_PER_M, width * pitch::SCALE_PX_PER_M);
    c.pitch_size_m = cv::Size2d(length, width);
    c.scale = pitch::SCALE_PX_PER_M;
    return c;
}

namespace {

// The search with line paint at least `contrast` grey levels brighter than
// the grass around it (see line_paint_mask).
PitchSearchResult search(const cv::Mat& img_bgr, const PitchSearchOptions& options, int contrast) {
    PitchSearchResult out;
    if (img_bgr.empty()) {
        out.summary = "no photo";
        return out;
    }
    const double L = options.length, W = options.width;
    const cv::Size size = img_bgr.size();
    const double unit = std::max(1.0, std::max(size.width, size.height) / 1920.0);

    // Scoring image: distance to the line centres at a reduced size.
    const double sc = std::min(1.0, double(kScoringSide) / std::max(size.width, size.height));
    cv::Mat small, small_mask;
    cv::resize(img_bgr, small, cv::Size(), sc, sc, cv::INTER_AREA);
    small_mask = grass_region(small);
    const double half_width = 3.0 * unit * sc * 2.0;
    const cv::Mat centres =
        line_centres(line_paint_mask(small, small_mask, half_width, contrast), half_width);

    // Lines of the photo: Hough segments of the paint's centre lines, at the
    // scoring size (the paint mask of the line refinement keeps the faint
    // lines of shaded or striped grass that a fixed whiteness test loses).
    std::vector<cv::Vec4i> segments, small_segments;
    {
        cv::Mat ridges;
        cv::dilate(centres, ridges, cv::getStructuringElement(cv::MORPH_RECT, {3, 3}));
        cv::HoughLinesP(ridges, small_segments, 1, CV_PI / 360, 40, 30, 6);
        for (const auto& v : small_segments)
            segments.emplace_back(
                static_cast<int>(std::lround(v[0] / sc)), static_cast<int>(std::lround(v[1] / sc)),
                static_cast<int>(std::lround(v[2] / sc)), static_cast<int>(std::lround(v[3] / sc)));
    }
    const std::vector<ImageLine> all_lines = merge_segments(segments, unit);
    std::optional<cv::RotatedRect> circle;
    {
        std::vector<cv::Vec4i> long_lines;
        for (const auto& line : all_lines)
            if (cv::norm(line.p1 - line.p0) >= 0.2 * size.width)
                long_lines.emplace_back(static_cast<int>(std::lround(line.p0.x * sc)),
                                        static_cast<int>(std::lround(line.p0.y * sc)),
                                        static_cast<int>(std::lround(line.p1.x * sc)),
                                        static_cast<int>(std::lround(line.p1.y * sc)));
        circle = centre_circle(centres, long_lines);
    }
    // Hypotheses are scored against the straight paint only: crowds, boards
    // and shirts leave paint-like texture everywhere, but few long segments.
    cv::Mat dist;
    {
        cv::Mat straight(small.size(), CV_8U, cv::Scalar(255));
        for (const auto& v : segments)
            cv::line(straight,
                     cv::Point(static_cast<int>(std::lround(v[0] * sc)),
                               static_cast<int>(std::lround(v[1] * sc))),
                     cv::Point(static_cast<int>(std::lround(v[2] * sc)),
                               static_cast<int>(std::lround(v[3] * sc))),
                     cv::Scalar(0), 1);
        cv::distanceTransform(straight, dist, cv::DIST_L2, 3);
    }
    std::vector<ImageLine> lines;
    for (const auto& line : all_lines) {
        if (lines.size() >= 14) break;
        if (cv::norm(line.p1 - line.p0) < 0.06 * size.width) continue;
        // Mostly painted, not a chance alignment of short bits far apart.
        if (line.length < 0.4 * cv::norm(line.p1 - line.p0)) continue;
        // Painted on the grass, with grass on both sides: not the edge of a
        // board or of the stands beyond it.
        const cv::Point2d side = cv::Point2d(line.l[0], line.l[1]) * (2.5 / sc);
        const cv::Rect frame(0, 0, small_mask.cols, small_mask.rows);
        auto grass_at = [&](const cv::Point2d& p) {
            const cv::Point q(int(p.x * sc), int(p.y * sc));
            return q.inside(frame) && small_mask.at<uchar>(q) > 0;
        };
        // The far touchline is the grass's far edge: grass only below it.
        const cv::Point2d below = side.y > 0 ? side : -side;
        int on_grass = 0, flanked = 0;
        for (const auto& p : line.points) {
            on_grass += grass_at(p);
            flanked += grass_at(p + below) &&
                       (grass_at(p - below) || std::abs(below.y) > 0.9 * cv::norm(below));
        }
        const double n = double(line.points.size());
        if (on_grass >= 0.8 * n && flanked >= 0.6 * n) lines.push_back(line);
    }
    if (circle) {
        // Chords of the circle are no lines of the pitch.
        std::vector<ImageLine> kept;
        for (auto& line : lines) {
            int on = 0;
            for (const auto& p : line.points)
                on += ellipse_distance(*circle, cv::Point(int(std::lround(p.x * sc)),
                                                          int(std::lround(p.y * sc)))) <= 2.5;
            if (on < 0.6 * double(line.points.size())) kept.push_back(std::move(line));
        }
        lines = std::move(kept);
    }
    out.image_lines = int(lines.size());
    std::vector<std::pair<Family, Family>> groupings = direction_pairings(lines, size, 3);
    for (auto& g : groupings) touchlines_first(lines, g);
    // With no two directions of two lines each, one direction and single
    // lines of the other.
    if (groupings.empty()) groupings.push_back(group_by_vanishing_points(lines));
    if (groupings[0].first.lines.empty() || groupings[0].second.lines.empty()) {
        out.summary =
            fmt::format("no pitch found: {} painted lines, not two directions", lines.size());
        return out;
    }

    std::vector<cv::Point2d> grass = grass_points(small_mask, std::max(4, small.cols / 48));
    for (auto& p : grass) p *= 1.0 / sc;
    cv::Point2d ground(size.width / 2.0, size.height * 0.75);
    if (!grass.empty()) {
        ground = {0, 0};
        for (const auto& p : grass) ground += p;
        ground *= 1.0 / double(grass.size());
    }
    const auto model = pitch::pitch_line_model(L, W);
    const auto samples = plane_samples(model, W, 1.5);
    std::vector<cv::Point2d> probes;
    for (std::size_t k = 0; k < grass.size(); k += std::max<std::size_t>(1, grass.size() / 40))
        probes.push_back(grass[k]);
    const Scorer scorer(dist, sc, samples, ground, probes, L, W);

    // Model lines of each direction: field y of the touchline-direction
    // lines (far first, as the photo shows them top to bottom), field x of
    // the goal-line direction (left to right).
    const pitch::PitchDims d = pitch::scaled_pitch_dims(L, W);
    const std::vector<double> model_y = {W,
                                         (W + d.penalty_extent) / 2,
                                         (W + d.goal_extent) / 2,
                                         (W - d.goal_extent) / 2,
                                         (W - d.penalty_extent) / 2,
                                         0};
    const std::vector<double> model_x = {
        0, d.goal_depth, d.penalty_depth, L / 2, L - d.penalty_depth, L - d.goal_depth, L};

    std::vector<Hypothesis> hyps, single_hyps;
    auto plane_pt = [&](double fx, double fy) {
        const cv::Point2d p = pitch::field_to_plane({fx, fy}, W);
        return cv::Vec3d(p.x, p.y, 1);
    };
    // Every homography tried is counted; one a camera can take is scored.
    auto consider_camera = [&](std::optional<cv::Matx33d> G) {
        ++out.hypotheses;
        if (!G) return;
        cv::Matx33d g = *G;
        if (!fits_a_camera(g, size)) return;
        if (const auto s = scorer.score(g)) hyps.push_back({*s, g});
    };
    // Four photo points assigned to four pitch points.
    auto consider = [&](const std::array<cv::Vec3d, 4>& img, const std::array<cv::Vec3d, 4>& pl) {
        consider_camera(homography_from_4(img, pl, size, L, W));
    };
    for (std::size_t gi = 0; gi < groupings.size(); ++gi) {
        const Family& xs = groupings[gi].first;
        const Family& ys = groupings[gi].second;
        if (xs.lines.empty() || ys.lines.empty()) continue;
        // The longest of each direction; lines arrive longest first.
        std::vector<int> xi = xs.lines, yi = ys.lines;
        if (xi.size() > 8) xi.resize(8);
        if (yi.size() > 6) yi.resize(6);
        const double cx = size.width / 2.0, cy = size.height / 2.0;
        auto y_at_centre = [&](int k) {
            const cv::Vec3d& l = lines[k].l;
            return std::abs(l[1]) > 1e-9 ? -(l[0] * cx + l[2]) / l[1] : 1e12;
        };
        auto x_at_centre = [&](int k) {
            const cv::Vec3d& l = lines[k].l;
            return std::abs(l[0]) > 1e-9 ? -(l[1] * cy + l[2]) / l[0] : 1e12;
        };
        std::sort(xi.begin(), xi.end(),
                  [&](int a, int b) { return y_at_centre(a) < y_at_centre(b); });
        std::sort(yi.begin(), yi.end(),
                  [&](int a, int b) { return x_at_centre(a) < x_at_centre(b); });

        const cv::Vec3d dir_x(1, 0, 0), dir_y(0, -1, 0);  // field +x and +y in the plane

        // Two lines of each direction: their four crossings.
        if (xs.concurrent || xi.size() >= 2)
            for (std::size_t i = 0; i < xi.size(); ++i)
                for (std::size_t j = i + 1; j < xi.size(); ++j)
                    for (std::size_t k = 0; ys.concurrent && k < yi.size(); ++k)
                        for (std::size_t m = k + 1; m < yi.size(); ++m) {
                            const cv::Vec3d &li = lines[xi[i]].l, &lj = lines[xi[j]].l;
                            const cv::Vec3d &lk = lines[yi[k]].l, &lm = lines[yi[m]].l;
                            const std::array<cv::Vec3d, 4> img = {li.cross(lk), li.cross(lm),
                                                                  lj.cross(lk), lj.cross(lm)};
                            for (std::size_t a = 0; a < model_y.size(); ++a)
                                for (std::size_t b = a + 1; b < model_y.size(); ++b)
                                    for (std::size_t c = 0; c < model_x.size(); ++c)
                                        for (std::size_t e = c + 1; e < model_x.size(); ++e)
                                            consider(img, {plane_pt(model_x[c], model_y[a]),
                                                           plane_pt(model_x[e], model_y[a]),
                                                           plane_pt(model_x[c], model_y[b]),
                                                           plane_pt(model_x[e], model_y[b])});
                        }

        // Two lines of one direction and one of the other: the missing vanishing
        // point from a square-pixel camera centred on the photo, over a range of
        // focal lengths. With the centre as origin, vanishing points v, w of
        // perpendicular directions satisfy v.x w.x + v.y w.y + f^2 v.z w.z = 0.
        const cv::Matx33d to_centre(1, 0, -cx, 0, 1, -cy, 0, 0, 1);
        const cv::Matx33d from_centre = to_centre.inv();
        std::vector<double> focals;
        for (double f = 0.5; f <= 8.0; f *= 1.15) focals.push_back(f * size.width);
        auto other_vp = [&](const cv::Vec3d& vp, const cv::Vec3d& line, double f) {
            const cv::Vec3d v = to_centre * vp;
            const cv::Vec3d l = from_centre.t() * line;  // the line in centred coordinates
            const cv::Vec3d w = cv::Vec3d(v[0], v[1], f * f * v[2]).cross(l);
            return from_centre * w;
        };
        auto pair_with_single = [&](const std::vector<int>& pairs, const std::vector<int>& singles,
                                    const std::vector<double>& pair_vals,
                                    const std::vector<double>& single_vals, bool pair_is_x) {
            for (std::size_t i = 0; i < pairs.size(); ++i)
                for (std::size_t j = i + 1; j < pairs.size(); ++j) {
                    const cv::Vec3d &li = lines[pairs[i]].l, &lj = lines[pairs[j]].l;
                    const cv::Vec3d vp = li.cross(lj);
                    for (int k : singles) {
                        const cv::Vec3d& lk = lines[k].l;
                        const cv::Vec3d A = to_centre * li.cross(lk), B = to_centre * lj.cross(lk);
                        for (double f : focals) {
                            const cv::Vec3d vq = to_centre * other_vp(vp, lk, f);
                            for (std::size_t a = 0; a < pair_vals.size(); ++a)
                                for (std::size_t b = a + 1; b < pair_vals.size(); ++b)
                                    for (double sv : single_vals)
                                        for (double sign : {1.0, -1.0})
                                            consider_camera(camera_hypothesis(
                                                f, to_centre * vp, vq, A, B, sv, pair_vals[a],
                                                pair_vals[b], pair_is_x, sign, size, W));
                        }
                    }
                }
        };
        // Only a direction with a single line needs the camera's help.
        if (xi.size() >= 2 && !ys.concurrent) pair_with_single(xi, yi, model_y, model_x, true);
        if (yi.size() >= 2 && ys.concurrent && !xs.concurrent)
            pair_with_single(yi, xi, model_x, model_y, false);
        // The best grouping's touchline direction with each of the longest other
        // lines on its own: a view with the halfway line as its only line across
        // (the rest of that direction grouped wrongly, or chords of markings).
        if (gi == 0 && xi.size() >= 2 && ys.concurrent) {
            std::vector<int> singles;
            for (std::size_t k = 0; k < lines.size() && singles.size() < 3; ++k)
                if (std::find(xs.lines.begin(), xs.lines.end(), int(k)) == xs.lines.end())
                    singles.push_back(int(k));
            std::vector<int> pairs = xi;
            if (pairs.size() > 4) pairs.resize(4);
            const std::size_t before = hyps.size();
            pair_with_single(pairs, singles, model_y, model_x, true);
            single_hyps.assign(hyps.begin() + long(before), hyps.end());
            hyps.resize(before);
        }
    }

    // The centre circle and the halfway line through it: the line meets the
    // circle at its far and near points; the centre lies between them, nearer
    // the far one the more the view recedes, and sets the direction of the
    // touchlines' vanishing point (the harmonic conjugate of the centre on
    // the line) whose polar meets the circle at its left and right points.
    // Each centre tried gives four points; the camera and the paint decide.
    if (circle) {
        const double R = d.circle_radius;
        cv::RotatedRect e = *circle;
        e.center.x = float(e.center.x / sc);
        e.center.y = float(e.center.y / sc);
        e.size.width = float(e.size.width / sc);
        e.size.height = float(e.size.height / sc);
        const cv::Matx33d C = ellipse_conic(e);
        const double minor = std::min(e.size.width, e.size.height);
        for (std::size_t k = 0; k < lines.size(); ++k) {
            const ImageLine& h = lines[k];
            // Through the circle near its middle, across its long axis.
            const cv::Point2d o(e.center.x, e.center.y);
            if (std::abs(h.l.dot(cv::Vec3d(o.x, o.y, 1))) > 0.25 * minor) continue;
            cv::Point2d dir = h.direction();
            if (dir.y < 0) dir = -dir;  // far point first
            if (std::abs(dir.y) < 0.5) continue;
            const auto meet = line_meets_ellipse(e, o, dir);
            if (!meet) continue;
            const cv::Vec3d P1(meet->first.x, meet->first.y, 1),
                P2(meet->second.x, meet->second.y, 1);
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
                const std::array<cv::Vec3d, 4> img = {
                    P1, P2, cv::Vec3d(across->first.x, across->first.y, 1),
                    cv::Vec3d(across->second.x, across->second.y, 1)};
                const std::array<cv::Vec3d, 4> pl = {
                    plane_pt(L / 2, W / 2 + R), plane_pt(L / 2, W / 2 - R),
                    plane_pt(L / 2 - R, W / 2), plane_pt(L / 2 + R, W / 2)};
                consider(img, pl);
            }
        }
    }

    if (hyps.empty() && single_hyps.empty()) {
        out.summary =
            fmt::format("no pitch found: {} painted lines, no assignment fits", lines.size());
        return out;
    }

    // Up to a few assignments that place the pitch differently, each pulled
    // onto the paint at the scoring size: the coarse score counts paint near
    // the model, the refined one how much of the model the paint confirms.
    const cv::Matx33d to_small(sc, 0, 0, 0, sc, 0, 0, 0, 1);
    struct Judged {
        double quality;
        cv::Matx33d coarse, refined;
    };
    std::vector<Judged> judged;
    auto judge = [&](std::vector<Hypothesis>& pool, std::size_t count) {
        const std::size_t keep = std::min<std::size_t>(pool.size(), 60);
        std::partial_sort(
            pool.begin(), pool.begin() + long(keep), pool.end(),
            [](const Hypothesis& a, const Hypothesis& b) { return a.score > b.score; });
        std::vector<Hypothesis> chosen;
        for (std::size_t i = 0; i < keep && chosen.size() < count; ++i) {
            const Hypothesis& h = pool[i];
            if (share_inside(h.G, grass, L, W, 5.0) < 0.6) continue;
            bool distinct = true;
            for (const auto& c : chosen)
                distinct = distinct && disagreement_m(h.G, c.G, grass) > 3.0;
            if (distinct) chosen.push_back(h);
        }
        for (const auto& c : chosen) {
            const LineRefinement r =
                refine_homography_to_lines(small, c.G * to_small.inv(), {}, L, W);
            const LineAlignment& a = r.kept ? r.after : r.before;
            const double share = a.samples > 0 ? double(a.aligned) / a.samples : 0;
            const double quality = share * std::min(1.0, a.lines_aligned / kMinLinesOnPaint);
            judged.push_back({quality, c.G, (r.kept ? r.H : c.G * to_small.inv()) * to_small});
        }
        std::stable_sort(judged.begin(), judged.end(),
                         [](const Judged& a, const Judged& b) { return a.quality > b.quality; });
    };
    judge(hyps, kCandidates);
    // The single-line assignments are many and loose: judged only when the
    // others leave the paint unconfirmed.
    if (judged.empty() || judged[0].quality < kConfirmed) judge(single_hyps, 3);
    if (judged.empty()) {
        out.summary = "no pitch found: every assignment leaves grass outside the pitch";
        return out;
    }
    const double rival =
        judged.size() > 1 && judged[0].quality > 0 ? judged[1].quality / judged[0].quality : 0;

    // A second look only matters when it can claim: a best small-size quality
    // this low has never reached the thresholds at full size (claims start
    // near 0.6), and the judgement at full size is the costly part.
    if (contrast < kPaintContrast && judged[0].quality < 0.5) {
        out.summary = "no confident pitch with fainter paint";
        return out;
    }
    out.has_candidate = true;
    // The largest piece of grass, where the pitch's lines must lie: trees or a
    // neighbouring field can be as green, but lie apart from it.
    cv::Mat pitch_grass;
    {
        cv::Mat labels, stats, centroids;
        const int n =
            cv::connectedComponentsWithStats(small_mask, labels, stats, centroids, 8, CV_32S);
        int largest = 0;
        for (int k = 1; k < n; ++k)
            if (largest == 0 ||
                stats.at<int>(k, cv::CC_STAT_AREA) > stats.at<int>(largest, cv::CC_STAT_AREA))
                largest = k;
        pitch_grass = labels == largest;
        cv::dilate(pitch_grass, pitch_grass, cv::getStructuringElement(cv::MORPH_ELLIPSE, {9, 9}));
    }
    struct Assessed {
        cv::Matx33d H;
        PitchEvidence evidence;
        double confidence = 0;
        std::string refinement;
    };
    auto assess = [&](const Judged& j) {
        Assessed a;
        // At full size, from the assignment itself and from where the small
        // refinement put it: the two may settle a pixel apart on distant lines;
        // the closer fit to the paint is kept.
        cv::Matx33d start = j.coarse;
        LineRefinement refined = refine_homography_to_lines(img_bgr, start, {}, L, W);
        {
            LineRefinement other = refine_homography_to_lines(img_bgr, j.refined, {}, L, W);
            const bool better = other.kept
                                    ? !refined.kept || other.after.mean_px < refined.after.mean_px
                                    : !refined.kept;
            if (better) {
                refined = std::move(other);
                start = j.refined;
            }
        }
        a.H = pitch::orient_to_ground(refined.kept ? refined.H : start, ground);
        a.refinement = refined.summary;
        const LineAlignment& al = refined.kept ? refined.after : refined.before;
        PitchEvidence& ev = a.evidence;
        ev.on_paint = al.samples > 0 ? double(al.aligned) / al.samples : 0;
        ev.lines_on_paint = al.lines_aligned;
        ev.lines_in_view = al.lines_in_view;
        ev.explained = explained_share(a.H, model, W, lines, size, unit);
        ev.grass_inside = share_inside(a.H, grass, L, W, 5.0);
        ev.model_on_grass = model_on_grass(a.H, model, W, pitch_grass, sc);
        ev.rival = rival;
        // The centre circle drawn where the photo's circle is pins the scale
        // both ways, as a fifth line would.
        bool circle_on_circle = false;
        if (circle) {
            const cv::Matx33d inv = a.H.inv();
            double off = 0;
            int n = 0;
            for (int k = 0; k < 36; ++k) {
                const double t = 2 * CV_PI * k / 36;
                const cv::Point2d f = pitch::field_to_plane(
                    {L / 2 + d.circle_radius * std::cos(t), W / 2 + d.circle_radius * std::sin(t)},
                    W);
                const cv::Vec3d v = inv * cv::Vec3d(f.x, f.y, 1);
                if (!(v[2] > 0)) {
                    off = INFINITY;
                    break;
                }
                off += ellipse_distance(*circle, cv::Point(int(std::lround(v[0] / v[2] * sc)),
                                                           int(std::lround(v[1] / v[2] * sc))));
                ++n;
            }
            circle_on_circle = n > 0 && off / n <= 1.5;
        }
        // Each piece of evidence against its threshold; the weakest decides.
        const double margins[] = {
            ev.on_paint / kMinOnPaint,
            ev.lines_on_paint / (kMinLinesOnPaint - (circle_on_circle ? 1.0 : 0.0)),
            ev.explained / kMinExplained, ev.model_on_grass / kMinModelOnGrass,
            ev.grass_inside / kMinGrassInside};
        const double weakest = *std::min_element(std::begin(margins), std::end(margins));
        a.confidence = std::clamp(0.5 * weakest, 0.0, 1.0);
        return a;
    };
    // A refused candidate may have a rival whose small-size score is close and
    // whose whole evidence at full size is better.
    Assessed best = assess(judged[0]);
    for (std::size_t k = 1; k < judged.size() && k < 3 && best.confidence < 0.5; ++k) {
        if (judged[k].quality < kClose * judged[0].quality) break;
        // The grass alone rules out many at no cost.
        const cv::Matx33d G = pitch::orient_to_ground(judged[k].refined, ground);
        if (model_on_grass(G, model, W, pitch_grass, sc) < 0.8 * kMinModelOnGrass ||
            share_inside(G, grass, L, W, 5.0) < 0.8 * kMinGrassInside)
            continue;
        Assessed other = assess(judged[k]);
        if (other.confidence > best.confidence) best = std::move(other);
    }
    out.H = best.H;
    out.evidence = best.evidence;
    out.confidence = best.confidence;
    out.found = out.confidence >= 0.5;
    const PitchEvidence& ev = out.evidence;
    out.summary = fmt::format(
        "{}: confidence {:.2f} ({:.0f}% of the model on paint, {} lines, {:.0f}% of the photo's "
        "lines explained, rival {:.2f}; {} lines, {} assignments; {})",
        out.found ? "pitch found" : "no confident pitch", out.confidence, 100 * ev.on_paint,
        ev.lines_on_paint, 100 * ev.explained, ev.rival, lines.size(), out.hypotheses,
        best.refinement);
    return out;
}

}  // namespace

PitchSearchResult find_pitch(const cv::Mat& img_bgr, const PitchSearchOptions& options) {
    PitchSearchResult out = search(img_bgr, options, kPaintContrast);
    if (out.found || img_bgr.empty()) return out;
    // Worn or distant paint can be too faint for the lines the search needs;
    // fainter paint also brings more stray segments, so it is only a second
    // look, claimed on the same evidence.
    PitchSearchResult faint = search(img_bgr, options, kFaintPaintContrast);
    return faint.found ? faint : out;
}

}  // namespace calibration
