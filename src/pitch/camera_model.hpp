// The map between photo and pitch: a homography together with the radial
// lens distortion of the camera. Every projection between photo pixels and
// plane pixels goes through a CameraModel, so that a wide-angle lens bends the
// projected lines the way it bends the painted ones.
#pragma once

#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <vector>

namespace pitch {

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

// How the ground at `field` (field metres on a pitch `width` metres wide)
// shows in the photo: photo pixels per metre along the pitch's x and y
// (the columns), measured over a step short enough never to reach the
// horizon.
cv::Matx22d ground_jacobian(const CameraModel& camera, cv::Point2d field, double width);

// Photo pixels per metre along the ground direction that runs level across
// the photo: at that depth a standing person is magnified alike, whereas
// depth shortens (or, seen from low down, may stretch) the other directions.
double level_ground_scale(const cv::Matx22d& jacobian);

// A displacement on the ground near `field`, in metres, as it looks across
// the photo (in metres at that depth): depth shortened as the camera shortens
// it. Identity where the camera tells nothing.
cv::Matx22d apparent_metres(const CameraModel& camera, cv::Point2d field, double width);

// Plane-pixel polyline -> photo polyline: with distortion each straight
// segment is sampled about every `step_px` plane pixels, so that the drawn
// line bends like the painted one; without, the points as they are.
std::vector<cv::Point2f> plane_polyline_to_image(const CameraModel& camera,
                                                 const std::vector<cv::Point2d>& plane, bool closed,
                                                 double step_px = 24.0);

}  // namespace pitch
