#include "video/follow.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace interactive {

std::vector<int> min_cost_assignment(const std::vector<std::vector<double>>& cost) {
    const std::size_t rows = cost.size();
    const std::size_t cols = rows ? cost[0].size() : 0;
    std::vector<int> out(rows, -1);
    if (rows == 0 || cols == 0) return out;
    // The classic potentials form works on n <= m; transpose otherwise.
    const bool transpose = rows > cols;
    const std::size_t n = transpose ? cols : rows, m = transpose ? rows : cols;
    auto at = [&](std::size_t i, std::size_t j) { return transpose ? cost[j][i] : cost[i][j]; };
    constexpr double kInf = std::numeric_limits<double>::infinity();
    std::vector<double> u(n + 1, 0.0), v(m + 1, 0.0);
    std::vector<std::size_t> p(m + 1, 0), way(m + 1, 0);
    for (std::size_t i = 1; i <= n; ++i) {
        p[0] = i;
        std::size_t j0 = 0;
        std::vector<double> minv(m + 1, kInf);
        std::vector<bool> used(m + 1, false);
        do {
            used[j0] = true;
            const std::size_t i0 = p[j0];
            double delta = kInf;
            std::size_t j1 = 0;
            for (std::size_t j = 1; j <= m; ++j) {
                if (used[j]) continue;
                const double cur = at(i0 - 1, j - 1) - u[i0] - v[j];
                if (cur < minv[j]) {
                    minv[j] = cur;
                    way[j] = j0;
                }
                if (minv[j] < delta) {
                    delta = minv[j];
                    j1 = j;
                }
            }
            for (std::size_t j = 0; j <= m; ++j) {
                if (used[j]) {
                    u[p[j]] += delta;
                    v[j] -= delta;
                } else {
                    minv[j] -= delta;
                }
            }
            j0 = j1;
        } while (p[j0] != 0);
        do {
            const std::size_t j1 = way[j0];
            p[j0] = p[j1];
            j0 = j1;
        } while (j0 != 0);
    }
    for (std::size_t j = 1; j <= m; ++j) {
        if (p[j] == 0) continue;
        if (transpose)
            out[j - 1] = static_cast<int>(p[j] - 1);
        else
            out[p[j] - 1] = static_cast<int>(j - 1);
    }
    return out;
}

namespace {
bool is_team_or_official(const std::string& role) {
    return role == "team_a" || role == "team_b" || role == "ref" || role == "ar";
}
}  // namespace

std::vector<int> match_carried_to_detections(const std::vector<FieldDot>& carried,
                                             const std::vector<FieldDot>& detected,
                                             const FollowRules& rules) {
    std::vector<int> out(carried.size(), -1);
    if (carried.empty() || detected.empty()) return out;
    // Pairs beyond the limit cost more than any pair within it could add up
    // to, so the assignment never trades a good pair for a forbidden one.
    const double forbidden =
        (rules.max_cost_m + 1.0) * static_cast<double>(carried.size() + detected.size() + 1);
    std::vector<std::vector<double>> cost(carried.size(),
                                          std::vector<double>(detected.size(), forbidden));
    for (std::size_t i = 0; i < carried.size(); ++i) {
        if (carried[i].role == "ball") continue;
        for (std::size_t j = 0; j < detected.size(); ++j) {
            double c = cv::norm(carried[i].field - detected[j].field);
            const std::string& dr = detected[j].role;
            if (!is_team_or_official(dr))
                c += rules.unknown_role_m;
            else if (is_team_or_official(carried[i].role) && dr != carried[i].role)
                c += rules.other_team_m;
            if (c <= rules.max_cost_m) cost[i][j] = c;
        }
    }
    const std::vector<int> pick = min_cost_assignment(cost);
    for (std::size_t i = 0; i < carried.size(); ++i)
        if (pick[i] >= 0 && cost[i][static_cast<std::size_t>(pick[i])] < forbidden)
            out[i] = pick[i];
    return out;
}

}  // namespace interactive
