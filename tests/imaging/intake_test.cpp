/*
 * Checks the steps that turn a photo file into a mask of the pitch: decoding with a size cap,
 * enhancement, the grass and white paint masks, line segments, and the cut above the far
 * touchline. Most pictures are painted in memory from colours with a chosen HSV value, so a
 * threshold can be tested on both of its sides; JPEG orientation and HEIC decoding use sample
 * files from the test data folder. Table-driven cases pin the number rules, some by calling the
 * detail functions directly, while painted scenes check whole masks by counting pixels. The
 * degenerate-image test feeds each step's result into the next, in the order enhance, grass, white
 * lines, clip.
 */
#include "imaging/intake.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <tuple>
#include <vector>

#include "imaging/intake_detail.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace imaging;

namespace {

// A BGR pixel whose 8-bit HSV is exactly (h, s, v), searched among all
// colours whose largest channel is v (not every HSV triple is reachable).
// A component given as -1 only has to lie in the middle of the grass range.
cv::Vec3b bgr_with_hsv(int h, int s, int v) {
    std::vector<cv::Vec3b> cands;
    // V in HSV is the largest channel, so fixing that channel at vv fixes V, and the inner loops
    // run through the other two. With v = -1 the loop tries 170 to 200 and the smallest value that
    // fits wins, because the candidates are searched in order.
    for (int vv = v >= 0 ? v : 170; vv <= (v >= 0 ? v : 200); ++vv)
        for (int a = 0; a <= vv; ++a)
            for (int b = 0; b <= vv; ++b) {
                cands.emplace_back(vv, a, b);
                cands.emplace_back(a, vv, b);
                cands.emplace_back(a, b, vv);
            }
    // The matrix uses the vector's memory without copying it, so cands must not grow or go away
    // while bgr is in use. All candidates form one row, which makes column i of hsv the conversion
    // of cands[i].
    cv::Mat bgr(1, static_cast<int>(cands.size()), CV_8UC3, cands.data()), hsv;
    cv::cvtColor(bgr, hsv, cv::COLOR_BGR2HSV);
    // A wanted value of 0 or more must match exactly; -1 accepts anything from lo to hi. For V
    // that range is 0 to 255, since the candidate loop has already limited it.
    const auto fits = [](int got, int want, int lo, int hi) {
        return want >= 0 ? got == want : got >= lo && got <= hi;
    };
    for (int i = 0; i < hsv.cols; ++i) {
        const cv::Vec3b p = hsv.at<cv::Vec3b>(0, i);
        if (fits(p[0], h, 50, 70) && fits(p[1], s, 100, 200) && fits(p[2], v, 0, 255))
            return cands[i];
    }
    // ADD_FAILURE marks the test as failed but does not leave the function, so a colour still has
    // to be returned.
    ADD_FAILURE() << "no BGR pixel with HSV " << h << "," << s << "," << v;
    return cv::Vec3b(0, 0, 0);
}

// Takes width before height, while cv::Mat takes rows before columns; the default is 120 wide and
// 80 high.
cv::Mat uniform(cv::Vec3b c, int w = 120, int h = 80) {
    return cv::Mat(h, w, CV_8UC3, cv::Scalar(c[0], c[1], c[2]));
}

void write_bytes(const fs::path& p, const std::vector<char>& bytes) {
    // The stream is a temporary and closes at the end of this statement, so the bytes are in the
    // file before a caller reads it back.
    std::ofstream(p, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::vector<char> read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    // The empty braces are the end-of-stream iterator. A file that cannot be opened gives an empty
    // vector rather than an error, so callers have to check the size.
    return {std::istreambuf_iterator<char>(in), {}};
}

// Equal blue and red below green give hue 60; saturation is 90 / 150 * 255 = 153 and value 150,
// all well inside the grass thresholds.
const cv::Vec3b kGrass(60, 150, 60);

}  // namespace

// ---------------------------------------------------------------- read_image

TEST(ReadImage, CapsTheLongerSideWithTiesToEven) {
    test_support::TempDir dir;
    // An empty max_dim means no cap. The shorter side is scaled by the same factor as the longer
    // one: 6000 x 4000 capped at 4000 gives 4000 * 4000 / 6000 = 2666.67, so 2667.
    struct Case {
        int w, h;
        std::optional<int> max_dim;
        int want_w, want_h;
    };
    const std::vector<Case> cases{
        {6000, 4000, 4000, 4000, 2667},  // 2666.67 rounds up
        {4000, 3000, 4000, 4000, 3000},  // equal to the cap: untouched
        {4001, 40, 4000, 4000, 40},      // 39.99 -> 40
        {8000, 1001, 4000, 4000, 500},   // 500.5 -> 500 (even)
        {8000, 1003, 4000, 4000, 502},   // 501.5 -> 502 (even)
        {1001, 8000, 4000, 500, 4000},   // portrait
        {6000, 4000, std::nullopt, 6000, 4000},
    };
    for (const Case& c : cases) {
        // Each case overwrites the same file, so every size must be written successfully before it
        // is read.
        const fs::path p = dir.path() / "photo.bmp";  // quick to write, exact colours
        ASSERT_TRUE(cv::imwrite(p.string(), cv::Mat(c.h, c.w, CV_8UC3, cv::Scalar(10, 200, 30))));
        const auto img = imaging::read_image(p, c.max_dim);
        ASSERT_TRUE(img) << c.w << "x" << c.h;
        EXPECT_EQ(img->cols, c.want_w) << c.w << "x" << c.h;
        EXPECT_EQ(img->rows, c.want_h) << c.w << "x" << c.h;
        EXPECT_EQ(img->type(), CV_8UC3);
        // Resizing a picture of one colour must leave that colour as it was, and an exact match
        // also shows that the channel order is still BGR.
        EXPECT_EQ(img->at<cv::Vec3b>(img->rows / 2, img->cols / 2), cv::Vec3b(10, 200, 30));
    }
}

TEST(ReadImage, GreyAndAlphaFilesComeOutAsThreeChannelBgr) {
    test_support::TempDir dir;
    // Grey 77 must be repeated in all three channels. The alpha of 128 must be dropped, not
    // blended in: blending would change the 1, 2, 3 expected below.
    cv::imwrite((dir.path() / "grey.png").string(), cv::Mat(20, 30, CV_8UC1, cv::Scalar(77)));
    cv::imwrite((dir.path() / "alpha.png").string(),
                cv::Mat(20, 30, CV_8UC4, cv::Scalar(1, 2, 3, 128)));
    auto grey = imaging::read_image(dir.path() / "grey.png");
    auto alpha = imaging::read_image(dir.path() / "alpha.png");
    ASSERT_TRUE(grey && alpha);
    EXPECT_EQ(grey->type(), CV_8UC3);
    EXPECT_EQ(grey->at<cv::Vec3b>(5, 5), cv::Vec3b(77, 77, 77));
    EXPECT_EQ(alpha->type(), CV_8UC3);
    EXPECT_EQ(alpha->at<cv::Vec3b>(5, 5), cv::Vec3b(1, 2, 3));
}

TEST(ReadImage, UndecodableFilesGiveNothing) {
    test_support::TempDir dir;
    const fs::path jpeg = test_support::data_dir() / "formats" / "exif_Landscape_1.jpg";
    const std::vector<char> full = read_bytes(jpeg);
    // Stops the test if the sample is missing, because the slices below, such as full.end() - 2,
    // need a file with content.
    ASSERT_GT(full.size(), 1000u);
    cv::Mat png_src(200, 300, CV_8UC3);
    // Random pixels hardly compress, so the PNG is large and half of it still leaves much of the
    // picture data missing.
    cv::randu(png_src, 0, 255);
    std::vector<uchar> png;
    cv::imencode(".png", png_src, png);

    write_bytes(dir.path() / "empty.jpg", {});
    write_bytes(dir.path() / "half.jpg",
                std::vector<char>(full.begin(), full.begin() + full.size() / 2));
    // A JPEG closes with a two-byte end-of-image marker. Losing just those bytes must already
    // count as cut off, even though nearly all the picture is there.
    write_bytes(dir.path() / "cut_end.jpg", std::vector<char>(full.begin(), full.end() - 2));
    write_bytes(dir.path() / "half.png",
                std::vector<char>(png.begin(), png.begin() + png.size() / 2));
    std::string text = "just some words, not a picture\n";
    write_bytes(dir.path() / "notes.jpg", std::vector<char>(text.begin(), text.end()));
    write_bytes(dir.path() / "fake.heic", std::vector<char>(text.begin(), text.end()));
    // A folder with an image extension must be refused for what it is, not as a picture that fails
    // to decode.
    fs::create_directory(dir.path() / "folder.jpg");

    // Capping 20000 at 4000 scales the height of 1 to 0.2, which would round to 0. The expected
    // message says 4000 × 1, so a side never shrinks below one pixel here, and the size is judged
    // after scaling.
    ASSERT_TRUE(cv::imwrite((dir.path() / "strip.png").string(),
                            cv::Mat(1, 20000, CV_8UC3, cv::Scalar(60, 150, 60))));
    // One pixel under the minimum of 16. The longer side of 600 is below the cap, so the message
    // shows the size as stored.
    ASSERT_TRUE(cv::imwrite((dir.path() / "thin.png").string(),
                            cv::Mat(600, 15, CV_8UC3, cv::Scalar(60, 150, 60))));
    // Each says why, in words for the user.
    const std::pair<const char*, std::string> cases[] = {
        {"missing.jpg", "No such file or directory"},
        {"empty.jpg", "the file is empty"},
        {"half.jpg", "the JPEG file is cut off"},
        {"cut_end.jpg", "the JPEG file is cut off"},
        {"half.png", "not an image the program can decode"},
        {"notes.jpg", "not an image the program can decode"},
        {"fake.heic", "not an image the program can decode"},
        {"folder.jpg", "not a regular file (a folder)"},
        {"strip.png",
         "the image is 4000 \u00d7 1 pixels as loaded, too narrow to analyse (a photo needs at "
         "least 16 pixels on each side)"},
        {"thin.png",
         "the image is 15 \u00d7 600 pixels as loaded, too narrow to analyse (a photo needs at "
         "least 16 pixels on each side)"},
    };
    for (const auto& [name, why] : cases) {
        // Declared inside the loop so that a case which sets no reason cannot pass with the text
        // of the case before it.
        std::string refusal;
        EXPECT_FALSE(imaging::read_image(dir.path() / name, 4000, &refusal)) << name;
        EXPECT_EQ(refusal, why) << name;
    }

    // The complete file (and one with bytes after its end marker) still reads.
    std::vector<char> trailing = full;
    // The file now ends in y and z, so a check for a cut-off JPEG cannot simply look for the end
    // marker in the last two bytes.
    trailing.insert(trailing.end(), {'x', 'y', 'z'});
    write_bytes(dir.path() / "trailing.jpg", trailing);
    EXPECT_TRUE(imaging::read_image(jpeg));
    EXPECT_TRUE(imaging::read_image(dir.path() / "trailing.jpg"));
}

TEST(ReadImage, HeicLoadsItsPrimaryImage) {
    const auto img =
        imaging::read_image(test_support::data_dir() / "formats" / "example.heic", 4000);
    ASSERT_TRUE(img);
    // The longer side is far below the cap of 4000, so this is the picture's own size and not a
    // result of scaling.
    EXPECT_EQ(img->cols, 1280);
    EXPECT_EQ(img->rows, 854);
    EXPECT_EQ(img->type(), CV_8UC3);
    cv::Scalar sd, mean;
    cv::meanStdDev(*img, mean, sd);
    // A picture of a single colour has a deviation of 0 in each channel; the sum over the three
    // must show real content.
    EXPECT_GT(sd[0] + sd[1] + sd[2], 30.0) << "decoded picture should not be flat";
}

TEST(ReadImage, ExifOrientedJpegsComeOutUpright) {
    // Every sample shows the same picture; stored rotated, each must decode
    // to the orientation-1 picture.
    const fs::path dir = test_support::data_dir() / "formats";
    const auto ref = imaging::read_image(dir / "exif_Landscape_1.jpg");
    ASSERT_TRUE(ref);
    EXPECT_GT(ref->cols, ref->rows);
    for (const char* name :
         {"exif_Landscape_3.jpg", "exif_Landscape_6.jpg", "exif_Landscape_8.jpg"}) {
        const auto img = imaging::read_image(dir / name);
        ASSERT_TRUE(img) << name;
        // Has to stop the test on a mismatch, because absdiff needs two pictures of equal size. It
        // also catches a quarter turn that was not applied, as that swaps width and height.
        ASSERT_EQ(img->size(), ref->size()) << name;
        cv::Mat diff;
        cv::absdiff(*img, *ref, diff);
        // The stored files are compressed separately, so a small mean difference, measured on the
        // blue channel, is allowed in place of an exact match.
        EXPECT_LT(cv::mean(diff)[0], 12.0) << name << " is not upright";
        // A wrong rotation of the same picture differs far more.
        cv::Mat flipped;
        // Flip code -1 mirrors both axes, a half turn. That keeps the size, so the size check
        // above could not notice it.
        cv::flip(*ref, flipped, -1);
        cv::absdiff(*img, flipped, diff);
        EXPECT_GT(cv::mean(diff)[0], 20.0) << name;
    }
    const auto portrait = imaging::read_image(dir / "exif_Portrait_6.jpg");
    ASSERT_TRUE(portrait);
    // Orientation 6 is stored lying on its side, so the picture is taller than wide only if the
    // tag was applied.
    EXPECT_GT(portrait->rows, portrait->cols);
}

// ------------------------------------------------------------- enhance_image

TEST(EnhanceImage, SaturationCurve) {
    // With vibrance above 1 the boost is ignored and the result is s + (255 - s) * k * (1 - s /
    // 255), fraction dropped: 128 gives 128 + 127 * 0.5 * 0.498 = 159.6, so 159. Otherwise s is
    // multiplied by the boost: 240 * 1.15 = 276 is clipped to 255, and 1 * 1.15 stays 1.
    struct Case {
        int s_in;
        double sat_boost, vibrance;
        int s_out;
    };
    // Vibrance k = 0.5: 0 -> 127, 128 -> 159, 255 -> 255; vibrance 1.0
    // multiplies by sat_boost instead (100 * 1.15 -> 115, clipped at 255).
    const std::vector<Case> cases{
        {0, 1.15, 1.5, 127},   {128, 1.15, 1.5, 159}, {255, 1.15, 1.5, 255}, {100, 1.15, 1.0, 115},
        {240, 1.15, 1.0, 255}, {100, 1.0, 1.0, 100},  {100, 0.5, 0.9, 50},   {1, 1.15, 1.0, 1}};
    for (const Case& c : cases)
        EXPECT_EQ(detail::saturation_lut(c.sat_boost, c.vibrance).at<uchar>(c.s_in), c.s_out)
            << "s=" << c.s_in << " boost=" << c.sat_boost << " vibrance=" << c.vibrance;
}

// Straight per-pixel float arithmetic on the HSV planes, as the steps read.
cv::Mat reference_enhance(const cv::Mat& img, double clip, double sat_boost, double vibrance) {
    cv::Mat lab, bgr, hsv;
    cv::cvtColor(img, lab, cv::COLOR_BGR2Lab);
    std::vector<cv::Mat> ch;
    cv::split(lab, ch);
    // Contrast is evened out on the lightness plane alone, leaving the two colour planes as they
    // are. It has to come before the saturation step, which works on the HSV values of the result.
    cv::createCLAHE(clip, cv::Size(8, 8))->apply(ch[0], ch[0]);
    cv::merge(ch, lab);
    cv::cvtColor(lab, bgr, cv::COLOR_Lab2BGR);
    cv::cvtColor(bgr, hsv, cv::COLOR_BGR2HSV);
    cv::Mat f;
    hsv.convertTo(f, CV_32FC3);
    // Only used when vibrance is above 1, so k is positive wherever it counts.
    const float k = static_cast<float>(vibrance - 1.0);
    for (int y = 0; y < f.rows; ++y)
        for (int x = 0; x < f.cols; ++x) {
            cv::Vec3f& p = f.at<cv::Vec3f>(y, x);
            const float s = p[1];
            // The lift equals k * (255 - s)² / 255: strongest for dull colours and zero at full
            // saturation, so this branch cannot pass 255 while k is at most 1.
            float s2 = vibrance > 1.0 ? s + (255.0f - s) * k * (1.0f - s / 255.0f)
                                      : s * static_cast<float>(sat_boost);
            s2 = std::min(255.0f, std::max(0.0f, s2));
            // The casts to int drop the fraction. Without them convertTo would round to the
            // nearest value, and the exact comparison with the lookup table's results would fail.
            p = cv::Vec3f(float(int(p[0])), float(int(s2)), float(int(p[2])));
        }
    f.convertTo(hsv, CV_8UC3);
    cv::cvtColor(hsv, bgr, cv::COLOR_HSV2BGR);
    return bgr;
}

TEST(EnhanceImage, MatchesTheStepByStepResultExactly) {
    // Neither side is a multiple of the 8 tiles CLAHE uses, so uneven tiling is compared too. The
    // fixed seed keeps the picture the same from run to run.
    cv::Mat img(157, 233, CV_8UC3);
    cv::RNG rng(7);
    rng.fill(img, cv::RNG::UNIFORM, 0, 256);
    cv::GaussianBlur(img, img, cv::Size(9, 9), 3);  // some structure for CLAHE
    // Needs a real copy: plain assignment of a cv::Mat shares the pixels, and the check at the end
    // would compare the input with itself.
    const cv::Mat before = img.clone();
    // One set of parameters for each branch of the saturation rule: vibrance 1.5 lifts dull
    // colours, vibrance 1.0 multiplies by the boost.
    for (auto [clip, boost, vib] : {std::tuple{2.0, 1.15, 1.5}, std::tuple{3.0, 1.3, 1.0}}) {
        const cv::Mat out = imaging::enhance_image(img, clip, boost, vib);
        ASSERT_EQ(out.size(), img.size());
        ASSERT_EQ(out.type(), CV_8UC3);
        EXPECT_EQ(cv::norm(out, reference_enhance(img, clip, boost, vib), cv::NORM_INF), 0.0);
        // Makes sure the picture was changed at all.
        EXPECT_GT(cv::norm(out, img, cv::NORM_L1), 0.0);
    }
    EXPECT_EQ(cv::norm(img, before, cv::NORM_INF), 0.0) << "input untouched";
}

// ---------------------------------------------------------------- grass_mask

TEST(GrassMask, ThresholdsAreInclusive) {
    // The rows pin hue 25 to 95, saturation from 30 and value 30 to 230, testing the last accepted
    // and the first refused number of each limit. Components given as -1 stay mid-range, so only
    // the limit under test can decide the result.
    struct Case {
        int h, s, v;
        bool grass;
    };
    const std::vector<Case> cases{
        {60, 201, 150, true}, {25, -1, 150, true}, {24, -1, 150, false}, {95, -1, 150, true},
        {96, -1, 150, false}, {-1, 30, -1, true},  {-1, 29, -1, false},  {-1, -1, 30, true},
        {-1, -1, 29, false},  {-1, -1, 230, true}, {-1, -1, 231, false}, {0, 201, 150, false},
    };
    for (const Case& c : cases) {
        const cv::Mat m = imaging::grass_mask(uniform(bgr_with_hsv(c.h, c.s, c.v)));
        ASSERT_EQ(m.type(), CV_8UC1);
        ASSERT_EQ(m.size(), cv::Size(120, 80));
        // The picture has one colour, so the mask must be completely full or completely empty; a
        // full count also shows that the clean-up steps do not eat into the borders.
        EXPECT_EQ(cv::countNonZero(m), c.grass ? 120 * 80 : 0) << c.h << "," << c.s << "," << c.v;
        double lo, hi;
        cv::minMaxLoc(m, &lo, &hi);
        EXPECT_TRUE(hi == 0 || hi == 255);
    }
}

TEST(GrassMask, KeepsOnlyTheLargestRegion) {
    cv::Mat img(200, 300, CV_8UC3, cv::Scalar(40, 40, 200));  // red: no grass
    const cv::Vec3b g = bgr_with_hsv(60, 201, 150);
    img(cv::Rect(10, 10, 100, 100)).setTo(cv::Scalar(g[0], g[1], g[2]));
    img(cv::Rect(200, 20, 60, 60)).setTo(cv::Scalar(g[0], g[1], g[2]));
    const cv::Mat m = imaging::grass_mask(img);
    // The exact count means the square keeps its corners and edges through the closing and
    // opening.
    EXPECT_EQ(cv::countNonZero(m(cv::Rect(10, 10, 100, 100))), 100 * 100);
    EXPECT_EQ(cv::countNonZero(m(cv::Rect(150, 0, 150, 200))), 0);
    // Together with the count inside the patch, this shows that no pixel outside it was added.
    EXPECT_EQ(cv::countNonZero(m), 100 * 100);
}

TEST(GrassMask, ClosingBridgesSmallGapsAndOpeningDropsSpecks) {
    const cv::Vec3b g = bgr_with_hsv(60, 201, 150);
    cv::Mat img(200, 200, CV_8UC3, cv::Scalar(g[0], g[1], g[2]));
    // The line splits the grass into 100 and 94 columns. If the gap were not closed, the
    // largest-region rule would throw one side away as well as the line.
    img(cv::Rect(100, 0, 6, 200)).setTo(cv::Scalar(255, 255, 255));  // a 6 px white line
    cv::Mat specks(200, 200, CV_8UC3, cv::Scalar(40, 40, 200));
    specks(cv::Rect(50, 50, 4, 4)).setTo(cv::Scalar(g[0], g[1], g[2]));
    EXPECT_EQ(cv::countNonZero(imaging::grass_mask(img)), 200 * 200) << "the line is bridged";
    EXPECT_EQ(cv::countNonZero(imaging::grass_mask(specks)), 0) << "a 4 px speck is opened away";
}

// ----------------------------------------------------------- white_line_mask

TEST(WhiteLineMask, BrightOrWhitishInsideThePitch) {
    // A pixel is white if its grey level is above 190, or if its saturation is at most 70 and its
    // value at least 170. The rows sit on both sides of the saturation and value limits.
    struct Case {
        cv::Vec3b bgr;
        bool white;
        const char* what;
    };
    const std::vector<Case> cases{
        {cv::Vec3b(191, 191, 191), true, "grey 191 is bright"},
        {bgr_with_hsv(-1, 70, -1), true, "s 70 is whitish"},
        {bgr_with_hsv(-1, 71, -1), false, "s 71 is not whitish, grey below 190"},
        {cv::Vec3b(170, 170, 170), true, "v 170 is whitish"},
        {cv::Vec3b(169, 169, 169), false, "v 169 is not whitish"},
        {cv::Vec3b(255, 255, 0), true, "grey 179 but s 255: not whitish; cyan"},
    };
    // Grey 190 itself is not bright (strictly above): a grey pixel of 190 has
    // value 190 and saturation 0, so it is whitish; check the bright rule on
    // a saturated colour instead.
    cv::Mat probe(1, 1, CV_8UC3, cv::Scalar(255, 255, 0)), grey;
    // Cyan has grey 0.114 * 255 + 0.587 * 255, about 179, which is not above 190, so the last row
    // expects an empty mask.
    cv::cvtColor(probe, grey, cv::COLOR_BGR2GRAY);
    const bool cyan_bright = grey.at<uchar>(0, 0) > 190;
    const cv::Mat full(80, 120, CV_8UC1, cv::Scalar(255));
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        // The last row takes its expected result from the grey conversion and not from its table
        // entry, so the cyan case has to stay last when rows are added.
        const bool want = i == cases.size() - 1 ? cyan_bright : c.white;
        EXPECT_EQ(cv::countNonZero(imaging::white_line_mask(uniform(c.bgr), full)),
                  want ? 120 * 80 : 0)
            << c.what;
    }
    // With no pitch at all, even pure white must give nothing: paint counts only inside the mask.
    const cv::Mat none(80, 120, CV_8UC1, cv::Scalar(0));
    EXPECT_EQ(cv::countNonZero(imaging::white_line_mask(uniform(cv::Vec3b(255, 255, 255)), none)),
              0);
}

TEST(WhiteLineMask, ThinLinesAreOpenedAway) {
    cv::Mat img = uniform(kGrass, 200, 100);
    cv::line(img, {10, 30}, {190, 30}, cv::Scalar(255, 255, 255), 1);
    // Four pixels are thick enough to come through the opening with nothing lost, which the exact
    // count of 180 * 4 checks.
    img(cv::Rect(10, 60, 180, 4)).setTo(cv::Scalar(255, 255, 255));
    const cv::Mat m = imaging::white_line_mask(img, cv::Mat(100, 200, CV_8UC1, cv::Scalar(255)));
    EXPECT_EQ(cv::countNonZero(m.row(30)), 0);
    EXPECT_EQ(cv::countNonZero(m(cv::Rect(10, 60, 180, 4))), 180 * 4);
}

// --------------------------------------------------- segments and their angle

TEST(SegAngle, DirectionInHalfOpenRange) {
    // Swapping the end points must not change the angle, so each slope appears in both directions.
    // The y axis points down: {0, 0, 10, 10} falls to the right at 45 degrees. The last row rises
    // by 1 in 100, about -0.573 degrees, which becomes 179.427.
    struct Case {
        cv::Vec4i seg;
        double deg;
    };
    const std::vector<Case> cases{
        {{0, 0, 10, 0}, 0.0},
        {{10, 0, 0, 0}, 0.0},
        {{0, 0, 0, 10}, 90.0},
        {{0, 10, 0, 0}, 90.0},
        {{0, 0, 10, 10}, 45.0},
        {{10, 10, 0, 0}, 45.0},
        {{0, 10, 10, 0}, 135.0},
        {{10, 0, 0, 10}, 135.0},
        {{0, 0, 100, -1}, 180.0 - 0.5729386976834859},
    };
    for (const Case& c : cases) {
        const double a = imaging::seg_angle(c.seg);
        EXPECT_NEAR(a, c.deg, 1e-9) << c.seg;
        EXPECT_GE(a, 0.0);
        // 180 is left out because a horizontal line would otherwise have two angles, 0 and 180,
        // depending on the order of its ends.
        EXPECT_LT(a, 180.0);
    }
}

TEST(HoughSegments, FindsALongLineAndNothingOnEmptyMasks) {
    cv::Mat m(200, 400, CV_8UC1, cv::Scalar(0));
    EXPECT_TRUE(imaging::hough_segments(m).empty());
    m(cv::Rect(20, 100, 360, 3)).setTo(255);
    const auto segs = imaging::hough_segments(m);
    ASSERT_FALSE(segs.empty());
    int longest = 0;
    // The detector may return several pieces or near copies of the line, so only the longest
    // horizontal extent is judged, with slack below the painted 360 px.
    for (const auto& s : segs) longest = std::max(longest, std::abs(s[2] - s[0]));
    EXPECT_GT(longest, 300);
    // Shorter than the minimum length of 40 px: no segment.
    cv::Mat short_line(200, 400, CV_8UC1, cv::Scalar(0));
    short_line(cv::Rect(20, 100, 30, 3)).setTo(255);
    EXPECT_TRUE(imaging::hough_segments(short_line).empty());
}

// ------------------------------------------------------------ far-touchline clip

TEST(FarTouchlineClip, CutRowRule) {
    // A fifth of this width is 200, which is why the horizontal segments of 199 and 200 px fall on
    // either side of the length limit.
    const int W = 1000;
    // The cut is the mid-height of the topmost qualifying segment minus 5, fraction dropped and
    // never below 0: 300.5 - 5 = 295.5 gives 295, and 3 - 5 gives 0. An empty cut means no segment
    // qualifies, which differs from a cut at row 0. In the 31-degree row the upper segment is too
    // steep, so the lower one decides: 900 - 5 = 895.
    struct Case {
        std::vector<cv::Vec4i> segs;
        std::optional<int> cut;
        const char* what;
    };
    const std::vector<Case> cases{
        {{{0, 300, 900, 301}, {0, 500, 900, 500}}, 295, "mid-height 300.5 -> 295"},
        {{{100, 3, 400, 3}}, 0, "mid-height 3 -> 0"},
        {{{0, 10, 199, 10}}, std::nullopt, "shorter than a fifth of the width"},
        {{{0, 10, 200, 10}}, 5, "exactly a fifth"},
        {{{0, 0, 1000, 571}, {0, 900, 400, 900}}, 280, "29.7 degrees qualifies (mid 285.5)"},
        {{{0, 0, 1000, 601}, {0, 900, 400, 900}}, 895, "31 degrees does not"},
        {{{0, 571, 1000, 0}}, 280, "150.3 degrees qualifies"},
        {{{0, 601, 1000, 0}}, std::nullopt, "149 degrees does not"},
        {{{500, 0, 500, 900}}, std::nullopt, "vertical"},
        {{}, std::nullopt, "no segments"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(detail::far_touchline_cut_row(c.segs, W), c.cut) << c.what;
    // The angle bounds themselves are inclusive.
    EXPECT_TRUE(detail::is_touchline_candidate({0, 0, 1000, 0}, W));
    EXPECT_NEAR(imaging::seg_angle({0, 0, 866, 500}), 30.0, 0.01);
}

TEST(FarTouchlineClip, ZeroesRowsAboveAPaintedLine) {
    const int W = 600, H = 400;
    cv::Mat img = uniform(bgr_with_hsv(60, 201, 150), W, H);
    img(cv::Rect(20, 150, 560, 4)).setTo(cv::Scalar(255, 255, 255));  // rows 150..153
    const cv::Mat mask(H, W, CV_8UC1, cv::Scalar(255));
    const cv::Mat clipped = imaging::clip_mask_by_far_touchline(img, mask);
    // The topmost segment lies on rows 150..153: cut between 145 and 148.
    int first = -1;
    // Finds the first row with anything left in it. The painted middle is 151.5, so a cut near 146
    // is expected, and the range allows for the detected segment being slightly off.
    for (int y = 0; y < H && first < 0; ++y)
        if (cv::countNonZero(clipped.row(y))) first = y;
    EXPECT_GE(first, 145);
    EXPECT_LE(first, 148);
    // Below the cut every row must still be complete.
    EXPECT_EQ(cv::countNonZero(clipped.rowRange(first, H)), W * (H - first));
    EXPECT_EQ(cv::countNonZero(mask), W * H) << "the input mask is not modified";
}

TEST(FarTouchlineClip, ASlantedLineKeepsThePitchBelowItsWholeLength) {
    // A wide view's goal line (about 14 degrees, rising to the right) is
    // the topmost long flat line, the far touchline too faint to be found:
    // the grass below the goal line's extension, up the right of the photo,
    // is pitch and stays; beyond the line it goes up to its mid-height.
    const int W = 800, H = 500;
    cv::Mat img = uniform(bgr_with_hsv(60, 201, 150), W, H);
    // The line drops 120 px over 480, a slope of a quarter. In each column the cut follows the
    // higher of the line and its mid-height, less the 5 px margin: about 45 at x = 700, where the
    // extended line is at 50, and about 155 at x = 50, where the mid-height of 160 lies above the
    // line. The checks leave some rows of slack around both.
    cv::line(img, {20, 220}, {500, 100}, cv::Scalar(255, 255, 255), 4);
    const cv::Mat mask(H, W, CV_8UC1, cv::Scalar(255));
    const cv::Mat clipped = imaging::clip_mask_by_far_touchline(img, mask);
    // The line's mid-height is 160; extended to x = 700 it would be at
    // y = 50: there the rows from 55 are kept, those above 40 zeroed (the
    // segment found lies within a pixel or two of the painted one). At
    // x = 50 (line at 212) the rows above the mid-height go, the rest stays.
    EXPECT_EQ(cv::countNonZero(clipped.col(700).rowRange(55, H)), H - 55);
    EXPECT_EQ(cv::countNonZero(clipped.col(700).rowRange(0, 40)), 0);
    EXPECT_EQ(cv::countNonZero(clipped.col(50).rowRange(0, 150)), 0);
    EXPECT_EQ(cv::countNonZero(clipped.col(50).rowRange(160, H)), H - 160);
}

TEST(FarTouchlineClip, UniformGrassIsLeftUnchanged) {
    // HSV (60, 200, 150) as BGR.
    const cv::Mat img = uniform(cv::Vec3b(32, 150, 32), 400, 300);
    const cv::Mat m = imaging::grass_mask(img);
    EXPECT_EQ(cv::countNonZero(m), 400 * 300);
    // Value 150 is under the 170 needed for whitish and the grey level is far from 190, so there
    // is no paint to build a segment from and the clip has nothing to act on.
    EXPECT_TRUE(imaging::hough_segments(imaging::white_line_mask(img, m)).empty());
    const cv::Mat clipped = imaging::clip_mask_by_far_touchline(img, m);
    EXPECT_EQ(cv::countNonZero(clipped), 400 * 300);
    // The single call that combines the grass mask and the clip must agree with the separate
    // steps.
    EXPECT_EQ(cv::countNonZero(imaging::clipped_pitch_mask(img)), 400 * 300);
}

TEST(Intake, DegenerateImagesPassThroughEveryStep) {
    // The first picture must stay the red one, because the last check of this test uses it by
    // index.
    std::vector<cv::Mat> imgs{uniform(cv::Vec3b(40, 40, 200), 300, 200),  // no grass
                              uniform(kGrass, 500, 1),                    // one pixel high
                              uniform(kGrass, 1, 300), uniform(kGrass, 1, 1)};
    for (const cv::Mat& img : imgs) {
        const cv::Mat e = imaging::enhance_image(img);
        ASSERT_EQ(e.size(), img.size());
        const cv::Mat g = imaging::grass_mask(e);
        ASSERT_EQ(g.size(), img.size());
        const cv::Mat w = imaging::white_line_mask(e, g);
        EXPECT_EQ(w.size(), img.size());
        const cv::Mat c = imaging::clip_mask_by_far_touchline(e, g);
        EXPECT_EQ(c.size(), img.size());
        // None of these pictures holds a line, so the clip must not remove any grass.
        EXPECT_EQ(cv::countNonZero(c), cv::countNonZero(g));
        // The comparison marks each pixel that differs, so a count of 0 means equal masks and not
        // just equal areas. The combined call gets the enhanced picture, the same input as the
        // separate steps.
        EXPECT_EQ(cv::countNonZero(imaging::clipped_pitch_mask(e) != c), 0);
    }
    EXPECT_EQ(cv::countNonZero(imaging::grass_mask(imgs[0])), 0);
}

TEST(FarTouchlineClip, FindsAThinFaintLineAndNeverTakesMostOfThePitch) {
    const int W = 600, H = 400;
    const cv::Vec3b g = bgr_with_hsv(60, 201, 150);
    const cv::Mat mask(H, W, CV_8UC1, cv::Scalar(255));
    // Two pixels thin and only a little brighter than the grass: the white
    // paint mask misses it, the thin-line search does not.
    cv::Mat faint = uniform(g, W, H);
    // Green rises from 150 to 210 and the other channels to about 92, so saturation is still near
    // 143 and grey near 161: neither white rule accepts the line.
    faint(cv::Rect(10, 120, 580, 2)).setTo(cv::Scalar(g[0] + 60, g[1] + 60, g[2] + 60));
    EXPECT_TRUE(imaging::hough_segments(imaging::white_line_mask(faint, mask)).empty());
    const cv::Mat clipped = imaging::clip_mask_by_far_touchline(faint, mask);
    // The line's middle is 120.5, so the cut is due at about row 115; the rows from 114 to 120 are
    // left unchecked as slack.
    EXPECT_EQ(cv::countNonZero(clipped.rowRange(0, 114)), 0);
    EXPECT_EQ(cv::countNonZero(clipped.rowRange(121, H)), W * (H - 121));
    // The only line sits low on the pitch: cutting there would remove most
    // of the mask, so the mask stays whole.
    cv::Mat low = uniform(g, W, H);
    // A cut above this line would fall near row 296 and take about 74 percent of the 400 rows.
    low(cv::Rect(10, 300, 580, 4)).setTo(cv::Scalar(255, 255, 255));
    EXPECT_EQ(cv::countNonZero(imaging::clip_mask_by_far_touchline(low, mask)), W * H);
}

TEST(FarTouchlineClip, LinesWithoutPitchBelowThemAreNoTouchline) {
    // The grass mask reaches up past the advertising boards (rows 0-75);
    // a board edge there is a long flat white line, but the boards (76-110)
    // lie below it, not the pitch. The touchline (rows 129-132) sets the cut.
    const int W = 600, H = 400;
    const cv::Vec3b g = bgr_with_hsv(60, 201, 150);
    cv::Mat img = uniform(g, W, H);
    img(cv::Rect(20, 59, 560, 4)).setTo(cv::Scalar(255, 255, 255));
    img(cv::Rect(10, 129, 580, 4)).setTo(cv::Scalar(255, 255, 255));
    cv::Mat mask(H, W, CV_8UC1, cv::Scalar(255));
    mask.rowRange(76, 111).setTo(0);
    const cv::Mat clipped = imaging::clip_mask_by_far_touchline(img, mask);
    // The touchline's middle of 130.5 puts the cut near row 125. The piece of mask above the
    // boards has to go too, although the board edge itself sets no cut.
    EXPECT_EQ(cv::countNonZero(clipped.rowRange(0, 123)), 0);
    EXPECT_EQ(cv::countNonZero(clipped.rowRange(128, H)), W * (H - 128));

    // The share is taken over the 18 rows from 3 to 20 below the segment. At row 100 that is 103
    // to 120, of which 111 to 120 are mask, so 10 / 18. Rows past the bottom of the picture count
    // as not pitch: at row 390 only 393 to 399 exist, which gives 7 / 18 and not 1.
    struct Case {
        cv::Vec4i seg;
        double share;
    };
    const std::vector<Case> cases{
        {{20, 200, 580, 200}, 1.0},        // on the pitch
        {{20, 90, 580, 90}, 0.0},          // boards below
        {{20, 100, 580, 100}, 10.0 / 18},  // rows 111-120 of 103-120 are pitch
        {{20, 60, 580, 60}, 13.0 / 18},    // rows 63-75 of 63-80 are mask
        {{20, 390, 580, 390}, 7.0 / 18},   // the picture ends at row 399
    };
    for (const Case& c : cases)
        EXPECT_NEAR(detail::pitch_below(c.seg, mask), c.share, 1e-9) << c.seg;
}
