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
    pitch::PitchSize pitch = pitch::STANDARD_PITCH;
    // Where to look when uncalibrated; nothing: the whole photo.
    std::optional<Quad> region;
};

// Everyone found on a scene, before the roster chooses among them.
struct SceneCrowd {
    std::vector<Player> people;  // the sure ones first, then the faint
    std::size_t sure = 0;
    std::vector<KitLook> looks;         // one per person
    std::optional<FieldPlaces> places;  // with a calibration
    // The team players of a clip's other frames (ClipKits): the kits are
    // found among them too.
    std::vector<TeamLook> clip_looks;
};

// Detection, the field gate, one person per spot, the faint people and the
// shirts (read with the format's colours in mind, when there is one).
SceneCrowd gather_people(PersonDetector& detector, const PhotoScene& scene,
                         const std::optional<FormatSpec>& format);

// The roster of a gathered crowd, as find_people chooses it.
std::vector<Player> choose_roster(SceneCrowd crowd, const cv::Mat& pitch_mask,
                                  const std::optional<FormatSpec>& format,
                                  const KitRules& rules = {});

// A frame's people as following them from frame to frame needs them.
struct FrameRoster {
    std::vector<Player> roster;  // as choose_roster chooses it
    // The sure people the roster named nobody who stand inside the lines
    // (with a calibration): a player or official whose shirt this frame
    // misreads is among them.
    std::vector<Player> unnamed;
    // The looks of the roster's team players, with their teams (ClipKits).
    std::vector<TeamLook> team_looks;
};
FrameRoster choose_frame_roster(SceneCrowd crowd, const cv::Mat& pitch_mask,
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

// A person's height in the photo grows with the row his feet stand on; the
// boxes no nearer person's box covers tell how (a line through their
// heights by their bottom rows). Per person, his box's height as a share of
// a person standing at its bottom (1 when that cannot be told): one clearly
// shorter shows only part of its person (his legs hidden behind a nearer
// person, the boards or the picture's edge, or the box ends short of them).
// Where a nearer person's box covers the bottom of a box cut short, its
// person stands where someone whose head is there would: his foot is moved
// down to the row the line gives for that head.
std::vector<double> seen_whole(std::vector<Player>& people);

// Field metres (x along the length, y up from the near touchline) of each
// player's foot, lowered by `lower` of the box's height.
std::vector<cv::Point2d> feet_in_field(const std::vector<Player>& players,
                                       const pitch::CameraModel& plane_from_image,
                                       double pitch_width, double lower = 0.0);

}  // namespace people
