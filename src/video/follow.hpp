// Following players from frame to frame: the carried-over dots of a new
// frame are paired one to one with the people detected on it, by where each
// dot is expected on the pitch and by team colour.
#pragma once

#include <functional>
#include <limits>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <vector>

#include "people/player.hpp"

namespace video {

// One side of the pairing: a position in field metres and a role ("team_a",
// "team_b", "ref", "ar", "ball", "unknown").
struct FieldDot {
    cv::Point2d field;
    std::string role;
    // How a metre of the pitch near a detection looks across the photo
    // (pitch::apparent_metres): distances to it are measured as they look,
    // so that a foot a few pixels off in depth at the far touchline counts
    // for the few pixels it is. The identity: plain metres.
    cv::Matx22d look = cv::Matx22d::eye();
    // For a carried dot: how far on the pitch its person can be by now (he
    // was last seen a while ago); beyond, no pass pairs it.
    double reach = std::numeric_limits<double>::infinity();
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
    // Distances are counted as they look (FieldDot::look), which shortens
    // depth; on the pitch itself a pair of the first pass is never farther
    // apart than this, nor one of the second pass than catch_up_m.
    double reach_m = 7.0;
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

// Following on one frame: its carried-over dots and the people detected on
// it (with roles and colours, in field metres through `field_of`).
struct FollowOptions {
    FollowRules rules;
    // A detection this close to a dot already placed, or to a dismissed
    // spot, is that person again.
    double same_person_m = 1.5;
    // Per player, where its carried dot is expected now when that is known
    // better than where it stands (a track's own pace); nothing: where it
    // stands.
    std::vector<std::optional<cv::Point2d>> expected;
    // Per player, how far its carried dot's person can be by now (FieldDot::
    // reach); nothing, or past the end: no bound but the rules'.
    std::vector<std::optional<double>> reach;
    // Spots of people the user deleted: nobody is added there.
    std::vector<cv::Point2d> dismissed;
    // How the pitch looks near a place (FieldDot::look); none: plain metres.
    std::function<cv::Matx22d(cv::Point2d)> look;
};

struct FollowOutcome {
    int followed = 0, unmatched = 0, added = 0;
    // Per player after the follow: the role the frame's own detection read
    // for the person it now stands on ("" for a dot no detection placed).
    std::vector<std::string> seen;
    // The dismissed spots, each moved onto the person standing there now (a
    // substitute walking along the touchline stays dismissed).
    std::vector<cv::Point2d> dismissed;
};

using FieldOf = std::function<std::optional<cv::Point2d>(const people::Player&)>;

// Each carried dot of `players` follows the person of `found` it pairs
// with: it keeps who it is (id, label, role, colour) and takes where that
// person stands, and is no longer marked. The people nobody follows, who
// stand on no placed dot and on no dismissed spot, are added unlabelled, each
// with the id `new_id()` gives.
FollowOutcome follow_onto(std::vector<people::Player>& players, const std::function<int()>& new_id,
                          const std::vector<people::Player>& found, const FieldOf& field_of,
                          const FollowOptions& options = {});

}  // namespace video
