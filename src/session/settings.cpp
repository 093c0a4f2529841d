/*
 * Keeps the match settings in step with the JSON record the page edits. A record is checked as a
 * whole by settings_problem, merged key by key into typed fields with lenient reading and
 * clamping, and written back with the unknown keys after the known ones. Merging reports no
 * errors: a value it cannot read leaves the old setting in place.
 */
#include "session/settings.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "calibration/fit_report.hpp"
#include "session/messages.hpp"

namespace session {
using json = nlohmann::ordered_json;

namespace {

// A number, or text that reads fully as one; nothing for anything else.
std::optional<double> as_number(const json& v) {
    // Infinities and NaN count as unreadable, both here and in the text branch, so the clamping
    // that follows gets finite numbers only.
    if (v.is_number()) {
        const double d = v.get<double>();
        return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
    }
    if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
    if (v.is_string()) {
        std::string s = v.get<std::string>();
        const auto first = s.find_first_not_of(" \t\n\r\f\v");
        if (first == std::string::npos) return std::nullopt;
        const auto last = s.find_last_not_of(" \t\n\r\f\v");
        s = s.substr(first, last - first + 1);
        try {
            std::size_t used = 0;
            const double d = std::stod(s, &used);
            // The whole trimmed text must be used: " 7 " reads as 7, but "7 m" is dropped.
            if (used != s.size() || !std::isfinite(d)) return std::nullopt;
            return d;
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// Sets `field` from a number within [lo, hi]; an unreadable value changes nothing.
void merge_clamped(int& field, const json& v, int lo, int hi) {
    const auto num = as_number(v);
    if (!num) return;
    // Bounding to a billion first keeps the cast to int defined for huge input. For per_team,
    // "12.7" truncates to 12 and is then clamped to 11; for refs, -4 becomes 0.
    const double t = std::trunc(std::clamp(*num, -1e9, 1e9));
    field = std::clamp(static_cast<int>(t), lo, hi);
}

void merge_text(std::string& field, const json& v) {
    if (v.is_string()) field = v.get<std::string>();
}

// Truthiness as the page's values mean it.
bool truthy(const json& v) {
    // Text is true unless empty, so "false" and "0" both count as true. Arrays and objects are
    // true when they have elements.
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number()) return v.get<double>() != 0.0;
    if (v.is_string()) return !v.get_ref<const std::string&>().empty();
    if (v.is_null()) return false;
    return !v.empty();
}

}  // namespace

std::optional<std::string> Settings::referee_colour() const {
    // Null and empty text both mean no referee colour, so callers need not tell them apart.
    if (!ref_color || ref_color->empty()) return std::nullopt;
    return ref_color;
}

// Keys absent from the record keep their settings, so a partial record is enough. The record must
// not be an array, since key() throws on array elements; settings_problem turns such input away.
void Settings::merge(const json& record) {
    static constexpr calibration::SizeLimits size;
    for (auto it = record.begin(); it != record.end(); ++it) {
        const std::string& key = it.key();
        const json& v = it.value();
        if (key == "team_a") {
            merge_text(team_a, v);
        } else if (key == "team_b") {
            merge_text(team_b, v);
        } else if (key == "per_team") {
            merge_clamped(per_team, v, 1, 11);
        } else if (key == "ref_color") {
            // Null clears the colour and text replaces it; any other kind matches neither test and
            // changes nothing.
            if (v.is_null()) ref_color.reset();
            if (v.is_string()) ref_color = v.get<std::string>();
        } else if (key == "refs") {
            merge_clamped(refs, v, 0, 3);
        } else if (key == "pitch_w") {
            merge_clamped(pitch_w, v, size.min_length, size.max_length);
        } else if (key == "pitch_h") {
            merge_clamped(pitch_h, v, size.min_width, size.max_width);
        } else if (key == "enhance") {
            enhance = truthy(v);
        } else if (key == "team_a_direction") {
            merge_text(team_a_direction, v);
        } else {
            // A key seen before is overwritten in its old place, and a new one is appended. The
            // names handled above do not get here, so a merge cannot make an extra key shadow a
            // typed field in to_json.
            extra[key] = v;
        }
    }
}

json Settings::to_json() const {
    json s = json::object();
    s["team_a"] = team_a;
    s["team_b"] = team_b;
    s["per_team"] = per_team;
    s["ref_color"] = ref_color ? json(*ref_color) : json(nullptr);
    s["refs"] = refs;
    s["pitch_w"] = pitch_w;
    s["pitch_h"] = pitch_h;
    s["enhance"] = enhance;
    s["team_a_direction"] = team_a_direction;
    for (auto it = extra.begin(); it != extra.end(); ++it) s[it.key()] = it.value();
    return s;
}

std::optional<std::string> settings_problem(const json& record) {
    if (!record.is_object())
        return std::string("Settings must be a record, not ") + record.type_name();
    // Only text is checked here. A colour of another kind is no problem, because merge ignores it
    // or, for a null ref_color, clears the setting.
    for (const char* key : {"team_a", "team_b", "ref_color"}) {
        auto it = record.find(key);
        if (it == record.end() || !it->is_string()) continue;
        if (auto why = colour_name_problem(it->get_ref<const std::string&>())) return why;
    }
    // Settings are copied into every diagram's inputs and kept by undo: the
    // page's own keys are small values, and so must anything else be.
    for (auto it = record.begin(); it != record.end(); ++it) {
        if (it.key().size() > MAX_SETTING_KEY_BYTES)
            return fmt::format("Setting name too long ({} bytes, at most {}): {}", it.key().size(),
                               MAX_SETTING_KEY_BYTES, echo_text(it.key(), 40));
        // The size is that of the serialised text, so quotes and nested content count: the value
        // "abc" takes 5 bytes.
        const std::size_t bytes = it.value().dump().size();
        if (bytes > MAX_SETTING_VALUE_BYTES)
            return fmt::format("Setting {} too large ({} bytes, at most {})",
                               echo_text(it.key(), 40), bytes, MAX_SETTING_VALUE_BYTES);
    }
    return std::nullopt;
}

}  // namespace session
