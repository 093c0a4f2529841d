// Opening photos: load_image (fresh, sidecar, cached and inherited paths),
// select_image, reset_session, and the in-memory frame cache.
#include <system_error>

#include "calibration/sidecar.hpp"
#include "calibration/sidecar_lookup.hpp"
#include "diagnostics/diagnostics.hpp"
#include "imaging/intake.hpp"
#include "io/files.hpp"
#include "pitch/pitch_outline.hpp"
#include "session/api.hpp"
#include "session/messages.hpp"
#include "video/frame_folder.hpp"

namespace session {
namespace fs = std::filesystem;

namespace {
struct ReadPhoto {
    cv::Mat bgr, work, mask;
};

// Reads and caps the photo and derives the analysis image and the clipped
// grass mask; nothing when the file cannot be decoded (`refusal` says why
// when it was refused for its size).
std::optional<ReadPhoto> read_and_analyse(const std::string& path, bool enhance,
                                          std::string& refusal) {
    auto img = imaging::read_image(fs::path(path), imaging::MAX_IMAGE_DIM, &refusal);
    if (!img || img->empty()) return std::nullopt;
    ReadPhoto r;
    r.bgr = *img;
    r.work = enhance ? imaging::enhance_image(r.bgr) : r.bgr.clone();
    r.mask = imaging::clipped_pitch_mask(r.work);  // one HSV conversion for both steps
    return r;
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
}  // namespace

void Api::install_photo_unlocked(const std::string& path, cv::Mat bgr, cv::Mat work,
                                 cv::Mat pitch) {
    img_path = path;
    img_bgr = std::move(bgr);
    img_work = std::move(work);
    pitch_mask = std::move(pitch);
    calib.reset();
}

void Api::reset_per_photo_state_unlocked() {
    frame_.landmarks.clear();
    frame_.arrow_positions = model::ArrowPositions{};
    frame_.players.clear();
    frame_.next_id = 0;
    frame_.ghosts.clear();
    frame_.prev_overlay.reset();
}

json Api::load_image(const std::string& path, bool inherit) {
    std::lock_guard lock(state_lock_);
    const std::string key = io::resolved_key(fs::path(path));
    cache_current_frame();

    std::optional<model::FrameSnapshot> cached;
    {
        std::lock_guard g(data_lock_);
        if (const model::FrameSnapshot* s = frame_state_cache.find(key)) cached = *s;
    }
    const bool enhance = setting_bool("enhance", true);

    // Carry-over from the frame being left, collected before anything changes;
    // a cached frame comes back as it was left instead.
    std::optional<video::InheritBundle> bundle;
    if (!cached) bundle = collect_inherit_bundle(fs::path(path), inherit);

    std::string refusal;
    auto photo = read_and_analyse(path, enhance, refusal);
    if (!photo) return cannot_read(path, refusal);
    {
        std::lock_guard g(data_lock_);
        install_photo_unlocked(path, std::move(photo->bgr), std::move(photo->work),
                               std::move(photo->mask));
        if (cached)
            restore_frame_state(*cached);
        else
            reset_per_photo_state_unlocked();
        history_.clear();  // edits of another photo are not undone here
    }
    if (cached) {
        diag::print("[cache] restored {} ({} players, {} landmarks)",
                    fs::path(path).filename().string(), cached->players.size(),
                    cached->landmarks.size());
        return with_session_offer(full_state(), path);
    }

    std::optional<calibration::Calibration> sidecar;
    if (auto points = calibration::find_points_sidecar(fs::path(path))) {
        try {
            sidecar = calibration::homography_from_points_json(*points);
        } catch (const std::exception&) {
            // A broken sidecar only means the photo loads uncalibrated.
            sidecar.reset();
        }
    }

    if (sidecar) {
        auto outline =
            pitch::pitch_polygon_in_image(sidecar->H, sidecar->pitch_size_m, sidecar->scale);
        {
            std::lock_guard g(data_lock_);
            calib = sidecar;
            frame_.homography = sidecar->H;
            frame_.plane_size = sidecar->plane_size;
            frame_.src_quad = pitch::order_by_angle(std::move(outline));
        }
        ensure_model();
        run_detection();
    } else if (bundle && apply_inherit_bundle(*bundle)) {
        // Calibration, landmarks and players came from the previous frame.
    } else {
        std::lock_guard g(data_lock_);
        frame_.homography.reset();
        frame_.src_quad.reset();
        frame_.plane_size = cv::Size2d(1050.0, 680.0);
    }
    return with_session_offer(full_state(), path);
}

std::optional<std::string> Api::ask_open_path(std::string title, std::vector<std::string> filters) {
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
    auto chosen = ask_open_path(
        "Open image", {"Image Files (*.jpg;*.jpeg;*.png;*.bmp;*.tif;*.tiff)", "All Files (*.*)"});
    if (!chosen) return nullptr;
    return load_image(*chosen, false);
}

json Api::reset_session(bool purge_files) {
    std::lock_guard lock(state_lock_);
    std::optional<fs::path> frame_dir;
    {
        std::lock_guard g(data_lock_);
        frame_dir = video_frame_dir;
    }
    if (purge_files && frame_dir) {
        try {
            std::error_code ec;
            if (fs::is_directory(*frame_dir, ec)) {
                std::vector<fs::path> doomed;
                for (const auto& entry : fs::directory_iterator(*frame_dir)) {
                    const std::string name = entry.path().filename().string();
                    if (video::is_frame_file_name(name)) doomed.push_back(entry.path());
                }
                doomed.push_back(*frame_dir / QUEUE_STATE_FILE);
                for (const auto& p : doomed) {
                    std::error_code rm;
                    fs::remove(p, rm);  // already gone is fine
                    if (rm && rm != std::errc::no_such_file_or_directory)
                        throw fs::filesystem_error("remove", p, rm);
                }
                std::error_code rmdir;
                if (fs::is_empty(*frame_dir, rmdir)) fs::remove(*frame_dir, rmdir);
            }
        } catch (const std::exception& e) {
            diag::print("[reset] purge failed: {}", e.what());
        }
    }
    {
        std::lock_guard g(data_lock_);
        img_path.reset();
        img_bgr.release();
        img_work.release();
        pitch_mask.release();
        frame_.homography.reset();
        calib.reset();
        frame_.plane_size.reset();
        frame_.src_quad.reset();
        frame_.prev_overlay.reset();
        video_path.reset();
        video_frame_dir.reset();
        startup_image.reset();
        frame_.players.clear();
        frame_.ghosts.clear();
        captured_frames.clear();
        frame_.next_id = 0;
        frame_.landmarks.clear();
        frame_.arrow_positions = model::ArrowPositions{};
        frame_state_cache.clear();
        history_.clear();
    }
    diag::line(purge_files ? "[reset] session cleared + saved frames purged"
                           : "[reset] session cleared");
    return {{"ok", true}};
}

// ---- frame cache -------------------------------------------------------------

model::FrameEdits Api::frame_edits() const {
    std::lock_guard g(data_lock_);
    return frame_;
}

model::FrameSnapshot Api::frame_state() const {
    std::lock_guard g(data_lock_);
    return frame_;
}

std::optional<model::FrameSnapshot> Api::snapshot_frame_state() const {
    std::lock_guard g(data_lock_);
    if (!img_path) return std::nullopt;
    return frame_;
}

void Api::restore_frame_edits(const model::FrameEdits& snap) {
    std::lock_guard g(data_lock_);
    // Value copies: later edits never reach the cache or the history.
    static_cast<model::FrameEdits&>(frame_) = snap;
}

void Api::restore_frame_state(const model::FrameSnapshot& snap) {
    std::lock_guard g(data_lock_);
    frame_ = snap;
}

void Api::set_photo(const std::string& path, const cv::Mat& bgr) {
    std::lock_guard g(data_lock_);
    install_photo_unlocked(path, bgr, bgr.clone(), cv::Mat(bgr.size(), CV_8UC1, cv::Scalar(255)));
}

void Api::set_video_queue(std::optional<fs::path> video, std::optional<fs::path> frame_dir,
                          std::vector<std::string> frames) {
    std::lock_guard g(data_lock_);
    video_path = std::move(video);
    video_frame_dir = std::move(frame_dir);
    captured_frames = std::move(frames);
}

void Api::cache_frame_state(const std::string& key, model::FrameSnapshot snap) {
    std::lock_guard g(data_lock_);
    frame_state_cache.set(key, std::move(snap));
}

bool Api::is_frame_cached(const std::string& key) const {
    std::lock_guard g(data_lock_);
    return frame_state_cache.find(key) != nullptr;
}

void Api::cache_current_frame() {
    std::optional<std::string> current;
    {
        std::lock_guard g(data_lock_);
        current = img_path;
    }
    if (!current) return;
    auto snap = snapshot_frame_state();
    if (!snap) return;
    {
        std::lock_guard g(data_lock_);
        frame_state_cache.set(io::resolved_key(fs::path(*current)), std::move(*snap));
    }
    save_queue_state();
}

// ---- carry-over collection -----------------------------------------------------

std::optional<video::InheritBundle> Api::collect_inherit_bundle(const fs::path& new_path,
                                                                bool inherit) {
    if (!inherit) return std::nullopt;
    bool on = false;
    try {
        std::lock_guard g(data_lock_);
        if (video_frame_dir && img_path) {
            const fs::path frames = fs::path(io::resolved_key(*video_frame_dir));
            on = video::directly_in_folder(new_path, frames) &&
                 video::directly_in_folder(fs::path(*img_path), frames);
        }
        if (!on)
            diag::line("[inherit] skipped \u2014 previous frame is not from this video's queue");
    } catch (const std::exception&) {
        on = false;
    }
    if (!on) return std::nullopt;

    std::lock_guard g(data_lock_);
    if (!frame_.homography) return std::nullopt;
    video::InheritBundle b;
    b.homography = *frame_.homography;
    b.src_quad = frame_.src_quad;
    b.plane_size = frame_.plane_size;
    b.landmarks = frame_.landmarks;
    b.prev_bgr = img_bgr.clone();
    for (const auto& p : frame_.players) {
        std::optional<cv::Point2d> xy = p.field_xy_override;
        if (!xy) xy = project_foot_to_field(cv::Point2d(p.foot));
        if (!xy) continue;
        b.prev_players.push_back({p.label, p.role_or_default(), p.team_color_or_default(), *xy});
    }
    return b;
}

}  // namespace session
