// The intake steps work in strips, on the mask's bounding box and in
// huge-page buffers; each must give exactly what the plain whole-image
// operations give. The references below are those operations, written out
// the straightforward way.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "imaging/image_buffers.hpp"
#include "imaging/intake.hpp"
#include "imaging/intake_detail.hpp"
#include "people/player.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace imaging;

namespace {

cv::Mat reference_grass(const cv::Mat& img) {
    cv::Mat hsv, m, labels, stats, centroids;
    cv::cvtColor(img, hsv, cv::COLOR_BGR2HSV);
    cv::inRange(hsv, cv::Scalar(25, 30, 30), cv::Scalar(95, 255, 230), m);
    const cv::Mat k = cv::Mat::ones(7, 7, CV_8U);
    cv::morphologyEx(m, m, cv::MORPH_CLOSE, k, cv::Point(-1, -1), 2);
    cv::morphologyEx(m, m, cv::MORPH_OPEN, k, cv::Point(-1, -1), 1);
    const int n = cv::connectedComponentsWithStats(m, labels, stats, centroids, 8, CV_32S);
    if (n <= 1) return m;
    int best = 1;
    for (int i = 2; i < n; ++i)
        if (stats.at<int>(i, cv::CC_STAT_AREA) > stats.at<int>(best, cv::CC_STAT_AREA)) best = i;
    return labels == best;
}

// White paint (opened) or thin bright lines (column top-hat above 20),
// both inside the mask; the topmost long flat segment with the pitch below
// it sets the cut unless it would take more than half the mask, and the
// cut follows its slant.
cv::Mat reference_clip(const cv::Mat& img, const cv::Mat& mask) {
    cv::Mat grey, hsv, bright, whitish, paint, tophat, thin;
    cv::cvtColor(img, grey, cv::COLOR_BGR2GRAY);
    cv::cvtColor(img, hsv, cv::COLOR_BGR2HSV);
    cv::threshold(grey, bright, 190, 255, cv::THRESH_BINARY);
    cv::inRange(hsv, cv::Scalar(0, 0, 170), cv::Scalar(255, 70, 255), whitish);
    paint = (bright | whitish) & mask;
    cv::morphologyEx(paint, paint, cv::MORPH_OPEN, cv::Mat::ones(3, 3, CV_8U));
    cv::morphologyEx(grey, tophat, cv::MORPH_TOPHAT, cv::Mat::ones(7, 1, CV_8U));
    cv::threshold(tophat, thin, 20, 255, cv::THRESH_BINARY);
    const cv::Mat lines = paint | (thin & mask);
    std::vector<cv::Vec4i> segs;
    cv::HoughLinesP(lines, segs, 1.0, CV_PI / 360.0, 60, 40, 15);
    std::erase_if(segs, [&](const cv::Vec4i& s) { return detail::pitch_below(s, mask) < 0.9; });
    const auto cut = detail::far_touchline_cut(segs, mask.cols);
    if (!cut || cut->row <= 0) return mask.clone();
    const int rows = std::min(cut->row, mask.rows);
    if (cv::countNonZero(mask.rowRange(0, rows)) * 2 > cv::countNonZero(mask)) return mask.clone();
    // Above the cut row, every pixel more than 5 rows above the cut's line.
    cv::Mat out = mask.clone();
    const cv::Vec4i s = cut->line;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < out.cols; ++x) {
            const double t = s[2] != s[0] ? double(x - s[0]) / (s[2] - s[0]) : 0.0;
            if (y < s[1] + t * (s[3] - s[1]) - 5) out.at<uchar>(y, x) = 0;
        }
    return out;
}

bool same(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() &&
           (a.empty() || cv::norm(a, b, cv::NORM_INF) == 0.0);
}

const fs::path kFrames = test_support::data_dir() / "dfl_pitch_keypoints" / "images";

}  // namespace

TEST(IntakeExact, RealFramesGiveTheWholeImageResults) {
    // Frames whose clip cuts, and one where it keeps the mask.
    const std::vector<fs::path> files{kFrames / "0a2d9b_2_2.jpg", kFrames / "2e57b9_2_6.jpg",
                                      kFrames / "08fd33_6_10.jpg", kFrames / "0a2d9b_2_7.jpg"};
    int cut = 0;
    for (const fs::path& f : files) {
        SCOPED_TRACE(f.filename().string());
        const auto img = imaging::read_image(f, imaging::MAX_IMAGE_DIM);
        ASSERT_TRUE(img);
        EXPECT_TRUE(same(*img, cv::imread(f.string(), cv::IMREAD_COLOR)));
        const cv::Mat e = imaging::enhance_image(*img);
        const cv::Mat grass = imaging::grass_mask(e);
        ASSERT_TRUE(same(grass, reference_grass(e)));
        const cv::Mat clipped = imaging::clip_mask_by_far_touchline(e, grass);
        EXPECT_TRUE(same(clipped, reference_clip(e, grass)));
        EXPECT_TRUE(same(imaging::clipped_pitch_mask(e), clipped));
        if (cv::countNonZero(clipped) < cv::countNonZero(grass)) ++cut;

        // A mask that stops short of the picture's edges, with the box's
        // edges crossing painted lines: the work limited to the box must
        // not show at its border.
        cv::Mat oval(e.size(), CV_8UC1, cv::Scalar(0));
        cv::ellipse(oval, cv::Point(e.cols / 2, e.rows * 3 / 5),
                    cv::Size(e.cols * 2 / 5, e.rows / 3), 0, 0, 360, cv::Scalar(255), cv::FILLED);
        EXPECT_TRUE(same(imaging::clip_mask_by_far_touchline(e, oval), reference_clip(e, oval)));
        EXPECT_TRUE(same(imaging::white_line_mask(e, oval), [&] {
            cv::Mat grey, hsv, whitish, m;
            cv::cvtColor(e, grey, cv::COLOR_BGR2GRAY);
            cv::cvtColor(e, hsv, cv::COLOR_BGR2HSV);
            cv::inRange(hsv, cv::Scalar(0, 0, 170), cv::Scalar(255, 70, 255), whitish);
            m = ((grey > 190) | whitish) & oval;
            cv::morphologyEx(m, m, cv::MORPH_OPEN, cv::Mat::ones(3, 3, CV_8U));
            return m;
        }()));
    }
    EXPECT_GE(cut, 3) << "the frames must exercise the cut itself";
}

TEST(IntakeExact, MaskBoxAtAndNearThePictureEdges) {
    // White and thin lines running through the mask's box edges, with the
    // box 0, 1, 2 and 3 pixels from the picture's edges.
    const int W = 320, H = 240;
    cv::Mat img(H, W, CV_8UC3, cv::Scalar(60, 150, 60));
    cv::RNG rng(11);
    cv::Mat noise(H, W, CV_8UC3);
    rng.fill(noise, cv::RNG::NORMAL, 0, 12);
    img += noise;
    for (int y : {0, 1, 2, 3, 4, 40, 41, 120, 200, 235, 236, 237, 238, 239})
        cv::line(img, {0, y}, {W - 1, y + (y % 3) - 1}, cv::Scalar(255, 255, 255), y % 2 + 1);
    cv::line(img, {0, 60}, {W - 1, 80}, cv::Scalar(110, 200, 110), 1);  // faint and thin
    for (int margin : {0, 1, 2, 3}) {
        for (int top : {margin, 41, 119}) {
            SCOPED_TRACE("margin " + std::to_string(margin) + " top " + std::to_string(top));
            cv::Mat mask(H, W, CV_8UC1, cv::Scalar(0));
            mask(cv::Rect(margin, top, W - 2 * margin, H - top - margin)).setTo(255);
            EXPECT_TRUE(
                same(imaging::clip_mask_by_far_touchline(img, mask), reference_clip(img, mask)));
        }
    }
}

TEST(ImageBuffers, LargeBuffersAreHugePageAlignedAndBehaveAsMats) {
    // 12 megapixels of colour: a mapped block starting on a huge-page boundary.
    cv::Mat big = detail::image_buffer(cv::Size(4000, 3000), CV_8UC3);
    ASSERT_EQ(big.size(), cv::Size(4000, 3000));
    EXPECT_TRUE(big.isContinuous());
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(big.data) % (std::uintptr_t{2} << 20), 0u);
    big.setTo(cv::Scalar(1, 2, 3));
    big.at<cv::Vec3b>(2999, 3999) = cv::Vec3b(9, 8, 7);
    const cv::Mat copy = big.clone();
    cv::Mat shared = big;  // shares the block; freeing both must be clean
    big.release();
    EXPECT_EQ(shared.at<cv::Vec3b>(2999, 3999), cv::Vec3b(9, 8, 7));
    EXPECT_TRUE(same(shared, copy));
    shared.release();

    // A small buffer comes from the heap and works all the same.
    cv::Mat small = detail::image_buffer(cv::Size(7, 5), CV_8UC1);
    small.setTo(4);
    EXPECT_EQ(cv::sum(small)[0], 4.0 * 35);

    // An empty slot lets an OpenCV function size it, and keeps the allocator.
    cv::Mat slot = detail::image_buffer_slot();
    cv::cvtColor(copy, slot, cv::COLOR_BGR2GRAY);
    EXPECT_EQ(slot.size(), copy.size());
    EXPECT_EQ(slot.allocator, detail::image_allocator());
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(slot.data) % (std::uintptr_t{2} << 20), 0u);
}

namespace {

// The largest component as cv::connectedComponentsWithStats numbers them,
// lower label on equal areas; the mask itself with at most one component.
cv::Mat reference_largest(const cv::Mat& fg) {
    cv::Mat labels, stats, centroids;
    const int n = cv::connectedComponentsWithStats(fg, labels, stats, centroids, 8, CV_32S);
    if (n <= 2) return fg;
    int best = 1;
    for (int i = 2; i < n; ++i)
        if (stats.at<int>(i, cv::CC_STAT_AREA) > stats.at<int>(best, cv::CC_STAT_AREA)) best = i;
    return labels == best;
}

}  // namespace

TEST(LargestComponent, MatchesPixelLabellingOnRandomMasks) {
    cv::RNG rng(3);
    int multi = 0;
    for (int round = 0; round < 60; ++round) {
        const int w = round < 4 ? 1 + round % 2 * 40 : rng.uniform(1, 90);
        const int h = round < 4 ? 1 + round / 2 * 40 : rng.uniform(1, 70);
        cv::Mat noise(h, w, CV_8UC1), fg;
        rng.fill(noise, cv::RNG::UNIFORM, 0, 100);
        fg = noise < rng.uniform(5, 70);  // from scattered specks to nearly solid
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " round " +
                     std::to_string(round));
        const cv::Mat got = detail::largest_component(fg);
        ASSERT_TRUE(same(got, reference_largest(fg)));
        if (cv::countNonZero(got) < cv::countNonZero(fg)) ++multi;
    }
    EXPECT_GE(multi, 30) << "most rounds must hold several components";
}

TEST(LargestComponent, EqualAreasGoToTheLowerLabel) {
    // Two 3 x 3 squares: the later one in pixel order starts further left
    // in the same pair of rows, the other case in different row pairs.
    struct Case {
        cv::Point a, b;
    };
    const std::vector<Case> cases{{{20, 0}, {2, 1}},
                                  {{2, 1}, {20, 0}},
                                  {{12, 4}, {2, 5}},
                                  {{12, 3}, {2, 4}},
                                  {{20, 2}, {2, 9}}};
    for (const Case& c : cases) {
        cv::Mat fg(16, 30, CV_8UC1, cv::Scalar(0));
        fg(cv::Rect(c.a, cv::Size(3, 3))).setTo(255);
        fg(cv::Rect(c.b, cv::Size(3, 3))).setTo(255);
        const cv::Mat got = detail::largest_component(fg);
        EXPECT_TRUE(same(got, reference_largest(fg))) << c.a << " " << c.b;
        EXPECT_EQ(cv::countNonZero(got), 9);
    }
}

TEST(HoughExact, SameSegmentsInTheSameOrderAsHoughLinesP) {
    // Line masks of real frames (paint and thin lines inside the grass),
    // and synthetic ones: long and short lines at many angles, dashes
    // with gaps around the limit, thick bands and noise.
    std::vector<std::pair<std::string, cv::Mat>> masks;
    for (const char* name : {"2e57b9_2_6.jpg", "08fd33_3_5.jpg"}) {
        const auto img = imaging::read_image(kFrames / name, imaging::MAX_IMAGE_DIM);
        ASSERT_TRUE(img);
        const cv::Mat e = imaging::enhance_image(*img);
        const cv::Mat grass = imaging::grass_mask(e);
        cv::Mat grey, hsv, whitish, tophat, paint;
        cv::cvtColor(e, grey, cv::COLOR_BGR2GRAY);
        cv::cvtColor(e, hsv, cv::COLOR_BGR2HSV);
        cv::inRange(hsv, cv::Scalar(0, 0, 170), cv::Scalar(255, 70, 255), whitish);
        paint = ((grey > 190) | whitish) & grass;
        cv::morphologyEx(grey, tophat, cv::MORPH_TOPHAT, cv::Mat::ones(7, 1, CV_8U));
        masks.emplace_back(name, paint | ((tophat > 20) & grass));
    }
    cv::RNG rng(5);
    for (int round = 0; round < 12; ++round) {
        const int w = rng.uniform(40, 700), h = rng.uniform(40, 500);
        cv::Mat m(h, w, CV_8UC1, cv::Scalar(0));
        for (int k = 0; k < 12; ++k) {
            const cv::Point a(rng.uniform(-20, w + 20), rng.uniform(-20, h + 20));
            const cv::Point b(rng.uniform(-20, w + 20), rng.uniform(-20, h + 20));
            cv::line(m, a, b, cv::Scalar(255), rng.uniform(1, 6));
        }
        for (int k = 0; k < 4; ++k) {  // dashes: gaps of 14 to 17 pixels
            const int y = rng.uniform(0, h), gap = rng.uniform(14, 18);
            for (int x = 0; x < w; x += 20 + gap)
                cv::line(m, {x, y}, {x + 20, y + k}, cv::Scalar(255));
        }
        cv::Mat noise(h, w, CV_8UC1);
        rng.fill(noise, cv::RNG::UNIFORM, 0, 1000);
        m.setTo(255, noise < round * 4);
        masks.emplace_back("synthetic " + std::to_string(round), m);
    }
    size_t total = 0;
    for (const auto& [what, m] : masks) {
        SCOPED_TRACE(what);
        std::vector<cv::Vec4i> ref;
        cv::HoughLinesP(m, ref, 1.0, CV_PI / 360.0, 60, 40, 15);
        const cv::Mat before = m.clone();
        EXPECT_EQ(imaging::hough_segments(m), ref);
        EXPECT_TRUE(same(m, before)) << "the caller's mask is left alone";
        EXPECT_EQ(detail::hough_segments_wide(m), ref);
        total += ref.size();
    }
    EXPECT_GE(total, 300u) << "the masks must hold plenty of segments";
}

TEST(EnhanceExact, SidesThatAreNoMultipleOfTheTileGridOrTheStrips) {
    // The strips are 16 rows and CLAHE's tiles an eighth of each side:
    // either side, both or neither a multiple, down to 1 x 1.
    cv::RNG rng(9);
    for (const cv::Size size :
         {cv::Size(160, 233), cv::Size(157, 240), cv::Size(157, 233), cv::Size(160, 240),
          cv::Size(9, 7), cv::Size(1, 1), cv::Size(16, 5)}) {
        cv::Mat img(size, CV_8UC3);
        rng.fill(img, cv::RNG::UNIFORM, 0, 256);
        if (size.area() > 100) cv::GaussianBlur(img, img, cv::Size(9, 9), 3);
        cv::Mat lab, bgr, hsv, ref;
        cv::cvtColor(img, lab, cv::COLOR_BGR2Lab);
        std::vector<cv::Mat> ch;
        cv::split(lab, ch);
        cv::createCLAHE(2.0, cv::Size(8, 8))->apply(ch[0], ch[0]);
        cv::merge(ch, lab);
        cv::cvtColor(lab, bgr, cv::COLOR_Lab2BGR);
        cv::cvtColor(bgr, hsv, cv::COLOR_BGR2HSV);
        cv::extractChannel(hsv, ch[1], 1);
        cv::LUT(ch[1], detail::saturation_lut(1.15, 1.5), ch[1]);
        cv::insertChannel(ch[1], hsv, 1);
        cv::cvtColor(hsv, ref, cv::COLOR_HSV2BGR);
        EXPECT_TRUE(same(imaging::enhance_image(img), ref)) << size;
    }
}
