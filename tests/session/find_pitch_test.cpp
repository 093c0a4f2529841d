// "Find the pitch" in the session: on a real broadcast frame it places the
// landmarks it found and fits; on a photo without lines it says so and
// changes nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <opencv2/imgcodecs.hpp>

#include "session/api.hpp"
#include "session_fixtures.hpp"
#include "support/capture_diag.hpp"
#include "support/dfl_keypoints.hpp"
#include "support/temp_dir.hpp"

namespace {

using session::Api;
using session::json;

const dfl::Frame& keypoint_frame(const std::string& stem) {
    static const auto all = dfl::load_frames(test_support::data_dir() / "dfl_pitch_keypoints");
    for (const auto& f : all)
        if (f.image_path.stem() == stem) return f;
    throw std::runtime_error("no frame " + stem);
}

}  // namespace

TEST(FindPitch, RealFramePlacesFoundLandmarksFitsAndAgreesWithTheAnnotation) {
    auto script = std::make_shared<test_support::ScriptState>();
    Api api({}, {}, test_support::scripted_factory(script));
    test_support::CaptureDiag cap;
    api.update_settings({{"pitch_w", 105}, {"pitch_h", 68}});
    const dfl::Frame& frame = keypoint_frame("42ba34_0_14");
    ASSERT_FALSE(api.load_image(frame.image_path.string()).contains("error"));

    const json r = api.find_pitch();
    ASSERT_TRUE(r.value("ok", false)) << r.dump() << cap.text();
    EXPECT_GE(r["confidence"].get<double>(), 0.5);
    ASSERT_GE(r["found_names"].size(), 4u);
    EXPECT_EQ(r["landmarks"].size(), r["found_names"].size());
    EXPECT_EQ(r["n_total"], r["found_names"].size());
    EXPECT_NE(cap.text().find("[find-pitch] pitch found"), std::string::npos) << cap.text();
    // The fit puts every annotated point within a metre and a half of its place.
    ASSERT_TRUE(api.frame_state().homography.has_value());
    // The circle's 48 points, drawn as a curve when the lines called for a lens.
    const auto circle_points = r["ghost_grid"]["center_circle"].size();
    if (api.frame_state().homography->distorted())
        EXPECT_GT(circle_points, 48u);
    else
        EXPECT_EQ(circle_points, 48u);
    for (const auto& p : frame.points) {
        const auto field = api.project_foot_to_field(p.image);
        ASSERT_TRUE(field.has_value());
        EXPECT_LE(cv::norm(*field - p.field), 1.5) << p.name;
    }
}

// The wide amateur camera: its lines bend, and the pitch found through its
// lens reaches the session's fit with that lens.
TEST(FindPitch, WideAngleFrameIsFittedWithItsLens) {
    auto script = std::make_shared<test_support::ScriptState>();
    Api api({}, {}, test_support::scripted_factory(script));
    test_support::CaptureDiag cap;
    api.update_settings({{"pitch_w", 105}, {"pitch_h", 68}});
    const auto frames = dfl::load_video_frames(test_support::data_dir() / "video");
    const dfl::Frame& frame = frames.at(0);
    ASSERT_EQ(frame.image_path.filename(), "amateur_left_000000.jpg");
    ASSERT_FALSE(api.load_image(frame.image_path.string()).contains("error"));

    const json r = api.find_pitch();
    ASSERT_TRUE(r.value("ok", false)) << r.dump() << cap.text();
    ASSERT_TRUE(api.frame_state().homography.has_value());
    EXPECT_TRUE(api.frame_state().homography->distorted()) << cap.text();
    std::vector<double> errors;
    for (const auto& p : frame.points) {
        const auto field = api.project_foot_to_field(p.image);
        ASSERT_TRUE(field.has_value());
        errors.push_back(cv::norm(*field - p.field));
    }
    std::sort(errors.begin(), errors.end());
    EXPECT_LE(errors[errors.size() / 2], 1.0) << cap.text();
    EXPECT_LE(errors[errors.size() * 9 / 10], 2.0) << cap.text();
}

TEST(FindPitch, PhotoWithoutLinesSaysSoAndChangesNothing) {
    auto script = std::make_shared<test_support::ScriptState>();
    Api api({}, {}, test_support::scripted_factory(script));
    test_support::CaptureDiag cap;
    test_support::TempDir tmp;
    const cv::Mat grass = test_support::painted_photo({1280, 720}, {});
    const auto path = tmp.path() / "grass.png";
    ASSERT_TRUE(cv::imwrite(path.string(), grass));
    ASSERT_FALSE(api.load_image(path.string()).contains("error"));
    api.set_landmark("Center spot", 640, 360);

    const json r = api.find_pitch();
    ASSERT_TRUE(r.contains("error")) << r.dump();
    EXPECT_EQ(r.size(), 1u);
    EXPECT_EQ(r["error"],
              "No pitch found: the painted lines in this photo are not clear enough to place the "
              "pitch. Place the pitch points by hand.");
    const auto state = api.frame_state();
    EXPECT_EQ(state.landmarks.size(), 1u);
    EXPECT_FALSE(state.homography.has_value());
    EXPECT_EQ(script->calls, 0);
}

TEST(FindPitch, NoPhotoIsAnError) {
    Api api;
    EXPECT_EQ(api.find_pitch(), json({{"error", "No image loaded."}}));
}

TEST(FindPitch, NeverAnswersWithAHintAboutPointsTheUserDidNotPlace) {
    // Views of one end of the pitch where the search sees the goal line and
    // the areas: the points it took within the photo all lay on one line but
    // one, and the fit answered "Homography is degenerate … Most of your
    // landmarks are on a vertical line" about points nobody clicked. These
    // six frames (of the 162 training frames, the only ones it happened on)
    // now take further points until the pitch is pinned down, and are found.
    auto script = std::make_shared<test_support::ScriptState>();
    Api api({}, {}, test_support::scripted_factory(script));
    test_support::CaptureDiag cap;
    api.update_settings({{"pitch_w", 105}, {"pitch_h", 68}});
    const auto frames = dfl::load_frames(test_support::data_dir() / "dfl_pitch_keypoints_train");
    int found = 0;
    for (const char* stem :
         {"08fd33_0_10", "08fd33_0_6", "08fd33_0_9", "08fd33_4_8", "08fd33_4_9", "08fd33_6_2"}) {
        const auto f = std::find_if(frames.begin(), frames.end(), [&](const dfl::Frame& x) {
            return x.image_path.stem() == stem;
        });
        ASSERT_NE(f, frames.end()) << stem;
        ASSERT_FALSE(api.load_image(f->image_path.string()).contains("error"));
        const json r = api.find_pitch();
        if (r.contains("error")) {
            const std::string e = r["error"];
            EXPECT_EQ(e.rfind("No pitch found: ", 0), 0u) << stem << ": " << e;
            EXPECT_EQ(e.find("landmarks"), std::string::npos) << stem << ": " << e;
            // Nothing of the search is left behind.
            EXPECT_TRUE(api.frame_state().landmarks.empty()) << stem;
            EXPECT_FALSE(api.frame_state().homography.has_value()) << stem;
        } else {
            ++found;
            EXPECT_GE(r["found_names"].size(), 4u) << stem;
        }
    }
    EXPECT_GE(found, 5);
}
