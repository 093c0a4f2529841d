#include "people/jersey.hpp"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

using namespace people;

namespace {

cv::Vec3b hsv_of(people::Bgr c) {
    cv::Mat px(1, 1, CV_8UC3, cv::Scalar(c.b, c.g, c.r)), hsv;
    cv::cvtColor(px, hsv, cv::COLOR_BGR2HSV);
    return hsv.at<cv::Vec3b>(0, 0);
}

// A BGR colour whose 8-bit HSV conversion gives exactly (h, s, v).
cv::Vec3b bgr_of_hsv(int h, int s, int v) {
    cv::Mat px(1, 1, CV_8UC3, cv::Scalar(h, s, v)), bgr;
    cv::cvtColor(px, bgr, cv::COLOR_HSV2BGR);
    return bgr.at<cv::Vec3b>(0, 0);
}

// A patch whose first `n_a` pixels (row-major) are colour a, the rest colour b.
cv::Mat two_colour_patch(int w, int h, int n_a, cv::Vec3b a, cv::Vec3b b) {
    cv::Mat img(h, w, CV_8UC3);
    for (int i = 0; i < w * h; ++i) img.at<cv::Vec3b>(i / w, i % w) = i < n_a ? a : b;
    return img;
}

}  // namespace

TEST(Palette, HasTwelveNamesAndEightHues) {
    ASSERT_EQ(people::LABEL_TO_BGR.size(), 12u);
    EXPECT_EQ(people::LABEL_TO_BGR.front().first, "red");
    EXPECT_EQ(people::LABEL_TO_BGR.back().first, "unknown");
    EXPECT_EQ(people::palette_color("teal"), (people::Bgr{180, 170, 40}));
    EXPECT_EQ(people::palette_color("unknown"), (people::Bgr{0, 200, 0}));
    EXPECT_FALSE(people::palette_color("magenta").has_value());
    ASSERT_EQ(people::CLASS_HUE.size(), 8u);
    EXPECT_EQ(people::class_hue("pink"), 165);
    EXPECT_EQ(people::class_hue("blue"), 110);
    EXPECT_FALSE(people::class_hue("white").has_value());
    EXPECT_FALSE(people::class_hue("unknown").has_value());
}

TEST(ClassifyColor, PaletteColoursNameThemselvesExceptPinkAndUnknown) {
    for (const auto& [name, bgr] : people::LABEL_TO_BGR) {
        std::string expected = name;
        if (name == "pink") expected = "purple";    // hue 159
        if (name == "unknown") expected = "green";  // (0, 200, 0)
        EXPECT_EQ(people::classify_color(bgr.b, bgr.g, bgr.r), expected) << name;
    }
    EXPECT_EQ(hsv_of({180, 90, 220})[0], 159);
}

TEST(ClassifyColor, RuleBoundaries) {
    struct Case {
        int h, s, v;
        const char* name;
    };
    const Case cases[] = {
        {0, 200, 49, "black"},    {0, 0, 171, "white"},      {0, 39, 170, "gray"},
        {9, 200, 200, "red"},     {170, 200, 200, "red"},    {10, 200, 200, "orange"},
        {22, 200, 200, "yellow"}, {33, 200, 200, "green"},   {85, 200, 200, "teal"},
        {100, 200, 200, "blue"},  {130, 200, 200, "purple"}, {160, 200, 200, "pink"},
        {169, 200, 200, "pink"},
    };
    for (const auto& c : cases) {
        const cv::Vec3b bgr = bgr_of_hsv(c.h, c.s, c.v);
        const cv::Vec3b back = hsv_of({bgr[0], bgr[1], bgr[2]});
        // Only judge the rule when the colour really has that HSV value.
        ASSERT_NEAR(back[0], c.h, 1) << c.name;
        EXPECT_EQ(people::classify_color(bgr[0], bgr[1], bgr[2]), c.name)
            << "hsv " << int(back[0]) << "," << int(back[1]) << "," << int(back[2]);
    }
}

TEST(ClassifyColor, NavyShirtIsBlue) {
    const cv::Vec3b hsv = hsv_of({100, 30, 20});
    EXPECT_EQ(hsv, cv::Vec3b(116, 204, 100));
    EXPECT_EQ(people::classify_color(100, 30, 20), "blue");
}

TEST(JerseyMatchScore, WorkedValues) {
    struct Case {
        people::Bgr c;
        const char* name;
        double score;
    };
    const Case cases[] = {
        {{100, 30, 20}, "blue", 0.786},      {{220, 90, 40}, "blue", 0.929},
        {{220, 90, 40}, "green", 0.0},       {{240, 240, 240}, "white", 0.941},
        {{30, 30, 30}, "black", 0.5},        {{160, 160, 160}, "gray", 0.75},
        {{60, 180, 60}, "green", 1.0},       {{220, 90, 40}, "unknown", 0.0},
        {{220, 90, 40}, "magenta", 0.0},     {{240, 240, 240}, "black", 0.0},
        {{30, 30, 30}, "white", 30.0 / 255}, {{40, 40, 220}, "pink", 1.0 - 15.0 / 28},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(people::jersey_match_score(c.c, c.name), c.score, 0.0006) << c.name;
}

TEST(JerseyMatchScore, HueCutOffSaturationAndDarkFloor) {
    struct Case {
        int h, s, v;
        double score;  // against "blue" (hue 110)
    };
    const Case cases[] = {
        {137, 255, 255, 1.0 / 28},                                  // 27 steps away: still scores
        {138, 255, 255, 0.0},                                       // 28 steps away: nothing
        {83, 255, 255, 1.0 / 28},                                   // 27 steps the other way
        {110, 25, 255, 0.5},                                        // half the saturation weight
        {110, 255, 40, 0.7},                                        // 0.4 + 0.6 * 40 / 80
        {120, 255, 10, (1 - 10 / 28.0) * (0.4 + 0.6 * 10 / 80.0)},  // very dark: 0.4 floor
    };
    for (const auto& c : cases) {
        const cv::Vec3b bgr = bgr_of_hsv(c.h, c.s, c.v);
        const cv::Vec3b back = hsv_of({bgr[0], bgr[1], bgr[2]});
        ASSERT_EQ(back, cv::Vec3b(c.h, c.s, c.v))
            << "round trip of " << c.h << "," << c.s << "," << c.v;
        EXPECT_NEAR(people::jersey_match_score({bgr[0], bgr[1], bgr[2]}, "blue"), c.score, 1e-9)
            << c.h;
    }
}

TEST(DominantJerseyColor, TinyOrOffImagePatchIsUnknown) {
    cv::Mat img(50, 50, CV_8UC3, cv::Scalar(40, 40, 220));
    const std::pair<people::Bgr, std::string> unknown{{0, 200, 0}, "unknown"};
    EXPECT_EQ(people::dominant_jersey_color(img, {10, 10, 13, 13}), unknown);  // 9 pixels
    EXPECT_EQ(people::dominant_jersey_color(img, {60, 60, 80, 80}), unknown);  // off the image
    EXPECT_EQ(people::dominant_jersey_color(img, {20, 20, 20, 40}), unknown);  // empty
    EXPECT_EQ(people::dominant_jersey_color(cv::Mat(), {0, 0, 10, 10}), unknown);
    // A dark patch: nothing survives the value floor.
    cv::Mat dark(50, 50, CV_8UC3, cv::Scalar(10, 10, 10));
    EXPECT_EQ(people::dominant_jersey_color(dark, {0, 0, 50, 50}), unknown);
}

TEST(DominantJerseyColor, BoxIsClippedToTheImage) {
    // Top-left 5x5 corner red, everything else blue: (-10, -10, 5, 5) sees only red.
    cv::Mat img(40, 40, CV_8UC3, cv::Scalar(220, 90, 40));
    img(cv::Rect(0, 0, 5, 5)).setTo(cv::Scalar(40, 40, 220));
    const auto [bgr, name] = people::dominant_jersey_color(img, {-10, -10, 5, 5});
    EXPECT_EQ(bgr, (people::Bgr{40, 40, 220}));
    EXPECT_EQ(name, "red");
    // (38, 38, 60, 60) keeps only 4 pixels: unknown.
    EXPECT_EQ(people::dominant_jersey_color(img, {38, 38, 60, 60}).second, "unknown");
}

TEST(DominantJerseyColor, AllGrassFallsBackToEveryNonDarkPixel) {
    cv::Mat img(10, 10, CV_8UC3, cv::Scalar(60, 180, 60));
    EXPECT_EQ(hsv_of({60, 180, 60}), cv::Vec3b(60, 170, 180));
    const auto res = people::dominant_jersey_color(img, {0, 0, 10, 10});
    EXPECT_EQ(res.first, (people::Bgr{60, 180, 60}));
    EXPECT_EQ(res.second, "green");
}

TEST(DominantJerseyColor, LargestClusterWins) {
    cv::Mat img(20, 20, CV_8UC3);
    for (int i = 0; i < 400; ++i) {
        cv::Vec3b c = i < 240   ? cv::Vec3b(220, 90, 40)
                      : i < 340 ? cv::Vec3b(240, 240, 240)
                                : cv::Vec3b(30, 130, 240);
        img.at<cv::Vec3b>(i / 20, i % 20) = c;
    }
    const auto res = people::dominant_jersey_color(img, {0, 0, 20, 20});
    EXPECT_EQ(res.first, (people::Bgr{220, 90, 40}));
    EXPECT_EQ(res.second, "blue");
}

TEST(DominantJerseyColor, DeclaredTeamHuesSurviveGrassAndSkinFilters) {
    // 70 shirt pixels that the plain filters drop, 30 white ones that they keep.
    const cv::Vec3b white(235, 235, 235);
    struct Case {
        const char* what;
        cv::Vec3b shirt;
        std::vector<std::string> team_colors;
        bool shirt_wins;
    };
    const cv::Vec3b green_shirt = bgr_of_hsv(60, 150, 200);
    const cv::Vec3b skin_like = bgr_of_hsv(2, 100, 200);
    const Case cases[] = {
        {"green shirt, no team colours: dropped as grass", green_shirt, {}, false},
        {"green shirt, team green", green_shirt, {"green", "blue"}, true},
        {"green shirt, teal (distance 30)", green_shirt, {"teal"}, false},
        {"green shirt, only hueless names",
         green_shirt,
         {"white", "black", "unknown", "gold"},
         false},
        {"hue 2, no team colours: dropped as skin", skin_like, {}, false},
        {"hue 2, pink across the wrap (distance 17)", skin_like, {"pink"}, true},
        {"hue 2, yellow (distance 26)", skin_like, {"yellow"}, false},
    };
    for (const auto& c : cases) {
        const cv::Mat img = two_colour_patch(10, 10, 70, c.shirt, white);
        const auto [bgr, name] = people::dominant_jersey_color(img, {0, 0, 10, 10}, c.team_colors);
        const people::Bgr expected = c.shirt_wins ? people::Bgr{c.shirt[0], c.shirt[1], c.shirt[2]}
                                                  : people::Bgr{235, 235, 235};
        EXPECT_EQ(bgr, expected) << c.what;
    }
}

TEST(DominantJerseyColor, ShirtMarkNeedsSaturationForty) {
    // Hue 60 grass at saturation 35: "green" does not rescue it (S < 40).
    const cv::Vec3b pale = bgr_of_hsv(60, 35, 200);
    const cv::Vec3b pale_hsv = hsv_of({pale[0], pale[1], pale[2]});
    ASSERT_TRUE(pale_hsv[1] >= 30 && pale_hsv[1] < 40 && pale_hsv[0] >= 30 && pale_hsv[0] <= 90)
        << pale_hsv;
    const cv::Mat img = two_colour_patch(10, 10, 70, pale, cv::Vec3b(235, 235, 235));
    EXPECT_EQ(people::dominant_jersey_color(img, {0, 0, 10, 10}, {"green"}).first,
              (people::Bgr{235, 235, 235}));
}

TEST(DominantJerseyColor, EqualInputsGiveEqualColours) {
    cv::Mat img(30, 30, CV_8UC3);
    cv::randu(img, cv::Scalar(0, 0, 0), cv::Scalar(255, 255, 255));
    const auto first = people::dominant_jersey_color(img, {0, 0, 30, 30});
    cv::theRNG().state = 12345;  // whatever the caller's generator holds
    const auto second = people::dominant_jersey_color(img, {0, 0, 30, 30});
    cv::theRNG().state = 987654321;
    const auto third = people::dominant_jersey_color(img.clone(), {0, 0, 30, 30});
    EXPECT_EQ(first, second);
    EXPECT_EQ(first, third);
}

TEST(Kmeans, SeparatesObviousGroupsAndLeavesCallerRngAlone) {
    cv::Mat data = (cv::Mat_<float>(6, 2) << 0, 0, 1, 0, 0, 1, 100, 100, 101, 100, 100, 101);
    cv::theRNG().state = 42;
    const auto [labels, centers] = kmeans(data, 2);
    const uint64 after = cv::theRNG().state;
    EXPECT_EQ(after, 42u);
    ASSERT_EQ(labels.size(), 6u);
    EXPECT_EQ(labels[0], labels[1]);
    EXPECT_EQ(labels[0], labels[2]);
    EXPECT_EQ(labels[3], labels[4]);
    EXPECT_NE(labels[0], labels[3]);
    ASSERT_EQ(centers.rows, 2);
    EXPECT_EQ(centers.type(), CV_32F);
    EXPECT_NEAR(centers.at<float>(labels[3], 0), 100.333f, 0.01);
    // Integer input is taken as single-precision rows.
    cv::Mat ints;
    data.convertTo(ints, CV_32S);
    EXPECT_EQ(kmeans(ints, 2).first, labels);
}

TEST(PitchLight, LinesSetTheWhiteAndTheGrassIsThePhotosOwn) {
    // Warm light: the painted lines and a white shirt both measure
    // (150, 215, 230), which alone reads as yellow (or skin).
    const cv::Scalar warm_white(185, 215, 225);
    struct Case {
        const char* what;
        cv::Scalar grass;
        bool lines;
        std::string plain, through_light;
    };
    const std::vector<Case> cases = {
        {"lines under warm light", {60, 140, 70}, true, "yellow", "white"},
        {"no lines to balance by", {60, 140, 70}, false, "yellow", "yellow"},
    };
    for (const auto& c : cases) {
        cv::Mat img(300, 400, CV_8UC3, c.grass);
        if (c.lines)
            for (int y : {40, 120, 260}) img.rowRange(y, y + 3).setTo(warm_white);
        img(cv::Rect(190, 180, 20, 20)).setTo(warm_white);
        const people::Box torso{190, 180, 210, 200};
        const people::PitchLight light = people::measure_pitch_light(img);
        EXPECT_EQ(people::dominant_jersey_color(img, torso).second, c.plain) << c.what;
        EXPECT_EQ(people::dominant_jersey_color(img, torso, {}, light).second, c.through_light)
            << c.what;
        if (c.lines) {
            EXPECT_GT(light.line_pixels, 0) << c.what;
            // The lines come out neutral.
            const double b = 185 * light.gains[0], g = 215 * light.gains[1],
                         r = 225 * light.gains[2];
            EXPECT_NEAR(b, g, 3) << c.what;
            EXPECT_NEAR(g, r, 3) << c.what;
        } else {
            EXPECT_EQ(light.gains, cv::Vec3d(1, 1, 1)) << c.what;
        }
    }
}

// Under a strongly tinted light (overcast, floodlights) the painted lines
// themselves look coloured, too saturated to pass for paint at first; they
// still set the white, while a tinted board beside the pitch, grass on one
// side only, never does.
TEST(PitchLight, TintedLinesStillSetTheWhiteButABoardDoesNot) {
    const cv::Scalar tinted_white(150, 200, 235);  // saturation 92
    struct Case {
        const char* what;
        bool lines, board;
        std::string through_light;
    };
    const std::vector<Case> cases = {
        {"tinted lines", true, false, "white"},
        {"tinted lines and a board", true, true, "white"},
        {"a board and no lines", false, true, "orange"},
    };
    for (const auto& c : cases) {
        cv::Mat img(300, 400, CV_8UC3, cv::Scalar(60, 140, 70));
        if (c.lines)
            for (int y : {40, 120, 260}) img.rowRange(y, y + 3).setTo(tinted_white);
        if (c.board) img(cv::Rect(0, 150, 400, 20)).setTo(tinted_white);
        img(cv::Rect(190, 200, 20, 20)).setTo(tinted_white);
        const people::PitchLight light = people::measure_pitch_light(img);
        EXPECT_EQ(people::dominant_jersey_color(img, {190, 200, 210, 220}, {}, light).second,
                  c.through_light)
            << c.what;
        if (c.lines) {
            const double b = 150 * light.gains[0], g = 200 * light.gains[1],
                         r = 235 * light.gains[2];
            EXPECT_NEAR(b, g, 4) << c.what;
            EXPECT_NEAR(g, r, 4) << c.what;
        } else {
            EXPECT_EQ(light.gains, cv::Vec3d(1, 1, 1)) << c.what;
            EXPECT_EQ(light.line_pixels, 0) << c.what;
        }
    }
}

// A photo too small to hold any grass (one pixel wide or high, or none)
// leaves the light as it is instead of failing.
TEST(PitchLight, PhotosTooSmallToMeasureKeepTheNeutralLight) {
    for (const cv::Size size : {cv::Size(1, 1), cv::Size(1, 40), cv::Size(40, 1), cv::Size(0, 0)}) {
        const cv::Mat img(size, CV_8UC3, cv::Scalar(40, 160, 40));
        const people::PitchLight light = people::measure_pitch_light(img);
        EXPECT_EQ(light.gains, cv::Vec3d(1, 1, 1)) << size;
        EXPECT_EQ(light.line_pixels, 0) << size;
    }
}

TEST(PitchLight, OneKitReadsAlikeInSunAndShade) {
    // Half the pitch in sun, half in a stand's shade that dims grass and
    // shirts alike to 45 %. A dark olive kit in the sun reads far lighter
    // than the same kit in the shade until the light at the feet is
    // taken into account.
    const cv::Vec3d sun_grass(70, 190, 90), kit(60, 110, 100);
    const double shade = 0.45;
    cv::Mat img(400, 600, CV_8UC3);
    img.colRange(0, 300).setTo(cv::Scalar(sun_grass));
    img.colRange(300, 600).setTo(cv::Scalar(sun_grass * shade));
    std::vector<people::Player> players;
    for (int x : {140, 440}) {
        const double dim = x < 300 ? 1.0 : shade;
        img(cv::Rect(x, 200, 20, 50)).setTo(cv::Scalar(kit * dim));
        people::Player p;
        p.foot = {x + 10, 250};
        p.bbox = people::Box{x, 200, x + 20, 250};
        p.torso = people::Box{x + 5, 207, x + 15, 227};
        players.push_back(p);
    }
    const people::PitchLight light = people::measure_pitch_light(img);
    ASSERT_GT(light.grass_value, 0);
    EXPECT_GT(people::local_light(img, players[0], light), 1.2);
    EXPECT_LT(people::local_light(img, players[1], light), 0.8);

    auto gap = [](const people::Player& a, const people::Player& b) {
        return cv::norm(a.color_bgr->scalar() - b.color_bgr->scalar());
    };
    std::vector<people::Player> plain = players;
    for (auto& p : plain)
        p.color_bgr = people::dominant_jersey_color(img, *p.torso, {}, light).first;
    people::read_shirts(img, players, {}, light);
    EXPECT_GT(gap(plain[0], plain[1]), 60.0);
    EXPECT_LT(gap(players[0], players[1]), 15.0);
}

TEST(DominantJerseyColor, TheShirtIsReadFromTheTorsosMiddle) {
    // A small white torso (196 pixels) whose edge ring is the purple fringe
    // of video compression (200 pixels) and a grey corner: counted alike,
    // the fringe would be the shirt.
    cv::Mat img(20, 20, CV_8UC3, cv::Scalar(110, 80, 100));
    img(cv::Rect(0, 0, 2, 2)).setTo(cv::Scalar(128, 128, 128));
    img(cv::Rect(3, 3, 14, 14)).setTo(cv::Scalar(235, 235, 235));
    const auto [bgr, name] = people::dominant_jersey_color(img, {0, 0, 20, 20});
    EXPECT_EQ(name, "white");
    EXPECT_EQ(bgr, (people::Bgr{235, 235, 235}));
}

TEST(ReadShirts, TheShirtIsNeitherTheTurfAroundNorTheDullFringe) {
    // A broad box on a stretch of pale turf, too grey for this photo's grass
    // rule, holds more turf than blue shirt; a white torso is ringed by a
    // wide dull fringe that outweighs it. The biggest cluster is turf and
    // fringe; the shirts are blue and white.
    const cv::Scalar grass(70, 160, 80), turf(110, 122, 104), fringe(110, 80, 100);
    const people::Bgr blue{150, 40, 10}, white{235, 235, 235};
    cv::Mat img(400, 600, CV_8UC3, grass);
    img(cv::Rect(60, 120, 200, 200)).setTo(turf);
    img(cv::Rect(150, 180, 12, 40)).setTo(blue.scalar());
    img(cv::Rect(402, 181, 26, 38)).setTo(fringe);
    img(cv::Rect(408, 187, 14, 26)).setTo(white.scalar());
    std::vector<people::Player> players;
    for (const people::Box& box :
         {people::Box{136, 170, 176, 250}, people::Box{395, 170, 435, 250}}) {
        people::Player p;
        p.foot = {(box[0] + box[2]) / 2, box[3]};
        p.bbox = box;
        p.torso = people::Box{box[0] + 4, 180, box[2] - 4, 220};
        players.push_back(p);
    }
    const people::PitchLight light = people::measure_pitch_light(img);
    for (const auto& p : players)
        EXPECT_NE(people::dominant_jersey_color(img, *p.torso, {}, light).second,
                  p.foot.x < 300 ? "blue" : "white");
    people::read_shirts(img, players, {}, light);
    EXPECT_EQ(players[0].color_label, "blue");
    EXPECT_EQ(players[1].color_label, "white");
    // The blue is read in the turf's dimmer light, the white as it is.
    EXPECT_EQ(players[1].color_bgr, white);
}

TEST(ReadShirts, ADarkGreenKitIsShirtNotGrassButDarkShortsAreNot) {
    // A kit named black that is really a dark green has the grass's hue, far
    // darker than the turf: with a white line across it, the shirt is still
    // the dark kit. A light shirt above dark shorts of the same dark green
    // is the light shirt.
    const cv::Scalar grass(60, 150, 60), dark(25, 48, 25), line(235, 235, 235),
        light_blue(170, 160, 110);
    cv::Mat img(400, 600, CV_8UC3, grass);
    struct Case {
        const char* what;
        int x;
        bool dark_upper;
    };
    const std::vector<Case> cases = {{"dark kit on a white line", 150, true},
                                     {"light shirt over dark shorts", 400, false}};
    std::vector<people::Player> players;
    for (const auto& c : cases) {
        const people::Box box{c.x, 150, c.x + 40, 250};
        const people::Box torso{c.x + 10, 165, c.x + 30, 205};
        if (c.dark_upper) {
            img(cv::Rect(torso[0], torso[1], 20, 40)).setTo(dark);
            img(cv::Rect(torso[0] + 8, torso[1], 4, 40)).setTo(line);
        } else {
            img(cv::Rect(torso[0], torso[1], 20, 20)).setTo(light_blue);
            img(cv::Rect(torso[0], torso[1] + 20, 20, 20)).setTo(dark);
        }
        people::Player p;
        p.foot = {(box[0] + box[2]) / 2, box[3]};
        p.bbox = box;
        p.torso = torso;
        players.push_back(p);
    }
    people::read_shirts(img, players, {"white", "black", "teal"}, people::measure_pitch_light(img));
    EXPECT_EQ(players[0].color_label, "black") << cases[0].what;
    EXPECT_NE(players[1].color_label, "black") << cases[1].what;
    EXPECT_GT(people::to_lab(*players[1].color_bgr)[0], 50.0f) << cases[1].what;
}
