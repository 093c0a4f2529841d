// On-pitch player extraction with a scripted detector: the detector
// calls, suppression, player conversion, the pitch tests and the fine-pass
// escalation.
#include "people/extraction.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "support/capture_diag.hpp"

using namespace people;
using test_support::CaptureDiag;

namespace {

// Stands in for the real detector so that a test fixes the boxes and can then check how it was
// asked. Pixel content plays no part unless a test's `answer` reads the image; the answers here
// ignore it.
class ScriptedDetector : public PersonDetector {
  public:
    struct Call {
        cv::Size size;
        double conf;
        bool fine;
    };
    // Answers by call: index 0 is the whole photo; fine
    // passes get `fine_boxes`.
    std::function<std::vector<people::Detection>(size_t call, const cv::Mat& img)> answer;
    std::vector<people::Detection> fine_boxes;
    // One entry per predict() call, fine passes included, in call order. It is not reset between
    // detections, so a test that reuses a detector has to clear it before counting again.
    std::vector<Call> calls;

    // The call is recorded before it is answered. That makes calls.size() - 1 the index of the
    // current call, and lets an `answer` read calls.back() to learn the confidence it was asked
    // for, as the faint-people test does. A fine call returns before `answer` is consulted but
    // still takes up an index.
    std::vector<people::Detection> predict(const cv::Mat& img, double conf, bool fine) override {
        calls.push_back({img.size(), conf, fine});
        if (fine) return fine_boxes;
        // Calling an empty std::function throws, so a detector with no script answers with no
        // boxes instead.
        return answer ? answer(calls.size() - 1, img) : std::vector<people::Detection>{};
    }
};

// Boxes returned only by the whole-photo call.
ScriptedDetector whole_photo(std::vector<people::Detection> boxes) {
    ScriptedDetector d;
    // The boxes are captured by value because the lambda outlives this function's parameter. Any
    // later standard call gets nothing, so a detector from here serves one detection; the table
    // tests build a new one for each case.
    d.answer = [boxes](size_t call, const cv::Mat&) {
        return call == 0 ? boxes : std::vector<people::Detection>{};
    };
    return d;
}

// Takes width first, while cv::Mat takes rows first, hence the swap. Masks built directly with
// cv::Mat in the tests below are given as rows, then columns.
cv::Mat photo(int w, int h) {
    return cv::Mat(h, w, CV_8UC3, cv::Scalar::all(0));
}
cv::Mat all_pitch(int w, int h) {
    return cv::Mat(h, w, CV_8UC1, cv::Scalar(255));
}

// `n` well-separated boxes 40 high, feet inside a 1000 x 1000 photo.
std::vector<people::Detection> separate_people(int n, double conf = 0.5) {
    std::vector<people::Detection> v;
    for (int i = 0; i < n; ++i)
        v.push_back({20.0 + 60 * i, 500, 40.0 + 60 * i, 540, conf - 0.001 * i});
    return v;
}

}  // namespace

TEST(Nms, Table) {
    struct Case {
        const char* what;
        std::vector<people::Detection> in;
        std::vector<people::Detection> want;
    };
    // Of two equally confident boxes the one listed first stays. In the chain case each
    // neighbouring pair has an IoU of 70 / 130, about 0.54, but the outer two only 40 / 160 =
    // 0.25. The middle box goes first, so the last one survives although it overlaps the middle
    // one too much.
    const std::vector<Case> cases = {
        {"empty", {}, {}},
        {"sorted by confidence, disjoint boxes all stay",
         {{0, 0, 10, 10, 0.3}, {20, 0, 30, 10, 0.9}, {40, 0, 50, 10, 0.6}},
         {{20, 0, 30, 10, 0.9}, {40, 0, 50, 10, 0.6}, {0, 0, 10, 10, 0.3}}},
        {"equal confidence, IoU 0.5: one survives",
         {{0, 0, 10, 10, 0.5}, {0, 0, 10, 5, 0.5}},
         {{0, 0, 10, 10, 0.5}}},
        // 45 / (100 + 1e-6) is below 0.45 in double arithmetic but equal to
        // 0.45 in single precision, where the weaker box goes.
        {"IoU at the threshold in single precision",
         {{0, 0, 10, 10, 0.9}, {0, 0, 10, 4.5, 0.8}},
         {{0, 0, 10, 10, 0.9}}},
        {"IoU 0.4 keeps both",
         {{0, 0, 10, 10, 0.9}, {0, 0, 10, 4, 0.8}},
         {{0, 0, 10, 10, 0.9}, {0, 0, 10, 4, 0.8}}},
        {"a removed box removes nothing else",
         {{0, 0, 10, 10, 0.9}, {3, 0, 13, 10, 0.8}, {6, 0, 16, 10, 0.7}},
         {{0, 0, 10, 10, 0.9}, {6, 0, 16, 10, 0.7}}},
        {"coordinates come back in full precision",
         {{0.123456789012, 1.000000001, 10.987654321, 20.5, 0.4}},
         {{0.123456789012, 1.000000001, 10.987654321, 20.5, 0.4}}},
    };
    // Comparing whole vectors checks the order of the result as well as its contents.
    for (const auto& c : cases) EXPECT_EQ(people::nms(c.in), c.want) << c.what;
    // The threshold is the caller's.
    EXPECT_EQ(people::nms({{0, 0, 10, 10, 0.9}, {0, 0, 10, 4, 0.8}}, 0.4).size(), 1u);
}

TEST(PointInQuad, BoundaryCountsAsInsideInEitherOrientation) {
    const people::Quad cw = {{10, 10}, {110, 10}, {110, 60}, {10, 60}};
    // The same corners in reverse order, so a test that relied on the sign of one winding
    // direction would fail for one of the two quads.
    const people::Quad ccw(cw.rbegin(), cw.rend());
    const people::Quad tri = {{0, 0}, {100, 0}, {0, 100}};
    struct Case {
        const people::Quad* quad;
        cv::Point2d pt;
        bool want;
    };
    // The outside points lie one pixel beyond an edge. On the triangle the slanted edge is x + y =
    // 100: (50, 50) lies on it and counts as inside, (51, 50) sums to 101 and is out.
    const std::vector<Case> cases = {
        {&cw, {50, 30}, true},  {&ccw, {50, 30}, true}, {&cw, {10, 30}, true},
        {&cw, {110, 60}, true}, {&cw, {50, 60}, true},  {&cw, {50, 61}, false},
        {&ccw, {9, 30}, false}, {&tri, {50, 50}, true}, {&tri, {51, 50}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(people::point_in_quad(c.pt, *c.quad), c.want) << c.pt;
}

TEST(DetectPlayers, OneStandardPassOverTheWholePhoto) {
    ScriptedDetector det;
    det.answer = [](size_t, const cv::Mat&) {
        return std::vector<people::Detection>{{100, 100, 120, 140, 0.9}, {800, 500, 830, 560, 0.7}};
    };
    // No polygon is given, so the mask decides. With 0 as the last argument two players do not set
    // off a fine pass, whereas the default used in FinePassEscalation asks for one at 11 players.
    const auto players =
        people::detect_players(det, photo(1920, 1080), all_pitch(1920, 1080), std::nullopt, 0);
    ASSERT_EQ(det.calls.size(), 1u);
    EXPECT_EQ(det.calls[0].size, cv::Size(1920, 1080));
    EXPECT_EQ(det.calls[0].conf, 0.2);
    EXPECT_FALSE(det.calls[0].fine);
    ASSERT_EQ(players.size(), 2u);
    EXPECT_EQ(players[0].foot, cv::Point(110, 140));
    EXPECT_EQ(players[1].foot, cv::Point(815, 560));
}

TEST(DetectPlayers, ConvertsBoxesToPlayers) {
    auto det = whole_photo({{-3.7, 10.2, 20.9, 60.8, 0.7}});
    const auto players =
        people::detect_players(det, photo(1000, 1000), all_pitch(1000, 1000), std::nullopt, 0);
    ASSERT_EQ(players.size(), 1u);
    const auto& p = players[0];
    // Coordinates are truncated toward zero, not rounded or floored: -3.7 becomes -3 and 60.8
    // becomes 60. The part left of the photo is not clipped away.
    EXPECT_EQ(p.bbox, (people::Box{-3, 10, 20, 60}));
    EXPECT_EQ(p.foot, cv::Point(8, 60));
    // The truncated box is 23 wide and 50 high. A quarter of the width, 23 / 4 = 5, comes off each
    // side, giving 2 and 15. The top is 10 + 7 (15% of 50, truncated) and the bottom 10 + 27 (55%,
    // truncated).
    EXPECT_EQ(p.torso, (people::Box{2, 17, 15, 37}));
    EXPECT_EQ(p.conf, 0.7);
    EXPECT_FALSE(p.id || p.label || p.role || p.color_bgr);
}

TEST(DetectPlayers, SizeLimits) {
    struct Case {
        people::Detection box;
        bool kept;
    };
    // Most cases come in pairs on either side of one limit, with the other dimension well within
    // bounds. Sizes are measured after truncation: 99.9 and 113.5 become 99 and 113, which is 14
    // high and enough.
    const std::vector<Case> cases = {
        {{100, 100, 120, 113, 0.5}, false},    // 13 high
        {{100, 100, 120, 114, 0.5}, true},     // 14 high
        {{100, 99.9, 120, 113.5, 0.5}, true},  // 13.6, but 14 after truncation
        {{100, 300, 140, 900, 0.5}, true},     // 600 high on a 1000-high photo
        {{100, 299, 140, 900, 0.5}, false},    // 601
        {{100, 100, 103, 200, 0.5}, false},    // 3 wide
        {{100, 100, 104, 200, 0.5}, true},     // 4 wide
        {{100, 100, 160, 140, 0.5}, true},     // one and a half times as wide as high
        {{100, 100, 161, 140, 0.5}, false},    // wider still: nobody standing
    };
    for (const auto& c : cases) {
        auto det = whole_photo({c.box});
        const auto players =
            people::detect_players(det, photo(1000, 1000), all_pitch(1000, 1000), std::nullopt, 0);
        EXPECT_EQ(players.size(), c.kept ? 1u : 0u)
            << c.box.x1 << "," << c.box.y1 << "," << c.box.x2 << "," << c.box.y2;
    }
}

TEST(DetectPlayers, PitchPolygonDecidesAloneIncludingItsBoundary) {
    const people::Quad quad = {{0, 0}, {500, 0}, {500, 400}, {0, 400}};
    const cv::Mat no_pitch(1000, 1000, CV_8UC1, cv::Scalar(0));  // not read with a polygon
    struct Case {
        double foot_y;
        bool kept;
    };
    // The foot is truncated before the polygon test, so 400.9 becomes 400, lies on the bottom edge
    // and is kept, while 401 is out. The mask is zero throughout, so a kept player shows that the
    // polygon alone decided.
    for (const auto& c : std::vector<Case>{{400, true}, {400.9, true}, {401, false}, {399, true}}) {
        auto det = whole_photo({{100, c.foot_y - 40, 120, c.foot_y, 0.5}});
        const auto players = people::detect_players(det, photo(1000, 1000), no_pitch, quad, 0);
        EXPECT_EQ(players.size(), c.kept ? 1u : 0u) << c.foot_y;
    }
}

TEST(DetectPlayers, MaskIsReadAtTheFootClampedIntoThePhoto) {
    cv::Mat last_row_only(200, 300, CV_8UC1, cv::Scalar(0));
    last_row_only.row(199).setTo(255);
    cv::Mat left_column_only(200, 300, CV_8UC1, cv::Scalar(0));
    left_column_only.col(0).setTo(255);
    struct Case {
        const char* what;
        const cv::Mat* mask;
        people::Detection box;
        bool kept;
    };
    // Foot points outside the photo are moved to the nearest pixel before the mask is read. A foot
    // at (110, 230) reads row 199, one at x = -20 reads column 0, and one at x = 315 reads column
    // 299, which is off the pitch in the left-column mask.
    const std::vector<Case> cases = {
        {"foot below the photo reads the last row",
         &last_row_only,
         {100, 200, 120, 230, 0.5},
         true},
        {"foot inside, off the pitch", &last_row_only, {100, 150, 120, 180, 0.5}, false},
        {"foot left of the photo reads column 0", &left_column_only, {-30, 50, -10, 80, 0.5}, true},
        {"foot right of the photo reads the last column",
         &left_column_only,
         {300, 50, 330, 80, 0.5},
         false},
    };
    for (const auto& c : cases) {
        auto det = whole_photo({c.box});
        const auto players = people::detect_players(det, photo(300, 200), *c.mask, std::nullopt, 0);
        EXPECT_EQ(players.size(), c.kept ? 1u : 0u) << c.what;
    }
}

TEST(DetectPlayers, SuppressionRunsBeforeTheSizeTest) {
    // The stronger box is too short to be a player, but it still removes
    // the weaker, plausible box it overlaps.
    auto det = whole_photo({{100, 100, 120, 110, 0.9}, {100, 100, 120, 112, 0.5}});
    EXPECT_TRUE(
        people::detect_players(det, photo(1000, 1000), all_pitch(1000, 1000), std::nullopt, 0)
            .empty());
}

TEST(DetectPlayers, PlayersInDescendingConfidence) {
    // The boxes are listed out of order on purpose, so the order of the players must come from the
    // detection itself.
    auto det =
        whole_photo({{10, 10, 30, 50, 0.3}, {100, 10, 120, 50, 0.8}, {200, 10, 220, 50, 0.5}});
    const auto players =
        people::detect_players(det, photo(500, 500), all_pitch(500, 500), std::nullopt, 0);
    ASSERT_EQ(players.size(), 3u);
    EXPECT_EQ(players[0].conf, 0.8);
    EXPECT_EQ(players[1].conf, 0.5);
    EXPECT_EQ(players[2].conf, 0.3);
}

TEST(DetectPlayers, FinePassEscalation) {
    struct Case {
        const char* what;
        int first_count;
        std::vector<people::Detection> fine;
        bool fine_called;
        size_t final_count;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"12 players: no fine pass", 12, {{900, 500, 920, 540, 0.9}}, false, 12, {}},
        {"11 players, fine pass adds two",
         11,
         {{900, 500, 920, 540, 0.9}, {950, 500, 970, 540, 0.9}},
         true,
         13,
         {"[detect] fine-pass escalation: 11 → 13 players"}},
        {"11 players, fine pass finds nothing", 11, {}, true, 11, {}},
        // A stronger fine box off the pitch wins the suppression over a
        // player and is then dropped itself.
        {"fine pass can lower the count",
         11,
         {{20, 502, 40, 545, 0.99}},
         true,
         10,
         {"[detect] fine-pass escalation: 11 → 10 players"}},
    };
    // Off the pitch just below the first person's feet.
    cv::Mat mask = all_pitch(1000, 1000);
    // Clears rows 541 to 600 and columns 0 to 59. The first person's foot at (30, 540) stays on
    // the pitch, but the stronger fine box has its foot at (30, 545) and falls off it. Their IoU
    // is 760 / 900, about 0.84, so the person is suppressed and 11 players become 10. The second
    // person's foot, at x = 90, is unaffected.
    mask(cv::Rect(0, 541, 60, 60)).setTo(0);
    for (const auto& c : cases) {
        auto det = whole_photo(separate_people(c.first_count));
        det.fine_boxes = c.fine;
        CaptureDiag diag;
        // Polygon and player threshold are left at their defaults, since the default threshold is
        // under test: 11 players call for a fine pass and 12 do not.
        const auto players = people::detect_players(det, photo(1000, 1000), mask);
        EXPECT_EQ(players.size(), c.final_count) << c.what;
        const bool fine_called = det.calls.back().fine;
        EXPECT_EQ(fine_called, c.fine_called) << c.what;
        EXPECT_EQ(det.calls.size(), c.fine_called ? 2u : 1u) << c.what;
        if (fine_called) {
            EXPECT_EQ(det.calls.back().size, cv::Size(1000, 1000));
            EXPECT_EQ(det.calls.back().conf, 0.2);
        }
        // The captured lines must match exactly, so the case where the fine pass finds nothing
        // also checks that an unchanged count is not reported.
        EXPECT_EQ(diag.lines(), c.lines) << c.what;
    }
}

TEST(DetectPlayers, FaintPeopleAreKeptApartWhenAskedFor) {
    // A detector that answers at the confidence asked for.
    const std::vector<people::Detection> boxes = {
        {100, 100, 120, 140, 0.5},   // a player
        {102, 101, 121, 140, 0.17},  // the player again, fainter
        {500, 500, 520, 540, 0.17},  // someone seen faintly
        {800, 500, 820, 540, 0.1},   // too faint to be anyone
    };
    ScriptedDetector det;
    // Reads the confidence of the call being answered, which works because predict() records it
    // first. At 0.15 three boxes come back; at 0.2 only the strongest does.
    det.answer = [&](size_t, const cv::Mat&) {
        std::vector<people::Detection> out;
        for (const auto& b : boxes)
            if (b.conf >= det.calls.back().conf) out.push_back(b);
        return out;
    };
    std::vector<people::Player> faint;
    // Passing a list lowers the confidence asked of the detector from 0.2 to 0.15, but a box still
    // needs the higher value to count as a player. The weaker box on the player, with an IoU of
    // about 0.84, is suppressed and must not turn up in the list.
    const auto players = people::detect_players(det, photo(1000, 1000), all_pitch(1000, 1000),
                                                std::nullopt, 0, &faint);
    ASSERT_EQ(det.calls.size(), 1u);
    EXPECT_EQ(det.calls[0].conf, 0.15);
    ASSERT_EQ(players.size(), 1u);
    EXPECT_EQ(players[0].foot, cv::Point(110, 140));
    ASSERT_EQ(faint.size(), 1u);
    EXPECT_EQ(faint[0].foot, cv::Point(510, 540));
    EXPECT_EQ(faint[0].conf, 0.17);

    // Without the list the detector is asked as before, and nobody faint is a player.
    det.calls.clear();
    const auto sure =
        people::detect_players(det, photo(1000, 1000), all_pitch(1000, 1000), std::nullopt, 0);
    ASSERT_EQ(det.calls.size(), 1u);
    EXPECT_EQ(det.calls[0].conf, 0.2);
    ASSERT_EQ(sure.size(), 1u);
    EXPECT_EQ(sure[0].foot, cv::Point(110, 140));
}

TEST(DetectPlayers, EmptyPhotoGivesNoPlayersAndNoCalls) {
    ScriptedDetector det;
    // Zero players would be few enough for a fine pass under the default threshold, so the empty
    // photo has to be caught before either kind of call.
    EXPECT_TRUE(people::detect_players(det, cv::Mat(), cv::Mat()).empty());
    EXPECT_TRUE(det.calls.empty());
}

TEST(SamePerson, Table) {
    // Fills in foot and torso by the same arithmetic that ConvertsBoxesToPlayers checks, because
    // same_person is called here without a detection before it. For `body` that gives a foot at
    // (110, 160) and a torso of {105, 109, 115, 133}.
    auto player = [](people::Box b) {
        people::Player p;
        p.bbox = b;
        p.foot = {static_cast<int>((b[0] + b[2]) / 2.0), b[3]};
        const int bw = b[2] - b[0], bh = b[3] - b[1];
        p.torso = people::Box{b[0] + bw / 4, b[1] + static_cast<int>(0.15 * bh), b[2] - bw / 4,
                              b[1] + static_cast<int>(0.55 * bh)};
        return p;
    };
    struct Case {
        const char* what;
        people::Box kept, other;
        bool same;
    };
    const people::Box body{100, 100, 120, 160};
    // Overlap alone does not settle these cases. The short box on the legs lies wholly inside
    // `body` and is still not the same person, while the overstretched upper body reaches 30
    // pixels below the feet and is.
    const std::vector<Case> cases = {
        {"stretched rectangle ending short of the pose box's feet",
         body,
         {101, 98, 121, 150},
         true},
        {"box cut at the knees", body, {100, 100, 120, 145}, true},
        {"upper body stretched too far, shirt inside the body", body, {102, 100, 118, 190}, true},
        {"neighbour side by side", body, {125, 100, 145, 160}, false},
        {"player further back, overlapping", body, {108, 90, 126, 140}, false},
        {"player in front, overlapping", body, {110, 110, 134, 185}, false},
        {"a short box on the legs, left to the foot de-duplication",
         body,
         {104, 140, 116, 160},
         false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(people::same_person(player(c.kept), player(c.other)), c.same) << c.what;
}

TEST(DetectPlayers, SecondBoxOnOnePersonIsDropped) {
    // A pose box and a weaker stretched rectangle on the same player overlap
    // below the suppression threshold; a neighbour stays.
    auto det = whole_photo(
        {{100, 100, 120, 160, 0.8}, {104, 80, 130, 150, 0.6}, {130, 100, 150, 160, 0.5}});
    const auto players =
        people::detect_players(det, photo(500, 500), all_pitch(500, 500), std::nullopt, 0);
    // The first two boxes share 800 of 2220 pixels, an IoU of about 0.36, so suppression at 0.45
    // keeps both and the same-person test has to drop the second. The neighbour stays despite its
    // lower confidence.
    ASSERT_EQ(players.size(), 2u);
    EXPECT_EQ(players[0].conf, 0.8);
    EXPECT_EQ(players[1].conf, 0.5);
}

TEST(MergeSamePerson, UpperBodyCutAtTheWaist) {
    // Boxes the detector gave on broadcast and amateur frames (input in
    // descending confidence), and the boxes that stay.
    auto player = [](people::Box b, double conf) {
        people::Player p;
        p.bbox = b;
        p.foot = {static_cast<int>((b[0] + b[2]) / 2.0), b[3]};
        p.conf = conf;
        return p;
    };
    struct Case {
        const char* what;
        std::vector<std::pair<people::Box, double>> in;
        std::vector<std::pair<people::Box, double>> out;
    };
    // The shorter box's shape matters: 24 x 35 is squat and merges, 19 x 46 is slim like a whole
    // person and stays. The head case starts 8 pixels above the taller box. In the last case the
    // 32 x 41 box is squat too, but a third box fills the space from 452 to 492 beneath it, so
    // nothing is merged.
    const std::vector<Case> cases = {
        {"upper body inside the whole person, the stronger one",
         {{{901, 536, 928, 609}, 0.49}, {{900, 539, 924, 574}, 0.45}},
         {{{901, 536, 928, 609}, 0.49}}},
        {"upper body the stronger box: the whole box stays at its confidence",
         {{{1056, 303, 1068, 324}, 0.45}, {{1041, 303, 1073, 357}, 0.22}},
         {{{1041, 303, 1073, 357}, 0.45}}},
        {"a short box of a whole person's shape is someone else",
         {{{929, 235, 955, 320}, 0.34}, {{929, 237, 948, 283}, 0.30}},
         {{{929, 235, 955, 320}, 0.34}, {{929, 237, 948, 283}, 0.30}}},
        {"a head above the taller box is another person's",
         {{{2261, 858, 2297, 917}, 0.56}, {{2258, 866, 2298, 996}, 0.36}},
         {{{2261, 858, 2297, 917}, 0.56}, {{2258, 866, 2298, 996}, 0.36}}},
        {"someone standing on the taller box's feet: two people, one above the other",
         {{{411, 405, 444, 493}, 0.42}, {{412, 405, 444, 446}, 0.30}, {{418, 452, 440, 492}, 0.25}},
         {{{411, 405, 444, 493}, 0.42},
          {{412, 405, 444, 446}, 0.30},
          {{418, 452, 440, 492}, 0.25}}},
    };
    for (const auto& c : cases) {
        std::vector<people::Player> in;
        // Players go in as listed, strongest first, which is the order detection delivers.
        for (const auto& [b, conf] : c.in) in.push_back(player(b, conf));
        const auto out = people::merge_same_person(in);
        // Stops the test on a wrong count, since the loop below indexes the expected boxes by the
        // size of the result.
        ASSERT_EQ(out.size(), c.out.size()) << c.what;
        for (size_t i = 0; i < out.size(); ++i) {
            EXPECT_EQ(*out[i].bbox, c.out[i].first) << c.what;
            EXPECT_EQ(out[i].conf, c.out[i].second) << c.what;
            // The foot has to follow the box that stays. When the stronger upper body gives way to
            // the whole box, the confidence remains 0.45 but the foot moves from y = 324 to 357.
            EXPECT_EQ(out[i].foot.y, c.out[i].first[3]) << c.what;
        }
    }
}
