// The whole detector on real broadcast frames: detect_players with the
// installed models, as the interactive detection run calls it. Feet are
// matched to the annotations as bench/detect does; the floors come from
// measured figures with a small margin, so a regression in the models, the
// loader, the back end or the merging fails here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "detect_vision/combined_detector.hpp"
#include "detect_vision/person_models.hpp"
#include "people/extraction.hpp"
#include "support/nearest_pairs.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

struct Annotated {
    cv::Point2d foot;
    double height;
};

struct Score {
    int people = 0, matched = 0, false_people = 0;
};

// Each detected foot matches at most one annotated person within half that
// person's box height, nearest pairs first. False people: unmatched feet
// inside the convex hull of the annotated feet.
Score score(const std::vector<Annotated>& people, const std::vector<people::Player>& players) {
    Score s;
    s.people = static_cast<int>(people.size());
    std::vector<cv::Point2d> found, truth;
    std::vector<double> radius;
    for (const auto& p : players) found.emplace_back(p.foot);
    for (const auto& p : people) {
        truth.push_back(p.foot);
        radius.push_back(0.5 * p.height);
    }
    std::vector<bool> det_used(players.size());
    for (const auto& p : test_support::nearest_pairs(found, truth, radius)) {
        det_used[p.found] = true;
        ++s.matched;
    }
    std::vector<cv::Point2f> feet, hull;
    for (const auto& p : people) feet.emplace_back(p.foot);
    cv::convexHull(feet, hull);
    for (size_t i = 0; i < players.size(); ++i)
        if (!det_used[i] && cv::pointPolygonTest(hull, cv::Point2f(players[i].foot), false) >= 0)
            ++s.false_people;
    return s;
}

}  // namespace

TEST(RealDetector, FindsThePlayersOfBroadcastFrames) {
    ASSERT_TRUE(detect_vision::person_models_installed(detect_vision::installed_models_dir()))
        << "person models are not installed: run scripts/setup";
    const fs::path dir = test_support::data_dir() / "dfl_players";
    std::ifstream f(dir / "annotations.json");
    ASSERT_TRUE(f) << "missing " << dir / "annotations.json";
    const auto ann = nlohmann::json::parse(f);
    const std::vector<std::string> names = {"images/4b770a_1_4.jpg", "images/a9f16c_2_10.jpg",
                                            "images/573e61_9_6.jpg"};
    detect_vision::VisionCombinedDetector det(detect_vision::make_default_backend());
    Score total;
    int frames = 0;
    for (const auto& im : ann["images"]) {
        const std::string name = im["image"];
        if (std::find(names.begin(), names.end(), name) == names.end()) continue;
        ++frames;
        std::vector<Annotated> people;
        for (const auto& p : im["players"])
            people.push_back({{p["foot"][0].get<double>(), p["foot"][1].get<double>()},
                              p["bbox"][3].get<double>() - p["bbox"][1].get<double>()});
        const cv::Mat img = cv::imread((dir / name).string(), cv::IMREAD_COLOR);
        ASSERT_FALSE(img.empty()) << name;
        const float w = img.cols, h = img.rows;
        const people::Quad quad{{-20.f, -20.f}, {w + 20, -20.f}, {w + 20, h + 20}, {-20.f, h + 20}};
        const cv::Mat mask(img.size(), CV_8UC1, cv::Scalar(255));
        const auto players = people::detect_players(det, img, mask, quad);
        const Score s = score(people, players);
        std::printf("%s: %d of %d people found, %d false\n", name.c_str(), s.matched, s.people,
                    s.false_people);
        total.people += s.people;
        total.matched += s.matched;
        total.false_people += s.false_people;
    }
    ASSERT_EQ(frames, 3);
    const double recall = double(total.matched) / total.people;
    // Measured: 69 of 71 people, 2 false people with one tiled pass,
    // rectangle feet where the box network saw them and upper bodies merged
    // into their whole boxes (5 false before that; 68 and 12 with the two
    // passes before; 18 false before second boxes on one person were
    // merged).
    EXPECT_GE(recall, 0.95);
    EXPECT_LE(total.false_people, 3);
}
