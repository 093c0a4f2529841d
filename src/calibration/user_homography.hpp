// Fitting the photo-to-pitch homography from placed landmarks, the pitch
// markings projected back into the photo (ghost grid), and the search for
// further landmarks where a homography predicts them.
#pragma once

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "calibration/fit_report.hpp"
#include "calibration/landmark_map.hpp"
#include "pitch/camera_model.hpp"
#include "pitch/pitch_dims.hpp"

namespace calibration {

struct UserHomographyFit {
    cv::Matx33d plane_from_image;  // of the undistorted image
    pitch::LensDistortion lens;    // k = 0 unless the landmarks or the lines show a lens
    int n_inliers = 0;
    int n_total = 0;
    std::string method_label;  // "4-point exact", "least-squares (all 6 points)", ...
    bool refined = false;      // the homography was pulled onto the photo's painted lines
    std::vector<cv::Point2f>
        outline;  // pitch corners in the photo: far-left, far-right, near-right, near-left
    // Set when the projected outline collapses (under 20 px in x or y): the
    // full message with its hint. The caller still stores the homography, plane size and
    // calibration and clears overrides, but keeps the old pitch polygon and
    // runs no detection.
    std::optional<std::string> degenerate_error;
    // Each landmark's residual under camera(), in map order.
    std::vector<LandmarkResidual> residuals;

    pitch::CameraModel camera() const { return {plane_from_image, lens}; }
};

struct UserHomographyOutcome {
    std::optional<std::string> error;  // fewer than 4 landmarks, or no homography: nothing changes
    std::optional<UserHomographyFit> fit;  // set exactly when error is not
};

// Fits the homography of the placed landmarks for a pitch `length` x `width`
// metres and a photo of `image_size`, printing the "[homog]" residual and
// outline lines. With the `photo`, the fit is then aligned with its painted
// lines when that improves it (one more "[homog]" line says what happened).
UserHomographyOutcome fit_user_homography(const calibration::LandmarkMap& landmarks, double length,
                                          double width, cv::Size image_size,
                                          const cv::Mat& photo = cv::Mat());

// Whether the landmarks pin the homography down: four of them with no three
// on one line. With all but one on one painted line (the halfway line's four
// points and a penalty-area corner), a whole family of pitches fits the
// clicks exactly, and least squares picks one of them at random.
bool pins_down_the_pitch(const calibration::LandmarkMap& landmarks);

// The new pitch polygon: convex hull of every landmark's image point.
std::vector<cv::Point2f> landmark_hull_polygon(const calibration::LandmarkMap& landmarks);

// The ghost grid record {"halfway", "center_circle", "left_pa", "right_pa",
// "center_spot"} in image pixels for the camera on a length x width pitch.
// With lens distortion the straight lines are sampled densely, so that they
// bend as the painted ones do.
nlohmann::json compute_ghost_grid(const pitch::CameraModel& camera, pitch::PitchSize size);

// The six "skipped" counters of the landmark search, in their reported order.
struct AutoFindCounters {
    int already_placed = 0;
    int spot = 0;
    int off_screen = 0;
    int no_white_pixels = 0;
    int weak_harris = 0;
    int too_far_from_prediction = 0;

    std::vector<std::pair<std::string, int>> ordered() const;
    int total() const;
};

struct AutoFindResult {
    // Found landmarks in catalogue order; the caller appends them to its map.
    std::vector<calibration::LandmarkMap::Entry> added;
    AutoFindCounters skipped;
};

// Searches `img_bgr` (the unenhanced photo) for every unplaced, non-spot
// catalogue landmark near where the camera predicts it, printing the "[auto-find]"
// lines. Does not refit or modify anything.
//
// A failed local search counts as: "no_white_pixels" when the window holds
// too little line paint; "too_far_from_prediction" when the nearest corner is
// beyond the search radius; "weak_harris" when there is paint but no usable
// corner (no response, no local maximum, or the nearest corner too weak).
// A predicted point the search finds off the image counts as "off_screen".
AutoFindResult find_landmarks_automatically(const cv::Mat& img_bgr,
                                            const pitch::CameraModel& camera, double length,
                                            double width,
                                            const calibration::LandmarkMap& landmarks);

}  // namespace calibration
