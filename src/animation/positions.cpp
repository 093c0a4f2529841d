/*
 * Turns the dots of processed frames into plain rows and writes those rows as CSV or JSON.
 * frame_positions does the geometry, rounding and colour naming for one frame; positions_csv and
 * positions_json only format its results, so both exports carry the same values. The frame number
 * in either output is the index in the vector passed in, so the caller's order decides it.
 */
#include "animation/positions.hpp"

#include <fmt/format.h>

#include <cmath>

#include "model/dot_position.hpp"
#include "people/jersey.hpp"
#include "video/frame_folder.hpp"

namespace animation {

namespace {

// Rounds to two decimals by way of whole centimetres: 12.346 m becomes 1234.6, then 1235, then
// 12.35.
double centimetres(double m) {
    return std::nearbyint(m * 100.0) / 100.0;
}

// Only an exact colour match gives a name. The "unknown" entry is skipped, so its colour comes out
// as hex unless another name shares it.
std::string colour_name(const people::Bgr& c) {
    for (const auto& [name, bgr] : people::LABEL_TO_BGR)
        if (bgr == c && name != "unknown") return name;
    return people::bgr_to_hex(c);
}

// A CSV field: quoted when it holds a separator, a quote or a line break.
std::string csv_field(const std::string& s) {
    if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
    std::string out = "\"";
    for (char c : s) {
        // A quote inside a quoted field is written twice, so a"b becomes "a""b".
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

}  // namespace

FramePositions frame_positions(const std::string& key, const model::FrameSnapshot& snap,
                               double width) {
    FramePositions out;
    out.key = key;
    if (auto ms = video::frame_millis(key)) out.time_s = static_cast<double>(*ms) / 1000.0;
    for (const auto& p : snap.players) {
        const auto xy = model::dot_position(p, snap.homography, width);
        // A dot without a position is skipped, so indices in out.people need not match those in
        // snap.players.
        if (!xy) continue;
        PersonPosition r;
        r.label = p.has_label() ? p.label : std::nullopt;
        r.role = p.role_or_default();
        r.team_color = colour_name(p.team_color_or_default());
        r.x_m = centimetres(xy->x);
        r.y_m = centimetres(xy->y);
        r.checked = !p.is_carried_over();
        out.people.push_back(std::move(r));
    }
    return out;
}

std::string positions_csv(const std::vector<FramePositions>& frames) {
    std::string out = "time_s,frame,label,role,team_color,x_m,y_m,checked\n";
    for (std::size_t f = 0; f < frames.size(); ++f) {
        const auto& fr = frames[f];
        // A missing time leaves the field empty; a 0 would read as the start of the clip.
        const std::string time = fr.time_s ? fmt::format("{:.3f}", *fr.time_s) : std::string();
        // A frame without people adds no line but still uses up its number; the JSON keeps such a
        // frame with an empty list.
        for (const auto& p : fr.people)
            out += fmt::format("{},{},{},{},{},{:.2f},{:.2f},{}\n", time, f,
                               csv_field(p.label.value_or("")), csv_field(p.role),
                               csv_field(p.team_color), p.x_m, p.y_m, p.checked);
    }
    return out;
}

nlohmann::ordered_json positions_json(const std::vector<FramePositions>& frames,
                                      double pitch_length, double pitch_width) {
    using ojson = nlohmann::ordered_json;
    ojson out = ojson::object();
    out["pitch"] = ojson{{"length_m", pitch_length}, {"width_m", pitch_width}};
    ojson list = ojson::array();
    for (std::size_t f = 0; f < frames.size(); ++f) {
        const auto& fr = frames[f];
        ojson people = ojson::array();
        for (const auto& p : fr.people) {
            ojson r = ojson::object();
            // Both branches are wrapped in ojson to give the conditional one type; a missing label
            // becomes null.
            r["label"] = p.label ? ojson(*p.label) : ojson(nullptr);
            r["role"] = p.role;
            r["team_color"] = p.team_color;
            r["x_m"] = p.x_m;
            r["y_m"] = p.y_m;
            r["checked"] = p.checked;
            people.push_back(std::move(r));
        }
        ojson j = ojson::object();
        j["frame"] = f;
        j["time_s"] = fr.time_s ? ojson(*fr.time_s) : ojson(nullptr);
        j["path"] = fr.key;
        j["people"] = std::move(people);
        list.push_back(std::move(j));
    }
    out["frames"] = std::move(list);
    return out;
}

}  // namespace animation
