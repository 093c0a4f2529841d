// The one thing the analysis library knows of a person detector.
#pragma once

#include <opencv2/core.hpp>
#include <vector>

#include "people/player.hpp"

namespace people {

class PersonDetector {
  public:
    virtual ~PersonDetector() = default;
    // Boxes in the pixels of `img`, each with conf >= `conf`. With `fine`, the
    // fine tiled pass; a detector without one returns nothing for it.
    virtual std::vector<Detection> predict(const cv::Mat& img, double conf = 0.3,
                                           bool fine = false) = 0;
    // The same, for a caller that needs only the people who stand where
    // `where` (8-bit, the size of `img`) is non-zero: a detector may leave
    // out parts of the picture that show none of it. By default it looks
    // everywhere.
    virtual std::vector<Detection> predict_where(const cv::Mat& img, const cv::Mat& where,
                                                 double conf = 0.3, bool fine = false) {
        (void)where;
        return predict(img, conf, fine);
    }
};

}  // namespace people
