// The pitch search's last stage: the best-scored assignments pulled onto the
// paint, first at the scoring size, then at full size, and judged on all
// the evidence a claim needs.
#pragma once

#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "calibration/line_refinement.hpp"
#include "calibration/pitch_hypotheses.hpp"
#include "calibration/pitch_search.hpp"
#include "calibration/search_lines.hpp"
#include "pitch/camera_model.hpp"
#include "pitch/pitch_line_model.hpp"

namespace calibration {

// A small refinement's share of the model on paint (times its lines over
// five, at most one) that needs no other assignment tried.
constexpr double kConfirmed = 0.7;
// Refined assignments scoring at least this share of the best are judged
// at full size too.
constexpr double kClose = 0.75;
// Distinct assignments refined before one is judged.
constexpr std::size_t kCandidates = 8;

// Image points of the grass on a coarse grid.
std::vector<cv::Point2d> grass_points(const cv::Mat& mask, int step);

// A photo searched with its lens taken out (see undistorted_view): the photo's
// own size and paint, the lens, and where the undistorted photo lies on the
// canvas the search ran on.
struct LensView {
    cv::Size photo_size;
    const LineCentreField& photo_paint;
    pitch::LensDistortion lens;
    cv::Matx33d canvas_from_undistorted;
};

// What every judgement looks at.
struct JudgingGround {
    const cv::Mat& img_bgr;                 // the photo, full size
    const PhotoLines& photo;                // its lines at the scoring size
    const std::vector<cv::Point2d>& grass;  // grass points, full-size pixels
    cv::Point2d ground;                     // a point of the pitch in the photo
    const std::vector<pitch::PitchLine>& model;
    double L, W;
    // When `img_bgr` is a canvas with the photo's lens taken out: the paint
    // is judged in the photo as taken, with the lens refined along.
    const LensView* lens_view = nullptr;
};

struct Judged {
    double quality;
    cv::Matx33d coarse, refined;
};

// Up to `count` of the best of `pool` that place the pitch differently, each
// pulled onto the paint at the scoring size, added to `judged` (kept best
// first).
void refine_candidates(const JudgingGround& g, std::vector<Hypothesis>& pool, std::size_t count,
                       std::vector<Judged>& judged);

struct Assessed {
    cv::Matx33d plane_from_image;  // of `img_bgr`
    pitch::CameraModel camera;     // the photo's: H, or with the lens view's lens refined
    PitchEvidence evidence;
    double confidence = 0;
    std::string refinement;
};

// The largest piece of grass at the scoring size, where the pitch's lines
// must lie, grown a little.
cv::Mat pitch_grass(const cv::Mat& small_mask);

// A candidate refined at full size and judged; `rival` goes into its evidence.
Assessed assess(const JudgingGround& g, const cv::Mat& pitch_grass, const Judged& j, double rival);

// Whether a runner-up's grass alone leaves it a chance (a cheap test).
bool grass_allows(const JudgingGround& g, const cv::Mat& pitch_grass, const Judged& j);

}  // namespace calibration
