// Opening photos: load_image (fresh, sidecar, cached and inherited paths),
// select_image, reset_session, and the in-memory frame cache.
#include <system_error>
#include <utility>

#include "calibration/sidecar.hpp"
#include "calibration/sidecar_lookup.hpp"
#include "diagnostics/diagnostics.hpp"
#include "imaging/intake.hpp"
#include "io/files.hpp"
#include "media_server/media_server.hpp"
#include "pitch/coordinates.hpp"
#include "pitch/pitch_outline.hpp"
#include "session/api.hpp"
#include "session/messages.hpp"
#include "session/photo_intake.hpp"
#include "video/frame_folder.hpp"

namespace session {
namespace fs = std::filesystem;

namespace {
// Whether `key` (a resolved path) is a captured frame of the open video,
// whose frame folder is `frame_dir`. Touches the file system: call unlocked.
bool is_queued_frame(const std::optional<fs::path>& frame_dir, const std::string& key) {
    if (!frame_dir) return false;
    const fs::path k(key);
    return video::is_frame_file_name(k.filename().string()) &&
           k.parent_path() == fs::path(io::resolved_key(*frame_dir));
}

json cannot_read(const std::string& path, const std::string& refusal) {
    return {{"error", "Cannot read " + echo_text(path) + (refusal.empty() ? "" : ": " + refusal)}};
}

// The state payload of an opened photo, with the session file saved beside
// it (null when there is none), so that the page can offer to restore it.
json with_session_offer(json state, const std::string& path) {
    const fs::path photo(path);
    const fs::path session = photo.parent_path() / (photo.stem().string() + ".session.json");
    std::error_code ec;
    state["session_file"] =
        fs::is_regular_file(session, ec) ? json(session.string()) : json(nullptr);
    return state;
}

// The calibration of a points sidecar beside the photo; nothing without one
// or when it cannot be read (`warning` then says why).
std::optional<calibration::Calibration> sidecar_calibration(const std::string& path,
                                                            std::optional<std::string>& warning) {
    auto points = calibration::find_points_sidecar(fs::path(path));
    if (!points) return std::nullopt;
    try {
        return calibration::homography_from_points_json(*points);
    } catch (const std::exception& e) {
        // The photo loads uncalibrated, and the user learns why.
        diag::print("[calib] not using {}: {}", points->filename().string(), e.what());
        warning = "The calibration file " + echo_text(points->filename().string()) +
                  " was not used: " + echo_text(e.what());
        return std::nullopt;
    }
}
}  // namespace

json Api::load_image(const std::string& path, bool inherit) {
    std::lock_guard lock(state_lock_);
    auto opened = open_photo(path, inherit);
    if (auto* failed = std::get_if<json>(&opened)) return *failed;
    // The payload, with what went wrong on the way that the user must know.
    const PhotoNotes& notes = std::get<PhotoNotes>(opened);
    // A video frame's work is kept in the queue as the user moves on: its
    // state is whatever was last seen on it, with no session file to offer.
    json state = notes.queued ? full_state() : with_session_offer(full_state(), path);
    if (notes.save_error) state["save_error"] = *notes.save_error;
    if (notes.warning) state["warning"] = *notes.warning;
    return state;
}

std::variant<Api::PhotoNotes, json> Api::open_photo(const std::string& path, bool inherit,
                                                    std::optional<AnalysedPhoto> read) {
    const std::string key = io::resolved_key(fs::path(path));
    PhotoNotes notes;
    notes.save_error = cache_current_frame();

    // A frame of the video's queue comes back as it was left. Any other photo
    // opens afresh: its work lives in its session file (offered to the page),
    // not in what this run happened to hold.
    notes.queued = is_queued_frame(
        data_.read([](const SessionState& s) { return s.queue.open_frame_dir(); }), key);
    std::optional<model::FrameSnapshot> cached;
    bool enhance = true;
    data_.read([&](const SessionState& s) {
        if (const model::FrameSnapshot* snap = s.queue.cached(key); snap && notes.queued)
            cached = *snap;
        enhance = s.settings.enhance;
    });

    // A frame opened before the pitch was fitted was kept with nothing on it:
    // it takes what is carried over like a frame never opened.
    if (cached && inherit && model::untouched(*cached)) cached.reset();
    // Carry-over from the frame being left, collected before anything changes;
    // a cached frame comes back as it was left instead.
    std::optional<video::InheritBundle> bundle;
    if (!cached) bundle = collect_inherit_bundle(fs::path(path), inherit);

    std::string refusal;
    auto photo = read ? std::move(read) : read_and_analyse(path, enhance, refusal);
    if (!photo) return cannot_read(path, refusal);
    data_.write([&](SessionState& s) {
        s.install_photo(path, std::move(photo->bgr), std::move(photo->work),
                        std::move(photo->mask));
        if (cached)
            s.frame = *cached;
        else
            s.reset_per_photo();
        s.history.clear();  // edits of another photo are not undone here
        s.session_path.reset();
        s.unsaved = false;
    });
    if (cached) {
        diag::print("[cache] restored {} ({} players, {} landmarks)",
                    fs::path(path).filename().string(), cached->players.size(),
                    cached->landmarks.size());
        return notes;
    }

    if (auto sidecar = sidecar_calibration(path, notes.warning)) {
        auto outline = pitch::pitch_polygon_in_image(sidecar->plane_from_image, sidecar->pitch_size,
                                                     sidecar->scale);
        data_.write([&](SessionState& s) {
            s.calib = sidecar;
            s.frame.homography = sidecar->plane_from_image;
            s.frame.plane_size = sidecar->plane_size;
            s.frame.src_quad = pitch::order_by_angle(std::move(outline));
        });
        ensure_model();
        run_detection();
    } else if (bundle && apply_inherit_bundle(*bundle)) {
        // Calibration, landmarks and players came from the previous frame.
    } else {
        data_.write([](SessionState& s) {
            s.frame.homography.reset();
            s.frame.src_quad.reset();
            s.frame.plane_size = pitch::UNCALIBRATED_PLANE_SIZE;
        });
    }
    return notes;
}

std::optional<std::string> Api::ask_open_path(std::string title, std::vector<FileFilter> filters) {
    DialogHost* host = win_ ? win_() : nullptr;
    if (!host) return std::nullopt;
    OpenDialogRequest req;
    req.title = std::move(title);
    req.filters = std::move(filters);
    auto chosen = host->open_dialog(req);  // never under the state lock: the user takes their time
    if (!chosen || chosen->empty() || chosen->front().empty()) return std::nullopt;
    return chosen->front();
}

json Api::select_image() {
    const FileFilter images{"Image Files",
                            {"*.jpg", "*.jpeg", "*.png", "*.bmp", "*.tif", "*.tiff"}};
    auto chosen = ask_open_path("Open image", {images, ALL_FILES});
    if (!chosen) return nullptr;
    return load_image(*chosen, false);
}

json Api::reset_session(bool purge_files) {
    std::lock_guard lock(state_lock_);
    const auto frame_dir = data_.read([](const SessionState& s) { return s.queue.frame_dir(); });
    if (purge_files && frame_dir) {
        try {
            video::VideoQueue::purge_folder(*frame_dir);
        } catch (const std::exception& e) {
            diag::print("[reset] purge failed: {}", e.what());
        }
    }
    data_.write([](SessionState& s) { s.reset(); });
    // Nothing of the old video stays servable: its URLs are refused from now on.
    media_server::LocalResourceServer::end_registrations();
    diag::line(purge_files ? "[reset] session cleared + saved frames purged"
                           : "[reset] session cleared");
    return {{"ok", true}};
}

// ---- frame cache -------------------------------------------------------------

model::FrameSnapshot Api::frame_state() const {
    return data_.read([](const SessionState& s) { return s.frame; });
}

void Api::restore_frame_state(const model::FrameSnapshot& snap) {
    data_.write([&](SessionState& s) { s.frame = snap; });
}

void Api::set_photo(const std::string& path, const cv::Mat& bgr) {
    data_.write([&](SessionState& s) {
        s.install_photo(path, bgr, bgr.clone(), cv::Mat(bgr.size(), CV_8UC1, cv::Scalar(255)));
    });
}

void Api::set_video_queue(std::optional<fs::path> video, std::optional<fs::path> frame_dir,
                          std::vector<std::string> frames) {
    data_.write([&](SessionState& s) {
        s.queue.set(std::move(video), std::move(frame_dir), std::move(frames));
    });
}

void Api::cache_frame_state(const std::string& key, model::FrameSnapshot snap) {
    data_.write([&](SessionState& s) { s.queue.cache(key, std::move(snap)); });
}

bool Api::is_frame_cached(const std::string& key) const {
    return data_.read([&](const SessionState& s) { return s.queue.cached(key) != nullptr; });
}

std::optional<std::string> Api::cache_current_frame() {
    const auto [current, frame_dir] = data_.read(
        [](const SessionState& s) { return std::pair(s.img_path, s.queue.open_frame_dir()); });
    if (!current) return std::nullopt;
    const std::string key = io::resolved_key(fs::path(*current));  // the file system, unlocked
    // Only the video's frames are kept: a photo's work is its session file's.
    if (!is_queued_frame(frame_dir, key)) return std::nullopt;
    data_.write([&](SessionState& s) { s.queue.cache(key, s.frame); });
    return save_queue_state();
}

std::optional<std::string> Api::save_frame_in_view() {
    const bool video_open =
        data_.read([](const SessionState& s) { return s.queue.video() && s.img_path; });
    if (!video_open) return std::nullopt;  // the cache lives in memory only
    return cache_current_frame();
}

// ---- carry-over collection -----------------------------------------------------

std::optional<video::InheritBundle> Api::collect_inherit_bundle(const fs::path& new_path,
                                                                bool inherit) {
    if (!inherit) return std::nullopt;
    return data_.read([&](const SessionState& s) -> std::optional<video::InheritBundle> {
        bool on = false;
        try {
            if (s.queue.frame_dir() && s.img_path) {
                const fs::path frames = fs::path(io::resolved_key(*s.queue.frame_dir()));
                on = video::directly_in_folder(new_path, frames) &&
                     video::directly_in_folder(fs::path(*s.img_path), frames);
            }
            if (!on)
                diag::line(
                    "[inherit] skipped \u2014 previous frame is not from this video's queue");
        } catch (const std::exception&) {
            on = false;
        }
        if (!on || !s.frame.homography) return std::nullopt;
        video::InheritBundle b;
        b.homography = *s.frame.homography;
        b.src_quad = s.frame.src_quad;
        b.plane_size = s.frame.plane_size;
        b.landmarks = s.frame.landmarks;
        b.prev_bgr = s.img_bgr.clone();
        b.dismissed = s.frame.dismissed;
        for (const auto& p : s.frame.players) {
            std::optional<cv::Point2d> xy = p.field_xy_override;
            if (!xy) xy = s.foot_to_field(cv::Point2d(p.foot));
            if (!xy) continue;
            b.prev_players.push_back(
                {p.label, p.role_or_default(), p.team_color_or_default(), *xy});
        }
        return b;
    });
}

}  // namespace session
