// Aligning a fitted homography with the painted lines of the photo: the
// pitch's line model is projected into the photo and pulled onto the centres
// of the white line paint, with the clicked landmarks held as soft anchors.
#pragma once

#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <vector>

#include "pitch/camera_model.hpp"

namespace calibration {

// Distance from any photo pixel to the nearest painted-line centre, with its
// gradient, both interpolated between pixels.
class LineCentreField {
  public:
    // Centres of the white paint inside `region` (8-bit, 255 = may hold
    // lines; empty = the whole photo). Paint wider than `max_half_width` px
    // on either side of its centre is not a line (boards, shirts, sky).
    // `paler`: also paint told by being paler than the grass beside it (see
    // line_paint_mask).
    LineCentreField(const cv::Mat& img_bgr, const cv::Mat& region, double max_half_width,
                    int min_contrast = 18, bool paler = false);
    // From line centres found beforehand (255 on a centre, see line_centres).
    explicit LineCentreField(const cv::Mat& centres);

    // Distance in px to the nearest centre (capped); `grad` gets its gradient.
    double distance(const cv::Point2d& p, cv::Vec2d* grad = nullptr) const;
    const cv::Mat& centres() const { return centres_; }  // 255 on a line centre

  private:
    cv::Mat centres_, dist_, grad_x_, grad_y_;
};

// Line paint: pixels clearly brighter than the grass around them (a
// top-hat wider than a line) and not strongly coloured, inside `region`.
// Unlike a fixed brightness threshold this keeps the lines of dull or
// shaded pitches, and drops large bright areas such as boards.
// `min_contrast`: how much brighter than the grass around it, in grey levels.
cv::Mat line_paint_mask(const cv::Mat& img_bgr, const cv::Mat& region, double max_half_width,
                        int min_contrast = 18);

// How much brighter than the grass around it each pixel is: a grey top-hat
// wider than a line of `max_half_width` either side of its centre.
cv::Mat line_tophat(const cv::Mat& img_bgr, double max_half_width);

// The same paint mask from the pixels bright enough (255 in `bright`, see
// line_tophat), however the caller set their bar; with `max_half_width`,
// paint may also be told by being paler than the grass beside it.
cv::Mat line_paint_mask(const cv::Mat& img_bgr, const cv::Mat& region, const cv::Mat& bright,
                        double max_half_width = 0);

// Centre pixels of the line paint in an 8-bit white mask: the ridge of the
// distance to the unpainted pixels, dropping paint wider than 2 x max_half_width.
cv::Mat line_centres(const cv::Mat& white_mask, double max_half_width);

// The area of the photo that a camera (image -> plane) puts on a
// length x width pitch grown by `margin_m` on every side: 255 there.
cv::Mat pitch_region_in_image(const pitch::CameraModel& camera, cv::Size image, double length,
                              double width, double margin_m);

struct LineAnchor {
    std::string name;
    cv::Point2d image;  // where it was clicked
    cv::Point2d plane;  // where it belongs, plane pixels
};

struct LineAlignment {
    int samples = 0;        // model points inside the photo
    int aligned = 0;        // of them, within `aligned_px` of a line centre
    double mean_px = 0;     // mean distance, each capped at `cap_px`
    int lines_aligned = 0;  // model lines with enough aligned points
    int lines_in_view = 0;  // model lines with as many points in the photo
};

struct LineRefinementOptions {
    double tolerance_px = 0;   // how far a landmark may move; 0: from the photo size
    double anchor_weight = 4;  // one anchor counts as this many line points
    int min_aligned = 40;      // fewer aligned line points: the lines are not clear
    int min_lines = 2;
    bool fit_lens = false;  // also refine the lens coefficient, from the camera's own
    // With a plain camera: also try a lens coefficient found on the lines
    // alone, kept only when they clearly call for it.
    bool lens_from_lines = false;
    // How much brighter than the grass around it paint must be (see
    // line_paint_mask); the pitch search lowers it on photos of quiet grass.
    int min_contrast = 18;
    // Paint also told by being paler than the grass beside it: the search
    // without clicks needs the soft lines of strongly coloured grass; a fit
    // to clicks keeps to the clearly white paint.
    bool paler_paint = false;
};

struct LineRefinement {
    bool kept = false;
    cv::Matx33d plane_from_image;  // the refined homography when kept, else the input
    pitch::LensDistortion lens;    // the lens that goes with it
    LineAlignment before, after;
    double tolerance_px = 0;
    double max_anchor_move_px = 0;        // among the landmarks held within tolerance
    std::vector<double> anchor_moves_px;  // each landmark's distance from its click, in order
    std::vector<std::pair<std::string, double>> overruled;  // landmarks the lines moved further
    std::string summary;                                    // one line for the log
};

// Refines the homography of `camera` (image -> plane pixels, 12 px per metre)
// of a length x width pitch against the line paint of `img_bgr`, the lens kept
// as it is unless `options.fit_lens`. Keeps the result only when the lines
// align better and every landmark stays within tolerance, except a landmark
// clicked off the paint that the lines and the other landmarks agree to move
// (at most one in five). With six landmarks or more, one that ends much
// further from its click than the others is tried without its pull (see the
// definition), and listed among the overruled when that is kept. With
// `options.fit_lens` on a wide-angle view, the lens's second coefficient is
// refined from that fit and kept only when the lines clearly call for it;
// with `options.lens_from_lines` a plain camera may gain a lens the same way.
// Without landmarks nothing holds the lines, so a result that moves them
// further than a click could be off is not kept.
LineRefinement refine_homography_to_lines(const cv::Mat& img_bgr, const pitch::CameraModel& camera,
                                          const std::vector<LineAnchor>& anchors, double length,
                                          double width, const LineRefinementOptions& options = {});

// The same against line centres found beforehand over a photo of
// `image_size` (`options.min_contrast` then plays no part).
LineRefinement refine_homography_to_lines(const LineCentreField& paint, cv::Size image_size,
                                          const pitch::CameraModel& camera,
                                          const std::vector<LineAnchor>& anchors, double length,
                                          double width, const LineRefinementOptions& options = {});

}  // namespace calibration
