// The tiled combined person detector: body-pose boxes first, upper-body
// rectangles (stretched to full height) for people without a pose.
#pragma once

#include <memory>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "detect_vision/person_requests.hpp"
#include "people/person_detector.hpp"

namespace detect_vision {

class VisionCombinedDetector : public people::PersonDetector {
  public:
    // On a person-request back end: make_default_backend() for the installed
    // models, a scripted one in tests.
    explicit VisionCombinedDetector(std::shared_ptr<PersonRequestBackend> backend,
                                    bool upper_body_only = true);

    std::vector<people::Detection> predict(const cv::Mat& img, double conf = 0.3,
                                           bool fine = false) override;
    // Tiles that hold none of `where` are not run.
    std::vector<people::Detection> predict_where(const cv::Mat& img, const cv::Mat& where,
                                                 double conf = 0.3, bool fine = false) override;

    // The networks actually used, e.g. "MoveNet + CenterNet", for the
    // "[detector] {models} combined (pose + upper-body)" line.
    std::string models_description() const;

    bool upper_body_only;

  private:
    std::shared_ptr<PersonRequestBackend> backend_;
};

}  // namespace detect_vision
