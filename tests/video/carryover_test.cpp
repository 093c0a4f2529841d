/*
 * Checks how player records, landmarks and the pitch homography pass from one video frame to the
 * next. The first tests call the free functions directly: frame alignment, then carried players
 * and ghosts, then the dimmed overlay of the previous picture. They use an identity projection, so
 * a record's field position is also its pixel position. The fixture tests drive the same behaviour
 * through a session: load a frame, edit its snapshot, load another frame with inheritance
 * requested, then inspect the returned state and the captured log lines. Two decoded clip frames
 * are shared by the tests that need real picture content.
 */
#include "video/carryover.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "imaging/intake.hpp"
#include "pitch/pitch_line_model.hpp"
#include "session/api.hpp"
#include "support/capture_diag.hpp"
#include "support/data_url.hpp"
#include "support/dfl_keypoints.hpp"
#include "support/edit_frame.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using video::PrevPlayerRecord;

// perspectiveTransform works on arrays of points, so the single point is wrapped in a vector. It
// also does the divide by the third coordinate, which a plain matrix product would leave out.
cv::Point2d apply(const cv::Matx33d& H, cv::Point2d p) {
    std::vector<cv::Point2d> in{p}, out;
    cv::perspectiveTransform(in, out, H);
    return out[0];
}

// Largest distance in pixels that H moves a corner of the picture. The identity gives 0, and a
// pure shift gives the shift's length.
double max_corner_move(const cv::Matx33d& H, cv::Size size) {
    double worst = 0;
    for (cv::Point2d c : {cv::Point2d(0, 0), cv::Point2d(size.width, 0),
                          cv::Point2d(size.width, size.height), cv::Point2d(0, size.height)})
        worst = std::max(worst, cv::norm(apply(H, c) - c));
    return worst;
}

// Frames 0 and 25 (one second apart) of the static-camera clip, decoded once.
struct ClipFrames {
    // Both stay empty when the clip cannot be opened, and second also when it has fewer than 26
    // readable frames. Since second is set only after first, a non-empty second means both are
    // there.
    cv::Mat first, second;
    ClipFrames() {
        cv::VideoCapture cap((test_support::data_dir() / "video" / "amateur_left.mp4").string());
        if (!cap.isOpened()) return;
        cv::Mat f;
        for (int i = 0; i <= 25 && cap.read(f); ++i) {
            // cap.read may decode into the same buffer again, so without clone the stored picture
            // could change with later frames.
            if (i == 0) first = f.clone();
            if (i == 25) second = f.clone();
        }
    }
};
// Decodes on the first call and then hands out the same pictures, so tests must treat them as
// read-only.
const ClipFrames& clip() {
    static const ClipFrames frames;
    return frames;
}

// Identity projection: field metres are image pixels.
const video::FieldToImage kIdentity = [](cv::Point2d xy) { return std::optional<cv::Point2d>(xy); };

// The colour is in blue, green, red order, so this is a red of 200. With kIdentity, x and y can be
// read directly as pixels.
PrevPlayerRecord record(double x, double y, std::optional<std::string> label,
                        std::string role = "team_a") {
    return PrevPlayerRecord{std::move(label), std::move(role), people::Bgr{0, 0, 200},
                            cv::Point2d(x, y)};
}

TEST(FrameHomography, StaticCameraIsNearIdentity) {
    ASSERT_FALSE(clip().second.empty()) << "cannot decode the clip";
    test_support::CaptureDiag cap;
    const auto H = video::estimate_frame_homography(clip().first, clip().second);
    ASSERT_TRUE(H) << cap.text();
    EXPECT_LT(max_corner_move(*H, clip().first.size()), 2.0);
    ASSERT_EQ(cap.lines().size(), 1u);
    // rfind with start position 0 can only match at the beginning, so this is a prefix check that
    // leaves the fit's numbers free.
    EXPECT_EQ(cap.lines()[0].rfind("[align] ORB homography fit: ", 0), 0u) << cap.lines()[0];
}

TEST(FrameHomography, RecoversASyntheticPan) {
    ASSERT_FALSE(clip().first.empty());
    const cv::Mat& prev = clip().first;
    // The camera pans: the new picture shows everything 37 px left and 21 px down.
    const cv::Point2d shift(-37, 21);
    cv::Mat next;
    // Forward map from prev to next: the point (400, 700) shows up at (363, 721). The homography
    // under test must run in the same direction.
    const cv::Matx23d T(1, 0, shift.x, 0, 1, shift.y);
    cv::warpAffine(prev, next, T, prev.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT);
    test_support::CaptureDiag cap;
    const auto H = video::estimate_frame_homography(prev, next);
    ASSERT_TRUE(H) << cap.text();
    // Points well inside the picture, spread out so that a wrong scale or rotation would show up
    // as well as a wrong shift.
    for (cv::Point2d p : {cv::Point2d(400, 700), cv::Point2d(1536, 864), cv::Point2d(2600, 1200),
                          cv::Point2d(1000, 1500)}) {
        const cv::Point2d moved = apply(*H, p) - p;
        EXPECT_NEAR(moved.x, shift.x, 1.0) << p;
        EXPECT_NEAR(moved.y, shift.y, 1.0) << p;
    }
}

TEST(FrameHomography, FeaturelessPicturesGiveNoFit) {
    const cv::Mat flat(720, 1280, CV_8UC3, cv::Scalar(40, 140, 40));
    test_support::CaptureDiag cap;
    EXPECT_FALSE(video::estimate_frame_homography(flat, flat));
    // Compared before the empty-picture call below, so only the output of the flat pair counts
    // here.
    EXPECT_EQ(cap.lines(), std::vector<std::string>{"[align] too few ORB keypoints"});
    EXPECT_FALSE(video::estimate_frame_homography(cv::Mat(), flat));
}

// On this 100 by 80 picture a player is carried only when the projected foot lies on it, edges
// included. Ghosts reach 40 px further out: x = 140 is kept and 141 dropped, y = -40 is kept and
// 121 dropped.
TEST(CarryOver, BoundsOfCarriedPlayersAndGhosts) {
    const cv::Size img(100, 80);
    struct Case {
        double x, y;
        bool carried, ghost;
    };
    const std::vector<Case> cases = {
        {50, 40, true, true},    {-30, 40, false, true},  {-50, 40, false, false},
        {100, 80, true, true},   {0, 0, true, true},      {140, 40, false, true},
        {141, 40, false, false}, {50, 121, false, false}, {50, -40, false, true},
    };
    for (const auto& c : cases) {
        const auto p = video::make_carryover(record(c.x, c.y, "7"), img, kIdentity);
        EXPECT_EQ(p.has_value(), c.carried) << c.x << "," << c.y;
        EXPECT_EQ(video::build_ghosts({record(c.x, c.y, "7")}, img, kIdentity).size(),
                  c.ghost ? 1u : 0u)
            << c.x << "," << c.y;
    }
    // The foot is cut down to whole pixels, not rounded: (50.9, 40.7) becomes (50, 40).
    const auto p = video::make_carryover(record(50.9, 40.7, std::nullopt, "ball"), img, kIdentity);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->foot, cv::Point(50, 40));
    // A box made up around the foot: 15 px to either side and 60 px up, so x runs from 35 to 65
    // and y from -20 to 40. It is not clipped to the picture.
    EXPECT_EQ(p->bbox, (people::Box{35, -20, 65, 40}));
    // Also derived from the foot: 10 px to either side, from 50 px to 20 px above it.
    EXPECT_EQ(p->torso, (people::Box{40, -10, 60, 20}));
    EXPECT_EQ(p->conf, 0.5);
    EXPECT_EQ(p->color_label, "carried");
    EXPECT_EQ(p->role, "ball");
    EXPECT_FALSE(p->label);
    EXPECT_TRUE(p->is_carried_over());
    EXPECT_EQ(p->team_color, (people::Bgr{0, 0, 200}));
    // A record that cannot be projected is neither carried nor ghosted.
    const video::FieldToImage none = [](cv::Point2d) { return std::optional<cv::Point2d>(); };
    EXPECT_FALSE(video::make_carryover(record(5, 5, "1"), img, none));
    EXPECT_TRUE(video::build_ghosts({record(5, 5, "1")}, img, none).empty());

    const auto ghosts = video::build_ghosts({record(-30.5, 10.25, "9", "team_b")}, img, kIdentity);
    ASSERT_EQ(ghosts.size(), 1u);
    EXPECT_EQ(ghosts[0].label, "9");
    EXPECT_EQ(ghosts[0].role, "team_b");
    // The hex string is in red, green, blue order, so the stored (0, 0, 200) becomes c8, 00, 00.
    EXPECT_EQ(ghosts[0].color_hex, "#c80000");
    EXPECT_EQ(ghosts[0].img_x, -30.5);  // not truncated
    EXPECT_EQ(ghosts[0].field_y, 10.25);
}

TEST(CarryOver, OverlayIsTheAlignedPreviousPictureDimmedWithDots) {
    cv::Mat prev(120, 160, CV_8UC3, cv::Scalar(200, 200, 200));
    const cv::Mat next(120, 160, CV_8UC3, cv::Scalar(0, 0, 0));
    // A 20 px shift to the right: the overlay's left 20 columns are border.
    const cv::Matx33d H(1, 0, 20, 0, 1, 0, 0, 0, 1);
    // The second record sits at x = 160, one past the last column, so a dot on the picture's edge
    // is drawn too.
    const auto url = video::build_prev_overlay(
        prev, H, {record(100, 60, "7"), record(160, 60, "8"), record(30, 90, std::nullopt, "ball")},
        next, kIdentity);
    ASSERT_TRUE(url);
    const cv::Mat img = test_support::decode_jpeg_data_url(*url);
    ASSERT_EQ(img.size(), next.size());
    EXPECT_LT(cv::norm(cv::Vec3d(img.at<cv::Vec3b>(10, 5))), 20.0);  // black border
    // Row 10, column 60 of the overlay comes from column 40 of prev, because H shifts it 20 px to
    // the right.
    EXPECT_NEAR(img.at<cv::Vec3b>(10, 60)[1], 170, 6);               // 200 x 0.85, grey
    // The dot is at the record's own projected position. H moves only the picture, so the 20 px
    // shift is not added to x = 100.
    EXPECT_NEAR(img.at<cv::Vec3b>(60, 100 + 8)[2], 200, 30);         // the red dot
    // Blue is what tells the dot from the picture: the dimmed grey is 170 in every channel, which
    // the red check alone would still accept.
    EXPECT_NEAR(img.at<cv::Vec3b>(60, 100 + 8)[0], 0, 30);
    // The record's colour has no blue in it, so a value near 245 shows that the ball role
    // overrides the record's colour.
    EXPECT_NEAR(img.at<cv::Vec3b>(90 + 5, 30)[0], 245, 20);  // the light ball
    EXPECT_FALSE(video::build_prev_overlay(cv::Mat(), H, {}, next, kIdentity));
}

TEST(CarryOver, OverlayOfALargeFrameIsKeptToAScreensWidth) {
    // Every frame of a queue keeps its overlay: at the clip's full size each
    // held a megabyte.
    const cv::Mat prev(1728, 3072, CV_8UC3, cv::Scalar(200, 200, 200));
    const cv::Mat next(1728, 3072, CV_8UC3, cv::Scalar(0, 0, 0));
    const auto url = video::build_prev_overlay(prev, cv::Matx33d::eye(), {record(1500, 900, "7")},
                                               next, kIdentity);
    ASSERT_TRUE(url);
    const cv::Mat img = test_support::decode_jpeg_data_url(*url);
    EXPECT_EQ(img.cols, video::kOverlayMaxSide);
    // Multiplying before dividing matters in integer arithmetic: 1728 / 3072 on its own would be
    // 0.
    EXPECT_EQ(img.rows, video::kOverlayMaxSide * 1728 / 3072);
    // The dot is where the player stood, at the overlay's scale.
    const double k = double(video::kOverlayMaxSide) / 3072;
    // at takes the row first, so y comes before x. The 8 px offset from the dot's centre is scaled
    // along with the position.
    EXPECT_NEAR(img.at<cv::Vec3b>(int(900 * k), int((1500 + 8) * k))[2], 200, 40);
}

// With a lens the alignment holds between undistorted pictures: the previous
// picture is resampled through the lens, not warped as raw pixels.
TEST(CarryOver, OverlayFollowsTheLens) {
    const auto lens = pitch::LensDistortion::for_image({640, 480}, -0.3);
    cv::Mat prev(480, 640, CV_8UC3, cv::Scalar(0, 0, 0));
    const cv::Point2d mark(560, 420);  // near a corner, where the lens bends most
    // A white 7 by 7 square from 557 to 563 and 417 to 423, centred on the mark.
    cv::rectangle(prev, cv::Rect(cv::Point(557, 417), cv::Size(7, 7)), cv::Scalar::all(255),
                  cv::FILLED);
    const cv::Mat next(480, 640, CV_8UC3, cv::Scalar(0, 0, 0));
    // Passes no records, so no dot can be mistaken for the mark. ASSERT macros cannot be used in a
    // lambda that returns a value, hence EXPECT and an empty picture on failure.
    auto overlay = [&](const cv::Matx33d& H) {
        const auto url = video::build_prev_overlay(prev, H, {}, next, kIdentity, lens);
        EXPECT_TRUE(url);
        return url ? test_support::decode_jpeg_data_url(*url) : cv::Mat();
    };
    // Mean green over 3 by 3 pixels, which evens out JPEG noise. The point must lie at least one
    // pixel inside the picture.
    auto brightness = [](const cv::Mat& img, cv::Point2d p) {
        return cv::mean(img(cv::Rect(cv::Point(int(p.x) - 1, int(p.y) - 1), cv::Size(3, 3))))[1];
    };
    // No motion: the picture stays where it was.
    EXPECT_GT(brightness(overlay(cv::Matx33d::eye()), mark), 150);
    // A pan of 40 px in the undistorted picture moves the mark to where the
    // lens puts it, not 40 px along in the photo.
    const cv::Matx33d pan(1, 0, -40, 0, 1, -25, 0, 0, 1);
    // The expected position takes the full route: photo to undistorted picture, pan there, then
    // back through the lens.
    const cv::Point2d u = lens.undistort(mark);
    const cv::Point2d moved = lens.distort(u + cv::Point2d(-40, -25));
    // If the two candidate positions were closer, the bright and the dark check below could both
    // land on the same square.
    ASSERT_GT(cv::norm(moved - (mark + cv::Point2d(-40, -25))), 6.0) << "the lens must matter here";
    const cv::Mat panned = overlay(pan);
    EXPECT_GT(brightness(panned, moved), 150);
    // Stays dark only if the pan was not applied to raw photo pixels.
    EXPECT_LT(brightness(panned, mark + cv::Point2d(-40, -25)), 60);
}

// ---- through the session, on real frames --------------------------------------------------

struct InheritFixture : ::testing::Test {
    // Declared before api, so it is destroyed after it and the session never outlives the
    // directory object.
    test_support::TempDir dir;
    fs::path frame_a, frame_b;
    session::Api api;
    // Maps pixels of the first frame to plane coordinates; its inverse gives the pixel of a plane
    // point.
    cv::Matx33d H_a;

    void SetUp() override {
        ASSERT_FALSE(clip().second.empty());
        frame_a = dir.path() / "frame_0000000.jpg";
        frame_b = dir.path() / "frame_0001000.jpg";
        ASSERT_TRUE(cv::imwrite(frame_a.string(), clip().first));
        ASSERT_TRUE(cv::imwrite(frame_b.string(), clip().second));
        api.set_video_queue(dir.path() / "amateur_left.mp4", dir.path(),
                            {frame_a.string(), frame_b.string()});
        api.update_settings({{"pitch_w", 105}, {"pitch_h", 68}, {"enhance", false}});

        // The annotated points of the static camera calibrate the first frame.
        std::vector<cv::Point2d> img, plane;
        for (const auto& k :
             dfl::load_video_frames(test_support::data_dir() / "video").at(0).points) {
            // The two lists are matched by index, so every image point needs its plane point
            // pushed in the same step.
            img.push_back(k.image);
            plane.push_back(pitch::field_to_plane(k.field, dfl::kPitchWidth));
        }
        // The default method is a least-squares fit over all pairs without outlier rejection. It
        // needs at least four pairs.
        H_a = cv::Matx33d(cv::findHomography(img, plane));
    }

    void calibrate_first_frame() {
        auto st = api.load_image(frame_a.string());
        ASSERT_FALSE(st.contains("error")) << st.dump();
        test_support::edit_frame(api, [&](model::FrameSnapshot& f) {
            f.homography = H_a;
            // 12 plane units per metre: 105 x 12 = 1260 and 68 x 12 = 816.
            f.plane_size = cv::Size2d(1260, 816);
            f.landmarks.set("Centre spot", {cv::Point2d(52.5, 34), centre_spot()});
            // A landmark holds its field position first, then its pixel. Field y runs opposite to
            // plane y, so field (0, 68) is plane (0, 0).
            f.landmarks.set("Far-left corner",
                            {cv::Point2d(0, 68), apply(H_a.inv(), cv::Point2d(0, 0))});
        });
    }

    // The centre spot (plane 630, 408) in the first frame.
    cv::Point2d centre_spot() const { return apply(H_a.inv(), cv::Point2d(630, 408)); }
};

TEST_F(InheritFixture, StaticCameraCarriesPlayersOntoTheirPixels) {
    calibrate_first_frame();
    const std::vector<cv::Point> feet{{900, 1100}, {1600, 950}, {2300, 1300}, {1200, 1500}};
    for (const auto& f : feet) ASSERT_FALSE(api.add_player(f.x, f.y, "red").contains("error"));
    // Gives one player no label and one the ball role, so both special cases go through the
    // carry-over along with ordinary players.
    test_support::edit_frame(api, [](model::FrameSnapshot& f) {
        f.players[1].label = std::nullopt;
        f.players[2].role = "ball";
    });

    // Started only now, so that output from the setup steps is not captured.
    test_support::CaptureDiag cap;
    const auto st = api.load_image(frame_b.string(), true);
    ASSERT_FALSE(st.contains("error")) << st.dump();
    const auto lines = cap.lines();
    ASSERT_GE(lines.size(), 2u) << cap.text();
    // Only the last two lines are pinned down; loading may print others before them.
    EXPECT_EQ(lines[lines.size() - 2].rfind("[align] ORB homography fit: ", 0), 0u) << cap.text();
    EXPECT_EQ(lines.back(),
              "[queue] inherit: ORB-aligned \u2192 2 landmarks, viewport shift compensated");

    EXPECT_TRUE(st["has_homography"].get<bool>());
    // The homography is inherited, but the new frame does not count as calibrated.
    EXPECT_FALSE(st["has_calibration"].get<bool>());
    ASSERT_EQ(st["players"].size(), feet.size());
    for (std::size_t i = 0; i < feet.size(); ++i) {
        const auto& p = st["players"][i];
        EXPECT_EQ(p["id"], static_cast<int>(i));
        EXPECT_TRUE(p["carried_over"].get<bool>());
        EXPECT_EQ(p["color_label"], "carried");
        // The camera does not move, so each foot should return to its own pixel. The slack covers
        // the alignment error and the cut to whole pixels.
        EXPECT_NEAR(p["foot_x"].get<int>(), feet[i].x, 2) << i;
        EXPECT_NEAR(p["foot_y"].get<int>(), feet[i].y, 2) << i;
    }
    EXPECT_TRUE(st["players"][1]["label"].is_null());
    EXPECT_EQ(st["players"][2]["role"], "ball");
    // A player on the picture yields a ghost as well as a carried player.
    EXPECT_EQ(st["ghosts"].size(), feet.size());
    ASSERT_TRUE(st["prev_frame_overlay_b64"].is_string());
    ASSERT_EQ(st["landmarks"].size(), 2u);
    EXPECT_NEAR(st["landmarks"][0]["img_x"].get<double>(), centre_spot().x, 2.0);
    EXPECT_NEAR(st["landmarks"][0]["img_y"].get<double>(), centre_spot().y, 2.0);
    EXPECT_EQ(st["pitch_polygon"].size(), 4u);
}

TEST_F(InheritFixture, ManualDiagramPositionIsCarriedButNotKept) {
    calibrate_first_frame();
    ASSERT_FALSE(api.add_player(1600, 950, "red").contains("error"));
    test_support::edit_frame(api, [](model::FrameSnapshot& f) {
        // Contradicts the foot at (1600, 950) on purpose, so the result shows which of the two
        // positions was carried.
        f.players[0].field_xy_override = cv::Point2d(52.5, 34);  // the centre spot
    });
    const auto st = api.load_image(frame_b.string(), true);
    ASSERT_EQ(api.frame_state().players.size(), 1u);
    // The override decides where the new foot lands, and is then dropped, so the foot is the
    // position that remains.
    EXPECT_FALSE(api.frame_state().players[0].field_xy_override);
    EXPECT_NEAR(api.frame_state().players[0].foot.x, centre_spot().x, 3.0);
    EXPECT_NEAR(api.frame_state().players[0].foot.y, centre_spot().y, 3.0);
}

TEST_F(InheritFixture, StraightCopyWhenThePicturesHaveNoFeatures) {
    // Neither file is in the list given to set_video_queue, but both lie in its directory, and
    // inheritance still takes place.
    const fs::path flat_a = dir.path() / "frame_0002000.jpg",
                   flat_b = dir.path() / "frame_0003000.jpg";
    ASSERT_TRUE(cv::imwrite(flat_a.string(), cv::Mat(360, 640, CV_8UC3, cv::Scalar(40, 140, 40))));
    ASSERT_TRUE(cv::imwrite(flat_b.string(), cv::Mat(360, 640, CV_8UC3, cv::Scalar(40, 140, 40))));
    ASSERT_FALSE(api.load_image(flat_a.string()).contains("error"));
    test_support::edit_frame(api, [](model::FrameSnapshot& f) {
        f.homography = cv::Matx33d(2, 0, 0, 0, 2, 0, 0, 0, 1);
        // Made-up points, easy to recognise when they come back unchanged.
        f.src_quad = std::vector<cv::Point2f>{{1, 2}, {3, 4}, {5, 6}, {7, 8}};
        f.landmarks.set("Centre spot", {cv::Point2d(40, 25), cv::Point2d(240, 150)});
    });
    ASSERT_FALSE(api.add_player(320, 180, "red").contains("error"));

    test_support::CaptureDiag cap;
    const auto st = api.load_image(flat_b.string(), true);
    EXPECT_EQ(
        cap.lines(),
        (std::vector<std::string>{
            "[align] too few ORB keypoints",
            "[queue] inherited as straight copy (ORB alignment unavailable) \u2014 1 landmarks"}));
    // Without an alignment nothing is shifted, so these comparisons are exact, with no tolerance.
    EXPECT_EQ(api.frame_state().src_quad,
              (std::vector<cv::Point2f>{{1, 2}, {3, 4}, {5, 6}, {7, 8}}));
    EXPECT_EQ(api.frame_state().landmarks.find("Centre spot")->image, cv::Point2d(240, 150));
    ASSERT_EQ(api.frame_state().players.size(), 1u);
    EXPECT_EQ(api.frame_state().players[0].foot, cv::Point(320, 180));
}

TEST_F(InheritFixture, PhotoOutsideTheQueueDoesNotInherit) {
    test_support::TempDir elsewhere;
    const fs::path photo = elsewhere.path() / "photo.jpg";
    ASSERT_TRUE(cv::imwrite(photo.string(), cv::Mat(360, 640, CV_8UC3, cv::Scalar(40, 140, 40))));
    ASSERT_FALSE(api.load_image(photo.string()).contains("error"));
    // Gives the photo a homography and, below, a player. Without something to inherit, the empty
    // result would prove nothing.
    test_support::edit_frame(api,
                             [](model::FrameSnapshot& f) { f.homography = cv::Matx33d::eye(); });
    ASSERT_FALSE(api.add_player(10, 10, "red").contains("error"));
    test_support::CaptureDiag cap;
    // The target is in the queue and inheritance is requested; the photo loaded before it is the
    // only reason to skip.
    const auto st = api.load_image(frame_a.string(), true);
    EXPECT_EQ(cap.lines(),
              std::vector<std::string>{
                  "[inherit] skipped \u2014 previous frame is not from this video's queue"});
    EXPECT_TRUE(st["players"].empty());
    EXPECT_FALSE(st["has_homography"].get<bool>());
}

TEST_F(InheritFixture, LandmarksWithoutHomographyCarryNothing) {
    ASSERT_FALSE(api.load_image(frame_a.string()).contains("error"));
    test_support::edit_frame(api, [](model::FrameSnapshot& f) {
        f.landmarks.set("Centre spot", {cv::Point2d(52.5, 34), cv::Point2d(1500, 1000)});
    });
    // Confirms that the landmark was stored, so its absence after the next load is down to the
    // missing homography.
    ASSERT_EQ(api.frame_state().landmarks.size(), 1u);
    const auto st = api.load_image(frame_b.string(), true);
    EXPECT_TRUE(st["landmarks"].empty());
    EXPECT_FALSE(st["has_homography"].get<bool>());
    EXPECT_TRUE(st["ghosts"].empty());
}

}  // namespace
