// The pitch search's third stage: homographies that assign the photo's lines
// (and its centre circle) to lines of the pitch model, each scored by how
// much straight paint its projected model meets.
#pragma once

#include <opencv2/core.hpp>
#include <optional>
#include <utility>
#include <vector>

#include "calibration/search_lines.hpp"
#include "calibration/vanishing_points.hpp"
#include "pitch/pitch_line_model.hpp"

namespace calibration {

struct Hypothesis {
    double score = 0;
    cv::Matx33d G;  // image -> plane
};

// Points along the model's lines, `step_m` apart, in plane pixels.
std::vector<cv::Point2d> plane_samples(const std::vector<pitch::PitchLine>& model, double width,
                                       double step_m);

class Scorer {
  public:
    Scorer(const cv::Mat& dist_small, double scale, const std::vector<cv::Point2d>& samples,
           cv::Point2d ground, std::vector<cv::Point2d> grass_probes, double length, double width)
        : dist_(dist_small),
          scale_(scale),
          samples_(samples),
          ground_(ground),
          probes_(std::move(grass_probes)),
          length_(length),
          width_(width),
          stamps_(dist_small.size(), CV_32S, cv::Scalar(0)) {}

    // Reward for model points on line centres, a small penalty for those in
    // view but off the paint; nothing for the mirrored or the camera below.
    // `G` comes back oriented to the ground.
    std::optional<double> score(cv::Matx33d& G, int* in_view = nullptr) const;

  private:
    const cv::Mat& dist_;
    double scale_;
    const std::vector<cv::Point2d>& samples_;
    cv::Point2d ground_;
    std::vector<cv::Point2d> probes_;
    double length_, width_;
    mutable cv::Mat stamps_;
    mutable int stamp_ = 0;
};

struct Hypotheses {
    std::vector<Hypothesis> main;    // two lines of each direction, a camera, the circle
    std::vector<Hypothesis> single;  // the touchline direction with one other line on its own
    int tried = 0;                   // every homography built, scored or not
};

// Every assignment of the photo's lines under each grouping of directions
// (the first grouping the best), and of its centre circle, that a camera can
// take, with its score. `every_single`: each line of a direction also
// assigned on its own with pairs of the other, not only in a direction with
// no second line.
Hypotheses pitch_hypotheses(const PhotoLines& photo,
                            const std::vector<std::pair<Family, Family>>& groupings,
                            const Scorer& scorer, double L, double W, bool every_single = false);

}  // namespace calibration
