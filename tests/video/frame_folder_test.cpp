/*
 * Checks how frame images are told apart from other files, how a folder of them is listed, and
 * which video frames a timed series picks. The checks on names and on lying inside a folder use
 * made-up paths that need not exist. Listing and direct membership run against a real temporary
 * folder with a link in it. The series cases go through one table, comparing the frame index and
 * the milliseconds of each capture.
 */
#include "video/frame_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.hpp"

namespace fs = std::filesystem;

TEST(FrameFolder, FrameFileNames) {
    // Prefix "frame_" and suffix ".jpg" decide, case included. What stands between them is not
    // looked at, so "frame_.jpg" counts although it names no time.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"frame_0001000.jpg", true}, {"frame_.jpg", true},        {"frame_x.jpg", true},
        {"frame.jpg", false},        {"frame_1.JPG", false},      {"frame_1.jpeg", false},
        {"xframe_1.jpg", false},     {"queue_state.json", false}, {"frame_1.jpg.tmp", false},
    };
    for (const auto& [name, frame] : cases)
        EXPECT_EQ(video::is_frame_file_name(name), frame) << name;
    // Reading the time is stricter than the name check: "frame_x.jpg" is a frame file but gives no
    // milliseconds. Leading zeros do not count, so 0012345 reads as 12345.
    EXPECT_EQ(video::frame_millis("/x/frame_0012345.jpg"), 12345);
    EXPECT_EQ(video::frame_millis("/x/frame_12.jpg.bak"), std::nullopt);
    EXPECT_EQ(video::frame_millis("/x/shot_0012345.jpg"), std::nullopt);
    EXPECT_EQ(video::frame_millis("/x/xframe_12.jpg"), std::nullopt);
    EXPECT_EQ(video::frame_millis("/x/frame_x.jpg"), std::nullopt);
}

TEST(FrameFolder, InsideMeansBelowTheFolderNotBesideIt) {
    const fs::path folder = "/home/u/Pictures/Spotgrammer/match";
    const std::vector<std::pair<std::string, bool>> cases = {
        {"/home/u/Pictures/Spotgrammer/match/frame_0000000.jpg", true},
        {"/home/u/Pictures/Spotgrammer/match/sub/frame_0000000.jpg", true},
        {"/home/u/Pictures/Spotgrammer/match", false},  // the folder itself
        {"/home/u/Pictures/Spotgrammer/match2/frame_0000000.jpg",
         false},  // a sibling sharing the prefix
        {"/home/u/Pictures/Spotgrammer/frame_0000000.jpg", false},
        {"/etc/passwd", false},
    };
    for (const auto& [path, inside] : cases)
        EXPECT_EQ(video::inside_frame_folder(path, folder), inside) << path;
}

TEST(FrameFolder, ListingAndDirectMembershipResolveLinks) {
    test_support::TempDir dir;
    // The temporary folder may itself be reached through a link, so the expected paths start from
    // its resolved form.
    const fs::path frames = fs::canonical(dir.path()) / "frames";
    fs::create_directories(frames / "frame_9.jpg");  // a folder with a frame's name is no frame
    for (const char* name : {"frame_0002000.jpg", "frame_0001000.jpg", "notes.txt", "frame_1.png"})
        std::ofstream(frames / name) << "x";
    // The later frame was created first, so this order shows that the list is sorted and not left
    // as the disk returns it.
    EXPECT_EQ(video::frame_files_in(frames),
              (std::vector<std::string>{(frames / "frame_0001000.jpg").string(),
                                        (frames / "frame_0002000.jpg").string()}));
    EXPECT_TRUE(video::frame_files_in(dir.path() / "missing").empty());

    // Past 2 h 46 min the milliseconds take eight digits: still in time order.
    for (const char* name : {"frame_10000000.jpg", "frame_9999999.jpg", "frame_x.jpg"})
        std::ofstream(frames / name) << "x";
    std::vector<std::string> names;
    for (const auto& p : video::frame_files_in(frames))
        names.push_back(fs::path(p).filename().string());
    // Sorted as text, "frame_10000000" would come before "frame_9999999". The number decides, and
    // a name without one goes last.
    EXPECT_EQ(names,
              (std::vector<std::string>{"frame_0001000.jpg", "frame_0002000.jpg",
                                        "frame_9999999.jpg", "frame_10000000.jpg", "frame_x.jpg"}));

    fs::create_directory_symlink(frames, dir.path() / "link");
    EXPECT_TRUE(video::directly_in_folder(dir.path() / "link" / "frame_0001000.jpg", frames));
    EXPECT_TRUE(video::directly_in_folder(frames / "not_yet_there.jpg", frames));
    // One level deeper is already outside here, whereas inside_frame_folder accepts subfolders.
    EXPECT_FALSE(video::directly_in_folder(frames / "frame_9.jpg" / "deeper.jpg", frames));
    EXPECT_FALSE(video::directly_in_folder(dir.path() / "frame_0001000.jpg", frames));
}

TEST(FrameFolder, ASeriesCapturesAtTheTimesItNames) {
    using T = std::vector<std::pair<long long, long long>>;  // (frame index, ms)
    // Start and interval are in seconds; total is the number of frames in the video, so the last
    // usable index is total - 1.
    struct Case {
        double start, interval;
        long long count;
        double fps;
        long long total;
        T want;
    };
    // The index is the time multiplied by fps, rounded down: 1.5 s at 25 fps is 37.5, so frame 37,
    // still named 1500 ms. A negative start counts as 0. A start past the end (20 s is frame 500
    // of 250), a count of 0 or an fps of 0 gives an empty series.
    const std::vector<Case> cases = {
        // 25 fps: 0.5 s lies inside frame 12 (0.48 to 0.52 s); named 500 ms.
        {0, 0.5, 4, 25, 250, {{0, 0}, {12, 500}, {25, 1000}, {37, 1500}}},
        {10, 0.5, 3, 30, 3000, {{300, 10000}, {315, 10500}, {330, 11000}}},
        // 29.97 fps: the names still step by 500 ms.
        {0, 0.5, 3, 30000.0 / 1001.0, 400, {{0, 0}, {14, 500}, {29, 1000}}},
        // The series stops at the last frame: 10.1 s would be frame 252.
        {9.5, 0.2, 10, 25, 250, {{237, 9500}, {242, 9700}, {247, 9900}}},
        // 0.29 s x 100 fps is 28.999...: still frame 29.
        {0.29, 1, 1, 100, 1000, {{29, 290}}},
        {-1, 0.5, 2, 10, 100, {{0, 0}, {5, 500}}},
        // An interval shorter than a frame steps one frame.
        {1, 0, 3, 10, 100, {{10, 1000}, {11, 1100}, {12, 1200}}},
        {20, 0.5, 3, 25, 250, {}},
        {0, 0.5, 0, 25, 250, {}},
        {0, 0.5, 3, 0, 250, {}},
    };
    for (const auto& c : cases) {
        T got;
        for (const auto& t : video::capture_times(c.start, c.interval, c.count, c.fps, c.total))
            got.emplace_back(t.index, t.ms);
        EXPECT_EQ(got, c.want) << c.start << " + " << c.interval << " x " << c.count << " at "
                               << c.fps << " fps";
    }
}
