// Per-photo editable state: landmarks, ghosts, arrows, and the snapshot the
// frame cache keeps of a photo that is left.
#pragma once

#include <opencv2/core.hpp>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "calibration/landmark_map.hpp"
#include "people/player.hpp"
#include "pitch/camera_model.hpp"

namespace model {

// Where a previous-frame player would stand in the new picture.
struct Ghost {
    std::optional<std::string> label;
    std::string role;
    std::string color_hex;
    double img_x = 0, img_y = 0;
    double field_x = 0, field_y = 0;
};

// Direction-arrow centres in field metres; nothing means the default place.
struct ArrowPositions {
    std::optional<cv::Point2d> a;
    std::optional<cv::Point2d> b;
    friend bool operator==(const ArrowPositions&, const ArrowPositions&) = default;
};

// Player ids lie below this (a file's others are renumbered), so that the
// id counter never runs out.
inline constexpr int MAX_PLAYER_ID = 1'000'000;

// What the edits of one photo change; the undo history keeps copies.
struct FrameEdits {
    std::vector<people::Player> players;
    calibration::LandmarkMap landmarks;
    std::optional<pitch::CameraModel> homography;
    std::optional<std::vector<cv::Point2f>> src_quad;
    std::optional<cv::Size2d> plane_size;
    ArrowPositions arrow_positions;
    int next_id = 0;
    // Players were moved, added, deleted or given another team by hand since
    // they were detected: a new fit or new kits ask before detecting again.
    bool hand_edited = false;
    // Field spots (metres) of people the user deleted on a video frame:
    // following does not add them back, here or on the frames carried on
    // from here.
    std::vector<cv::Point2d> dismissed;

    // The id of a new player: the counter's next, or once the counter has
    // reached the end of the ids, the smallest id no player has.
    int take_id() {
        if (next_id >= 0 && next_id < MAX_PLAYER_ID) return next_id++;
        std::set<int> used;
        for (const auto& p : players)
            if (p.id) used.insert(*p.id);
        int free = 0;
        while (used.count(free)) ++free;
        return free;
    }
};

// Nothing was done on the photo: no player, no landmark, no fit, no arrow
// placed, nobody dismissed. A video frame opened before its pitch was fitted
// is kept like this, and must still take the players carried over to it.
inline bool untouched(const FrameEdits& e) {
    return e.players.empty() && e.landmarks.empty() && !e.homography && !e.arrow_positions.a &&
           !e.arrow_positions.b && e.dismissed.empty();
}

// Everything editable about one photo; no pixels. The previous frame's
// ghosts and overlay come with the photo; no edit changes them.
struct FrameSnapshot : FrameEdits {
    std::vector<Ghost> ghosts;
    std::optional<std::string> prev_overlay;  // JPEG data URL
};

}  // namespace model
