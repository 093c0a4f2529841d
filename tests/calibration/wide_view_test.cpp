// A wide-angle view: the lens told from how the painted lines bend, and the
// photo with the lens taken out.
#include "calibration/wide_view.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <vector>

#include "pitch/coordinates.hpp"
#include "pitch/pitch_line_model.hpp"

namespace {

constexpr double kL = 105.0, kW = 68.0;
const cv::Size kPhoto(3072, 1728);

// Image (undistorted) -> plane of a camera beside the halfway line looking
// at the left half: four field points and where it sees them.
cv::Matx33d plane_from_image() {
    const std::vector<cv::Point2f> field = {{0, 0}, {52.5f, 0}, {52.5f, 68}, {0, 68}};
    const std::vector<cv::Point2f> image = {{-200, 1250}, {3100, 1700}, {2900, 700}, {1500, 760}};
    std::vector<cv::Point2f> plane;
    for (const auto& f : field) {
        const cv::Point2d p = pitch::field_to_plane(f, kW);
        plane.emplace_back(float(p.x), float(p.y));
    }
    return cv::Matx33d(cv::getPerspectiveTransform(image, plane));
}

// The centres of the pitch's painted lines, one pixel wide, as a camera with
// `lens` sees them.
cv::Mat line_centres_through(const pitch::LensDistortion& lens) {
    const pitch::CameraModel camera(plane_from_image(), lens);
    cv::Mat centres = cv::Mat::zeros(kPhoto, CV_8U);
    for (const auto& line : pitch::pitch_line_model({kL, kW})) {
        std::vector<cv::Point2d> plane;
        for (const auto& f : line.field) plane.push_back(pitch::field_to_plane(f, kW));
        const auto image = pitch::plane_polyline_to_image(camera, plane, line.closed, 0.25);
        for (const auto& p : image) {
            const cv::Point q(int(std::lround(p.x)), int(std::lround(p.y)));
            if (q.inside(cv::Rect({0, 0}, kPhoto))) centres.at<uchar>(q) = 255;
        }
    }
    // Joined into continuous strokes, as paint is.
    cv::dilate(centres, centres, cv::getStructuringElement(cv::MORPH_RECT, {3, 3}));
    return centres;
}

}  // namespace

TEST(WideView, TheLensIsToldFromTheLinesBendAndOnlyForAWideAngleLens) {
    const struct {
        double k;
        bool wide;
    } cases[] = {
        {-0.30, true},   // a wide static camera
        {-0.22, true},   // just past a quarter at the corners
        {-0.08, false},  // a broadcast zoom: its lines count as straight
        {0.0, false},    // no lens
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.k);
        const std::optional<pitch::LensDistortion> lens = calibration::lens_from_line_bend(
            line_centres_through(pitch::LensDistortion::for_image(kPhoto, c.k)), kPhoto);
        ASSERT_EQ(lens.has_value(), c.wide);
        if (!lens) continue;
        EXPECT_NEAR(lens->k, c.k, 0.025);
        EXPECT_EQ(lens->centre, cv::Point2d(kPhoto.width / 2.0, kPhoto.height / 2.0));
    }
    EXPECT_FALSE(calibration::lens_from_line_bend(cv::Mat::zeros(kPhoto, CV_8U), kPhoto));
}

TEST(WideView, TheUndistortedCanvasHoldsThePhotoWhereTheLensPutsIt) {
    const pitch::LensDistortion lens = pitch::LensDistortion::for_image(kPhoto, -0.3);
    cv::Mat photo(kPhoto, CV_8UC3, cv::Scalar(40, 120, 40));
    const std::vector<cv::Point> marks = {{100, 100}, {1536, 864}, {2900, 1650}, {20, 860}};
    for (const auto& m : marks) cv::circle(photo, m, 6, cv::Scalar(250, 250, 250), cv::FILLED);
    const calibration::UndistortedView view = calibration::undistorted_view(photo, lens);
    // The canvas spans the photo's undistorted edges: wider and taller.
    EXPECT_GT(view.image.cols, kPhoto.width);
    EXPECT_GT(view.image.rows, kPhoto.height);
    for (const auto& m : marks) {
        const cv::Point2d u = lens.undistort(cv::Point2d(m));
        const cv::Vec3d c = view.canvas_from_undistorted * cv::Vec3d(u.x, u.y, 1);
        const cv::Point q(int(std::lround(c[0])), int(std::lround(c[1])));
        if (!q.inside(cv::Rect({0, 0}, view.image.size()))) continue;  // a corner off the canvas
        EXPECT_GT(view.image.at<cv::Vec3b>(q)[0], 200) << m;
    }
    // The picture's centre stays the canvas's centre.
    const cv::Vec3d mid = view.canvas_from_undistorted * cv::Vec3d(1536, 864, 1);
    EXPECT_NEAR(mid[0], view.image.cols / 2.0, 1.0);
    EXPECT_NEAR(mid[1], view.image.rows / 2.0, 1.0);
}
