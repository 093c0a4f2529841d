// What a coach meets through a session, driven through `spotgrammer
// --headless` with the real detector on real frames: a second fit and new
// kits find and sort the players again (unless they were corrected by hand),
// the match settings are kept between runs, and sessions save like a desktop
// program's files.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <string>

#include "support/dfl_keypoints.hpp"
#include "support/headless_client.hpp"
#include "support/headless_frames.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::HeadlessClient;
using test_support::place_landmarks;
using test_support::richest_frame;
using test_support::slurp;
using test_support::TempDir;

namespace {

// A program with its own HOME (kept between runs in `home`).
std::unique_ptr<HeadlessClient> start(const TempDir& dir, const std::string& run = "run") {
    return std::make_unique<HeadlessClient>(test_support::spotgrammer_program(),
                                            dir.path() / "home",
                                            dir.path() / (run + "-stderr.txt"));
}

// Roles and labels of the players, in list order: what the sorting decided.
std::vector<std::string> sorted_as(const json& players) {
    std::vector<std::string> out;
    for (const auto& p : players)
        out.push_back(p["role"].get<std::string>() + ":" +
                      (p["label"].is_string() ? p["label"].get<std::string>() : "-"));
    return out;
}

// The two shirt colours the detection saw most, most frequent first.
std::pair<std::string, std::string> two_commonest_shirts(const json& players) {
    std::map<std::string, int> n;
    for (const auto& p : players)
        if (p["color_label"] != "unknown") ++n[p["color_label"].get<std::string>()];
    std::vector<std::pair<int, std::string>> by;
    for (const auto& [name, k] : n) by.emplace_back(-k, name);
    std::sort(by.begin(), by.end());
    if (by.size() < 2) return {"", ""};
    return {by[0].second, by[1].second};
}

}  // namespace

TEST(CoachWorkflow, ASecondFitAndNewKitsFindAndSortThePlayersAgain) {
    TempDir dir;
    const dfl::Frame& frame = richest_frame();
    auto run = start(dir);
    HeadlessClient& c = *run;
    c.call("load_image", {frame.image_path.string()});
    // The first fit at the default 80 x 50 m: a wrong pitch, players found through it.
    place_landmarks(c, frame);
    const json wrong = c.call("compute_user_homography");
    ASSERT_EQ(wrong["ok"], true) << wrong.dump();
    ASSERT_GE(wrong["players"].size(), 8u);
    EXPECT_FALSE(wrong.contains("kept_players"));

    // The right size: the pitch is fitted again and the players found again
    // through the new fit, as a session that had the right size from the
    // start finds them.
    const json resized = c.call("update_settings", {{{"pitch_w", 105}, {"pitch_h", 68}}});
    ASSERT_TRUE(resized["refit"].is_object()) << resized.dump();
    const json& refit = resized["refit"];
    ASSERT_EQ(refit["ok"], true);
    EXPECT_FALSE(refit.contains("kept_players"));
    EXPECT_NE(slurp(dir.path() / "run-stderr.txt").find("[homog] finding the "), std::string::npos);

    TempDir other;
    auto fresh_run = start(other);
    HeadlessClient& fresh = *fresh_run;
    fresh.call("update_settings", {{{"pitch_w", 105}, {"pitch_h", 68}}});
    fresh.call("load_image", {frame.image_path.string()});
    place_landmarks(fresh, frame);
    const json right = fresh.call("compute_user_homography");
    EXPECT_EQ(refit["players"], right["players"]);
    EXPECT_EQ(refit["spotgram_b64"], right["spotgram_b64"]);

    // New kits: the players are sorted again by them, as a session that had
    // those kits set before the fit sorts them.
    const auto [a, b] = two_commonest_shirts(right["players"]);
    ASSERT_FALSE(a.empty());
    const json kits = c.call("update_settings", {{{"team_a", b}, {"team_b", a}}});
    ASSERT_TRUE(kits["players"].is_array()) << kits.dump();
    EXPECT_EQ(kits["redetected"], kits["players"].size());
    fresh.call("update_settings", {{{"team_a", b}, {"team_b", a}}});
    const json sorted_fresh = fresh.call("redetect_with_landmarks");
    EXPECT_EQ(sorted_as(kits["players"]), sorted_as(sorted_fresh["players"]));
    EXPECT_EQ(kits["players"], sorted_fresh["players"]);
    // Team A is now the kit the user named for it.
    auto count = [&](const json& players, const char* role, const std::string& shirt) {
        return std::count_if(players.begin(), players.end(), [&](const json& p) {
            return p["role"] == role && p["color_label"] == shirt;
        });
    };
    EXPECT_GT(count(kits["players"], "team_a", b), count(kits["players"], "team_b", b));
    EXPECT_GT(count(kits["players"], "team_b", a), count(kits["players"], "team_a", a));

    // A player corrected by hand is the user's work: new kits or a new fit
    // keep the players and offer to find them again instead.
    c.call("move_player", {0, 900.0, 600.0});
    const json offered = c.call("update_settings", {{{"team_a", a}, {"team_b", b}}});
    EXPECT_EQ(offered["redetect_offer"], true) << offered.dump();
    EXPECT_FALSE(offered.contains("redetected"));
    // The same dots, in their teams' new colours.
    ASSERT_EQ(offered["players"].size(), kits["players"].size());
    for (std::size_t i = 0; i < offered["players"].size(); ++i) {
        EXPECT_EQ(offered["players"][i]["id"], kits["players"][i]["id"]);
        EXPECT_EQ(offered["players"][i]["role"], kits["players"][i]["role"]);
    }
    const json kept = c.call("compute_user_homography");
    EXPECT_EQ(kept["kept_players"], kits["players"].size());
    EXPECT_EQ(kept["kept_because"], "hand_edits");
}

TEST(CoachWorkflow, MatchSettingsAreKeptBetweenRunsAndABrokenFileGivesTheDefaults) {
    TempDir dir;
    const fs::path file = dir.path() / "home" / ".config" / "spotgrammer" / "settings.json";
    {
        auto run = start(dir, "first");
        const json status = run->call("get_settings_status");
        EXPECT_EQ(status["path"], file.string());
        EXPECT_EQ(status["saved_before"], false);
        EXPECT_EQ(status["notice"], nullptr);
        run->call("update_settings", {{{"team_a", "red"},
                                       {"team_b", "white"},
                                       {"per_team", 11},
                                       {"pitch_w", 105},
                                       {"pitch_h", 68}}});
        EXPECT_EQ(run->finish(), 0);
    }
    ASSERT_TRUE(fs::exists(file));
    json kept;
    {
        auto run = start(dir, "second");
        kept = run->call("get_settings");
        EXPECT_EQ(kept["team_a"], "red");
        EXPECT_EQ(kept["team_b"], "white");
        EXPECT_EQ(kept["per_team"], 11);
        EXPECT_EQ(kept["pitch_w"], 105);
        EXPECT_EQ(kept["pitch_h"], 68);
        EXPECT_EQ(run->call("get_settings_status")["saved_before"], true);
        // A reset keeps them too.
        run->call("reset_session");
        EXPECT_EQ(run->call("get_settings"), kept);
    }
    // Another program's file in its place: the defaults, a notice that says
    // so, and the file kept aside.
    std::ofstream(file) << R"({"window": {"width": 800}})";
    {
        auto run = start(dir, "third");
        const json s = run->call("get_settings");
        EXPECT_EQ(s["team_a"], "green");
        EXPECT_EQ(s["per_team"], 9);
        EXPECT_EQ(s["pitch_w"], 80);
        const json status = run->call("get_settings_status");
        EXPECT_EQ(status["saved_before"], false);
        ASSERT_TRUE(status["notice"].is_string());
        EXPECT_NE(status["notice"].get<std::string>().find("not a Spotgrammer settings file"),
                  std::string::npos);
        EXPECT_EQ(slurp(fs::path(file.string() + ".old")), R"({"window": {"width": 800}})");
        EXPECT_NE(slurp(dir.path() / "third-stderr.txt").find("[settings] "), std::string::npos);
    }
}

TEST(CoachWorkflow, SessionsSaveBeforeAFitAndSaveAsAsksWhere) {
    TempDir dir;
    const dfl::Frame& frame = richest_frame();
    const fs::path photos = dir.path() / "photos";
    fs::create_directories(photos);
    const fs::path photo = photos / frame.image_path.filename();
    fs::copy_file(frame.image_path, photo);
    auto run = start(dir);
    HeadlessClient& c = *run;
    const json opened = c.call("load_image", {photo.string()});
    EXPECT_EQ(opened["unsaved"], false);
    EXPECT_EQ(opened["session_path"], nullptr);

    // Before any fit: the PDF waits for one, the session saves what there is.
    EXPECT_EQ(
        c.call("export_pdf"),
        json({{"error", "Fit the pitch before exporting: without it the diagram shows nobody."}}));
    c.call("add_player", {960.0, 700.0, "green"});
    EXPECT_EQ(c.call("set_landmark", {"Center spot", 960.0, 540.0})["unsaved"], true);
    c.set_dialog_answerer(test_support::accept_proposed);
    const json saved = c.call("save_session");
    ASSERT_TRUE(saved.contains("path")) << saved.dump();
    const fs::path first = saved["path"].get<std::string>();
    EXPECT_EQ(first.filename(), photo.stem().string() + ".session.json");
    const json doc = json::parse(slurp(first));
    EXPECT_EQ(doc["homography"], nullptr);
    EXPECT_EQ(doc["players"].size(), 1u);

    // Save as always asks, here for a copy in another folder; the session is
    // then that file.
    const fs::path elsewhere = dir.path() / "copies" / "evening.session.json";
    fs::create_directories(elsewhere.parent_path());
    c.set_dialog_answerer([&](const json& q) {
        EXPECT_EQ(q["kind"], "save");
        EXPECT_EQ(q["title"], "Save session as");
        return json{{"path", elsewhere.string()}};
    });
    c.call("move_player", {0, 800.0, 650.0});
    EXPECT_EQ(c.call("save_session_as")["path"], elsewhere.string());
    EXPECT_EQ(c.call("get_preview").is_object(), true);
    const std::size_t asked = c.dialogs_seen().size();
    c.call("move_player", {0, 810.0, 650.0});
    EXPECT_EQ(c.call("save_session")["path"], elsewhere.string());
    EXPECT_EQ(c.dialogs_seen().size(), asked) << "Save writes the session's file unasked";
    // The copy away from the photo still finds it, and opens unfitted.
    c.call("reset_session");
    const json back = c.call("open_session", {elsewhere.string()});
    ASSERT_FALSE(back.contains("error")) << back.dump();
    EXPECT_EQ(back["has_homography"], false);
    ASSERT_EQ(back["players"].size(), 1u);
    EXPECT_EQ(back["players"][0]["foot_x"], 810);
    EXPECT_EQ(back["landmarks"].size(), 1u);
    EXPECT_EQ(back["session_path"], elsewhere.string());
    EXPECT_EQ(back["unsaved"], false);
    // A cancelled save writes nothing and leaves the work unsaved.
    c.call("move_player", {0, 820.0, 650.0});
    c.set_dialog_answerer([](const json&) { return json{{"path", nullptr}}; });
    EXPECT_EQ(c.call("save_session_as"), json({{"error", "cancelled"}}));
    EXPECT_EQ(c.call("move_player", {0, 820.0, 650.0})["unsaved"], true);
    EXPECT_EQ(json::parse(slurp(elsewhere))["players"][0]["foot"], json::parse("[810, 650]"));
}

TEST(CoachWorkflow, AVideoFrameComesBackAsItWasLeftWithNoSessionToOffer) {
    // Every revisit of a frame whose session had been saved asked "Restore
    // the saved session?", and the question swallowed the next key the user
    // pressed to step on. A frame's work is kept in the queue instead.
    TempDir dir;
    auto run = start(dir);
    HeadlessClient& c = *run;
    const fs::path video = test_support::data_dir() / "video" / "amateur_left.mp4";
    c.on_dialog = [&](const json&) { return json{{"paths", {video.string()}}}; };
    ASSERT_FALSE(c.call("select_video").contains("error"));
    const json captured = c.call("auto_capture_frames", {1.0, 0.5, 2});
    ASSERT_EQ(captured["captured"].size(), 2u);
    const std::string first = captured["captured"][0]["path"];
    const std::string second = captured["captured"][1]["path"];
    c.call("load_image", {first});
    c.call("add_player", {1500.0, 900.0, "green"});
    // The frame's session saved beside it, as a user may.
    const fs::path beside =
        fs::path(first).parent_path() / (fs::path(first).stem().string() + ".session.json");
    c.set_dialog_answerer([&](const json&) { return json{{"path", beside.string()}}; });
    ASSERT_EQ(c.call("save_session")["path"], beside.string());
    c.call("move_player", {0, 1510.0, 900.0});  // and moved on from there
    c.call("load_image", {second});
    const json back = c.call("load_image", {first});
    EXPECT_TRUE(!back.contains("session_file") || back["session_file"].is_null()) << back.dump();
    ASSERT_EQ(back["players"].size(), 1u);
    EXPECT_EQ(back["players"][0]["foot_x"], 1510) << "as it was left, not as it was saved";
}
