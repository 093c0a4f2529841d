// Following players from frame to frame: the carried-over dots of a new
// frame are paired one to one with the people detected on it, by where each
// dot is expected on the pitch and by team colour.
#pragma once

#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <vector>

namespace video {

// One side of the pairing: a position in field metres and a role ("team_a",
// "team_b", "ref", "ar", "ball", "unknown").
struct FieldDot {
    cv::Point2d field;
    std::string role;
};

struct FollowRules {
    // Farthest a carried dot may be from the person it is paired with,
    // counting the colour penalty: a sprint covers about 4 m in 0.5 s.
    double max_cost_m = 5.0;
    // Extra distance charged when the detected person's colour names another
    // team (or official) than the carried dot's.
    double other_team_m = 3.0;
    // Extra distance when the detection has no role (the roster kept nobody).
    double unknown_role_m = 1.0;
    // A second pass pairs what is left, team with same team only, up to this
    // far: a dot left behind on earlier frames catches up with its player.
    double catch_up_m = 10.0;
};

// Minimum-cost one-to-one assignment of rows to columns of a rectangular
// cost matrix (Hungarian method). Entry i is the column given to row i, or -1
// when the row has none (more rows than columns).
std::vector<int> min_cost_assignment(const std::vector<std::vector<double>>& cost);

// For each carried dot, the index of the detection it follows, or -1 when no
// detection is close enough (in distance plus colour penalty). The ball is
// never paired: the person detector does not find it.
std::vector<int> match_carried_to_detections(const std::vector<FieldDot>& carried,
                                             const std::vector<FieldDot>& detected,
                                             const FollowRules& rules = {});

}  // namespace video
