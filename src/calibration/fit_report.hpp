// What a fit says about each placed landmark, and the pitch size the clicks
// fit best when the configured one looks wrong.
#pragma once

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <vector>

#include "calibration/landmark_map.hpp"
#include "pitch/camera_model.hpp"

namespace calibration {

// A landmark disagrees with the fit when it lies further than this from
// where the fit puts it, on the pitch and in the photo both.
inline constexpr double kDisagreeMetres = 1.0;
// Photo pixels of a 1080p frame; larger photos scale it (clickPixelTolerance).
inline constexpr double kDisagreePixels1080p = 6.0;

// The pixel tolerance for a photo of `size`: a click good to a few pixels is
// good however far away the marking is (one pixel on the far touchline of a
// broadcast frame spans a metre of grass).
double click_pixel_tolerance(cv::Size size);

struct LandmarkResidual {
    std::string name;
    double metres = 0;  // distance on the pitch between the fitted and the catalogue point
    double pixels = 0;  // distance in the photo between the click and the fitted crossing
    bool agrees = true;
};

// Each landmark's residual under H (image pixels -> plane pixels) on a pitch
// `width` metres wide, in map order. With the photo's `size`, a landmark
// agrees when it is close in metres or in pixels; without it, by metres alone.
std::vector<LandmarkResidual> landmark_residuals(const calibration::LandmarkMap& landmarks,
                                                 const pitch::CameraModel& H, double width,
                                                 cv::Size size = cv::Size());

// The landmark map with each catalogue name's field point taken for a
// `length` x `width` pitch; names outside the catalogue keep theirs.
calibration::LandmarkMap resolve_landmarks(const calibration::LandmarkMap& landmarks, double length,
                                           double width);

struct SizeLimits {
    int min_length = 20, max_length = 130;
    int min_width = 15, max_width = 90;
};

struct PitchSizeSuggestion {
    int length = 0;
    int width = 0;
    double rms_px_current = 0;  // reprojection error of the clicks at the configured size
    double rms_px_best = 0;     // the same at the suggested size
};

// The whole-metre pitch size within `limits` whose landmarks fit the clicks
// best (least squares of the reprojection in the photo; among sizes the
// clicks hardly tell apart, the one nearest a standard pitch's proportions),
// when it differs from `length` x `width` and fits clearly better. Needs at least five
// catalogue landmarks spread over three distinct lengths and widths, one of
// them on the centre circle (the marking of fixed size). With the
// `photo` the landmarks were clicked on, the sizes the clicks hardly tell
// apart are told apart by how well each one's markings lie on the painted
// lines, and a size is only offered when the lines fit it better than the
// configured one. `lens` (the fit's) straightens the clicks first.
std::optional<PitchSizeSuggestion> suggest_pitch_size(
    const calibration::LandmarkMap& landmarks, double length, double width,
    const SizeLimits& limits, const cv::Mat& photo = cv::Mat(),
    const pitch::LensDistortion& lens = pitch::LensDistortion{});

// Adds a fit's report to its result: each landmark's residual (`residuals`,
// those of the fit of `landmarks` on a `length` x `width` pitch, with the
// fit's `lens`), the disagreeing names and a pitch-size suggestion (judged on
// `photo` too when given). With a size suggested, the clicks are judged on a
// pitch of that size.
void add_fit_report(nlohmann::ordered_json& out, const std::vector<LandmarkResidual>& residuals,
                    const calibration::LandmarkMap& landmarks, double length, double width,
                    const cv::Mat& photo = cv::Mat(),
                    const pitch::LensDistortion& lens = pitch::LensDistortion{});

}  // namespace calibration
