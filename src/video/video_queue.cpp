#include "video/video_queue.hpp"

#include <algorithm>
#include <system_error>

#include "diagnostics/diagnostics.hpp"
#include "io/error_text.hpp"
#include "io/files.hpp"
#include "io/user_folders.hpp"
#include "video/frame_folder.hpp"

namespace video {
namespace fs = std::filesystem;

fs::path VideoQueue::frame_dir_for(const fs::path& video) {
    return io::user_pictures_dir() / "Spotgrammer" / io::folder_name_for(video);
}

void VideoQueue::open(fs::path video, fs::path frame_dir, std::vector<std::string> frames) {
    set(std::move(video), std::move(frame_dir), std::move(frames));
    cache_.clear();
}

void VideoQueue::set(std::optional<fs::path> video, std::optional<fs::path> frame_dir,
                     std::vector<std::string> frames) {
    video_ = std::move(video);
    frame_dir_ = std::move(frame_dir);
    frames_ = std::move(frames);
}

void VideoQueue::clear() {
    video_.reset();
    frame_dir_.reset();
    frames_.clear();
    cache_.clear();
}

std::optional<fs::path> VideoQueue::open_frame_dir() const {
    if (!video_) return std::nullopt;
    return frame_dir_;
}

void VideoQueue::add_frames(const std::vector<std::string>& paths) {
    for (const auto& p : paths)
        if (std::find(frames_.begin(), frames_.end(), p) == frames_.end()) frames_.push_back(p);
    sort_frame_files(frames_);
}

void VideoQueue::remove_frame(const std::string& key) {
    frames_.erase(std::remove(frames_.begin(), frames_.end(), key), frames_.end());
    cache_.erase(key);
}

void VideoQueue::clear_frames(const fs::path& folder) {
    frames_.clear();
    std::vector<std::string> doomed;
    for (const auto& [key, snap] : cache_)
        if (inside_frame_folder(key, folder)) doomed.push_back(key);
    for (const auto& key : doomed) cache_.erase(key);
}

void VideoQueue::cache(const std::string& key, model::FrameSnapshot snap) {
    cache_.set(key, std::move(snap));
}

std::optional<fs::path> VideoQueue::queue_file() const {
    if (!video_ || !frame_dir_) return std::nullopt;
    return *frame_dir_ / QUEUE_STATE_FILE;
}

std::optional<QueueFileWrite> VideoQueue::queue_file_write() const {
    auto file = queue_file();
    if (!file) return std::nullopt;
    return QueueFileWrite{*file, queue_file_text(video_, cache_.entries())};
}

void VideoQueue::restore(std::vector<QueueEntry> entries) {
    for (auto& entry : entries) cache_.set(entry.first, std::move(entry.second));
}

std::optional<std::string> VideoQueue::write(const QueueFileWrite& w) {
    try {
        io::write_file_atomically(w.file, w.text);
    } catch (const std::exception& e) {
        diag::print("[session] save failed: {}", e.what());
        return "Could not save the frames' edits to " + std::string(QUEUE_STATE_FILE) + ": " +
               io::reason_of(e);
    }
    return std::nullopt;
}

void VideoQueue::purge_folder(const fs::path& dir) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return;
    std::vector<fs::path> doomed;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (is_frame_file_name(name)) doomed.push_back(entry.path());
    }
    doomed.push_back(dir / QUEUE_STATE_FILE);
    for (const auto& p : doomed) {
        std::error_code rm;
        fs::remove(p, rm);  // already gone is fine
        if (rm && rm != std::errc::no_such_file_or_directory)
            throw fs::filesystem_error("remove", p, rm);
    }
    std::error_code rmdir;
    if (fs::is_empty(dir, rmdir)) fs::remove(dir, rmdir);
}

}  // namespace video
