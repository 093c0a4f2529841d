// Which files belong to a video's frame folder: the frame files the queue
// lists, deletes and purges, and the paths that count as inside the folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace video {

// "frame_*.jpg" (a file name, not a path).
bool is_frame_file_name(const std::string& name);

// The capture time in milliseconds that a frame file's name carries
// ("frame_{digits}.jpg"), if it is all digits.
std::optional<long long> frame_millis(const std::string& path);

// One frame of a series captured at a fixed interval: the video frame on
// screen at the series' time (the last one to start by then) and that time
// in whole milliseconds, which names the frame file.
struct CaptureTime {
    long long index = 0;
    long long ms = 0;
};

// The series start, start + interval, ... (`count` times, a negative start
// counted as 0) of a video at `fps` with `total` frames, up to its last
// frame. A capture by hand at the same play-head time names the same file.
// An interval shorter than one frame steps one frame.
std::vector<CaptureTime> capture_times(double start, double interval, long long count, double fps,
                                       long long total);

// Frame paths in the order of the video: by the milliseconds in the name
// ("frame_0001500.jpg"), which outgrow their seven digits after 2 h 46 min;
// names without a number after the numbered ones, by text.
bool frame_file_before(const std::string& a, const std::string& b);
void sort_frame_files(std::vector<std::string>& paths);

// The frame files directly in `dir` that are regular files, in the order of
// the video; an unreadable folder gives none.
std::vector<std::string> frame_files_in(const std::filesystem::path& dir);

// `path` (absolute, links resolved) lies below `folder` at any depth; the
// folder itself does not count.
bool inside_frame_folder(const std::string& path, const std::filesystem::path& folder);

// The folder of `file`, made absolute with links resolved, is
// `resolved_folder`. Throws what resolving throws.
bool directly_in_folder(const std::filesystem::path& file,
                        const std::filesystem::path& resolved_folder);

}  // namespace video
