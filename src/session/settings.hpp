// The match settings the page edits: team and referee colours, the format,
// the pitch size, enhancement and the attack direction. The page sees them
// as one JSON record; everything else reads the typed fields.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "pitch/pitch_dims.hpp"

namespace session {

struct Settings {
    std::string team_a = "green";
    std::string team_b = "blue";
    int per_team = 9;  // 1 to 11
    // Null (nothing) or empty: no referee colour.
    std::optional<std::string> ref_color = "yellow";
    int refs = 1;      // 0 to 3
    int pitch_w = 80;  // metres along field x, 20 to 130
    int pitch_h = 50;  // metres along field y, 15 to 90
    bool enhance = true;
    // "right": team A attacks to the right; anything else: to the left.
    std::string team_a_direction = "right";
    // Keys the page sent that nothing here reads: kept in the order they
    // came, returned and saved with the rest.
    nlohmann::ordered_json extra = nlohmann::ordered_json::object();

    pitch::PitchSize pitch_size() const { return {double(pitch_w), double(pitch_h)}; }
    // The referee colour when one is set.
    std::optional<std::string> referee_colour() const;

    // Merges a record into the settings. The four numbers accept numbers and
    // numeric text, truncated toward zero and clamped to their ranges; a
    // value of the wrong kind (a number that does not read as one, a colour
    // that is no text) is dropped and the old setting stays. Other keys are
    // kept as given.
    void merge(const nlohmann::ordered_json& record);
    // The record the page sees: the settings above in that order, then the
    // extra keys.
    nlohmann::ordered_json to_json() const;

    friend bool operator==(const Settings&, const Settings&) = default;
};

// Why `record` cannot be merged (not a record, a colour name too long), or
// nothing.
std::optional<std::string> settings_problem(const nlohmann::ordered_json& record);

}  // namespace session
