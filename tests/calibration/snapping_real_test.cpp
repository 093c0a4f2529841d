// Click snapping on real broadcast frames with annotated pitch points.
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <random>

#include "calibration/snapping.hpp"
#include "pitch/landmarks.hpp"
#include "support/corner_snapping.hpp"
#include "support/dfl_keypoints.hpp"
#include "support/temp_dir.hpp"

namespace {

// Of closer, further and unchanged, one grows per click, so the three add up to clicks. within3 is
// counted apart from them and includes clicks that did not move.
struct SnapStats {
    int clicks = 0, closer = 0, further = 0, unchanged = 0, within3 = 0;
    double max_move = 0;
    std::vector<double> before, after;
};

// Takes a copy, so sorting leaves the caller's list in order. An even count gives the upper middle
// value: {1, 2, 3, 4} gives 3. Empty input gives NAN, which fails any EXPECT_LT.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? NAN : v[v.size() / 2];
}

// Every annotated penalty- or goal-area field corner, clicked up to 4 px off.
SnapStats snap_area_corners() {
    const auto frames = dfl::load_frames(test_support::data_dir() / "dfl_pitch_keypoints");
    // The seed is fixed because the limits in the test rest on measured results. Each matching
    // corner draws from this one generator, so skipping or reordering corners changes the noise of
    // those after it.
    std::mt19937 rng(7u);
    SnapStats s;
    for (const auto& f : frames) {
        const cv::Mat img = cv::imread(f.image_path.string(), cv::IMREAD_COLOR);
        EXPECT_FALSE(img.empty()) << f.image_path;
        if (img.empty()) continue;
        for (const auto& k : f.points) {
            if (!k.landmark || k.landmark->find(" area: ") == std::string::npos) continue;
            const cv::Point2d click = k.image + dfl::click_noise(rng);
            const cv::Point2d snapped = test_support::snap_to_corner(img, click.x, click.y);
            ++s.clicks;
            const double b = cv::norm(click - k.image), a = cv::norm(snapped - k.image);
            s.before.push_back(b);
            s.after.push_back(a);
            s.max_move = std::max(s.max_move, cv::norm(snapped - click));
            // Exact comparison works because a click with no accepted corner comes back untouched,
            // fraction included. A real snap lands on whole pixels, as checked below.
            if (snapped == click) {
                ++s.unchanged;
            } else {
                EXPECT_EQ(snapped.x, std::floor(snapped.x));
                EXPECT_EQ(snapped.y, std::floor(snapped.y));
                (a < b ? s.closer : s.further)++;
            }
            s.within3 += a <= 3.0;
        }
    }
    return s;
}

TEST(SnappingOnRealFrames, AreaCornersMoveTowardsTheAnnotation) {
    const SnapStats s = snap_area_corners();
    RecordProperty("clicks", s.clicks);
    RecordProperty("closer", s.closer);
    RecordProperty("further", s.further);
    std::printf(
        "area corners: clicks=%d closer=%d further=%d unchanged=%d within3=%d "
        "median_before=%.2f median_after=%.2f max_move=%.1f\n",
        s.clicks, s.closer, s.further, s.unchanged, s.within3, median(s.before), median(s.after),
        s.max_move);
    // ASSERT, not EXPECT: the share below divides by s.clicks, so the test must stop here if
    // nothing was clicked.
    ASSERT_GE(s.clicks, 140);  // 150 such corners are annotated
    // Measured: 67 closer, 43 further, 40 unchanged; 72% within 3 px; median 2.6 -> 2.1 px.
    EXPECT_GT(s.closer, s.further);
    EXPECT_GE(double(s.within3) / s.clicks, 0.6);
    EXPECT_LT(median(s.after), median(s.before));
    EXPECT_LE(s.max_move, 18.0 + 1e-9);  // never beyond the snap radius
}

}  // namespace
