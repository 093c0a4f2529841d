// Tiling, the two tiled passes, the merge of pose boxes with rectangles and
// the combined detector's predict, on a scripted back end.
#include "detect_vision/combined_detector.hpp"

#include <gtest/gtest.h>

#include "detect_vision/tiled_passes.hpp"
#include "scripted_backend.hpp"
#include "support/capture_diag.hpp"

using namespace detect_vision;
using people::Detection;
using test_support::CaptureDiag;
using test_support::ScriptedBackend;

using Spans = std::vector<std::pair<int, int>>;

// The expected spans follow from a tile length of size / grid in whole numbers, times 1 + overlap,
// cut to an integer, with the starts spread evenly and rounded. For 1080, 7, 0.45: 154 * 1.45 =
// 223.3 gives 223, and the step is (1080 - 223) / 6 = 142.83. The fourth start, 428.5, goes to the
// even 428. In 10, 4, 0.2 the whole-number division matters: 2 * 1.2 = 2.4 gives length 2, not 3.
TEST(TileSpans, Table) {
    struct Case {
        int size, grid;
        double overlap;
        Spans want;
    };
    const std::vector<Case> cases = {
        {1000, 4, 0.2, {{0, 300}, {233, 533}, {467, 767}, {700, 1000}}},
        {500, 1, 0.2, {{0, 500}}},
        {1080,
         7,
         0.45,
         {{0, 223}, {143, 366}, {286, 509}, {428, 651}, {571, 794}, {714, 937}, {857, 1080}}},
        {3, 4, 0.2, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}},
        {10, 4, 0.2, {{0, 2}, {3, 5}, {5, 7}, {8, 10}}},  // 2.67 / 5.33 round to 3 and 5
        {1920, 14, 0.4, {}},                              // checked below
        {5, 2, 1.5, {{0, 5}}},                            // span reaches the size: one tile
        {5, 2, 1.0, {{0, 4}, {1, 5}}},
    };
    for (const auto& c : cases) {
        const auto got = tile_spans(c.size, c.grid, c.overlap);
        // An empty `want` marks the 1920-pixel case, where length, first start and last end are
        // checked instead of all 14 spans. The length is 1920 / 14 = 137, times 1.4 = 191.8, cut
        // to 191.
        if (c.want.empty()) {
            ASSERT_EQ(got.size(), 14u);
            for (const auto& [s, e] : got) EXPECT_EQ(e - s, 191);
            EXPECT_EQ(got.front().first, 0);
            EXPECT_EQ(got.back().second, 1920);
        } else {
            EXPECT_EQ(got, c.want) << c.size << " " << c.grid << " " << c.overlap;
        }
    }
}

namespace {

// One full-tile rectangle per image, confidence 0.5: maps back onto the tile.
RequestResults full_rect(const cv::Mat&, size_t) {
    RequestResults r;
    r.rects = {{0, 0, 1, 1, 0.5}};
    return r;
}

}  // namespace

TEST(DetectBothTiled, OneBackEndCallForAllTilesMappedBackRowByRow) {
    // The confidence carries the image's index within the call, so the loop at the end can tell
    // which tile each box came from.
    ScriptedBackend backend([](const cv::Mat&, size_t i) {
        RequestResults r;
        // A rectangle at tile pixels (300, 240)-(360, 300) on a 600 x 600 tile.
        r.rects = {{0.5, 0.5, 0.1, 0.1, 0.01 * double(i)}};
        return r;
    });
    const cv::Mat img(1000, 1000, CV_8UC3, cv::Scalar::all(0));
    const auto [pose, rect] =
        detect_both_tiled(backend, img, TILE_GRID, TILE_OVERLAP, TILE_UPSCALE, false);
    ASSERT_EQ(backend.calls.size(), 1u);
    EXPECT_FALSE(backend.calls[0].upper_body_only);
    // 1000 pixels in 4 tiles with overlap 0.2 give 300-pixel tiles, enlarged twice to 600.
    EXPECT_EQ(backend.calls[0].sizes, std::vector<cv::Size>(16, cv::Size(600, 600)));
    EXPECT_TRUE(pose.empty());
    ASSERT_EQ(rect.size(), 16u);
    const int starts[] = {0, 233, 467, 700};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            const auto& d = rect[r * 4 + c];
            // Tile pixels are divided by the enlargement before the tile's start is added: 300 / 2
            // = 150.
            EXPECT_NEAR(d.x1, 150 + starts[c], 1e-9);
            // Back-end rectangles have their origin at the bottom left, so y is flipped. The top
            // edge is (1 - 0.5 - 0.1) * 600 = 240 tile pixels, or 120 in the photo; the bottom
            // edge is (1 - 0.5) * 600 = 300, or 150.
            EXPECT_NEAR(d.y1, 120 + starts[r], 1e-9);
            EXPECT_NEAR(d.x2, 180 + starts[c], 1e-9);
            EXPECT_NEAR(d.y2, 150 + starts[r], 1e-9);
            // Holds only if tiles are sent, and their answers collected, row by row from the top
            // left.
            EXPECT_DOUBLE_EQ(d.conf, 0.01 * (r * 4 + c));
        }
}

TEST(DetectBothTiled, EmptyTilesAreSkippedAndUpscaleOneKeepsTheSize) {
    ScriptedBackend backend(full_rect);
    // 3 / 4 is 0 in whole numbers, so each row span has length 0. With no tile left the back end
    // must not be called at all, not even with an empty list.
    const cv::Mat img(3, 8, CV_8UC3, cv::Scalar::all(0));
    // Rows of a 3-pixel image in 4 tiles are all empty: nothing is asked.
    auto out = detect_both_tiled(backend, img);
    EXPECT_TRUE(backend.calls.empty());
    EXPECT_TRUE(out.second.empty());

    const cv::Mat img2(40, 80, CV_8UC3, cv::Scalar::all(0));
    out = detect_both_tiled(backend, img2, 2, 0.0, 1, true);
    ASSERT_EQ(backend.calls.size(), 1u);
    EXPECT_EQ(backend.calls[0].sizes, std::vector<cv::Size>(4, cv::Size(40, 20)));
    // A 40-pixel-wide view into an 80-pixel-wide image is not continuous in OpenCV. With an
    // enlargement of 1 no resize makes a fresh image, so the tiles need a copy of their own.
    EXPECT_TRUE(backend.all_continuous);
    ASSERT_EQ(out.second.size(), 4u);
    // The last tile is the lower right one. With scale 1 and these round numbers the mapping is
    // exact, so the boxes can be compared for equality.
    EXPECT_EQ(out.second[3], (Detection{40, 20, 80, 40, 0.5}));
}

TEST(DetectBothTiled, TilesHoldingNoneOfWhereAreLeftOut) {
    ScriptedBackend backend([](const cv::Mat&, size_t i) {
        RequestResults r;
        r.rects = {{0.5, 0.5, 0.1, 0.1, 0.01 * double(i)}};
        return r;
    });
    const cv::Mat img(1000, 1000, CV_8UC3, cv::Scalar::all(0));
    // Only a spot in the top row's third tile and the bottom row's last
    // pixels: tiles overlap, so a pixel may lie in two of them.
    cv::Mat where(1000, 1000, CV_8UC1, cv::Scalar(0));
    where.at<uchar>(10, 520) = 255;  // in the tiles from x 233 and from x 467
    where.row(999).colRange(990, 1000).setTo(255);
    const auto [pose, rect] =
        detect_both_tiled(backend, img, TILE_GRID, TILE_OVERLAP, TILE_UPSCALE, false, where);
    ASSERT_EQ(backend.calls.size(), 1u);
    EXPECT_EQ(backend.calls[0].sizes.size(), 3u);
    ASSERT_EQ(rect.size(), 3u);
    // Mapped back from the tiles they came from: (233, 0), (467, 0), (700, 700).
    EXPECT_NEAR(rect[0].x1, 150 + 233, 1e-9);
    EXPECT_NEAR(rect[1].x1, 150 + 467, 1e-9);
    EXPECT_NEAR(rect[2].x1, 150 + 700, 1e-9);
    EXPECT_NEAR(rect[2].y1, 120 + 700, 1e-9);

    // The combined detector passes `where` on; nothing there, nothing asked.
    auto shared = std::make_shared<ScriptedBackend>(full_rect);
    VisionCombinedDetector det(shared);
    EXPECT_TRUE(det.predict_where(img, cv::Mat(1000, 1000, CV_8UC1, cv::Scalar(0))).empty());
    EXPECT_TRUE(shared->calls.empty() || shared->calls[0].sizes.empty());
    EXPECT_FALSE(det.predict_where(img, where).empty());
}

TEST(DetectFineTiled, FullHdPhotoGives98TilesEnlargedFourTimes) {
    ScriptedBackend backend;
    const cv::Mat img(1080, 1920, CV_8UC3, cv::Scalar::all(0));
    detect_fine_tiled(backend, img);
    ASSERT_EQ(backend.calls.size(), 1u);
    EXPECT_TRUE(backend.calls[0].upper_body_only);
    // 14 columns by 7 rows make 98 tiles. Each is 191 x 223 pixels, the lengths tile_spans gives
    // for 1920 and 1080 with overlaps 0.4 and 0.45, and four times that is 764 x 892.
    EXPECT_EQ(backend.calls[0].sizes, std::vector<cv::Size>(98, cv::Size(764, 892)));
}

TEST(DetectFineTiled, MapsBackWithTheComputedScaleNotTheRoundedSizes) {
    ScriptedBackend backend(full_rect);
    // Two 31 x 30 tiles, target long side 100: scale 100/31, enlarged to 100 x 97.
    const cv::Mat img(30, 62, CV_8UC3, cv::Scalar::all(0));
    // Two columns, one row, no overlap, a target long side of 100 and at most 4 times enlargement.
    // 100 / 31 = 3.23 is below that limit, so the target decides; the height becomes 30 * 3.23 =
    // 96.8, rounded to 97.
    const auto [pose, rect] = detect_fine_tiled(backend, img, 2, 1, 0.0, 0.0, 100, 4.0);
    ASSERT_EQ(backend.calls.size(), 1u);
    EXPECT_EQ(backend.calls[0].sizes, std::vector<cv::Size>(2, cv::Size(100, 97)));
    ASSERT_EQ(rect.size(), 2u);
    const double scale = 100.0 / 31.0;
    EXPECT_NEAR(rect[1].x1, 31, 1e-9);
    EXPECT_NEAR(rect[1].x2, 100 / scale + 31, 1e-9);
    // The height was rounded up to 97 before detection, and dividing by the exact scale carries
    // that rounding into the result. Dividing by 97 / 30 instead would give 30 and fail here.
    EXPECT_NEAR(rect[1].y2, 97 / scale, 1e-9);  // 30.07, not 30

    // Tiles already past the target long side are not shrunk.
    ScriptedBackend big(full_rect);
    const cv::Mat img2(50, 300, CV_8UC3, cv::Scalar::all(0));
    const auto out = detect_fine_tiled(big, img2, 2, 1, 0.0, 0.0, 100, 4.0);
    // 300 / 2 = 150 is already longer than 100, so the scale stays at 1 and the tile goes out in
    // its own size.
    EXPECT_EQ(big.calls[0].sizes, std::vector<cv::Size>(2, cv::Size(150, 50)));
    EXPECT_EQ(out.second[1], (Detection{150, 0, 300, 50, 0.5}));
}

// The factor is the median pose height over the median rectangle height, kept within 1.6 to 2.6.
// It falls back to 2.0 with fewer than three pose boxes, no rectangles, or a rectangle median of
// zero, which could not be divided by. One rectangle is enough to measure.
TEST(ExtendFactor, MeasuredFromMediansAndClamped) {
    // Builds boxes that differ only in height. They start at y = 100, so a factor computed from
    // bottom edges instead of heights would be noticed.
    auto heights = [](std::vector<double> hs, double conf = 0.9) {
        std::vector<Detection> v;
        for (double h : hs) v.push_back({0, 100, 10, 100 + h, conf});
        return v;
    };
    struct Case {
        std::vector<double> pose, rect;
        double want;
    };
    const std::vector<Case> cases = {
        {{60, 80}, {10, 10}, 2.0},       // only 2 pose boxes
        {{60, 80, 100}, {}, 2.0},        // no rectangles
        {{60, 80, 100}, {30, 50}, 1.6},  // 80 / 50 (upper middle of an even count)
        {{60, 80, 100}, {20, 25}, 2.6},  // 3.2 clamped
        {{100, 60, 80}, {50, 30}, 1.6},  // order does not matter
        {{20, 40, 60, 80}, {30}, 2.0},   // 60 / 30
        {{60, 80, 100}, {0, 0}, 2.0},    // unmeasurable
        {{10, 10, 10}, {10}, 1.6},       // 1.0 clamped up
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(extend_factor(heights(c.pose), heights(c.rect)), c.want);
    // Boxes below any confidence floor count in the medians too: checked in
    // the merge test below.
}

TEST(RectCoveredByPose, OneSidedShareOfTheRectangle) {
    struct Case {
        Detection rect, pose;
        bool want;
    };
    const std::vector<Case> cases = {
        {{10, 10, 20, 20, 1}, {0, 0, 100, 100, 1}, true},    // small rect in large pose
        {{0, 0, 100, 100, 1}, {10, 10, 20, 20, 1}, false},   // large rect around small pose
        {{80, 0, 120, 40, 1}, {0, 0, 100, 100, 1}, true},    // exactly half
        {{79, 0, 123, 40, 1}, {0, 0, 100, 100, 1}, false},   // just under half
        {{100, 0, 120, 40, 1}, {0, 0, 100, 100, 1}, false},  // touching edges
        {{5, 5, 5.5, 5.5, 1}, {0, 0, 100, 100, 1}, false},   // tiny rect: area counts as 1
        {{5, 5, 6, 6, 1}, {0, 0, 100, 100, 1}, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rect_covered_by_pose(c.rect, c.pose), c.want)
            << c.rect.x1 << "," << c.rect.y1 << "," << c.rect.x2 << "," << c.rect.y2;
}

TEST(MergePoseAndRects, FloorDecidesWhichPoseBoxesClaimRectangles) {
    // The pose box covers exactly half of the rectangle, and its confidence of 0.4 lies between
    // the two floors used below. The rectangle, at 0.5, passes both.
    const BoxLists raw = {{{0, 0, 100, 100, 0.4}}, {{80, 0, 120, 40, 0.5}}};
    {
        // The capture has to exist before the merge runs, because the summary line is written
        // during that call.
        CaptureDiag diag;
        const auto out = merge_pose_and_rects(raw, 0.3);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0], raw.first[0]);
        EXPECT_EQ(diag.lines(),
                  std::vector<std::string>{
                      "[combined] pose=1  rect=1  kept=1 (0 rect-only, extend=2.00×)"});
    }
    {
        CaptureDiag diag;
        const auto out = merge_pose_and_rects(raw, 0.45);
        ASSERT_EQ(out.size(), 1u);
        // At floor 0.45 the pose box is gone and no longer claims the rectangle. The top edge
        // stays and the height doubles from 40 to 80. The summary still says pose=1, since it
        // counts boxes before the floor is applied.
        EXPECT_EQ(out[0], (Detection{80, 0, 120, 80, 0.5}));
        EXPECT_EQ(diag.lines(),
                  std::vector<std::string>{
                      "[combined] pose=1  rect=1  kept=1 (1 rect-only, extend=2.00×)"});
    }
}

TEST(MergePoseAndRects, MeasuredStretchDuplicatesAndOrder) {
    // Pose heights 60, 80, 100 (one below the floor still counts in the
    // median); rectangle heights 30, 50, 50, 50, 70 (one below the floor):
    // factor 80 / 50 = 1.6.
    const BoxLists raw = {{{0, 0, 10, 60, 0.9}, {200, 0, 210, 80, 0.1}, {400, 0, 410, 100, 0.8}},
                          {{500, 10, 520, 40, 0.6},  // nobody covers it: stretched to 10 + 30 * 1.6
                           {505, 10, 525, 60, 0.7},  // same person from another tile: kept too
                           {0, 0, 10, 50, 0.9},      // covered by the first pose box
                           {200, 0, 210, 50, 0.9},   // only the sub-floor pose box covers it: kept
                           {600, 0, 620, 70, 0.1}}};  // below the floor
    CaptureDiag diag;
    const auto out = merge_pose_and_rects(raw, 0.2);
    // Surviving pose boxes come first, then the unclaimed rectangles, each group in input order.
    // Pose boxes keep their height; only rectangles are stretched. The two overlapping rectangles
    // near x = 500 both stay, as the merge does not remove duplicates.
    const std::vector<Detection> want = {{0, 0, 10, 60, 0.9},
                                         {400, 0, 410, 100, 0.8},
                                         {500, 10, 520, 10 + 30 * 1.6, 0.6},
                                         {505, 10, 525, 10 + 50 * 1.6, 0.7},
                                         {200, 0, 210, 50 * 1.6, 0.9}};
    ASSERT_EQ(out.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        // The bottom edges come from a multiplication by the measured factor, so they are compared
        // with a tolerance of a few rounding steps; confidences are passed through and must match
        // exactly.
        EXPECT_DOUBLE_EQ(out[i].x1, want[i].x1) << i;
        EXPECT_DOUBLE_EQ(out[i].y2, want[i].y2) << i;
        EXPECT_EQ(out[i].conf, want[i].conf) << i;
    }
    EXPECT_EQ(diag.lines(), std::vector<std::string>{
                                "[combined] pose=3  rect=5  kept=5 (3 rect-only, extend=1.60×)"});
}

TEST(MergePoseAndRects, RectangleStretchedWithTheDefaultFactor) {
    CaptureDiag diag;
    // Without pose boxes the factor is 2.0, so the height of 30 becomes 60 and the bottom moves
    // from 50 to 80. The confidence equals the floor, which shows that the floor itself is still
    // accepted.
    const auto out = merge_pose_and_rects({{}, {{10, 20, 30, 50, 0.3}}}, 0.3);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], (Detection{10, 20, 30, 80, 0.3}));
}

TEST(MergePoseAndRects, AKnownFactorReplacesTheMeasuredOne) {
    // Poses 60, 80, 100 over rectangles 30 and 50 would measure 1.6; a back
    // end that knows its rectangles are half a body stretches them 2 times.
    const BoxLists raw{{{0, 0, 10, 60, 0.9}, {100, 0, 110, 80, 0.9}, {200, 0, 210, 100, 0.9}},
                       {{400, 10, 420, 40, 0.8}, {500, 10, 520, 60, 0.8}}};
    struct Case {
        std::optional<double> known;
        double bottom0, bottom1;
        const char* line;
    };
    // With no known factor the merge measures 80 / 50 = 1.6. Given 2.0, it uses that although a
    // measurement would be possible: 10 + 30 * 2 = 70 and 10 + 50 * 2 = 110.
    const Case cases[] = {
        {std::nullopt, 10 + 30 * 1.6, 10 + 50 * 1.6,
         "[combined] pose=3  rect=2  kept=5 (2 rect-only, extend=1.60×)"},
        {2.0, 70, 110, "[combined] pose=3  rect=2  kept=5 (2 rect-only, extend=2.00×)"},
    };
    for (const auto& c : cases) {
        CaptureDiag diag;
        const auto out = merge_pose_and_rects(raw, 0.3, c.known);
        ASSERT_EQ(out.size(), 5u);
        // The three pose boxes fill places 0 to 2, so the stretched rectangles are at 3 and 4.
        EXPECT_DOUBLE_EQ(out[3].y2, c.bottom0);
        EXPECT_DOUBLE_EQ(out[4].y2, c.bottom1);
        EXPECT_EQ(diag.lines(), std::vector<std::string>{c.line});
    }
}

namespace {

// A pose whose box is centred in the image, with its foot confidence.
RequestResults pose_and_rect(const cv::Mat&, size_t) {
    RequestResults r;
    // Positions count from the bottom left, so the head at y = 0.9 is near the top. Only the foot
    // has confidence 0.7; the tests below find that value on the finished box, which shows that it
    // comes from the foot and not from the joints at 0.9.
    r.poses = {{{"head_joint", {0.5, 0.9, 0.9}},
                {"neck_1_joint", {0.5, 0.8, 0.9}},
                {"left_hand_joint", {0.4, 0.5, 0.9}},
                {"right_hand_joint", {0.6, 0.5, 0.9}},
                {"left_foot_joint", {0.5, 0.1, 0.7}}}};
    r.rects = {{0.0, 0.8, 0.1, 0.2, 0.6}};  // top-left corner, away from the pose
    return r;
}

}  // namespace

TEST(VisionCombinedDetector, ImagesBelow900RunWholeAndFrom900AreTiled) {
    struct Case {
        int w, h;
        std::vector<cv::Size> sizes;
    };
    // The longer side decides, whichever it is. At 900 x 40 the tiles are 225 * 1.2 = 270 wide and
    // 10 * 1.2 = 12 high, doubled to 540 x 24.
    const std::vector<Case> cases = {
        {899, 40, {cv::Size(899, 40)}},
        {40, 899, {cv::Size(40, 899)}},
        {900, 40, std::vector<cv::Size>(16, cv::Size(540, 24))},
    };
    for (const auto& c : cases) {
        auto backend = std::make_shared<ScriptedBackend>(pose_and_rect);
        VisionCombinedDetector det(backend, false);
        CaptureDiag diag;
        const cv::Mat img(c.h, c.w, CV_8UC3, cv::Scalar::all(0));
        const auto out = det.predict(img);
        ASSERT_EQ(backend->calls.size(), 1u);
        EXPECT_EQ(backend->calls[0].sizes, c.sizes) << c.w << "x" << c.h;
        EXPECT_FALSE(backend->calls[0].upper_body_only);
        // Pose boxes first, then rectangles.
        const size_t n = c.sizes.size();
        // Each image sent yields one pose box and one rectangle, and no pose covers a rectangle,
        // so nothing is dropped. People seen in several overlapping tiles are not merged here.
        ASSERT_EQ(out.size(), 2 * n);
        for (size_t i = 0; i < n; ++i) {
            EXPECT_EQ(out[i].conf, 0.7);
            EXPECT_EQ(out[n + i].conf, 0.6);
        }
        EXPECT_EQ(diag.lines().size(), 1u);
    }
}

TEST(VisionCombinedDetector, FinePassAlwaysAsksForUpperBodiesAndFloorApplies) {
    auto backend = std::make_shared<ScriptedBackend>(pose_and_rect);
    // The detector is set up for whole bodies, yet the fine pass requested in predict() asks for
    // upper bodies regardless.
    VisionCombinedDetector det(backend, false);
    CaptureDiag diag;
    const cv::Mat img(60, 140, CV_8UC3, cv::Scalar::all(0));
    // The floor of 0.65 lies between the rectangles at 0.6 and the pose boxes at 0.7. The image is
    // small, but the fine pass still cuts it into 14 x 7 tiles.
    const auto out = det.predict(img, 0.65, true);
    ASSERT_EQ(backend->calls.size(), 1u);
    EXPECT_TRUE(backend->calls[0].upper_body_only);
    EXPECT_EQ(backend->calls[0].sizes.size(), 98u);
    ASSERT_EQ(out.size(), 98u);  // pose boxes only: the rectangles are below 0.65
    for (const auto& d : out) EXPECT_GE(d.conf, 0.65);
    // The factor is measured before the floor removes the rectangles. The joints span 0.8 of a
    // tile and the rectangle 0.2, a ratio of about 4, which is limited to 2.60.
    EXPECT_EQ(diag.lines(),
              std::vector<std::string>{
                  "[combined] pose=98  rect=98  kept=98 (0 rect-only, extend=2.60×)"});
    EXPECT_EQ(det.models_description(), "Scripted pose + Scripted boxes");
}

TEST(VisionCombinedDetector, FailingBackEndYieldsNoBoxes) {
    auto backend = std::make_shared<ScriptedBackend>([](const cv::Mat&, size_t) {
        RequestResults r;
        r.ok = false;
        return r;
    });
    VisionCombinedDetector det(backend);
    CaptureDiag diag;
    // With a floor of 0 no box could be lost to its confidence, so the empty result comes from the
    // failed request alone. The failure raises no exception, and the summary line is still
    // written, with the default factor.
    EXPECT_TRUE(det.predict(cv::Mat(100, 100, CV_8UC3, cv::Scalar::all(0)), 0.0).empty());
    EXPECT_EQ(diag.lines(), std::vector<std::string>{
                                "[combined] pose=0  rect=0  kept=0 (0 rect-only, extend=2.00×)"});
}
