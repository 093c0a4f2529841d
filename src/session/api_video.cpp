// Video intake: opening a video, its frame folder and frame queue, frames
// captured by the page or decoded here at a fixed interval, and deleting them.
// The video queue, shared with the locked calls, changes only under
// state_lock_, held briefly and never while a dialog is open.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>
#include <system_error>

#include "diagnostics/diagnostics.hpp"
#include "io/base64.hpp"
#include "io/files.hpp"
#include "io/user_folders.hpp"
#include "media_server/media_server.hpp"
#include "session/api.hpp"
#include "session/messages.hpp"
#include "video/frame_folder.hpp"

namespace session {
namespace fs = std::filesystem;

namespace {

json error(std::string msg) {
    return json{{"error", std::move(msg)}};
}

constexpr const char* kNoVideo = "No video loaded.";
// Frames decoded forward instead of seeking, at most.
constexpr long long kMaxGrabAhead = 250;

std::string frame_file_name(long long ms) {
    return fmt::format("frame_{:07d}.jpg", ms);
}

// Shortest text that reads back as the same number, always with a decimal
// point or an exponent (0.5 -> "0.5", 2 -> "2.0").
std::string shortest_real(double v) {
    std::string s = fmt::format("{}", v);
    if (s.find_first_of(".eE") == std::string::npos && s.find("inf") == std::string::npos &&
        s.find("nan") == std::string::npos)
        s += ".0";
    return s;
}

// Text as one number with blanks around it allowed; anything left over, or
// nothing at all, is no number. `parse` is std::stod / std::stoll-shaped.
template <class Parse>
auto parse_whole(const std::string& s, Parse parse) -> std::optional<decltype(parse(s, nullptr))> {
    const char* blanks = " \t\n\r\f\v";
    std::size_t b = s.find_first_not_of(blanks), e = s.find_last_not_of(blanks);
    if (b == std::string::npos) return std::nullopt;
    const std::string t = s.substr(b, e - b + 1);
    try {
        std::size_t used = 0;
        auto value = parse(t, &used);
        if (used == t.size()) return value;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

// A JSON number, or text that reads fully as one (like the page may send).
std::optional<double> to_real(const json& v) {
    if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
    if (v.is_number()) return v.get<double>();
    if (v.is_string())
        return parse_whole(
            v.get_ref<const std::string&>(),
            [](const std::string& t, std::size_t* used) { return std::stod(t, used); });
    return std::nullopt;
}

// An integer: a real number is truncated, text must read as a whole number.
std::optional<long long> to_count(const json& v) {
    if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
    if (v.is_number_integer()) return v.get<long long>();
    if (v.is_number_float()) {
        double d = v.get<double>();
        if (!std::isfinite(d)) return std::nullopt;
        d = std::clamp(d, -1e15, 1e15);
        return static_cast<long long>(d);
    }
    if (v.is_string())
        return parse_whole(
            v.get_ref<const std::string&>(),
            [](const std::string& t, std::size_t* used) { return std::stoll(t, used, 10); });
    return std::nullopt;
}

}  // namespace

json Api::captured_frames_payload() const {
    const std::vector<std::string> frames =
        data_.read([](const SessionState& s) { return s.queue.frames(); });
    auto& server = media_server::get_resource_server();
    json out = json::array();
    for (const auto& p : frames) {
        auto url = server.url_for(p);
        out.push_back(json{{"path", p}, {"url", url ? json(*url) : json(nullptr)}});
    }
    return out;
}

json Api::register_video(const std::string& path) {
    const fs::path video = fs::path(io::resolved_key(fs::path(path)));
    const fs::path wanted_dir = video::VideoQueue::frame_dir_for(video);
    fs::create_directories(wanted_dir);
    const fs::path frame_dir = fs::path(io::resolved_key(wanted_dir));

    auto& server = media_server::get_resource_server();
    server.add_file(video.string());
    server.add_root(frame_dir.string());

    const std::vector<std::string> frames = video::frame_files_in(frame_dir);
    std::string warning;
    {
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
    if (!chosen) return nullptr;
    return register_video(*chosen);
}

json Api::get_video_info() {
    std::optional<fs::path> video, dir;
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

    const auto comma = data_url.find(',');
    if (comma == std::string::npos) return error("Bad frame payload: no comma in data URL");
    std::string why;
    auto bytes = io::decode_base64_lenient(std::string_view(data_url).substr(comma + 1), &why);
    if (!bytes) return error("Bad frame payload: " + why);
    // An empty picture would only become a frame that can never be opened.
    if (bytes->empty()) return error("Bad frame payload: no image data");

    if (!std::isfinite(time_seconds))
        throw std::invalid_argument("time_seconds must be a finite number");
    const long long ms = static_cast<long long>(std::nearbyint(time_seconds * 1000.0));
    const fs::path out = *dir / frame_file_name(ms);
    try {
        // Through a temporary file: a failed write never leaves half a
        // picture in place of an earlier capture.
        io::write_file_atomically(out, *bytes);
    } catch (const std::exception& e) {
        return error(std::string("Write failed: ") + e.what());
    }
    {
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
    std::lock_guard lock(state_lock_);
    std::optional<fs::path> video, dir;
    data_.read([&](const SessionState& s) {
        video = s.queue.video();
        dir = s.queue.frame_dir();
    });
    if (!video || !dir) return error(kNoVideo);
    std::error_code ec;
    if (!fs::exists(*video, ec)) return error("Video file no longer exists.");

    const auto start = to_real(start_time_sec);
    const auto interval = to_real(interval_sec);
    const auto count = to_count(count_arg);
    if (!start || !interval || !count || !std::isfinite(*start) || !std::isfinite(*interval))
        return error("Bad start/interval/count.");

    // Linux has one video back end worth asking: OpenCV's automatic choice.
    cv::VideoCapture cap;
    try {
        cap.open(video->string(), cv::CAP_ANY);
    } catch (const cv::Exception&) {
    }
    if (!cap.isOpened()) {
        cap.release();
        return error("Could not open video.");
    }
    const double fps = cap.get(cv::CAP_PROP_FPS);
    const double total_d = cap.get(cv::CAP_PROP_FRAME_COUNT);
    const long long total =
        std::isfinite(total_d) ? static_cast<long long>(std::clamp(total_d, 0.0, 1e15)) : 0;
    if (!(fps > 0) || !std::isfinite(fps)) {
        cap.release();
        return error("Could not read video FPS.");
    }
    // Clamped in floating point first so that absurd inputs cannot overflow;
    // anything that large lies past the last frame anyway.
    const double start_d = std::nearbyint(std::clamp(*start * fps, 0.0, 1e15));
    const long long start_frame = static_cast<long long>(start_d);
    const long long interval_frames = std::max(
        1LL, static_cast<long long>(std::nearbyint(std::clamp(fps * *interval, -1e15, 1e15))));

    std::vector<std::string> written;
    try {
        long long next_pos = 0;  // the frame a plain read() would return
        for (long long i = 0; i < *count; ++i) {
            const long long idx = start_frame + i * interval_frames;
            if (idx >= total) break;
            // A short step forward is decoded frame by frame: a seek would
            // decode from the last key frame anyway, which in a clip with
            // sparse key frames is far behind. Same frame either way.
            bool positioned = true;
            if (next_pos >= 0 && idx > next_pos && idx - next_pos <= kMaxGrabAhead) {
                for (long long k = next_pos; k < idx && positioned; ++k) positioned = cap.grab();
            } else if (idx != next_pos) {
                cap.set(cv::CAP_PROP_POS_FRAMES, static_cast<double>(idx));
            }
            cv::Mat frame;
            if (!positioned || !cap.read(frame) || frame.empty()) {
                diag::print("[auto-capture] read failed at frame {}", idx);
                break;
            }
            next_pos = idx + 1;
            const long long ms =
                static_cast<long long>(std::nearbyint(static_cast<double>(idx) / fps * 1000.0));
            const fs::path out = *dir / frame_file_name(ms);
            try {
                std::vector<unsigned char> jpeg;
                if (!cv::imencode(".jpg", frame, jpeg, {cv::IMWRITE_JPEG_QUALITY, 92})) continue;
                io::write_file_atomically(out, std::string(jpeg.begin(), jpeg.end()));
                written.push_back(out.string());
            } catch (const std::exception&) {
                // A frame that cannot be written is left out; the series goes on.
            }
        }
    } catch (...) {
        cap.release();
        throw;
    }
    cap.release();

    data_.write([&](SessionState& s) { s.queue.add_frames(written); });
    diag::print("[auto-capture] {} frames from t={:.2f}s, \u0394={}s (video fps={:.1f})",
                written.size(), *start, shortest_real(*interval), fps);
    json result;
    result["captured"] = captured_frames_payload();
    result["extracted_count"] = static_cast<long long>(written.size());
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
        if (fs::remove(p, ec) && !ec) ++removed;  // undeletable files are skipped
    }
    std::optional<std::string> save_error;
    {
        std::lock_guard lock(state_lock_);
        data_.write([&](SessionState& s) { s.queue.clear_frames(*dir); });
        save_error = save_queue_state();
    }
    diag::print("[queue] cleared {} frame(s) from {}", removed, dir->string());
    json result;
    result["captured"] = json::array();
    result["removed"] = removed;
    if (save_error) result["save_error"] = *save_error;
    return result;
}

json Api::delete_captured_frame(const std::string& path) {
    const std::string target = io::resolved_key(fs::path(path));
    const auto dir = data_.read([](const SessionState& s) { return s.queue.open_frame_dir(); });
    if (!dir) return error(kNoVideo);
    if (!video::inside_frame_folder(target, *dir))
        return error("Refusing to delete file outside frame dir.");
    // Only a captured frame: never the queue file or anything else that
    // lies in the folder.
    const fs::path file(target);
    if (!video::directly_in_folder(file, fs::path(io::resolved_key(*dir))) ||
        !video::is_frame_file_name(file.filename().string()))
        return error("Refusing to delete " + echo_text(file.filename().string()) +
                     ": not a captured frame.");
    std::error_code ec;
    const auto status = fs::symlink_status(target, ec);
    if (!fs::is_regular_file(status)) {
        if (fs::exists(status))
            return error("Delete failed: " + echo_text(file.filename().string()) +
                         " is not a plain file.");
        return error("Frame not found: " + echo_text(file.filename().string()));
    }
    ec.clear();
    fs::remove(target, ec);
    if (ec) return error("Delete failed: " + ec.message());
    std::optional<std::string> save_error;
    {
        std::lock_guard lock(state_lock_);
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
