// A homography fitted together with the lens's radial distortion.
#pragma once

#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "pitch/camera_model.hpp"

namespace calibration {

// A homography estimated together with a division-model coefficient from
// point pairs (photo pixels -> plane pixels).
struct LensFit {
    pitch::LensDistortion lens;    // k = 0 when the points do not support a lens term
    cv::Matx33d plane_from_image;  // least squares through the undistorted points
    double rms_px = 0;             // residual of the points, plane pixels
    double plain_rms_px = 0;       // the same without a lens term
    bool supported = false;        // the points carry the lens term (see below)
    std::string reason;            // why it was or was not kept, for the log
};

// Tries coefficients over the range a real lens can have and keeps the one
// whose homography leaves the smallest residual. The lens term is kept
// (`supported`) only when there are at least six points spread over the
// picture, the plain fit leaves more than a metre that clicks cannot explain,
// and the lens cuts it by 30 % or more, far more than one more free parameter
// would (an F-test at 1 %); otherwise `lens.k` is 0 and H the plain fit, so
// that ordinary views keep exactly the homography they had.
LensFit fit_homography_with_lens(const std::vector<cv::Point2d>& image,
                                 const std::vector<cv::Point2d>& plane, cv::Size image_size);

}  // namespace calibration
