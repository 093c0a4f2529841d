// The pitch search's first stage: the straight painted lines of a photo and
// its centre circle, found at a reduced scoring size on the photo's own grass.
#pragma once

#include <opencv2/core.hpp>
#include <optional>
#include <vector>

#include "calibration/line_refinement.hpp"

namespace calibration {

// Hypotheses are scored on a copy of the photo no larger than this.
constexpr int kScoringSide = 960;

// Scoring size / photo size: the photo's longer side brought to
// kScoringSide, never enlarged.
double scoring_scale(cv::Size size);

struct ImageLine {
    cv::Vec3d l;         // a x + b y + c = 0 with a^2 + b^2 = 1, full-size pixels
    cv::Point2d p0, p1;  // ends of the painted extent
    double length = 0;   // painted length (sum of its segments)
    std::vector<cv::Point2d> points;
    cv::Point2d direction() const { return {-l[1], l[0]}; }
    cv::Point2d middle() const { return (p0 + p1) * 0.5; }
};

cv::Vec3d line_through(const cv::Point2d& a, const cv::Point2d& b);

// Collinear segments (full-size pixels) joined into lines, the longest first.
std::vector<ImageLine> merge_segments(const std::vector<cv::Vec4i>& segments, double unit);

// Where painted lines may be: this photo's green grass, closed over the
// width of a line, without the small green patches of the stands.
cv::Mat grass_region(const cv::Mat& small_bgr);

// The label of the largest 8-connected piece of `mask` in `labels`; 0 when
// the mask is empty.
int largest_piece_label(const cv::Mat& mask, cv::Mat& labels);

// What the photo shows of the pitch's paint.
struct PhotoLines {
    cv::Size size;                 // the photo's
    double unit = 1;               // photo pixels per pixel of a 1920-wide frame (at least 1)
    double sc = 1;                 // scoring size / photo size
    cv::Mat small;                 // the photo at the scoring size
    cv::Mat small_mask;            // its grass (grass_region)
    cv::Mat dist;                  // scoring size: distance to the straight paint's segments
    std::vector<ImageLine> lines;  // long lines painted on the grass, longest first
    std::optional<cv::RotatedRect> circle;  // the centre circle, scoring-size pixels
    int contrast = 18;                      // the paint's bar the lines were found with
    // When the paint was found at full size: its centres, at the scoring size
    // and at full size, for the refinements to pull the lines onto.
    std::optional<LineCentreField> small_paint, full_paint;
};

// How much brighter than the grass around it this photo's paint must be: three
// times what the grass itself varies by (its 90th percentile of a top-hat the
// width of a line), between 8 and 18 grey levels. Quiet, evenly lit grass lets
// faint or distant lines count; mown stripes, shadows and noise keep the bar up.
int photo_paint_contrast(const cv::Mat& img_bgr);

// The lines with paint at least `contrast` grey levels brighter than the
// grass around it (see line_paint_mask); `paler`: also paint that stands out
// from the grass around it more by its lack of colour than by brightness.
PhotoLines find_photo_lines(const cv::Mat& img_bgr, int contrast, bool paler = false);

// The lines of paint whose centres (`centres`, 255, photo size) were found
// at full size on `grass` (photo size); `contrast` is the bar they were
// found with.
PhotoLines find_photo_lines_at_full_size(const cv::Mat& img_bgr, const cv::Mat& centres,
                                         const cv::Mat& grass, int contrast);

}  // namespace calibration
