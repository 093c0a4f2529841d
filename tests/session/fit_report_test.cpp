// What a fit says about its landmarks on real annotated frames: the refit
// after a pitch-size change, per-landmark residuals, and the pitch size the
// clicks fit best.
#include "calibration/fit_report.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>

#include "pitch/landmarks.hpp"
#include "session/api.hpp"
#include "session/operations.hpp"
#include "session_fixtures.hpp"
#include "support/capture_diag.hpp"
#include "support/dfl_keypoints.hpp"
#include "support/frame_clicks.hpp"
#include "support/temp_dir.hpp"

using test_support::clicks_of;
using test_support::sizes_the_pitch;
using test_support::well_spread;

namespace {

using nlohmann::json;
using session::Api;
using session::dispatch;

const std::vector<dfl::Frame>& frames() {
    static const std::vector<dfl::Frame> all =
        dfl::load_frames(test_support::data_dir() / "dfl_pitch_keypoints");
    return all;
}

// A session on the frame's photo (read, not loaded from a file path), with
// one player placed by hand so that fits keep it instead of detecting.
void open_frame(Api& api, const dfl::Frame& f) {
    const cv::Mat img = cv::imread(f.image_path.string());
    ASSERT_FALSE(img.empty());
    test_support::give_photo(api, img, f.image_path.string());
    dispatch(api, "add_player", json::array({960.0, 700.0, "green"}));
}

void place_all(Api& api, const dfl::Frame& f) {
    for (const auto& p : f.points) {
        if (!p.landmark) continue;
        ASSERT_FALSE(dispatch(api, "set_landmark", json::array({*p.landmark, p.image.x, p.image.y}))
                         .contains("error"));
    }
}

constexpr const char* kTuningMatches[] = {"2e57b9", "08fd33", "4b770a"};

// The matches the choice of size on the painted lines was tuned on; the
// others only report.
bool of_tuning_match(const dfl::Frame& f) {
    const std::string name = f.image_path.filename().string();
    return std::any_of(std::begin(kTuningMatches), std::end(kTuningMatches),
                       [&](const char* m) { return name.rfind(m, 0) == 0; });
}

const dfl::Frame& frame_with_circle() {
    for (const auto& f : frames())
        if (sizes_the_pitch(f)) return f;
    throw std::runtime_error("no annotated frame shows the centre circle");
}

}  // namespace

TEST(FitReport, RefitAfterAPitchSizeChangeEqualsAFreshFitAtThatSize) {
    const dfl::Frame& f = frame_with_circle();
    test_support::CaptureDiag quiet;
    Api changed;
    open_frame(changed, f);
    place_all(changed, f);  // clicked at the default 80 x 50 m
    const json at_default = dispatch(changed, "compute_user_homography", json::array());
    ASSERT_EQ(at_default["ok"], true);
    // The fit offers the size of the pitch in the photo (105 x 68 m), its
    // painted lines judging between the sizes the clicks fit alike.
    const json& offered = at_default["size_suggestion"];
    ASSERT_TRUE(offered.is_object()) << offered.dump();
    EXPECT_LE(std::abs(offered["pitch_w"].get<int>() - 105), 2) << offered.dump();
    EXPECT_LE(std::abs(offered["pitch_h"].get<int>() - 68), 2) << offered.dump();
    dispatch(changed, "update_settings", json::array({{{"pitch_w", 105}, {"pitch_h", 68}}}));
    const json refit = dispatch(changed, "compute_user_homography", json::array());

    Api fresh;
    dispatch(fresh, "update_settings", json::array({{{"pitch_w", 105}, {"pitch_h", 68}}}));
    open_frame(fresh, f);
    place_all(fresh, f);
    const json first = dispatch(fresh, "compute_user_homography", json::array());

    ASSERT_EQ(refit["ok"], true) << refit.dump();
    EXPECT_EQ(refit["ghost_grid"], first["ghost_grid"]);
    EXPECT_EQ(refit["residuals"], first["residuals"]);
    EXPECT_EQ(refit["spotgram_b64"], first["spotgram_b64"]);
    // The landmark list now names the points of the 105 x 68 m pitch.
    EXPECT_EQ(changed.full_state(false)["landmarks"], fresh.full_state(false)["landmarks"]);
}

TEST(FitReport, ResidualsNameTheLandmarkThatWasClickedWrong) {
    const dfl::Frame& f = frame_with_circle();
    test_support::CaptureDiag quiet;
    Api api;
    dispatch(api, "update_settings", json::array({{{"pitch_w", 105}, {"pitch_h", 68}}}));
    open_frame(api, f);
    place_all(api, f);
    const json good = dispatch(api, "compute_user_homography", json::array());
    ASSERT_EQ(good["ok"], true);
    const auto placed = api.full_state(false)["landmarks"];
    ASSERT_EQ(good["residuals"].size(), placed.size());
    EXPECT_EQ(good["disagreeing"], json::array()) << good["residuals"].dump();
    EXPECT_EQ(good["size_suggestion"], nullptr);

    // One corner clicked 120 px off: it alone disagrees.
    const std::string wrong = placed[0]["name"];
    dispatch(api, "move_landmark",
             json::array({wrong, placed[0]["img_x"].get<double>() + 120,
                          placed[0]["img_y"].get<double>() + 40}));
    const json bad = dispatch(api, "compute_user_homography", json::array());
    ASSERT_EQ(bad["ok"], true);
    EXPECT_EQ(bad["disagreeing"], json::array({wrong})) << bad["residuals"].dump();
    for (const auto& r : bad["residuals"]) {
        if (r["name"] == wrong) {
            EXPECT_GT(r["residual_m"].get<double>(), 3.0);
        }
    }
}

TEST(FitReport, FramesFittedAtTheDefaultSizeSuggestTheRealOne) {
    // Every annotated frame that can size the pitch, fitted at 80 x 50 m: by
    // the clicks alone, and with the photo's painted lines. Floors from the
    // measured figures (annotation noise moves the length most: the centre
    // circle alone fixes the scale), in percent of the frames.
    struct Case {
        bool photo;
        int percent_within2, percent_within5;
    };
    for (const Case& c : {Case{false, 70, 95}, Case{true, 92, 97}}) {
        int tried = 0, within2 = 0, within5 = 0, tuning = 0, tuning_within2 = 0;
        for (const auto& f : frames()) {
            if (!sizes_the_pitch(f)) continue;
            ++tried;
            const cv::Mat photo = c.photo ? cv::imread(f.image_path.string()) : cv::Mat();
            ASSERT_EQ(photo.empty(), !c.photo) << f.image_path;
            const auto s = calibration::suggest_pitch_size(clicks_of(f, 80, 50), 80, 50, {}, photo);
            const int off = s ? std::max(std::abs(s->length - 105), std::abs(s->width - 68)) : 999;
            within2 += off <= 2;
            within5 += off <= 5;
            // The matches the choice was tuned on, reported apart.
            if (of_tuning_match(f)) {
                ++tuning;
                tuning_within2 += off <= 2;
            }
            // At the real size nothing is suggested.
            EXPECT_FALSE(calibration::suggest_pitch_size(clicks_of(f, 105, 68), 105, 68, {}, photo))
                << f.image_path.filename();
        }
        std::printf(
            "size suggestion at 80 x 50 %s: %d frames, %d within 2 m of 105 x 68, %d within 5 m "
            "(tuning matches: %d of %d within 2 m)\n",
            c.photo ? "with the photo" : "from the clicks alone", tried, within2, within5,
            tuning_within2, tuning);
        ASSERT_GE(tried, 20);
        EXPECT_GE(within2 * 100, tried * c.percent_within2) << "photo " << c.photo;
        EXPECT_GE(within5 * 100, tried * c.percent_within5) << "photo " << c.photo;
    }
}

TEST(FitReport, ASmallerRealPitchIsNotTakenForTheStandardOne) {
    // Each frame's camera looking at a smaller pitch: the clicks are that
    // pitch's landmarks seen through the frame's fit at 105 x 68 m. Floors are
    // the measured shares of suggestions within 2 m.
    struct Case {
        int length, width, percent_within2;
    };
    for (const Case& real : {Case{100, 64, 70}, Case{90, 60, 75}}) {
        int tried = 0, suggested = 0, taken_for_standard = 0, within2 = 0;
        for (const auto& f : frames()) {
            if (!sizes_the_pitch(f)) continue;
            const auto standard = clicks_of(f, 105, 68);
            std::vector<cv::Point2d> field, image;
            for (const auto& [name, lm] : standard) {
                field.push_back(lm.field);
                image.push_back(lm.image);
            }
            const cv::Mat H = cv::findHomography(field, image, 0);
            ASSERT_FALSE(H.empty());
            // Each click moves by where the smaller pitch puts its landmark, so
            // the clicks keep the annotation's own error.
            calibration::LandmarkMap smaller;
            for (const auto& [name, lm] : clicks_of(f, 80, 50)) {
                std::vector<cv::Point2d> at{
                    *pitch::field_landmark_point({double(real.length), double(real.width)}, name),
                    standard.find(name)->field},
                    seen;
                cv::perspectiveTransform(at, seen, H);
                smaller.set(name, {lm.field, lm.image + seen[0] - seen[1]});
            }
            ++tried;
            const auto s = calibration::suggest_pitch_size(smaller, 80, 50, {});
            if (!s) continue;
            ++suggested;
            taken_for_standard += s->length == 105 && s->width == 68;
            within2 +=
                std::max(std::abs(s->length - real.length), std::abs(s->width - real.width)) <= 2;
        }
        std::printf(
            "a %d x %d pitch at 80 x 50: %d frames, %d suggestions, %d within 2 m, "
            "%d taken for 105 x 68\n",
            real.length, real.width, tried, suggested, within2, taken_for_standard);
        ASSERT_GE(tried, 20);
        EXPECT_EQ(taken_for_standard, 0) << real.length << " x " << real.width;
        EXPECT_GE(within2 * 100, tried * real.percent_within2)
            << real.length << " x " << real.width;
    }
}

TEST(FitReport, FewOrBunchedLandmarksGiveNoSuggestion) {
    const dfl::Frame& f = frame_with_circle();
    calibration::LandmarkMap four;
    for (const auto& [name, lm] : clicks_of(f, 80, 50)) {
        if (four.size() == 4) break;
        four.set(name, lm);
    }
    EXPECT_FALSE(calibration::suggest_pitch_size(four, 80, 50, {}));
}

TEST(FitReport, CarefulClicksAreNotCalledOffAndTheRightSizeIsKept) {
    // Every catalogue landmark of a frame clicked at its annotated pixel and
    // snapped, on the right 105 x 68 m pitch: the annotation is good to a few
    // decimetres, so few clicks may be called off. On a far touchline one
    // pixel spans a metre; judged in metres alone a fifth of them were.
    // Floors from the measured figures (fit_calls: 1 of 393 off on the DFL
    // test frames, 0 of 58 on the other broadcaster's), in clicks per hundred.
    // Every third DFL frame keeps the test to seconds; the benchmark has all.
    struct Set {
        const char* folder;
        std::size_t every;
        int most_off_percent;
    };
    for (const Set& set : {Set{"dfl_pitch_keypoints", 3, 2}, Set{"wc2022_pitch_keypoints", 1, 2}}) {
        const auto all = dfl::load_frames(test_support::data_dir() / set.folder);
        std::mt19937 rng(7);
        int clicks = 0, off = 0, suggested = 0;
        for (std::size_t i = 0; i < all.size(); i += set.every) {
            const dfl::Frame& f = all[i];
            const cv::Mat photo = cv::imread(f.image_path.string());
            ASSERT_FALSE(photo.empty()) << f.image_path;
            const auto map = test_support::snapped_clicks_of(f, photo, 105, 68, 0, 0.05, rng);
            if (map.size() < 4) continue;
            const auto judged = test_support::judge_clicks(map, photo, 105, 68);
            if (!judged) continue;
            clicks += int(map.size());
            off += int(judged->report["disagreeing"].size());
            suggested += judged->report["size_suggestion"].is_object();
        }
        std::printf("%s: %d careful clicks, %d called off, %d size suggestions at 105 x 68\n",
                    set.folder, clicks, off, suggested);
        ASSERT_GE(clicks, 50) << set.folder;
        EXPECT_LE(off * 100, clicks * set.most_off_percent) << set.folder;
        EXPECT_EQ(suggested, 0) << set.folder;
    }
}

TEST(FitReport, TheWideLensOfTheAmateurClipIsNotTakenForALargerPitch) {
    // The clip's first frame with its catalogue points clicked on a 105 x 68 m
    // pitch. Taken as straight, the lens bends them towards a 126 x 72 m
    // pitch (19 px RMS against 32 px at the real size); straightened with the
    // fit's lens they fit the real size to 3 px, and nothing is offered.
    const dfl::Frame f = dfl::load_video_frames(test_support::data_dir() / "video").at(0);
    const cv::Mat photo = cv::imread(f.image_path.string());
    ASSERT_FALSE(photo.empty());
    std::mt19937 rng(7);
    const auto map = test_support::snapped_clicks_of(f, photo, 105, 68, 0, 1.01, rng);
    ASSERT_GE(map.size(), 8u);
    const auto judged = test_support::judge_clicks(map, photo, 105, 68);
    ASSERT_TRUE(judged);
    EXPECT_EQ(judged->report["size_suggestion"], nullptr) << judged->report.dump();
    EXPECT_EQ(judged->report["disagreeing"], nlohmann::ordered_json::array())
        << judged->report["residuals"].dump();
}
