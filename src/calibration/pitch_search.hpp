// Finding the pitch in a photo without any click: the painted lines are
// grouped by the two vanishing points of the pitch's parallel lines, image
// lines are assigned to lines of the pitch model, every assignment gives a
// homography, and the one whose projected model lies best on the paint is
// refined to the lines and judged.
#pragma once

#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "calibration/sidecar.hpp"
#include "pitch/camera_model.hpp"
#include "pitch/pitch_dims.hpp"

namespace calibration {

struct PitchSearchOptions {
    double length = pitch::STANDARD_PITCH.length, width = pitch::STANDARD_PITCH.width;  // metres
};

// The evidence a found pitch is judged by.
struct PitchEvidence {
    double on_paint = 0;        // share of the model's points in view that lie on line paint
    int lines_on_paint = 0;     // model lines with enough points on paint
    int lines_in_view = 0;      // model lines with as many points in the photo
    double explained = 0;       // share of the photo's long straight lines the model accounts for
    double grass_inside = 0;    // share of the grass inside the projected pitch (grown 5 m)
    double model_on_grass = 0;  // share of the model's points in view that lie on the grass
    double rival = 0;           // score of the best different assignment / the best score
    double spread = 0;  // the model in view: its extent over the photo's, the lesser of x and y
    double pitch_on_grass = 0;  // share of the photo's area inside the pitch that is grass
};

struct PitchSearchResult {
    bool found = false;          // confident enough to be used as a calibration
    bool has_candidate = false;  // some assignment was scored; the homography is the best one
    // Of the undistorted image (with no lens, the image), 12 px per metre.
    cv::Matx33d plane_from_image = cv::Matx33d::eye();
    pitch::LensDistortion lens;  // none unless the lines bend as a wide-angle lens bends them
    double confidence = 0;       // 0 .. 1; `found` from 0.5 up
    PitchEvidence evidence;
    int image_lines = 0, hypotheses = 0;
    std::string summary;  // one line for the log

    pitch::CameraModel camera() const { return {plane_from_image, lens}; }
};

// Searches `img_bgr` for a `length` x `width` pitch. It finds this pitch's
// own green rather than taking the caller's grass mask, since a mask clipped
// at a guessed far touchline can cut the lines the search needs.
PitchSearchResult find_pitch(const cv::Mat& img_bgr, const PitchSearchOptions& options = {});

// The calibration record of a found pitch, as a sidecar would give it, with
// the lens found along.
Calibration pitch_search_calibration(const pitch::CameraModel& camera, double length, double width);

}  // namespace calibration
