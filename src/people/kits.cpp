#include "people/kits.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <opencv2/imgproc.hpp>

namespace people {

namespace {

// Fewest people with a look, and fewest in each kit, for a frame to show
// two kits.
constexpr size_t KIT_MIN_PEOPLE = 8;
constexpr int KIT_MIN_SIZE = 3;
// The least reach of a kit, Lab units: a kit whose people look almost alike
// still varies this much with light and size.
constexpr double KIT_REACH_MIN = 20.0;

// Earth mover's distance between two sets of Lab patches (shares summing to
// about 1 each), lightness scaled by `lightness_weight`.
double patches_distance(const std::vector<KitLook::Patch>& a, const std::vector<KitLook::Patch>& b,
                        double lightness_weight) {
    const auto signature = [&](const std::vector<KitLook::Patch>& ps) {
        cv::Mat s(static_cast<int>(ps.size()), 4, CV_32F);
        float total = 0;
        for (const auto& p : ps) total += p.share;
        for (size_t i = 0; i < ps.size(); ++i) {
            float* row = s.ptr<float>(static_cast<int>(i));
            row[0] = ps[i].share / std::max(total, 1e-6f);
            row[1] = static_cast<float>(lightness_weight) * ps[i].lab[0];
            row[2] = ps[i].lab[1];
            row[3] = ps[i].lab[2];
        }
        return s;
    };
    return cv::EMD(signature(a), signature(b), cv::DIST_L2);
}

}  // namespace

double look_distance(const KitLook& a, const KitLook& b, const KitRules& rules) {
    if (a.shirt.empty() || b.shirt.empty()) return std::numeric_limits<double>::infinity();
    double d = patches_distance(a.shirt, b.shirt, rules.lightness_weight);
    if (!a.shorts.empty() && !b.shorts.empty())
        d += rules.shorts_weight * patches_distance(a.shorts, b.shorts, rules.lightness_weight);
    return d;
}

std::optional<KitGroups> group_kits(const std::vector<KitLook>& looks,
                                    const std::vector<size_t>& among, const KitRules& rules) {
    std::vector<size_t> idx;
    for (size_t i : among)
        if (i < looks.size() && !looks[i].shirt.empty()) idx.push_back(i);
    const size_t n = idx.size();
    if (n < KIT_MIN_PEOPLE) return std::nullopt;
    cv::Mat d(static_cast<int>(n), static_cast<int>(n), CV_64F, cv::Scalar(0));
    for (size_t i = 0; i < n; ++i)
        for (size_t j = i + 1; j < n; ++j)
            d.at<double>(static_cast<int>(i), static_cast<int>(j)) =
                d.at<double>(static_cast<int>(j), static_cast<int>(i)) =
                    look_distance(looks[idx[i]], looks[idx[j]], rules);
    const auto at = [&](size_t i, size_t j) {
        return d.at<double>(static_cast<int>(i), static_cast<int>(j));
    };

    // The two centre people: everyone's distance to the nearer centre,
    // summed over all but the farthest few (keepers, officials and clutter
    // must not pull the centres), as low as it goes.
    const size_t counted =
        std::max<size_t>(2, static_cast<size_t>(std::ceil(rules.counted_share * n)));
    double best = std::numeric_limits<double>::infinity();
    size_t c0 = 0, c1 = 0;
    std::vector<double> nearer(n);
    for (size_t i = 0; i < n; ++i)
        for (size_t j = i + 1; j < n; ++j) {
            if (at(i, j) < rules.min_separation) continue;
            for (size_t k = 0; k < n; ++k) nearer[k] = std::min(at(k, i), at(k, j));
            std::nth_element(nearer.begin(), nearer.begin() + (counted - 1), nearer.end());
            double cost = 0;
            for (size_t k = 0; k < counted; ++k) cost += nearer[k];
            if (cost < best) {
                best = cost;
                c0 = i;
                c1 = j;
            }
        }
    if (!std::isfinite(best)) return std::nullopt;

    // Each kit's reach: a multiple of the typical distance of its people
    // from its centre, among the people that placed the centres.
    KitGroups g;
    const size_t centres[2] = {c0, c1};
    for (size_t k = 0; k < n; ++k) nearer[k] = std::min(at(k, c0), at(k, c1));
    std::nth_element(nearer.begin(), nearer.begin() + (counted - 1), nearer.end());
    const double placing = nearer[counted - 1];
    double reach[2];
    for (int k = 0; k < 2; ++k) {
        std::vector<double> spread;
        for (size_t x = 0; x < n; ++x)
            if (x != centres[k] && at(x, centres[k]) <= at(x, centres[1 - k]) &&
                at(x, centres[k]) <= placing)
                spread.push_back(at(x, centres[k]));
        if (spread.empty()) return std::nullopt;
        std::nth_element(spread.begin(), spread.begin() + spread.size() / 2, spread.end());
        reach[k] = std::max(KIT_REACH_MIN, rules.reach_spreads * spread[spread.size() / 2]);
        g.reach[k] = reach[k];
        g.centre[k] = idx[centres[k]];
    }
    g.kit.assign(looks.size(), -1);
    for (auto& t : g.to) t.assign(looks.size(), std::numeric_limits<double>::infinity());
    int sizes[2] = {0, 0};
    for (size_t x = 0; x < n; ++x) {
        const double d0 = at(x, c0), d1 = at(x, c1);
        g.to[0][idx[x]] = d0;
        g.to[1][idx[x]] = d1;
        const int k = d0 <= d1 ? 0 : 1;
        // Someone about as near to both kits wears neither.
        const double own = k == 0 ? d0 : d1, other = k == 0 ? d1 : d0;
        if (own <= reach[k] && own <= rules.nearer_share * other) {
            g.kit[idx[x]] = k;
            ++sizes[k];
        }
    }
    if (std::min(sizes[0], sizes[1]) < KIT_MIN_SIZE) return std::nullopt;
    for (int k = 0; k < 2; ++k) {
        std::vector<double> nearest;
        for (size_t x = 0; x < n; ++x) {
            if (g.kit[idx[x]] != k) continue;
            double m = std::numeric_limits<double>::infinity();
            for (size_t y = 0; y < n; ++y)
                if (y != x && g.kit[idx[y]] == k) m = std::min(m, at(x, y));
            nearest.push_back(m);
        }
        std::nth_element(nearest.begin(), nearest.begin() + nearest.size() / 2, nearest.end());
        g.spacing[k] = nearest[nearest.size() / 2];
    }
    // The people in neither kit have their distances too: a caller may
    // still place one by his own colour.
    for (size_t i = 0; i < looks.size(); ++i)
        if (g.kit[i] < 0 && !looks[i].shirt.empty() &&
            std::find(idx.begin(), idx.end(), i) == idx.end()) {
            g.to[0][i] = look_distance(looks[i], looks[g.centre[0]], rules);
            g.to[1][i] = look_distance(looks[i], looks[g.centre[1]], rules);
        }
    const int all = static_cast<int>(looks.size());
    g.distances = cv::Mat(all, all, CV_64F, cv::Scalar(std::numeric_limits<double>::infinity()));
    for (size_t x = 0; x < n; ++x)
        for (size_t y = 0; y < n; ++y)
            g.distances.at<double>(static_cast<int>(idx[x]), static_cast<int>(idx[y])) = at(x, y);
    return g;
}

double apart_from_kits(const KitGroups& kits, size_t i, int colleagues) {
    if (static_cast<int>(i) >= kits.distances.rows) return 0.0;
    std::vector<double> d;
    for (size_t j = 0; j < kits.kit.size(); ++j)
        if (j != i && kits.kit[j] >= 0)
            d.push_back(kits.distances.at<double>(static_cast<int>(i), static_cast<int>(j)));
    const size_t pass = static_cast<size_t>(std::max(0, colleagues));
    if (d.size() <= pass) return std::numeric_limits<double>::infinity();
    std::nth_element(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(pass), d.end());
    const int nearer = kits.to[0][i] <= kits.to[1][i] ? 0 : 1;
    return d[pass] / std::max(kits.spacing[nearer], 1e-6);
}

}  // namespace people
