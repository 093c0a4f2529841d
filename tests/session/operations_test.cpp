// The operation table: names, parameters, locking, and bad input from the
// page answered with an error record instead of a crash.
#include "session/operations.hpp"

#include <gtest/gtest.h>

#include <set>

#include "session/api.hpp"
#include "session/messages.hpp"
#include "session_fixtures.hpp"
#include "support/png_bomb.hpp"
#include "support/temp_dir.hpp"

using nlohmann::json;
using session::Api;
using session::dispatch;

// The table is walked once to fill two sets, the names it holds and those marked as locked; the
// checks below compare these sets with the lists written out here. Names are held as strings, so a
// name registered twice would count once.
TEST(OperationTable, LockedOperationsAreExactlyTheStateChangingOnes) {
    std::set<std::string> locked, all;
    for (const auto& op : session::operation_table()) {
        all.insert(op.name);
        if (op.locked) locked.insert(op.name);
    }
    // This list is a lower bound: a name missing from the table fails and is printed, while a
    // further name in the table passes here and is checked by the locking rule below.
    for (const char* name : {"get_startup_image",
                             "get_settings",
                             "update_settings",
                             "reset_session",
                             "select_image",
                             "load_image",
                             "move_player",
                             "add_player",
                             "delete_player",
                             "get_preview",
                             "get_landmark_options",
                             "set_landmark",
                             "remove_landmark",
                             "move_landmark",
                             "compute_user_homography",
                             "redetect_with_landmarks",
                             "auto_find_landmarks",
                             "find_pitch",
                             "get_field_state",
                             "set_arrow_position",
                             "move_player_on_field",
                             "reset_field_positions",
                             "save_session",
                             "export_pdf"})
        EXPECT_TRUE(all.count(name)) << name;
    // Video operations register themselves once they exist; the ones present
    // here must follow the same locking rule.
    const std::set<std::string> must_lock = {"reset_session",
                                             "load_image",
                                             "auto_capture_frames",
                                             "export_sequence",
                                             "compute_user_homography",
                                             "redetect_with_landmarks",
                                             "find_pitch",
                                             "undo",
                                             "redo",
                                             "follow_players",
                                             "process_clip",
                                             "export_positions"};
    // The loop runs over the registered names, so an entry of must_lock that the table lacks is
    // skipped. For a set, count gives 0 or 1, so the comparison works both ways: load_image needs
    // 1 and 1, get_settings 0 and 0. A newly registered operation that takes the lock fails here
    // until its name joins must_lock.
    for (const auto& name : all) EXPECT_EQ(locked.count(name), must_lock.count(name)) << name;
    // export_pdf and the session saves take the lock themselves, once their
    // save dialog has given a path (the headless tests show the dialog holds
    // nothing up).

    for (const auto& op : session::operation_table()) {
        if (op.name == "load_image") {
            // The size is asserted, not just expected, because the lines below index into params;
            // a shorter list has to end the test before they run.
            ASSERT_EQ(op.params.size(), 2u);
            EXPECT_EQ(op.params[0].name, "path");
            // The path has no default at all, which is different from a default holding JSON null,
            // as process_clip has for its last parameter below.
            EXPECT_FALSE(op.params[0].default_value);
            EXPECT_EQ(*op.params[1].default_value, json(false));
        }
        // A table without process_clip skips this block and still passes, since the list of
        // required names above does not hold it.
        if (op.name == "process_clip") {
            // The page's defaults: from the start, every 0.5 s, to the end.
            ASSERT_EQ(op.params.size(), 3u);
            EXPECT_EQ(*op.params[1].default_value, json(0.5));
            // The default is present and holds null. The pointer-like access relies on its being
            // there, so a parameter without a default must not be read this way.
            EXPECT_TRUE(op.params[2].default_value->is_null());
        }
        EXPECT_NE(op.name[0], '_') << "internal operations stay off the page";
    }
}

// One session without a photo or players serves every case. The expected texts also fix an order:
// the arguments are checked before the operation does its own work, so move_player with "x" as the
// id complains about the argument and not about a player it cannot find.
TEST(OperationTable, BadInputGivesErrorRecords) {
    Api api;
    // The args are normally a JSON array for positional arguments or an object for named ones; the
    // string "oops" is neither and must be turned down as such.
    struct Case {
        const char* op;
        json args;
        const char* error;
    };
    // Values are refused, not converted: 1.5 is not rounded to an id, and the text "1" is not read
    // as a number. 1e300 is finite as a double, yet it must get the same answer as a value that is
    // not a number. With [1, 2] the values fill player_id and foot_x in order, so foot_y is the
    // one reported missing.
    const Case cases[] = {
        {"no_such_op", json::array(), "Unknown operation: no_such_op"},
        {"_full_state", json::array(), "Unknown operation: _full_state"},
        {"move_player", json::array({"x", 1, 2}),
         "move_player: argument 'player_id' must be a whole number"},
        {"move_player", json::array({1.5, 1, 2}),
         "move_player: argument 'player_id' must be a whole number"},
        {"move_player", json::array({1, 1e300, 2}),
         "move_player: argument 'foot_x' must be a finite number"},
        {"move_player", json::array({1, nullptr, 2}),
         "move_player: argument 'foot_x' must be a finite number"},
        {"move_player", json::array({1, 2}), "move_player: missing argument 'foot_y'"},
        {"delete_player", json::array({1, 2}), "delete_player: takes 1 argument, got 2"},
        {"get_settings", json::array({1}), "get_settings: takes 0 arguments, got 1"},
        {"load_image", json::array({42}), "load_image: argument 'path' must be text"},
        {"load_image", json::array({"a.jpg", "yes"}),
         "load_image: argument 'inherit' must be true or false"},
        {"set_landmark", json::array({"Center spot", "1", 2}),
         "set_landmark: argument 'img_x' must be a finite number"},
        {"add_player", json("oops"), "add_player: arguments must be a list"},
        {"delete_player", json({{"id", 3}}), "delete_player: unknown argument 'id'"},
    };
    for (const auto& c : cases) {
        const json r = dispatch(api, c.op, c.args);
        // The whole record is compared, so an extra key beside "error" would fail too. The
        // arguments are printed because several cases share an operation name.
        EXPECT_EQ(r, json({{"error", c.error}})) << c.op << " " << c.args.dump();
    }
}

// The calls share one session, and the refused ones must leave it empty: a landmark or player
// slipping in would change the answers further down, such as the "have 0" count.
TEST(OperationTable, OperationsAnswerWithoutAPhoto) {
    Api api;
    // Null in place of an argument list is accepted as no arguments, and the null that comes back
    // is a plain answer, not an error record.
    EXPECT_EQ(dispatch(api, "get_startup_image", nullptr), json(nullptr));
    EXPECT_EQ(dispatch(api, "load_image", json::array({"/nonexistent/x.jpg"})),
              json({{"error", "Cannot read /nonexistent/x.jpg: No such file or directory"}}));
    EXPECT_EQ(dispatch(api, "save_session", json::array()), json({{"error", "No image loaded."}}));
    EXPECT_EQ(dispatch(api, "redetect_with_landmarks", json::array()),
              json({{"error", "Compute homography first."}}));
    EXPECT_EQ(dispatch(api, "auto_find_landmarks", json::array()),
              json({{"error", "Compute homography first."}}));
    EXPECT_EQ(dispatch(api, "compute_user_homography", json::array()),
              json({{"error", "Need at least 4 landmarks (have 0)."}}));
    EXPECT_EQ(dispatch(api, "get_field_state", json::array()),
              json({{"error", "No homography yet. Mark landmarks first."}}));
    // "Center spot" is a name the session knows, but none has been placed, so it is "not found".
    // "Goal post" below is no landmark name at all, so it is "unknown".
    EXPECT_EQ(dispatch(api, "move_landmark", json::array({"Center spot", 1, 2})),
              json({{"error", "Landmark not found: Center spot"}}));
    EXPECT_EQ(dispatch(api, "set_landmark", json::array({"Goal post", 1, 2})),
              json({{"error", "Unknown landmark: Goal post"}}));
    // No window: the open dialog cannot be shown, which reads as cancelled.
    EXPECT_EQ(dispatch(api, "select_image", json::array()), json(nullptr));
    // This session has neither a photo nor a homography, yet the answer is "cancelled": the
    // dialog's outcome is reported ahead of whatever else is missing. save_session above names the
    // missing image instead.
    EXPECT_EQ(dispatch(api, "export_pdf", json::array()), json({{"error", "cancelled"}}));
    // Edits with nothing loaded name what is missing; the preview still answers.
    EXPECT_EQ(dispatch(api, "move_player", json::array({0, 1, 2})),
              json({{"error", "Player not found: 0"}}));
    EXPECT_EQ(dispatch(api, "delete_player", json::array({0})),
              json({{"error", "Player not found: 0"}}));
    EXPECT_EQ(dispatch(api, "add_player", json::array({10, 20, "red"})),
              json({{"error", "No image loaded."}}));
    EXPECT_TRUE(dispatch(api, "get_preview", json::array()).contains("spotgram_b64"));
    EXPECT_EQ(dispatch(api, "reset_session", json::array()), json({{"ok", true}}));
}

TEST(OperationTable, DefaultsAndNamedArguments) {
    Api api;
    // Named arguments and defaults reach the operation.
    const auto r = dispatch(api, "set_landmark",
                            json({{"name", "Far-left corner"}, {"img_x", -40.5}, {"img_y", 7}}));
    EXPECT_EQ(r["count"], 1);
    EXPECT_EQ(r["snapped"], false);
    // Comparing the dumped text also pins the key order and the number format: img_y went in as
    // the integer 7 and has to come back as 7.0.
    EXPECT_EQ(
        r["landmarks"][0].dump(),
        R"({"name":"Far-left corner","field_x":0.0,"field_y":50.0,"img_x":-40.5,"img_y":7.0})");
    // This refused removal must leave the placed corner alone, because the next call removes it
    // and expects the count to drop to 0.
    EXPECT_EQ(dispatch(api, "remove_landmark", json::array({"Never placed"})),
              json({{"error", "Landmark not found: Never placed"}}));
    // Without a photo there is nothing for undo to keep.
    EXPECT_EQ(
        dispatch(api, "remove_landmark", json::array({"Far-left corner"})),
        nlohmann::ordered_json::parse(
            R"({"count":0,"landmarks":[],"can_undo":false,"can_redo":false,"unsaved":false})"));
    const json opts = dispatch(api, "get_landmark_options", json::array());
    // Asserted because reading index 4 of a const JSON array that is too short is undefined
    // behaviour.
    ASSERT_EQ(opts.size(), 19u);
    // Checking by index fixes the order of the options as well as their content. The point (40,
    // 25) is the middle of an 80 x 50 pitch.
    EXPECT_EQ(opts[4], json::parse(R"({"name":"Center spot","field_x":40.0,"field_y":25.0})"));
}

// Every edit that names a player or landmark the session does not have says
// so, and leaves the session as it was.
TEST(OperationTable, UnknownIdsAndNamesAreErrorsNamingThem) {
    Api api;
    test_support::give_photo(api, cv::Mat(400, 600, CV_8UC3, cv::Scalar(40, 130, 45)));
    const json added = dispatch(api, "add_player", json::array({100, 200, "red"}));
    ASSERT_TRUE(added.contains("player")) << added.dump();
    const long long id = added["player"]["id"].get<long long>();
    // The session holds a single player, so the next id up is sure to name nobody.
    const std::string missing = std::to_string(id + 1);
    // The landmark and the settings give the refused edits below something they could damage; on
    // an empty session the later checks would prove little.
    dispatch(api, "set_landmark", json::array({"Center spot", 300, 200}));
    dispatch(api, "update_settings", json::array({json{{"team_a", "red"}}}));
    const nlohmann::ordered_json settings_before = dispatch(api, "get_settings", json::array());

    struct Case {
        const char* op;
        json args;
        std::string error;
    };
    const Case cases[] = {
        {"move_player", json::array({id + 1, 5, 6}), "Player not found: " + missing},
        {"delete_player", json::array({id + 1}), "Player not found: " + missing},
        {"move_player_on_field", json::array({id + 1, 5, 6}), "Player not found: " + missing},
        {"remove_landmark", json::array({"Penalty spot"}), "Landmark not found: Penalty spot"},
        {"move_landmark", json::array({"Penalty spot", 1, 2}), "Landmark not found: Penalty spot"},
        {"update_settings", json::array({42}), "Settings must be a record, not number"},
        {"update_settings", json::array({json::array({1, 2})}),
         "Settings must be a record, not array"},
        {"update_settings", json::array({nullptr}), "Settings must be a record, not null"},
    };
    // The cases run one after another on the same session, so the state checks after the loop
    // cover them together.
    for (const auto& c : cases)
        EXPECT_EQ(dispatch(api, c.op, c.args), json({{"error", c.error}})) << c.op;
    EXPECT_EQ(api.frame_state().players.size(), 1u);
    // The refused moves asked for (5, 6). A foot still at (100, 200) and an override still unset
    // show that neither move landed on the one player there is.
    EXPECT_EQ(api.frame_state().players[0].foot, cv::Point(100, 200));
    EXPECT_FALSE(api.frame_state().players[0].field_xy_override.has_value());
    EXPECT_EQ(api.frame_state().landmarks.size(), 1u);
    EXPECT_EQ(dispatch(api, "get_settings", json::array()), settings_before);

    // The known ones still work; the preview answers without changing anything.
    EXPECT_TRUE(dispatch(api, "move_player", json::array({id, 110, 210})).contains("spotgram_b64"));
    EXPECT_EQ(dispatch(api, "move_player_on_field", json::array({id, 5, 6}))["ok"], true);
    const json preview = dispatch(api, "get_preview", json::array());
    ASSERT_TRUE(preview.contains("spotgram_b64"));
    // Two previews in a row must be identical, which would fail if drawing one altered what the
    // next one draws.
    EXPECT_EQ(preview["spotgram_b64"], dispatch(api, "get_preview", json::array())["spotgram_b64"]);
    EXPECT_EQ(api.frame_state().players.size(), 1u);
    EXPECT_TRUE(dispatch(api, "delete_player", json::array({id})).contains("spotgram_b64"));
    EXPECT_TRUE(api.frame_state().players.empty());
}

TEST(OperationTable, EchoedValuesAndColourNamesHaveASaneLength) {
    Api api;
    test_support::give_photo(api, cv::Mat(200, 300, CV_8UC3, cv::Scalar(40, 130, 45)));
    const std::string huge(10 * 1024 * 1024, 'x');
    // The cut text is 200 characters plus an ellipsis, which takes three bytes in UTF-8: 203 bytes
    // in all. That leaves room for the surrounding words under the 300-byte bound checked below.
    const std::string cut = std::string(200, 'x') + "\u2026";
    // The op field is a bare pointer, and the first case points into huge, so that string must
    // outlive the cases and stay unmodified.
    struct Case {
        const char* op;
        json args;
        std::string error;
    };
    // For load_image the path is cut as a whole: "/nonexistent/" takes 13 of the 200 characters,
    // which leaves 187 for the x's.
    const Case cases[] = {
        {huge.c_str(), json::array(), "Unknown operation: " + cut},
        {"remove_landmark", json::array({huge}), "Landmark not found: " + cut},
        {"set_landmark", json::array({huge, 1, 2}), "Unknown landmark: " + cut},
        {"set_arrow_position", json::array({huge, 1, 2}), "unknown team " + cut},
        {"get_settings", json{{huge, 1}}, "get_settings: unknown argument '" + cut + "'"},
        {"load_image", json::array({"/nonexistent/" + huge}),
         "Cannot read /nonexistent/" + std::string(187, 'x') + "\u2026: File name too long"},
    };
    for (const auto& c : cases) {
        const json r = dispatch(api, c.op, c.args);
        // Asserted because the next lines read "error" from a const record, where a missing key is
        // undefined behaviour. The failure message prints just 40 characters of the expected text
        // to stay readable.
        ASSERT_TRUE(r.contains("error")) << c.error.substr(0, 40);
        EXPECT_EQ(r["error"], c.error);
        EXPECT_LT(r["error"].get<std::string>().size(), 300u);
    }

    // Colour names: a palette word is fine, ten megabytes are not stored.
    const std::string long_colour(65, 'r');
    const nlohmann::ordered_json settings_before = dispatch(api, "get_settings", json::array());
    for (const char* key : {"team_a", "team_b", "ref_color"}) {
        for (const std::string& name : {long_colour, huge}) {
            const json r = dispatch(api, "update_settings", json::array({json{{key, name}}}));
            ASSERT_TRUE(r.contains("error")) << key;
            // Searching backwards from position 0 can match only at the start, so a result of 0
            // means "begins with". The 65-byte name is one over the limit, and the 64-byte one
            // further down is accepted.
            EXPECT_EQ(r["error"].get<std::string>().rfind(
                          "Colour name too long (" + std::to_string(name.size()) +
                              " bytes, at most 64): " + name.substr(0, 4),
                          0),
                      0u);
            EXPECT_LT(r["error"].get<std::string>().size(), 120u);
        }
    }
    // This comparison has to come before the accepted update below, which does change team_a.
    EXPECT_EQ(dispatch(api, "get_settings", json::array()), settings_before);
    EXPECT_EQ(dispatch(api, "update_settings",
                       json::array({json{{"team_a", std::string(64, 'r')}}}))["ok"],
              true);
    // A photo is loaded and (1, 2) lies inside it, so a missing image cannot be the reason for
    // this refusal; the colour is the oversized argument.
    EXPECT_TRUE(dispatch(api, "add_player", json::array({1, 2, huge})).contains("error"));
    EXPECT_TRUE(api.frame_state().players.empty());
}

TEST(EchoText, CutsWholeCharactersOnly) {
    using session::echo_text;
    EXPECT_EQ(echo_text("short"), "short");
    // A text of exactly the default limit, 200 characters, comes back untouched. One character
    // more loses its last one and gains the ellipsis, which is added on top of the limit.
    EXPECT_EQ(echo_text(std::string(200, 'a')), std::string(200, 'a'));
    EXPECT_EQ(echo_text(std::string(201, 'a')), std::string(200, 'a') + "\u2026");
    // Two-byte characters: the cut falls between characters, never inside one.
    std::string accents;
    for (int i = 0; i < 5; ++i) accents += "\u00e9";
    // The limit counts characters, not bytes: 3 keeps six bytes here, and a limit of 5 keeps all
    // ten without an ellipsis.
    EXPECT_EQ(echo_text(accents, 3), "\u00e9\u00e9\u00e9\u2026");
    EXPECT_EQ(echo_text(accents, 5), accents);
}

TEST(OperationTable, LoadImageSaysWhyAHugePhotoIsRefused) {
    test_support::TempDir dir;
    const auto bomb = dir.path() / "bomb.png";
    // 30000 x 30000 is 900,000,000 pixels, the 900.0 megapixels in the message and nine times what
    // is allowed.
    test_support::write_png_declaring(bomb, 30000, 30000);
    Api api;
    // The full path is expected in the message, so the temporary directory's path must be short
    // enough not to be cut as the long path in the test of echoed values is.
    EXPECT_EQ(dispatch(api, "load_image", json::array({bomb.string()})),
              json({{"error", "Cannot read " + bomb.string() +
                                  ": the image declares 30000 \u00d7 30000 pixels (900.0 "
                                  "megapixels), more than the "
                                  "100 megapixels a photo may have"}}));
}
