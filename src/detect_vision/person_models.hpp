// The person-request back end of this platform: pretrained MoveNet (body
// pose) and CenterNet (person boxes) models run on OpenCV DNN.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "detect_vision/person_requests.hpp"

namespace detect_vision {

// How the back end works; the defaults are the measured choice.
struct BackendOptions {
    // Working size of each network: the request image scaled by this factor,
    // its longer side then held within [min_side, max_side], each side
    // padded up to a multiple of 32.
    double pose_scale = 0.5;
    double rect_scale = 0.5;
    int min_side = 256;
    int max_side = 1024;
    int max_people = 20;         // pose candidates per image
    double pose_min_score = 0.15;  // least person score of a reported pose
    double rect_min_score = 0.1;   // least score of a reported rectangle
    bool parallel = true;        // run the two networks side by side
    std::filesystem::path models_dir;  // empty: the installed models
};

// COCO keypoint order of MoveNet, named as the platform names joints.
extern const char* const kJointNames[17];

// The models folder of the installation: _bundle_base()/models.
std::filesystem::path installed_models_dir();

// True when every model file the back end needs is there.
bool person_models_installed(const std::filesystem::path& dir);

std::shared_ptr<PersonRequestBackend> make_backend(const BackendOptions& options);

// --- Decoding, exposed for tests ---------------------------------------

struct PoseCandidate {
    double score = 0;                 // person score 0..1
    double kx[17], ky[17], kc[17];    // keypoints, working-image pixels; confidence
};

// Decodes MoveNet MultiPose heads (NCHW, batch index `n`) of a working image
// of `w` x `h` pixels.
std::vector<PoseCandidate> decode_movenet(const std::vector<cv::Mat>& heads, int n, int w, int h,
                                          int max_people, double min_score);

struct BoxCandidate {
    double x1, y1, x2, y2, score;  // working-image pixels
};

// Decodes CenterNet heads (keypoints = per-class heat, wh), person class only.
std::vector<BoxCandidate> decode_centernet(const cv::Mat& heat, const cv::Mat& wh, int n,
                                           double min_score);

}  // namespace detect_vision
