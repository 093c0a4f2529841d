// One-to-one matching of found points to annotated ones, nearest pairs first:
// the scoring rule of the detector test and of the user's path.
#pragma once

#include <algorithm>
#include <cstddef>
#include <opencv2/core.hpp>
#include <vector>

namespace test_support {

struct NearestPair {
    std::size_t found, truth;
    double distance;
};

// Each found point takes at most one truth point and the other way round;
// truth point j accepts only found points within radius[j].
inline std::vector<NearestPair> nearest_pairs(const std::vector<cv::Point2d>& found,
                                              const std::vector<cv::Point2d>& truth,
                                              const std::vector<double>& radius) {
    std::vector<NearestPair> candidates;
    for (std::size_t i = 0; i < found.size(); ++i)
        for (std::size_t j = 0; j < truth.size(); ++j) {
            const double d = cv::norm(found[i] - truth[j]);
            if (d <= radius[j]) candidates.push_back({i, j, d});
        }
    std::sort(candidates.begin(), candidates.end(),
              [](const NearestPair& a, const NearestPair& b) { return a.distance < b.distance; });
    std::vector<bool> found_used(found.size()), truth_used(truth.size());
    std::vector<NearestPair> pairs;
    for (const auto& c : candidates) {
        if (found_used[c.found] || truth_used[c.truth]) continue;
        found_used[c.found] = truth_used[c.truth] = true;
        pairs.push_back(c);
    }
    return pairs;
}

}  // namespace test_support
