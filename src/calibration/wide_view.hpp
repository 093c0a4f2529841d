// A wide-angle view: the lens told from how the photo's long painted lines
// bend, and the photo with that lens taken out, where the pitch search can
// look for straight lines again.
#pragma once

#include <opencv2/core.hpp>
#include <optional>

#include "pitch/camera_model.hpp"

namespace calibration {

// The line paint of a photo at its full size: on a wide view the distant
// lines are two or three pixels wide, and vanish at the scoring size.
struct FullSizePaint {
    cv::Mat centres;  // 255 on a line centre, photo size
    cv::Mat grass;    // the grass the paint was looked for on, photo size
    int contrast = 18;
};

// The paint at least as much brighter than the grass around it as three
// times what this grass itself varies by at full size (artificial turf's
// grain is bright specks a few pixels wide).
FullSizePaint full_size_paint(const cv::Mat& img_bgr);

// The division-model lens (about the picture's centre) that makes the long
// painted lines of `centres` (a photo of `size`) straightest, when it is a
// wide-angle lens that clearly straightens them; nothing for a photo whose
// lines are straight as they are.
std::optional<pitch::LensDistortion> lens_from_line_bend(const cv::Mat& centres, cv::Size size);

// A photo with its lens taken out: a canvas centred on the lens centre, as
// large as the undistorted photo's edges need (its corners may fall off).
struct UndistortedView {
    cv::Mat image;
    cv::Matx33d canvas_from_undistorted;  // undistorted image pixels -> canvas pixels
};

UndistortedView undistorted_view(const cv::Mat& img_bgr, const pitch::LensDistortion& lens);

}  // namespace calibration
