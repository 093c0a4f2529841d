// A whole clip in one step: the frames captured at a fixed interval (or taken
// from the queue where captured already), then each frame opened with the
// players carried over from the one before and followed onto the people
// detected there, every frame stored as a user working by hand would leave
// it. Over the run, labels and teams are kept stable (video/clip_identities):
// a player who leaves and comes back gets his label back, and a team changes
// only on clear evidence, for the whole stretch it holds. One undo step takes
// the whole run back.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <future>
#include <limits>
#include <set>
#include <system_error>

#include "calibration/sidecar_lookup.hpp"
#include "diagnostics/diagnostics.hpp"
#include "io/files.hpp"
#include "session/api.hpp"
#include "session/page_numbers.hpp"
#include "session/projection.hpp"
#include "session/records.hpp"
#include "session/roles.hpp"
#include "video/clip_reader.hpp"
#include "video/follow.hpp"
#include "video/frame_folder.hpp"

namespace session {
namespace fs = std::filesystem;
using people::Player;

namespace {

// A dot that no detection has placed for this long: the person has left the
// picture or is hidden, and comes back with his label when he is seen again.
constexpr double kLostAfterS = 1.0;

json error(std::string msg) {
    return json{{"error", std::move(msg)}};
}

// The roles whose dots the run follows and numbers.
bool followed_role(const Player& p) {
    return p.has_role(people::Role::team_a) || p.has_role(people::Role::team_b) ||
           p.has_role(people::Role::ref);
}

}  // namespace

// ---- progress and cancel -----------------------------------------------------

json Api::get_clip_progress() {
    return clip_progress_.read([](const ClipProgress& p) {
        json out = json::object();
        out["running"] = p.running;
        out["stage"] = p.stage;
        out["done"] = p.done;
        out["total"] = p.total;
        out["cancelling"] = p.cancelling;
        return out;
    });
}

json Api::cancel_clip() {
    const bool running = clip_progress_.write([](ClipProgress& p) {
        if (p.running) p.cancelling = true;
        return p.running;
    });
    return json{{"ok", true}, {"running", running}};
}

void Api::set_clip_progress(const std::string& stage, int done, int total) {
    clip_progress_.write([&](ClipProgress& p) {
        p.stage = stage;
        p.done = done;
        p.total = total;
    });
}

bool Api::clip_cancelled() const {
    return clip_progress_.read([](const ClipProgress& p) { return p.cancelling; });
}

// ---- the frames of the run ---------------------------------------------------------

std::variant<std::vector<Api::ClipFrame>, json> Api::capture_clip(const json& start_arg,
                                                                  const json& interval_arg,
                                                                  const json& count_arg) {
    const auto [video, dir, queued] = data_.read([](const SessionState& s) {
        return std::make_tuple(s.queue.video(), s.queue.frame_dir(), s.queue.frames());
    });
    if (!video || !dir) return error("No video loaded.");
    std::error_code ec;
    if (!fs::exists(*video, ec)) return error("Video file no longer exists.");
    const auto start = to_real(start_arg);
    const auto interval = to_real(interval_arg);
    const auto count = count_arg.is_null() ? std::optional(std::numeric_limits<long long>::max())
                                           : to_count(count_arg);
    if (!start || !interval || !count || !std::isfinite(*start) || !std::isfinite(*interval) ||
        !(*interval > 0))
        return error("Bad start/interval/count.");

    video::ClipReader clip;
    if (auto why = clip.open(*video)) return error(*why);
    const auto times = video::capture_times(*start, *interval, *count, clip.fps(), clip.frames());
    if (times.size() < 2)
        return error("A clip needs at least two frames: the start lies too near its end.");
    // The first frame needs the pitch fitted: cached with a fit, or with a
    // points sidecar beside it. Nothing is captured before that is so.
    const fs::path first = *dir / video::frame_file_name(times[0].ms);
    const bool fitted = data_.read([&](const SessionState& s) {
        const model::FrameSnapshot* snap = s.queue.cached(io::resolved_key(first));
        return snap && snap->homography;
    });
    if (!fitted && !calibration::find_points_sidecar(first))
        return error(
            fmt::format("Fit the pitch on the first frame ({}) first: open it, mark its "
                        "points and press Fit pitch.",
                        first.filename().string()));

    const std::set<std::string> have(queued.begin(), queued.end());
    std::vector<ClipFrame> frames;
    std::vector<std::string> written;
    for (std::size_t i = 0; i < times.size() && !clip_cancelled(); ++i) {
        set_clip_progress("capturing", static_cast<int>(i), static_cast<int>(times.size()));
        const fs::path path = *dir / video::frame_file_name(times[i].ms);
        // A frame captured already, by hand or by an earlier run, is used as
        // it is: its state belongs to that picture.
        if (!have.count(path.string()) || !fs::is_regular_file(path, ec)) {
            cv::Mat picture;
            if (!clip.read(times[i].index, picture)) {
                diag::print("[clip] read failed at frame {}", times[i].index);
                break;
            }
            if (!video::write_frame_file(path, picture)) {
                diag::print("[clip] cannot write {}", path.filename().string());
                break;
            }
            written.push_back(path.string());
        }
        frames.push_back(
            {path.string(), io::resolved_key(path), static_cast<double>(times[i].ms) / 1000.0});
    }
    data_.write([&](SessionState& s) { s.queue.add_frames(written); });
    diag::print("[clip] {} frames from t={:.2f}s every {}s, {} captured now", frames.size(), *start,
                *interval, written.size());
    return frames;
}

// ---- following over the run ----------------------------------------------------------

void Api::observe_clip_frame(video::ClipIdentities& ids, int k, double time_s,
                             const std::vector<std::string>& seen, bool kept) const {
    data_.read([&](const SessionState& s) {
        const auto& players = s.frame.players;
        for (std::size_t i = 0; i < players.size(); ++i) {
            const Player& p = players[i];
            if (!p.has_label()) continue;
            const auto at = s.field_of(p);
            if (!at) continue;
            const std::string reading = p.is_carried_over()
                                            ? std::string()
                                            : (i < seen.size() ? seen[i] : p.role_or_default());
            ids.observe(k, time_s, *p.label, p.role_or_default(), *at, reading, kept);
        }
    });
}

Api::ClipStep Api::follow_clip_frame(video::ClipIdentities& ids, int k, double time_s) {
    std::vector<Player> found = detect_people();
    ClipStep step;
    data_.write([&](SessionState& s) {
        auto& players = s.frame.players;
        const std::size_t before = players.size();
        video::FollowOptions options;
        options.dismissed = s.frame.dismissed;
        const pitch::CameraModel camera = *s.frame.homography;
        const double width = s.settings.pitch_h;
        options.look = [&](cv::Point2d f) { return pitch::apparent_metres(camera, f, width); };
        options.expected.resize(before);
        options.reach.resize(before);
        for (std::size_t i = 0; i < before; ++i)
            if (players[i].is_carried_over() && players[i].has_label()) {
                options.expected[i] = ids.expected_at(*players[i].label, time_s);
                options.reach[i] = ids.reach(*players[i].label, time_s);
            }
        const video::FieldOf field_of = [&](const Player& p) { return s.field_of(p); };
        video::FollowOutcome out = video::follow_onto(
            players, [&] { return s.frame.take_id(); }, found, field_of, options);
        s.frame.dismissed = out.dismissed;
        step.followed = out.followed;
        step.added = out.added;

        // Newcomers get the label of whoever of their team left near there,
        // else a label of their team's pool that the run has not used.
        std::set<std::string> taken;
        for (const auto& p : players)
            if (p.has_label()) taken.insert(*p.label);
        for (std::size_t i = before; i < players.size(); ++i) {
            Player& p = players[i];
            const auto at = s.field_of(p);
            if (!at || !followed_role(p)) continue;
            if (auto label = ids.label_for(time_s, p.role_or_default(), *at, taken)) {
                p.label = *label;
                taken.insert(*label);
            }
        }

        // Dots no detection has placed for a while are nobody's any more.
        std::vector<Player> kept;
        std::vector<std::string> seen;
        for (std::size_t i = 0; i < players.size(); ++i) {
            const Player& p = players[i];
            if (p.is_carried_over()) {
                const auto gone = p.has_label() ? ids.unseen_for(*p.label, time_s) : std::nullopt;
                if (!gone || *gone >= kLostAfterS - 1e-9) {
                    ++step.dropped;
                    continue;
                }
                ++step.to_check;
            }
            kept.push_back(p);
            seen.push_back(out.seen[i]);
        }
        players = std::move(kept);
        step.seen = std::move(seen);
    });
    observe_clip_frame(ids, k, time_s, step.seen);
    return step;
}

// Gives the run's frames the roles and labels settling the run calls for.
void Api::settle_clip(const std::vector<ClipFrame>& frames, const std::vector<bool>& processed,
                      const video::ClipIdentities& ids) {
    const auto changes = ids.settle();
    if (changes.empty()) return;
    cache_current_frame();
    int relabelled = 0;
    data_.write([&](SessionState& s) {
        for (const auto& c : changes) {
            const auto k = static_cast<std::size_t>(c.frame);
            if (k >= frames.size() || !processed[k]) continue;
            const model::FrameSnapshot* cached = s.queue.cached(frames[k].key);
            if (!cached) continue;
            model::FrameSnapshot snap = *cached;
            const auto role = people::role_from_name(c.role);
            for (auto& p : snap.players) {
                if (!p.label || *p.label != c.label || !role) continue;
                p.set_role(*role);
                if (auto colour = role_color(s.settings, *role)) p.team_color = *colour;
                if (c.new_label.empty())
                    p.label.reset();
                else
                    p.label = c.new_label;
                ++relabelled;
            }
            s.queue.cache(frames[k].key, std::move(snap));
            if (s.img_path && io::resolved_key(fs::path(*s.img_path)) == frames[k].key)
                s.frame = *s.queue.cached(frames[k].key);
        }
    });
    diag::print("[clip] teams settled over the run: {} dot(s) changed team", relabelled);
    save_queue_state();
}

// ---- the operation ----------------------------------------------------------------------

json Api::process_clip(const json& start, const json& interval, const json& count) {
    std::lock_guard lock(state_lock_);
    clip_progress_.write([](ClipProgress& p) { p = ClipProgress{true, "capturing", 0, 0, false}; });
    struct Done {
        Guarded<ClipProgress>& p;
        ~Done() {
            p.write([](ClipProgress& q) { q = ClipProgress{}; });
        }
    } done{clip_progress_};

    // The frame on screen counts with its latest edits (the first frame's fit).
    cache_current_frame();
    auto captured = capture_clip(start, interval, count);
    if (auto* failed = std::get_if<json>(&captured)) return *failed;
    const auto frames = std::get<std::vector<ClipFrame>>(std::move(captured));
    if (frames.empty()) return error("Nothing to process.");

    const auto open_before = data_.read([](const SessionState& s) { return s.img_path; });

    // What one undo brings back: the frame on screen and every frame of the run.
    const std::string reopen = open_before ? *open_before : frames[0].path;
    EditState before = data_.read([&](const SessionState& s) {
        EditState e = s.edit_state();
        const std::string reopen_key = io::resolved_key(fs::path(reopen));
        if (!s.img_path || io::resolved_key(fs::path(*s.img_path)) != reopen_key) {
            const model::FrameSnapshot* snap = s.queue.cached(reopen_key);
            e.frame = snap ? model::FrameEdits(*snap) : model::FrameEdits{};
        }
        for (const auto& f : frames) {
            if (f.key == reopen_key) continue;
            const model::FrameSnapshot* snap = s.queue.cached(f.key);
            e.frames.emplace_back(f.key, snap ? std::optional(*snap) : std::nullopt);
        }
        return e;
    });

    const ClipTotals totals = run_clip(frames);

    // Back to the frame that was on screen, the run as one step to undo.
    auto reopened = open_photo(reopen, false);
    if (auto* failed = std::get_if<json>(&reopened)) return *failed;
    data_.write([&](SessionState& s) {
        before.epoch = s.history.epoch();
        s.history.record(std::move(before));
    });
    diag::print("[clip] {} of {} frames done ({} processed): {} followed, {} to check{}",
                totals.frames, frames.size(), totals.processed, totals.followed, totals.to_check,
                totals.cancelled ? ", cancelled" : "");
    json result = json::object();
    result["ok"] = true;
    result["frames"] = totals.frames;
    result["followed"] = totals.followed;
    result["to_check"] = totals.to_check;
    result["processed"] = totals.processed;
    result["cancelled"] = totals.cancelled;
    result["captured"] = captured_frames_payload();
    result["state"] = full_state();
    result["can_undo"] = can_undo();
    result["can_redo"] = can_redo();
    return result;
}

Api::ClipTotals Api::run_clip(const std::vector<ClipFrame>& frames) {
    ClipTotals totals;
    video::ClipIdentities ids(label_pools());
    std::vector<bool> processed(frames.size(), false);
    const int n = static_cast<int>(frames.size());
    const bool enhance = data_.read([](const SessionState& s) { return s.settings.enhance; });
    auto kept_as_it_was = [&](const ClipFrame& f) {
        return data_.read([&](const SessionState& s) {
            const model::FrameSnapshot* snap = s.queue.cached(f.key);
            return snap && !model::untouched(*snap);
        });
    };
    // The next frame is read while this one is detected and followed.
    std::future<std::optional<AnalysedPhoto>> next;
    for (int k = 0; k < n; ++k) {
        std::optional<AnalysedPhoto> read;
        if (next.valid()) read = next.get();
        if (clip_cancelled()) {
            totals.cancelled = true;
            break;
        }
        set_clip_progress("processing", k, n);
        const ClipFrame& f = frames[static_cast<std::size_t>(k)];
        const bool kept = kept_as_it_was(f);
        // The first frame as it is; later ones worked on already stay as
        // they are, the rest take the frame before's players.
        auto opened = open_photo(f.path, k > 0 && !kept, std::move(read));
        if (auto* failed = std::get_if<json>(&opened)) {
            diag::print("[clip] {}: {}", fs::path(f.path).filename().string(),
                        (*failed)["error"].get<std::string>());
            break;
        }
        if (k + 1 < n) {
            const std::string path = frames[static_cast<std::size_t>(k) + 1].path;
            next = std::async(std::launch::async, [path, enhance] {
                std::string refusal;
                return read_and_analyse(path, enhance, refusal);
            });
        }
        ClipStep step;
        // The first frame's dots start the run (detected now when its pitch
        // was fitted without them), and settling may correct its teams.
        if (k == 0) {
            processed[0] = true;
            const bool empty =
                data_.read([](const SessionState& s) { return s.frame.players.empty(); });
            if (empty) run_detection();
        }
        if (k > 0 && !kept) {
            step = follow_clip_frame(ids, k, f.time_s);
            processed[static_cast<std::size_t>(k)] = true;
            ++totals.processed;
        } else {
            observe_clip_frame(ids, k, f.time_s, {}, kept);
            data_.read([&](const SessionState& s) {
                for (const auto& p : s.frame.players) {
                    if (p.has_label()) ids.reserve(*p.label);
                    step.to_check += p.is_carried_over() ? 1 : 0;
                }
            });
        }
        totals.followed += step.followed;
        totals.to_check += step.to_check;
        ++totals.frames;
        diag::print("[clip] {}/{} {}: {} followed, {} to check, {} new, {} gone", k + 1, n,
                    fs::path(f.path).filename().string(), step.followed, step.to_check, step.added,
                    step.dropped);
    }
    cache_current_frame();
    settle_clip(frames, processed, ids);
    return totals;
}

}  // namespace session
