// The installed person-request back end on a real broadcast frame: joints
// named as the box builder expects, positions and rectangles in the
// normalised bottom-left convention, people where the annotations put them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <set>

#include "detect_vision/person_models.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace detect_vision;

namespace {

struct Frame {
    cv::Mat tile;                    // enlarged 2x, as the tiled pass hands it over
    std::vector<cv::Rect2d> people;  // annotated boxes, tile pixels
};

// A 576 x 324 part of a real frame enlarged twice.
Frame real_tile() {
    const fs::path dir = test_support::data_dir() / "dfl_players";
    std::ifstream f(dir / "annotations.json");
    const auto ann = nlohmann::json::parse(f);
    Frame out;
    for (const auto& im : ann["images"]) {
        if (im["image"] != "images/42ba34_1_5.jpg") continue;
        const cv::Mat img = cv::imread((dir / im["image"].get<std::string>()).string());
        const cv::Rect roi(600, 300, 576, 324);
        cv::resize(img(roi), out.tile, {}, 2, 2, cv::INTER_LINEAR);
        for (const auto& p : im["players"]) {
            const auto b = p["bbox"];
            const double x1 = b[0].get<double>(), y1 = b[1].get<double>();
            const double x2 = b[2].get<double>(), y2 = b[3].get<double>();
            const double fx = (x1 + x2) / 2;
            if (fx < roi.x + 10 || fx > roi.x + roi.width - 10 || y2 < roi.y + 10 ||
                y2 > roi.y + roi.height - 5)
                continue;
            out.people.emplace_back(2 * (x1 - roi.x), 2 * (y1 - roi.y), 2 * (x2 - x1),
                                    2 * (y2 - y1));
        }
    }
    return out;
}

}  // namespace

TEST(PersonBackend, JointNamesMatchTheBoxBuilder) {
    int feet = 0, knees = 0;
    std::set<std::string> names(std::begin(kJointNames), std::end(kJointNames));
    EXPECT_EQ(names.size(), 17u);
    for (const auto& n : names) {
        feet += n.find("foot_joint") != std::string::npos;
        knees += n.find("leg_joint") != std::string::npos;
    }
    EXPECT_EQ(feet, 2);
    EXPECT_EQ(knees, 2);
    EXPECT_TRUE(names.count("left_upLeg_joint"));  // the hip passes neither test
}

TEST(PersonBackend, MissingModelsSayHowToInstall) {
    test_support::TempDir empty;
    BackendOptions o;
    o.models_dir = empty.path();
    try {
        make_backend(o);
        FAIL() << "a back end without models was created";
    } catch (const std::runtime_error& e) {
        const std::string msg = e.what();
        EXPECT_NE(msg.find("person models are not installed"), std::string::npos) << msg;
        EXPECT_NE(msg.find("scripts/setup"), std::string::npos) << msg;
    }
}

TEST(PersonBackend, FindsAnnotatedPeopleOnARealTile) {
    ASSERT_TRUE(person_models_installed(installed_models_dir()))
        << "person models are not installed: run scripts/setup";
    const Frame fr = real_tile();
    ASSERT_GE(fr.people.size(), 5u);
    // A working size at which these players are about 50 pixels tall, and
    // every pose reported, so that the networks and the decoding are what
    // is measured here (the tuned defaults are measured end to end in
    // real_detector_test).
    BackendOptions o;
    o.pose_scale = o.rect_scale = 0.5;
    o.pose_min_score = 0.15;
    o.pose_needs_ankle = false;
    o.edge_factor = 1.0;
    auto backend = make_backend(o);
    const cv::Mat blank(fr.tile.size(), CV_8UC3, cv::Scalar(40, 140, 60));
    for (bool upper : {true, false}) {
        SCOPED_TRACE(upper ? "upper body" : "whole body");
        const auto res = backend->perform({fr.tile, blank}, upper);
        ASSERT_EQ(res.size(), 2u);
        ASSERT_TRUE(res[0].ok);
        const double W = fr.tile.cols, H = fr.tile.rows;
        // Every annotated person has a rectangle whose top-centre lies in its box.
        int rect_hits = 0, pose_hits = 0;
        for (const auto& p : fr.people) {
            bool hit = false;
            for (const auto& r : res[0].rects) {
                ASSERT_GT(r.bw, 0);
                ASSERT_GT(r.bh, 0);
                const cv::Point2d top((r.ox + r.bw / 2) * W, (1 - r.oy - r.bh) * H);
                hit |= r.confidence >= 0.3 && p.contains(top);
            }
            rect_hits += hit;
            bool pose = false;
            for (const auto& j : res[0].poses) {
                ASSERT_EQ(j.size(), 17u);
                for (const char* ankle : {"left_foot_joint", "right_foot_joint"}) {
                    const auto& a = j.at(ankle);
                    const cv::Point2d foot(a.x * W, (1 - a.y) * H);
                    const cv::Rect2d grown(p.x - 4, p.y, p.width + 8, p.height + 8);
                    pose |= a.confidence >= 0.25 && grown.contains(foot);
                }
            }
            pose_hits += pose;
        }
        EXPECT_GE(rect_hits, static_cast<int>(fr.people.size()) - 3);
        EXPECT_GE(pose_hits, 3);
        std::printf("%zu people: %d with a rectangle, %d with a confident ankle\n",
                    fr.people.size(), rect_hits, pose_hits);
        // A plain grass picture holds nobody worth reporting.
        for (const auto& r : res[1].rects) EXPECT_LT(r.confidence, 0.2);
        for (const auto& j : res[1].poses)
            for (const auto& [name, pt] : j) EXPECT_LT(pt.confidence, 0.25) << name;
    }
    // The upper-body rectangle is the top half of the whole-body one.
    const auto upper = backend->perform({fr.tile}, true);
    const auto whole = backend->perform({fr.tile}, false);
    ASSERT_EQ(upper[0].rects.size(), whole[0].rects.size());
    ASSERT_FALSE(upper[0].rects.empty());
    for (size_t i = 0; i < upper[0].rects.size(); ++i) {
        const auto& u = upper[0].rects[i];
        const auto& w = whole[0].rects[i];
        EXPECT_NEAR(u.bh, 0.5 * w.bh, 1e-9);
        EXPECT_NEAR(u.oy + u.bh, w.oy + w.bh, 1e-9);  // same top edge
        EXPECT_NEAR(u.ox, w.ox, 1e-9);
        EXPECT_EQ(u.confidence, w.confidence);
    }
}

namespace {

void expect_same(const RequestResults& a, const RequestResults& b) {
    ASSERT_EQ(a.rects.size(), b.rects.size());
    for (size_t i = 0; i < a.rects.size(); ++i) {
        EXPECT_EQ(a.rects[i].ox, b.rects[i].ox);
        EXPECT_EQ(a.rects[i].oy, b.rects[i].oy);
        EXPECT_EQ(a.rects[i].bw, b.rects[i].bw);
        EXPECT_EQ(a.rects[i].bh, b.rects[i].bh);
        EXPECT_EQ(a.rects[i].confidence, b.rects[i].confidence);
    }
    ASSERT_EQ(a.poses.size(), b.poses.size());
    for (size_t i = 0; i < a.poses.size(); ++i)
        for (const auto& [name, p] : a.poses[i]) {
            const auto& q = b.poses[i].at(name);
            EXPECT_EQ(p.x, q.x) << name;
            EXPECT_EQ(p.y, q.y) << name;
            EXPECT_EQ(p.confidence, q.confidence) << name;
        }
}

}  // namespace

TEST(PersonBackend, AnImageGetsTheSameAnswerWhateverElseTheCallHolds) {
    ASSERT_TRUE(person_models_installed(installed_models_dir()))
        << "person models are not installed: run scripts/setup";
    const cv::Mat tile = real_tile().tile;
    ASSERT_EQ(tile.size(), cv::Size(1152, 648));
    // A slightly smaller part of the same tile has the same padded working
    // sizes for both networks: were the input not cleared between passes,
    // the part would see the pixels of the image before it in its padding.
    const cv::Mat part = tile(cv::Rect(0, 0, 1140, 644)).clone();
    const cv::Mat grass(tile.size(), CV_8UC3, cv::Scalar(40, 140, 60));
    auto backend = make_default_backend();
    const auto after_grass = backend->perform({grass, part}, true);
    const auto after_tile = backend->perform({tile, part}, true);
    const auto alone = backend->perform({part}, true);
    const auto tile_alone = backend->perform({tile}, true);
    ASSERT_FALSE(alone[0].rects.empty());
    {
        SCOPED_TRACE("after the tile");
        expect_same(after_tile[1], after_grass[1]);
    }
    {
        SCOPED_TRACE("alone");
        expect_same(alone[0], after_grass[1]);
    }
    {
        SCOPED_TRACE("the tile");
        expect_same(after_tile[0], tile_alone[0]);
    }
}
