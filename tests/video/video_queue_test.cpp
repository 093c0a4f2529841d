/*
 * Exercises a queue that keeps a video's captured frame paths in clip order beside a cache of
 * snapshots keyed by path. Frames and snapshots go in, then the tests remove, clear and switch
 * videos, and pass the cache through a file into a second queue. The first test uses bare path
 * strings, with no files behind them; the other two work in temporary folders.
 */
#include "video/video_queue.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using video::VideoQueue;

namespace {
model::FrameSnapshot snap_with_next_id(int id) {
    model::FrameSnapshot s;
    s.next_id = id;
    return s;
}
}  // namespace

TEST(VideoQueue, FramesStayInClipOrderOnceEachAndLeaveWithTheirState) {
    VideoQueue q;
    q.set(fs::path("/v/match.mp4"), fs::path("/p/match"), {});
    // Out of order, with 500 ms repeated across the two calls, so the expected list proves both
    // sorting and merging of duplicates.
    q.add_frames({"/p/match/frame_0002000.jpg", "/p/match/frame_0000500.jpg"});
    q.add_frames({"/p/match/frame_0000500.jpg", "/p/match/frame_0010000.jpg"});
    const std::vector<std::string> expected = {
        "/p/match/frame_0000500.jpg", "/p/match/frame_0002000.jpg", "/p/match/frame_0010000.jpg"};
    EXPECT_EQ(q.frames(), expected);

    q.cache("/p/match/frame_0002000.jpg", snap_with_next_id(4));
    q.cache("/photos/a.jpg", snap_with_next_id(7));  // a photo outside the video
    // Removal must drop the snapshot with the path, or a new capture at the same millisecond would
    // pick up the old state.
    q.remove_frame("/p/match/frame_0002000.jpg");
    EXPECT_EQ(q.frames().size(), 2u);
    EXPECT_EQ(q.cached("/p/match/frame_0002000.jpg"), nullptr);

    q.cache("/p/match/frame_0000500.jpg", snap_with_next_id(2));
    q.clear_frames(fs::path("/p/match"));
    EXPECT_TRUE(q.frames().empty());
    EXPECT_EQ(q.cached("/p/match/frame_0000500.jpg"), nullptr);
    ASSERT_NE(q.cached("/photos/a.jpg"), nullptr);
    EXPECT_EQ(q.cached("/photos/a.jpg")->next_id, 7);

    // Opening another video starts an empty cache; set() keeps it.
    q.set(fs::path("/v/b.mp4"), fs::path("/p/b"), {});
    EXPECT_NE(q.cached("/photos/a.jpg"), nullptr);
    q.open(fs::path("/v/b.mp4"), fs::path("/p/b"), {});
    EXPECT_EQ(q.cached("/photos/a.jpg"), nullptr);
}

TEST(VideoQueue, QueueFileOnlyWithAnOpenVideoAndReadBackIntoTheCache) {
    test_support::TempDir dir;
    VideoQueue q;
    // This path lies outside the folder set below, yet its snapshot must still reach the file and
    // the restored queue.
    q.cache("/p/x/frame_0000000.jpg", snap_with_next_id(3));
    EXPECT_FALSE(q.queue_file_write());
    EXPECT_FALSE(q.open_frame_dir());

    q.set(fs::path("/v/x.mp4"), dir.path(), {});
    const auto w = q.queue_file_write();
    ASSERT_TRUE(w);
    EXPECT_EQ(w->file, dir.path() / "queue_state.json");
    VideoQueue::write(*w);

    std::vector<video::QueueEntry> read;
    ASSERT_EQ(video::read_queue_file(w->file, read), 1);
    VideoQueue other;
    other.restore(std::move(read));
    ASSERT_NE(other.cached("/p/x/frame_0000000.jpg"), nullptr);
    EXPECT_EQ(other.cached("/p/x/frame_0000000.jpg")->next_id, 3);
}

TEST(VideoQueue, PurgeTakesFramesAndQueueFileAndTheFolderOnlyWhenEmpty) {
    test_support::TempDir dir;
    const fs::path folder = dir.path() / "match";
    for (bool with_other_file : {false, true}) {
        fs::create_directories(folder);
        for (const char* name : {"frame_0000000.jpg", "frame_0000500.jpg", "queue_state.json"})
            std::ofstream(folder / name) << "x";
        if (with_other_file) std::ofstream(folder / "notes.txt") << "keep";
        VideoQueue::purge_folder(folder);
        // On the first pass the folder holds only frames and the queue file, so it goes too;
        // notes.txt keeps it alive on the second.
        EXPECT_EQ(fs::exists(folder), with_other_file);
        if (with_other_file) {
            EXPECT_TRUE(fs::exists(folder / "notes.txt"));
            EXPECT_FALSE(fs::exists(folder / "frame_0000000.jpg"));
            EXPECT_FALSE(fs::exists(folder / "queue_state.json"));
        }
    }
    EXPECT_NO_THROW(VideoQueue::purge_folder(dir.path() / "missing"));
}
