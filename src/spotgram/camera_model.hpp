// The map between photo and pitch: a homography together with the radial
// lens distortion of the camera. Every projection between photo pixels and
// plane pixels goes through a CameraModel, so that a wide-angle lens bends the
// projected lines the way it bends the painted ones.
#pragma once

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <vector>

namespace spotgram {

// Division model about the picture's centre: a photo point at radius r from
// the centre (in units of half the picture's diagonal) lies at
// r / (1 + k r^2 + k2 r^4) in the undistorted picture. k < 0 undoes barrel
// distortion; k2 bends the picture's edge apart from its middle, and stays 0
// unless a wide view's lines call for it. k = k2 = 0 is no distortion,
// whatever the picture size.
struct LensDistortion {
    double k = 0;
    cv::Point2d centre;  // image pixels
    double radius = 1;   // half the picture's diagonal, image pixels
    double k2 = 0;

    static LensDistortion for_image(cv::Size size, double k, double k2 = 0);
    bool none() const { return k == 0 && k2 == 0; }

    cv::Point2d undistort(const cv::Point2d& p) const;
    // The inverse; a point beyond the model's reach (where no photo point
    // maps) comes back as the farthest one that is reachable.
    cv::Point2d distort(const cv::Point2d& u) const;
    // The derivative of `distort` at `u`, whose image is `img` (columns: by
    // u.x, by u.y), by finite differences: the model is smooth and cheap.
    cv::Matx22d distort_derivative(const cv::Point2d& u, const cv::Point2d& img) const;
    // How far from the centre (in units of `radius`) the undistorted radius
    // keeps growing with the photo's: beyond it the model folds back (or
    // meets its pole) and is no lens. Infinite when it never does.
    double monotone_radius() const;

    // Lenses that map alike: without distortion, centre and radius do not matter.
    friend bool operator==(const LensDistortion& a, const LensDistortion& b) {
        if (a.none() || b.none()) return a.none() && b.none();
        return a.k == b.k && a.k2 == b.k2 && a.centre == b.centre && a.radius == b.radius;
    }
};

class CameraModel {
  public:
    CameraModel() = default;
    // A plain homography (image pixels -> plane pixels) with no lens distortion.
    CameraModel(const cv::Matx33d& H) : h_(H) {}  // NOLINT(google-explicit-constructor)
    CameraModel(const cv::Matx33d& H, const LensDistortion& lens) : h_(H), lens_(lens) {}

    // Undistorted image pixels -> plane pixels.
    const cv::Matx33d& homography() const { return h_; }
    const LensDistortion& lens() const { return lens_; }
    bool distorted() const { return !lens_.none(); }
    bool invertible() const;

    // Photo pixels -> plane pixels and back. With no distortion these are
    // exactly OpenCV's perspectiveTransform through H and its inverse.
    void image_to_plane(const std::vector<cv::Point2d>& image,
                        std::vector<cv::Point2d>& plane) const;
    void image_to_plane(const std::vector<cv::Point2f>& image,
                        std::vector<cv::Point2f>& plane) const;
    void plane_to_image(const std::vector<cv::Point2d>& plane,
                        std::vector<cv::Point2d>& image) const;
    void plane_to_image(const std::vector<cv::Point2f>& plane,
                        std::vector<cv::Point2f>& image) const;
    cv::Point2d image_to_plane(const cv::Point2d& p) const;
    cv::Point2d plane_to_image(const cv::Point2d& p) const;

    // The same camera with the homography replaced (the lens kept).
    CameraModel with_homography(const cv::Matx33d& H) const { return {H, lens_}; }

    friend bool operator==(const CameraModel& a, const CameraModel& b) {
        return a.h_ == b.h_ && a.lens_ == b.lens_;
    }

  private:
    cv::Matx33d h_ = cv::Matx33d::eye();
    LensDistortion lens_;
};

// Plane-pixel polyline -> photo polyline: with distortion each straight
// segment is sampled about every `step_px` plane pixels, so that the drawn
// line bends like the painted one; without, the points as they are.
std::vector<cv::Point2f> plane_polyline_to_image(const CameraModel& camera,
                                                 const std::vector<cv::Point2d>& plane, bool closed,
                                                 double step_px = 24.0);

// The file record of a lens: {"model": "division", "k": [k1], "centre": [x, y],
// "radius": r}, "k": [k1, k2] only with a second coefficient (a reader that
// knows one takes k1, the fit's main bend); null when there is no distortion.
nlohmann::ordered_json lens_to_json(const LensDistortion& lens);
// Reads that record, with one coefficient or two; null, an absent key or
// anything unreadable is no distortion.
LensDistortion lens_from_json(const nlohmann::ordered_json& j);

// Writes the camera into a file's record: "homography" (rows, undistorted
// image pixels -> plane pixels) and, only with a lens, "lens_distortion"
// right after it, so files of plain fits stay as they were.
void camera_to_json(const CameraModel& camera, nlohmann::ordered_json& record);
// Reads them back: nothing without a 3 x 3 "homography"; a record without
// "lens_distortion" (an older file) has no lens.
std::optional<CameraModel> camera_from_json(const nlohmann::ordered_json& record);

// A homography estimated together with a division-model coefficient from
// point pairs (photo pixels -> plane pixels).
struct LensFit {
    LensDistortion lens;      // k = 0 when the points do not support a lens term
    cv::Matx33d H;            // least squares through the undistorted points
    double rms_px = 0;        // residual of the points, plane pixels
    double plain_rms_px = 0;  // the same without a lens term
    bool supported = false;   // the points carry the lens term (see below)
    std::string reason;       // why it was or was not kept, for the log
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

}  // namespace spotgram
