// The two person requests (body pose, upper-body rectangles) as the
// platform framework would answer them, and the back end that stands in for
// that framework on this platform.
#pragma once

#include <map>
#include <memory>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <vector>

namespace detect_vision {

// One recognised joint: position normalised to 0..1 of the image with the
// origin at the bottom-left corner (y up), and a confidence 0..1.
struct JointPoint {
    double x = 0, y = 0, confidence = 0;
};
// Joint name -> point. Exactly the two ankles contain "foot_joint" and
// exactly the two knees contain "leg_joint".
using JointMap = std::map<std::string, JointPoint>;

// One rectangle observation: bottom-left corner (origin x, origin y), width
// and height, normalised, origin at the bottom-left; and a confidence.
struct RectObservation {
    double ox = 0, oy = 0, bw = 0, bh = 0;
    double confidence = 0;
};

// What both requests observed on one image. `ok` is false when the requests
// failed on it (it then contributes no boxes).
struct RequestResults {
    bool ok = true;
    std::vector<JointMap> poses;
    std::vector<RectObservation> rects;
};

class PersonRequestBackend {
  public:
    virtual ~PersonRequestBackend() = default;
    // Runs both requests on every image (8-bit BGR), one result per image in
    // the same order. How it batches or spreads the work is its own affair.
    virtual std::vector<RequestResults> perform(const std::vector<cv::Mat>& images,
                                                bool upper_body_only) = 0;
    // The networks used, e.g. "MoveNet + CenterNet".
    virtual std::string models_description() const = 0;
    // How much taller a whole person is than the upper-body rectangles this
    // back end reports, when it knows; otherwise the detector measures it.
    virtual std::optional<double> full_height_factor() const { return std::nullopt; }
};

// The installed back end (pretrained models found through the resource
// folder). Throws std::runtime_error saying the person models are not
// installed, and how to install them, when they are missing.
std::shared_ptr<PersonRequestBackend> make_default_backend();

}  // namespace detect_vision
