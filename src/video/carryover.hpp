// Frame-to-frame carry-over: the ORB alignment between two pictures of a
// video, and what a new frame takes over from the previous one (carried
// players, ghosts, the previous-frame overlay).
#pragma once

#include <functional>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <vector>

#include "model/frame_snapshot.hpp"
#include "people/player.hpp"

namespace video {

// Previous-frame player record collected for carry-over.
struct PrevPlayerRecord {
    std::optional<std::string> label;
    std::string role;
    people::Bgr team_color;
    cv::Point2d field_xy;
};

// What a frame being left hands to the next frame of the same video queue.
struct InheritBundle {
    pitch::CameraModel homography;
    std::optional<std::vector<cv::Point2f>> src_quad;
    std::optional<cv::Size2d> plane_size;
    calibration::LandmarkMap landmarks;
    cv::Mat prev_bgr;
    std::vector<PrevPlayerRecord> prev_players;
    std::vector<cv::Point2d> dismissed;  // field spots following must not fill again
};

// Field metres -> pixels of the new picture through its homography; nothing
// when there is no homography or the projection fails.
using FieldToImage = std::function<std::optional<cv::Point2d>(cv::Point2d)>;

// Homography from pixels of `prev_bgr` to pixels of `new_bgr` (each at the
// size it was loaded), fitted on ORB matches of pictures shrunk to at most
// `max_side`; nothing when no reliable fit is found. With a `lens` both sides
// are its undistorted pixels, so that it composes with the camera's homography.
std::optional<cv::Matx33d> estimate_frame_homography(const cv::Mat& prev_bgr,
                                                     const cv::Mat& new_bgr, int max_side = 1280,
                                                     int min_inliers = 12,
                                                     const pitch::LensDistortion& lens = {});

// Landmarks with their image points moved through H (field points kept); H
// acts on the undistorted pixels of `lens`.
calibration::LandmarkMap align_landmarks(const calibration::LandmarkMap& landmarks,
                                         const cv::Matx33d& H,
                                         const pitch::LensDistortion& lens = {});

// The carried-over player for one previous-frame record (id not yet set), or
// nothing when it does not land inside the picture of size `img`.
std::optional<people::Player> make_carryover(const PrevPlayerRecord& rec, cv::Size img,
                                             const FieldToImage& project);

// Ghosts of the previous players within 40 px of the picture.
std::vector<model::Ghost> build_ghosts(const std::vector<PrevPlayerRecord>& prev_players,
                                       cv::Size img, const FieldToImage& project);

// The longer side, in pixels, of the previous-frame overlay: the page
// stretches it over the new picture.
inline constexpr int kOverlayMaxSide = 1600;

// The previous picture aligned to the new one (or as it was without
// `H_img`), dimmed grey, with the previous dots drawn in: a JPEG data URL of
// at most kOverlayMaxSide pixels on its longer side (the new picture's shape),
// or nothing when a picture is missing or drawing fails. With a lens, `H_img`
// maps undistorted pixels (as estimate_frame_homography gives it).
std::optional<std::string> build_prev_overlay(const cv::Mat& prev_bgr,
                                              const std::optional<cv::Matx33d>& H_img,
                                              const std::vector<PrevPlayerRecord>& prev_players,
                                              const cv::Mat& new_bgr, const FieldToImage& project,
                                              const pitch::LensDistortion& lens = {});

}  // namespace video
