// The operation table: names, parameters, locking, and bad input from the
// page answered with an error record instead of a crash.
#include <gtest/gtest.h>

#include <set>

#include "session/api.hpp"
#include "session/operations.hpp"

using interactive::Api;
using interactive::dispatch;
using nlohmann::json;

TEST(OperationTable, LockedOperationsAreExactlyTheStateChangingOnes) {
    std::set<std::string> locked, all;
    for (const auto& op : interactive::operation_table()) {
        all.insert(op.name);
        if (op.locked) locked.insert(op.name);
    }
    for (const char* name : {"get_startup_image", "get_settings", "update_settings", "reset_session", "select_image",
                             "load_image", "move_player", "add_player", "delete_player", "get_landmark_options",
                             "set_landmark", "remove_landmark", "move_landmark", "compute_user_homography",
                             "redetect_with_landmarks", "auto_find_landmarks", "get_field_state",
                             "set_arrow_position", "move_player_on_field", "reset_field_positions", "save_session",
                             "export_pdf"})
        EXPECT_TRUE(all.count(name)) << name;
    // Video operations register themselves once they exist; the ones present
    // here must follow the same locking rule.
    const std::set<std::string> must_lock = {"reset_session", "load_image", "auto_capture_frames", "export_sequence",
                                             "compute_user_homography", "redetect_with_landmarks", "save_session",
                                             "export_pdf"};
    for (const auto& name : all) EXPECT_EQ(locked.count(name), must_lock.count(name)) << name;

    for (const auto& op : interactive::operation_table()) {
        if (op.name == "load_image") {
            ASSERT_EQ(op.params.size(), 2u);
            EXPECT_EQ(op.params[0].name, "path");
            EXPECT_FALSE(op.params[0].default_value);
            EXPECT_EQ(*op.params[1].default_value, json(false));
        }
        EXPECT_NE(op.name[0], '_') << "internal operations stay off the page";
    }
}

TEST(OperationTable, BadInputGivesErrorRecords) {
    Api api;
    struct Case {
        const char* op;
        json args;
        const char* error;
    };
    const Case cases[] = {
        {"no_such_op", json::array(), "Unknown operation: no_such_op"},
        {"_full_state", json::array(), "Unknown operation: _full_state"},
        {"move_player", json::array({"x", 1, 2}), "move_player: argument 'player_id' must be a whole number"},
        {"move_player", json::array({1.5, 1, 2}), "move_player: argument 'player_id' must be a whole number"},
        {"move_player", json::array({1, 1e300, 2}), "move_player: argument 'foot_x' must be a finite number"},
        {"move_player", json::array({1, nullptr, 2}), "move_player: argument 'foot_x' must be a finite number"},
        {"move_player", json::array({1, 2}), "move_player: missing argument 'foot_y'"},
        {"delete_player", json::array({1, 2}), "delete_player: takes 1 argument, got 2"},
        {"get_settings", json::array({1}), "get_settings: takes 0 arguments, got 1"},
        {"load_image", json::array({42}), "load_image: argument 'path' must be text"},
        {"load_image", json::array({"a.jpg", "yes"}), "load_image: argument 'inherit' must be true or false"},
        {"set_landmark", json::array({"Center spot", "1", 2}), "set_landmark: argument 'img_x' must be a finite number"},
        {"add_player", json("oops"), "add_player: arguments must be a list"},
        {"delete_player", json({{"id", 3}}), "delete_player: unknown argument 'id'"},
    };
    for (const auto& c : cases) {
        const json r = dispatch(api, c.op, c.args);
        EXPECT_EQ(r, json({{"error", c.error}})) << c.op << " " << c.args.dump();
    }
}

TEST(OperationTable, OperationsAnswerWithoutAPhoto) {
    Api api;
    EXPECT_EQ(dispatch(api, "get_startup_image", nullptr), json(nullptr));
    EXPECT_EQ(dispatch(api, "load_image", json::array({"/nonexistent/x.jpg"})),
              json({{"error", "Cannot read /nonexistent/x.jpg"}}));
    EXPECT_EQ(dispatch(api, "save_session", json::array()), json({{"error", "No image loaded."}}));
    EXPECT_EQ(dispatch(api, "redetect_with_landmarks", json::array()), json({{"error", "Compute homography first."}}));
    EXPECT_EQ(dispatch(api, "auto_find_landmarks", json::array()), json({{"error", "Compute homography first."}}));
    EXPECT_EQ(dispatch(api, "compute_user_homography", json::array()),
              json({{"error", "Need at least 4 landmarks (have 0)."}}));
    EXPECT_EQ(dispatch(api, "get_field_state", json::array()),
              json({{"error", "No homography yet. Mark landmarks first."}}));
    EXPECT_EQ(dispatch(api, "move_landmark", json::array({"Center spot", 1, 2})),
              json({{"error", "Landmark not found: Center spot"}}));
    EXPECT_EQ(dispatch(api, "set_landmark", json::array({"Goal post", 1, 2})),
              json({{"error", "Unknown landmark: Goal post"}}));
    // No window: the open dialog cannot be shown, which reads as cancelled.
    EXPECT_EQ(dispatch(api, "select_image", json::array()), json(nullptr));
    EXPECT_EQ(dispatch(api, "export_pdf", json::array()), json({{"error", "cancelled"}}));
    // Edits with nothing loaded are harmless.
    EXPECT_TRUE(dispatch(api, "move_player", json::array({0, 1, 2})).contains("spotgram_b64"));
    EXPECT_TRUE(dispatch(api, "delete_player", json::array({0})).contains("spotgram_b64"));
    EXPECT_EQ(dispatch(api, "reset_session", json::array()), json({{"ok", true}}));
}

TEST(OperationTable, DefaultsAndNamedArguments) {
    Api api;
    // Named arguments and defaults reach the operation.
    const auto r = dispatch(api, "set_landmark", json({{"name", "Far-left corner"}, {"img_x", -40.5}, {"img_y", 7}}));
    EXPECT_EQ(r["count"], 1);
    EXPECT_EQ(r["snapped"], false);
    EXPECT_EQ(r["landmarks"][0].dump(), R"({"name":"Far-left corner","field_x":0.0,"field_y":50.0,"img_x":-40.5,"img_y":7.0})");
    EXPECT_EQ(dispatch(api, "remove_landmark", json::array({"Never placed"})),
              nlohmann::ordered_json::parse(
                  R"({"count":1,"landmarks":[{"name":"Far-left corner","field_x":0.0,"field_y":50.0,"img_x":-40.5,"img_y":7.0}]})"));
    const json opts = dispatch(api, "get_landmark_options", json::array());
    ASSERT_EQ(opts.size(), 19u);
    EXPECT_EQ(opts[4], json::parse(R"({"name":"Center spot","field_x":40.0,"field_y":25.0})"));
}
