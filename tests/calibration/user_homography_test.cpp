/*
 * Checks that a pitch homography fitted from clicked landmarks matches a known mapping, prints the
 * expected report and names the cases it cannot settle. Synthetic tests project field points
 * through a fixed camera matrix to make clicks, fit those, and compare the result with that
 * matrix; two tests take their clicks from annotated broadcast frames instead. Three coordinate
 * systems meet here: field metres with y growing from the near touchline, plane pixels at 12 per
 * metre with y growing from the far touchline, and image pixels. A CaptureDiag has to exist before
 * the fit whose printed lines a test reads. The last test maps the ghost grid's image points back
 * to the plane.
 */
#include "calibration/user_homography.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <string>

#include "pitch/landmarks.hpp"
#include "support/capture_diag.hpp"
#include "support/dfl_keypoints.hpp"

namespace {

using calibration::LandmarkMap;

// Pitch size in metres. At 12 plane pixels per metre it spans 960 x 600, the plane rectangle used
// in true_homography.
constexpr double L = 80, W = 50;
const cv::Size kImage(1920, 1080);

// A camera view of an 80 x 50 m pitch: image pixels -> plane pixels.
cv::Matx33d true_homography() {
    // Both lists run far-left, far-right, near-right, near-left. Points are paired by index, so
    // changing the order of one list alone gives a different camera.
    const std::vector<cv::Point2f> img{{300, 200}, {1500, 210}, {1800, 900}, {100, 880}};
    const std::vector<cv::Point2f> plane{{0, 0}, {960, 0}, {960, 600}, {0, 600}};
    return cv::Matx33d(cv::getPerspectiveTransform(img, plane));
}

// H leads from image to plane, so its inverse is needed here. The y axis flips on the way: field
// (0, 50), the far-left corner, becomes plane (0, 0) and then image (300, 200).
cv::Point2d field_to_image(const cv::Matx33d& H, cv::Point2d field) {
    std::vector<cv::Point2d> plane{{12 * field.x, 12 * (W - field.y)}}, img;
    cv::perspectiveTransform(plane, img, H.inv());
    return img[0];
}

// The result is in plane pixels, so a distance between two results is divided by 12 to get metres.
cv::Point2d image_to_plane(const cv::Matx33d& H, cv::Point2d p) {
    std::vector<cv::Point2d> in{p}, out;
    cv::perspectiveTransform(in, out, H);
    return out[0];
}

// Builds clicks without any error under H, so a residual in a later fit can only come from
// rounding or from the fit itself.
LandmarkMap place(const std::vector<std::string>& names, const cv::Matx33d& H) {
    LandmarkMap map;
    for (const auto& n : names) {
        const auto field = pitch::field_landmark_point({L, W}, n);
        EXPECT_TRUE(field) << n;
        map.set(n, {*field, field_to_image(H, *field)});
    }
    return map;
}

const std::vector<std::string> kCorners{"Near-left corner", "Near-right corner", "Far-left corner",
                                        "Far-right corner"};

TEST(UserHomography, FourCornersGiveTheExactFit) {
    const cv::Matx33d Ht = true_homography();
    const LandmarkMap map = place(kCorners, Ht);
    test_support::CaptureDiag cap;
    const auto out = calibration::fit_user_homography(map, L, W, kImage);
    ASSERT_FALSE(out.error);
    ASSERT_TRUE(out.fit);
    const auto& fit = *out.fit;
    EXPECT_EQ(fit.method_label, "4-point exact");
    EXPECT_EQ(fit.n_inliers, 4);
    EXPECT_EQ(fit.n_total, 4);
    EXPECT_FALSE(fit.degenerate_error);
    // The outline corners are the clicks: far-left, far-right, near-right, near-left.
    const char* order[] = {"Far-left corner", "Far-right corner", "Near-right corner",
                           "Near-left corner"};
    ASSERT_EQ(fit.outline.size(), 4u);
    // The fit's outline is in image pixels, so it can be compared with the clicks directly. The
    // order differs from kCorners, hence the separate name list.
    for (int i = 0; i < 4; ++i) {
        const cv::Point2d click = map.find(order[i])->image;
        EXPECT_NEAR(fit.outline[i].x, click.x, 1e-2);
        EXPECT_NEAR(fit.outline[i].y, click.y, 1e-2);
    }
    const std::vector<std::string> expected{
        "",
        "[homog] 4 landmarks, 4-point exact",
        "  residual=    0.0 dst-px ( 0.00 m)   Near-left corner",
        "  residual=    0.0 dst-px ( 0.00 m)   Near-right corner",
        "  residual=    0.0 dst-px ( 0.00 m)   Far-left corner",
        "  residual=    0.0 dst-px ( 0.00 m)   Far-right corner",
        "[homog] image is 1920 x 1080 px",
        "  far-left : (   300.0,    200.0)",
        "  far-right: (  1500.0,    210.0)",
        "  near-right: (  1800.0,    900.0)",
        "  near-left: (   100.0,    880.0)",
    };
    // Residuals are all ~0 here, so their order among themselves is rounding noise.
    auto got = cap.lines();
    // Stops here on a wrong line count, since the sorts below reach to the sixth line. Only the
    // four residual lines are sorted; the header and the outline lines must match in place.
    ASSERT_EQ(got.size(), expected.size());
    std::sort(got.begin() + 2, got.begin() + 6);
    auto want_lines = expected;
    std::sort(want_lines.begin() + 2, want_lines.begin() + 6);
    EXPECT_EQ(got, want_lines);

    const auto hull = calibration::landmark_hull_polygon(map);
    std::vector<cv::Point2f> clicks;
    for (const auto& [n, lm] : map) clicks.emplace_back(float(lm.image.x), float(lm.image.y));
    std::vector<cv::Point2f> want;
    cv::convexHull(clicks, want);
    // Comparing vectors checks the starting corner and direction too, not only which points are on
    // the hull.
    EXPECT_EQ(hull, want);
    EXPECT_EQ(hull.size(), 4u);
}

TEST(UserHomography, OffScreenCornersAreMarked) {
    // Only the near half of the pitch is in a small photo.
    const cv::Matx33d Ht = true_homography();
    const LandmarkMap map = place(kCorners, Ht);
    test_support::CaptureDiag cap;
    // Same clicks as for the full image, only the stated size is smaller, so the corner positions
    // stay and just the marks change. Near-left is out by its height alone: y 880 against 850.
    const auto out = calibration::fit_user_homography(map, L, W, cv::Size(1000, 850));
    ASSERT_TRUE(out.fit);
    const auto lines = cap.lines();
    // One blank line, the header, four residuals, the image size and four corners make 11, which
    // puts the size at index 6.
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_EQ(lines[6], "[homog] image is 1000 x 850 px");
    EXPECT_EQ(lines[7], "  far-left : (   300.0,    200.0)");
    EXPECT_EQ(lines[8], "  far-right: (  1500.0,    210.0)  (off-screen)");
    EXPECT_EQ(lines[9], "  near-right: (  1800.0,    900.0)  (off-screen)");
    EXPECT_EQ(lines[10], "  near-left: (   100.0,    880.0)  (off-screen)");
}

TEST(UserHomography, MethodByLandmarkCount) {
    const cv::Matx33d Ht = true_homography();
    const auto catalogue = pitch::get_field_landmarks({L, W});
    // With error-free clicks the number of landmarks alone decides the label: plain least squares
    // for 5 to 7, RANSAC from 8 on. Twelve clicks that are slightly off get another label, as a
    // later test shows.
    struct Case {
        int n;
        const char* label;
        int inliers;
    } cases[] = {
        {5, "least-squares (all 5 points)", 5},    {6, "least-squares (all 6 points)", 6},
        {7, "least-squares (all 7 points)", 7},    {8, "RANSAC (thr=5, 8/8 inliers)", 8},
        {12, "RANSAC (thr=5, 12/12 inliers)", 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        std::vector<std::string> names;
        // Takes the first n catalogue entries, so the catalogue's order decides which landmarks
        // each case fits.
        for (int i = 0; i < c.n; ++i) names.push_back(catalogue[i].name);
        test_support::CaptureDiag cap;
        const auto out = calibration::fit_user_homography(place(names, Ht), L, W, kImage);
        ASSERT_TRUE(out.fit);
        EXPECT_EQ(out.fit->method_label, c.label);
        EXPECT_EQ(out.fit->n_inliers, c.inliers);
        EXPECT_EQ(out.fit->n_total, c.n);
        EXPECT_EQ(cap.lines().at(1), fmt::format("[homog] {} landmarks, {}", c.n, c.label));
        // The fit reproduces the true mapping.
        const cv::Point2d p = image_to_plane(out.fit->plane_from_image, {960, 540});
        const cv::Point2d q = image_to_plane(Ht, {960, 540});
        EXPECT_LT(cv::norm(p - q), 1e-3);
    }
}

TEST(UserHomography, RansacDropsOneMisplacedLandmarkAndPrintsItFirst) {
    const cv::Matx33d Ht = true_homography();
    const auto catalogue = pitch::get_field_landmarks({L, W});
    // Nine exact, a tenth clicked where the point 3 m further along the pitch lies.
    const std::vector<int> picks{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    LandmarkMap map;
    for (int i : picks) {
        const auto& e = catalogue[i];
        cv::Point2d where = e.field;
        // The stored field position stays right and only the click moves. In the plane that is 3 x
        // 12 = 36 pixels, far over the threshold of 5, which equals about 0.42 m.
        if (i == 7) where.x += 3.0;
        map.set(e.name, {e.field, field_to_image(Ht, where)});
    }
    test_support::CaptureDiag cap;
    const auto out = calibration::fit_user_homography(map, L, W, kImage);
    ASSERT_TRUE(out.fit);
    EXPECT_EQ(out.fit->n_inliers, 9);
    EXPECT_EQ(out.fit->method_label, "RANSAC (thr=5, 9/10 inliers)");
    const auto lines = cap.lines();
    ASSERT_GE(lines.size(), 12u);
    // Residuals are printed largest first. The value is the full 36.0 because the nine kept
    // landmarks are exact and the misplaced one does not pull the fit towards itself.
    EXPECT_EQ(lines[2], "  residual=   36.0 dst-px ( 3.00 m)   Center circle: near side");
    // The first 37 characters end just before the landmark name. The names are left out because
    // the order among residuals near zero is rounding noise.
    for (int i = 3; i < 12; ++i)
        EXPECT_EQ(lines[i].substr(0, 37), "  residual=    0.0 dst-px ( 0.00 m)  ") << lines[i];
}

TEST(UserHomography, CarefulClicksThatAllAgreeAreAllKept) {
    // Twelve landmarks, each a few decimetres off as careful clicks are:
    // beyond the consensus threshold for some, within a metre for all.
    const cv::Matx33d Ht = true_homography();
    const auto catalogue = pitch::get_field_landmarks({L, W});
    LandmarkMap map;
    for (int i = 0; i < 12; ++i) {
        const auto& e = catalogue[i];
        const double angle = 2.4 * i;
        // Each offset is 0.55 m long, or 6.6 plane pixels, which is over the threshold of 5.
        // Turning by 2.4 radians per landmark spreads the directions, so the errors do not add up
        // to one common shift that the fit would simply follow.
        const cv::Point2d off(0.55 * std::cos(angle), 0.55 * std::sin(angle));
        map.set(e.name, {e.field, field_to_image(Ht, e.field + off)});
    }
    test_support::CaptureDiag cap;
    const auto out = calibration::fit_user_homography(map, L, W, kImage);
    ASSERT_TRUE(out.fit);
    EXPECT_EQ(out.fit->n_inliers, 12);
    // The label names least squares although there are 12 points: once all of them agree, none is
    // dropped and the RANSAC wording is not used.
    EXPECT_EQ(out.fit->method_label, "least-squares (all 12 points agree)");
    EXPECT_LT(cv::norm(image_to_plane(out.fit->plane_from_image, {960, 540}) -
                       image_to_plane(Ht, {960, 540})),
              0.5 * 12);
}

// An annotated broadcast frame by file name, and its catalogue landmarks
// clicked exactly at their annotated pixels.
const dfl::Frame& annotated_frame(const std::string& file) {
    // Static, so the annotations load once and the returned reference stays valid after the call.
    // An unknown file name throws, which fails the test with that name in the message.
    static const auto frames =
        dfl::load_frames(std::filesystem::path(SPOTGRAM_DATA_DIR) / "dfl_pitch_keypoints");
    const auto it = std::find_if(frames.begin(), frames.end(), [&](const dfl::Frame& f) {
        return f.image_path.filename() == file;
    });
    if (it == frames.end()) throw std::runtime_error(file + " is not annotated");
    return *it;
}

// Points that match no catalogue landmark are left out. The broadcast test uses those as its
// independent check, as the fit never sees them.
LandmarkMap exact_clicks(const dfl::Frame& f) {
    LandmarkMap map;
    for (const auto& p : f.points)
        if (p.landmark) map.set(*p.landmark, {p.field, p.image});
    return map;
}

TEST(UserHomography, ExactClicksOnABroadcastFramePlaceTheWholePitch) {
    // A frame whose annotated landmarks a plain homography fits to 0.7 m:
    // a consensus at 0.42 m kept only the right-hand ones and put the left
    // of the pitch metres away. Checked at the annotated points that are no
    // landmark.
    const dfl::Frame& f = annotated_frame("42ba34_3_2.jpg");
    const LandmarkMap map = exact_clicks(f);
    const cv::Mat photo = cv::imread(f.image_path.string());
    ASSERT_FALSE(photo.empty());
    test_support::CaptureDiag cap;
    const auto out = calibration::fit_user_homography(map, dfl::kPitchLength, dfl::kPitchWidth,
                                                      photo.size(), photo);
    ASSERT_TRUE(out.fit);
    EXPECT_EQ(out.fit->n_inliers, out.fit->n_total);
    int checked = 0;
    for (const auto& p : f.points) {
        if (p.landmark) continue;
        std::vector<cv::Point2d> plane;
        out.fit->camera().image_to_plane(std::vector<cv::Point2d>{p.image}, plane);
        // Undoes the scale and the y flip of field_to_image. On an 80 x 50 pitch, plane (480, 300)
        // would come back as field (40, 25).
        const cv::Point2d field(plane[0].x / 12, dfl::kPitchWidth - plane[0].y / 12);
        EXPECT_LT(cv::norm(field - p.field), 1.5) << p.name;
        ++checked;
    }
    // Without this the test would pass even if the frame had no points left to check.
    EXPECT_GE(checked, 5);
}

TEST(UserHomography, LandmarksAllButOneOnOneLineDoNotFixThePitch) {
    // A real frame's annotated landmarks: the halfway line's four points and
    // one penalty-area corner. Least squares fitted them exactly with the
    // pitch 40 m off at the other annotated points, and called it a fit.
    const LandmarkMap real = exact_clicks(annotated_frame("08fd33_3_5.jpg"));
    ASSERT_EQ(real.size(), 5u);
    test_support::CaptureDiag cap;
    const auto out =
        calibration::fit_user_homography(real, dfl::kPitchLength, dfl::kPitchWidth, {1920, 1080});
    ASSERT_TRUE(out.fit);
    // The fit is still returned and only carries a warning; out.error is for clicks that give no
    // homography. Of the eight unknowns, the points on one line settle five and the single point
    // off it two more, so one stays free. The x range is the halfway line at 52.5 and the area
    // corner at 88.5, which is 105 - 16.5.
    EXPECT_EQ(out.fit->degenerate_error,
              std::optional<std::string>(
                  "Homography is degenerate (all but one landmark lie on one line, so many "
                  "pitches fit them). Most of your landmarks are on a vertical line (x=[52.5, "
                  "88.5]). Add a landmark with a different x \u2014 e.g. a penalty-area corner "
                  "or pitch corner."));

    // One more landmark off that line, and the same clicks fit.
    const cv::Matx33d Ht = true_homography();
    std::vector<std::string> names{"Halfway line at far touchline", "Center circle: far side",
                                   "Center circle: near side", "Halfway line at near touchline",
                                   "Right penalty area: far field corner"};
    // The same five landmarks on the synthetic pitch must be flagged as well, so the sixth one is
    // what makes the difference below.
    EXPECT_TRUE(
        calibration::fit_user_homography(place(names, Ht), L, W, kImage).fit->degenerate_error);
    names.emplace_back("Far-right corner");
    const auto fixed = calibration::fit_user_homography(place(names, Ht), L, W, kImage);
    ASSERT_TRUE(fixed.fit);
    EXPECT_FALSE(fixed.fit->degenerate_error);
    // The probe at field (20, 10) lies left of the halfway line, where no landmark was clicked, so
    // a fit that is good only near its landmarks would show here. Its expected plane position is
    // (240, 480).
    EXPECT_LT(cv::norm(image_to_plane(fixed.fit->plane_from_image, field_to_image(Ht, {20, 10})) -
                       cv::Point2d(12 * 20, 12 * (W - 10))),
              0.5);
}

TEST(UserHomography, TooFewLandmarks) {
    const cv::Matx33d Ht = true_homography();
    // Runs from an empty map up to three landmarks, one below the minimum. The refusal comes
    // before any output, so the capture stays empty.
    for (int n = 0; n < 4; ++n) {
        std::vector<std::string> names(kCorners.begin(), kCorners.begin() + n);
        test_support::CaptureDiag cap;
        const auto out = calibration::fit_user_homography(place(names, Ht), L, W, kImage);
        ASSERT_TRUE(out.error);
        EXPECT_EQ(*out.error, fmt::format("Need at least 4 landmarks (have {}).", n));
        EXPECT_FALSE(out.fit);
        EXPECT_EQ(cap.text(), "");
    }
}

TEST(UserHomography, NoHomographyIsAnError) {
    // All four clicks on one pixel: nothing to fit.
    LandmarkMap map;
    for (const auto& n : kCorners)
        map.set(n, {*pitch::field_landmark_point({L, W}, n), {500, 500}});
    test_support::CaptureDiag cap;
    const auto out = calibration::fit_user_homography(map, L, W, kImage);
    ASSERT_TRUE(out.error);
    EXPECT_EQ(*out.error, "Homography computation failed.");
    EXPECT_FALSE(out.fit);

    // A click with a NaN coordinate has to end in the same message, not in a fit or an exception.
    // The other three still share one pixel.
    map.set("Near-left corner", {{0, 0}, {NAN, 3}});
    EXPECT_EQ(calibration::fit_user_homography(map, L, W, kImage).error,
              std::optional<std::string>("Homography computation failed."));
}

TEST(UserHomography, DegenerateFitsCarryTheirHint) {
    const auto lm = [](const char* n) { return *pitch::field_landmark_point({L, W}, n); };
    // The four corners have two different x and two different y values, and the x hint wins. The
    // second set has three x values but only two y values and gets the y hint. In the third no x
    // or y repeats, which leaves the general hint.
    struct Case {
        std::vector<std::string> names;
        std::string hint;
    } cases[] = {
        {kCorners,
         "Most of your landmarks are on a vertical line (x=[0.0, 80.0]). Add a landmark with a "
         "different x \u2014 e.g. a penalty-area corner or pitch corner."},
        {{"Near-left corner", "Halfway line at near touchline", "Near-right corner",
          "Far-left corner"},
         "Most of your landmarks are on a horizontal line (y=[0.0, 50.0]). Add a landmark with a "
         "different y \u2014 e.g. a corner or penalty-area corner."},
        {{"Near-left corner", "Center spot", "Far-right corner",
          "Left penalty area: near field corner"},
         "Your landmarks may be geometrically degenerate."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hint);
        // Clicks a few pixels apart, shaped like the true positions but tiny.
        const cv::Matx33d Ht = true_homography();
        LandmarkMap map;
        for (const auto& n : c.names) {
            // Shrinking towards (900, 500) by 0.004 keeps the shape, so a homography still exists,
            // but far-left goes from (300, 200) to (897.6, 498.8) and the whole pitch is under 7
            // pixels wide.
            const cv::Point2d p = field_to_image(Ht, lm(n.c_str()));
            map.set(n,
                    {lm(n.c_str()), cv::Point2d(900, 500) + (p - cv::Point2d(900, 500)) * 0.004});
        }
        test_support::CaptureDiag cap;
        const auto out = calibration::fit_user_homography(map, L, W, kImage);
        ASSERT_TRUE(out.fit);
        ASSERT_TRUE(out.fit->degenerate_error);
        EXPECT_EQ(*out.fit->degenerate_error,
                  "Homography is degenerate (pitch corners collapse to a single point). " + c.hint);
    }
}

TEST(GhostGrid, ShapeAndPositionsForAnEightyByFiftyPitch) {
    const cv::Matx33d Ht = true_homography();
    // The grid is in image pixels although the matrix leads from image to plane. The checks below
    // map the points forward again with the same matrix.
    const nlohmann::json g = calibration::compute_ghost_grid(Ht, {L, W});
    ASSERT_TRUE(g.is_object());
    EXPECT_EQ(g.size(), 5u);
    EXPECT_EQ(g["halfway"].size(), 2u);
    EXPECT_EQ(g["center_circle"].size(), 48u);
    EXPECT_EQ(g["left_pa"].size(), 4u);
    EXPECT_EQ(g["right_pa"].size(), 4u);
    // The centre spot is a bare pair of numbers, not a list of points like the other four entries.
    ASSERT_TRUE(g["center_spot"].is_array());
    ASSERT_EQ(g["center_spot"].size(), 2u);
    ASSERT_TRUE(g["center_spot"][0].is_number());

    auto plane = [&](const nlohmann::json& pt) {
        return image_to_plane(Ht, {pt[0].get<double>(), pt[1].get<double>()});
    };
    // The tolerance of 0.05 plane pixels is about 4 mm on the pitch.
    auto near = [](cv::Point2d a, cv::Point2d b) { return cv::norm(a - b) < 0.05; };
    EXPECT_TRUE(near(plane(g["center_spot"]), {480, 300}));
    // The halfway line starts at the near touchline, plane y 600, and ends at the far one, plane y
    // 0.
    EXPECT_TRUE(near(plane(g["halfway"][0]), {480, 600}));
    EXPECT_TRUE(near(plane(g["halfway"][1]), {480, 0}));
    EXPECT_TRUE(near(plane(g["center_circle"][0]), {12 * (40 + 9.15), 300}));
    // With 48 points each step is 7.5 degrees, so index 12 is a quarter turn from the start at the
    // right. It lies on the far side, at plane y 190.2. The radius stays 9.15 m on this smaller
    // pitch.
    EXPECT_TRUE(near(plane(g["center_circle"][12]), {480, 12 * (25 - 9.15)}));
    // Unlike the circle, the penalty area shrinks with the pitch length: 16.5 m becomes about
    // 12.57 and 40.3 m about 30.70.
    const double P = 16.5 * 80 / 105, E = 40.3 * 80 / 105;
    const cv::Point2d left[] = {{0, 12 * (W - (W + E) / 2)},
                                {12 * P, 12 * (W - (W + E) / 2)},
                                {12 * P, 12 * (W - (W - E) / 2)},
                                {0, 12 * (W - (W - E) / 2)}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(near(plane(g["left_pa"][i]), left[i])) << i;
        // The right area mirrors the left in x and keeps its order: goal line far, field side far,
        // field side near, goal line near. The second left corner at x 150.9 becomes 809.1.
        const cv::Point2d right(960 - left[i].x, left[i].y);
        EXPECT_TRUE(near(plane(g["right_pa"][i]), right)) << i;
    }
}

}  // namespace
