// The positions of a sequence as data: every dot of every processed frame in
// field metres (origin at the near-left corner, y towards the far touchline,
// as the diagram), as CSV and as JSON.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "model/frame_snapshot.hpp"

namespace animation {

struct PersonPosition {
    std::optional<std::string> label;
    std::string role;
    // The palette name of the dot's colour ("white"), else "#rrggbb".
    std::string team_color;
    double x_m = 0, y_m = 0;
    // False while the dot still waits to be checked (carried over and not
    // yet placed on its player).
    bool checked = true;
};

struct FramePositions {
    std::string key;               // the frame's path
    std::optional<double> time_s;  // from the frame file name; nothing for a photo
    std::vector<PersonPosition> people;
};

// The dots of one frame on a pitch `width` metres wide, in list order, where
// the diagram puts them (the manual position, else the foot through the
// frame's camera), to the centimetre; dots with neither are left out.
FramePositions frame_positions(const std::string& key, const model::FrameSnapshot& snap,
                               double width);

// One line per dot per frame under the header
// "time_s,frame,label,role,team_color,x_m,y_m,checked"; `frame` counts the
// frames from 0 in the order given.
std::string positions_csv(const std::vector<FramePositions>& frames);

// The same as {"pitch": {"length_m", "width_m"}, "frames": [{"frame",
// "time_s", "path", "people": [{"label", "role", "team_color", "x_m", "y_m",
// "checked"}]}]}.
nlohmann::ordered_json positions_json(const std::vector<FramePositions>& frames,
                                      double pitch_length, double pitch_width);

}  // namespace animation
