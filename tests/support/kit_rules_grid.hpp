// The kit thresholds the benchmarks sweep when they fit the rules with one
// match left out (bench/teams, bench/crowd_teams).
#pragma once

#include <fmt/format.h>

#include <string>
#include <vector>

#include "people/kits.hpp"

namespace test_support {

// The settings tried; the first is the default.
inline std::vector<people::KitRules> kit_rules_grid() {
    std::vector<people::KitRules> out = {people::KitRules{}};
    for (double reach : {2.0, 2.5, 3.0, 3.5, 4.0})
        for (double nearer : {0.6, 0.75, 0.9, 1.0})
            for (double lightness : {0.3, 0.5, 0.7})
                for (double shorts : {0.0, 0.5, 1.0}) {
                    people::KitRules r;
                    r.reach_spreads = reach;
                    r.nearer_share = nearer;
                    r.lightness_weight = lightness;
                    r.shorts_weight = shorts;
                    out.push_back(r);
                }
    return out;
}

inline std::string describe(const people::KitRules& r) {
    return fmt::format("reach_spreads={} nearer_share={} lightness_weight={} shorts_weight={}",
                       r.reach_spreads, r.nearer_share, r.lightness_weight, r.shorts_weight);
}

}  // namespace test_support
