// Work on video frames survives a restart: three frames of the real clip are
// captured, calibrated, edited and stepped through with inheritance in one
// `spotgrammer --headless`; a second process reopens the video and every
// frame comes back as it was left. A third one meets a queue file cut off in
// the middle. Players are placed by hand so that no detection runs.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "support/headless_client.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::HeadlessClient;
using test_support::kEdited;
using test_support::slurp;
using test_support::TempDir;

namespace {

fs::path video() {
    return test_support::data_dir() / "video" / "amateur_left.mp4";
}

// Pitch points of the static camera near the left goal, from the clip's
// annotations (their far-left-origin metres turned into catalogue names).
struct Click {
    const char* name;
    double x, y;
};
const Click kLandmarks[] = {
    {"Far-left corner", 1586.5, 789.6},
    {"Left goal area: far field corner", 1346.9, 865.7},
    {"Left goal area: near field corner", 971.31, 959.47},
    {"Left penalty area: far field corner", 1771.6, 813.2},
    {"Left penalty area: near field corner", 939.58, 1053.95},
    {"Near-left corner", 128.26, 1141.08},
};

// A process on the test's HOME whose open dialogs choose the clip, with the
// clip's pitch size (settings live only as long as the process).
std::unique_ptr<HeadlessClient> start(const TempDir& dir, const std::string& log) {
    auto c = std::make_unique<HeadlessClient>(test_support::spotgrammer_program(),
                                              dir.path() / "home", dir.path() / log);
    c->set_dialog_answerer([](const json&) { return json{{"paths", {video().string()}}}; });
    c->call("update_settings", {{{"pitch_w", 105}, {"pitch_h", 68}, {"enhance", false}}});
    return c;
}

// The pictures of a payload (data URLs), taken out so that a mismatch
// prints the records rather than megabytes of Base64.
json without_pictures(json v, std::map<std::string, std::string>* pictures = nullptr) {
    for (const char* key : {"image_b64", "spotgram_b64", "pitch_b64", "prev_frame_overlay_b64"}) {
        if (!v.contains(key)) continue;
        if (pictures && v[key].is_string()) (*pictures)[key] = v[key].get<std::string>();
        v.erase(key);
    }
    return v;
}

// What a reopened frame must give back: the state payload without the
// carry-over aids, which a restart does not keep, and the same diagram.
void expect_same_frame(const json& now, const json& before, int frame) {
    std::map<std::string, std::string> a, b;
    json x = without_pictures(now, &a), y = without_pictures(before, &b);
    x.erase("ghosts");
    y.erase("ghosts");
    EXPECT_EQ(x, y) << "frame " << frame;
    EXPECT_TRUE(a["spotgram_b64"] == b["spotgram_b64"]) << "diagram of frame " << frame;
    EXPECT_TRUE(a["image_b64"] == b["image_b64"]) << "picture of frame " << frame;
}

struct Seen {
    json state;  // load_image payload
    json field;  // get_field_state
};

}  // namespace

TEST(VideoPersistence, FramesComeBackAfterARestartAndABrokenQueueFileIsReported) {
    TempDir dir;
    const fs::path frame_dir =
        fs::canonical(dir.path()) / "home" / "Pictures" / "Spotgrammer" / "amateur_left";
    const fs::path queue_file = frame_dir / "queue_state.json";
    std::vector<std::string> frames;
    std::vector<Seen> left(3);

    {
        auto c = start(dir, "run1.txt");
        const json info = c->call("select_video");
        ASSERT_TRUE(info.is_object()) << info.dump();
        EXPECT_EQ(info["stem"], "amateur_left");
        EXPECT_EQ(info["frame_dir"], frame_dir.string());
        EXPECT_EQ(info["captured"], json::array());
        const json cap = c->call("auto_capture_frames", {0.0, 1.0, 3});
        ASSERT_EQ(cap["extracted_count"], 3) << cap.dump();
        for (const auto& f : cap["captured"]) frames.push_back(f["path"]);
        ASSERT_EQ(frames, (std::vector<std::string>{(frame_dir / "frame_0000000.jpg").string(),
                                                    (frame_dir / "frame_0001000.jpg").string(),
                                                    (frame_dir / "frame_0002000.jpg").string()}));

        // Frame 1: players by hand, landmarks, the fit, a manual diagram
        // position and both arrows.
        c->call("load_image", {frames[0]});
        for (const auto& [x, y, colour] :
             {std::tuple{900.0, 1100.0, "green"}, std::tuple{1600.0, 950.0, "red"},
              std::tuple{2300.0, 1300.0, "green"}})
            ASSERT_FALSE(c->call("add_player", {x, y, colour}).contains("error"));
        for (const auto& l : kLandmarks)
            ASSERT_FALSE(c->call("set_landmark", {l.name, l.x, l.y}).contains("error"));
        const json fit = c->call("compute_user_homography");
        ASSERT_EQ(fit["ok"], true) << fit.dump();
        ASSERT_EQ(fit["players"].size(), 3u);
        EXPECT_EQ(c->call("move_player_on_field", {1, 30.5, 20.25}), kEdited);
        EXPECT_EQ(c->call("set_arrow_position", {"a", 70.0, 5.0}), kEdited);
        EXPECT_EQ(c->call("set_arrow_position", {"b", 20.0, 60.0}), kEdited);

        // Frame 2 inherits: carried players, then one moved, one added and
        // an arrow moved.
        const json f2 = c->call("load_image", {frames[1], true});
        ASSERT_EQ(f2["players"].size(), 3u);
        EXPECT_TRUE(f2["players"][0]["carried_over"].get<bool>());
        EXPECT_EQ(f2["ghosts"].size(), 3u);
        EXPECT_TRUE(f2["prev_frame_overlay_b64"].is_string());
        c->call("move_player", {0, 950.0, 1120.0});
        ASSERT_FALSE(c->call("add_player", {1200.0, 1500.0, "red"}).contains("error"));
        EXPECT_EQ(c->call("set_arrow_position", {"a", 60.0, 8.0}), kEdited);

        // Frame 3 inherits from frame 2 and is left as carried.
        const json f3 = c->call("load_image", {frames[2], true});
        ASSERT_EQ(f3["players"].size(), 4u);
        EXPECT_EQ(f3["ghosts"].size(), 4u);

        // What each frame shows when revisited (leaving frame 3 stores it).
        for (int i : {0, 1, 2}) {
            left[i].state = c->call("load_image", {frames[i]});
            left[i].field = c->call("get_field_state");
        }
        EXPECT_EQ(left[0].state["players"][0]["label"], "1");
        EXPECT_EQ(left[1].state["players"][0]["foot_x"], 950);
        EXPECT_FALSE(left[1].state["players"][0]["carried_over"].get<bool>());
        EXPECT_TRUE(left[1].state["players"][1]["carried_over"].get<bool>());
        EXPECT_EQ(left[1].state["players"][3]["label"], "4");
        EXPECT_DOUBLE_EQ(left[0].field["players"][1]["field_x"].get<double>(), 30.5);
        EXPECT_DOUBLE_EQ(left[1].field["arrows"]["a"]["cx"].get<double>(), 60.0);
        EXPECT_DOUBLE_EQ(left[0].field["arrows"]["a"]["cx"].get<double>(), 70.0);
        for (int i : {1, 2}) {
            EXPECT_FALSE(left[i].state["ghosts"].empty()) << i;
            EXPECT_TRUE(left[i].state["prev_frame_overlay_b64"].is_string()) << i;
        }
        for (const auto& s : left) {
            EXPECT_TRUE(s.state["has_homography"].get<bool>());
            EXPECT_EQ(s.state["landmarks"].size(), std::size(kLandmarks));
        }
        EXPECT_EQ(c->finish(), 0);
    }

    // The queue file holds the three frames under their paths.
    const std::string saved_text = slurp(queue_file);
    const json saved = json::parse(saved_text, nullptr, false);
    ASSERT_TRUE(saved.is_object());
    EXPECT_EQ(saved["version"], 1);
    std::vector<std::string> keys;
    for (const auto& [k, v] : saved["frames"].items()) keys.push_back(k);
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, frames);

    // A new process reopens the video: every frame as it was left, without
    // ghosts and overlay.
    {
        auto c = start(dir, "run2.txt");
        const json info = c->call("select_video");
        ASSERT_EQ(info["captured"].size(), 3u) << info.dump();
        const std::string log = slurp(dir.path() / "run2.txt");
        EXPECT_NE(log.find("[session] restored 3 frame state(s) from queue_state.json\n"),
                  std::string::npos)
            << log;
        for (int i : {0, 1, 2}) {
            const json st = c->call("load_image", {frames[i]});
            expect_same_frame(st, left[i].state, i);
            EXPECT_EQ(st["ghosts"], json::array()) << i;
            EXPECT_EQ(st["prev_frame_overlay_b64"], nullptr) << i;
            std::map<std::string, std::string> pa, pb;
            EXPECT_EQ(without_pictures(c->call("get_field_state"), &pa),
                      without_pictures(left[i].field, &pb))
                << "frame " << i;
            EXPECT_TRUE(pa == pb) << "pitch picture of frame " << i;
        }
        const std::string log2 = slurp(dir.path() / "run2.txt");
        EXPECT_NE(log2.find("[cache] restored frame_0001000.jpg (4 players, 6 landmarks)"),
                  std::string::npos)
            << log2;
        EXPECT_EQ(c->finish(), 0);
    }
    // Leaving the frames stored them again: homographies, landmarks and
    // players written back exactly as they were read.
    EXPECT_TRUE(slurp(queue_file) == saved_text);

    // Cut the queue file in the middle: reported, kept beside under a name of
    // its own, nothing restored, the video opens with its frames, and the
    // next write starts a new queue file.
    const std::string whole = slurp(queue_file);
    ASSERT_GT(whole.size(), 100u);
    fs::resize_file(queue_file, whole.size() / 2);
    {
        auto c = start(dir, "run3.txt");
        const json info = c->call("select_video");
        ASSERT_EQ(info["captured"].size(), 3u) << info.dump();
        EXPECT_TRUE(info["url"].is_string());
        const std::string log = slurp(dir.path() / "run3.txt");
        const auto at = log.find("[session] load failed: ");
        ASSERT_NE(at, std::string::npos) << log;
        EXPECT_GT(log.find('\n', at), at + 23) << "the reason follows";
        EXPECT_EQ(log.find("[session] restored"), std::string::npos) << log;
        EXPECT_NE(info.value("warning", "").find("queue_state.damaged-"), std::string::npos)
            << info.dump();

        const json fresh = c->call("load_image", {frames[1]});
        EXPECT_EQ(fresh["players"], json::array());
        EXPECT_EQ(fresh["landmarks"], json::array());
        EXPECT_FALSE(fresh["has_homography"].get<bool>());
        c->call("load_image", {frames[0]});
        const json rewritten = json::parse(slurp(queue_file), nullptr, false);
        ASSERT_TRUE(rewritten.is_object());
        EXPECT_EQ(rewritten["version"], 1);
        EXPECT_EQ(rewritten["frames"].size(), 1u);
        EXPECT_TRUE(rewritten["frames"].contains(frames[1]));
        EXPECT_EQ(c->finish(), 0);
    }
    std::vector<std::string> kept;
    for (const auto& n : test_support::names_in(frame_dir))
        if (n.rfind("queue_state.damaged-", 0) == 0) kept.push_back(n);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(slurp(frame_dir / kept[0]), whole.substr(0, whole.size() / 2));
}
