// The open video's frame queue: the video, its frame folder, the captured
// frames in the order of the clip, and the editable state of every frame
// visited (the frame cache) with the queue file that keeps it across
// restarts. A plain value: the session guards it with its own lock, and does
// the file work (the queue file, the frame folder) outside that lock through
// the static functions here.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "io/ordered_map.hpp"
#include "model/frame_snapshot.hpp"
#include "video/queue_file.hpp"

namespace video {

// The frame cache: resolved path text -> snapshot, in insertion order (the
// queue file lists frames in that order).
using FrameCache = io::InsertionOrderedMap<model::FrameSnapshot>;

// The file of the frame cache, in the frame folder.
inline constexpr const char* QUEUE_STATE_FILE = "queue_state.json";

// A queue file to write: where, and the whole text.
struct QueueFileWrite {
    std::filesystem::path file;
    std::string text;
};

class VideoQueue {
  public:
    // The frame folder of a video: Pictures, "Spotgrammer", the video's stem.
    static std::filesystem::path frame_dir_for(const std::filesystem::path& video);

    // A newly opened video with the frames already in its folder; the cache
    // starts empty.
    void open(std::filesystem::path video, std::filesystem::path frame_dir,
              std::vector<std::string> frames);
    // The video, frame folder and frames as given; the cache stays.
    void set(std::optional<std::filesystem::path> video,
             std::optional<std::filesystem::path> frame_dir, std::vector<std::string> frames);
    // No video, no frames, an empty cache.
    void clear();

    const std::optional<std::filesystem::path>& video() const { return video_; }
    const std::optional<std::filesystem::path>& frame_dir() const { return frame_dir_; }
    // The frame folder while a video is open.
    std::optional<std::filesystem::path> open_frame_dir() const;
    const std::vector<std::string>& frames() const { return frames_; }

    // Adds frame files not yet queued and keeps the queue in the clip's order.
    void add_frames(const std::vector<std::string>& paths);
    // Forgets one frame (a resolved path) and its cached state.
    void remove_frame(const std::string& key);
    // Forgets every frame, and the cached states of frames in `folder`.
    void clear_frames(const std::filesystem::path& folder);

    // ---- frame cache ----------------------------------------------------------
    const model::FrameSnapshot* cached(const std::string& key) const { return cache_.find(key); }
    void cache(const std::string& key, model::FrameSnapshot snap);
    // Forgets a frame's cached state; the frame stays queued.
    void forget_state(const std::string& key) { cache_.erase(key); }
    // Runs `f` on every cached snapshot, in cache order.
    template <class F>
    void for_each_cached(F&& f) {
        for (const auto& entry : cache_.entries()) f(*cache_.find(entry.first));
    }

    // ---- queue file -----------------------------------------------------------
    // Where the queue file of the open video is; nothing without one.
    std::optional<std::filesystem::path> queue_file() const;
    // The queue file as it should be now; nothing without an open video.
    std::optional<QueueFileWrite> queue_file_write() const;
    // Takes the frames read from a queue file into the cache.
    void restore(std::vector<QueueEntry> entries);

    // Writes a queue file through a temporary file; a failure prints
    // "[session] save failed: …" and gives a sentence for the user.
    static std::optional<std::string> write(const QueueFileWrite& w);
    // Deletes the frame files and the queue file of a frame folder, then the
    // folder when it is empty. Files already gone are no error; any other
    // failure throws.
    static void purge_folder(const std::filesystem::path& dir);

  private:
    std::optional<std::filesystem::path> video_;
    std::optional<std::filesystem::path> frame_dir_;
    std::vector<std::string> frames_;  // absolute paths, in the clip's order
    FrameCache cache_;
};

}  // namespace video
