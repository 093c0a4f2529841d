/*
 * Builds the JSON records for the page from players, landmarks, ghosts and the pitch polygon. The
 * records use ordered JSON, so keys come out in the order they are assigned here.
 */
#include "session/records.hpp"

#include <cmath>

#include "people/jersey.hpp"

namespace session {
using json = nlohmann::ordered_json;

json player_to_js(const people::Player& p) {
    json j = json::object();
    // A player without an id is sent as 0, so the page finds a number under this key either way.
    j["id"] = p.id.value_or(0);
    j["foot_x"] = p.foot.x;
    j["foot_y"] = p.foot.y;
    const auto b = p.bbox_or_default();
    j["bbox"] = {b[0], b[1], b[2], b[3]};
    j["role"] = p.role_or_default();
    j["color_label"] = p.color_label_or_default();
    j["color_hex"] = people::bgr_to_hex(p.team_color_or_default());
    if (p.conf) {
        // Rounds to two decimals: 0.876 becomes 88 and then 0.88. In the default rounding mode an
        // exact half goes to the even neighbour, so 0.125 gives 0.12.
        j["conf"] = std::nearbyint(*p.conf * 100.0) / 100.0;
    } else {
        j["conf"] = 0;
    }
    // The key stays in the record as null when there is no label, so the set of keys does not vary
    // between players.
    j["label"] = p.label ? json(*p.label) : json(nullptr);
    j["carried_over"] = p.is_carried_over();
    return j;
}

json players_to_js(const std::vector<people::Player>& players) {
    json out = json::array();
    for (const auto& p : players) out.push_back(player_to_js(p));
    return out;
}

json landmarks_to_js(const calibration::LandmarkMap& lms) {
    json out = json::array();
    for (const auto& [name, lm] : lms) {
        json r = json::object();
        r["name"] = name;
        r["field_x"] = lm.field.x;
        r["field_y"] = lm.field.y;
        r["img_x"] = lm.image.x;
        r["img_y"] = lm.image.y;
        out.push_back(std::move(r));
    }
    return out;
}

json ghosts_to_js(const std::vector<model::Ghost>& ghosts) {
    json out = json::array();
    for (const auto& g : ghosts) {
        json j = json::object();
        j["label"] = g.label ? json(*g.label) : json(nullptr);
        j["role"] = g.role;
        j["color_hex"] = g.color_hex;
        j["img_x"] = g.img_x;
        j["img_y"] = g.img_y;
        j["field_x"] = g.field_x;
        j["field_y"] = g.field_y;
        out.push_back(std::move(j));
    }
    return out;
}

json polygon_to_js(const std::optional<std::vector<cv::Point2f>>& quad) {
    // A missing polygon gives null, while one that is present but has no points gives an empty
    // array.
    if (!quad) return nullptr;
    json q = json::array();
    for (const auto& pt : *quad)
        q.push_back({static_cast<double>(pt.x), static_cast<double>(pt.y)});
    return q;
}

}  // namespace session
