/*
 * Checks how settings records are merged, written out and screened, without a session around them.
 * A merge changes the keys it is given and keeps the rest, so several tests merge twice and look
 * at what the second one left. Values that cannot be used are passed over silently by merge, while
 * settings_problem returns a message or nothing.
 */
#include "session/settings.hpp"

#include <gtest/gtest.h>

using session::Settings;
using json = nlohmann::ordered_json;

TEST(Settings, RecordKeepsItsKeyOrderAndTheExtraKeysAfterIt) {
    Settings s;
    s.merge(json::parse(R"({"theme": "dark", "pitch_h": 60, "zoom": 2})"));
    // A second value for an extra key replaces the first without moving it, so theme stays ahead
    // of zoom. The known key pitch_h keeps its fixed place wherever it was given.
    s.merge(json{{"theme", "light"}});
    const json record = s.to_json();
    std::vector<std::string> keys;
    for (auto it = record.begin(); it != record.end(); ++it) keys.push_back(it.key());
    const std::vector<std::string> expected = {
        "team_a",  "team_b",  "per_team",         "ref_color", "refs", "pitch_w",
        "pitch_h", "enhance", "team_a_direction", "theme",     "zoom"};
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(record["theme"], "light");
    EXPECT_EQ(record["pitch_h"], 60);
    // Written and read back, the settings are the same.
    Settings back;
    back.merge(record);
    EXPECT_EQ(back, s);
}

TEST(Settings, RefereeColourNullAndEmptyBothMeanNoneAndStayAsGiven) {
    struct Case {
        json value;
        json echoed;
        std::optional<std::string> colour;
    };
    const Case cases[] = {{nullptr, nullptr, std::nullopt},
                          {"", "", std::nullopt},
                          {"black", "black", "black"},
                          {5, "yellow", "yellow"}};  // no text: the old colour stays
    for (const auto& c : cases) {
        Settings s;
        s.merge(json{{"ref_color", c.value}});
        EXPECT_EQ(s.to_json()["ref_color"], c.echoed) << c.value.dump();
        EXPECT_EQ(s.referee_colour(), c.colour) << c.value.dump();
    }
}

TEST(Settings, ValuesOfTheWrongKindLeaveTheOldSetting) {
    Settings s;
    s.merge(json{{"team_a", "red"}, {"team_a_direction", "left"}, {"per_team", 7}});
    // The first merge moved per_team to 7, so a kept value can be told from a reset one.
    s.merge(json{{"team_a", 3}, {"team_a_direction", nullptr}, {"per_team", "many"}});
    EXPECT_EQ(s.team_a, "red");
    EXPECT_EQ(s.team_a_direction, "left");
    EXPECT_EQ(s.per_team, 7);
    // Enhancement reads the page's values by their truth.
    for (const auto& [v, on] : std::vector<std::pair<json, bool>>{
             {false, false}, {0, false}, {"", false}, {nullptr, false}, {1, true}, {"yes", true}}) {
        s.merge(json{{"enhance", v}});
        EXPECT_EQ(s.enhance, on) << v.dump();
    }
}

TEST(Settings, ProblemsAreNamed) {
    EXPECT_EQ(session::settings_problem(json::array()), "Settings must be a record, not array");
    // Colour names may have 64 characters but not 65; the length limit does not apply to refs.
    EXPECT_FALSE(session::settings_problem(json{{"team_a", std::string(64, 'r')}}));
    EXPECT_TRUE(session::settings_problem(json{{"ref_color", std::string(65, 'r')}}));
    EXPECT_FALSE(session::settings_problem(json{{"refs", std::string(65, 'r')}}));
}
