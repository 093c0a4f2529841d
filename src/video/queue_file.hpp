// The queue file beside a video's captured frames: the frame cache as JSON,
// so work on a sequence survives a restart.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/frame_snapshot.hpp"

namespace video {

using QueueEntry = std::pair<std::string, model::FrameSnapshot>;

// Player object of the queue file: every field a player keeps on a frame.
nlohmann::ordered_json player_to_json(const people::Player& p);

// Frame object of one snapshot, members in the file's fixed order. Ghosts
// and the previous-frame overlay are not written.
nlohmann::ordered_json snap_to_json(const model::FrameSnapshot& snap);

// Snapshot from a frame object. Throws std::runtime_error naming the bad
// member when the object cannot be converted.
model::FrameSnapshot snap_from_json(const nlohmann::ordered_json& j);

// The whole file text: version 1, the video path, one frame per entry in
// order. One space per nesting level, ASCII only.
std::string queue_file_text(const std::optional<std::filesystem::path>& video_path,
                            const std::vector<QueueEntry>& entries);

// Longest text a frame record may hold (a label, a role, a colour or
// landmark name): each is a word or two.
inline constexpr std::size_t MAX_RECORD_TEXT_BYTES = 256;

// Reads the file into `out` (frames in file order) and returns how many were
// read. A missing file reads nothing silently; an unreadable or non-JSON file
// prints "[session] load failed: …"; a frame that cannot be converted is
// skipped with "[session] skipping …". A file not read whole (damaged, of
// another version, or with a frame skipped) is renamed
// queue_state.damaged-{time}.json, so that the next write does not replace
// it, and `warning` gets a sentence for the user saying so.
int read_queue_file(const std::filesystem::path& file, std::vector<QueueEntry>& out,
                    std::string* warning = nullptr);

}  // namespace video
