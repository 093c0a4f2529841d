// Lens distortion through the session: the fit on the real wide-angle frame,
// projections, ghost grid and session file with a lens.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>
#include <stdexcept>

#include "calibration/user_homography.hpp"
#include "imaging/intake.hpp"
#include "people/player.hpp"
#include "pitch/camera_json.hpp"
#include "session/api.hpp"
#include "session_fixtures.hpp"
#include "support/capture_diag.hpp"
#include "support/dfl_keypoints.hpp"
#include "support/temp_dir.hpp"

using calibration::LandmarkMap;
using pitch::CameraModel;
using pitch::LensDistortion;
using session::Api;

namespace {

constexpr double L = 105, W = 68;

using Point = dfl::KeyPoint;

// The annotated points of the clip's first (raw) frame.
std::vector<Point> amateur_points() {
    return dfl::load_video_frames(test_support::data_dir() / "video").at(0).points;
}

// Spread over the visible half: corners, the halfway line, both areas' sides.
const std::set<std::string> kClicked = {"(0,0)",        "(61,0)",       "(0,68)",    "(52.5,68)",
                                        "(16.5,53.16)", "(16.5,14.84)", "(52.5,34)", "(27.5,68)"};

double rms_at_others(const CameraModel& camera, const std::vector<Point>& pts,
                     const std::set<std::string>& clicked = kClicked) {
    double ss = 0;
    int n = 0;
    for (const auto& p : pts) {
        if (clicked.count(p.name)) continue;
        ss += std::pow(dfl::field_error(camera, p), 2);
        ++n;
    }
    return std::sqrt(ss / n);
}

// The clip's first frame with its `clicked` annotated points as the clicks,
// fitted from the clicks alone and with the photo's painted lines.
struct AmateurFits {
    std::vector<Point> pts;
    cv::Size photo_size;
    calibration::UserHomographyOutcome plain, with_lines;
};

AmateurFits fit_amateur_frame(const std::set<std::string>& clicked) {
    AmateurFits out;
    out.pts = amateur_points();
    const auto photo = imaging::read_image(
        test_support::data_dir() / "video" / "amateur_left_000000.jpg", imaging::MAX_IMAGE_DIM);
    if (!photo) throw std::runtime_error("the amateur frame does not read");
    out.photo_size = photo->size();
    LandmarkMap clicks;
    for (const auto& p : out.pts)
        if (clicked.count(p.name)) clicks.set(p.name, {p.field, p.image});
    if (clicks.size() != clicked.size())
        throw std::runtime_error("a clicked point is not annotated");
    out.plain = calibration::fit_user_homography(clicks, L, W, photo->size());
    out.with_lines = calibration::fit_user_homography(clicks, L, W, photo->size(), *photo);
    return out;
}

void set_camera(Api& api, const CameraModel& camera) {
    test_support::edit_frame(api, [&](model::FrameSnapshot& f) { f.homography = camera; });
}

TEST(LensSession, AmateurFrameFitFindsTheLensAndStraightensTheTouchline) {
    test_support::CaptureDiag cap;
    const AmateurFits fits = fit_amateur_frame(kClicked);
    const auto& pts = fits.pts;
    const auto& plain = fits.plain;
    const auto& out = fits.with_lines;
    ASSERT_EQ(fits.photo_size, cv::Size(3072, 1728));
    ASSERT_TRUE(out.fit && plain.fit);
    ASSERT_FALSE(out.fit->degenerate_error);
    const LensDistortion& lens = out.fit->lens;
    EXPECT_LT(lens.k, -0.15);
    EXPECT_NE(cap.text().find("lens distortion k="), std::string::npos) << cap.text();

    // The near touchline's annotated points straighten once undistorted.
    std::vector<cv::Point2d> raw, straight;
    for (const auto& p : pts)
        if (p.field.y == 0.0) {
            raw.push_back(p.image);
            straight.push_back(lens.undistort(p.image));
        }
    const double before = dfl::rms_off_straight_line(raw),
                 after = dfl::rms_off_straight_line(straight);
    std::cout << "near touchline off a straight line: " << before << " px, " << after
              << " px with the fitted lens k=" << lens.k << "\n";
    EXPECT_LT(after, 0.4 * before);

    // The lines bend the edge with a second coefficient, barrel as the
    // first (the clip's own lens calibration has about -0.26 and -0.06 about
    // the picture's centre); the clicks alone never take one.
    EXPECT_LT(lens.k2, -0.01);
    EXPECT_NE(cap.text().find(", k2="), std::string::npos) << cap.text();
    EXPECT_EQ(plain.fit->lens.k2, 0.0);

    // Error at the 30 annotated points not clicked (measured 0.454 m with the
    // lens and the lines, 0.481 m with one lens coefficient, 0.58 m from the
    // clicks alone, 3.2 m without a lens).
    // The annotation has the left penalty area's side corners 1 m inside the
    // painted ones (y 14.84 and 53.16, the markings are at 13.84 and 54.16):
    // the lines overrule the one that pulls hardest.
    const double with_lens = rms_at_others(out.fit->camera(), pts);
    const double no_photo = rms_at_others(plain.fit->camera(), pts);
    const double no_lens = rms_at_others(CameraModel(plain.fit->plane_from_image), pts);
    std::cout << "rms at the other points: " << with_lens << " m refined, " << no_photo
              << " m from the clicks, " << no_lens << " m without lens\n";
    EXPECT_LT(with_lens, 0.47);
    EXPECT_LT(no_photo, 0.7);
    EXPECT_GT(no_lens, 2.0);
}

TEST(LensSession, ALandmarkTheLinesDisagreeWithNoLongerBendsTheLens) {
    // Eight points spread over the frame, one of them the annotation's
    // "(0,53.16)": the penalty area's corner on the goal line, painted at
    // 54.16 m. Even overruled it used to keep pulling, which tilted the fit
    // and dragged the lens centre 70 px off.
    const std::set<std::string> clicked = {"(0,0)",   "(52.5,68)", "(0,68)", "(44,0)",
                                           "(33,68)", "(44,68)",   "(0,34)", "(0,53.16)"};
    test_support::CaptureDiag cap;
    const AmateurFits fits = fit_amateur_frame(clicked);
    const auto& pts = fits.pts;
    const auto& plain = fits.plain;
    const auto& out = fits.with_lines;
    ASSERT_TRUE(out.fit && plain.fit);
    EXPECT_TRUE(out.fit->refined);
    EXPECT_NE(cap.text().find("(0,53.16) moved"), std::string::npos) << cap.text();
    // The lens centre stays near the picture's (the clip's own undistorted
    // frame puts it within 30 px of (1536, 890)).
    const cv::Point2d centre = out.fit->lens.centre;
    EXPECT_LT(cv::norm(centre - cv::Point2d(1536, 890)), 60.0) << centre;

    // These points reach the right edge, where the halfway line bends more
    // than one coefficient follows while it bends the middle right: the lines
    // take a second one, which the file record carries.
    EXPECT_LT(out.fit->lens.k2, -0.01);
    nlohmann::ordered_json record;
    pitch::camera_to_json(out.fit->camera(), record);
    EXPECT_EQ(record["lens_distortion"]["k"].size(), 2u);

    // Measured at the 30 other points: 0.647 m refined (0.669 m with one
    // lens coefficient, 0.719 m before the landmark was let go), 0.953 m
    // from the clicks alone.
    const double refined = rms_at_others(out.fit->camera(), pts, clicked);
    const double from_clicks = rms_at_others(plain.fit->camera(), pts, clicked);
    std::cout << "rms at the other points: " << refined << " m refined, " << from_clicks
              << " m from the clicks\n";
    EXPECT_LT(refined, 0.665);
    EXPECT_LT(refined, from_clicks - 0.2);
}

TEST(LensSession, ProjectionsRoundTripThroughTheLens) {
    Api api;
    const cv::Matx33d H(0.6, 0.05, -40, 0.01, 0.9, 5, 2e-5, 4e-4, 1);
    set_camera(api, CameraModel(H, LensDistortion::for_image({3072, 1728}, -0.3)));
    for (const cv::Point2d foot :
         {cv::Point2d(400, 1500), cv::Point2d(200, 1600), cv::Point2d(2900, 300)}) {
        const auto field = api.project_foot_to_field(foot);
        ASSERT_TRUE(field);
        const auto back = api.project_field_to_image(*field);
        ASSERT_TRUE(back);
        EXPECT_NEAR(cv::norm(*back - foot), 0.0, 1e-3) << foot;
        // Not what the plain homography gives (this camera: 0.6 plane px per
        // photo px, so a metre is 20 px of the photo).
        set_camera(api, CameraModel(H));
        EXPECT_GT(cv::norm(*api.project_foot_to_field(foot) - *field), 1.0);
        set_camera(api, CameraModel(H, LensDistortion::for_image({3072, 1728}, -0.3)));
    }
}

TEST(LensSession, GhostGridBendsWithTheLens) {
    const cv::Matx33d H(0.6, 0.05, -40, 0.01, 0.9, 5, 2e-5, 4e-4, 1);
    const CameraModel camera(H, LensDistortion::for_image({3072, 1728}, -0.3));
    const auto grid = calibration::compute_ghost_grid(camera, {80, 50});
    const auto plain = calibration::compute_ghost_grid(CameraModel(H), {80, 50});
    EXPECT_EQ(plain["halfway"].size(), 2u);
    EXPECT_EQ(plain["left_pa"].size(), 4u);
    ASSERT_GT(grid["halfway"].size(), 20u);
    // Every drawn point lies on the halfway line once mapped back.
    for (const auto& p : grid["halfway"]) {
        const cv::Point2d plane = camera.image_to_plane({p[0].get<double>(), p[1].get<double>()});
        EXPECT_NEAR(plane.x, 40 * 12, 0.05);
    }
    EXPECT_GT(grid["left_pa"].size(), 4u);
}

TEST(LensSession, SessionFileKeepsTheLensBesideTheHomography) {
    test_support::TempDir dir;
    auto s = std::make_shared<test_support::ScriptState>();
    s->full = {600, 400};
    test_support::AcceptProposedName user;
    Api api([&user]() -> session::DialogHost* { return &user; }, std::nullopt,
            test_support::scripted_factory(s));
    const std::string path = (dir.path() / "wide.png").string();
    test_support::give_photo(api, test_support::painted_photo(s->full, {}), path);
    api.add_player(300, 200, "green");
    const cv::Matx33d H(1.2, 0, 0, 0, 1.8, 0, 0, 0, 1);
    for (const double k : {0.0, -0.25}) {
        const CameraModel camera(H, LensDistortion::for_image(s->full, k));
        set_camera(api, camera);
        const auto res = api.save_session();
        ASSERT_TRUE(res.contains("path")) << res.dump();
        std::ifstream in(res["path"].get<std::string>());
        const auto doc = nlohmann::ordered_json::parse(in);
        // The new key comes only with a lens, right after the homography.
        std::vector<std::string> keys;
        for (const auto& [key, v] : doc.items()) keys.push_back(key);
        const auto h = std::find(keys.begin(), keys.end(), "homography");
        ASSERT_NE(h, keys.end());
        EXPECT_EQ(*(h + 1), k == 0 ? "players" : "lens_distortion");
        const auto back = pitch::camera_from_json(doc);
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, camera);
        // The players' field positions went through the lens.
        const auto expected = api.project_foot_to_field({300, 200});
        EXPECT_NEAR(doc["players"][0]["field_xy"][0].get<double>(), expected->x, 0.006);
    }
}

}  // namespace
