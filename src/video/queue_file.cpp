// Queue file: conversion of frame snapshots to and from JSON, and reading
// and writing the whole file.
#include "video/queue_file.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <limits>
#include <set>
#include <stdexcept>
#include <system_error>

#include "diagnostics/diagnostics.hpp"
#include "io/files.hpp"
#include "io/user_file.hpp"
#include "pitch/camera_json.hpp"

namespace video {
namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;
using people::Player;

namespace {

// ---- writing --------------------------------------------------------------------

ojson real_pair(double x, double y) {
    return ojson::array({x, y});
}

ojson int_list(const people::Box& b) {
    return ojson::array({b[0], b[1], b[2], b[3]});
}

}  // namespace

ojson player_to_json(const Player& p) {
    ojson o = ojson::object();
    o["id"] = p.id.value_or(0);
    o["foot"] = ojson::array({p.foot.x, p.foot.y});
    o["role"] = p.role_or_default();
    o["label"] = p.label ? ojson(*p.label) : ojson(nullptr);
    const people::Bgr c = p.team_color_or_default();
    o["team_color"] = ojson::array({c.b, c.g, c.r});
    o["color_label"] = p.color_label_or_default();
    o["conf"] = static_cast<double>(p.conf.value_or(1.0));
    o["carried_over"] = p.is_carried_over();
    if (p.field_xy_override)
        o["field_xy_override"] = real_pair(p.field_xy_override->x, p.field_xy_override->y);
    if (p.bbox) o["bbox"] = int_list(*p.bbox);
    if (p.torso) o["torso"] = int_list(*p.torso);
    return o;
}

namespace {

// ---- reading --------------------------------------------------------------------

[[noreturn]] void bad(const std::string& what) {
    // The readers below report bad data through this exception. read_queue_file catches it per
    // frame, so one bad value costs that frame and not the rest of the file.
    throw std::runtime_error(what);
}

double real_of(const ojson& v, const std::string& what) {
    if (!v.is_number()) bad(fmt::format("{} must be a number", what));
    const double d = v.get<double>();
    if (!std::isfinite(d)) bad(fmt::format("{} must be finite", what));
    return d;
}

// Whole numbers; a real is truncated toward zero. Values beyond int are no
// pixel position, id or colour this program wrote.
int int_of(const ojson& v, const std::string& what) {
    const double d = real_of(v, what);
    // Tested on the double before either cast, because converting a double beyond the range of int
    // is undefined. Every int is exact in a double, so the limits themselves are accepted.
    if (d < std::numeric_limits<int>::min() || d > std::numeric_limits<int>::max())
        bad(fmt::format("{} is out of range", what));
    if (v.is_number_integer()) return static_cast<int>(v.get<long long>());
    // -2.7 becomes -2 and 2.7 becomes 2.
    return static_cast<int>(d);
}

// Returns the same value it was given, now known to have n elements, so that callers can index it
// without further checks.
const ojson& array_of(const ojson& v, std::size_t n, const std::string& what) {
    if (!v.is_array() || v.size() != n)
        bad(fmt::format("{} must be a list of {} numbers", what, n));
    return v;
}

cv::Point2d real_pair_of(const ojson& v, const std::string& what) {
    const ojson& a = array_of(v, 2, what);
    return {real_of(a[0], what), real_of(a[1], what)};
}

people::Box box_of(const ojson& v, const std::string& what) {
    const ojson& a = array_of(v, 4, what);
    return {int_of(a[0], what), int_of(a[1], what), int_of(a[2], what), int_of(a[3], what)};
}

// A member that may be missing or null.
const ojson* member(const ojson& o, const char* name) {
    // The pointer refers into `o` and lasts as long as that object is left unchanged. Null and
    // missing look the same to callers, which matches the writer's use of null for absent values.
    auto it = o.find(name);
    if (it == o.end() || it->is_null()) return nullptr;
    return &*it;
}

std::string text_of(const ojson& v, const std::string& what) {
    if (!v.is_string()) bad(fmt::format("{} must be text", what));
    const auto& t = v.get_ref<const std::string&>();
    // Every copy of the frame (cache, undo, diagrams) would carry a huge text.
    if (t.size() > MAX_RECORD_TEXT_BYTES)
        bad(fmt::format("{} is longer than {} bytes", what, MAX_RECORD_TEXT_BYTES));
    return t;
}

Player player_from_json(const ojson& o, std::size_t index) {
    const std::string where = fmt::format("player {}", index);
    if (!o.is_object()) bad(where + " is not an object");
    Player p;
    const ojson* id = member(o, "id");
    if (!id) bad(where + ": missing 'id'");
    // An id outside the range is renumbered once the frame is read.
    const double raw_id = real_of(*id, where + " id");
    if (raw_id >= 0 && raw_id < model::MAX_PLAYER_ID) p.id = static_cast<int>(raw_id);
    const ojson* foot = member(o, "foot");
    if (!foot) bad(where + ": missing 'foot'");
    const ojson& f = array_of(*foot, 2, where + " foot");
    p.foot = cv::Point(int_of(f[0], where + " foot"), int_of(f[1], where + " foot"));

    const ojson* role = member(o, "role");
    p.role = role ? text_of(*role, where + " role") : std::string("unknown");
    if (const ojson* label = member(o, "label")) {
        std::string l = text_of(*label, where + " label");
        if (!l.empty()) p.label = std::move(l);
    }
    if (const ojson* tc = member(o, "team_color")) {
        const ojson& a = array_of(*tc, 3, where + " team_color");
        auto channel = [&](const ojson& v) {
            return std::clamp(int_of(v, where + " team_color"), 0, 255);
        };
        p.team_color = people::Bgr{channel(a[0]), channel(a[1]), channel(a[2])};
    } else {
        p.team_color = people::DEFAULT_TEAM_COLOR;
    }
    const ojson* cl = member(o, "color_label");
    p.color_label = cl ? text_of(*cl, where + " color_label") : std::string("unknown");
    const ojson* conf = member(o, "conf");
    p.conf = conf ? real_of(*conf, where + " conf") : 1.0;
    if (const ojson* co = member(o, "carried_over"); co && co->is_boolean() && co->get<bool>())
        p.carried_over = true;
    if (const ojson* fo = member(o, "field_xy_override"))
        p.field_xy_override = real_pair_of(*fo, where + " field_xy_override");

    const int fx = p.foot.x, fy = p.foot.y;
    if (const ojson* b = member(o, "bbox")) {
        p.bbox = box_of(*b, where + " bbox");
    } else {
        p.bbox = people::Box{fx - 15, fy - 60, fx + 15, fy};
    }
    if (const ojson* t = member(o, "torso")) {
        p.torso = box_of(*t, where + " torso");
    } else {
        p.torso = people::Box{fx - 10, fy - 50, fx + 10, fy - 20};
    }
    return p;
}

}  // namespace

ojson snap_to_json(const model::FrameSnapshot& snap) {
    ojson j = ojson::object();
    ojson players = ojson::array();
    for (const auto& p : snap.players) players.push_back(player_to_json(p));
    j["players"] = std::move(players);

    ojson lms = ojson::object();
    for (const auto& [name, lm] : snap.landmarks) {
        ojson e = ojson::object();
        e["image"] = real_pair(lm.image.x, lm.image.y);
        e["field"] = real_pair(lm.field.x, lm.field.y);
        lms[name] = std::move(e);
    }
    j["landmarks"] = std::move(lms);

    if (snap.homography) {
        pitch::camera_to_json(*snap.homography, j);
    } else {
        j["homography"] = nullptr;
    }

    if (snap.src_quad) {
        ojson quad = ojson::array();
        for (const auto& pt : *snap.src_quad)
            quad.push_back(real_pair(static_cast<double>(pt.x), static_cast<double>(pt.y)));
        j["src_quad"] = std::move(quad);
    } else {
        j["src_quad"] = nullptr;
    }

    j["plane_size"] = snap.plane_size ? real_pair(snap.plane_size->width, snap.plane_size->height)
                                      : ojson(nullptr);

    ojson arrows = ojson::object();
    arrows["a"] = snap.arrow_positions.a
                      ? real_pair(snap.arrow_positions.a->x, snap.arrow_positions.a->y)
                      : ojson(nullptr);
    arrows["b"] = snap.arrow_positions.b
                      ? real_pair(snap.arrow_positions.b->x, snap.arrow_positions.b->y)
                      : ojson(nullptr);
    j["arrow_positions"] = std::move(arrows);
    j["_next_id"] = snap.next_id;
    if (snap.hand_edited) j["hand_edited"] = true;
    if (!snap.dismissed.empty()) {
        ojson spots = ojson::array();
        for (const auto& d : snap.dismissed) spots.push_back(real_pair(d.x, d.y));
        j["dismissed"] = std::move(spots);
    }
    return j;
}

model::FrameSnapshot snap_from_json(const ojson& j) {
    if (!j.is_object()) bad("frame is not an object");
    model::FrameSnapshot s;
    if (const ojson* players = member(j, "players")) {
        if (!players->is_array()) bad("'players' must be a list");
        std::size_t i = 0;
        for (const auto& pj : *players) s.players.push_back(player_from_json(pj, i++));
    }
    if (const ojson* lms = member(j, "landmarks")) {
        if (!lms->is_object()) bad("'landmarks' must be an object");
        for (auto it = lms->begin(); it != lms->end(); ++it) {
            if (it.key().size() > MAX_RECORD_TEXT_BYTES)
                bad(fmt::format("a landmark name is longer than {} bytes", MAX_RECORD_TEXT_BYTES));
            const std::string where = "landmark " + it.key();
            if (!it->is_object()) bad(where + " is not an object");
            const ojson* image = member(*it, "image");
            const ojson* field = member(*it, "field");
            if (!image || !field) bad(where + ": needs 'image' and 'field'");
            s.landmarks.set(it.key(),
                            calibration::Landmark{real_pair_of(*field, where + " field"),
                                                  real_pair_of(*image, where + " image")});
        }
    }
    if (const ojson* h = member(j, "homography")) {
        // Checked here for the file's messages; read by the camera's reader
        // (a file without the lens member is a plain homography).
        if (!h->is_array() || h->size() != 3) bad("'homography' must be 3 rows of 3 numbers");
        for (const ojson& row : *h)
            for (const ojson& v : array_of(row, 3, "homography row")) real_of(v, "homography");
        s.homography = pitch::camera_from_json(j);
    }
    if (const ojson* q = member(j, "src_quad")) {
        if (!q->is_array()) bad("'src_quad' must be a list of points");
        std::vector<cv::Point2f> quad;
        for (const auto& pt : *q) {
            const cv::Point2d xy = real_pair_of(pt, "src_quad point");
            quad.emplace_back(static_cast<float>(xy.x), static_cast<float>(xy.y));
        }
        s.src_quad = std::move(quad);
    }
    if (const ojson* ps = member(j, "plane_size")) {
        if (!(ps->is_array() && ps->empty())) {
            const cv::Point2d wh = real_pair_of(*ps, "plane_size");
            s.plane_size = cv::Size2d(wh.x, wh.y);
        }
    }
    if (const ojson* arrows = member(j, "arrow_positions")) {
        if (!arrows->is_object()) bad("'arrow_positions' must be an object");
        if (const ojson* a = member(*arrows, "a"))
            s.arrow_positions.a = real_pair_of(*a, "arrow position a");
        if (const ojson* b = member(*arrows, "b"))
            s.arrow_positions.b = real_pair_of(*b, "arrow position b");
    }
    if (const ojson* n = member(j, "_next_id")) {
        s.next_id = static_cast<int>(
            std::clamp(real_of(*n, "_next_id"), 0.0, static_cast<double>(model::MAX_PLAYER_ID)));
    } else {
        s.next_id = static_cast<int>(s.players.size());
    }
    if (const ojson* h = member(j, "hand_edited"); h && h->is_boolean())
        s.hand_edited = h->get<bool>();
    if (const ojson* d = member(j, "dismissed")) {
        if (!d->is_array()) bad("'dismissed' must be a list of points");
        for (const auto& pt : *d) s.dismissed.push_back(real_pair_of(pt, "dismissed spot"));
    }
    // Ids handed out later must not repeat one already on the frame, or edits
    // by id would reach the wrong player; a player whose id was out of range,
    // or taken by an earlier player, gets the next free one, so that it can
    // still be moved and deleted.
    std::set<int> seen;
    for (auto& p : s.players) {
        if (p.id && !seen.insert(*p.id).second) p.id.reset();
        if (p.id && *p.id >= s.next_id) s.next_id = *p.id + 1;
    }
    for (auto& p : s.players)
        if (!p.id) p.id = s.next_id++;
    return s;
}

std::string queue_file_text(const std::optional<fs::path>& video_path,
                            const std::vector<QueueEntry>& entries) {
    ojson doc = ojson::object();
    // read_queue_file ignores a file with any other number, so the two must be changed together.
    doc["version"] = 1;
    doc["video_path"] = video_path ? ojson(video_path->string()) : ojson(nullptr);
    ojson frames = ojson::object();
    // Keys are unique in the object: if an entry's key repeats, the later snapshot replaces the
    // earlier one.
    for (const auto& [key, snap] : entries) frames[key] = snap_to_json(snap);
    doc["frames"] = std::move(frames);
    // Paths need not be valid UTF-8; replace what is not rather than fail.
    return doc.dump(1, ' ', true, ojson::error_handler_t::replace);
}

namespace {

// A free name beside `file` for keeping a damaged copy:
// queue_state.damaged-20260115-142233.json (then -2, -3, … within a second).
fs::path damaged_name(const fs::path& file) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    const std::string base = file.stem().string() + ".damaged-" + stamp;
    for (int n = 1;; ++n) {
        fs::path candidate =
            file.parent_path() / (base + (n == 1 ? "" : fmt::format("-{}", n)) + ".json");
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(candidate, ec))) return candidate;
    }
}

// Moves a file that was not read whole out of the way, so that the next
// write cannot replace the work it still holds; the text for the page.
std::string keep_damaged(const fs::path& file, const std::string& reason) {
    const fs::path kept = damaged_name(file);
    std::error_code ec;
    fs::rename(file, kept, ec);
    if (ec) {
        diag::print("[session] could not keep the damaged queue file: {}", ec.message());
        return fmt::format(
            "The saved frame states of this video could not all be read ({}), and {} could "
            "not be set aside: {}",
            reason, file.filename().string(), ec.message());
    }
    diag::print("[session] kept the damaged queue file as {}", kept.filename().string());
    return fmt::format(
        "The saved frame states of this video could not all be read ({}). The file was kept "
        "as {}.",
        reason, kept.filename().string());
}

}  // namespace

int read_queue_file(const fs::path& file, std::vector<QueueEntry>& out, std::string* warning) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(file, ec))) return 0;

    ojson doc;
    try {
        doc = io::read_json_file(file);
    } catch (const std::exception& e) {
        diag::print("[session] load failed: {}", e.what());
        const std::string kept = keep_damaged(file, e.what());
        if (warning) *warning = kept;
        return 0;
    }
    auto version = doc.is_object() ? doc.find("version") : doc.end();
    if (version == doc.end() || !version->is_number() || version->get<double>() != 1.0) {
        // Not ours to read, perhaps a newer program's: kept, not replaced.
        const std::string kept = keep_damaged(file, "not a version 1 queue file");
        if (warning) *warning = kept;
        return 0;
    }

    int n = 0;
    std::vector<std::string> skipped;
    auto frames = doc.find("frames");
    if (frames != doc.end() && frames->is_object()) {
        for (auto it = frames->begin(); it != frames->end(); ++it) {
            try {
                out.emplace_back(it.key(), snap_from_json(*it));
                ++n;
            } catch (const std::exception& e) {
                diag::print("[session] skipping {}: {}", it.key(), e.what());
                skipped.push_back(
                    fmt::format("{}: {}", fs::path(it.key()).filename().string(), e.what()));
            }
        }
    }
    diag::print("[session] restored {} frame state(s) from queue_state.json", n);
    if (!skipped.empty()) {
        const std::string reason =
            skipped.size() == 1
                ? skipped.front()
                : fmt::format("{} frames, the first {}", skipped.size(), skipped.front());
        const std::string kept = keep_damaged(file, reason);
        if (warning) *warning = kept;
    }
    return n;
}

}  // namespace video
