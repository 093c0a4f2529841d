// The animated sequence export: key pictures from the frame cache, eased
// in-between pictures, the diagram pictures and which picture each frame of
// the animation shows; the writers (GIF, MP4) only encode.
#pragma once

#include <filesystem>
#include <functional>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <vector>

#include "animation/gif_writer.hpp"
#include "animation/mp4_writer.hpp"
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

// animation_{NN}{extension}: the smallest number from 1 whose file does not
// exist.
std::filesystem::path next_animation_path(const std::filesystem::path& dir,
                                          const std::string& extension = ".gif");

// One processed frame: its key (the frame's path) and its key picture.
struct KeyPicture {
    std::string key;
    RenderData data;
};

// The roles the key pictures show besides the teams, for the legend.
render::ShownRoles shown_roles(const std::vector<KeyPicture>& pictures);

// Leaves out the key pictures without anyone on them (a frame opened before
// its pitch was marked); returns how many went.
int drop_empty_key_pictures(std::vector<KeyPicture>& keys);

// The animation over two or more key pictures: pictures 0 .. distinct()-2
// glide between pairs of key pictures, the last one is the final key picture,
// which closes the animation held for the plan's hold. Every picture carries
// the legend and its clip time (linear between its two key pictures).
class PicturePlan {
  public:
    PicturePlan(std::vector<KeyPicture> keys, double fps, cv::Size2d pitch_m,
                std::vector<render::LegendEntry> legend);

    const SequencePlan& plan() const { return plan_; }
    double interval() const { return interval_; }
    int key_pictures() const { return static_cast<int>(keys_.size()); }
    int distinct() const { return gliding_ + 1; }
    // The picture every frame of the animation shows, in order.
    std::vector<int> order() const;
    cv::Mat render(int picture) const;

  private:
    std::string time_note(int pair, double t) const;

    std::vector<KeyPicture> keys_;
    std::vector<std::optional<long long>> millis_;
    cv::Size2d pitch_m_;
    std::vector<render::LegendEntry> legend_;
    double interval_ = 2.0;
    SequencePlan plan_;
    int gliding_ = 0;
};

}  // namespace animation
