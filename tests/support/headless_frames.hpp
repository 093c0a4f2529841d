// What the headless tests of a real frame share: the keypoint frame they
// work on and placing its annotated landmarks through the client.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "support/dfl_keypoints.hpp"
#include "support/headless_client.hpp"
#include "support/temp_dir.hpp"

namespace test_support {

// The keypoint frame with the most line-corner landmarks (ties: first).
inline const dfl::Frame& richest_frame() {
    static const std::vector<dfl::Frame> frames =
        dfl::load_frames(test_support::data_dir() / "dfl_pitch_keypoints");
    return *std::max_element(frames.begin(), frames.end(), [](const auto& a, const auto& b) {
        return dfl::corner_landmark_count(a) < dfl::corner_landmark_count(b);
    });
}

// Places every annotated catalogue landmark of the frame; returns how many.
inline int place_landmarks(HeadlessClient& c, const dfl::Frame& f) {
    int n = 0;
    for (const auto& p : f.points) {
        if (!p.landmark) continue;
        const nlohmann::json r = c.call("set_landmark", {*p.landmark, p.image.x, p.image.y});
        EXPECT_FALSE(r.contains("error")) << r.dump();
        ++n;
        EXPECT_EQ(r["count"], n);
    }
    return n;
}

}  // namespace test_support
