// The pitch found without clicks: synthetic pitches drawn through a known
// homography, a photo with no painted lines, and real broadcast frames.
#include "calibration/pitch_search.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>
#include <random>
#include <string>
#include <vector>

#include "calibration/search_lines.hpp"
#include "imaging/intake.hpp"
#include "people/player.hpp"
#include "pitch/pitch_line_model.hpp"
#include "support/dfl_keypoints.hpp"
#include "support/temp_dir.hpp"

using namespace calibration;

namespace {

constexpr double kL = 105.0, kW = 68.0;

// A broadcast-like view of the left half: image points of four field points.
cv::Matx33d true_plane_to_image() {
    const std::vector<cv::Point2f> field = {{0, 68}, {52.5f, 68}, {52.5f, 0}, {0, 0}};
    const std::vector<cv::Point2f> image = {{330, 150}, {1210, 135}, {1330, 690}, {-260, 700}};
    std::vector<cv::Point2f> plane;
    for (const auto& f : field) {
        const cv::Point2d p = pitch::field_to_plane(f, kW);
        plane.emplace_back(float(p.x), float(p.y));
    }
    return cv::Matx33d(cv::getPerspectiveTransform(plane, image));
}

// Where the true homography puts a field point (metres) in the picture.
cv::Point2d field_to_image(const cv::Point2d& field) {
    const cv::Point2d p = pitch::field_to_plane(field, kW);
    const cv::Vec3d v = true_plane_to_image() * cv::Vec3d(p.x, p.y, 1);
    return {v[0] / v[2], v[1] / v[2]};
}

cv::Point pixel(const cv::Point2d& p) {
    return {int(std::lround(p.x)), int(std::lround(p.y))};
}

// Camera noise: a normal spread of 12 grey levels on every channel.
void add_noise(cv::Mat& img) {
    cv::Mat n(img.size(), CV_16SC3);
    cv::randn(n, 0, 12);
    cv::Mat f;
    img.convertTo(f, CV_16SC3);
    f += n;
    f.convertTo(img, CV_8UC3);
}

struct Scene {
    bool noise = false, blobs = false;
    std::string missing;  // a model line left unpainted
};

// Green grass with the pitch's lines painted through the homography.
cv::Mat draw_scene(const Scene& s) {
    // Stands beyond the pitch, grass on it and 4 m around it.
    cv::Mat img(720, 1280, CV_8UC3, cv::Scalar(70, 60, 150));
    {
        std::vector<cv::Point> grass;
        for (const cv::Point2d f :
             {cv::Point2d(-4, 72), cv::Point2d(109, 72), cv::Point2d(109, -4), cv::Point2d(-4, -4)})
            grass.push_back(pixel(field_to_image(f)));
        cv::fillConvexPoly(img, grass, cv::Scalar(40, 125, 45));
    }
    for (const auto& line : pitch::pitch_line_model({kL, kW})) {
        if (line.name == s.missing) continue;
        std::vector<cv::Point> pts;
        const std::size_t n = line.field.size();
        const std::size_t segs = line.closed ? n : n - 1;
        for (std::size_t k = 0; k < segs; ++k)
            for (int t = 0; t <= 40; ++t) {
                const cv::Point2d f =
                    line.field[k] + (line.field[(k + 1) % n] - line.field[k]) * (t / 40.0);
                pts.push_back(pixel(field_to_image(f)));
            }
        cv::polylines(img, pts, false, cv::Scalar(235, 240, 240), 3, cv::LINE_AA);
    }
    std::mt19937 rng(7);
    if (s.blobs) {
        std::uniform_int_distribution<int> x(0, 1279), y(120, 719);
        for (int k = 0; k < 25; ++k) {
            const cv::Point c(x(rng), y(rng));
            cv::ellipse(img, c, {9, 24}, 0, 0, 360,
                        k % 2 ? cv::Scalar(30, 30, 200) : cv::Scalar(230, 230, 230), cv::FILLED);
        }
    }
    if (s.noise) add_noise(img);
    return img;
}

// Mean distance, in metres, between where the found and the true
// homographies put a grid of field points that the photo shows.
double mean_error_m(const cv::Matx33d& found, cv::Size size) {
    double sum = 0;
    int n = 0;
    for (double x = 0; x <= 52.5; x += 3.5)
        for (double y = 0; y <= 68; y += 4) {
            const cv::Point2d plane = pitch::field_to_plane({x, y}, kW);
            const cv::Point2d img = field_to_image({x, y});
            if (img.x < 0 || img.y < 0 || img.x >= size.width || img.y >= size.height) continue;
            const cv::Vec3d q = found * cv::Vec3d(img.x, img.y, 1);
            sum += cv::norm(cv::Point2d(q[0] / q[2], q[1] / q[2]) - plane) / pitch::SCALE_PX_PER_M;
            ++n;
        }
    return n ? sum / n : INFINITY;
}

// Median distance, in metres, between where `H` puts a frame's annotated
// points and where they are; infinite without points.
double median_error_m(const pitch::CameraModel& camera, const dfl::Frame& frame, double sx) {
    std::vector<double> errors;
    for (const auto& p : frame.points) {
        const cv::Point2d plane = camera.image_to_plane(p.image * sx);
        const cv::Point2d field(plane.x / pitch::SCALE_PX_PER_M,
                                kW - plane.y / pitch::SCALE_PX_PER_M);
        errors.push_back(cv::norm(field - p.field));
    }
    if (errors.empty()) return INFINITY;
    std::nth_element(errors.begin(), errors.begin() + long(errors.size() / 2), errors.end());
    return errors[errors.size() / 2];
}

}  // namespace

TEST(PitchSearch, FindsADrawnPitchWithinAFifthOfAMetre) {
    const struct {
        const char* what;
        Scene scene;
    } cases[] = {
        {"lines only", {}},
        {"noise", {true, false, ""}},
        {"noise and players", {true, true, ""}},
        {"no goal-area lines on the left", {true, false, "left goal area"}},
        {"no halfway line", {false, true, "halfway line"}},
    };
    for (const auto& c : cases) {
        const cv::Mat img = draw_scene(c.scene);
        const calibration::PitchSearchResult r = calibration::find_pitch(img, {kL, kW});
        EXPECT_TRUE(r.found) << c.what << ": " << r.summary;
        EXPECT_GE(r.confidence, 0.5) << c.what;
        ASSERT_TRUE(r.has_candidate) << c.what;
        EXPECT_LE(mean_error_m(r.plane_from_image, img.size()), 0.2) << c.what;
    }
}

TEST(PitchSearch, GrassWithoutLinesGivesNoPitch) {
    cv::Mat img(720, 1280, CV_8UC3, cv::Scalar(40, 125, 45));
    add_noise(img);
    const calibration::PitchSearchResult r = calibration::find_pitch(img, {kL, kW});
    EXPECT_FALSE(r.found) << r.summary;
    EXPECT_LT(r.confidence, 0.5);
}

TEST(PitchSearch, CalibrationRecordOfAFoundPitchIsTrueScale) {
    const cv::Matx33d H = true_plane_to_image().inv();
    const calibration::Calibration c = calibration::pitch_search_calibration(H, 100, 64);
    EXPECT_EQ(c.plane_size, cv::Size2d(1200, 768));
    EXPECT_EQ(c.pitch_size, (pitch::PitchSize{100, 64}));
    EXPECT_EQ(c.scale, pitch::SCALE_PX_PER_M);
    EXPECT_EQ(c.plane_from_image, H);
    EXPECT_TRUE(c.lens.none());
    // A wide view's lens comes along, and the record maps as the camera did.
    const pitch::CameraModel wide(H, pitch::LensDistortion::for_image({1280, 720}, -0.3));
    const calibration::Calibration w = calibration::pitch_search_calibration(wide, 100, 64);
    EXPECT_EQ(w.camera(), wide);
}

// Every other annotated broadcast frame (22 of 44, from six matches): a pitch
// claimed is within a metre at the median of the annotated points, and at
// least as many are claimed as measured when this was written (18).
TEST(PitchSearch, RealBroadcastFramesClaimedOnlyWhereRight) {
    const auto frames = dfl::load_frames(test_support::data_dir() / "dfl_pitch_keypoints");
    ASSERT_EQ(frames.size(), 44u);
    int tried = 0, claimed = 0;
    for (std::size_t i = 0; i < frames.size(); i += 2) {
        const dfl::Frame& frame = frames[i];
        const auto photo = imaging::read_image(frame.image_path, imaging::MAX_IMAGE_DIM);
        ASSERT_TRUE(photo.has_value()) << frame.image_path;
        ++tried;
        const calibration::PitchSearchResult r = calibration::find_pitch(*photo, {kL, kW});
        if (!r.found) continue;
        ++claimed;
        EXPECT_LE(median_error_m(r.camera(), frame, double(photo->cols) / frame.size.width), 1.0)
            << frame.image_path.stem() << ": " << r.summary;
    }
    EXPECT_EQ(tried, 22);
    EXPECT_GE(claimed, 18);
}

// A few frames of each set, as measured when this was written: close views
// of another broadcaster (World Cup 2022, 720p, saturated grass), frames of
// the training folder found only since the paint is judged against the
// photo's own grass, and a frame whose best candidate is wrong (31 m off),
// which stays refused. wc22jpn_0170 was once claimed 58 m off along the
// photo's bottom edge; it is found right since its faint lines count. The
// floodlit stadium whose yellow crowd and boards pass for grass (4b770a)
// was refused while its best candidate lay on the boards; with the paint
// also told by its lack of colour the right one wins there (drawn and
// checked by eye: those player frames carry no points), as it does on
// soft lines of the other matches nobody tuned on (4b770a, 798b45, 0a2d9b).
// Claims on the wide camera also carry the lens found with them.
TEST(PitchSearch, RealFramesOfEverySetFoundWhereRightAndRefusedWhereNot) {
    const struct {
        const char* set;
        const char* frame;
        bool found;
    } cases[] = {
        {"wc2022_pitch_keypoints", "wc22can_0400", true},
        {"wc2022_pitch_keypoints", "wc22jpn_0450", true},
        {"wc2022_pitch_keypoints", "wc22jpn_0170", true},
        {"wc2022_pitch_keypoints", "wc22jpn_0200", true},
        {"wc2022_pitch_keypoints", "wc22can_0120", false},
        // Close views found since thin lines that keep the grass's hue
        // count as paint: the halfway line and the circle with the faint far
        // touchline.
        {"wc2022_pitch_keypoints", "wc22jpn_0020", true},
        {"wc2022_pitch_keypoints", "wc22jpn_0290", true},
        {"dfl_pitch_keypoints", "55c9d1_5_7", false},
        {"dfl_pitch_keypoints_train", "ec783a_7_3", true},
        {"dfl_pitch_keypoints_train", "42ba34_9_5", true},
        {"dfl_pitch_keypoints", "cd987c_1_15", true},
        {"dfl_players", "4b770a_3_6", true},
        {"dfl_players", "4b770a_3_7", true},
        {"dfl_pitch_keypoints", "4b770a_7_9", true},
        {"dfl_pitch_keypoints", "798b45_7_9", true},
        {"dfl_pitch_keypoints_train", "0a2d9b_7_2", true},
        // The wide amateur camera: its lens bends the lines, found through
        // the lens their bend calls for (0.55 m at the median); the same
        // frame undistorted by another lens model keeps its lines straight,
        // lost at the scoring size and found on the paint at full size.
        {"video", "amateur_left_000000", true},
        {"video", "amateur_left_000000_undistorted", true},
    };
    std::map<std::string, std::vector<dfl::Frame>> sets;
    for (const auto& c : cases) {
        auto& frames = sets[c.set];
        const auto dir = test_support::data_dir() / c.set;
        if (frames.empty())
            frames =
                std::string(c.set) == "video" ? dfl::load_video_frames(dir) : dfl::load_frames(dir);
        const auto it = std::find_if(frames.begin(), frames.end(), [&](const dfl::Frame& f) {
            return f.image_path.stem() == c.frame;
        });
        ASSERT_NE(it, frames.end()) << c.frame;
        const auto photo = imaging::read_image(it->image_path, imaging::MAX_IMAGE_DIM);
        ASSERT_TRUE(photo.has_value()) << c.frame;
        const calibration::PitchSearchResult r = calibration::find_pitch(*photo, {kL, kW});
        EXPECT_EQ(r.found, c.found) << c.frame << ": " << r.summary;
        EXPECT_EQ(r.lens.none(), std::string(c.frame) != "amateur_left_000000") << c.frame;
        if (r.found && !it->points.empty()) {
            EXPECT_LE(median_error_m(r.camera(), *it, double(photo->cols) / it->size.width), 1.0)
                << c.frame;
        }
    }
}

// Where the search looks for paint: turf laid in stripes of two shades (two
// hue peaks with a valley between them) is grass in both, while a single
// shade with a small patch of another colour keeps its own band.
TEST(PitchSearchGrass, BothShadesOfStripedTurfAndNotAPatchOfAnotherHue) {
    const auto hsv_image = [](const std::vector<std::pair<int, int>>& bands) {
        // bands: (hue, width in columns), laid left to right over 400 columns.
        cv::Mat hsv(200, 400, CV_8UC3);
        int x = 0;
        while (x < hsv.cols)
            for (const auto& [hue, w] : bands) {
                const int end = std::min(hsv.cols, x + w);
                hsv.colRange(x, end).setTo(cv::Scalar(hue, 60, 110));
                x = end;
            }
        cv::Mat bgr;
        cv::cvtColor(hsv, bgr, cv::COLOR_HSV2BGR);
        return bgr;
    };
    const struct {
        std::vector<std::pair<int, int>> bands;
        double share_lo, share_hi;
        const char* what;
    } cases[] = {
        {{{48, 40}, {67, 40}}, 0.97, 1.0, "two shades in equal stripes: all grass"},
        {{{48, 30}, {67, 20}}, 0.97, 1.0, "the second shade narrower, still a clear peak"},
        {{{48, 380}, {67, 20}}, 0.0, 0.96, "a patch of another hue stays out"},
        {{{48, 40}, {90, 40}}, 0.0, 0.7, "hues too far apart are not one pitch"},
    };
    for (const auto& c : cases) {
        const cv::Mat grass = calibration::grass_region(hsv_image(c.bands));
        const double share = cv::countNonZero(grass) / double(grass.total());
        EXPECT_GE(share, c.share_lo) << c.what;
        EXPECT_LE(share, c.share_hi) << c.what;
    }
}

// The amateur camera's artificial turf, in stripes of two shades: the grass
// the search looks for paint on covers the pitch inside its annotated
// points (measured 0.98; 0.67 when the bluer stripes fell outside).
TEST(PitchSearchGrass, StripedTurfOfTheAmateurCameraIsGrassInBothShades) {
    const auto frames = dfl::load_video_frames(test_support::data_dir() / "video");
    const auto it = std::find_if(frames.begin(), frames.end(), [](const dfl::Frame& f) {
        return f.image_path.stem() == "amateur_left_000000";
    });
    ASSERT_NE(it, frames.end());
    const auto photo = imaging::read_image(it->image_path, imaging::MAX_IMAGE_DIM);
    ASSERT_TRUE(photo.has_value());
    const double sc = calibration::scoring_scale(photo->size());
    cv::Mat small;
    cv::resize(*photo, small, cv::Size(), sc, sc, cv::INTER_AREA);
    const cv::Mat grass = calibration::grass_region(small);
    std::vector<cv::Point> pts, hull;
    for (const auto& p : it->points)
        pts.emplace_back(int(std::lround(p.image.x * sc)), int(std::lround(p.image.y * sc)));
    cv::convexHull(pts, hull);
    cv::Mat inside(small.size(), CV_8U, cv::Scalar(0));
    cv::fillConvexPoly(inside, hull, cv::Scalar(255));
    const double share = cv::countNonZero(grass & inside) / double(cv::countNonZero(inside));
    EXPECT_GE(share, 0.9);
}

// Frames across the amateur clip, as taken and mirrored (the view of the
// other half, as the pair's other camera sees it): the static camera shares
// the annotated frame's points, so each claim is scored against them. Once a
// paint rule meant for broadcast grass also reached the wide view's paint,
// and these frames were refused.
TEST(PitchSearch, FramesAcrossTheAmateurClipFoundThroughTheLens) {
    const auto dir = test_support::data_dir() / "video";
    const std::vector<dfl::Frame> frames = dfl::load_video_frames(dir);
    const auto annotated = std::find_if(frames.begin(), frames.end(), [](const dfl::Frame& f) {
        return !f.video.empty() && f.video_frame_index >= 0 && !f.points.empty();
    });
    ASSERT_NE(annotated, frames.end());
    cv::VideoCapture clip((dir / annotated->video).string());
    ASSERT_TRUE(clip.isOpened());
    const struct {
        int index;
        bool mirrored;
    } cases[] = {{125, false}, {0, true}, {200, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "frame " << c.index << (c.mirrored ? " mirrored" : ""));
        clip.set(cv::CAP_PROP_POS_FRAMES, c.index);
        cv::Mat photo;
        ASSERT_TRUE(clip.read(photo));
        const dfl::Frame truth = c.mirrored ? dfl::mirrored(*annotated) : *annotated;
        if (c.mirrored) cv::flip(photo, photo, 1);
        const calibration::PitchSearchResult r = calibration::find_pitch(photo, {kL, kW});
        ASSERT_TRUE(r.found) << r.summary;
        EXPECT_LT(r.lens.k, -0.2);
        EXPECT_LE(median_error_m(r.camera(), truth, double(photo.cols) / truth.size.width), 1.0);
    }
}
