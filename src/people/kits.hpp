// A frame's two kits found as groups of alike-looking people, before any
// colour is named: whoever wears neither (keepers, officials) stays apart.
#pragma once

#include <opencv2/core.hpp>
#include <optional>
#include <vector>

namespace people {

// What one person's kit looks like: the colour clusters of the shirt and of
// the shorts below it, each a Lab colour (L 0..100) with its share of the
// part. One mean colour is too little: stripes, sleeves, numbers and the
// grass between the legs all move it.
struct KitLook {
    struct Patch {
        cv::Vec3f lab;
        float share = 0;
    };
    std::vector<Patch> shirt, shorts;  // empty: nothing could be read there
};

// The thresholds by which a frame's people are read as two kits. They are
// fitted on frames labelled by eye (bench/teams sweeps them, one match left
// out at a time); the defaults are the fitted values.
struct KitRules {
    // A kit's reach: this many typical spreads of its people around its centre.
    double reach_spreads = 2.5;
    // Least distance between the two kits' centres.
    double min_separation = 18.0;
    // Weight of lightness against colour: light and shade move it most.
    double lightness_weight = 0.3;
    // Weight of the shorts against the shirt.
    double shorts_weight = 1.0;
    // A referee stands at least this many kit spacings away from the kits'
    // people (apart_from_kits).
    double referee_apart = 1.65;
    // A person is in a kit only when this share of his distance to the
    // other kit's centre is still more than his distance to its own.
    double nearer_share = 0.9;
    // Share of the people whose distances place the kits' centres: the
    // rest, the farthest from both, wear neither kit.
    double counted_share = 0.8;
};

// How unalike two looks are: the least Lab distance (lightness weighted)
// that moves one shirt's colours onto the other's, plus the same for the
// shorts (weighted) when both show them.
double look_distance(const KitLook& a, const KitLook& b, const KitRules& rules);

// The people of one frame in two kits.
struct KitGroups {
    std::vector<int> kit;              // per person: 0, 1, or -1 (in neither)
    std::vector<double> to[2];         // per person: distance to each kit's centre
    double reach[2] = {0, 0};          // a kit's people lie within this of its centre
    std::vector<size_t> centre{0, 0};  // the person at each kit's centre
    // How close a kit's people typically stand to one another in looks: the
    // median distance from each of them to his nearest kit mate.
    double spacing[2] = {0, 0};
    // Look distances between the people grouped (infinite for anyone else).
    cv::Mat distances;
};

// How unlike the kits' people person `i` looks: his distance to the nearest
// person in a kit once the `colleagues` nearest are passed over (officials
// dress alike, and one of them may be grouped with a kit), in units of the
// nearer kit's spacing. A player in shade or with a big number on his back
// still has kit mates this near; an official wears neither kit.
double apart_from_kits(const KitGroups& kits, size_t i, int colleagues);

// Groups the `among` people (indices into `looks`) into two kits: the two
// centre people that leave everyone else nearest one of them (a distance
// counting at most a kit's reach, so that keepers and officials do not pull
// the centres), then each person within a kit's reach of its centre. Empty
// when too few people are seen or they do not form two clear groups.
std::optional<KitGroups> group_kits(const std::vector<KitLook>& looks,
                                    const std::vector<size_t>& among, const KitRules& rules);

}  // namespace people
