// A whole clip in one step, through `spotgrammer --headless` on the real
// amateur clip with the real detector: the first frame calibrated from the
// clip's annotated points, then process_clip over six frames 0.5 s apart.
// Cancelled half way it keeps the frames done, with the queue file readable;
// run again it does the rest; undo takes that run back and redo brings it
// again; a third run finds nothing to do and duplicates nothing. The positions
// export matches the frames' diagrams, and the run's figures hold their floors
// (measured: bench/clip).
#include "support/clip_run.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "support/json_file.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::HeadlessClient;

namespace {

std::vector<std::string> lines_of(const fs::path& file) {
    std::ifstream in(file);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

std::vector<std::string> split(const std::string& line) {
    std::vector<std::string> out;
    std::stringstream ss(line);
    for (std::string field; std::getline(ss, field, ',');) out.push_back(field);
    if (!line.empty() && line.back() == ',') out.emplace_back();
    return out;
}

// The frames of the queue with a state in the queue file.
std::set<std::string> stored_frames(const fs::path& queue_file) {
    std::set<std::string> out;
    const json doc = test_support::read_json_file(queue_file);
    for (auto it = doc["frames"].begin(); it != doc["frames"].end(); ++it)
        if (!it.value()["players"].empty()) out.insert(fs::path(it.key()).filename().string());
    return out;
}

}  // namespace

TEST(ClipRun, CancelKeepsTheFramesDoneAndAgainDoesTheRestOnceWithOneUndo) {
    test_support::TempDir tmp;
    const fs::path clip = test_support::data_dir() / "video" / "amateur_left.mp4";
    const json ann = test_support::read_json_file(test_support::data_dir() / "video" /
                                                  "amateur_annotations.json");
    HeadlessClient client(test_support::spotgrammer_program(), tmp.path() / "home",
                          tmp.path() / "stderr.txt");
    client.set_dialog_answerer([&](const json&) { return json{{"paths", {clip.string()}}}; });
    test_support::set_amateur_match(client);
    client.call("select_video");
    // Without a fitted first frame there is nothing to follow from.
    EXPECT_TRUE(client.call("process_clip", {0, 0.5, 6}).contains("error"));
    const json first = client.call("auto_capture_frames", {0, 0.5, 1});
    client.call("load_image", {first["captured"][0]["path"]});
    ASSERT_FALSE(
        test_support::calibrate_from_annotations(client, ann["images"][0]).contains("error"));

    // Cancelled once two frames are done: those stay, and the file reads.
    const int run = client.send("process_clip", {0, 0.5, 6});
    for (int i = 0; i < 600; ++i) {
        const json p = client.call("get_clip_progress");
        if (p["stage"] == "processing" && p["done"].get<int>() >= 2) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(client.call("cancel_clip")["running"], true);
    const json cancelled = client.wait(run).body["result"];
    ASSERT_EQ(cancelled["ok"], true) << cancelled.dump().substr(0, 400);
    EXPECT_EQ(cancelled["cancelled"], true);
    const int done = cancelled["frames"];
    EXPECT_GE(done, 2);
    EXPECT_LT(done, 6);
    EXPECT_EQ(client.call("get_clip_progress")["running"], false);
    const fs::path dir = tmp.path() / "home" / "Pictures" / "Spotgrammer" / "amateur_left";
    const fs::path queue_file = dir / "queue_state.json";
    EXPECT_EQ(stored_frames(queue_file).size(), static_cast<std::size_t>(done));
    // The run ends on the frame that was open, with the run to undo.
    EXPECT_EQ(fs::path(cancelled["state"]["image_path"].get<std::string>()).filename(),
              "frame_0000000.jpg");
    EXPECT_EQ(cancelled["can_undo"], true);

    // Again: the frames done are kept, the rest processed.
    const json rest = client.call("process_clip", {0, 0.5, 6});
    ASSERT_EQ(rest["ok"], true) << rest.dump().substr(0, 400);
    EXPECT_EQ(rest["cancelled"], false);
    EXPECT_EQ(rest["frames"], 6);
    EXPECT_EQ(rest["processed"], 6 - done);
    EXPECT_EQ(stored_frames(queue_file).size(), 6u);

    std::vector<std::string> frames;
    const json info = client.call("get_video_info");
    for (const auto& f : info["captured"]) frames.push_back(f["path"]);
    ASSERT_EQ(frames.size(), 6u);

    // One undo takes that run back, file and all; redo brings it again.
    client.call("undo");
    EXPECT_EQ(stored_frames(queue_file).size(), static_cast<std::size_t>(done));
    client.call("redo");
    EXPECT_EQ(stored_frames(queue_file).size(), 6u);
    const auto after = test_support::read_clip_frames(client, frames);

    // A third run has nothing to do: the same frames, the same dots.
    const json again = client.call("process_clip", {0, 0.5, 6});
    EXPECT_EQ(again["processed"], 0);
    EXPECT_EQ(again["frames"], 6);
    const json info2 = client.call("get_video_info");
    EXPECT_EQ(info2["captured"].size(), 6u);
    const auto twice = test_support::read_clip_frames(client, frames);
    for (std::size_t k = 0; k < frames.size(); ++k) {
        EXPECT_EQ(twice[k].players, after[k].players) << frames[k];
        std::set<std::string> labels;
        for (const auto& p : after[k].players) {
            if (!p["label"].is_string()) continue;
            EXPECT_TRUE(labels.insert(p["label"].get<std::string>()).second)
                << "label twice on " << frames[k];
        }
    }

    // Positions: one row per dot per frame, where each frame's diagram puts it.
    const json exported = client.call("export_positions");
    ASSERT_TRUE(exported.contains("path")) << exported.dump();
    const auto csv = lines_of(exported["path"].get<std::string>());
    ASSERT_FALSE(csv.empty());
    EXPECT_EQ(csv[0], "time_s,frame,label,role,team_color,x_m,y_m,checked");
    const json doc = test_support::read_json_file(exported["json_path"].get<std::string>());
    ASSERT_EQ(doc["frames"].size(), 6u);
    std::size_t row = 1;
    for (std::size_t k = 0; k < after.size(); ++k) {
        const auto& f = after[k];
        const json& people = doc["frames"][k]["people"];
        EXPECT_EQ(people.size(), f.players.size()) << frames[k];
        EXPECT_DOUBLE_EQ(doc["frames"][k]["time_s"].get<double>(), f.time_s);
        for (std::size_t i = 0; i < f.players.size() && i < people.size(); ++i, ++row) {
            const json& p = f.players[i];
            const json& q = people[i];
            ASSERT_LT(row, csv.size());
            const auto cells = split(csv[row]);
            ASSERT_EQ(cells.size(), 8u) << csv[row];
            EXPECT_EQ(cells[1], std::to_string(k));
            EXPECT_EQ(q["label"], p["label"]);
            EXPECT_EQ(cells[2], p["label"].is_string() ? p["label"].get<std::string>() : "");
            EXPECT_EQ(q["role"], p["role"]);
            EXPECT_EQ(q["checked"], !p["carried_over"].get<bool>());
            EXPECT_EQ(cells[7], p["carried_over"].get<bool>() ? "false" : "true");
            // The diagram draws a dot beyond the lines on their edge.
            ASSERT_TRUE(f.field.count(p["id"].get<long long>())) << p.dump() << " on " << frames[k];
            const cv::Point2d at = f.field.at(p["id"].get<long long>());
            const double x = q["x_m"], y = q["y_m"];
            EXPECT_NEAR(std::clamp(x, 0.3, 104.7), at.x, 0.0051) << csv[row];
            EXPECT_NEAR(std::clamp(y, 0.3, 67.7), at.y, 0.0051) << csv[row];
            EXPECT_NEAR(std::stod(cells[5]), x, 1e-9);
            EXPECT_NEAR(std::stod(cells[6]), y, 1e-9);
        }
    }
    EXPECT_EQ(row, csv.size()) << "one row per dot, no more";

    // Floors of the run's figures (bench/clip over 20 frames: corrections
    // 1.00 per labelled frame, 1.05 dots to check per frame, one label
    // change, no team flips; over these six frames none to correct, 1.2 to
    // check a frame).
    const auto score = test_support::score_clip(
        after,
        test_support::read_json_file(fs::path(SPOTGRAM_SOURCE_DIR) /
                                     "tests/fixtures/amateur_clip_people.json"),
        [](const std::string& line) { std::cout << "  " << line << "\n"; });
    EXPECT_EQ(score.labelled, 2) << "the frames at 0 and 2.5 s";
    EXPECT_LE(score.corrections(), 2);
    EXPECT_LE(score.to_check_per_frame(), 1.5);
    EXPECT_EQ(score.team_flips, 0);
    EXPECT_EQ(score.label_changes, 0);
    client.finish();
}
