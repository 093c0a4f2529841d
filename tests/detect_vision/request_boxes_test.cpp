// Boxes from pose joints and rectangle observations, and the single-image
// and batched request runs, on a scripted back end.
#include "detect_vision/request_boxes.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "scripted_backend.hpp"

using namespace detect_vision;
using people::Detection;
using test_support::ScriptedBackend;

namespace {

// Joint given in pixels (y down) of a tile_w x tile_h image, stored the way
// the requests report it: normalised, origin bottom-left.
struct PixelJoint {
    std::string name;
    double px, py, c;
};

// The tile size must be the one later passed to pose_to_bbox, which turns these values back into
// pixels. With a height of 100, py 90 is stored as 0.1. A name listed twice keeps its last entry.
JointMap joints_from_pixels(const std::vector<PixelJoint>& js, double tile_w, double tile_h) {
    JointMap m;
    for (const auto& j : js) m[j.name] = JointPoint{j.px / tile_w, 1.0 - j.py / tile_h, j.c};
    return m;
}

// The ASSERT returns from this helper only, which keeps the lines below from reading an empty
// optional; the calling test carries on.
void expect_box(const std::optional<Detection>& got, const Detection& want) {
    ASSERT_TRUE(got.has_value());
    EXPECT_NEAR(got->x1, want.x1, 1e-9);
    EXPECT_NEAR(got->y1, want.y1, 1e-9);
    EXPECT_NEAR(got->x2, want.x2, 1e-9);
    EXPECT_NEAR(got->y2, want.y2, 1e-9);
    EXPECT_NEAR(got->conf, want.conf, 1e-12);
}

// Four confident non-foot joints spanning x 40..60, y 10..50 of a 200 x 100 tile.
std::vector<PixelJoint> upper_joints(double c = 0.9) {
    // One joint short of the five a box needs, and with no knee or ankle, so each test adds its
    // own.
    return {{"head_joint", 50, 10, c},
            {"left_shoulder_1_joint", 40, 30, c},
            {"right_shoulder_1_joint", 60, 30, c},
            {"left_upLeg_joint", 45, 50, c}};
}

}  // namespace

// The sides move out by 0.15 * 20 = 3 to 37 and 63, the top rises by 0.1 * 80 = 8 to 2, and the
// bottom is the ankle's 90, not the knee's 70. The confidence is the ankle's 0.5 too.
TEST(PoseToBbox, WidensExtentMovesTopAndPutsBottomAtTheAnkles) {
    auto js = upper_joints();
    js.push_back({"left_leg_joint", 45, 70, 0.9});
    js.push_back({"left_foot_joint", 55, 90, 0.5});
    js.push_back({"left_hand_joint", 190, 99, 0.1});  // below the floor: ignored
    // Extent x 40..60 (w 20), y 10..90 (h 80).
    expect_box(pose_to_bbox(joints_from_pixels(js, 200, 100), 200, 100),
               Detection{37, 2, 63, 90, 0.5});
}

TEST(PoseToBbox, JointCountAndConfidenceFloor) {
    struct Case {
        const char* what;
        std::vector<PixelJoint> joints;
        bool box;
    };
    // A box needs five joints at 0.25 or more, one of them a knee or an ankle. The first case has
    // both ankles, but 0.2499 leaves it with four joints. The hip, low ankle and case-sensitivity
    // cases still hold at least five, so only the lack of a foot candidate can refuse them.
    const std::vector<Case> cases = {
        {"four confident joints, both ankles among them",
         {{"head_joint", 50, 10, 0.9},
          {"neck_1_joint", 50, 20, 0.9},
          {"left_foot_joint", 45, 90, 0.9},
          {"right_foot_joint", 55, 90, 0.9},
          {"left_hand_joint", 30, 50, 0.2499}},
         false},
        {"five confident joints, one an ankle",
         {{"head_joint", 50, 10, 0.9},
          {"neck_1_joint", 50, 20, 0.9},
          {"root", 50, 50, 0.9},
          {"left_hand_joint", 30, 50, 0.9},
          {"left_foot_joint", 45, 90, 0.9}},
         true},
        {"five confident joints, one a knee",
         {{"head_joint", 50, 10, 0.9},
          {"neck_1_joint", 50, 20, 0.9},
          {"root", 50, 50, 0.9},
          {"left_hand_joint", 30, 50, 0.9},
          {"right_leg_joint", 45, 70, 0.9}},
         true},
        {"fifth joint at exactly 0.25 counts",
         {{"head_joint", 50, 10, 0.9},
          {"neck_1_joint", 50, 20, 0.9},
          {"root", 50, 50, 0.9},
          {"left_hand_joint", 30, 50, 0.25},
          {"left_foot_joint", 45, 90, 0.9}},
         true},
        {"hip is no foot candidate",
         {{"head_joint", 50, 10, 0.9},
          {"neck_1_joint", 50, 20, 0.9},
          {"root", 50, 50, 0.9},
          {"left_hand_joint", 30, 50, 0.9},
          {"left_upLeg_joint", 45, 55, 0.9},
          {"right_upLeg_joint", 55, 55, 0.9}},
         false},
        {"ankle below the floor is no foot candidate",
         {{"head_joint", 50, 10, 0.9},
          {"neck_1_joint", 50, 20, 0.9},
          {"root", 50, 50, 0.9},
          {"left_hand_joint", 30, 50, 0.9},
          {"right_hand_joint", 70, 50, 0.9},
          {"left_foot_joint", 45, 90, 0.24}},
         false},
        {"names are matched case-sensitively",
         {{"head_joint", 50, 10, 0.9},
          {"neck_1_joint", 50, 20, 0.9},
          {"root", 50, 50, 0.9},
          {"left_hand_joint", 30, 50, 0.9},
          {"left_Foot_joint", 45, 90, 0.9},
          {"left_LEG_JOINT", 45, 70, 0.9}},
         false},
        {"no joints", {}, false},
    };
    for (const auto& c : cases) {
        const auto box = pose_to_bbox(joints_from_pixels(c.joints, 100, 100), 100, 100);
        EXPECT_EQ(box.has_value(), c.box) << c.what;
    }
}

TEST(PoseToBbox, AnklesOutrankKneesWithConfidenceWeightedHeight) {
    auto js = upper_joints();
    js.push_back({"left_leg_joint", 45, 95, 0.9});  // lower than the ankles: still ignored
    // This knee does not set the bottom, yet it still stretches the extent to 96, so the top lands
    // at 10 - 8.6 = 1.4.
    js.push_back({"right_leg_joint", 55, 96, 0.9});
    js.push_back({"left_foot_joint", 45, 90, 0.8});
    js.push_back({"right_foot_joint", 55, 80, 0.4});
    const auto box = pose_to_bbox(joints_from_pixels(js, 200, 100), 200, 100);
    ASSERT_TRUE(box);
    // Weighting gives (72 + 32) / 1.2 = 86.67, nearer the surer ankle. The box confidence is the
    // plain mean of the two, (0.8 + 0.4) / 2 = 0.6.
    EXPECT_NEAR(box->y2, (0.8 * 90 + 0.4 * 80) / 1.2, 1e-9);
    EXPECT_NEAR(box->conf, 0.6, 1e-12);
    // The top still moves by a tenth of the whole joint extent (10..96).
    EXPECT_NEAR(box->y1, 10 - 0.1 * 86, 1e-9);
}

TEST(PoseToBbox, SingleKneeWhenNoAnkleIsConfident) {
    auto js = upper_joints();
    // At 0.2 this ankle neither counts nor sets the bottom. The knee is the fifth joint and
    // supplies both the bottom and the confidence.
    js.push_back({"left_foot_joint", 45, 95, 0.2});
    js.push_back({"right_leg_joint", 52, 70, 0.6});
    const auto box = pose_to_bbox(joints_from_pixels(js, 200, 100), 200, 100);
    ASSERT_TRUE(box);
    EXPECT_NEAR(box->y2, 70, 1e-9);
    EXPECT_NEAR(box->conf, 0.6, 1e-12);
}

TEST(PoseToBbox, JointsOnOneVerticalLineGiveAOnePixelBox) {
    std::vector<PixelJoint> js = {{"head_joint", 30, 10, 0.9},
                                  {"neck_1_joint", 30, 20, 0.9},
                                  {"root", 30, 50, 0.9},
                                  {"left_leg_joint", 30, 70, 0.9},
                                  {"left_foot_joint", 30, 90, 0.7}};
    // A share of zero width widens nothing, so the box gets one pixel centred on x 30. The height
    // of 80 is handled as usual and raises the top by 8.
    expect_box(pose_to_bbox(joints_from_pixels(js, 100, 100), 100, 100),
               Detection{29.5, 10 - 8.0, 30.5, 90, 0.7});
}

TEST(PoseToBbox, NormalisedOriginIsBottomLeft) {
    // An ankle at normalised (0.5, 0.0) on a 200 x 100 image sits at pixel
    // (100, 100): the bottom edge.
    JointMap m = {{"left_foot_joint", {0.5, 0.0, 0.9}},
                  {"head_joint", {0.5, 1.0, 0.9}},
                  {"a", {0.4, 0.5, 0.9}},
                  {"b", {0.6, 0.5, 0.9}},
                  {"c", {0.5, 0.5, 0.9}}};
    // The joints a, b and c bring the count to five: a name matters for being a foot candidate,
    // not for counting or for the extent.
    const auto box = pose_to_bbox(m, 200, 100);
    ASSERT_TRUE(box);
    EXPECT_NEAR(box->y2, 100, 1e-9);
    // The box is not clipped to the image, so the top may be negative.
    EXPECT_NEAR(box->y1, -10, 1e-9);  // head at the top edge, moved up a tenth
    EXPECT_NEAR((box->x1 + box->x2) / 2, 100, 1e-9);
}

TEST(RectToBox, NormalisedBottomLeftRectangleBecomesPixels) {
    // The values are left, bottom, width, height and confidence. The top edge lies 0.2 + 0.4 = 0.6
    // from below, so y1 = (1 - 0.6) * 500 = 200, and y2 = (1 - 0.2) * 500 = 400.
    const auto d = rect_to_box(RectObservation{0.1, 0.2, 0.3, 0.4, 0.7}, 1000, 500);
    EXPECT_NEAR(d.x1, 100, 1e-9);
    EXPECT_NEAR(d.y1, 200, 1e-9);
    EXPECT_NEAR(d.x2, 400, 1e-9);
    EXPECT_NEAR(d.y2, 400, 1e-9);
    EXPECT_EQ(d.conf, 0.7);
}

namespace {

// A confident five-joint pose standing in the middle of the image.
JointMap standing_pose(double foot_conf) {
    // Five joints with a single ankle: the box takes foot_conf as its confidence, which tells the
    // poses apart in the results. Below 0.25 there would be no box.
    return {{"head_joint", {0.5, 0.9, 0.9}},
            {"neck_1_joint", {0.5, 0.8, 0.9}},
            {"left_hand_joint", {0.4, 0.5, 0.9}},
            {"right_hand_joint", {0.6, 0.5, 0.9}},
            {"left_foot_joint", {0.5, 0.1, foot_conf}}};
}

}  // namespace

TEST(RunBothOnBgr, ConvertsEveryObservationInResultOrderWithoutFiltering) {
    ScriptedBackend backend([](const cv::Mat&, size_t) {
        RequestResults r;
        r.poses = {standing_pose(0.3), JointMap{{"head_joint", {0.5, 0.5, 0.9}}},
                   standing_pose(0.26)};
        // The first rectangle must come through despite its confidence of 0.01. Its bottom at 0.5
        // and height of 0.5 give rows 0 to 50 of 100.
        r.rects = {{0.0, 0.5, 0.5, 0.5, 0.01}, {0.5, 0.0, 0.25, 0.5, 0.9}};
        return r;
    });
    const cv::Mat img(100, 400, CV_8UC3, cv::Scalar::all(0));
    const auto [pose, rect] = run_both_on_bgr(backend, img, false);
    ASSERT_EQ(backend.calls.size(), 1u);
    EXPECT_FALSE(backend.calls[0].upper_body_only);
    EXPECT_EQ(backend.calls[0].sizes, std::vector<cv::Size>{cv::Size(400, 100)});
    ASSERT_EQ(pose.size(), 2u);  // the one-joint pose yields no box
    EXPECT_EQ(pose[0].conf, 0.3);
    EXPECT_EQ(pose[1].conf, 0.26);
    ASSERT_EQ(rect.size(), 2u);
    EXPECT_EQ(rect[0], (Detection{0, 0, 200, 50, 0.01}));
    EXPECT_EQ(rect[1], (Detection{200, 50, 300, 100, 0.9}));
}

TEST(RunBothOnBgr, FailedRequestsGiveTwoEmptyLists) {
    ScriptedBackend backend([](const cv::Mat&, size_t) {
        RequestResults r;
        // The observations are filled in all the same, so empty lists can only come from heeding
        // this flag.
        r.ok = false;
        r.poses = {standing_pose(0.9)};
        r.rects = {{0.1, 0.1, 0.2, 0.2, 0.9}};
        return r;
    });
    const cv::Mat img(50, 50, CV_8UC3, cv::Scalar::all(0));
    const auto [pose, rect] = run_both_on_bgr(backend, img);
    EXPECT_TRUE(pose.empty());
    EXPECT_TRUE(rect.empty());
    EXPECT_EQ(backend.calls.size(), 1u);
}

TEST(RunBothOnBgr, BatchEqualsOneImageAtATime) {
    // Answers depend only on the image (its size and colour), as a real back
    // end's do; one image of the batch fails.
    auto answer = [](const cv::Mat& img, size_t) {
        // Blue sets the confidences and the rectangle's place, so swapped results would show;
        // green above zero marks a failure. Blue 0 puts the ankle at exactly 0.25, which still
        // makes a box. Reading pixel (0, 0) needs a non-empty image, so the empty one must not get
        // here.
        RequestResults r;
        const double v = img.at<cv::Vec3b>(0, 0)[0] / 255.0;
        r.ok = img.at<cv::Vec3b>(0, 0)[1] == 0;
        r.poses = {standing_pose(0.25 + 0.5 * v)};
        r.rects = {{v / 2, 0.1, 0.2, 0.3, v}};
        return r;
    };
    std::vector<cv::Mat> images;
    for (int i = 0; i < 5; ++i)
        images.emplace_back(40 + 10 * i, 90 - 7 * i, CV_8UC3,
                            cv::Scalar(40 * i, i == 3 ? 1 : 0, 0));
    // Later images shift by one: the failing one, built with i = 3, ends up at index 4 and the
    // last at 5.
    images.insert(images.begin() + 2, cv::Mat());  // an empty image is skipped

    ScriptedBackend batched(answer);
    const auto together = run_both_on_bgr_batch(batched, images, true);
    ASSERT_EQ(batched.calls.size(), 1u);
    EXPECT_EQ(batched.calls[0].sizes.size(), 5u);

    ScriptedBackend single(answer);
    // The skipped image keeps its slot, so results and inputs share their indices.
    ASSERT_EQ(together.size(), images.size());
    for (size_t i = 0; i < images.size(); ++i) {
        const auto alone = run_both_on_bgr(single, images[i], true);
        EXPECT_EQ(together[i].first, alone.first) << i;
        EXPECT_EQ(together[i].second, alone.second) << i;
    }
    // Two runs that both returned nothing would also agree, so these lines pin down which slots
    // are empty. The last one shows that a failure does not spread to the next image.
    EXPECT_TRUE(together[2].first.empty());
    EXPECT_TRUE(together[4].second.empty());  // the failing image
    EXPECT_FALSE(together[5].second.empty());
}
