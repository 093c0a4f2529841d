// Video intake: opening a video, its frame folder and frame queue, frames
// captured by the page or decoded here at a fixed interval, and deleting them.
// The video queue, shared with the locked calls, changes only under
// state_lock_, held briefly and never while a dialog is open.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <opencv2/imgcodecs.hpp>
#include <system_error>

#include "diagnostics/diagnostics.hpp"
#include "io/base64.hpp"
#include "io/files.hpp"
#include "io/user_folders.hpp"
#include "media_server/media_server.hpp"
#include "session/api.hpp"
#include "session/messages.hpp"
#include "session/page_numbers.hpp"
#include "video/clip_reader.hpp"
#include "video/frame_folder.hpp"

namespace session {
namespace fs = std::filesystem;

namespace {

json error(std::string msg) {
    return json{{"error", std::move(msg)}};
}

constexpr const char* kNoVideo = "No video loaded.";

// Shortest text that reads back as the same number, always with a decimal
// point or an exponent (0.5 -> "0.5", 2 -> "2.0").
std::string shortest_real(double v) {
    std::string s = fmt::format("{}", v);
    // Infinity and NaN print as "inf" and "nan", with neither a point nor an "e", so without these
    // two tests they would come out as "inf.0" and "nan.0".
    if (s.find_first_of(".eE") == std::string::npos && s.find("inf") == std::string::npos &&
        s.find("nan") == std::string::npos)
        s += ".0";
    return s;
}

}  // namespace

json Api::captured_frames_payload() const {
    // The paths are copied out first, so the address lookups below run outside the read.
    const std::vector<std::string> frames =
        data_.read([](const SessionState& s) { return s.queue.frames(); });
    auto& server = media_server::get_resource_server();
    json out = json::array();
    for (const auto& p : frames) {
        auto url = server.url_for(p);
        // A frame the server has no address for stays in the list with a null url, which keeps the
        // list in step with the queue.
        out.push_back(json{{"path", p}, {"url", url ? json(*url) : json(nullptr)}});
    }
    return out;
}

json Api::register_video(const std::string& path) {
    // Opens the video in the queue and returns the same record as get_video_info, plus a "warning"
    // when loading the queue file gave one. The frame folder is created before its path is
    // resolved; create_directories throws on failure, which leaves the server and the queue
    // untouched.
    const fs::path video = fs::path(io::resolved_key(fs::path(path)));
    const fs::path wanted_dir = video::VideoQueue::frame_dir_for(video);
    fs::create_directories(wanted_dir);
    const fs::path frame_dir = fs::path(io::resolved_key(wanted_dir));

    auto& server = media_server::get_resource_server();
    // Registered before get_video_info asks the server for the addresses of the video and its
    // frames.
    server.add_file(video.string());
    server.add_root(frame_dir.string());

    // Frames already in the folder go into the queue, so captures from an earlier opening come
    // back. The folder is listed before the lock is taken.
    const std::vector<std::string> frames = video::frame_files_in(frame_dir);
    std::string warning;
    {
        // Opening the queue and restoring its cached entries happen under one hold of the lock, so
        // no locked call sees the new video without them. The order matters: load_queue_state asks
        // the queue for its file, which belongs to the video just opened.
        std::lock_guard lock(state_lock_);
        data_.write([&](SessionState& s) { s.queue.open(video, frame_dir, frames); });
        load_queue_state(&warning);
    }
    json info = get_video_info();
    if (!warning.empty()) info["warning"] = warning;
    return info;
}

json Api::select_video() {
    const FileFilter videos{"Video Files", {"*.mp4", "*.mov", "*.m4v", "*.mkv"}};
    auto chosen = ask_open_path("Open video", {videos, ALL_FILES});
    // A cancelled dialog gives null instead of an error record, and the video open until now stays
    // as it is.
    if (!chosen) return nullptr;
    return register_video(*chosen);
}

json Api::get_video_info() {
    std::optional<fs::path> video, dir;
    // Both are taken in one read, so the folder belongs to the video it is reported with.
    data_.read([&](const SessionState& s) {
        video = s.queue.video();
        dir = s.queue.frame_dir();
    });
    if (!video) return nullptr;
    auto url = media_server::get_resource_server().url_for(video->string());
    json out;
    out["path"] = video->string();
    out["url"] = url ? json(*url) : json(nullptr);
    out["stem"] = video->stem().string();
    out["frame_dir"] = dir ? json(dir->string()) : json(nullptr);
    out["captured"] = captured_frames_payload();
    return out;
}

json Api::save_captured_frame(const std::string& data_url, double time_seconds) {
    const auto dir = data_.read([](const SessionState& s) { return s.queue.open_frame_dir(); });
    if (!dir) return error(kNoVideo);

    // What follows the first comma is decoded: "data:image/jpeg;base64,AAAA" leaves "AAAA". The
    // header before it is not looked at.
    const auto comma = data_url.find(',');
    if (comma == std::string::npos) return error("Bad frame payload: no comma in data URL");
    std::string why;
    auto bytes = io::decode_base64_lenient(std::string_view(data_url).substr(comma + 1), &why);
    if (!bytes) return error("Bad frame payload: " + why);
    // An empty picture would only become a frame that can never be opened.
    if (bytes->empty()) return error("Bad frame payload: no image data");

    // Casting NaN or infinity to an integer is undefined, so neither may reach the line below.
    // Unlike the other refusals here this one is an exception, not an error record.
    if (!std::isfinite(time_seconds))
        throw std::invalid_argument("time_seconds must be a finite number");
    // Rounded to the nearest millisecond, which names the file and is also what the reply reports:
    // 12.3456 s becomes 12346 ms and goes back as 12.346. Two captures in the same millisecond
    // share a file name, and the later one replaces the earlier.
    const long long ms = static_cast<long long>(std::nearbyint(time_seconds * 1000.0));
    const fs::path out = *dir / video::frame_file_name(ms);
    try {
        // Through a temporary file: a failed write never leaves half a
        // picture in place of an earlier capture.
        io::write_file_atomically(out, *bytes);
    } catch (const std::exception& e) {
        return error(std::string("Write failed: ") + e.what());
    }
    {
        // The picture is on disk before the queue lists it, so a failed write leaves the queue as
        // it was. The lock covers the queue change, not the decoding or the file write.
        std::lock_guard lock(state_lock_);
        data_.write([&](SessionState& s) { s.queue.add_frames({out.string()}); });
    }
    const double seconds = static_cast<double>(ms) / 1000.0;
    diag::print("[video] captured t={:.3f}s \u2192 {}", seconds, out.filename().string());
    json result;
    result["path"] = out.string();
    result["time_seconds"] = seconds;
    result["captured"] = captured_frames_payload();
    return result;
}

json Api::auto_capture_frames(const json& start_time_sec, const json& interval_sec,
                              const json& count_arg) {
    // Held for the whole series, file work included, so the queue cannot move to another video
    // between reading its folder and adding the frames.
    std::lock_guard lock(state_lock_);
    std::optional<fs::path> video, dir;
    data_.read([&](const SessionState& s) {
        video = s.queue.video();
        dir = s.queue.frame_dir();
    });
    if (!video || !dir) return error(kNoVideo);
    std::error_code ec;
    // With an error_code, exists returns false instead of throwing, so a path that cannot be
    // queried ends here as well.
    if (!fs::exists(*video, ec)) return error("Video file no longer exists.");

    // The operation table passes these three through unjudged (Kind::Any), so a wrong type, an
    // infinity or a NaN has to be caught here.
    const auto start = to_real(start_time_sec);
    const auto interval = to_real(interval_sec);
    const auto count = to_count(count_arg);
    if (!start || !interval || !count || !std::isfinite(*start) || !std::isfinite(*interval))
        return error("Bad start/interval/count.");

    video::ClipReader clip;
    if (auto why = clip.open(*video)) return error(*why);
    const double fps = clip.fps();
    // Each frame is the one on screen at the series' time and named by that
    // time, as a capture by hand at the same moment is.
    std::vector<std::string> written;
    // The times depend on the clip's frame rate and frame count, so they can be worked out only
    // once the clip is open.
    for (const auto& t : video::capture_times(*start, *interval, *count, fps, clip.frames())) {
        cv::Mat frame;
        // A failed read ends the series, but the frames written before it are kept and still join
        // the queue below.
        if (!clip.read(t.index, frame)) {
            diag::print("[auto-capture] read failed at frame {}", t.index);
            break;
        }
        const fs::path out = *dir / video::frame_file_name(t.ms);
        // A frame that cannot be written is left out; the series goes on.
        if (video::write_frame_file(out, frame)) written.push_back(out.string());
    }

    // The frames join the queue in one change after the loop. If none was written the reply is
    // still a success, with extracted_count 0.
    data_.write([&](SessionState& s) { s.queue.add_frames(written); });
    diag::print("[auto-capture] {} frames from t={:.2f}s, \u0394={}s (video fps={:.1f})",
                written.size(), *start, shortest_real(*interval), fps);
    json result;
    result["captured"] = captured_frames_payload();
    result["extracted_count"] = static_cast<long long>(written.size());
    // Two decimals for the page: 29.97003 becomes 29.97.
    result["fps"] = std::nearbyint(fps * 100.0) / 100.0;
    result["interval_sec"] = *interval;
    return result;
}

json Api::clear_captured_frames() {
    const auto dir = data_.read([](const SessionState& s) { return s.queue.open_frame_dir(); });
    if (!dir) return error(kNoVideo);
    long long removed = 0;
    for (const auto& p : video::frame_files_in(*dir)) {
        std::error_code ec;
        // remove returns false for a file that is already gone, so the count covers files deleted
        // by this call.
        if (fs::remove(p, ec) && !ec) ++removed;  // undeletable files are skipped
    }
    std::optional<std::string> save_error;
    {
        std::lock_guard lock(state_lock_);
        // The files were deleted before the lock was taken, and another video may be open by now,
        // so the queue is told which folder was emptied.
        data_.write([&](SessionState& s) { s.queue.clear_frames(*dir); });
        save_error = save_queue_state();
    }
    diag::print("[queue] cleared {} frame(s) from {}", removed, dir->string());
    json result;
    result["captured"] = json::array();
    result["removed"] = removed;
    // The files are gone by this point, so a queue file that could not be saved is reported beside
    // the result, not in place of it.
    if (save_error) result["save_error"] = *save_error;
    return result;
}

json Api::delete_captured_frame(const std::string& path) {
    // The resolved path serves for the folder checks, the removal and the queue entry alike, so
    // the file that is checked is the one that is deleted and dropped.
    const std::string target = io::resolved_key(fs::path(path));
    const auto dir = data_.read([](const SessionState& s) { return s.queue.open_frame_dir(); });
    if (!dir) return error(kNoVideo);
    if (!video::inside_frame_folder(target, *dir))
        return error("Refusing to delete file outside frame dir.");
    // Only a captured frame: never the queue file or anything else that
    // lies in the folder.
    const fs::path file(target);
    // Stricter than the test above: a file in a subfolder of the frame folder passes that one and
    // is stopped here.
    if (!video::directly_in_folder(file, fs::path(io::resolved_key(*dir))) ||
        !video::is_frame_file_name(file.filename().string()))
        return error("Refusing to delete " + echo_text(file.filename().string()) +
                     ": not a captured frame.");
    std::error_code ec;
    // symlink_status does not follow links, so a link is refused as "not a plain file" even when
    // it points at a picture. A missing file has a status too, which is how the two messages below
    // are told apart.
    const auto status = fs::symlink_status(target, ec);
    if (!fs::is_regular_file(status)) {
        if (fs::exists(status))
            return error("Delete failed: " + echo_text(file.filename().string()) +
                         " is not a plain file.");
        return error("Frame not found: " + echo_text(file.filename().string()));
    }
    ec.clear();
    // The return value is ignored on purpose of the outcome: a file that vanished since the check
    // gives false without an error, and its frame still leaves the queue.
    fs::remove(target, ec);
    if (ec) return error("Delete failed: " + ec.message());
    std::optional<std::string> save_error;
    {
        std::lock_guard lock(state_lock_);
        // Reached only once the file is gone; a failed removal returns above with the queue
        // unchanged.
        data_.write([&](SessionState& s) { s.queue.remove_frame(target); });
        save_error = save_queue_state();
    }
    diag::print("[queue] deleted {}", fs::path(target).filename().string());
    json result;
    result["captured"] = captured_frames_payload();
    if (save_error) result["save_error"] = *save_error;
    return result;
}

}  // namespace session
