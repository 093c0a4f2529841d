/*
 * Follows an animation from planning to the finished GIF. The first tests work on plain values:
 * frame names give an interval, the interval and rate give a plan, and two lists of dots are
 * blended by a fraction t. The next draw single pictures and read pixels back, and the GIF tests
 * write files and decode them with giflib, through the shared decode helper. The fixture tests run
 * the same chain through session::Api, where a frame takes part only once its state is cached. The
 * last two tests cut a write short with a file size limit.
 */
#include "animation/sequence_export.hpp"

#include <fcntl.h>
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <opencv2/imgproc.hpp>

#include "io/files.hpp"
#include "render/pitch_drawing.hpp"
#include "session/api.hpp"
#include "support/capture_diag.hpp"
#include "support/file_size_limit.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using animation::RenderRecord;

// Builds one dot in field metres. The colour is in BGR order, so the default {0, 0, 255} is red.
RenderRecord rec(double x, double y, std::optional<std::string> label, std::string role = "team_a",
                 people::Bgr color = {0, 0, 255}) {
    RenderRecord r;
    r.field_x = x;
    r.field_y = y;
    r.label = std::move(label);
    r.role = std::move(role);
    r.team_color = color;
    return r;
}

TEST(SequencePlan, WorkedNumbers) {
    struct Case {
        std::vector<std::string> names;
        double fps;
        double interval;
        int steps, hold;
        long long total;
        int delay_ms;
    };
    const std::vector<Case> cases = {
        // Three frames half a second apart at 18 fps: 2 x 9 + 1 + 45 = 64 pictures of 56 ms.
        {{"/q/frame_0010000.jpg", "/q/frame_0010500.jpg", "/q/frame_0011000.jpg"},
         18,
         0.5,
         9,
         45,
         64,
         56},
        // Gaps of 0.5 s and 1.5 s: a mean of 1.0 s, 18 steps for both pairs.
        {{"/q/frame_0000000.jpg", "/q/frame_0000500.jpg", "/q/frame_0002000.jpg"},
         18,
         1.0,
         18,
         45,
         82,
         56},
        // Names without numbers: 2.0 s, 36 steps.
        {{"/q/a.jpg", "/q/b.jpg"}, 18, 2.0, 36, 45, 82, 56},
        // 5 fps, 0.3 s: 1.5 rounds to the even 2, 12.5 to the even 12, 200 ms.
        {{"/q/frame_0000000.jpg", "/q/frame_0000300.jpg"}, 5, 0.3, 2, 12, 15, 200},
        // A falling number is no gap.
        {{"/q/frame_0002000.jpg", "/q/frame_0001000.jpg"}, 18, 2.0, 36, 45, 82, 56},
    };
    for (const auto& c : cases) {
        // The interval is the mean gap in seconds between neighbouring names, read as
        // milliseconds; 2.0 is the fallback when no rising gap is found. It is fed into the plan,
        // so a wrong interval would also upset steps and total.
        const double interval = animation::sequence_interval(c.names);
        EXPECT_NEAR(interval, c.interval, 1e-12) << c.names[1];
        const auto plan =
            animation::plan_sequence(static_cast<int>(c.names.size()), c.fps, interval);
        // Steps are rate times interval, 18 x 0.5 = 9. Ties round to even, so 5 x 0.3 = 1.5 gives
        // 2, and a hold of 2.5 s at 5 fps, 12.5, gives 12.
        EXPECT_EQ(plan.steps, c.steps) << c.names[1];
        EXPECT_EQ(plan.hold, c.hold) << c.names[1];
        // The total is (names - 1) x steps + 1 + hold; the single 1 is the last key picture, which
        // starts no pair.
        EXPECT_EQ(plan.total, c.total) << c.names[1];
        EXPECT_EQ(animation::gif_delay_ms(c.fps), c.delay_ms);
    }
    EXPECT_EQ(animation::gif_delay_ms(100), 20);    // never faster than 20 ms
    EXPECT_EQ(animation::gif_delay_ms(0.5), 1000);  // below 1 counts as 1
    EXPECT_EQ(animation::gif_delay_centiseconds(18), 6);
    EXPECT_EQ(animation::gif_delay_centiseconds(5), 20);
}

TEST(Interpolation, LabelsGlideAppearAndVanishAtHalfway) {
    const std::vector<RenderRecord> a{rec(10, 10, "7"), rec(20, 20, "9"),
                                      rec(5, 5, std::nullopt, "unknown"),
                                      rec(50, 30, std::nullopt, "ball", {245, 245, 245})};
    const std::vector<RenderRecord> b{rec(30, 40, "9"), rec(60, 60, "B", "team_b"),
                                      rec(1, 1, std::nullopt, "unknown")};
    // Steps 0 to 4 of 9 lie before halfway, 5 to 8 after.
    for (int s = 0; s < 9; ++s) {
        // The fraction eases in and out along a cosine: it is 0 at s = 0, about 0.41 at s = 4 and
        // about 0.59 at s = 5, so the halfway switch falls between those two. Step 9 would be t =
        // 1, which is the next key picture and so is not part of the pair.
        const double t = 0.5 - 0.5 * std::cos(M_PI * s / 9.0);
        const auto out = animation::interpolate_players(a, b, t);
        auto find = [&](const char* label) -> const RenderRecord* {
            for (const auto& r : out)
                if (r.label == label) return &r;
            return nullptr;
        };
        ASSERT_NE(find("9"), nullptr);
        EXPECT_NEAR(find("9")->field_x, 20 + 10 * t, 1e-12);
        EXPECT_NEAR(find("9")->field_y, 20 + 20 * t, 1e-12);
        EXPECT_EQ(find("9")->role, "team_a");  // A's colour and role
        EXPECT_EQ(find("7") != nullptr, s <= 4) << s;
        EXPECT_EQ(find("B") != nullptr, s >= 5) << s;
        int balls = 0, unlabelled = 0;
        for (const auto& r : out) {
            balls += r.role == "ball";
            if (!r.label && r.role != "ball") {
                ++unlabelled;
                EXPECT_EQ(r.field_x, 5);  // A's unlabelled player, never B's
            }
        }
        EXPECT_EQ(balls, s <= 4 ? 1 : 0) << s;  // a ball only in A vanishes at halfway
        EXPECT_EQ(unlabelled, 1);
    }
    // Drawing order: A's labels, B's new labels, the ball, A's unlabelled.
    const auto late = animation::interpolate_players(a, b, 0.75);
    ASSERT_EQ(late.size(), 3u);
    EXPECT_EQ(late[0].label, "9");
    EXPECT_EQ(late[1].label, "B");
    EXPECT_FALSE(late[2].label);
}

TEST(Interpolation, BallInBothGlidesAndLaterDuplicateLabelWins) {
    const std::vector<RenderRecord> a{rec(0, 0, std::nullopt, "ball", {1, 2, 3}), rec(10, 0, "4"),
                                      rec(12, 0, "4")};
    const std::vector<RenderRecord> b{rec(10, 20, std::nullopt, "ball", {9, 9, 9}),
                                      rec(22, 0, "4")};
    // The "4" at x = 12 replaces the earlier one at x = 10, so the glide is 12 to 22 and gives
    // 14.5 at a quarter. The ball, matched by role, goes from (0, 0) to (10, 20) and keeps a's
    // colour.
    const auto out = animation::interpolate_players(a, b, 0.25);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].label, "4");
    EXPECT_NEAR(out[0].field_x, 12 + 10 * 0.25, 1e-12);
    EXPECT_EQ(out[1].role, "ball");
    EXPECT_NEAR(out[1].field_x, 2.5, 1e-12);
    EXPECT_NEAR(out[1].field_y, 5.0, 1e-12);
    EXPECT_EQ(out[1].team_color, (people::Bgr{1, 2, 3}));
}

TEST(RenderData, ManualPositionsFirstThenFeetThroughTheHomography) {
    model::FrameSnapshot snap;
    // Plane = 12 x image: foot (120, 240) -> plane (1440, 2880) -> (120 m, 50 - 240 m).
    snap.homography = cv::Matx33d(12, 0, 0, 0, 12, 0, 0, 0, 1);
    people::Player p1;
    p1.foot = {10, 20};
    p1.label = "3";
    // p1 has the same foot as p2, so the two positions differ only through this override, which
    // wins over the homography.
    p1.field_xy_override = cv::Point2d(7, 8);
    people::Player p2;
    p2.foot = {10, 20};
    p2.role = "ball";
    snap.players = {p1, p2};
    const auto data = animation::snapshot_to_render_data(snap, 50);
    ASSERT_EQ(data.players.size(), 2u);
    EXPECT_EQ(data.players[0].field_x, 7);
    EXPECT_EQ(data.players[0].field_y, 8);
    EXPECT_EQ(data.players[0].label, "3");
    EXPECT_EQ(data.players[0].team_color, people::DEFAULT_TEAM_COLOR);
    // Foot (10, 20) maps to plane (120, 240), which is 10 m along and 20 m down; y is then counted
    // from the other side, 50 - 20 = 30 m.
    EXPECT_NEAR(data.players[1].field_x, 10, 1e-9);
    EXPECT_NEAR(data.players[1].field_y, 50 - 20, 1e-9);
    EXPECT_EQ(data.players[1].role, "ball");
    // Without a homography only manual positions count.
    snap.homography.reset();
    EXPECT_EQ(animation::snapshot_to_render_data(snap, 50).players.size(), 1u);
}

TEST(RenderFrame, DotsStayInsideThePitch) {
    const double pw = 80, ph = 50;
    const people::Bgr red{0, 0, 255};
    const cv::Mat img = animation::render_animation_frame(
        {rec(-20, 25, std::nullopt, "team_a", red), rec(40, 25, std::nullopt, "ball")}, pw, ph);
    const auto canvas = render::draw_standard_pitch_from_size({pw, ph});
    ASSERT_EQ(img.size(), canvas.image.size());
    // The dot off the pitch is drawn 0.3 m inside the left goal line.
    const cv::Point c = canvas.m2p(0.3, ph - 25);
    EXPECT_EQ(img.at<cv::Vec3b>(c + cv::Point(0, 8)), cv::Vec3b(0, 0, 255));
    // The ball: light grey centre, black ring at radius 10.
    const cv::Point b = canvas.m2p(40, ph - 25);
    EXPECT_EQ(img.at<cv::Vec3b>(b + cv::Point(0, 5)), cv::Vec3b(245, 245, 245));
    EXPECT_EQ(img.at<cv::Vec3b>(b + cv::Point(10, 0)), cv::Vec3b(0, 0, 0));
}

TEST(RenderFrame, TwoPeopleOnOneSpotAreDrawnApart) {
    // A referee where a player stands: one dot used to cover the other.
    const double pw = 80, ph = 50;
    const people::Bgr red{0, 0, 255}, yellow{0, 255, 255};
    const cv::Mat img =
        animation::render_animation_frame({rec(40, 25, std::string("9"), "team_a", red),
                                           rec(40.1, 25, std::string("R"), "ref", yellow)},
                                          pw, ph);
    // Only exact matches count, so blended edges and label text add nothing. A full disc of radius
    // 16 has about 804 pixels, so 300 leaves room for a covered part and the label.
    int n_red = 0, n_yellow = 0;
    for (int y = 0; y < img.rows; ++y)
        for (int x = 0; x < img.cols; ++x) {
            const cv::Vec3b v = img.at<cv::Vec3b>(y, x);
            n_red += v == cv::Vec3b(0, 0, 255);
            n_yellow += v == cv::Vec3b(0, 255, 255);
        }
    // Each shows most of a disc of radius 16 around its label; the one under
    // the other showed a crescent of a few dozen pixels.
    EXPECT_GT(n_red, 300);
    EXPECT_GT(n_yellow, 300);
}

// Decoded GIF with its frame extensions.
struct Decoded {
    int width = 0, height = 0, frames = 0, color_map_size = 0;
    // Only frames with a graphics control block add an entry, so a length below frames means that
    // one is missing. Delays are in hundredths of a second.
    std::vector<int> delays, disposals;
    std::optional<int> loop;
    std::vector<cv::Mat> pictures;                // BGR, one per frame
    std::vector<std::vector<cv::Vec3b>> samples;  // RGB at the probe points
};

// Decodes the whole file with giflib and takes the colour at the probe points from each frame. The
// probes must lie inside the picture, as at() does not check them in a release build. A file that
// does not open or decode throws, which gtest reports as a failed test.
Decoded decode(const fs::path& file, const std::vector<cv::Point>& probes = {}) {
    int err = 0;
    const std::unique_ptr<GifFileType, void (*)(GifFileType*)> gif(
        DGifOpenFileName(file.c_str(), &err), [](GifFileType* g) {
            int e = 0;
            DGifCloseFile(g, &e);
        });
    if (!gif) throw std::runtime_error("cannot open gif");
    if (DGifSlurp(gif.get()) != GIF_OK) throw std::runtime_error("cannot decode gif");
    Decoded d;
    d.width = gif->SWidth;
    d.height = gif->SHeight;
    d.frames = gif->ImageCount;
    d.color_map_size = gif->SColorMap ? gif->SColorMap->ColorCount : 0;
    for (int i = 0; i < gif->ImageCount; ++i) {
        const SavedImage& im = gif->SavedImages[i];
        GraphicsControlBlock gcb;
        if (DGifSavedExtensionToGCB(gif.get(), i, &gcb) == GIF_OK) {
            d.delays.push_back(gcb.DelayTime);
            d.disposals.push_back(gcb.DisposalMode);
        }
        // The loop count takes two neighbouring blocks, the one that names the extension and the
        // data block after it, so the scan stops one short of the end.
        for (int e = 0; e + 1 < im.ExtensionBlockCount; ++e) {
            const ExtensionBlock& eb = im.ExtensionBlocks[e];
            if (eb.Function == APPLICATION_EXT_FUNC_CODE && eb.ByteCount == 11 &&
                std::memcmp(eb.Bytes, "NETSCAPE2.0", 11) == 0) {
                const ExtensionBlock& sub = im.ExtensionBlocks[e + 1];
                if (sub.ByteCount == 3 && sub.Bytes[0] == 1)
                    d.loop = sub.Bytes[1] | (sub.Bytes[2] << 8);
            }
        }
        const ColorMapObject* cmap = im.ImageDesc.ColorMap ? im.ImageDesc.ColorMap : gif->SColorMap;
        // The picture has the frame's own size and ignores its offset, so comparing it with a
        // source works for frames that cover the whole screen.
        cv::Mat pic(im.ImageDesc.Height, im.ImageDesc.Width, CV_8UC3);
        for (int y = 0; y < pic.rows; ++y)
            for (int x = 0; x < pic.cols; ++x) {
                // The raster holds one palette index per pixel, row after row. giflib gives RGB
                // and the pictures here are BGR, so the channel order is turned round.
                const GifColorType c = cmap->Colors[im.RasterBits[y * pic.cols + x]];
                pic.at<cv::Vec3b>(y, x) = cv::Vec3b(c.Blue, c.Green, c.Red);
            }
        std::vector<cv::Vec3b> s;
        for (const auto& p : probes) {
            const cv::Vec3b bgr = pic.at<cv::Vec3b>(p);
            s.emplace_back(bgr[2], bgr[1], bgr[0]);
        }
        d.samples.push_back(std::move(s));
        d.pictures.push_back(std::move(pic));
    }
    return d;
}

// For each frame of a GIF, how many pixels differ from the BGR picture
// expected there. One entry per decoded frame, so a wrong frame count shows
// as a wrong length (-1 for a frame beyond the expected ones).
std::vector<long> wrong_pixels_per_frame(const fs::path& file,
                                         const std::vector<cv::Mat>& expected) {
    const Decoded d = decode(file);
    std::vector<long> wrong;
    for (std::size_t f = 0; f < d.pictures.size(); ++f) {
        if (f >= expected.size()) {
            wrong.push_back(-1);
            continue;
        }
        cv::Mat diff, any;
        cv::absdiff(d.pictures[f], expected[f], diff);
        // Adds the three channels into one because countNonZero takes a single channel. The sum
        // saturates at 255, so a difference such as 255 + 1 cannot wrap to 0 and pass as equal.
        cv::transform(diff, any, cv::Matx13f(1, 1, 1));
        wrong.push_back(cv::countNonZero(any));
    }
    return wrong;
}

TEST(AnimatedGif, FramesDelaysLoopAndSharedPictures) {
    test_support::TempDir dir;
    cv::Mat red(90, 120, CV_8UC3, cv::Scalar(0, 0, 255)),
        blue(90, 120, CV_8UC3, cv::Scalar(255, 0, 0));
    cv::Mat last(90, 120, CV_8UC3, cv::Scalar(255, 255, 255));
    cv::circle(last, {60, 45}, 20, cv::Scalar(60, 180, 60), cv::FILLED);
    // The last picture repeated, as the closing hold does.
    std::vector<cv::Mat> images{red, blue, last, last, last, last};
    const fs::path out = dir.path() / "animation_01.gif";
    // The file mode depends on the process's umask, so it is fixed for the write: 0666 without 022
    // is 0644. It is put back before the first ASSERT, which would return from the test.
    const ::mode_t old_mask = ::umask(022);
    animation::write_animated_gif(images, out, 18);
    ::umask(old_mask);
    struct stat st {};
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    const Decoded d = decode(out, {{5, 5}, {60, 45}});
    EXPECT_EQ(d.width, 120);
    EXPECT_EQ(d.height, 90);
    EXPECT_EQ(d.frames, 6);
    EXPECT_EQ(d.delays, std::vector<int>(6, 6));  // 56 ms -> 6 hundredths
    EXPECT_EQ(d.disposals, std::vector<int>(6, DISPOSE_BACKGROUND));
    EXPECT_EQ(d.loop, 0);
    EXPECT_EQ(d.color_map_size & (d.color_map_size - 1), 0) << d.color_map_size;
    EXPECT_EQ(d.samples[0][0], cv::Vec3b(255, 0, 0));  // RGB
    EXPECT_EQ(d.samples[1][0], cv::Vec3b(0, 0, 255));
    for (int i = 2; i < 6; ++i) {
        EXPECT_EQ(d.samples[i][0], cv::Vec3b(255, 255, 255)) << i;
        EXPECT_EQ(d.samples[i][1], cv::Vec3b(60, 180, 60)) << i;
    }

    // gifsicle reads it the same way.
    const std::string cmd = "gifsicle --info '" + out.string() + "' 2>&1";
    FILE* pipe = ::popen(cmd.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string info;
    char buf[512];
    while (std::fgets(buf, sizeof buf, pipe)) info += buf;
    // pclose gives the command's exit status, so a missing gifsicle or a file it rejects ends the
    // test here.
    ASSERT_EQ(::pclose(pipe), 0) << info;
    EXPECT_NE(info.find("6 images"), std::string::npos) << info;
    EXPECT_NE(info.find("loop forever"), std::string::npos) << info;
    EXPECT_NE(info.find("delay 0.06s"), std::string::npos) << info;
    EXPECT_NE(info.find("disposal background"), std::string::npos) << info;

    // An existing file is never overwritten; an empty list is refused.
    EXPECT_THROW(animation::write_animated_gif(images, out, 18), std::runtime_error);
    try {
        animation::write_animated_gif({}, dir.path() / "x.gif", 18);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "no frames to encode");
    }
    EXPECT_FALSE(fs::exists(dir.path() / "x.gif"));
}

TEST(AnimatedGif, EachDistinctPictureIsDrawnOnceWhenItFits) {
    test_support::TempDir dir;
    std::vector<int> draws(3, 0);
    auto render = [&](int i) {
        ++draws[i];
        return cv::Mat(20, 30, CV_8UC3, cv::Scalar(i * 100, 50, 0));
    };
    animation::write_animated_gif(3, render, {0, 1, 2, 2, 2}, dir.path() / "a.gif", 5);
    EXPECT_EQ(draws, std::vector<int>({1, 1, 1}));
    // With no room to keep pictures they are drawn again instead of held.
    animation::write_animated_gif(3, render, {0, 1, 2, 2, 2}, dir.path() / "b.gif", 5, 0);
    // The counts include the first export: 3 = 1 + 2. With a budget of 0 each picture is drawn
    // twice, even picture 2, which is shown three times in a row.
    EXPECT_EQ(draws, std::vector<int>({3, 3, 3}));
    const Decoded a = decode(dir.path() / "a.gif", {{0, 0}}),
                  b = decode(dir.path() / "b.gif", {{0, 0}});
    EXPECT_EQ(a.frames, 5);
    EXPECT_EQ(a.delays, std::vector<int>(5, 20));
    EXPECT_EQ(a.samples, b.samples);
}

TEST(AnimatedGif, NoisyPicturesDecodeToTheirExactPixels) {
    test_support::TempDir dir;
    // 200 colours in random order: the coder's table fills and clears often.
    cv::RNG rng(5);
    cv::Mat noise(200, 300, CV_8UC3);
    for (int y = 0; y < noise.rows; ++y)
        for (int x = 0; x < noise.cols; ++x) {
            const int c = rng.uniform(0, 200);
            // The first channel alone tells the 200 colours apart. With flat's one colour that
            // makes 201, which fits a palette of 256, so the pixels must come back exactly.
            noise.at<cv::Vec3b>(y, x) = cv::Vec3b(c, 255 - c, (c * 7) % 256);
        }
    cv::Mat flat(200, 300, CV_8UC3, cv::Scalar(3, 2, 1));
    const fs::path out = dir.path() / "noise.gif";
    animation::write_animated_gif({noise, flat, noise}, out, 18);
    EXPECT_EQ(wrong_pixels_per_frame(out, {noise, flat, noise}), std::vector<long>(3, 0));
}

// Pictures made of runs of every length: single pixels, short runs, runs
// long enough to fill the coder's table with repeats of one colour, runs
// that cross rows, and neighbouring runs of one colour.
TEST(AnimatedGif, RunsOfEveryLengthDecodeExactly) {
    test_support::TempDir dir;
    cv::RNG rng(11);
    const cv::Vec3b palette[] = {
        {255, 255, 255}, {40, 40, 220}, {220, 120, 30}, {0, 0, 0}, {60, 180, 60}};
    std::vector<cv::Mat> pictures;
    for (int f = 0; f < 3; ++f) {
        cv::Mat m(700, 1000, CV_8UC3);
        // A Mat that has just been allocated is continuous, so one pointer can run over all 700000
        // pixels and a run can pass from row to row.
        auto* px = m.ptr<cv::Vec3b>();
        const std::size_t n = m.total();
        std::size_t at = 0;
        while (at < n) {
            const int kind = rng.uniform(0, 10);
            // The upper bounds are excluded. Of ten kinds, four give a single pixel, three a run
            // of 2 to 39, two a run of 40 to 2999 and one a run of up to 199999, which is nearly
            // 200 rows.
            const std::size_t len = kind < 4   ? 1
                                    : kind < 7 ? rng.uniform(2, 40)
                                    : kind < 9 ? rng.uniform(40, 3000)
                                               : rng.uniform(3000, 200000);
            const cv::Vec3b c = palette[rng.uniform(0, f == 2 ? 2 : 5)];
            for (std::size_t i = 0; i < len && at < n; ++i) px[at++] = c;
        }
        pictures.push_back(m);
    }
    const fs::path out = dir.path() / "runs.gif";
    animation::write_animated_gif({pictures[0], pictures[1], pictures[2], pictures[2]}, out, 18);
    EXPECT_EQ(wrong_pixels_per_frame(out, {pictures[0], pictures[1], pictures[2], pictures[2]}),
              std::vector<long>(4, 0));
}

TEST(AnimatedGif, ManyColoursShareOneQuantisedPalette) {
    test_support::TempDir dir;
    // 600 distinct colours: more than a GIF palette holds.
    cv::Mat a(20, 600, CV_8UC3), b(20, 600, CV_8UC3);
    for (int x = 0; x < 600; ++x) {
        // Blue repeats after 256 columns, but red has grown by then, so a has 600 different
        // colours. Green in b repeats after 200 columns, which adds 200 more.
        a.col(x).setTo(cv::Scalar(x % 256, 40, x / 3));
        b.col(x).setTo(cv::Scalar(200, x % 200, 100));
    }
    const fs::path out = dir.path() / "many.gif";
    animation::write_animated_gif({a, b, b}, out, 18);
    const std::vector<cv::Point> probes{{10, 5}, {300, 5}, {590, 5}};
    const Decoded d = decode(out, probes);
    EXPECT_EQ(d.frames, 3);
    EXPECT_EQ(d.color_map_size, 256);
    for (int f = 0; f < 3; ++f) {
        const cv::Mat& src = f == 0 ? a : b;
        for (std::size_t k = 0; k < probes.size(); ++k) {
            const cv::Vec3b bgr = src.at<cv::Vec3b>(probes[k]);
            const cv::Vec3b rgb = d.samples[f][k];
            // The channels are promoted to int before the subtraction, so negative differences
            // survive. 24 is the largest distance allowed in RGB between a source colour and its
            // decoded one.
            EXPECT_LE(cv::norm(cv::Vec3d(rgb[0] - bgr[2], rgb[1] - bgr[1], rgb[2] - bgr[0])), 24.0)
                << f << " " << k;
        }
    }
}

// ---- export through the session ----------------------------------------------------------

struct ExportFixture : ::testing::Test {
    test_support::TempDir frames;
    std::string stem;
    std::vector<std::string> queued;
    session::Api api;

    ExportFixture() {
        // The output directory is found from the stem alone, so the stem takes the temp
        // directory's name to keep runs apart.
        stem = "export-test-" + frames.path().filename().string();
        api.set_video_queue(video(), frames.path(), {});
        api.update_settings({{"pitch_w", 105}, {"pitch_h", 68}});
    }
    ~ExportFixture() override {
        // The error_code form does not throw on a filesystem error, which matters in a destructor.
        std::error_code ec;
        fs::remove_all(session::user_output_dir(stem), ec);
    }
    fs::path video() const { return frames.path() / (stem + ".mp4"); }
    // A queued frame file; with `players`, also a cached state holding them
    // at manual diagram positions.
    std::string queue(const std::string& name, int players) {
        const std::string path = (frames.path() / name).string();
        queued.push_back(path);
        // The whole list is passed again on each call, so the queue grows in call order. Only the
        // name is queued: no image file is created, and the exported dots come from the cached
        // state.
        api.set_video_queue(video(), frames.path(), queued);
        // -1 leaves the frame queued but unopened, while 0 would cache a state with nobody in it.
        if (players >= 0) {
            model::FrameSnapshot s;
            for (int i = 0; i < players; ++i) {
                people::Player p;
                p.id = i;
                p.label = std::to_string(i + 1);
                p.field_xy_override = cv::Point2d(5 + 4 * i, 10 + i);
                s.players.push_back(p);
            }
            api.cache_frame_state(io::resolved_key(path), s);
        }
        return path;
    }
};

TEST_F(ExportFixture, SixtyFourPicturesAtEighteenFramesPerSecond) {
    queue("frame_0010000.jpg", 3);
    queue("frame_0010500.jpg", 3);
    queue("frame_0011000.jpg", 3);
    test_support::CaptureDiag cap;
    const auto r = api.export_sequence(18);
    ASSERT_FALSE(r.contains("error")) << r.dump();
    EXPECT_EQ(r["frames"], 64);
    // 64 / 18 = 3.556, rounded to 3.56. It follows from the rate and not from the stored delays,
    // which add up to 64 x 0.06 = 3.84 s.
    EXPECT_EQ(r["duration"].get<double>(), 3.56);
    EXPECT_EQ(r["fps"], 18);
    const fs::path out = r["path"].get<std::string>();
    EXPECT_EQ(out.filename(), "animation_01.gif");
    EXPECT_EQ(out.parent_path(), session::user_output_dir(stem));
    EXPECT_EQ(cap.lines(),
              (std::vector<std::string>{"[export] 3 real frames \u00d7 9 interp + 45 hold = 64 "
                                        "output frames at 18fps (0.50s/pair)",
                                        "[export] wrote animation_01.gif  (64 frames / 3.56s)"}));
    const Decoded d = decode(out, {{0, 0}});
    EXPECT_EQ(d.frames, 64);
    EXPECT_EQ(d.delays, std::vector<int>(64, 6));
    EXPECT_EQ(d.loop, 0);
    EXPECT_EQ(d.width, 1400);

    // A second export never overwrites the first.
    const auto again = api.export_sequence(18);
    ASSERT_FALSE(again.contains("error")) << again.dump();
    EXPECT_EQ(fs::path(again["path"].get<std::string>()).filename(), "animation_02.gif");
    EXPECT_TRUE(fs::exists(out));
}

TEST_F(ExportFixture, OnlyOpenedFramesCountAndTheirOwnGapIsUsed) {
    queue("frame_0000000.jpg", -1);
    queue("frame_0001000.jpg", 2);
    queue("frame_0002000.jpg", -1);
    queue("frame_0004000.jpg", 2);
    queue("frame_0005000.jpg", -1);
    test_support::CaptureDiag cap;
    // Only the names at 1000 ms and 4000 ms have a cached state; the unopened one between them at
    // 2000 is skipped and does not shorten the gap.
    const auto r = api.export_sequence(5);
    ASSERT_FALSE(r.contains("error")) << r.dump();
    // 3.0 s between the two opened frames at 5 fps: 15 steps, 12 hold.
    EXPECT_EQ(r["frames"], 15 + 1 + 12);
    ASSERT_FALSE(cap.lines().empty());
    EXPECT_EQ(cap.lines()[0],
              "[export] 2 real frames \u00d7 15 interp + 12 hold = 28 output frames at 5fps "
              "(3.00s/pair)");
}

TEST_F(ExportFixture, RefusalsSayWhy) {
    EXPECT_EQ(api.export_sequence(18)["error"], "No captured frames to export.");
    queue("frame_0000000.jpg", 2);
    queue("frame_0001000.jpg", -1);
    EXPECT_EQ(api.export_sequence(18)["error"],
              "Need at least 2 processed frames \u2014 step through the queue to prepare them "
              "before exporting.");
    // One opened frame is still too few at this point, so getting the rate message shows that the
    // rate is checked before the frames are counted.
    for (double fps : {0.0, -3.0})
        EXPECT_EQ(api.export_sequence(fps)["error"],
                  "Frame rate must be a positive number of frames per second.");
    api.set_video_queue(std::nullopt, frames.path(), queued);
    EXPECT_EQ(api.export_sequence(18)["error"], "No video loaded.");
    EXPECT_FALSE(fs::exists(session::user_output_dir(stem) / "animation_01.gif"));
}

// Pixels of the bottom margin (legend and time) that differ by more than a
// quantisation step.
int margin_differences(const cv::Mat& a, const cv::Mat& b) {
    // Both pictures need the same size and at least 60 rows, or the strip falls outside and OpenCV
    // throws.
    const cv::Rect strip(0, a.rows - 60, a.cols, 60);
    cv::Mat diff;
    cv::absdiff(a(strip), b(strip), diff);
    cv::Mat grey;
    cv::cvtColor(diff, grey, cv::COLOR_BGR2GRAY);
    return cv::countNonZero(grey > 24);
}

TEST_F(ExportFixture, PicturesCarryTheLegendAndTheirTimeInTheClip) {
    api.update_settings({{"team_a", "white"}, {"team_b", "blue"}, {"ref_color", "black"}});
    queue("frame_0010000.jpg", 2);
    queue("frame_0011000.jpg", 2);
    // 2 fps over a 1 s gap: 2 pictures glide, then the last key picture 6 times.
    const auto r = api.export_sequence(2);
    ASSERT_FALSE(r.contains("error")) << r.dump();
    const auto pictures = decode(r["path"].get<std::string>()).pictures;
    ASSERT_EQ(pictures.size(), 8u);

    const auto legend = render::team_legend("white", "blue", std::string("black"), {});
    // Draws a pitch with no dots. That is enough to compare with, as only the bottom strip is
    // looked at.
    auto margin_of = [&](const std::string& note) {
        return animation::render_animation_frame({}, 105, 68, legend, note);
    };
    // With 2 steps the eased fraction of the middle picture is one half, 0.5 - 0.5 cos(pi / 2), so
    // its time is 10.50 s whether time is eased or linear.
    const char* times[] = {"0:10.00", "0:10.50", "0:11.00"};
    for (int i = 0; i < 3; ++i) {
        const cv::Mat want = margin_of(times[i]);
        EXPECT_LT(margin_differences(pictures[i], want), 20) << times[i];
        // Another time (or none) shows.
        EXPECT_GT(margin_differences(pictures[i], margin_of(times[(i + 1) % 3])), 50) << times[i];
        EXPECT_GT(margin_differences(pictures[i], margin_of("")), 200) << times[i];
    }
    // The legend's first dot: team A's white inside a dark ring.
    const cv::Mat& first = pictures[0];
    const cv::Point dot(60 + 9, first.rows - 30);
    // White has norm 442 and (225, 225, 225) has 390, so the dot may be slightly off white. The
    // ring, 9 pixels to the right, must stay below 120, which is dark.
    EXPECT_GT(cv::norm(cv::Vec3d(first.at<cv::Vec3b>(dot))), cv::norm(cv::Vec3d(225, 225, 225)));
    EXPECT_LT(cv::norm(cv::Vec3d(first.at<cv::Vec3b>(dot + cv::Point(9, 0)))), 120.0);
    EXPECT_EQ(animation::clip_time_text(75.25), "1:15.25");
}

}  // namespace

TEST(AnimatedGif, AFailedWriteLeavesNoFileUnderItsName) {
    test_support::TempDir dir;
    cv::Mat noise(300, 400, CV_8UC3);
    // Random pixels hardly compress, so the file passes 4096 bytes while the pictures are being
    // written.
    cv::randu(noise, 0, 255);
    const fs::path out = dir.path() / "animation_01.gif";
    // The disk fills half way through the pictures.
    test_support::with_file_size_limit(4096, [&] {
        EXPECT_THROW(animation::write_animated_gif({noise, noise.clone(), noise.clone()}, out, 18),
                     std::runtime_error);
    });
    // The directory must be empty, so a partial file under another name would fail the test too.
    EXPECT_TRUE(test_support::names_in(dir.path()).empty());
    // Written whole it appears with the usual permissions, beside nothing else.
    animation::write_animated_gif({noise, noise.clone()}, out, 18);
    EXPECT_EQ(test_support::names_in(dir.path()), std::vector<std::string>{"animation_01.gif"});
    struct stat st {};
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    // umask can only be read by setting it, so it is set to 0 and put back at once. The expected
    // mode is then 0666 without those bits, whatever mask the run has.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

// EXPECT_EXIT runs its block in a child process, so the size limit and the signal handling do not
// touch the test process. With SIG_DFL, SIGXFSZ ends the child inside the write, where an ignored
// signal would let the call return an error; reaching exit(0) would fail the test.
TEST(AnimatedGif, AWriterKilledHalfWayLeavesNoFileUnderItsName) {
    test_support::TempDir dir;
    cv::Mat noise(300, 400, CV_8UC3);
    cv::randu(noise, 0, 255);
    const fs::path out = dir.path() / "animation_01.gif";
    // The process dies on the write that passes 4 kB, as a kill -9 would
    // end it: no handler runs, nothing is cleaned up.
    EXPECT_EXIT(
        {
            rlimit small{};
            ::getrlimit(RLIMIT_FSIZE, &small);
            small.rlim_cur = 4096;
            ::setrlimit(RLIMIT_FSIZE, &small);
            std::signal(SIGXFSZ, SIG_DFL);
            animation::write_animated_gif({noise, noise.clone()}, out, 18);
            std::exit(0);
        },
        testing::KilledBySignal(SIGXFSZ), "");
    // Only the final name is checked here, unlike the test above: a killed process cannot clean
    // up, so a file under another name may remain.
    EXPECT_FALSE(fs::exists(out));
}
