// The session's side of the video queue: the queue file behind the frame
// cache, and the carry-over onto a newly inherited frame.
#include <cmath>

#include "calibration/sidecar.hpp"
#include "calibration/user_homography.hpp"
#include "diagnostics/diagnostics.hpp"
#include "io/files.hpp"
#include "pitch/pitch_outline.hpp"
#include "session/api.hpp"
#include "video/carryover.hpp"
#include "video/queue_file.hpp"

namespace session {
namespace fs = std::filesystem;

std::optional<std::string> Api::save_queue_state() {
    // One writer at a time, each with the cache as it is when its turn
    // comes: a later write never puts an older cache on disk.
    std::lock_guard writing(queue_write_mutex_);
    const auto write = data_.read([](const SessionState& s) { return s.queue.queue_file_write(); });
    if (!write) return std::nullopt;
    return video::VideoQueue::write(*write);
}

int Api::load_queue_state(std::string* warning) {
    const auto file = data_.read([](const SessionState& s) { return s.queue.queue_file(); });
    if (!file) return 0;
    std::vector<video::QueueEntry> loaded;
    const int n = video::read_queue_file(*file, loaded, warning);
    data_.write([&](SessionState& s) { s.queue.restore(std::move(loaded)); });
    return n;
}

bool Api::apply_inherit_bundle(const video::InheritBundle& bundle) {
    cv::Mat new_bgr;
    double L = 0, W = 0;
    data_.read([&](const SessionState& s) {
        new_bgr = s.img_bgr;
        L = s.settings.pitch_w;
        W = s.settings.pitch_h;
    });
    const pitch::LensDistortion& lens = bundle.homography.lens();
    const std::optional<cv::Matx33d> H_img =
        bundle.prev_bgr.empty()
            ? std::nullopt
            : video::estimate_frame_homography(bundle.prev_bgr, new_bgr, 1280, 12, lens);

    // The previous frame's calibration, aligned to the new picture when the
    // alignment is usable.
    std::optional<pitch::CameraModel> H_new;
    calibration::LandmarkMap lms;
    std::optional<std::vector<cv::Point2f>> quad;
    bool aligned = false;
    if (H_img) {
        bool ok = false;
        const cv::Matx33d inv = H_img->inv(cv::DECOMP_LU, &ok);
        if (ok) {
            H_new = bundle.homography.with_homography(bundle.homography.homography() * inv);
            lms = video::align_landmarks(bundle.landmarks, *H_img, lens);
            // The pitch polygon as a fit makes it, around the (aligned)
            // landmarks; the outline, in its own order, when they span no
            // area. The whole outline through a wide lens is a dense curve
            // that folds beyond the picture: put in angle order it was a
            // star of lines across the stands.
            quad = calibration::landmark_hull_polygon(lms);
            if (quad->size() < 3)
                quad = pitch::pitch_outline_in_image(*H_new, {L, W}, pitch::SCALE_PX_PER_M);
            aligned = true;
        }
    }
    if (!aligned) {
        H_new = bundle.homography;
        lms = bundle.landmarks;
        quad = bundle.src_quad;
    }
    data_.write([&](SessionState& s) {
        s.frame.homography = H_new;
        s.frame.src_quad = quad;
        s.frame.landmarks = lms;
        s.frame.plane_size = bundle.plane_size;
    });
    if (aligned) {
        diag::print("[queue] inherit: ORB-aligned \u2192 {} landmarks, viewport shift compensated",
                    lms.size());
    } else {
        diag::print(
            "[queue] inherited as straight copy (ORB alignment unavailable) \u2014 {} landmarks",
            lms.size());
    }

    const video::FieldToImage project = [this](cv::Point2d xy) {
        return project_field_to_image(xy);
    };
    auto overlay = video::build_prev_overlay(bundle.prev_bgr, aligned ? H_img : std::nullopt,
                                             bundle.prev_players, new_bgr, project, lens);
    std::vector<people::Player> carried;
    for (const auto& rec : bundle.prev_players)
        if (auto p = video::make_carryover(rec, new_bgr.size(), project))
            carried.push_back(std::move(*p));
    auto ghost_list = video::build_ghosts(bundle.prev_players, new_bgr.size(), project);
    data_.write([&](SessionState& s) {
        s.frame.prev_overlay = overlay;
        for (auto& p : carried) {
            p.id = s.frame.take_id();
            s.frame.players.push_back(std::move(p));
        }
        s.frame.ghosts = std::move(ghost_list);
        s.frame.dismissed = bundle.dismissed;
    });
    return true;
}

}  // namespace session
