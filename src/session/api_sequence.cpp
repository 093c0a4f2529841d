// The exports of the frame queue: the animated sequence and the positions.
#include <fmt/format.h>

#include <cmath>

#include "animation/positions.hpp"
#include "animation/sequence_export.hpp"
#include "diagnostics/diagnostics.hpp"
#include "io/files.hpp"
#include "io/user_folders.hpp"
#include "session/api.hpp"
#include "session/messages.hpp"
#include "video/frame_folder.hpp"

namespace session {
namespace fs = std::filesystem;

namespace {

// Beyond this an animation is no longer something to watch, only a way to
// fill the disk.
constexpr long long kMaxPictures = 20000;

// Whole rates are printed as integers, so 25.0 reads "25", while 29.97 stays "29.97". The 1e15
// bound keeps the cast well within the range of long long.
std::string fps_text(double fps) {
    if (fps == std::trunc(fps) && std::fabs(fps) < 1e15)
        return fmt::format("{}", static_cast<long long>(fps));
    return fmt::format("{}", fps);
}

}  // namespace

// Returns copies of the cached snapshots in queue order, whatever order the frames were visited
// in; frames without a snapshot are left out. Paths are resolved between the two reads, so the
// file system is not touched while the state data is held.
std::vector<std::pair<std::string, model::FrameSnapshot>> Api::processed_frames() const {
    const auto queue = data_.read([](const SessionState& s) { return s.queue.frames(); });
    std::vector<std::string> keys;
    keys.reserve(queue.size());
    for (const auto& path : queue) keys.push_back(io::resolved_key(fs::path(path)));
    std::vector<std::pair<std::string, model::FrameSnapshot>> out;
    data_.read([&](const SessionState& s) {
        for (const auto& key : keys)
            if (const model::FrameSnapshot* snap = s.queue.cached(key))
                out.emplace_back(key, *snap);
    });
    return out;
}

// Checks the arguments, stores the frame in view, turns the cached snapshots into key pictures,
// plans the animation and only then writes it. The state lock is held throughout, so other calls
// that take it wait until the file is done.
json Api::export_sequence(const json& fps_arg, const std::string& format) {
    std::lock_guard lock(state_lock_);
    // The type test comes first because reading a JSON string as a double would throw. Zero must
    // be refused as well, since the duration below divides by the rate.
    if (!fps_arg.is_number() || !std::isfinite(fps_arg.get<double>()) || fps_arg.get<double>() <= 0)
        return {{"error", "Frame rate must be a positive number of frames per second."}};
    if (format != "gif" && format != "mp4")
        return {{"error", fmt::format("Unknown animation format: {}; choose gif or mp4.",
                                      echo_text(format))}};
    const double fps = fps_arg.get<double>();

    std::vector<std::string> queue;
    std::optional<fs::path> video;
    data_.read([&](const SessionState& s) {
        queue = s.queue.frames();
        video = s.queue.video();
    });
    if (queue.empty()) return {{"error", "No captured frames to export."}};
    if (!video) return {{"error", "No video loaded."}};

    // processed_frames reads the cache alone, so without this step the latest edits on the frame
    // in view would be absent from the export.
    cache_current_frame();

    const Settings set = current_settings();
    std::vector<animation::KeyPicture> keys;
    for (auto& [key, snap] : processed_frames())
        keys.push_back({key, animation::snapshot_to_render_data(snap, set.pitch_h)});
    // A frame opened before its pitch was fitted would show an empty pitch.
    const int skipped = animation::drop_empty_key_pictures(keys);
    if (skipped) diag::print("[export] left out {} frame(s) with nobody on the pitch", skipped);
    // Counted after the empty pictures are dropped and before `keys` is moved into the plan below.
    const int n = static_cast<int>(keys.size());
    // Movement is drawn between pairs of key pictures, so one is not enough. With three opened
    // frames of which two are empty, n is 1 and skipped is 2, and the first message explains why
    // the opened frames did not count.
    if (n < 2) {
        if (skipped)
            return {
                {"error", fmt::format("Need at least 2 processed frames with players on them — "
                                      "{} of the frames you opened have nobody on the pitch yet.",
                                      skipped)}};
        return {{"error",
                 "Need at least 2 processed frames — step through the queue to prepare them "
                 "before exporting."}};
    }

    // Needs the roles shown in `keys`, so it has to be built before the next statement moves them
    // away.
    auto legend = render::team_legend(set.team_a, set.team_b, set.referee_colour(),
                                      animation::shown_roles(keys));
    const animation::PicturePlan pictures(std::move(keys), fps,
                                          cv::Size2d(set.pitch_w, set.pitch_h), std::move(legend));
    const animation::SequencePlan& plan = pictures.plan();
    // Tested before anything is rendered or written: a total of 20000 still passes, 20001 is
    // refused.
    if (plan.total > kMaxPictures)
        return {
            {"error",
             fmt::format("The animation would have {} frames (at most {}); lower the frame rate.",
                         plan.total, kMaxPictures)}};
    diag::print(
        "[export] {} real frames \u00d7 {} interp + {} hold = {} output frames at {}fps "
        "({:.2f}s/pair)",
        n, plan.steps, plan.hold, plan.total, fps_text(fps), pictures.interval());

    // The writers ask for pictures by index through this callback instead of being handed a
    // finished list. It refers to `pictures`, which must outlive the write.
    const auto render = [&](int i) { return pictures.render(i); };
    fs::path out;
    // Stays empty for a GIF, and the result then carries no codec entry.
    std::string codec;
    try {
        const fs::path dir = user_output_dir(io::folder_name_for(*video).string());
        out = fs::absolute(animation::next_animation_path(dir, "." + format));
        if (format == "gif")
            animation::write_animated_gif(pictures.distinct(), render, pictures.order(), out, fps);
        else
            codec =
                animation::write_mp4(pictures.distinct(), render, pictures.order(), out, fps).codec;
    } catch (const std::exception& e) {
        // Also reached when the output folder or the file name cannot be prepared, since both
        // happen inside the try.
        return {{"error",
                 fmt::format("{} write failed: {}", format == "gif" ? "GIF" : "MP4", e.what())}};
    }
    const double seconds = static_cast<double>(plan.total) / fps;
    diag::print("[export] wrote {}  ({} frames / {:.2f}s)", out.filename().string(), plan.total,
                seconds);
    json result;
    result["path"] = out.string();
    result["frames"] = plan.total;
    // Rounded to hundredths: 125 frames at 30 fps last 4.1667 seconds and are reported as 4.17.
    result["duration"] = std::nearbyint(seconds * 100.0) / 100.0;
    // The caller's own JSON value goes back, so a rate sent as an integer returns as one.
    result["fps"] = fps_arg;
    result["format"] = format;
    if (!codec.empty()) result["codec"] = codec;
    result["skipped"] = skipped;
    return result;
}

// An open video takes precedence: its processed frames are exported even if the photo in view is
// not one of them. Without a video, the single photo in view is exported.
json Api::export_positions() {
    std::lock_guard lock(state_lock_);
    const auto [video, photo] = data_.read(
        [](const SessionState& s) { return std::make_pair(s.queue.video(), s.img_path); });
    if (!video && !photo) return {{"error", "No image loaded."}};
    // Does nothing for a photo outside the queue, which is why the photo branch below reads the
    // live frame instead of the cache.
    cache_current_frame();
    const Settings set = current_settings();
    // A video's every processed frame, or the one photo.
    std::vector<animation::FramePositions> frames;
    if (video) {
        for (const auto& [key, snap] : processed_frames())
            frames.push_back(animation::frame_positions(key, snap, set.pitch_h));
        // A video whose frames have no snapshots ends here, before any folder or file is prepared.
        if (frames.empty())
            return {{"error", "No processed frames to export: open a frame and fit its pitch."}};
    } else {
        const auto snap = data_.read([](const SessionState& s) { return s.frame; });
        frames.push_back(animation::frame_positions(*photo, snap, set.pitch_h));
    }
    // Names both the output folder and the files: a stem of "match" gives match_positions.csv and
    // match_positions.json. The names are fixed, so a later export of the same source goes to the
    // same two paths.
    const std::string stem = io::folder_name_for(video ? *video : fs::path(*photo)).string();
    fs::path csv, json_path;
    try {
        const fs::path dir = user_output_dir(stem);
        csv = fs::absolute(dir / (stem + "_positions.csv"));
        json_path = fs::absolute(dir / (stem + "_positions.json"));
        io::write_file_atomically(csv, animation::positions_csv(frames));
        // The replace handler turns invalid UTF-8 into the replacement character, where the
        // default would throw and fail the export. Non-ASCII text is written as escapes.
        io::write_file_atomically(
            json_path, animation::positions_json(frames, set.pitch_w, set.pitch_h)
                           .dump(1, ' ', true, nlohmann::ordered_json::error_handler_t::replace));
    } catch (const std::exception& e) {
        return {{"error", std::string("Positions write failed: ") + e.what()}};
    }
    // Rows are people summed over the frames: 22 on one and 20 on the next make 42.
    std::size_t rows = 0;
    for (const auto& f : frames) rows += f.people.size();
    diag::print("[export] positions of {} frame(s), {} dot(s) \u2192 {}", frames.size(), rows,
                csv.filename().string());
    json result;
    result["path"] = csv.string();
    result["json_path"] = json_path.string();
    result["frames"] = frames.size();
    result["rows"] = rows;
    return result;
}

}  // namespace session
