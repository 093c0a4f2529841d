// Boxes from the two person requests on one image: full-body boxes built
// from pose joints (bottom edge at the feet) and upper-body rectangles, both
// in the pixels of the image that was passed in.
#pragma once

#include <memory>
#include <opencv2/core.hpp>
#include <optional>
#include <utility>
#include <vector>

#include "detect_vision/person_requests.hpp"
#include "people/player.hpp"

namespace detect_vision {

using people::Detection;

// (pose boxes, rectangle boxes) of one image.
using BoxLists = std::pair<std::vector<Detection>, std::vector<Detection>>;

// Joints below this confidence take no part in box building.
inline constexpr double JOINT_CONF_MIN = 0.25;

// Full-body box (x1, y1, x2, y2, foot confidence) in a tile_w x tile_h image,
// or nothing when the pose has too few confident joints or no feet/knees.
std::optional<Detection> pose_to_bbox(const JointMap& joints, double tile_w, double tile_h);

// A normalised rectangle observation (origin bottom-left) in pixels of a
// width x height image.
Detection rect_to_box(const RectObservation& rect, double width, double height);

// Both requests on one BGR image. Empty lists when the back end reports
// failure on it (or the image is empty).
BoxLists run_both_on_bgr(PersonRequestBackend& backend, const cv::Mat& img_bgr,
                         bool upper_body_only = true);

// Both requests on many images in one back-end call; element i equals
// run_both_on_bgr on images[i]. Empty images get empty lists and are not
// handed to the back end.
std::vector<BoxLists> run_both_on_bgr_batch(PersonRequestBackend& backend,
                                            const std::vector<cv::Mat>& images,
                                            bool upper_body_only = true);

}  // namespace detect_vision
