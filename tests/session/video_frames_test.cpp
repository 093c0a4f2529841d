// Video frames worked on one after the other: a person the user deleted is
// not added back by following on the frames carried on from there (until
// undo brings him back), a frame opened before the pitch was fitted still
// takes the players carried over to it, and the animation leaves out frames
// with nobody on them, saying so.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <sstream>

#include "session/api.hpp"
#include "session/operations.hpp"
#include "session_fixtures.hpp"
#include "support/capture_diag.hpp"
#include "support/edit_frame.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using people::Player;
using session::Api;
using session::json;
using namespace test_support;

namespace {

Player dot(int id, cv::Point foot, const char* role, const char* label, bool carried) {
    Player p;
    p.id = id;
    p.foot = foot;
    p.role = role;
    if (*label) p.label = label;
    p.team_color = people::palette_color(std::string(role) == "team_a" ? "green" : "blue");
    if (carried) p.carried_over = true;
    return p;
}

// Frames of a video in a folder of their own: flat grass, so that the
// alignment finds nothing and carries over unchanged.
struct Frames {
    TempDir dir;
    fs::path folder, video;
    std::vector<std::string> paths;
    explicit Frames(int n) {
        folder = fs::canonical(dir.path());
        video = folder / "clip.mp4";
        for (int i = 0; i < n; ++i) {
            const fs::path p = folder / fmt::format("frame_{:07d}.jpg", 500 * i);
            cv::imwrite(p.string(), cv::Mat(600, 800, CV_8UC3, cv::Scalar(40, 130, 45)));
            paths.push_back(p.string());
        }
    }
    // The frames as the open video's queue, on a 105 x 68 m pitch.
    void open_in(Api& api) const {
        api.update_settings({{"pitch_w", 105}, {"pitch_h", 68}});
        api.set_video_queue(video, folder, paths);
    }
};

}  // namespace

TEST(VideoFrames, ADeletedPersonStaysDeletedOnTheFramesFollowedFromThere) {
    auto s = std::make_shared<ScriptState>();
    s->full = {1000, 800};
    const auto one_moved = box_at(330, 310, 0.9), coach = box_at(100, 700, 0.85);
    s->boxes = {one_moved, coach};
    // A fitted photo of the two with the given dots on it.
    auto session = [&](std::vector<Player> dots) {
        auto api = std::make_unique<Api>(Api::WindowAccessor{}, std::nullopt, scripted_factory(s));
        give_photo(*api, painted_photo(s->full, {{one_moved, "green"}, {coach, "green"}}));
        api->update_settings({{"refs", 0}, {"pitch_w", 105}, {"pitch_h", 68}});
        edit_frame(*api, [&](model::FrameSnapshot& f) {
            f.homography = cv::Matx33d::eye();
            f.next_id = static_cast<int>(dots.size());
            f.players = std::move(dots);
        });
        return api;
    };
    auto owner = session({dot(0, {300, 300}, "team_a", "1", true)});
    Api& api = *owner;
    json r = session::dispatch(api, "follow_players", json::array());
    ASSERT_EQ(r["added"], 1) << r.dump();  // the coach, found beside the pitch
    const int coach_id = api.frame_state().players.back().id.value();
    session::dispatch(api, "delete_player", json::array({coach_id}));
    ASSERT_EQ(api.frame_state().dismissed.size(), 1u);

    // The next frame, as carry-over leaves it: "1" to follow, the coach
    // still standing there.
    auto again = [&] {
        edit_frame(api, [](model::FrameSnapshot& f) { f.players[0].carried_over = true; });
        return session::dispatch(api, "follow_players", json::array());
    };
    r = again();
    EXPECT_EQ(r["followed"], 1);
    EXPECT_EQ(r["added"], 0) << "the deleted coach is not added back";
    EXPECT_EQ(api.frame_state().players.size(), 1u);

    // Undo of the deletion brings him back, and with him his place.
    auto second = session(
        {dot(0, {300, 300}, "team_a", "1", false), dot(1, {100, 700}, "team_a", "2", false)});
    Api& fresh = *second;
    session::dispatch(fresh, "delete_player", json::array({1}));
    session::dispatch(fresh, "undo", json::array());
    EXPECT_TRUE(fresh.frame_state().dismissed.empty());
    EXPECT_EQ(fresh.frame_state().players.size(), 2u);
}

TEST(VideoFrames, TheDeletedAndTheCarriedGoOnToTheNextFrameAndAnEmptyFrameTakesThem) {
    Frames frames(3);
    Api api;
    frames.open_in(api);
    // The second frame is opened before any pitch is fitted and left empty.
    api.load_image(frames.paths[1], true);
    api.load_image(frames.paths[0], false);
    EXPECT_TRUE(api.is_frame_cached(frames.paths[1]));
    edit_frame(api, [](model::FrameSnapshot& f) {
        f.homography =
            cv::Matx33d(12, 0, 0, 0, 12, 0, 0, 0, 1) * cv::Matx33d(0.1, 0, 0, 0, 0.1, 0, 0, 0, 1);
        f.players = {dot(0, {300, 300}, "team_a", "1", false),
                     dot(1, {500, 200}, "team_b", "A", false)};
        f.next_id = 2;
        f.dismissed = {{10, 40}};
    });
    // Now with the players carried: the empty visit does not stand in the way.
    const json state = api.load_image(frames.paths[1], true);
    ASSERT_FALSE(state.contains("error")) << state.dump().substr(0, 200);
    const auto second = api.frame_state();
    ASSERT_EQ(second.players.size(), 2u);
    EXPECT_TRUE(second.players[0].is_carried_over());
    EXPECT_EQ(second.players[0].label, "1");
    EXPECT_EQ(second.dismissed, std::vector<cv::Point2d>({{10, 40}}));
    // A frame with work on it is not overwritten by carrying.
    edit_frame(api, [](model::FrameSnapshot& f) { f.players.pop_back(); });
    api.load_image(frames.paths[0], false);
    api.load_image(frames.paths[1], true);
    EXPECT_EQ(api.frame_state().players.size(), 1u);
}

TEST(VideoFrames, TheAnimationLeavesOutFramesWithNobodyOnThem) {
    Frames frames(4);
    Api api;
    frames.open_in(api);
    model::FrameSnapshot fitted;
    fitted.homography = cv::Matx33d(1.2, 0, 0, 0, 1.2, 0, 0, 0, 1);
    fitted.players = {dot(0, {300, 300}, "team_a", "1", false)};
    api.cache_frame_state(frames.paths[0], fitted);
    api.cache_frame_state(frames.paths[1], model::FrameSnapshot{});  // opened before the fit
    api.cache_frame_state(frames.paths[3], fitted);
    CaptureDiag log;
    const json r = api.export_sequence(10);
    ASSERT_FALSE(r.contains("error")) << r.dump();
    EXPECT_EQ(r["skipped"], 1);
    EXPECT_EQ(r["format"], "gif");
    // Frames 0 and 3, 1.5 s apart, at 10 fps: 15 steps and 25 held.
    EXPECT_EQ(r["frames"], 15 + 1 + 25);
    EXPECT_EQ(log.lines().at(0), "[export] left out 1 frame(s) with nobody on the pitch");
    // Nothing left but one frame: refused, saying why.
    api.cache_frame_state(frames.paths[3], model::FrameSnapshot{});
    const json refused = api.export_sequence(10);
    ASSERT_TRUE(refused.contains("error"));
    EXPECT_NE(refused["error"].get<std::string>().find("nobody on the pitch"), std::string::npos);
    // An MP4 of the same pictures beside the GIF; an unknown format is refused.
    api.cache_frame_state(frames.paths[3], fitted);
    const json mp4 = api.export_sequence(10, "mp4");
    ASSERT_FALSE(mp4.contains("error")) << mp4.dump();
    EXPECT_EQ(mp4["codec"], "h264");
    EXPECT_EQ(fs::path(mp4["path"].get<std::string>()).filename(), "animation_01.mp4");
    EXPECT_EQ(mp4["frames"], r["frames"]);
    EXPECT_EQ(api.export_sequence(10, "avi"),
              json({{"error", "Unknown animation format: avi; choose gif or mp4."}}));
}

TEST(VideoFrames, APhotoExportsItsOneFrameOfPositions) {
    Api api;
    EXPECT_EQ(api.export_positions(), json({{"error", "No image loaded."}}));
    give_photo(api, cv::Mat(400, 600, CV_8UC3, cv::Scalar(40, 130, 45)), "/any/where/match.jpg");
    api.update_settings({{"pitch_w", 105}, {"pitch_h", 68}});
    edit_frame(api, [](model::FrameSnapshot& f) {
        f.homography = cv::Matx33d(1.2, 0, 0, 0, 1.2, 0, 0, 0, 1);  // 10 px a metre
        f.players = {dot(0, {300, 300}, "team_a", "7", false),
                     dot(1, {500, 100}, "team_b", "C", true)};
    });
    const json r = api.export_positions();
    ASSERT_TRUE(r.contains("path")) << r.dump();
    EXPECT_EQ(fs::path(r["path"].get<std::string>()).filename(), "match_positions.csv");
    EXPECT_EQ(fs::path(r["path"].get<std::string>()).parent_path().filename(), "match");
    EXPECT_EQ(r["rows"], 2);
    std::ifstream in(r["path"].get<std::string>());
    std::stringstream text;
    text << in.rdbuf();
    // A photo has no time in a clip; the dots stand where its diagram puts them.
    EXPECT_EQ(text.str(),
              "time_s,frame,label,role,team_color,x_m,y_m,checked\n"
              ",0,7,team_a,green,30.00,38.00,true\n"
              ",0,C,team_b,blue,50.00,58.00,false\n");
    const json doc = json::parse(std::ifstream(r["json_path"].get<std::string>()), nullptr, false);
    ASSERT_EQ(doc["frames"].size(), 1u);
    EXPECT_TRUE(doc["frames"][0]["time_s"].is_null());
    EXPECT_EQ(doc["frames"][0]["people"][1]["checked"], false);
}
