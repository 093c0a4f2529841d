// The one way people are found on a photo, for the window and the batch
// converter alike: detection, the field gate, one person per spot, the faint
// people an official may be, shirt colours and the roster.
#pragma once

#include <opencv2/core.hpp>
#include <optional>
#include <vector>

#include "people/extraction.hpp"
#include "people/kits.hpp"
#include "people/person_detector.hpp"
#include "people/player.hpp"
#include "people/roster.hpp"
#include "pitch/camera_model.hpp"
#include "pitch/pitch_dims.hpp"

namespace people {

struct PhotoScene {
    cv::Mat analysis;    // what the detector looks at (the enhanced photo, when enhancing)
    cv::Mat photo;       // the photo as taken, where shirts are read; same size as analysis
    cv::Mat pitch_mask;  // the grass, clipped at the far touchline
    // plane_from_image, when the photo is calibrated: then only people on or
    // beside the pitch count, and officials are also told by where they stand.
    std::optional<pitch::CameraModel> camera;
    double pitch_length = pitch::STANDARD_PITCH.length, pitch_width = pitch::STANDARD_PITCH.width;
    // Where to look when uncalibrated; nothing: the whole photo.
    std::optional<Quad> region;
};

// Everyone found on a scene, before the roster chooses among them.
struct SceneCrowd {
    std::vector<Player> people;  // the sure ones first, then the faint
    std::size_t sure = 0;
    std::vector<KitLook> looks;         // one per person
    std::optional<FieldPlaces> places;  // with a calibration
};

// Detection, the field gate, one person per spot, the faint people and the
// shirts (read with the format's colours in mind, when there is one).
SceneCrowd gather_people(PersonDetector& detector, const PhotoScene& scene,
                         const std::optional<FormatSpec>& format);

// The roster of a gathered crowd, as find_people chooses it.
std::vector<Player> choose_roster(SceneCrowd crowd, const cv::Mat& pitch_mask,
                                  const std::optional<FormatSpec>& format,
                                  const KitRules& rules = {});

// The people of the scene with shirts read and, with a match format, roles
// and team colours chosen by it; without one, everyone coloured by shirt.
// When nobody fits the format, everyone sure is kept, coloured, without roles.
std::vector<Player> find_people(PersonDetector& detector, const PhotoScene& scene,
                                const std::optional<FormatSpec>& format);

// Where on a photo of `size` the field gate can keep anyone: every pixel
// whose ground lies near enough the lines, and above it the height a person
// standing there has, with the gate's foot slack. The detector need not look
// elsewhere. Empty (look everywhere) when no pixel shows that ground.
cv::Mat gate_region(cv::Size size, const pitch::CameraModel& camera, double length, double width);

// Field metres (x along the length, y up from the near touchline) of each
// player's foot, lowered by `lower` of the box's height.
std::vector<cv::Point2d> feet_in_field(const std::vector<Player>& players,
                                       const pitch::CameraModel& plane_from_image,
                                       double pitch_width, double lower = 0.0);

}  // namespace people
