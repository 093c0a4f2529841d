/*
 * Turns one photo into person detections by picking one of three ways to run the shared back end
 * over it, then merging the pose and rectangle boxes that come back into a single list.
 */
#include "detect_vision/combined_detector.hpp"

#include <algorithm>
#include <stdexcept>

#include "detect_vision/tiled_passes.hpp"

namespace detect_vision {

VisionCombinedDetector::VisionCombinedDetector(std::shared_ptr<PersonRequestBackend> backend,
                                               bool upper_body_only_)
    : upper_body_only(upper_body_only_), backend_(std::move(backend)) {
    // Tests the member, since the parameter was moved from and is null by now.
    if (!backend_)
        throw std::invalid_argument("VisionCombinedDetector needs a person-request back end");
}

std::vector<people::Detection> VisionCombinedDetector::predict(const cv::Mat& img, double conf,
                                                               bool fine) {
    return predict_where(img, cv::Mat(), conf, fine);
}

std::vector<people::Detection> VisionCombinedDetector::predict_where(const cv::Mat& img,
                                                                     const cv::Mat& where,
                                                                     double conf, bool fine) {
    // `fine` is tested first, so even a small image is tiled then. The small-image pass takes no
    // `where`, and the fine pass no `upper_body_only`.
    BoxLists raw;
    if (fine)
        raw = detect_fine_tiled(*backend_, img, FINE_GRID_X, FINE_GRID_Y, FINE_OVERLAP_X,
                                FINE_OVERLAP_Y, FINE_TARGET_LONG, FINE_MAX_SCALE, where);
    else if (std::max(img.cols, img.rows) < SMALL_IMAGE_LIMIT)
        raw = run_both_on_bgr(*backend_, img, upper_body_only);
    else
        raw = detect_both_tiled(*backend_, img, TILE_GRID, TILE_OVERLAP, TILE_UPSCALE,
                                upper_body_only, where);
    // `conf` first matters here; the passes above run without it.
    return merge_pose_and_rects(raw, conf, backend_->full_height_factor());
}

std::string VisionCombinedDetector::models_description() const {
    return backend_->models_description();
}

}  // namespace detect_vision
