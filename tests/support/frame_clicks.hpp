// A keypoint frame's landmarks as a user clicks them (each catalogue landmark
// at its annotated pixel), and whether they can size the pitch.
#pragma once

#include <algorithm>
#include <cmath>
#include <set>

#include "model/frame_snapshot.hpp"
#include "pitch/landmarks.hpp"
#include "support/dfl_keypoints.hpp"

namespace test_support {

// The frame's catalogue landmarks at their annotated pixels, with their field
// points for a `length` x `width` pitch.
inline calibration::LandmarkMap clicks_of(const dfl::Frame& f, double length, double width) {
    calibration::LandmarkMap map;
    for (const auto& p : f.points)
        if (p.landmark)
            map.set(*p.landmark,
                    {*pitch::field_landmark_point(length, width, *p.landmark), p.image});
    return map;
}

// Frames with the five well-spread landmarks a size estimate needs.
inline bool well_spread(const dfl::Frame& f) {
    std::set<long long> xs, ys;
    int n = 0;
    for (const auto& p : f.points) {
        if (!p.landmark) continue;
        ++n;
        xs.insert(std::llround(p.field.x * 10));
        ys.insert(std::llround(p.field.y * 10));
    }
    return n >= 5 && xs.size() >= 3 && ys.size() >= 3;
}

// Five well-spread landmarks and the centre circle, the one marking of fixed
// size, which tells a pitch scaled as a whole from the real one.
inline bool sizes_the_pitch(const dfl::Frame& f) {
    return well_spread(f) && std::any_of(f.points.begin(), f.points.end(), [](const auto& p) {
               return p.landmark && p.landmark->rfind("Center circle", 0) == 0;
           });
}

}  // namespace test_support
