#include "people/roster.hpp"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "people/find_people.hpp"
#include "people/jersey.hpp"
#include "support/capture_diag.hpp"

using namespace people;

namespace {

people::Bgr bgr_of_hsv(int h, int s, int v) {
    cv::Mat px(1, 1, CV_8UC3, cv::Scalar(h, s, v)), bgr;
    cv::cvtColor(px, bgr, cv::COLOR_HSV2BGR);
    const cv::Vec3b c = bgr.at<cv::Vec3b>(0, 0);
    return {c[0], c[1], c[2]};
}

people::Player person(people::Bgr color, double conf = 0.9, cv::Point foot = {100, 500},
                      std::string label = "") {
    people::Player p;
    p.foot = foot;
    p.color_bgr = color;
    p.conf = conf;
    if (!label.empty()) p.color_label = label;
    return p;
}

const people::Bgr GREEN{60, 180, 60}, BLUE{220, 90, 40}, YELLOW{40, 220, 240}, GRAY{128, 128, 128};

cv::Mat mask_rows(int from, int to, int h = 1000, int w = 200) {
    cv::Mat m(h, w, CV_8UC1, cv::Scalar(0));
    m.rowRange(from, to + 1).setTo(255);
    return m;
}

std::vector<std::string> roles_of(const std::vector<people::Player>& ps) {
    std::vector<std::string> out;
    for (const auto& p : ps) out.push_back(p.role_or_default());
    return out;
}

people::FormatSpec spec_gb() {
    people::FormatSpec s;
    s.team_a = "green";
    s.team_b = "blue";
    return s;
}

}  // namespace

TEST(ApplyFormatSpec, EmptyListGivesEmptyResult) {
    std::vector<people::Player> none;
    EXPECT_TRUE(people::apply_format_spec(none, mask_rows(0, 10), spec_gb()).empty());
}

TEST(ApplyFormatSpec, ScoresTeamsAndKeepsInputOrder) {
    auto spec = spec_gb();
    spec.ref_color = "yellow";
    spec.refs = 1;
    std::vector<people::Player> ps = {person(GREEN), person(BLUE), person(YELLOW), person(GRAY),
                                      person(GREEN)};
    const auto sel = people::apply_format_spec(ps, cv::Mat(), spec);
    EXPECT_EQ(roles_of(sel), (std::vector<std::string>{"team_a", "team_b", "ref", "team_a"}));
    EXPECT_EQ(sel[0].team_color, GREEN);
    EXPECT_EQ(sel[1].team_color, BLUE);
    EXPECT_EQ(sel[2].team_color, YELLOW);
    // Every input record carries its scores, selected or not; the gray one is not selected.
    for (const auto& p : ps) {
        ASSERT_TRUE(p.role_scores.has_value());
        EXPECT_EQ(p.role_scores->size(), 3u);
    }
    EXPECT_FALSE(ps[3].role.has_value());
    EXPECT_NEAR(ps[1].role_scores->at("team_b"), 0.929, 0.0006);
    EXPECT_EQ(ps[1].role_scores->at("team_a"), 0.0);
}

TEST(ApplyFormatSpec, AtMostOneRefereeBestScoreThenEarliest) {
    auto spec = spec_gb();
    spec.ref_color = "yellow";
    spec.refs = 3;
    const people::Bgr pale_yellow = bgr_of_hsv(28, 120, 240);  // scores 1.0 for yellow too
    std::vector<people::Player> ps = {person(GREEN), person(YELLOW), person(YELLOW),
                                      person(YELLOW)};
    auto sel = people::apply_format_spec(ps, cv::Mat(), spec);
    ASSERT_EQ(sel.size(), 2u);  // the two other yellows score 0 for green and blue
    EXPECT_EQ(roles_of(sel), (std::vector<std::string>{"team_a", "ref"}));
    EXPECT_EQ(ps[1].role, "ref");
    EXPECT_FALSE(ps[2].role.has_value());
    EXPECT_FALSE(ps[3].role.has_value());

    // The best-scoring one wins over an earlier, weaker yellow.
    const people::Bgr dull_yellow = bgr_of_hsv(35, 255, 255);  // 7 steps off
    std::vector<people::Player> ps2 = {person(dull_yellow), person(pale_yellow)};
    sel = apply_format_spec(ps2, cv::Mat(), spec);
    EXPECT_EQ(ps2[1].role, "ref");
    EXPECT_NE(ps2[0].role, "ref");
}

TEST(ApplyFormatSpec, RefereeNeedsScore035) {
    auto spec = spec_gb();
    spec.ref_color = "yellow";
    spec.refs = 1;
    struct Case {
        int hue;
        bool referee;
    };
    // Hue 46 is 18 steps from yellow: 10/28 = 0.357; hue 47: 9/28 = 0.321.
    for (const Case c : {Case{46, true}, Case{47, false}}) {
        const people::Bgr col = bgr_of_hsv(c.hue, 255, 255);
        std::vector<people::Player> ps = {person(col)};
        const auto sel = people::apply_format_spec(ps, cv::Mat(), spec);
        const double s = ps[0].role_scores->at("ref");
        ASSERT_EQ(s >= 0.35, c.referee) << s;
        ASSERT_EQ(sel.size(), 1u);  // either referee or (green scores too) team A
        EXPECT_EQ(sel[0].role, c.referee ? "ref" : "team_a") << "hue " << c.hue << " score " << s;
    }
}

TEST(ApplyFormatSpec, NoRefereeRoleWithoutRefsOrColour) {
    auto spec = spec_gb();
    spec.ref_color = "yellow";
    spec.refs = 0;
    std::vector<people::Player> ps = {person(YELLOW)};
    EXPECT_TRUE(people::apply_format_spec(ps, cv::Mat(), spec).empty());
    EXPECT_EQ(ps[0].role_scores->count("ref"), 0u);

    spec.refs = 1;
    spec.ref_color.reset();
    EXPECT_TRUE(people::apply_format_spec(ps, cv::Mat(), spec).empty());
    EXPECT_EQ(ps[0].role_scores->count("ref"), 0u);
}

TEST(ApplyFormatSpec, TeamTakesTheBestWeightedUpToPerTeam) {
    auto spec = spec_gb();
    spec.per_team = 9;
    std::vector<people::Player> ps;
    for (int i = 0; i < 12; ++i) ps.push_back(person(GREEN, 0.1 + 0.07 * ((i * 5) % 12)));
    const auto sel = people::apply_format_spec(ps, cv::Mat(), spec);
    ASSERT_EQ(sel.size(), 9u);
    // The three lowest confidences are left out.
    std::vector<double> confs;
    for (const auto& p : ps) confs.push_back(p.conf_or_default());
    std::vector<double> sorted = confs;
    std::sort(sorted.begin(), sorted.end());
    for (const auto& p : ps)
        EXPECT_EQ(p.role.has_value(), p.conf_or_default() > sorted[2]) << p.conf_or_default();
}

TEST(ApplyFormatSpec, TeamWalkStopsAtTheFirstWeakPlainScore) {
    auto spec = spec_gb();
    // Against blue: hue 137 -> 1/28 = 0.0357 (weighted 0.0357 at conf 1.0);
    // hue 136, saturation 35 -> 2/28 * 0.7 = 0.05 (weighted 0.03 at conf 0.2).
    std::vector<people::Player> ps = {person(bgr_of_hsv(136, 35, 255), 0.2),
                                      person(bgr_of_hsv(137, 255, 255), 1.0)};
    const auto sel = people::apply_format_spec(ps, cv::Mat(), spec);
    ASSERT_NEAR(ps[0].role_scores->at("team_b"), 0.05, 1e-9);
    ASSERT_NEAR(ps[1].role_scores->at("team_b"), 1.0 / 28, 1e-9);
    EXPECT_TRUE(sel.empty());
    EXPECT_FALSE(ps[0].role.has_value());
}

TEST(ApplyFormatSpec, EqualScoresGoToTeamAWhileItHasRoom) {
    people::FormatSpec spec;
    spec.team_a = "blue";
    spec.team_b = "blue";
    spec.per_team = 2;
    std::vector<people::Player> ps = {person(BLUE), person(BLUE), person(BLUE)};
    const auto sel = people::apply_format_spec(ps, cv::Mat(), spec);
    EXPECT_EQ(roles_of(sel), (std::vector<std::string>{"team_a", "team_a", "team_b"}));
}

TEST(ApplyFormatSpec, UnknownColourNamesSelectNobody) {
    people::FormatSpec spec;
    spec.team_a = "gold";
    spec.team_b = "silver";
    spec.ref_color = "magenta";
    spec.refs = 1;
    std::vector<people::Player> ps = {person(GREEN), person(YELLOW)};
    EXPECT_TRUE(people::apply_format_spec(ps, cv::Mat(), spec).empty());
}

TEST(ApplyFormatSpec, AssistantBandFollowsTheMaskRows) {
    // Mask rows 100..900: band 120; near looks at 780..1020, far at -20..220.
    struct Case {
        const char* side;
        int foot_y;
        bool candidate;
    };
    const Case cases[] = {
        {"near", 779, false},  {"near", 780, true}, {"near", 1020, true},
        {"near", 1021, false}, {"far", -21, false}, {"far", -20, true},
        {"far", 220, true},    {"far", 221, false}, {"none", 900, false},
    };
    for (const auto& c : cases) {
        auto spec = spec_gb();
        spec.ar_side = c.side;
        spec.ars = 1;
        std::vector<people::Player> ps = {person(GRAY, 0.9, {50, c.foot_y})};
        const auto sel = people::apply_format_spec(ps, mask_rows(100, 900), spec);
        EXPECT_EQ(sel.size(), c.candidate ? 1u : 0u) << c.side << " " << c.foot_y;
        if (c.candidate && !sel.empty()) {
            EXPECT_EQ(sel[0].role, "ar");
            EXPECT_EQ(sel[0].team_color, (people::Bgr{0, 255, 255}));
        }
    }
}

TEST(ApplyFormatSpec, AssistantsAreTheLeastTeamLikeAndLaterOnTies) {
    auto spec = spec_gb();
    spec.ar_side = "near";
    spec.ars = 2;
    spec.ref_color = "yellow";
    spec.refs = 0;  // not in play: the key counts 0 for the referee
    const cv::Point near{50, 880};
    std::vector<people::Player> ps = {person(GREEN, 0.9, near), person(YELLOW, 0.5, near),
                                      person(YELLOW, 0.5, near), person(YELLOW, 0.5, near)};
    const auto sel = people::apply_format_spec(ps, mask_rows(100, 900), spec);
    // Yellow scores 0 for green and blue: key 1.0005 for each; the later two win.
    EXPECT_FALSE(ps[1].role.has_value());
    EXPECT_EQ(ps[2].role, "ar");
    EXPECT_EQ(ps[3].role, "ar");
    EXPECT_EQ(ps[0].role, "team_a");
    EXPECT_EQ(sel.size(), 3u);

    // Higher confidence breaks near-ties upwards.
    std::vector<people::Player> ps2 = {person(GRAY, 1.0, near), person(GRAY, 0.0, near)};
    spec.ars = 1;
    apply_format_spec(ps2, mask_rows(100, 900), spec);
    EXPECT_EQ(ps2[0].role, "ar");
    EXPECT_FALSE(ps2[1].role.has_value());
}

TEST(ApplyFormatSpec, NoAssistantsOnAnEmptyMask) {
    auto spec = spec_gb();
    spec.ar_side = "near";
    spec.ars = 2;
    std::vector<people::Player> ps = {person(GRAY, 0.9, {50, 0})};
    EXPECT_TRUE(
        people::apply_format_spec(ps, cv::Mat(1000, 200, CV_8UC1, cv::Scalar(0)), spec).empty());
}

TEST(ApplyFormatSpec, RefereeChosenFromTheMiddleStaysInTheMiddle) {
    auto spec = spec_gb();
    spec.ref_color = "yellow";
    spec.refs = 1;
    std::vector<people::Player> ps = {person(BLUE), person(GREEN), person(YELLOW), person(BLUE),
                                      person(GREEN)};
    EXPECT_EQ(roles_of(people::apply_format_spec(ps, cv::Mat(), spec)),
              (std::vector<std::string>{"team_b", "team_a", "ref", "team_b", "team_a"}));
}

TEST(AssignTeamColors, TwoMostCommonNames) {
    struct Case {
        std::vector<std::string> names;
        std::vector<people::Bgr> colors;
    };
    const people::Bgr red_pal{40, 40, 220};
    const Case cases[] = {
        {{"green", "green", "blue", "unknown", "red"}, {GREEN, GREEN, BLUE, GREEN, GREEN}},
        {{"blue", "green"}, {BLUE, GREEN}},
        {{"red", "blue", "blue", "red", "white"}, {red_pal, BLUE, BLUE, red_pal, red_pal}},
    };
    for (const auto& c : cases) {
        std::vector<people::Player> ps;
        for (const auto& n : c.names) ps.push_back(person(GRAY, 0.5, {0, 0}, n));
        people::assign_team_colors(ps);
        for (size_t i = 0; i < ps.size(); ++i) {
            EXPECT_EQ(ps[i].team_color, c.colors[i]) << c.names[i] << " #" << i;
            EXPECT_FALSE(ps[i].role.has_value());
        }
    }
}

TEST(AssignTeamColors, FallsBackToATwoWaySplit) {
    std::vector<people::Player> one = {person(GRAY, 0.5, {0, 0}, "unknown")};
    people::assign_team_colors(one);
    EXPECT_EQ(one[0].team_color, GREEN);

    // Fewer than two named colours: clustered by HSV into green and red groups.
    std::vector<people::Player> ps = {
        person(BLUE, 0.5, {0, 0}, "blue"), person({40, 40, 220}, 0.5, {0, 0}, "unknown"),
        person(BLUE, 0.5, {0, 0}, "blue"), person({40, 40, 220}, 0.5, {0, 0}, "unknown")};
    people::assign_team_colors(ps);
    const people::Bgr red_pal{40, 40, 220};
    ASSERT_TRUE(ps[0].team_color == GREEN || ps[0].team_color == red_pal);
    EXPECT_EQ(ps[0].team_color, ps[2].team_color);
    EXPECT_EQ(ps[1].team_color, ps[3].team_color);
    EXPECT_NE(ps[0].team_color, ps[1].team_color);

    std::vector<people::Player> empty;
    people::assign_team_colors(empty);
    EXPECT_TRUE(empty.empty());
}

TEST(ApplyFormatSpec, ShirtsOfOneFrameAreReadAsTwoKits) {
    // White shirts under warm stadium light measure yellowish and score
    // nothing for white; read as a group against the dark kit they are
    // still team A. With a single shirt colour in the frame nothing changes.
    people::FormatSpec spec;
    spec.team_a = "white";
    spec.team_b = "black";
    spec.per_team = 11;
    std::vector<people::Player> ps;
    for (int i = 0; i < 5; ++i) {
        ps.push_back(person({150, 215, 225}, 0.8));
        ps.push_back(person({40, 48, 44}, 0.8));
    }
    ASSERT_EQ(people::jersey_match_score({150, 215, 225}, "white"), 0.0);
    const auto sel = people::apply_format_spec(ps, cv::Mat(), spec);
    ASSERT_EQ(sel.size(), 10u);
    for (size_t i = 0; i < ps.size(); ++i) EXPECT_EQ(ps[i].role, i % 2 ? "team_b" : "team_a") << i;

    std::vector<people::Player> one_kit(10, person({40, 48, 44}, 0.8));
    const auto only_b = apply_format_spec(one_kit, cv::Mat(), spec);
    EXPECT_EQ(roles_of(only_b), std::vector<std::string>(10, "team_b"));
}

TEST(ApplyFormatSpec, OfficialsInBlackAreTheShirtsDarkerThanBothKits) {
    // Shirts as read on an amateur frame: a lavender white kit, a blue kit,
    // and the referee's black reading as navy: too light for the name
    // black, near enough to blue to pass for that kit. Darker than both
    // kits, he is the referee; with officials in another colour, or kits as
    // dark as he is, nothing changes.
    const people::Bgr white_kit{240, 180, 195}, blue_kit{150, 38, 12}, navy{54, 12, 23};
    ASSERT_LT(people::jersey_match_score(navy, "black"), 0.35);
    ASSERT_GT(people::jersey_match_score(navy, "blue"), 0.25);
    const auto frame = [&] {
        std::vector<people::Player> ps;
        for (int i = 0; i < 5; ++i) {
            ps.push_back(person(white_kit, 0.8));
            ps.push_back(person(blue_kit, 0.8));
        }
        ps.push_back(person(navy, 0.8));
        return ps;
    };
    struct Case {
        const char* what;
        std::string team_a, team_b, ref_color, navy_role;
    };
    const std::vector<Case> cases = {
        {"officials in black beside lighter kits", "white", "blue", "black", "ref"},
        {"officials in yellow", "white", "blue", "yellow", "team_b"},
        {"a black kit is as dark as the officials", "white", "black", "black", "team_b"},
    };
    for (const auto& c : cases) {
        people::FormatSpec spec;
        spec.team_a = c.team_a;
        spec.team_b = c.team_b;
        spec.ref_color = c.ref_color;
        spec.refs = 1;
        spec.per_team = 11;
        auto ps = frame();
        people::apply_format_spec(ps, cv::Mat(), spec);
        EXPECT_EQ(ps.back().role_or_default(), c.navy_role) << c.what;
        for (size_t i = 0; i + 1 < ps.size(); ++i)
            EXPECT_EQ(ps[i].role_or_default(), i % 2 ? "team_b" : "team_a") << c.what << " " << i;
    }
}

TEST(ApplyFormatSpec, OfficialsToldByTheirPlaceOnTheField) {
    // Field metres, y from the near touchline (0) to the far one (68).
    auto spec = spec_gb();
    spec.ref_color = "yellow";
    spec.refs = 1;
    struct Case {
        const char* what;
        std::vector<people::Bgr> shirts;
        std::vector<cv::Point2d> places;
        std::vector<std::string> roles;  // of every input, "unknown" when left out
    };
    const std::vector<Case> cases = {
        {"a yellow shirt on the far touchline is an assistant, the one among play the referee",
         {YELLOW, YELLOW, GREEN, BLUE},
         {{40, 68.5}, {50, 30}, {45, 32}, {55, 28}},
         {"ar", "ref", "team_a", "team_b"}},
        {"a shirt in neither kit just outside the near touchline is an assistant",
         {GRAY, GREEN, BLUE},
         {{30, -1.5}, {45, 32}, {55, 28}},
         {"ar", "team_a", "team_b"}},
        {"a team player on the touchline stays a team player",
         {GREEN, BLUE, GREEN},
         {{30, 0.5}, {45, 32}, {55, 28}},
         {"team_a", "team_b", "team_a"}},
        {"one assistant per touchline: the most official-looking",
         {GRAY, YELLOW, GREEN},
         {{30, 69}, {60, 68.2}, {45, 32}},
         {"unknown", "ar", "team_a"}},
        {"two metres inside the line is play, not the touchline",
         {YELLOW, GREEN},
         {{30, 2.0}, {45, 32}},
         {"ref", "team_a"}},
        {"the referee is the yellow shirt among play; the one in the goal keeps it for the team "
         "nearest to it",
         {YELLOW, YELLOW, GREEN, BLUE, GREEN},
         {{2, 34}, {50, 34}, {48, 30}, {52, 36}, {55, 33}},
         {"team_a", "ref", "team_a", "team_b", "team_a"}},
        {"a keeper in neither kit in each penalty area joins the team defending that goal",
         {GRAY, GRAY, GREEN, BLUE, BLUE},
         {{101, 30}, {4, 40}, {90, 30}, {60, 30}, {20, 38}},
         {"team_a", "team_b", "team_a", "team_b", "team_b"}},
        {"a shirt in neither kit out in the field is nobody's",
         {GRAY, GREEN, BLUE},
         {{50, 34}, {45, 32}, {55, 28}},
         {"unknown", "team_a", "team_b"}},
        {"a kit a metre beyond a line is a coach or a substitute; a throw-in keeps its dot",
         {GREEN, BLUE, GREEN, BLUE},
         {{30, -0.9}, {106, 40}, {45, -0.3}, {55, 28}},
         {"unknown", "unknown", "team_a", "team_b"}},
        {"with the referee out of sight, a yellow keeper in his area keeps his team's dot",
         {YELLOW, GREEN, BLUE, GREEN},
         {{3, 34}, {45, 32}, {55, 28}, {60, 30}},
         {"team_a", "team_a", "team_b", "team_a"}},
        {"beside an assistant on the far touchline stands no referee",
         {YELLOW, YELLOW, GREEN, BLUE},
         {{30, 68.4}, {60, 67.8}, {45, 32}, {55, 28}},
         {"ar", "unknown", "team_a", "team_b"}},
        {"behind a goal line stand photographers and ball crews, not players; the keeper on "
         "his line keeps his place",
         {GREEN, BLUE, GREEN, BLUE, GRAY},
         {{-0.4, 20}, {105.4, 50}, {45, 32}, {55, 28}, {-0.4, 34}},
         {"unknown", "unknown", "team_a", "team_b", "team_a"}},
    };
    for (const auto& c : cases) {
        std::vector<people::Player> ps;
        for (const auto& s : c.shirts)
            ps.push_back(person(s, 0.9, {100, 500}, people::classify_color(s.b, s.g, s.r)));
        const people::FieldPlaces places{c.places, pitch::STANDARD_PITCH, {}, {}};
        people::apply_format_spec(ps, cv::Mat(), spec, &places);
        EXPECT_EQ(roles_of(ps), c.roles) << c.what;
    }
}

TEST(ApplyFormatSpec, AFaintPersonIsAnAssistantOrNobody) {
    auto spec = spec_gb();
    spec.ref_color = "yellow";
    spec.refs = 1;
    const people::Bgr RED{40, 40, 220};
    // Six players in the two kits among play, then the people of each case.
    const std::vector<people::Bgr> play_shirts = {GREEN, BLUE, GREEN, BLUE, GREEN, BLUE};
    const std::vector<cv::Point2d> play_places = {{45, 32}, {55, 28}, {40, 30},
                                                  {60, 36}, {50, 40}, {48, 26}};
    struct Case {
        const char* what;
        std::vector<people::Bgr> shirts;
        std::vector<cv::Point2d> places;
        std::vector<bool> faint;
        std::vector<std::string> roles;  // "unknown" when left out
        size_t kept;                     // of the case's people
    };
    const std::vector<Case> cases = {
        {"a faint shirt in the officials' colour beyond the far touchline is its assistant",
         {YELLOW},
         {{40, 69.5}},
         {true},
         {"ar"},
         1},
        {"a surer candidate on that touchline comes first, whatever the shirts",
         {YELLOW, GRAY},
         {{40, 69.5}, {60, 68.5}},
         {true, false},
         {"unknown", "ar"},
         1},
        {"one faint assistant per touchline",
         {YELLOW, YELLOW},
         {{40, 69.5}, {60, -1.0}},
         {true, true},
         {"ar", "ar"},
         2},
        {"a faint shirt in neither kit nor the officials' colour (a spectator) is nobody",
         {RED},
         {{40, 69.5}},
         {true},
         {"unknown"},
         0},
        {"people standing together beyond a touchline are a crowd, not its assistant",
         {GRAY, GRAY},
         {{40, 69.5}, {43, 70.5}},
         {false, false},
         {"unknown", "unknown"},
         0},
        {"a faint shirt in a kit beyond the touchline is nobody",
         {GREEN},
         {{40, 69.5}},
         {true},
         {"unknown"},
         0},
        {"a faint person among play is nobody, not a player nor the referee",
         {GREEN, YELLOW},
         {{52, 30}, {47, 35}},
         {true, true},
         {"unknown", "unknown"},
         0},
    };
    for (const auto& c : cases) {
        std::vector<people::Player> ps;
        std::vector<cv::Point2d> places = play_places;
        std::vector<bool> faint(play_shirts.size(), false);
        ps.reserve(play_shirts.size() + c.shirts.size());
        for (const auto& s : play_shirts)
            ps.push_back(person(s, 0.9, {100, 500}, people::classify_color(s.b, s.g, s.r)));
        for (size_t i = 0; i < c.shirts.size(); ++i) {
            const people::Bgr s = c.shirts[i];
            ps.push_back(person(s, 0.17, {100, 500}, people::classify_color(s.b, s.g, s.r)));
            places.push_back(c.places[i]);
            faint.push_back(c.faint[i]);
        }
        const people::FieldPlaces at{places, pitch::STANDARD_PITCH, faint, {}};
        const auto kept = people::apply_format_spec(ps, cv::Mat(), spec, &at);
        const auto roles = roles_of(ps);
        EXPECT_EQ(std::vector<std::string>(roles.begin() + 6, roles.end()), c.roles) << c.what;
        EXPECT_EQ(kept.size(), play_shirts.size() + c.kept) << c.what;
    }
}

TEST(ApplyFormatSpec, AFullTeamTakesPeopleSeenWholeBeforeOneWithHiddenFeet) {
    // Seven whole people a body tall (40 px) along one row, and a box of half a
    // body whose bottom is hidden behind the nearer first one: when the team is
    // full, the half box is left out whatever its confidence.
    std::vector<people::Player> ps;
    for (int i = 0; i < 7; ++i) {
        people::Player p = person(GREEN, 0.5, {110 + 60 * i, 500 + 2 * i});
        p.bbox = people::Box{90 + 60 * i, 460 + 2 * i, 130 + 60 * i, 500 + 2 * i};
        ps.push_back(p);
    }
    people::Player half = person(GREEN, 0.9, {112, 485});
    half.bbox = people::Box{100, 465, 124, 485};
    ps.push_back(half);
    const struct {
        int per_team;
        bool half_joins;
    } cases[] = {{7, false}, {8, true}};
    for (const auto& c : cases) {
        auto spec = spec_gb();
        spec.per_team = c.per_team;
        auto run = ps;
        const auto sel = people::apply_format_spec(run, cv::Mat(), spec);
        EXPECT_EQ(sel.size(), static_cast<size_t>(c.per_team)) << c.per_team;
        EXPECT_EQ(run.back().role.has_value(), c.half_joins) << c.per_team;
    }
}

TEST(ApplyFormatSpec, UnclearKitsSaySoAndNeverMergeOneTeamIntoTheOther) {
    // Teal against blue: a blue shirt of hue 108 still scores 0.36 for teal
    // (0.93 for blue). With only two teal shirts beside eight blue ones the
    // frame shows no two kits, and team A, choosing first, would take every
    // blue shirt for the little it matches teal. Each shirt goes only to the
    // team it matches clearly better, and the run says the kits were
    // unclear; with two clear kits it says nothing.
    people::FormatSpec spec;
    spec.team_a = "teal";
    spec.team_b = "blue";
    spec.per_team = 11;
    const people::Bgr teal = bgr_of_hsv(90, 200, 200), bluish = bgr_of_hsv(108, 200, 200);
    ASSERT_GT(people::jersey_match_score(bluish, "teal"), 0.3);
    struct Case {
        const char* what;
        int teal_shirts, blue_shirts;
        bool unclear;
    };
    for (const Case c :
         {Case{"two teal shirts, eight blue", 2, 8, true}, Case{"five of each", 5, 5, false}}) {
        people::SceneCrowd crowd;
        for (int i = 0; i < c.teal_shirts + c.blue_shirts; ++i) {
            people::Player p = person(i < c.teal_shirts ? teal : bluish, 0.8, {100 + 10 * i, 500});
            p.color_label = "x";
            crowd.people.push_back(p);
        }
        crowd.sure = crowd.people.size();
        test_support::CaptureDiag diag;
        const auto chosen = people::choose_roster(crowd, cv::Mat(), spec);
        ASSERT_EQ(chosen.size(), crowd.people.size()) << c.what;
        for (size_t i = 0; i < chosen.size(); ++i)
            EXPECT_EQ(chosen[i].role, static_cast<int>(i) < c.teal_shirts ? "team_a" : "team_b")
                << c.what << " " << i;
        EXPECT_EQ(diag.text().find("[detect] kits unclear") != std::string::npos, c.unclear)
            << c.what << ": " << diag.text();
    }
}

TEST(ApplyFormatSpec, AnOfficialGroupedWithAKitIsNoPlayerOfIt) {
    // Shirts as read on broadcast frames. A referee in light teal beside a
    // white kit read in grey falls within the white kit's reach, yet he
    // matches teal (0.8) where the kit's people match it not at all: he is
    // the referee. An assistant in black beside a red kit in shade falls
    // within the red kit's reach, yet he is darker than both kits and does
    // not match red: he joins no team.
    const people::Bgr pale_teal{167, 164, 140}, black_olive{35, 62, 63};
    struct Case {
        const char* what;
        std::string team_a, team_b, ref_color;
        std::vector<people::Bgr> kit_a, kit_b;
        people::Bgr official;
        std::string official_role;
    };
    const std::vector<Case> cases = {
        {"teal referee beside a grey-white kit",
         "white",
         "black",
         "teal",
         {{137, 131, 142}, {160, 159, 147}, {197, 194, 195}, {146, 147, 141}, {136, 131, 142}},
         {{17, 42, 19}, {22, 47, 31}, {33, 53, 34}, {21, 47, 33}, {25, 53, 33}},
         pale_teal,
         "ref"},
        {"black assistant beside a red kit in shade",
         "yellow",
         "red",
         "black",
         {{89, 188, 199}, {60, 170, 190}, {70, 190, 205}, {50, 160, 180}, {80, 180, 200}},
         {{57, 91, 106}, {60, 80, 150}, {55, 70, 120}, {70, 90, 160}, {50, 60, 110}},
         black_olive,
         "none"},
    };
    for (const auto& c : cases) {
        people::FormatSpec spec;
        spec.team_a = c.team_a;
        spec.team_b = c.team_b;
        spec.ref_color = c.ref_color;
        spec.refs = 1;
        spec.per_team = 11;
        std::vector<people::Player> ps;
        for (size_t i = 0; i < c.kit_a.size(); ++i) {
            ps.push_back(person(c.kit_a[i], 0.8, {100 + 40 * static_cast<int>(i), 400}, "x"));
            ps.push_back(person(c.kit_b[i], 0.8, {120 + 40 * static_cast<int>(i), 450}, "x"));
        }
        // A referee elsewhere keeps the assistant from being the only official.
        if (c.official_role != "ref") ps.push_back(person({10, 10, 10}, 0.8, {300, 420}, "x"));
        ps.push_back(person(c.official, 0.8, {250, 430}, "x"));
        people::apply_format_spec(ps, cv::Mat(), spec);
        EXPECT_EQ(ps.back().role.value_or("none"), c.official_role) << c.what;
        for (size_t i = 0; i < 2 * c.kit_a.size(); ++i)
            EXPECT_EQ(ps[i].role_or_default(), i % 2 ? "team_b" : "team_a") << c.what << " " << i;
    }
}

TEST(ApplyFormatSpec, NoRefereeReadOnANearerPersonsShirt) {
    // A yellow box behind a nearer player, most of its torso his: no referee.
    auto spec = spec_gb();
    spec.ref_color = "yellow";
    spec.refs = 1;
    for (const bool covered : {true, false}) {
        // The nearer player stands lower in the photo and looks taller.
        std::vector<people::Player> ps = {person(GREEN, 0.9, {200, 540}),
                                          person(YELLOW, 0.9, {covered ? 205 : 400, 500}),
                                          person(BLUE, 0.9, {300, 510})};
        for (auto& p : ps) {
            const int h = p.foot.y - 440;
            p.bbox = people::Box{p.foot.x - h / 5, p.foot.y - h, p.foot.x + h / 5, p.foot.y};
            p.torso = people::Box{p.foot.x - h / 10, p.foot.y - 85 * h / 100, p.foot.x + h / 10,
                                  p.foot.y - 45 * h / 100};
        }
        people::apply_format_spec(ps, cv::Mat(), spec);
        EXPECT_EQ(ps[1].role_or_default(), covered ? "unknown" : "ref") << covered;
    }
}

namespace {
people::KitLook look_of(people::Bgr c) {
    return people::KitLook{{{people::to_lab(c), 1.0f}}, {}};
}
}  // namespace

TEST(ApplyFormatSpec, AClipsKitsNameAFramesShirtsHoweverItsLightReadsThem) {
    // Under an overcast sky white shirts measure lavender, which matches
    // blue (0.5) and not white at all. Six people are too few to show two
    // kits: alone, the frame names each shirt by its colour and the white
    // players join the blue team. Among the team players of the clip's
    // other frames, as their frames named them, the shirts are two kits,
    // and the lavender one is the white team.
    people::FormatSpec spec;
    spec.team_a = "white";
    spec.team_b = "blue";
    spec.per_team = 11;
    const people::Bgr lavender{235, 160, 170}, blue{200, 90, 40};
    ASSERT_GT(people::jersey_match_score(lavender, "blue"), 0.4);
    ASSERT_EQ(people::jersey_match_score(lavender, "white"), 0.0);
    std::vector<people::Player> frame;
    std::vector<people::KitLook> looks;
    for (int i = 0; i < 6; ++i) {
        frame.push_back(person(i < 3 ? lavender : blue, 0.8, {100 + 10 * i, 500}));
        looks.push_back(look_of(*frame.back().color_bgr));
    }
    std::vector<people::TeamLook> clip;
    for (int i = 0; i < 10; ++i) {
        clip.push_back({look_of({static_cast<int>(230 + i), 165, 175}), 0});
        clip.push_back({look_of({static_cast<int>(195 + i), 95, 45}), 1});
    }
    const std::vector<std::string> alone_want(6, "team_b");
    const std::vector<std::string> clip_want = {"team_a", "team_a", "team_a",
                                                "team_b", "team_b", "team_b"};
    for (const bool with_clip : {false, true}) {
        auto ps = frame;
        people::RosterNotes notes;
        people::apply_format_spec(ps, cv::Mat(), spec, nullptr, &looks, {}, &notes,
                                  with_clip ? &clip : nullptr);
        EXPECT_EQ(notes.kits_clear, with_clip);
        EXPECT_EQ(roles_of(ps), with_clip ? clip_want : alone_want) << with_clip;
    }
}

TEST(ClipKits, PoolsTheOtherFramesOfTheClipReadUnderTheSameFormat) {
    const auto look = [](int b, int team) {
        return people::TeamLook{look_of({40 * b, 100, 100}), team};
    };
    people::ClipKits kits;
    kits.remember("f1", "white/blue", {look(1, 0), look(2, 1)});
    kits.remember("f2", "white/blue", {look(3, 0), look(4, 1), look(5, 0), look(6, 1)});
    kits.remember("f3", "white/red", {look(7, 0)});
    kits.remember("f4", "white/blue", {people::TeamLook{}});  // a shirt that was not read
    const auto lab = [](const people::TeamLook& t) { return t.look.shirt[0].lab; };
    const std::vector<std::string> clip = {"f1", "f2", "f3", "f4"};
    const auto all = kits.pooled(clip, "f0", "white/blue", 10);
    ASSERT_EQ(all.size(), 6u) << "not the other format's, nor an unread shirt";
    EXPECT_EQ(all[1].team, 1);
    EXPECT_EQ(kits.pooled(clip, "f2", "white/blue", 10).size(), 2u) << "not the frame's own";
    EXPECT_EQ(kits.pooled({"f1"}, "", "white/blue", 10).size(), 2u) << "only the clip's frames";
    // At most three, spread over the frames.
    const auto some = kits.pooled(clip, "", "white/blue", 3);
    ASSERT_EQ(some.size(), 3u);
    EXPECT_EQ(lab(some[0]), lab(all[0]));
    EXPECT_EQ(lab(some[1]), lab(all[2]));
    EXPECT_EQ(lab(some[2]), lab(all[4]));
    // A frame detected again replaces what it showed.
    kits.remember("f2", "white/blue", {look(8, 1)});
    EXPECT_EQ(kits.pooled(clip, "", "white/blue", 10).size(), 3u);
}
