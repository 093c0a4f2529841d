// Fits pulled onto the painted lines, and clicks snapped to line crossings,
// on real broadcast frames with annotated pitch points.
#include "calibration/line_refinement.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>
#include <random>

#include "calibration/line_snapping.hpp"
#include "imaging/intake.hpp"
#include "people/player.hpp"
#include "pitch/pitch_line_model.hpp"
#include "support/dfl_keypoints.hpp"
#include "support/temp_dir.hpp"

using namespace calibration;

namespace {

const std::vector<dfl::Frame>& frames() {
    static const auto all = dfl::load_frames(test_support::data_dir() / "dfl_pitch_keypoints");
    return all;
}

const dfl::Frame& frame(const std::string& name) {
    for (const auto& f : frames())
        if (f.image_path.stem() == name) return f;
    throw std::runtime_error("no frame " + name);
}

// Frames from four matches, each with eight or more annotated landmarks.
const char* const kFrames[] = {"08fd33_2_3", "2e57b9_1_3", "42ba34_0_14", "4b770a_7_9"};

std::vector<calibration::LineAnchor> anchors_of(const dfl::Frame& f) {
    std::vector<calibration::LineAnchor> out;
    for (const auto& k : f.points)
        if (k.landmark)
            out.push_back({*k.landmark, k.image, pitch::field_to_plane(k.field, dfl::kPitchWidth)});
    return out;
}

cv::Matx33d least_squares(const std::vector<calibration::LineAnchor>& anchors) {
    std::vector<cv::Point2d> src, dst;
    for (const auto& a : anchors) {
        src.push_back(a.image);
        dst.push_back(a.plane);
    }
    return cv::Matx33d(cv::findHomography(src, dst, 0));
}

double median_error(const pitch::CameraModel& camera, const dfl::Frame& f) {
    std::vector<double> e;
    for (const auto& k : f.points) e.push_back(dfl::field_error(camera, k));
    std::nth_element(e.begin(), e.begin() + e.size() / 2, e.end());
    return e[e.size() / 2];
}

cv::Mat photo(const dfl::Frame& f) {
    auto img = imaging::read_image(f.image_path, imaging::MAX_IMAGE_DIM);
    if (!img) throw std::runtime_error("cannot read " + f.image_path.string());
    return *img;
}

}  // namespace

TEST(LineRefinement, ExactClicksStayAsGood) {
    int kept = 0;
    for (const char* name : kFrames) {
        SCOPED_TRACE(name);
        const auto& f = frame(name);
        const auto anchors = anchors_of(f);
        const cv::Matx33d H = least_squares(anchors);
        const auto r = calibration::refine_homography_to_lines(photo(f), H, anchors,
                                                               dfl::kPitchLength, dfl::kPitchWidth);
        const double before = median_error(H, f), after = median_error(r.plane_from_image, f);
        std::printf("%s: kept=%d median error %.3f m -> %.3f m (%s)\n", name, r.kept, before, after,
                    r.summary.c_str());
        EXPECT_LE(after, before + 0.1);
        kept += r.kept;
    }
    // Measured: kept on all four, median error 0.225/0.264/0.203/0.127 m
    // plain, 0.171/0.198/0.179/0.166 m refined.
    EXPECT_GE(kept, 3);
}

TEST(LineRefinement, BadClickIsPulledBack) {
    for (const char* name : kFrames) {
        SCOPED_TRACE(name);
        const auto& f = frame(name);
        auto anchors = anchors_of(f);
        // The first corner landmark clicked 30 px to its right.
        const auto bad =
            std::find_if(anchors.begin(), anchors.end(), [](const calibration::LineAnchor& a) {
                return a.name.find("spot") == std::string::npos;
            });
        ASSERT_NE(bad, anchors.end());
        bad->image.x += 30;
        const auto truth =
            std::find_if(f.points.begin(), f.points.end(),
                         [&](const dfl::KeyPoint& k) { return k.landmark == bad->name; });
        const cv::Matx33d H = least_squares(anchors);
        const auto r = calibration::refine_homography_to_lines(photo(f), H, anchors,
                                                               dfl::kPitchLength, dfl::kPitchWidth);
        const double before = dfl::field_error(H, *truth),
                     after = dfl::field_error(r.plane_from_image, *truth);
        std::printf("%s: %s kept=%d error %.3f m -> %.3f m (%s)\n", name, bad->name.c_str(), r.kept,
                    before, after, r.summary.c_str());
        // Measured: 0.87 -> 0.48, 0.93 -> 0.41, 1.04 -> 0.82, 0.85 -> 0.34 m.
        EXPECT_TRUE(r.kept);
        EXPECT_LT(after, 0.85 * before);
        EXPECT_NE(r.summary.find(bad->name + " moved"), std::string::npos) << r.summary;
    }
}

TEST(LineRefinement, PhotoWithoutLinesKeepsThePlainFit) {
    const auto& f = frame(kFrames[0]);
    const auto anchors = anchors_of(f);
    const cv::Matx33d H = least_squares(anchors);
    // The same stadium with every painted line blurred away.
    cv::Mat plain;
    cv::medianBlur(photo(f), plain, 31);
    const auto r = calibration::refine_homography_to_lines(plain, H, anchors, dfl::kPitchLength,
                                                           dfl::kPitchWidth);
    std::printf("%s\n", r.summary.c_str());
    EXPECT_FALSE(r.kept);
    EXPECT_EQ(r.plane_from_image, H);
}

TEST(LineSnapping, AreaCornerClicksMoveOntoTheLineCrossing) {
    std::mt19937 rng(7u);
    int clicks = 0, snapped = 0, closer = 0, further = 0;
    std::vector<double> after;
    for (const auto& f : frames()) {
        const cv::Mat img = photo(f);
        for (const auto& k : f.points) {
            if (!k.landmark || k.landmark->find(" area: ") == std::string::npos) continue;
            const cv::Point2d click = k.image + dfl::click_noise(rng);
            const auto hit = calibration::snap_to_line_crossing(img, click.x, click.y);
            ++clicks;
            if (!hit) continue;
            ++snapped;
            const double b = cv::norm(click - k.image), a = cv::norm(*hit - k.image);
            EXPECT_LE(cv::norm(*hit - click), 8.0);
            (a < b ? closer : further)++;
            after.push_back(a);
        }
    }
    std::sort(after.begin(), after.end());
    std::printf("clicks=%d snapped=%d closer=%d further=%d median_after=%.2f\n", clicks, snapped,
                closer, further, after.empty() ? NAN : after[after.size() / 2]);
    // Measured: 80 of 150 snapped, 59 closer, 21 further, median 1.5 px from
    // the annotation afterwards (Harris corners on the same clicks move more
    // of them further than closer).
    EXPECT_GE(snapped, 70);
    EXPECT_GE(closer, 2 * further);
    EXPECT_LE(after[after.size() / 2], 2.0);
}

TEST(LineSnapping, PlainGrassLeavesTheClick) {
    cv::Mat grass(200, 200, CV_8UC3, cv::Scalar(40, 140, 50));
    EXPECT_FALSE(calibration::snap_to_line_crossing(grass, 100, 100));
    // Two painted lines crossing at (100.5, 80.5): found within a pixel.
    cv::line(grass, {0, 80}, {199, 81}, cv::Scalar(235, 235, 235), 5);
    cv::line(grass, {100, 0}, {101, 199}, cv::Scalar(235, 235, 235), 5);
    const auto hit = calibration::snap_to_line_crossing(grass, 105, 84);
    ASSERT_TRUE(hit);
    EXPECT_NEAR(hit->x, 100.5, 1.0);
    EXPECT_NEAR(hit->y, 80.5, 1.0);
    // One line only: nothing to cross.
    cv::Mat one(200, 200, CV_8UC3, cv::Scalar(40, 140, 50));
    cv::line(one, {0, 80}, {199, 81}, cv::Scalar(235, 235, 235), 5);
    EXPECT_FALSE(calibration::snap_to_line_crossing(one, 100, 84));
}

// A broadcast zoom bends the picture's edges by a few pixels: the lines
// alone tell a lens that the clicks cannot.
TEST(LineRefinement, BroadcastLensComesFromTheLines) {
    const char* const frames_with_bent_edges[] = {"2e57b9_2_2", "42ba34_9_6", "a9f16c_0_1"};
    for (const char* name : frames_with_bent_edges) {
        SCOPED_TRACE(name);
        const auto& f = frame(name);
        const auto anchors = anchors_of(f);
        const cv::Matx33d H = least_squares(anchors);
        const cv::Mat img = photo(f);
        const auto plain = calibration::refine_homography_to_lines(
            img, H, anchors, dfl::kPitchLength, dfl::kPitchWidth);
        calibration::LineRefinementOptions options;
        options.lens_from_lines = true;
        const auto bent = refine_homography_to_lines(img, H, anchors, dfl::kPitchLength,
                                                     dfl::kPitchWidth, options);
        const double before =
                         median_error(pitch::CameraModel(plain.plane_from_image, plain.lens), f),
                     after = median_error(pitch::CameraModel(bent.plane_from_image, bent.lens), f);
        std::printf("%s: median error %.3f m -> %.3f m (%s)\n", name, before, after,
                    bent.summary.c_str());
        // Measured: 0.382 -> 0.223, 0.447 -> 0.253, 0.241 -> 0.170 m; k about -0.05.
        ASSERT_TRUE(plain.kept);
        EXPECT_TRUE(plain.lens.none());
        ASSERT_TRUE(bent.kept);
        EXPECT_FALSE(bent.lens.none());
        EXPECT_LT(bent.after.mean_px, 0.95 * plain.after.mean_px);
        EXPECT_LT(after, before);
    }
}

// Landmarks clicked on one half of the picture leave the lines on the other
// half well off; held by those landmarks, the lines may move far to mend that.
TEST(LineRefinement, LinesFarFromTheClicksMayMoveFar) {
    for (const char* name : {"08fd33_2_9", "42ba34_1_7", "08fd33_6_10"}) {
        SCOPED_TRACE(name);
        const auto& f = frame(name);
        const cv::Mat img = photo(f);
        std::vector<calibration::LineAnchor> anchors;
        for (const auto& a : anchors_of(f))
            if (a.image.x < img.cols * 0.5) anchors.push_back(a);
        const cv::Matx33d H = least_squares(anchors);
        const auto r = calibration::refine_homography_to_lines(img, H, anchors, dfl::kPitchLength,
                                                               dfl::kPitchWidth);
        const pitch::CameraModel refined(r.plane_from_image, r.lens);
        double shift = 0;
        const auto model = pitch::pitch_line_model({dfl::kPitchLength, dfl::kPitchWidth});
        for (const auto& s : pitch::sample_lines_in_image(
                 model, dfl::kPitchWidth, pitch::orient_to_ground(H, anchors[0].image), img.size()))
            shift = std::max(shift, cv::norm(pitch::CameraModel(H).plane_to_image(s.plane) -
                                             refined.plane_to_image(s.plane)));
        double before = 0, after = 0;  // the worst error on the other half
        for (const auto& k : f.points)
            if (k.image.x >= img.cols * 0.5) {
                before = std::max(before, dfl::field_error(H, k));
                after = std::max(after, dfl::field_error(refined, k));
            }
        std::printf(
            "%s: %zu clicks, lines moved up to %.0f px, worst error on the other half "
            "%.2f m -> %.2f m (%s)\n",
            name, anchors.size(), shift, before, after, r.summary.c_str());
        // Measured: 85, 93 and 213 px; 1.78 -> 0.72, 4.41 -> 2.23, 6.38 -> 2.99 m.
        ASSERT_TRUE(r.kept);
        EXPECT_GT(shift, 40.0);
        EXPECT_LT(after, 0.6 * before);
    }
}

// On strongly coloured grass (saturation 240) a thin line, brighter than the
// grass by the bar but blended with it, keeps the grass's hue and only part
// of its saturation: it is paint. A shirt-red or a sky-blue stripe equally
// bright and as pale against the grass is not, nor is a stripe of the grass's
// hue as saturated as the grass.
TEST(LinePaint, ThinLineOfTheGrassHueIsPaintAndColouredStripesAreNot) {
    const struct {
        const char* what;
        cv::Vec3b stripe_hsv;
        bool paint;
    } cases[] = {
        {"blended line, grass hue, paler", {60, 200, 190}, true},
        {"blended line, hue 7 off", {67, 200, 190}, true},
        {"red stripe", {175, 200, 190}, false},
        {"blue stripe", {110, 200, 190}, false},
        {"grass hue, as saturated as the grass", {60, 236, 190}, false},
    };
    for (const auto& c : cases) {
        cv::Mat hsv(120, 160, CV_8UC3, cv::Scalar(60, 240, 150));
        cv::line(hsv, {10, 60}, {150, 60}, cv::Scalar(c.stripe_hsv), 1);
        cv::Mat bgr;
        cv::cvtColor(hsv, bgr, cv::COLOR_HSV2BGR);
        // A 2 px wide line: the 2 x 2 opening of the mask keeps it.
        cv::line(bgr, {10, 61}, {150, 61}, cv::Scalar(bgr.at<cv::Vec3b>(60, 80)), 1);
        const cv::Mat paint = line_paint_mask(bgr, cv::Mat(), 4.0, 18);
        const int on_line = cv::countNonZero(paint.rowRange(60, 62).colRange(20, 140));
        // Paint along the whole line (120 columns), or none of it.
        EXPECT_EQ(on_line >= 120, c.paint) << c.what << ": " << on_line;
        if (!c.paint) {
            EXPECT_EQ(on_line, 0) << c.what;
        }
        EXPECT_EQ(cv::countNonZero(paint.rowRange(0, 50)), 0) << c.what;
    }
}
