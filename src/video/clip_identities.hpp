// Who is who over a whole clip. Follow pairs the dots of one frame with the
// people detected on the next; this keeps the labels and teams stable over
// many frames: a person who leaves the picture and comes back gets his label
// back where the match allows, and a team changes only on clear evidence
// over several frames, for the whole stretch it holds, so no dot is blue on
// one frame and white on the next.
#pragma once

#include <map>
#include <opencv2/core.hpp>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace video {

struct TeamRules {
    // Fewer readings than this never change a team.
    int min_votes = 3;
    // A stretch is a team's when at least this share of its readings names it.
    double share = 0.7;
    // A change within a track needs this many readings on each side of it.
    int min_segment = 3;
};

// The role of one track on each of its frames. `seen[k]` is what the frame's
// own detection read for the person on frame k: "team_a", "team_b" or "ref"
// (anything else, or empty, reads nothing). `given` is the role the track
// carries. The result holds one role per frame: `given` unless the readings
// name another team clearly, over the whole track or, when the track changes
// person half way (two players crossing), over each of its two stretches.
std::vector<std::string> settle_roles(const std::vector<std::string>& seen,
                                      const std::string& given, const TeamRules& rules = {});

// Labels of each role, in the order they are handed out.
using LabelPools = std::vector<std::pair<std::string, std::vector<std::string>>>;

struct ReturnRules {
    // A person who comes back is the one who left when he stands no farther
    // from where that one was last seen than this speed allows over the time
    // gone, plus the margin.
    double speed_m_per_s = 7.0;
    double margin_m = 3.0;
    // A pace is taken from two places at most this far apart in time, and
    // carried on at most this long: a player lost for longer is expected
    // where he was last seen, not where a run would have taken him.
    double pace_window_s = 1.5;
    double pace_horizon_s = 0.75;
};

// The labelled dots of a run of frames, by label (a label is one track).
class ClipIdentities {
  public:
    explicit ClipIdentities(LabelPools pools, ReturnRules rules = {});

    // One labelled dot on frame `frame` (frames are observed in order, each
    // frame's dots together) at `time_s`, with its role, its place in field
    // metres and the role its frame's own detection read for the person it
    // stands on ("" when no detection placed it: a dot carried over and left
    // to check). A dot on a frame the run keeps as it was (`kept`) holds its
    // track's team: settling leaves that track alone.
    void observe(int frame, double time_s, const std::string& label, const std::string& role,
                 cv::Point2d at, const std::string& seen, bool kept = false);
    // Marks a label as in use by someone the run does not follow (a frame
    // kept as it was): it is never handed to another person.
    void reserve(const std::string& label);

    // Where the person of `label` is expected at `time_s`: his last place
    // found by a detection, carried on at the pace between his last two such
    // places when they and the last place are recent (at most the pace
    // anyone runs); nothing for a label never placed.
    std::optional<cv::Point2d> expected_at(const std::string& label, double time_s) const;
    // How far from where a detection last placed `label` he can be at
    // `time_s` (ReturnRules: his pace times the time gone, plus the margin);
    // nothing for a label never placed.
    std::optional<double> reach(const std::string& label, double time_s) const;
    // How long before `time_s` a detection last placed `label`; nothing for
    // a label never placed.
    std::optional<double> unseen_for(const std::string& label, double time_s) const;

    // The label for a person of `role` first seen at `at` on the frame at
    // `time_s`, where `taken` are the labels already on that frame: the
    // label of the nearest person of that role who left within reach, else
    // the first label of the role's pool that the run has not used yet,
    // else (every label used: he must be one who left) the label of the
    // nearest person of that role who left; nothing when the role has no
    // pool or all its labels are on the frame.
    std::optional<std::string> label_for(double time_s, const std::string& role, cv::Point2d at,
                                         const std::set<std::string>& taken) const;

    // The relabelling the whole run calls for: each stretch of a track whose
    // team the readings change (settle_roles) takes a label of its new
    // role's pool that no frame of the run uses.
    struct Change {
        int frame;
        std::string label;      // as the frame holds it now
        std::string role;       // the new role
        std::string new_label;  // "" when the new role's pool is spent
    };
    std::vector<Change> settle(const TeamRules& rules = {}) const;

  private:
    struct Sighting {
        int frame;
        double time_s;
        std::string role;
        cv::Point2d at;
        std::string seen;
    };
    const std::vector<std::string>* pool_of(const std::string& role) const;

    LabelPools pools_;
    ReturnRules rules_;
    std::map<std::string, std::vector<Sighting>> tracks_;
    std::set<std::string>
        kept_;  // tracks seen on frames kept as they were  // by label, in frame order
    std::set<std::string> used_;  // every label the run has seen or reserved
};

}  // namespace video
