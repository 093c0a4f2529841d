// The real back end driven through `spotgrammer --headless`, each test with
// a HOME of its own, on real frames from ../shared/data.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <sstream>
#include <thread>

#include "support/dfl_keypoints.hpp"
#include "support/headless_client.hpp"
#include "support/headless_frames.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::HeadlessClient;
using test_support::kEdited;
using test_support::place_landmarks;
using test_support::richest_frame;
using test_support::slurp;
using test_support::TempDir;

namespace {

// A copy of a data file in a folder of the test, so files written beside the
// photo (the session file) land in the test's folder.
fs::path photo_copy(const fs::path& src, const fs::path& dir) {
    fs::create_directories(dir);
    const fs::path dst = dir / src.filename();
    fs::copy_file(src, dst, fs::copy_options::overwrite_existing);
    return dst;
}

struct Session {
    TempDir dir;
    std::unique_ptr<HeadlessClient> client;
    Session() {
        client = std::make_unique<HeadlessClient>(test_support::spotgrammer_program(),
                                                  dir.path() / "home", dir.path() / "stderr.txt");
    }
    std::string diagnostics() const { return slurp(dir.path() / "stderr.txt"); }
};

}  // namespace

TEST(HeadlessSession, CalibrateEditSaveAndExportARealFrame) {
    Session s;
    HeadlessClient& c = *s.client;
    const dfl::Frame& frame = richest_frame();
    const fs::path photo = photo_copy(frame.image_path, s.dir.path() / "photos");

    const json st = c.call("load_image", {photo.string()});
    EXPECT_EQ(st["image_width"], 1920);
    EXPECT_EQ(st["image_height"], 1080);
    EXPECT_EQ(st["filename"], photo.filename().string());
    EXPECT_EQ(st["image_path"], photo.string());
    EXPECT_EQ(st["has_homography"], false);
    EXPECT_EQ(st["has_calibration"], false);
    EXPECT_EQ(st["players"], json::array());
    EXPECT_EQ(st["ghost_grid"], nullptr);
    EXPECT_EQ(st["pitch_polygon"], nullptr);
    EXPECT_EQ(st["ghosts"], json::array());
    EXPECT_EQ(st["prev_frame_overlay_b64"], nullptr);
    EXPECT_EQ(st["image_b64"].get<std::string>().rfind("data:image/jpeg;base64,", 0), 0u);

    c.call("update_settings", {{{"pitch_w", 105}, {"pitch_h", 68}}});
    // One player by hand first: the fit then keeps the players and skips detection.
    const json added = c.call("add_player", {960.0, 700.0, "green"});
    EXPECT_EQ(added["player"]["label"], "1");
    const int placed = place_landmarks(c, frame);
    ASSERT_GE(placed, 8);

    const json fit = c.call("compute_user_homography");
    ASSERT_EQ(fit["ok"], true) << fit.dump();
    EXPECT_EQ(fit["n_total"], placed);
    // The fit keeps most hand-annotated points (here all of them).
    EXPECT_GE(fit["n_inliers"].get<int>(), placed * 2 / 3);
    EXPECT_EQ(fit["players"].size(), 1u);
    ASSERT_TRUE(fit["ghost_grid"].is_object());
    // These landmarks show the broadcast lens's slight barrel: the circle is
    // sampled densely through it, beyond the 48 points of a straight fit.
    EXPECT_GT(fit["ghost_grid"]["center_circle"].size(), 48u);
    EXPECT_GE(fit["pitch_polygon"].size(), 3u);
    // The player placed by hand is kept, and the reply says so.
    EXPECT_NE(s.diagnostics().find("[homog] keeping the 1 players corrected by hand"),
              std::string::npos);
    EXPECT_EQ(fit["kept_players"], 1);
    EXPECT_EQ(fit["kept_because"], "hand_edits");
    // The fit with the photo says what aligning it with the painted lines did
    // (here the lens-aware fit through all 11).
    const std::string log = s.diagnostics();
    EXPECT_TRUE(log.find("[homog] refined to the painted lines") != std::string::npos ||
                log.find("[homog] line refinement not kept: ") != std::string::npos)
        << log;

    // Every annotated point, as a player on the photo, lands where the
    // annotation says on the field (dots are kept 0.3 m inside the lines).
    std::vector<double> errors;
    for (const auto& p : frame.points) {
        const json r = c.call("add_player", {p.image.x, p.image.y, "blue"});
        (void)r;
    }
    const json field = c.call("get_field_state");
    ASSERT_EQ(field["players"].size(), frame.points.size() + 1);
    for (std::size_t i = 0; i < frame.points.size(); ++i) {
        const auto& p = frame.points[i];
        const json& fp = field["players"][i + 1];
        const double ex = std::clamp(p.field.x, 0.3, 104.7), ey = std::clamp(p.field.y, 0.3, 67.7);
        errors.push_back(
            std::hypot(fp["field_x"].get<double>() - ex, fp["field_y"].get<double>() - ey));
    }
    std::sort(errors.begin(), errors.end());
    const double median = errors[errors.size() / 2];
    EXPECT_LT(median, 1.0) << "median error in metres";
    EXPECT_LT(errors.back(), 3.0) << "worst error in metres";

    // Field edits.
    EXPECT_EQ(c.call("move_player_on_field", {0, 30.5, 20.25}), kEdited);
    EXPECT_EQ(c.call("set_arrow_position", {"a", 70.0, 5.0}), kEdited);
    const json edited = c.call("get_field_state");
    EXPECT_DOUBLE_EQ(edited["players"][0]["field_x"].get<double>(), 30.5);
    EXPECT_DOUBLE_EQ(edited["players"][0]["field_y"].get<double>(), 20.25);
    EXPECT_DOUBLE_EQ(edited["arrows"]["a"]["cx"].get<double>(), 70.0);
    EXPECT_DOUBLE_EQ(edited["arrows"]["b"]["cx"].get<double>(), 26.25);  // default: 0.25 x 105

    // Session file beside the photo, checked field by field. The first save
    // asks where, proposing the photo's folder and name.
    c.set_dialog_answerer(test_support::accept_proposed);
    const json saved = c.call("save_session");
    const fs::path session_file =
        fs::weakly_canonical(photo.parent_path()) / (photo.stem().string() + ".session.json");
    ASSERT_EQ(saved["path"], session_file.string());
    {
        const auto asked = c.dialogs_seen();
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0]["kind"], "save");
        EXPECT_EQ(asked[0]["filters"], json::parse(R"x(["Session Files (*.session.json)"])x"));
        EXPECT_EQ(asked[0]["file_name"], photo.stem().string() + ".session.json");
    }
    // Saved: nothing unsaved, and the next save writes the same file unasked.
    EXPECT_EQ(c.call("move_player_on_field", {0, 30.5, 20.25})["unsaved"], false)
        << "the same position again changes nothing";
    EXPECT_EQ(c.call("save_session")["path"], session_file.string());
    EXPECT_EQ(c.dialogs_seen().size(), 1u);
    const std::string text = slurp(session_file);
    EXPECT_EQ(text.substr(0, 14), "{\n  \"image\": \"");
    const nlohmann::ordered_json doc = nlohmann::ordered_json::parse(text);
    std::vector<std::string> keys;
    for (auto it = doc.begin(); it != doc.end(); ++it) keys.push_back(it.key());
    // The documented keys in their order, the lens after the homography, then
    // what reopening the session needs.
    EXPECT_EQ(keys, (std::vector<std::string>{"image", "image_width", "image_height",
                                              "pitch_size_m", "settings", "landmarks", "homography",
                                              "lens_distortion", "players", "src_quad",
                                              "arrow_positions", "_next_id", "hand_edited"}));
    EXPECT_EQ(doc["image"], photo.filename().string());
    EXPECT_EQ(doc["image_width"], 1920);
    EXPECT_EQ(doc["image_height"], 1080);
    EXPECT_EQ(doc["pitch_size_m"], json::parse("[105, 68]"));
    EXPECT_EQ(doc["settings"]["pitch_w"], 105);
    EXPECT_EQ(doc["settings"]["team_a"], "green");
    EXPECT_EQ(doc["landmarks"].size(), static_cast<std::size_t>(placed));
    // Landmarks in placement order, with their catalogue points.
    std::vector<std::string> expected_order;
    for (const auto& p : frame.points)
        if (p.landmark) expected_order.push_back(*p.landmark);
    std::vector<std::string> got_order;
    for (auto it = doc["landmarks"].begin(); it != doc["landmarks"].end(); ++it)
        got_order.push_back(it.key());
    EXPECT_EQ(got_order, expected_order);
    if (doc["landmarks"].contains("Far-left corner")) {
        EXPECT_EQ(doc["landmarks"]["Far-left corner"]["field"], json::parse("[0.0, 68.0]"));
    }
    ASSERT_EQ(doc["homography"].size(), 3u);
    for (const auto& row : doc["homography"]) EXPECT_EQ(row.size(), 3u);
    ASSERT_EQ(doc["players"].size(), frame.points.size() + 1);
    const auto& p0 = doc["players"][0];
    EXPECT_EQ(p0["id"], 0);
    EXPECT_EQ(p0["foot"], json::parse("[960, 700]"));
    EXPECT_EQ(p0["role"], "team_a");
    EXPECT_EQ(p0["color_label"], "green");
    EXPECT_EQ(p0["field_xy"], json::parse("[30.5, 20.25]"));
    EXPECT_EQ(p0["field_xy_override"], json::parse("[30.5, 20.25]"));
    const auto& p1 = doc["players"][1];
    EXPECT_EQ(p1["team_color_bgr"].size(), 3u);
    EXPECT_EQ(p1["field_xy_override"], nullptr);
    const double fx = p1["field_xy"][0];
    EXPECT_DOUBLE_EQ(fx, std::nearbyint(fx * 100) / 100);
    // No temporary file left behind.
    for (const auto& e : fs::directory_iterator(photo.parent_path()))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();

    // Export: the save dialog is answered with a path of the test.
    const fs::path pdf = s.dir.path() / "export.pdf";
    c.set_dialog_answerer([&](const json&) { return json{{"path", pdf.string()}}; });
    const json exported = c.call("export_pdf");
    EXPECT_EQ(exported, json({{"path", pdf.string()}}));
    auto dialogs = c.dialogs_seen();
    ASSERT_EQ(dialogs.size(), 2u);
    dialogs.erase(dialogs.begin());
    EXPECT_EQ(dialogs[0]["kind"], "save");
    EXPECT_EQ(dialogs[0]["filters"], json::parse(R"x(["PDF Files (*.pdf)"])x"));
    EXPECT_EQ(dialogs[0]["file_name"], photo.stem().string() + "_spotgram.pdf");
    // The dialog opens beside the photo, where the user keeps the match.
    EXPECT_EQ(dialogs[0]["directory"], fs::weakly_canonical(photo.parent_path()).string());
    ASSERT_TRUE(fs::exists(pdf));
    EXPECT_EQ(slurp(pdf).substr(0, 5), "%PDF-");

    // Rendered page: the photo fills the upper box (grass, not white), the
    // diagram the lower one (mostly white paper with markings).
    const fs::path png_base = s.dir.path() / "page";
    const std::string cmd =
        "pdftoppm -r 36 -png -singlefile '" + pdf.string() + "' '" + png_base.string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const cv::Mat page = cv::imread(png_base.string() + ".png");
    ASSERT_FALSE(page.empty());
    ASSERT_EQ(page.cols, 306);  // 612 pt at 36 dpi
    const double k = 0.5;       // pixels per point
    auto mean_of = [&](double x, double y_top, double w, double h) {
        return cv::mean(page(cv::Rect(int(x * k), int(y_top * k), int(w * k), int(h * k))));
    };
    // Photo box: 564 x 357 at (24, 393) from the bottom -> top at 792 - 750 = 42.
    const cv::Scalar photo_mean = mean_of(40, 70, 520, 280);
    EXPECT_LT(photo_mean[0] + photo_mean[1] + photo_mean[2], 3 * 200.0);
    EXPECT_GT(photo_mean[1], photo_mean[2]) << "grass is greener than it is red";
    // Diagram box: bottom 24, top at 792 - 381 = 411.
    const cv::Scalar diagram_mean = mean_of(60, 430, 480, 320);
    EXPECT_GT(diagram_mean[0] + diagram_mean[1] + diagram_mean[2], 3 * 225.0);

    // A cancelled save dialog writes nothing.
    c.set_dialog_answerer([](const json&) { return json{{"path", nullptr}}; });
    EXPECT_EQ(c.call("export_pdf"), json({{"error", "cancelled"}}));
    EXPECT_EQ(c.finish(), 0);
}

TEST(HeadlessSession, UnlockedEditIsNotHeldUpByALoadAndLockedCallsQueue) {
    Session s;
    HeadlessClient& c = *s.client;
    const dfl::Frame& frame = richest_frame();
    const fs::path small = photo_copy(frame.image_path, s.dir.path() / "a");
    const fs::path big = photo_copy(test_support::data_dir() / "video" / "amateur_left_000000.jpg",
                                    s.dir.path() / "b");
    c.call("load_image", {small.string()});
    c.call("add_player", {500.0, 500.0, "green"});
    place_landmarks(c, frame);
    ASSERT_EQ(c.call("compute_user_homography")["ok"], true);

    // A slow locked load; a locked detection and an unlocked edit sent while it runs.
    const int load = c.send("load_image", {big.string()});
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    const int redetect = c.send("redetect_with_landmarks");
    const int move = c.send("move_player", {0, 10.0, 10.0});
    const auto moved = c.wait(move);
    const auto loaded = c.wait(load);
    const auto refused = c.wait(redetect);
    EXPECT_TRUE(moved.body["result"].contains("spotgram_b64"));
    EXPECT_LT(moved.when, loaded.when) << "move_player waited for load_image";
    EXPECT_EQ(loaded.body["result"]["image_width"], 3072);
    // The detection waited for the load: it sees the new, uncalibrated photo,
    // not the calibrated one it was sent against.
    EXPECT_EQ(refused.body["result"], json({{"error", "Compute homography first."}}));
}

TEST(HeadlessSession, AReopenedPhotoStartsAfreshAndOffersItsSessionFile) {
    Session s;
    HeadlessClient& c = *s.client;
    const fs::path a = photo_copy(richest_frame().image_path, s.dir.path() / "p");
    const fs::path b =
        photo_copy(test_support::data_dir() / "dfl_players" / "images" /
                       fs::directory_iterator(test_support::data_dir() / "dfl_players" / "images")
                           ->path()
                           .filename(),
                   s.dir.path() / "p");
    const json first = c.call("load_image", {a.string()});
    EXPECT_EQ(first["session_file"], nullptr);
    EXPECT_EQ(first["unsaved"], false);
    c.call("add_player", {100.0, 600.0, "green"});
    EXPECT_EQ(c.call("move_player", {0, 321.0, 654.0})["unsaved"], true);
    c.call("set_landmark", {"Center spot", 960.0, 540.0});
    const json other = c.call("load_image", {b.string(), true});
    EXPECT_EQ(other["players"], json::array());
    EXPECT_EQ(other["landmarks"], json::array());
    EXPECT_NE(s.diagnostics().find("[inherit] skipped"), std::string::npos);
    // Back on the first photo: what this run happened to hold is not brought
    // back unasked. Its work lives in a session file.
    const json back = c.call("load_image", {a.string()});
    EXPECT_EQ(back["players"], json::array());
    EXPECT_EQ(back["landmarks"], json::array());
    EXPECT_EQ(s.diagnostics().find("[cache] restored"), std::string::npos);

    // Saved, the photo offers its session file the next time it opens, and
    // the offer restores the work.
    c.call("add_player", {100.0, 600.0, "blue"});
    c.set_dialog_answerer(test_support::accept_proposed);
    const fs::path file = c.call("save_session")["path"].get<std::string>();
    c.call("load_image", {b.string()});
    const json again = c.call("load_image", {a.string()});
    EXPECT_EQ(again["players"], json::array());
    ASSERT_EQ(again["session_file"], file.string());
    const json restored = c.call("open_session", {file.string()});
    ASSERT_EQ(restored["players"].size(), 1u);
    EXPECT_EQ(restored["players"][0]["role"], "team_b");
    EXPECT_EQ(restored["session_path"], file.string());
    EXPECT_EQ(restored["unsaved"], false);
    // Deleted, the session file is not offered, and nothing else comes back.
    fs::remove(file);
    c.call("load_image", {b.string()});
    const json gone = c.call("load_image", {a.string()});
    EXPECT_EQ(gone["session_file"], nullptr);
    EXPECT_EQ(gone["players"], json::array());

    // An unreadable file leaves the open photo as it was.
    c.call("add_player", {200.0, 600.0, "green"});
    const fs::path junk = s.dir.path() / "junk.jpg";
    std::ofstream(junk) << "not a picture";
    EXPECT_EQ(c.call("load_image", {junk.string()}),
              json({{"error",
                     "Cannot read " + junk.string() + ": not an image the program can decode"}}));
    // The player added before is still there to delete.
    EXPECT_TRUE(c.call("delete_player", {0}).contains("spotgram_b64"));
}

TEST(HeadlessTransport, BadLinesGetErrorRepliesAndServingGoesOn) {
    Session s;
    HeadlessClient& c = *s.client;
    c.send_line("this is not json");
    c.send_line(R"({"id": "x1", "args": []})");
    c.send_line(R"({"id": "x2", "op": "move_player", "args": [1, "left", 3]})");
    c.send_line(R"({"id": "x3", "op": "frobnicate"})");
    EXPECT_EQ(c.wait("x1").body["error"], "request needs an \"op\" text");
    EXPECT_EQ(c.wait("x2").body["result"],
              json({{"error", "move_player: argument 'foot_x' must be a finite number"}}));
    EXPECT_EQ(c.wait("x3").body["result"], json({{"error", "Unknown operation: frobnicate"}}));
    EXPECT_EQ(c.wait(nullptr).body["error"], "request is not a JSON object");
    EXPECT_EQ(c.call("get_settings")["pitch_w"], 80);
    EXPECT_EQ(c.call("get_startup_image"), nullptr);
}

TEST(HeadlessTransport, DialogsCancelledByTheClientOrByTheEndOfInput) {
    Session s;
    HeadlessClient& c = *s.client;
    // The default answerer cancels: an open dialog gives null.
    EXPECT_EQ(c.call("select_image"), nullptr);
    ASSERT_TRUE(c.wait_for_dialogs(1));
    const json q = c.dialogs_seen()[0];
    EXPECT_EQ(q["kind"], "open");
    EXPECT_EQ(
        q["filters"],
        json::parse(
            R"x(["Image Files (*.jpg;*.jpeg;*.png;*.bmp;*.tif;*.tiff)", "All Files (*.*)"])x"));
    EXPECT_EQ(q["file_name"], nullptr);

    // A question left unanswered is cancelled when the input ends, and the
    // program ends once the call has answered.
    c.set_dialog_answerer(nullptr);
    const int id = c.send("export_pdf");
    ASSERT_TRUE(c.wait_for_dialogs(2));
    EXPECT_EQ(c.finish(), 0);
    EXPECT_EQ(c.wait(id).body["result"], json({{"error", "cancelled"}}));
}

TEST(HeadlessTransport, StartupImageIsAbsoluteAndResolved) {
    TempDir dir;
    const fs::path real = dir.path() / "real.jpg";
    std::ofstream(real) << "x";
    fs::create_symlink(real, dir.path() / "link.jpg");
    const fs::path cwd = fs::current_path();
    fs::current_path(dir.path());
    HeadlessClient c(test_support::spotgrammer_program(), dir.path() / "home",
                     dir.path() / "stderr.txt", {"link.jpg", "--debug"});
    fs::current_path(cwd);
    EXPECT_EQ(c.call("get_startup_image"), fs::canonical(real).string());
    c.call("reset_session");
    EXPECT_EQ(c.call("get_startup_image"), nullptr);
}

TEST(HeadlessSession, FitWithoutPlayersRunsTheRealDetector) {
    Session s;
    HeadlessClient& c = *s.client;
    const dfl::Frame& frame = richest_frame();
    c.call("load_image", {frame.image_path.string()});
    c.call("update_settings", {{{"pitch_w", 105}, {"pitch_h", 68}}});
    place_landmarks(c, frame);
    const json fit = c.call("compute_user_homography");
    ASSERT_EQ(fit["ok"], true) << fit.dump();
    const json& players = fit["players"];
    // A broadcast frame shows a score of people on the pitch.
    EXPECT_GE(players.size(), 8u);
    for (std::size_t i = 0; i < players.size(); ++i)
        EXPECT_EQ(players[i]["id"], static_cast<int>(i));
    const std::string diag = s.diagnostics();
    EXPECT_NE(diag.find("[detector] "), std::string::npos);
    EXPECT_NE(diag.find(" combined (pose + upper-body)"), std::string::npos);
    EXPECT_NE(diag.find("[detect] field-coord gate kept "), std::string::npos);

    // Team-A labels read 1, 2, 3 … from the left end of the field.
    const json field = c.call("get_field_state");
    std::vector<std::pair<int, double>> team_a;
    for (const auto& p : field["players"])
        if (p["role"] == "team_a" && p["label"].is_string())
            team_a.emplace_back(std::stoi(p["label"].get<std::string>()),
                                p["field_x"].get<double>());
    std::sort(team_a.begin(), team_a.end());
    for (std::size_t i = 1; i < team_a.size(); ++i)
        EXPECT_LE(team_a[i - 1].second, team_a[i].second);
}

TEST(HeadlessTransport, DeeplyNestedLineGetsAnErrorAndServingGoesOn) {
    Session s;
    HeadlessClient& c = *s.client;
    const std::string deep = std::string(70'000, '[') + std::string(70'000, ']');
    c.send_line(R"({"id": "a", "op": "get_settings", "args": )" + deep + "}");
    EXPECT_EQ(c.wait(nullptr).body["error"], "request nests deeper than 64 levels");
    c.send_line(R"({"id": )" + deep + R"(, "op": "get_settings"})");
    EXPECT_EQ(c.call("get_settings")["pitch_w"], 80);
}

// Calls waiting on their dialogs fill the bound; the next call is refused at
// once; once they are answered, their threads are gone and calls go through.
TEST(HeadlessTransport, CallsInFlightAreBoundedAndTheirThreadsJoined) {
    Session s;
    HeadlessClient& c = *s.client;
    EXPECT_EQ(c.call("get_settings")["pitch_w"], 80);
    const long threads_idle = c.process_status("Threads");
    ASSERT_GT(threads_idle, 0);

    c.set_dialog_answerer(nullptr);
    std::vector<int> waiting;
    for (int i = 0; i < 64; ++i) waiting.push_back(c.send("select_image"));
    ASSERT_TRUE(c.wait_for_dialogs(64));
    EXPECT_EQ(c.wait(c.send("get_settings")).body["error"],
              "too many calls at once (64 are running); wait for replies before sending more");
    for (const json& q : c.dialogs_seen())
        c.send_line(json{{"dialog", q["id"]}, {"paths", json::array()}}.dump());
    for (int id : waiting) EXPECT_EQ(c.wait(id).body["result"], nullptr);

    // Many quick calls, a window of 32 at a time.
    for (int round = 0; round < 60; ++round) {
        std::vector<int> ids;
        for (int i = 0; i < 32; ++i) ids.push_back(c.send("get_settings"));
        for (int id : ids) ASSERT_EQ(c.wait(id).body["result"]["pitch_w"], 80);
    }
    long threads = -1;
    for (int i = 0; i < 100; ++i) {
        threads = c.process_status("Threads");
        if (threads <= threads_idle) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_LE(threads, threads_idle);
    EXPECT_EQ(c.finish(), 0);
}

TEST(HeadlessSession, RefitAfterASizeChangeAndASessionReopenedThroughTheDialog) {
    Session s;
    HeadlessClient& c = *s.client;
    const dfl::Frame& frame = richest_frame();
    const fs::path photo = photo_copy(frame.image_path, s.dir.path() / "photos");
    auto calibrate = [&] {
        c.call("load_image", {photo.string()});
        c.call("add_player", {960.0, 700.0, "green"});  // the fits keep it: no detection
        place_landmarks(c, frame);
    };

    // Clicked and fitted at the default 80 x 50 m, then the size changed: the
    // pitch is fitted again at once, the same as fitting it by hand.
    calibrate();
    ASSERT_EQ(c.call("compute_user_homography")["ok"], true);
    const json changed = c.call("update_settings", {{{"pitch_w", 105}, {"pitch_h", 68}}});
    ASSERT_EQ(changed["refit"]["ok"], true) << changed.dump();
    const json refit = c.call("compute_user_homography");
    ASSERT_EQ(refit["ok"], true) << refit.dump();
    EXPECT_EQ(changed["refit"]["ghost_grid"], refit["ghost_grid"]);
    c.on_dialog = test_support::accept_proposed;
    const fs::path file = c.call("save_session")["path"].get<std::string>();

    // A fresh session at 105 x 68 m (the reset keeps the settings).
    c.call("reset_session");
    calibrate();
    const json fresh = c.call("compute_user_homography");
    EXPECT_EQ(refit["ghost_grid"], fresh["ghost_grid"]);
    EXPECT_EQ(refit["residuals"], fresh["residuals"]);
    EXPECT_EQ(refit["landmarks"], fresh["landmarks"]);

    // Open session… through the dialog brings the saved state back.
    c.call("update_settings", {{{"pitch_w", 100}, {"team_a", "red"}}});
    c.on_dialog = [&](const json& q) {
        EXPECT_EQ(q["kind"], "open");
        return json{{"paths", {file.string()}}};
    };
    const json opened = c.call("open_session");
    ASSERT_FALSE(opened.contains("error")) << opened.dump();
    EXPECT_EQ(opened["ghost_grid"], refit["ghost_grid"]);
    EXPECT_EQ(opened["landmarks"], refit["landmarks"]);
    EXPECT_EQ(opened["players"], refit["players"]);
    EXPECT_EQ(opened["settings"]["pitch_w"], 105);
    EXPECT_EQ(opened["settings"]["team_a"], "green");
    // Undo after reopening has nothing to take back.
    EXPECT_EQ(c.call("undo"), json({{"error", "Nothing to undo."}}));
}
