// Undo and redo of every kind of edit, and sessions that reopen: each step
// back or forward, and each reopened file, gives exactly the earlier state
// payload.
#include <gtest/gtest.h>

#include <fstream>
#include <opencv2/imgcodecs.hpp>

#include "session/api.hpp"
#include "session/operations.hpp"
#include "session_fixtures.hpp"
#include "support/capture_diag.hpp"
#include "support/temp_dir.hpp"

namespace {

using nlohmann::json;
using session::Api;
using session::dispatch;
using ojson = nlohmann::ordered_json;

const cv::Size kSize(960, 600);

// Plain grass: no corner to snap to, so clicks stay where they are.
cv::Mat grass() {
    return cv::Mat(kSize, CV_8UC3, cv::Scalar(40, 130, 45));
}

// A state payload without the history flags and the unsaved mark, which
// differ by design.
ojson without_history(ojson p) {
    p.erase("can_undo");
    p.erase("can_redo");
    p.erase("unsaved");
    return p;
}

// The payload as the page sees it after a change, without the history flags.
ojson payload(Api& api) {
    ojson p = without_history(api.full_state(false));
    p.erase("session_file");
    return p;
}

ojson call(Api& api, const char* op, json args = json::array()) {
    ojson r = dispatch(api, op, args);
    EXPECT_FALSE(r.is_object() && r.contains("error")) << op << ": " << r.dump();
    return r;
}

// One edit of every kind the page offers, in a plausible order.
const std::vector<std::pair<const char*, json>> kEdits = {
    {"add_player", {300.0, 400.0, "green"}},
    {"add_player", {600.0, 420.0, "blue"}},
    {"move_player", {0, 320.0, 410.0}},
    {"set_landmark", {"Far-left corner", 100.0, 100.0}},
    {"set_landmark", {"Far-right corner", 860.0, 110.0}},
    {"set_landmark", {"Near-right corner", 940.0, 560.0}},
    {"set_landmark", {"Near-left corner", 20.0, 550.0}},
    {"move_landmark", {"Near-left corner", 24.0, 552.0}},
    {"compute_user_homography", json::array()},
    {"move_player_on_field", {1, 50.0, 20.0}},
    {"set_arrow_position", {"a", 30.0, 10.0}},
    {"reset_field_positions", json::array()},
    // On the fitted photo a new pitch size fits again, in the same step.
    {"update_settings", {{{"pitch_w", 105}, {"pitch_h", 68}, {"team_a", "red"}}}},
    {"set_arrow_position", {"b", 70.0, 12.0}},
    {"move_player_on_field", {0, 60.0, 30.0}},
    {"delete_player", {0}},
    {"remove_landmark", {"Far-right corner"}},
};

void do_edits(Api& api, std::vector<ojson>* states = nullptr) {
    for (const auto& [op, args] : kEdits) {
        call(api, op, args);
        if (states) states->push_back(payload(api));
    }
}

// A photo on disk, opened, edited in every way and saved beside itself.
struct SavedSession {
    test_support::CaptureDiag quiet;
    test_support::TempDir dir;
    std::string photo = (dir.path() / "match.png").string();
    test_support::AcceptProposedName user;
    Api api{[this]() -> session::DialogHost* { return &user; }};
    std::string file;

    SavedSession() {
        EXPECT_TRUE(cv::imwrite(photo, grass()));
        call(api, "load_image", {photo});
        do_edits(api);
        file = call(api, "save_session")["path"];
    }
};

}  // namespace

TEST(Undo, EveryEditIsUndoneAndRedoneToTheExactEarlierPayload) {
    test_support::CaptureDiag quiet;
    Api api;
    test_support::give_photo(api, grass());
    std::vector<ojson> states{payload(api)};
    do_edits(api, &states);
    EXPECT_EQ(api.full_state(false)["can_undo"], true);

    for (std::size_t i = states.size() - 1; i > 0; --i) {
        const ojson r = call(api, "undo");
        ASSERT_EQ(payload(api), states[i - 1]) << "undo of " << kEdits[i - 1].first;
        EXPECT_EQ(r["players"], states[i - 1]["players"]);
        EXPECT_EQ(r["can_redo"], true);
    }
    EXPECT_EQ(dispatch(api, "undo", json::array()), ojson({{"error", "Nothing to undo."}}));
    for (std::size_t i = 1; i < states.size(); ++i) {
        call(api, "redo");
        ASSERT_EQ(payload(api), states[i]) << "redo of " << kEdits[i - 1].first;
    }
    EXPECT_EQ(dispatch(api, "redo", json::array()), ojson({{"error", "Nothing to redo."}}));

    // A new edit after undoing drops what could have been redone.
    call(api, "undo");
    call(api, "undo");
    const ojson added = call(api, "add_player", {100.0, 100.0, "ball"});
    EXPECT_EQ(added["can_undo"], true);  // the reply tells the page what undo can do now
    EXPECT_EQ(added["can_redo"], false);
    EXPECT_EQ(dispatch(api, "redo", json::array()), ojson({{"error", "Nothing to redo."}}));
    call(api, "undo");
    EXPECT_EQ(payload(api), states[states.size() - 3]);
}

TEST(Undo, CallsThatChangeNothingLeaveNothingToUndo) {
    Api api;
    test_support::give_photo(api, grass());
    dispatch(api, "move_player", json::array({42, 1.0, 2.0}));       // no such player
    dispatch(api, "remove_landmark", json::array({"Center spot"}));  // not placed
    dispatch(api, "compute_user_homography", json::array());         // too few points
    const ojson same =
        dispatch(api, "update_settings", json::array({{{"pitch_w", 80}}}));  // already so
    EXPECT_EQ(same["can_undo"], false);
    EXPECT_EQ(api.full_state(false)["can_undo"], false);
    EXPECT_EQ(dispatch(api, "undo", json::array()), ojson({{"error", "Nothing to undo."}}));
}

TEST(Undo, AnEditStartedOnAnotherPhotoIsNotUndoneIntoThisOne) {
    // Long edits run unlocked: one that began on the first photo may end
    // after the second was opened. Its starting state belongs to the first.
    test_support::TempDir dir;
    const auto first = dir.path() / "first.png", second = dir.path() / "second.png";
    ASSERT_TRUE(cv::imwrite(first.string(), grass()));
    ASSERT_TRUE(cv::imwrite(second.string(), grass()));
    test_support::CaptureDiag quiet;
    Api api;
    call(api, "load_image", {first.string()});
    call(api, "set_landmark", {"Far-left corner", 100.0, 100.0});
    const session::EditState before = api.edit_state();
    call(api, "load_image", {second.string()});
    call(api, "set_landmark", {"Near-left corner", 20.0, 550.0});
    api.remember_edit(before);
    // Undo goes back one step within the second photo, never to the first's points.
    call(api, "undo");
    EXPECT_EQ(api.full_state(false)["landmarks"], ojson::array());
    EXPECT_EQ(dispatch(api, "undo", json::array()), ojson({{"error", "Nothing to undo."}}));
}

TEST(SessionFile, SaveResetOpenGivesTheSamePayload) {
    SavedSession s;
    Api& api = s.api;
    const std::string& file = s.file;
    const ojson before = without_history(api.full_state(true));

    call(api, "reset_session");
    // Other settings meanwhile: the file's settings come back with it.
    call(api, "update_settings", {{{"pitch_w", 90}, {"pitch_h", 60}, {"team_b", "white"}}});
    const ojson opened = without_history(call(api, "open_session", {file}));
    EXPECT_EQ(opened, before);
    EXPECT_EQ(api.full_state(false)["can_undo"], false);

    // Opening the photo again points at the file, so that the page can offer it.
    call(api, "reset_session");
    const ojson again = call(api, "load_image", {s.photo});
    EXPECT_EQ(again["session_file"], file);
    EXPECT_EQ(again["players"], ojson::array());
}

TEST(SessionFile, MissingDamagedOrForeignFilesChangeNothing) {
    SavedSession s;
    Api& api = s.api;
    const test_support::TempDir& dir = s.dir;
    std::ifstream in(s.file);
    const ojson doc = ojson::parse(in);

    auto write = [&](const std::string& name, const std::string& text) {
        const auto p = dir.path() / name;
        std::ofstream(p) << text;
        return p.string();
    };
    ojson no_photo = doc;
    no_photo["image"] = "gone.png";
    ojson bad_player = doc;
    bad_player["players"][0]["foot"] = "here";
    ojson climbing = doc;
    climbing["image"] = "../match.png";
    struct Case {
        std::string path;
        std::string error;
    };
    const std::string missing = (dir.path() / "none.session.json").string();
    const std::vector<Case> cases = {
        {missing, "Cannot read session file " + missing},
        {write("cut.session.json", doc.dump().substr(0, 100)), "Session file is damaged: "},
        {write("other.session.json", R"({"frames": {}})"), "Not a Spotgrammer session file: "},
        {write("climb.session.json", climbing.dump()), "Not a Spotgrammer session file: "},
        {write("list.session.json", "[1, 2]"), "Not a Spotgrammer session file: "},
        {write("player.session.json", bad_player.dump()), "Session file is damaged: "},
        {write("nophoto.session.json", no_photo.dump()), "Cannot read "},
    };
    const ojson state = payload(api);
    for (const auto& c : cases) {
        const ojson r = dispatch(api, "open_session", json::array({c.path}));
        ASSERT_TRUE(r.contains("error")) << c.path;
        EXPECT_EQ(r["error"].get<std::string>().rfind(c.error, 0), 0u) << r.dump();
        EXPECT_EQ(payload(api), state) << c.path;
    }
    // Headless without a window the open dialog is cancelled: null, nothing changes.
    EXPECT_EQ(dispatch(api, "open_session", json::array()), nullptr);
}
