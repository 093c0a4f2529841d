// The user's calibration on every annotated broadcast frame: the landmarks
// clicked a few pixels off, snapped and fitted as the session does, then
// scored at the annotated points that are no landmark (nobody clicked them).
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "calibration/line_snapping.hpp"
#include "calibration/user_homography.hpp"
#include "imaging/intake.hpp"
#include "people/player.hpp"
#include "pitch/landmarks.hpp"
#include "support/capture_diag.hpp"
#include "support/dfl_keypoints.hpp"
#include "support/temp_dir.hpp"

namespace {

// The value at rank q * (n - 1), rounded down: of 271 values the median is index 135 and p90 index
// 243. v is a copy, so sorting leaves the caller's order alone; it must not be empty, as size() -
// 1 would wrap around.
double quantile(std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    return v[std::size_t(q * double(v.size() - 1))];
}

}  // namespace

TEST(CalibrationOnRealFrames, TheLinesBeatTheClicks) {
    const auto frames = dfl::load_frames(test_support::data_dir() / "dfl_pitch_keypoints");
    // A fixed seed repeats the same clicks in each run; the noise is drawn in the order of the
    // points, so one more draw would shift all later clicks.
    std::mt19937 rng(20261216u);
    std::vector<double> clicks_only, with_lines;
    test_support::CaptureDiag quiet;  // the fits' log lines
    for (const auto& f : frames) {
        const auto photo = imaging::read_image(f.image_path, imaging::MAX_IMAGE_DIM);
        ASSERT_TRUE(photo) << f.image_path;
        calibration::LandmarkMap clicks;
        for (const auto& k : f.points) {
            if (!k.landmark) continue;
            cv::Point2d at = k.image + dfl::click_noise(rng);
            // A spot has no line crossing to snap to, so its click stays as it is; so does a click
            // where no crossing is found.
            if (!pitch::is_spot_name(*k.landmark))
                at = calibration::snap_to_line_crossing(*photo, at.x, at.y).value_or(at);
            clicks.set(*k.landmark, {*pitch::field_landmark_point(
                                         {dfl::kPitchLength, dfl::kPitchWidth}, *k.landmark),
                                     at});
        }
        // A homography has eight unknowns and each click gives two equations.
        if (clicks.size() < 4) continue;
        const auto plain = calibration::fit_user_homography(clicks, dfl::kPitchLength,
                                                            dfl::kPitchWidth, photo->size());
        // Same clicks, but with the photo, so a difference between the two fits comes from the
        // picture.
        const auto refined = calibration::fit_user_homography(
            clicks, dfl::kPitchLength, dfl::kPitchWidth, photo->size(), *photo);
        if (!plain.fit || plain.fit->degenerate_error) continue;
        ASSERT_TRUE(refined.fit) << f.image_path;
        // Both lists grow together, so their quantiles are taken over the same points.
        for (const auto& k : f.points) {
            if (k.landmark) continue;
            clicks_only.push_back(dfl::field_error(plain.fit->camera(), k));
            with_lines.push_back(dfl::field_error(refined.fit->camera(), k));
        }
    }
    std::printf(
        "points=%zu clicks only: median %.3f m p90 %.3f m; with the lines: median %.3f m "
        "p90 %.3f m\n",
        with_lines.size(), quantile(clicks_only, 0.5), quantile(clicks_only, 0.9),
        quantile(with_lines, 0.5), quantile(with_lines, 0.9));
    ASSERT_GE(with_lines.size(), 200u);
    // Measured on 271 points: clicks only 0.443 / 0.985 m, with the lines
    // 0.306 / 0.617 m (median / p90).
    EXPECT_LT(quantile(with_lines, 0.5), quantile(clicks_only, 0.5));
    // There is little room above the measured 0.306 and 0.617 m, so a modest loss of accuracy
    // already fails.
    EXPECT_LE(quantile(with_lines, 0.5), 0.33);
    EXPECT_LE(quantile(with_lines, 0.9), 0.70);
}
