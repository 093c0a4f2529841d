/*
 * Works out which video frames a capture series takes, and recognises, orders and lists the files
 * named after their times. The name test comes before the parsing of the time, and sorting and
 * listing build on both. The two folder checks at the end compare paths as text or by parent, so
 * the folder must be given in resolved form.
 */
#include "video/frame_folder.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <system_error>

#include "io/files.hpp"
#include "media_server/media_server.hpp"

namespace video {
namespace fs = std::filesystem;

bool is_frame_file_name(const std::string& name) {
    // Ten characters are the prefix and the ending together; the size test comes first so that
    // size() - 4 cannot wrap around.
    return name.size() >= 10 && name.rfind("frame_", 0) == 0 &&
           name.compare(name.size() - 4, 4, ".jpg") == 0;
}

std::optional<long long> frame_millis(const std::string& path) {
    const std::string name = fs::path(path).filename().string();
    if (!is_frame_file_name(name)) return std::nullopt;
    const std::string digits = name.substr(6, name.size() - 10);
    // Seventeen digits fit a long long, so stoll cannot overflow.
    if (digits.empty() || digits.size() > 17 ||  // no clip is that long
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return std::stoll(digits);
}

std::vector<CaptureTime> capture_times(double start, double interval, long long count, double fps,
                                       long long total) {
    std::vector<CaptureTime> out;
    if (!(fps > 0) || !std::isfinite(fps) || !std::isfinite(start) || !std::isfinite(interval))
        return out;
    start = std::max(0.0, start);
    interval = std::max(interval, 1.0 / fps);
    // Times a rounding error short of a frame's start still show that frame.
    constexpr double kFrameSlack = 1e-6;
    for (long long i = 0; i < count; ++i) {
        // Multiplying by i keeps rounding errors from adding up. At 25 fps, start 0 and interval
        // 0.5, i = 3 gives 1.5 s, frame 37 and 1500 ms.
        const double t = start + static_cast<double>(i) * interval;
        const double frame = std::floor(t * fps + kFrameSlack);
        if (!(frame < static_cast<double>(total))) break;
        const auto ms = static_cast<long long>(std::nearbyint(t * 1000.0));
        if (!out.empty() && out.back().ms == ms) continue;  // one file per millisecond
        out.push_back({static_cast<long long>(frame), ms});
    }
    return out;
}

bool frame_file_before(const std::string& a, const std::string& b) {
    const auto ta = frame_millis(a), tb = frame_millis(b);
    if (ta && tb && *ta != *tb) return *ta < *tb;
    // Names with equal times, such as frame_1500.jpg and frame_0001500.jpg, fall through to the
    // text, which keeps the order strict as std::sort needs.
    if (ta.has_value() != tb.has_value()) return ta.has_value();
    return a < b;
}

void sort_frame_files(std::vector<std::string>& paths) {
    std::sort(paths.begin(), paths.end(), frame_file_before);
}

std::vector<std::string> frame_files_in(const fs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        // A separate error code lets a file whose type cannot be read be skipped without ending
        // the loop.
        std::error_code type_ec;
        if (is_frame_file_name(it->path().filename().string()) && it->is_regular_file(type_ec))
            out.push_back(it->path().string());
    }
    sort_frame_files(out);
    return out;
}

bool inside_frame_folder(const std::string& path, const fs::path& folder) {
    const std::string root = folder.string();
    return path != root && media_server::LocalResourceServer::is_inside(path, root);
}

bool directly_in_folder(const fs::path& file, const fs::path& resolved_folder) {
    return fs::path(io::resolved_key(file)).parent_path() == resolved_folder;
}

}  // namespace video
