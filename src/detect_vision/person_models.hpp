// The person-request back end of this platform: pretrained MoveNet (body
// pose) and CenterNet (person boxes) models run on OpenCV DNN.
#pragma once

#include <filesystem>
#include <memory>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <vector>

#include "detect_vision/person_requests.hpp"

namespace detect_vision {

// Share of a whole-person box reported as the upper-body rectangle.
inline constexpr double UPPER_BODY_SHARE = 0.5;

// How the back end works; the defaults are the measured choice.
struct BackendOptions {
    // Working size of each network: the request image scaled by this factor,
    // its longer side then held within [min_side, max_side], each side
    // padded up to a multiple of 32.
    double pose_scale = 0.3;
    double rect_scale = 0.45;
    int min_side = 256;
    int max_side = 1024;
    int max_people = 20;          // pose candidates per image
    double pose_min_score = 0.3;  // least person score of a reported pose
    double rect_min_score = 0.1;  // least score of a reported rectangle
    // Report a pose only when an ankle is confident (>= 0.25): a pose
    // without visible feet gives a box cut at the knees, which the
    // rectangles answer better.
    bool pose_needs_ankle = true;
    bool run_pose = true;  // false: rectangles only (for measuring)
    // Top-down poses: the single-person pose model (MoveNet Lightning) on an
    // enlarged square crop around each person the box model found, instead
    // of the multi-person pose model on the whole image.
    bool pose_from_crops = false;
    double crop_min_score = 0.2;  // least box score that gets a crop
    // Confidence factor of a person box that touches the image border: a
    // person cut by a tile edge gives a partial box with a wrong foot, while
    // the overlapping neighbour tile sees them whole.
    double edge_factor = 0.5;
    double edge_margin = 2.0;  // pixels of the request image
    // Full height over upper-body rectangle height handed to the detector;
    // nothing lets it measure the ratio from the boxes instead.
    std::optional<double> rect_full_height_factor = 1.0 / UPPER_BODY_SHARE;
    bool parallel = true;              // run the two networks side by side
    std::filesystem::path models_dir;  // empty: the installed models
};

// COCO keypoint order of MoveNet, named as the platform names joints.
extern const char* const kJointNames[17];

// The models folder of the installation: bundle_base()/models.
std::filesystem::path installed_models_dir();

// True when every model file the back end needs is there.
bool person_models_installed(const std::filesystem::path& dir);

std::shared_ptr<PersonRequestBackend> make_backend(const BackendOptions& options);

// --- Decoding, exposed for tests ---------------------------------------

struct PoseCandidate {
    double score = 0;               // person score 0..1
    double kx[17], ky[17], kc[17];  // keypoints, working-image pixels; confidence
};

// Decodes MoveNet MultiPose heads (NCHW, batch index `n`) of a working image
// of `w` x `h` pixels.
std::vector<PoseCandidate> decode_movenet(const std::vector<cv::Mat>& heads, int n, int w, int h,
                                          int max_people, double min_score);

struct BoxCandidate {
    double x1, y1, x2, y2, score;  // working-image pixels
};

// Decodes the single-person pose heads (centre, heatmaps, regression,
// offsets; NCHW, batch index `n`) of a `side` x `side` crop.
PoseCandidate decode_single_pose(const std::vector<cv::Mat>& heads, int n, int side);

// Decodes CenterNet heads (keypoints = per-class heat, wh), person class only.
std::vector<BoxCandidate> decode_centernet(const cv::Mat& heat, const cv::Mat& wh, int n,
                                           double min_score);

}  // namespace detect_vision
