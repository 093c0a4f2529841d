/*
 * Writes points sidecars into a temporary folder, loads them with homography_from_points_json and
 * checks the resulting plane size, scale and matrix, or the exact error text. Loaded matrices are
 * tested in both directions: image points are mapped onto the plane, and the pitch outline is
 * projected back into the image. Two further groups cover the corner ordering by angle and the
 * choice between two sidecar names for one photo. Some steps build on files written earlier in the
 * same test, so their order matters.
 */
#include "calibration/sidecar.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "calibration/sidecar_lookup.hpp"
#include "pitch/pitch_outline.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace calibration;

namespace {

// The stream is a temporary, destroyed at the end of its statement, so the text is flushed and the
// file closed before the path is returned for reading.
fs::path write_file(const fs::path& dir, const std::string& name, const std::string& text) {
    const fs::path p = dir / name;
    std::ofstream(p) << text;
    return p;
}

// Divides by the third homogeneous coordinate, so the point must not lie on the line that H sends
// to infinity.
cv::Point2d apply(const cv::Matx33d& H, cv::Point2d p) {
    const cv::Vec3d v = H * cv::Vec3d(p.x, p.y, 1.0);
    return {v[0] / v[2], v[1] / v[2]};
}

// Returns an empty string when the file loads, so a malformed file that is wrongly accepted shows
// up as a mismatch with the expected message. Only std::runtime_error is caught; another exception
// type escapes and fails the test.
std::string error_of(const fs::path& p) {
    try {
        calibration::homography_from_points_json(p);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

}  // namespace

TEST(PointsSidecar, WholePitchCornersMapToThePlaneCorners) {
    test_support::TempDir dir;
    // The landmark rectangle spans the whole pitch, so the four image points are the pitch corners
    // themselves. The extra keys at the end must not make the load fail.
    const auto p = write_file(dir.path(), "match.jpg.points.json", R"({
        "pitch_size_m": [80, 50], "landmark_rect_m": [0, 0, 80, 50],
        "image_points": [[412.5, 210], [1500, 230.25], [1800, 900], [90, 870]],
        "tool": "ignored", "version": 3})");
    const calibration::Calibration c = calibration::homography_from_points_json(p);
    // At 12 plane pixels per metre, 80 x 50 m becomes 960 x 600.
    EXPECT_EQ(c.plane_size, cv::Size2d(960, 600));
    EXPECT_EQ(c.pitch_size, (pitch::PitchSize{80, 50}));
    EXPECT_EQ(c.scale, 12.0);
    const std::vector<cv::Point2d> img{{412.5, 210}, {1500, 230.25}, {1800, 900}, {90, 870}};
    const std::vector<cv::Point2d> plane{{0, 0}, {960, 0}, {960, 600}, {0, 600}};
    for (size_t i = 0; i < 4; ++i) {
        const cv::Point2d got = apply(c.plane_from_image, img[i]);
        EXPECT_NEAR(got.x, plane[i].x, 1e-6) << i;
        EXPECT_NEAR(got.y, plane[i].y, 1e-6) << i;
    }
    // The way back: the plane's corners, taken through the inverse mapping, must land on the image
    // points the file gave, in the same order.
    const auto outline = pitch::pitch_polygon_in_image(c.plane_from_image, c.pitch_size, c.scale);
    ASSERT_EQ(outline.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(outline[i].x, img[i].x, 1e-3) << i;
        EXPECT_NEAR(outline[i].y, img[i].y, 1e-3) << i;
    }
}

TEST(PointsSidecar, PenaltyAreaRectangleExtrapolatesTheWholePitch) {
    // A camera: plane pixels -> image pixels. The sidecar gives the image
    // positions of the left penalty area; the outline must come back as the
    // camera's view of the whole 105 x 68 pitch.
    const cv::Matx33d cam(0.9, -0.35, 300, 0.02, 0.55, 180, 0.00001, -0.0004, 1);
    // Over the 1260 x 816 plane the camera's divisor, 1 + 0.00001x - 0.0004y, stays between about
    // 0.67 and 1.01, so no part of the pitch crosses the horizon and the whole outline has finite
    // image positions.
    const double W = 68, s = 12;
    // Field y grows towards the far touchline while plane y grows downwards, hence W - fy. Field
    // (0, 54.15), the area's far-left corner, becomes plane (0, 13.85 * 12) = (0, 166.2) before
    // the camera is applied.
    const auto to_img = [&](double fx, double fy) { return apply(cam, {fx * s, (W - fy) * s}); };
    const double x = 0, y = 13.85, w = 16.5, h = 40.3;
    // The order must be far-left, far-right, near-right, near-left, as the reader requires; the
    // far side is the one at y + h.
    const std::vector<cv::Point2d> corners{to_img(x, y + h), to_img(x + w, y + h), to_img(x + w, y),
                                           to_img(x, y)};
    std::string pts = "[";
    for (size_t i = 0; i < 4; ++i) {
        if (i) pts += ",";
        // Six decimals keep the rounding far below the tolerances used further down, even though
        // the small rectangle is extrapolated to the whole pitch.
        pts += cv::format("[%.6f, %.6f]", corners[i].x, corners[i].y);
    }
    pts += "]";
    test_support::TempDir dir;
    const auto p = write_file(
        dir.path(), "pa.points.json",
        R"({"pitch_size_m": [105, 68], "landmark_rect_m": [0, 13.85, 16.5, 40.3], "image_points": )" +
            pts + "}");
    const calibration::Calibration c = calibration::homography_from_points_json(p);
    EXPECT_EQ(c.plane_size, cv::Size2d(1260, 816));
    // Plane (10 m, 40 m): example of the field-to-plane mapping.
    const cv::Point2d probe = apply(c.plane_from_image, to_img(10, 40));
    // 10 m * 12 = 120 across, and (68 - 40) m * 12 = 336 down from the far touchline.
    EXPECT_NEAR(probe.x, 120, 0.05);
    EXPECT_NEAR(probe.y, 336, 0.05);
    // No scale is passed here, so the default has to agree with the 12 px per metre used to build
    // the expected corners.
    const auto outline = pitch::pitch_polygon_in_image(c.plane_from_image, c.pitch_size);
    const std::vector<cv::Point2d> want{apply(cam, {0, 0}), apply(cam, {1260, 0}),
                                        apply(cam, {1260, 816}), apply(cam, {0, 816})};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(outline[i].x, want[i].x, 0.5) << i;
        EXPECT_NEAR(outline[i].y, want[i].y, 0.5) << i;
    }
}

TEST(PointsSidecar, MalformedFilesFailWithAMessage) {
    test_support::TempDir dir;
    // The valid part of a sidecar without its braces, so that each case can append its own
    // image_points, or none, and close the object.
    const std::string good_rest =
        R"("pitch_size_m": [105, 68], "landmark_rect_m": [0, 0, 105, 68])";
    // Expected for four proper pairs that form no convex outline: coincident, collinear, crossing,
    // or dented. In the dented case (20, 20) falls inside the triangle of the other three, since
    // 20/100 + 20/60 is about 0.53, below 1.
    const std::string not_convex =
        "image_points must outline a convex quadrilateral in the order far-left, far-right, "
        "near-right, near-left";
    // Covers a rectangle of zero size, one with a width of -16.5, and one that starts at 100 m and
    // ends at 116.5 m on a 105 m pitch.
    const std::string bad_rect =
        "landmark_rect_m must be a rectangle of positive size on the pitch";
    struct Case {
        const char* name;
        std::string text;
        std::string message;  // expected text after "{path}: "
    };
    // Messages are compared in full, so rewording an error means changing its case here. In
    // zero_size.json the 1 x 1 m rectangle does not fit the pitch either, yet the size is what
    // must be reported, which fixes the order of those two checks. In not_json.json the parser
    // stops at column 2 because "t" could still begin "true" but "th" cannot.
    const std::vector<Case> cases{
        {"three.json", "{" + good_rest + R"(, "image_points": [[0,0],[10,0],[10,10]]})",
         "image_points must be 4x2"},
        {"five.json", "{" + good_rest + R"(, "image_points": [[0,0],[10,0],[10,10],[0,10],[5,5]]})",
         "image_points must be 4x2"},
        {"triples.json",
         "{" + good_rest + R"(, "image_points": [[0,0,1],[10,0,1],[10,10,1],[0,10,1]]})",
         "image_points must be 4x2"},
        {"flat.json", "{" + good_rest + R"(, "image_points": [0,0,10,0,10,10,0,10]})",
         "image_points must be 4x2"},
        {"object.json", "{" + good_rest + R"(, "image_points": {"a": 1}})",
         "image_points must be 4x2"},
        {"text_pts.json",
         "{" + good_rest + R"(, "image_points": [["a","b"],[10,0],[10,10],[0,10]]})",
         "image_points must be 4x2"},
        {"not_json.json", "this is not json",
         "not valid JSON: parse error at line 1, column 2: syntax error while parsing value - "
         "invalid literal; last read: 'th'"},
        {"array.json", "[1, 2, 3]", "not a JSON object"},
        {"no_points.json", "{" + good_rest + "}", "missing key \"image_points\""},
        {"no_size.json",
         R"({"landmark_rect_m": [0,0,1,1], "image_points": [[0,0],[1,0],[1,1],[0,1]]})",
         "missing key \"pitch_size_m\""},
        {"no_rect.json",
         R"({"pitch_size_m": [105, 68], "image_points": [[0,0],[1,0],[1,1],[0,1]]})",
         "missing key \"landmark_rect_m\""},
        {"size3.json",
         R"({"pitch_size_m": [105, 68, 1], "landmark_rect_m": [0,0,1,1], "image_points": [[0,0],[1,0],[1,1],[0,1]]})",
         "pitch_size_m must hold exactly 2 numbers"},
        {"rect3.json",
         R"({"pitch_size_m": [105, 68], "landmark_rect_m": [0,0,1], "image_points": [[0,0],[1,0],[1,1],[0,1]]})",
         "landmark_rect_m must hold exactly 4 numbers"},
        {"rect_text.json",
         R"({"pitch_size_m": [105, 68], "landmark_rect_m": [0,0,"1",1], "image_points": [[0,0],[1,0],[1,1],[0,1]]})",
         "landmark_rect_m must hold exactly 4 numbers"},
        {"same_points.json", "{" + good_rest + R"(, "image_points": [[5,5],[5,5],[5,5],[5,5]]})",
         not_convex},
        {"collinear.json", "{" + good_rest + R"(, "image_points": [[0,0],[10,0],[20,0],[30,0]]})",
         not_convex},
        {"bow_tie.json", "{" + good_rest + R"(, "image_points": [[0,0],[100,0],[0,60],[100,60]]})",
         not_convex},
        {"folded.json", "{" + good_rest + R"(, "image_points": [[0,0],[100,0],[20,20],[0,60]]})",
         not_convex},
        {"empty_rect.json",
         R"({"pitch_size_m": [105, 68], "landmark_rect_m": [0,0,0,0], "image_points": [[0,0],[10,0],[10,10],[0,10]]})",
         bad_rect},
        {"negative_rect.json",
         R"({"pitch_size_m": [105, 68], "landmark_rect_m": [0,0,-16.5,40], "image_points": [[0,0],[10,0],[10,10],[0,10]]})",
         bad_rect},
        {"rect_off_pitch.json",
         R"({"pitch_size_m": [105, 68], "landmark_rect_m": [100,0,16.5,40], "image_points": [[0,0],[10,0],[10,10],[0,10]]})",
         bad_rect},
        {"zero_size.json",
         R"({"pitch_size_m": [0, 0], "landmark_rect_m": [0,0,1,1], "image_points": [[0,0],[10,0],[10,10],[0,10]]})",
         "pitch_size_m 0 x 0 m is no pitch (length 20 to 130 m, width 15 to 90 m)"},
        {"negative_size.json",
         R"({"pitch_size_m": [-105, 68], "landmark_rect_m": [0,0,1,1], "image_points": [[0,0],[10,0],[10,10],[0,10]]})",
         "pitch_size_m -105 x 68 m is no pitch (length 20 to 130 m, width 15 to 90 m)"},
        {"huge_size.json",
         R"({"pitch_size_m": [1e6, 68], "landmark_rect_m": [0,0,1,1], "image_points": [[0,0],[10,0],[10,10],[0,10]]})",
         "pitch_size_m 1000000 x 68 m is no pitch (length 20 to 130 m, width 15 to 90 m)"},
        {"deep.json", std::string(100'000, '[') + std::string(100'000, ']'),
         "nests deeper than 64 levels"},
        {"empty.json", "", "the file is empty"},
    };
    for (const Case& c : cases) {
        const fs::path p = write_file(dir.path(), c.name, c.text);
        EXPECT_EQ(error_of(p), p.string() + ": " + c.message) << c.name;
    }
    // The message names the path as the caller gave it.
    const fs::path rel = fs::relative(dir.path() / "three.json", fs::current_path());
    // Reads the three.json that the loop above left in the folder, so this check must stay after
    // it.
    EXPECT_EQ(error_of(rel), rel.string() + ": image_points must be 4x2");
    // Files that are no plain file are refused by their kind, without reading
    // (a FIFO would block the reader for ever).
    EXPECT_EQ(error_of(dir.path() / "missing.json"),
              (dir.path() / "missing.json").string() + ": No such file or directory");
    EXPECT_EQ(error_of(dir.path()), dir.path().string() + ": not a regular file (a folder)");
    const fs::path fifo = dir.path() / "fifo.points.json";
    // An ASSERT, because without the FIFO the next check would only meet a missing file.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(error_of(fifo), fifo.string() + ": not a regular file (a FIFO)");
    // This device never reaches an end of file, so a reader that tried to load it whole would not
    // finish.
    EXPECT_EQ(error_of("/dev/zero"), "/dev/zero: not a regular file (a character device)");
}

TEST(PointsSidecar, IntegerAndFractionalNumbersAreAccepted) {
    test_support::TempDir dir;
    const auto p = write_file(dir.path(), "mixed.json", R"({
        "pitch_size_m": [100.5, 64], "landmark_rect_m": [0.0, 0, 100.5, 64.0],
        "image_points": [[10, 20.5], [900.25, 30], [950, 600], [5.5, 580]]})");
    const calibration::Calibration c = calibration::homography_from_points_json(p);
    // 100.5 * 12 = 1206, so a pitch length in half metres still gives a whole number of plane
    // pixels.
    EXPECT_EQ(c.plane_size, cv::Size2d(1206, 768));
    // The second image point is the far-right corner, so it maps to the plane's full width at
    // height 0.
    const cv::Point2d got = apply(c.plane_from_image, {900.25, 30});
    EXPECT_NEAR(got.x, 1206, 1e-6);
    EXPECT_NEAR(got.y, 0, 1e-6);
}

TEST(OrderByAngle, ClockwiseOnScreenFromTopLeft) {
    // With y growing downwards, rising angles run clockwise on screen. Around the mean point (310,
    // 225) these corners lie at about -140, -41, 29 and 150 degrees, so top-left comes first.
    const std::vector<cv::Point2f> tl_tr_br_bl{{100, 50}, {500, 60}, {620, 400}, {20, 390}};
    std::vector<cv::Point2f> shuffled{tl_tr_br_bl[2], tl_tr_br_bl[0], tl_tr_br_bl[3],
                                      tl_tr_br_bl[1]};
    EXPECT_EQ(pitch::order_by_angle(shuffled), tl_tr_br_bl);
    EXPECT_EQ(pitch::order_by_angle(tl_tr_br_bl), tl_tr_br_bl);
    // A point straight left of the centre sits at +180 degrees: last.
    const std::vector<cv::Point2f> diamond{{0, 0}, {2, -1}, {4, 0}, {2, 1}};
    // Around the centre (2, 0) the angles are -90, 0, 90 and 180 degrees, so the order starts at
    // the top point, not at the left one.
    const std::vector<cv::Point2f> want{{2, -1}, {4, 0}, {2, 1}, {0, 0}};
    EXPECT_EQ(pitch::order_by_angle(diamond), want);
    EXPECT_TRUE(pitch::order_by_angle({}).empty());
}

TEST(SidecarLookup, FullNameFirstThenStem) {
    test_support::TempDir dir;
    const fs::path photo = dir.path() / "match.jpg";
    // Neither the photo nor the sidecars hold usable content: "{}" lacks the keys the points
    // reader demands. The lookup has to succeed on the file names alone.
    std::ofstream(photo) << "x";
    EXPECT_FALSE(calibration::find_points_sidecar(photo).has_value());
    std::ofstream(dir.path() / "match.points.json") << "{}";
    // Only the stem form exists at this point, so it serves as the fallback; creating the
    // full-name file earlier would hide this case.
    EXPECT_EQ(calibration::find_points_sidecar(photo), dir.path() / "match.points.json");
    std::ofstream(dir.path() / "match.jpg.points.json") << "{}";
    // Both files now exist, and the one that carries the photo's full name, extension included,
    // must win.
    EXPECT_EQ(calibration::find_points_sidecar(photo), dir.path() / "match.jpg.points.json");
}
