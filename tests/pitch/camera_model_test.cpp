// The camera model: the lens's two directions, the plain homography left
// exactly as OpenCV maps it, the file record, and the lens fitted on the
// real wide-angle frame and kept at zero on broadcast frames.
#include "pitch/camera_model.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "calibration/lens_fit.hpp"
#include "people/player.hpp"
#include "pitch/camera_json.hpp"
#include "pitch/pitch_line_model.hpp"
#include "support/dfl_keypoints.hpp"
#include "support/temp_dir.hpp"

using namespace pitch;

namespace {

const cv::Size kWide(3072, 1728);

TEST(LensDistortion, DistortUndoesUndistortAcrossThePicture) {
    const cv::Point2d points[] = {{1536, 864}, {0, 0},      {3072, 1728}, {3072, 0},
                                  {10, 1700},  {2000, 900}, {1536, 0}};
    for (double k : {-0.35, -0.1, 0.05, 0.2}) {
        const pitch::LensDistortion lens = pitch::LensDistortion::for_image(kWide, k);
        for (const auto& p : points) {
            const cv::Point2d back = lens.distort(lens.undistort(p));
            EXPECT_NEAR(back.x, p.x, 1e-6) << "k=" << k;
            EXPECT_NEAR(back.y, p.y, 1e-6) << "k=" << k;
        }
        // Barrel (k < 0) pushes the corners outwards once undistorted.
        const cv::Point2d corner = lens.undistort({0, 0});
        EXPECT_EQ(corner.x < 0, k < 0) << "k=" << k;
    }
    const pitch::LensDistortion none = pitch::LensDistortion::for_image(kWide, 0.0);
    EXPECT_EQ(none.undistort({12.5, 7.25}), cv::Point2d(12.5, 7.25));
    EXPECT_EQ(none.distort({12.5, 7.25}), cv::Point2d(12.5, 7.25));
}

TEST(LensDistortion, TwoCoefficientsRoundTripAndStayOneToOne) {
    // Barrel with an edge bent further or less, the wide clip's lens (about
    // -0.255, -0.06) among them, and pincushion.
    const std::pair<double, double> lenses[] = {{-0.255, -0.06}, {-0.3, 0.05}, {-0.1, 0.03},
                                                {-0.05, -0.12},  {0.1, -0.05}, {0.15, 0.02}};
    const cv::Point2d points[] = {{1536, 864}, {0, 0},      {3072, 1728}, {3072, 0},   {0, 1728},
                                  {10, 1700},  {2000, 900}, {1536, 0},    {2900, 870}, {1537, 864}};
    for (const auto& [k, k2] : lenses) {
        const pitch::LensDistortion lens = pitch::LensDistortion::for_image(kWide, k, k2);
        EXPECT_FALSE(lens.none());
        // The picture's corners lie at one radius: the model is a lens there.
        EXPECT_GT(lens.monotone_radius(), 1.0) << k << ", " << k2;
        double last = -1;
        for (const auto& p : points) {
            const cv::Point2d u = lens.undistort(p);
            const cv::Point2d back = lens.distort(u);
            EXPECT_NEAR(cv::norm(back - p), 0.0, 1e-6) << k << ", " << k2 << " at " << p;
        }
        // Along a ray from the centre the undistorted radius keeps growing.
        for (double r = 0; r <= 1.0; r += 0.01) {
            const double ru = cv::norm(
                lens.undistort(lens.centre + cv::Point2d(r, 0) * lens.radius) - lens.centre);
            EXPECT_GT(ru, last) << k << ", " << k2 << " at r=" << r;
            last = ru;
        }
        // Beyond the model's reach a point comes back as the farthest
        // reachable one, on its ray, not as a fold or NaN.
        const cv::Point2d far = lens.centre + cv::Point2d(0.6, 0.8) * (1e4 * lens.radius);
        const cv::Point2d d = lens.distort(far);
        ASSERT_TRUE(std::isfinite(d.x) && std::isfinite(d.y)) << k << ", " << k2;
        EXPECT_NEAR((d - lens.centre).cross(far - lens.centre), 0.0,
                    1e-6 * cv::norm(far - lens.centre) * cv::norm(d - lens.centre));
        EXPECT_GT(cv::norm(d - lens.centre), lens.radius);
    }
    // The second coefficient is its own term: not the first's.
    EXPECT_NE(pitch::LensDistortion::for_image(kWide, -0.3, -0.05),
              pitch::LensDistortion::for_image(kWide, -0.3));
    EXPECT_NE(pitch::LensDistortion::for_image(kWide, -0.3, -0.05).undistort({0, 0}),
              pitch::LensDistortion::for_image(kWide, -0.3).undistort({0, 0}));
}

TEST(CameraModel, WithoutLensItIsExactlyThePlainHomography) {
    const cv::Matx33d H(1.2, 0.1, -30, 0.02, 1.8, 4, 1e-4, 2e-4, 1);
    const pitch::CameraModel camera(H);
    const std::vector<cv::Point2f> feet{{100.5f, 200.25f}, {1900, 1000}, {0, 0}};
    std::vector<cv::Point2f> a, b;
    camera.image_to_plane(feet, a);
    cv::perspectiveTransform(feet, b, cv::Mat(H));
    EXPECT_EQ(a, b);
    camera.plane_to_image(a, a);
    cv::perspectiveTransform(b, b, cv::Mat(H.inv()));
    EXPECT_EQ(a, b);
}

TEST(CameraModel, PhotoToPlaneAndBackWithALens) {
    const cv::Matx33d H(1.2, 0.1, -30, 0.02, 1.8, 4, 1e-4, 2e-4, 1);
    const pitch::CameraModel camera(H, pitch::LensDistortion::for_image(kWide, -0.3));
    for (const cv::Point2d p :
         {cv::Point2d(100, 200), cv::Point2d(3000, 1700), cv::Point2d(1500, 20)}) {
        const cv::Point2d plane = camera.image_to_plane(p);
        const cv::Point2d back = camera.plane_to_image(plane);
        EXPECT_NEAR(cv::norm(back - p), 0.0, 1e-6);
        // The lens is what moves the point: the plain homography puts it elsewhere.
        EXPECT_GT(cv::norm(pitch::CameraModel(H).image_to_plane(p) - plane), 1.0);
    }
}

TEST(CameraModel, FileRecordRoundTripAndOlderFiles) {
    const cv::Matx33d H(1.2, 0.1, -30, 0.02, 1.8, 4, 1e-4, 2e-4, 1);
    struct Case {
        pitch::CameraModel camera;
        std::size_t coefficients;  // written into "k"; 0: no lens record
    };
    const Case cases[] = {
        {pitch::CameraModel(H), 0},
        {pitch::CameraModel(H, pitch::LensDistortion::for_image(kWide, -0.2875)), 1},
        {pitch::CameraModel(H, pitch::LensDistortion::for_image(kWide, -0.2563, -0.0612)), 2}};
    for (const auto& c : cases) {
        nlohmann::ordered_json record = {{"image", "a.jpg"}};
        pitch::camera_to_json(c.camera, record);
        ASSERT_EQ(record.contains("lens_distortion"), c.coefficients > 0);
        if (c.coefficients > 0) {
            EXPECT_EQ(record["lens_distortion"]["k"].size(), c.coefficients);
        }
        // Written as text and read again, as a file would be.
        const auto back = pitch::camera_from_json(nlohmann::ordered_json::parse(record.dump(2)));
        ASSERT_TRUE(back);
        EXPECT_EQ(back->homography(), c.camera.homography());
        EXPECT_EQ(back->lens(), c.camera.lens());
    }
    // A one-coefficient record, as files before the second coefficient have
    // it, reads as that lens; a reader of one coefficient takes the first.
    const auto one = pitch::lens_from_json(nlohmann::ordered_json::parse(
        R"({"model": "division", "k": [-0.29], "centre": [1536, 864], "radius": 1762.8})"));
    EXPECT_EQ(one, pitch::LensDistortion({-0.29, {1536, 864}, 1762.8}));
    EXPECT_EQ(one.k2, 0.0);
    const auto two = pitch::lens_from_json(nlohmann::ordered_json::parse(
        R"({"model": "division", "k": [-0.25, -0.06], "centre": [1500, 900], "radius": 1762.8})"));
    EXPECT_EQ(two.k, -0.25);
    EXPECT_EQ(two.k2, -0.06);
    // An older file (no lens key) and unreadable lens records: no lens.
    nlohmann::ordered_json older;
    pitch::camera_to_json(pitch::CameraModel(H), older);
    for (const char* lens :
         {R"(null)", R"({"model": "fisheye", "k": [0.1]})",
          R"({"model": "division", "k": "x", "centre": [1, 2], "radius": 3})",
          R"({"model": "division", "k": [-0.2], "centre": [1], "radius": 3})",
          R"({"model": "division", "k": [], "centre": [1, 2], "radius": 3})",
          R"({"model": "division", "k": [-0.2, "x"], "centre": [1, 2], "radius": 3})",
          R"({"model": "division", "k": [-0.2, 0.1, 0.0], "centre": [1, 2], "radius": 3})"}) {
        nlohmann::ordered_json r = older;
        r["lens_distortion"] = nlohmann::ordered_json::parse(lens);
        const auto back = pitch::camera_from_json(r);
        ASSERT_TRUE(back);
        EXPECT_FALSE(back->distorted()) << lens;
    }
    EXPECT_FALSE(pitch::camera_from_json(nlohmann::ordered_json{{"homography", {{1, 2}}}}));
}

struct Annotated {
    std::vector<cv::Point2d> image, plane;
    std::vector<double> field_y;  // annotation metres, y towards the near touchline
};

Annotated amateur_frame() {
    Annotated a;
    for (const auto& k : dfl::load_video_frames(test_support::data_dir() / "video").at(0).points) {
        a.image.push_back(k.image);
        a.plane.push_back(pitch::field_to_plane(k.field, dfl::kPitchWidth));
        a.field_y.push_back(dfl::kPitchWidth - k.field.y);
    }
    return a;
}

TEST(LensFit, AmateurFrameIsBarrelAndItsTouchlineStraightens) {
    const Annotated a = amateur_frame();
    const calibration::LensFit fit = calibration::fit_homography_with_lens(a.image, a.plane, kWide);
    ASSERT_TRUE(fit.supported) << fit.reason;
    EXPECT_LT(fit.lens.k, -0.15);
    EXPECT_LT(fit.rms_px, 0.6 * fit.plain_rms_px);
    // The near touchline's annotated points, in the photo and undistorted.
    std::vector<cv::Point2d> raw, straight;
    for (std::size_t i = 0; i < a.image.size(); ++i)
        if (a.field_y[i] == 68.0) {
            raw.push_back(a.image[i]);
            straight.push_back(fit.lens.undistort(a.image[i]));
        }
    ASSERT_GE(raw.size(), 4u);
    const double before = dfl::rms_off_straight_line(raw),
                 after = dfl::rms_off_straight_line(straight);
    std::cout << "near touchline off a straight line: " << before << " px raw, " << after
              << " px undistorted\n";
    EXPECT_LT(after, 0.4 * before);
}

TEST(LensFit, BroadcastFramesKeepAtMostAMildBarrelAndFewLandmarksNone) {
    // Broadcast zoom lenses are nearly straight: most frames keep no lens
    // term, and where one pays it is a slight barrel (the wide clip's is
    // about -0.3).
    const auto frames = dfl::load_frames(test_support::data_dir() / "dfl_pitch_keypoints");
    int tried = 0, with_lens = 0;
    for (const auto& f : frames) {
        std::vector<cv::Point2d> image, plane;
        for (const auto& k : f.points)
            if (k.landmark) {
                image.push_back(k.image);
                plane.push_back(pitch::field_to_plane(k.field, dfl::kPitchWidth));
            }
        if (image.size() < 6) continue;
        ++tried;
        const calibration::LensFit fit =
            calibration::fit_homography_with_lens(image, plane, f.size);
        if (!fit.supported) {
            EXPECT_EQ(fit.lens.k, 0.0);
            continue;
        }
        ++with_lens;
        EXPECT_LT(fit.lens.k, 0.0) << f.image_path.filename() << ": " << fit.reason;
        EXPECT_GT(fit.lens.k, -0.15) << f.image_path.filename() << ": " << fit.reason;
    }
    EXPECT_GE(tried, 10);
    EXPECT_LE(3 * with_lens, tried);
    // Five landmarks of the wide frame, bent as they are: too few for a lens term.
    const Annotated a = amateur_frame();
    const std::vector<cv::Point2d> five(a.image.begin(), a.image.begin() + 5),
        five_plane(a.plane.begin(), a.plane.begin() + 5);
    const calibration::LensFit few = calibration::fit_homography_with_lens(five, five_plane, kWide);
    EXPECT_FALSE(few.supported);
    EXPECT_EQ(few.lens.k, 0.0);
}

}  // namespace
