// The animated sequence export: key pictures from the frame cache, eased
// in-between pictures, the diagram pictures and the looping GIF.
#pragma once

#include <filesystem>
#include <functional>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <vector>

#include "animation/gif_writer.hpp"
#include "model/frame_snapshot.hpp"
#include "people/player.hpp"
#include "render/diagram.hpp"

namespace animation {

// One player of one picture, in field metres (origin bottom-left, y up).
struct RenderRecord {
    double field_x = 0, field_y = 0;
    people::Bgr team_color = people::DEFAULT_TEAM_COLOR;
    std::string role = "unknown";
    std::optional<std::string> label;
};

struct RenderData {
    std::vector<RenderRecord> players;
};

// The roles the pictures show besides the teams, for the legend.
render::ShownRoles shown_roles(const std::vector<RenderData>& pictures);

// Key picture of a frame on a pitch `ph` metres wide: manual positions, else
// feet through the snapshot's homography; players with neither are left out.
RenderData snapshot_to_render_data(const model::FrameSnapshot& snap, double ph);

// Records of the in-between picture at eased fraction t from a to b.
std::vector<RenderRecord> interpolate_players(const std::vector<RenderRecord>& a,
                                              const std::vector<RenderRecord>& b, double t);

// One picture: a blank pw x ph pitch with the dots drawn in order, and the
// legend with `note` (the picture's time) in the bottom margin when given.
cv::Mat render_animation_frame(const std::vector<RenderRecord>& players, double pw, double ph,
                               const std::vector<render::LegendEntry>& legend = {},
                               const std::string& note = "");

// A picture's time in the clip as the page shows it: "0:07.25".
std::string clip_time_text(double seconds);

// Mean gap in seconds between consecutive keys whose numbers grow; 2.0
// without any such gap.
double sequence_interval(const std::vector<std::string>& keys);

struct SequencePlan {
    int steps = 2;  // pictures per pair of key pictures
    int hold = 0;   // extra repeats of the last key picture
    long long total = 0;
};
SequencePlan plan_sequence(int key_pictures, double fps, double interval);

// animation_{NN}.gif: the smallest number from 1 whose file does not exist.
std::filesystem::path next_animation_path(const std::filesystem::path& dir);

}  // namespace animation
