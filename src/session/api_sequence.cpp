// The animated sequence export of the frame queue.
#include <fmt/format.h>

#include <cmath>
#include <numbers>

#include "animation/sequence_export.hpp"
#include "diagnostics/diagnostics.hpp"
#include "io/files.hpp"
#include "io/user_folders.hpp"
#include "session/api.hpp"
#include "video/frame_folder.hpp"

namespace session {
namespace fs = std::filesystem;

namespace {

// Beyond this an animation is no longer something to watch, only a way to
// fill the disk.
constexpr long long kMaxPictures = 20000;

std::string fps_text(double fps) {
    if (fps == std::trunc(fps) && std::fabs(fps) < 1e15)
        return fmt::format("{}", static_cast<long long>(fps));
    return fmt::format("{}", fps);
}

}  // namespace

json Api::export_sequence(const json& fps_arg) {
    std::lock_guard lock(state_lock_);
    if (!fps_arg.is_number() || !std::isfinite(fps_arg.get<double>()) || fps_arg.get<double>() <= 0)
        return {{"error", "Frame rate must be a positive number of frames per second."}};
    const double fps = fps_arg.get<double>();

    std::vector<std::string> queue;
    std::optional<fs::path> video;
    data_.read([&](const SessionState& s) {
        queue = s.queue.frames();
        video = s.queue.video();
    });
    if (queue.empty()) return {{"error", "No captured frames to export."}};
    if (!video) return {{"error", "No video loaded."}};

    cache_current_frame();

    const Settings set = current_settings();
    const double pw = set.pitch_w, ph = set.pitch_h;
    std::vector<std::string> keys;
    keys.reserve(queue.size());
    for (const auto& path : queue) keys.push_back(io::resolved_key(fs::path(path)));
    std::vector<animation::RenderData> pictures;
    data_.read([&](const SessionState& s) {
        std::erase_if(keys, [&](const std::string& key) { return !s.queue.cached(key); });
        for (const auto& key : keys)
            pictures.push_back(animation::snapshot_to_render_data(*s.queue.cached(key), ph));
    });
    const int n = static_cast<int>(pictures.size());
    if (n < 2)
        return {{"error",
                 "Need at least 2 processed frames \u2014 step through the queue to prepare them "
                 "before exporting."}};

    const double interval = animation::sequence_interval(keys);
    const animation::SequencePlan plan = animation::plan_sequence(n, fps, interval);
    if (plan.total > kMaxPictures)
        return {
            {"error",
             fmt::format("The animation would have {} frames (at most {}); lower the frame rate.",
                         plan.total, kMaxPictures)}};
    diag::print(
        "[export] {} real frames \u00d7 {} interp + {} hold = {} output frames at {}fps "
        "({:.2f}s/pair)",
        n, plan.steps, plan.hold, plan.total, fps_text(fps), interval);

    // Pictures 0 .. (n-1)*steps-1 glide between pairs; the last one is the
    // final key picture, shown hold + 1 times.
    const int gliding = (n - 1) * plan.steps;
    const auto legend = render::team_legend(set.team_a, set.team_b, set.referee_colour(),
                                            animation::shown_roles(pictures));
    std::vector<std::optional<long long>> millis;
    millis.reserve(keys.size());
    for (const auto& k : keys) millis.push_back(video::frame_millis(k));
    // The clip time of a picture, linear between its two key pictures.
    auto time_note = [&](int pair, double t) {
        const auto& a = millis[static_cast<std::size_t>(pair)];
        if (!a) return std::string();
        const auto& b = millis[static_cast<std::size_t>(std::min(pair + 1, n - 1))];
        const double ms = b ? static_cast<double>(*a) + t * static_cast<double>(*b - *a)
                            : static_cast<double>(*a);
        return animation::clip_time_text(ms / 1000.0);
    };
    auto render = [&](int i) {
        if (i >= gliding)
            return animation::render_animation_frame(pictures.back().players, pw, ph, legend,
                                                     time_note(n - 1, 0.0));
        const int pair = i / plan.steps, s = i % plan.steps;
        const double t = static_cast<double>(s) / plan.steps;
        const double eased = 0.5 - 0.5 * std::cos(std::numbers::pi * t);
        return animation::render_animation_frame(
            animation::interpolate_players(pictures[pair].players, pictures[pair + 1].players,
                                           eased),
            pw, ph, legend, time_note(pair, t));
    };
    std::vector<int> order;
    order.reserve(static_cast<std::size_t>(plan.total));
    for (int i = 0; i < gliding; ++i) order.push_back(i);
    for (int k = 0; k <= plan.hold; ++k) order.push_back(gliding);

    fs::path out;
    try {
        const fs::path dir = user_output_dir(io::folder_name_for(*video).string());
        out = fs::absolute(animation::next_animation_path(dir));
        animation::write_animated_gif(gliding + 1, render, order, out, fps);
    } catch (const std::exception& e) {
        return {{"error", std::string("GIF write failed: ") + e.what()}};
    }
    const double seconds = static_cast<double>(plan.total) / fps;
    diag::print("[export] wrote {}  ({} frames / {:.2f}s)", out.filename().string(), plan.total,
                seconds);
    json result;
    result["path"] = out.string();
    result["frames"] = plan.total;
    result["duration"] = std::nearbyint(seconds * 100.0) / 100.0;
    result["fps"] = fps_arg;
    return result;
}

}  // namespace session
