// Session data as the page receives it: player, landmark and ghost records,
// and the pitch polygon.
#pragma once

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <optional>
#include <vector>

#include "calibration/landmark_map.hpp"
#include "model/frame_snapshot.hpp"
#include "people/player.hpp"

namespace session {

// The page player record, with the defaults of a missing key.
nlohmann::ordered_json player_to_js(const people::Player& p);
nlohmann::ordered_json players_to_js(const std::vector<people::Player>& players);
// One record per placed landmark, in placement order.
nlohmann::ordered_json landmarks_to_js(const calibration::LandmarkMap& lms);
nlohmann::ordered_json ghosts_to_js(const std::vector<model::Ghost>& ghosts);
// [[x, y], …] in image pixels; null without a polygon.
nlohmann::ordered_json polygon_to_js(const std::optional<std::vector<cv::Point2f>>& quad);

}  // namespace session
