#include "calibration/vanishing_points.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace calibration {

// sin of the angle between a line and the direction from its middle to `v`.
double vp_misfit(const ImageLine& line, const cv::Vec3d& v) {
    const cv::Point2d m = line.middle();
    const cv::Point2d d(v[0] - m.x * v[2], v[1] - m.y * v[2]);
    const double n = std::hypot(d.x, d.y);
    if (n < 1e-12) return 0;
    const cv::Point2d u = line.direction();
    return std::abs(u.x * d.y - u.y * d.x) / n;
}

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

}  // namespace calibration
