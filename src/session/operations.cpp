// The one table of page operations. A transport hands over a name and JSON
// arguments; this file checks them against the operation's parameters, fills
// in defaults and runs the operation, a locked one under the session's state
// lock. Adding an operation is adding one entry to kOperations.
#include "session/operations.hpp"

#include <fmt/format.h>

#include <cmath>
#include <functional>

#include "session/api.hpp"
#include "session/messages.hpp"

namespace session {
namespace {

using ojson = nlohmann::ordered_json;
using Args = std::vector<nlohmann::json>;

// What a parameter accepts.
enum class Kind {
    Any,     // passed through (the operation judges it)
    Bool,    // true or false
    Int,     // a whole number
    Number,  // a finite number of sane size
    Text,    // a string
};

// One parameter of an operation. In the tables below std::nullopt marks it required, while nullptr
// is a real default, JSON null, which the operation receives when the argument is left out.
// Defaults do not go through check, so a default must already be of the parameter's kind.
struct Param {
    const char* name;
    Kind kind;
    std::optional<nlohmann::json> default_value;  // absent: required
};

// One entry of the table. dispatch calls `run` with exactly one value per parameter, in the order
// of `params`, so the functions can index their arguments without testing the size.
struct Operation {
    const char* name;
    std::vector<Param> params;
    // True makes dispatch hold the state lock around the whole call. False does not mean that no
    // lock is taken: save_captured_frame, for one, takes it itself for its queue change.
    bool locked;
    std::function<ojson(Api&, const Args&)> run;
    bool edit = false;  // changes what undo brings back
};

constexpr bool kEdit = true;

// Coordinates beyond this are no photo, pitch or screen position.
constexpr double kMaxMagnitude = 1e9;

// These four readers rely on check having passed the value; on a value of another type the JSON
// library throws.
double num(const nlohmann::json& v) {
    return v.get<double>();
}
long long integer(const nlohmann::json& v) {
    // Read as a double because check also lets a whole number written as 7.0 through. Its limit of
    // 1e9 is far below 2^53, so the detour loses no digits.
    return static_cast<long long>(v.get<double>());
}
const std::string& text(const nlohmann::json& v) {
    // A reference into the argument itself, valid as long as the argument list lives, which
    // dispatch keeps until the operation returns.
    return v.get_ref<const std::string&>();
}
bool flag(const nlohmann::json& v) {
    return v.get<bool>();
}

// The photo, the settings and the players on it.
std::vector<Operation> photo_and_player_operations() {
    // The index in each function is the parameter's place in the list beside it, so inserting a
    // parameter in the middle shifts the indexes after it, and also changes what positional
    // callers mean.
    return {
        {"get_startup_image", {}, false, [](Api& a, const Args&) { return a.get_startup_image(); }},
        {"get_settings", {}, false, [](Api& a, const Args&) { return a.get_settings(); }},
        {"get_settings_status",
         {},
         false,
         [](Api& a, const Args&) { return a.get_settings_status(); }},
        {"lay_out_dots",
         {{"dots", Kind::Any, std::nullopt}, {"bounds", Kind::Any, nullptr}},
         false,
         [](Api& a, const Args& x) { return a.lay_out_dots(x[0], x[1]); }},
        {"update_settings",
         {{"settings", Kind::Any, std::nullopt}},
         false,
         [](Api& a, const Args& x) { return a.update_settings(x[0]); },
         kEdit},
        {"reset_session",
         {{"purge_files", Kind::Bool, false}},
         true,
         [](Api& a, const Args& x) { return a.reset_session(flag(x[0])); }},
        {"select_image", {}, false, [](Api& a, const Args&) { return a.select_image(); }},
        {"load_image",
         {{"path", Kind::Text, std::nullopt}, {"inherit", Kind::Bool, false}},
         true,
         [](Api& a, const Args& x) { return a.load_image(text(x[0]), flag(x[1])); }},
        {"move_player",
         {{"player_id", Kind::Int, std::nullopt},
          {"foot_x", Kind::Number, std::nullopt},
          {"foot_y", Kind::Number, std::nullopt}},
         false,
         [](Api& a, const Args& x) { return a.move_player(integer(x[0]), num(x[1]), num(x[2])); },
         kEdit},
        {"add_player",
         {{"foot_x", Kind::Number, std::nullopt},
          {"foot_y", Kind::Number, std::nullopt},
          {"team_color_name", Kind::Text, std::nullopt}},
         false,
         [](Api& a, const Args& x) { return a.add_player(num(x[0]), num(x[1]), text(x[2])); },
         kEdit},
        {"delete_player",
         {{"player_id", Kind::Int, std::nullopt}},
         false,
         [](Api& a, const Args& x) { return a.delete_player(integer(x[0])); },
         kEdit},
        {"get_preview", {}, false, [](Api& a, const Args&) { return a.get_preview(); }},
        {"change_player_role",
         {{"player_ids", Kind::Any, std::nullopt}, {"role", Kind::Text, std::nullopt}},
         false,
         [](Api& a, const Args& x) { return a.change_player_role(x[0], text(x[1])); },
         kEdit},
        {"follow_players", {}, true, [](Api& a, const Args&) { return a.follow_players(); }, kEdit},
    };
}

// The pitch fit and the diagram editor.
std::vector<Operation> pitch_and_field_operations() {
    // Names of landmarks and teams are checked here for being text and nothing more; whether such
    // a name exists is left to the operation. The same goes for player ids, which just have to be
    // whole numbers.
    return {
        {"get_landmark_options",
         {},
         false,
         [](Api& a, const Args&) { return a.get_landmark_options(); }},
        {"set_landmark",
         {{"name", Kind::Text, std::nullopt},
          {"img_x", Kind::Number, std::nullopt},
          {"img_y", Kind::Number, std::nullopt}},
         false,
         [](Api& a, const Args& x) { return a.set_landmark(text(x[0]), num(x[1]), num(x[2])); },
         kEdit},
        {"remove_landmark",
         {{"name", Kind::Text, std::nullopt}},
         false,
         [](Api& a, const Args& x) { return a.remove_landmark(text(x[0])); },
         kEdit},
        {"move_landmark",
         {{"name", Kind::Text, std::nullopt},
          {"img_x", Kind::Number, std::nullopt},
          {"img_y", Kind::Number, std::nullopt}},
         false,
         [](Api& a, const Args& x) { return a.move_landmark(text(x[0]), num(x[1]), num(x[2])); },
         kEdit},
        {"compute_user_homography",
         {},
         true,
         [](Api& a, const Args&) { return a.compute_user_homography(); },
         kEdit},
        {"redetect_with_landmarks",
         {},
         true,
         [](Api& a, const Args&) { return a.redetect_with_landmarks(); },
         kEdit},
        {"auto_find_landmarks",
         {},
         false,
         [](Api& a, const Args&) { return a.auto_find_landmarks(); },
         kEdit},
        {"find_pitch", {}, true, [](Api& a, const Args&) { return a.find_pitch(); }, kEdit},
        {"get_field_state", {}, false, [](Api& a, const Args&) { return a.get_field_state(); }},
        {"set_arrow_position",
         {{"team", Kind::Text, std::nullopt},
          {"field_x", Kind::Number, std::nullopt},
          {"field_y", Kind::Number, std::nullopt}},
         false,
         [](Api& a, const Args& x) {
             return a.set_arrow_position(text(x[0]), num(x[1]), num(x[2]));
         },
         kEdit},
        {"move_player_on_field",
         {{"player_id", Kind::Int, std::nullopt},
          {"field_x", Kind::Number, std::nullopt},
          {"field_y", Kind::Number, std::nullopt}},
         false,
         [](Api& a, const Args& x) {
             return a.move_player_on_field(integer(x[0]), num(x[1]), num(x[2]));
         },
         kEdit},
        {"reset_field_positions",
         {},
         false,
         [](Api& a, const Args&) { return a.reset_field_positions(); },
         kEdit},
    };
}

// Files that leave the session, the video queue, undo and reopening.
std::vector<Operation> file_and_video_operations() {
    // undo and redo are not marked kEdit: as edits, their starting state would be handed to
    // remember_edit like that of a new edit. dispatch knows them by name instead. The timing
    // arguments of the two clip operations are Kind::Any, so those operations convert and judge
    // them; auto_capture_frames given a start time alone asks for 12 frames 0.5 s apart.
    return {
        // The three ask where outside the lock and take it for the write.
        {"save_session", {}, false, [](Api& a, const Args&) { return a.save_session(); }},
        {"save_session_as", {}, false, [](Api& a, const Args&) { return a.save_session_as(); }},
        {"export_pdf", {}, false, [](Api& a, const Args&) { return a.export_pdf(); }},
        {"undo", {}, true, [](Api& a, const Args&) { return a.undo(); }},
        {"redo", {}, true, [](Api& a, const Args&) { return a.redo(); }},
        {"open_session",
         {{"path", Kind::Any, nullptr}},
         false,
         [](Api& a, const Args& x) { return a.open_session(x[0]); }},
        {"select_video", {}, false, [](Api& a, const Args&) { return a.select_video(); }},
        {"get_video_info", {}, false, [](Api& a, const Args&) { return a.get_video_info(); }},
        {"save_captured_frame",
         {{"data_url", Kind::Text, std::nullopt}, {"time_seconds", Kind::Number, std::nullopt}},
         false,
         [](Api& a, const Args& x) { return a.save_captured_frame(text(x[0]), num(x[1])); }},
        {"auto_capture_frames",
         {{"start_time_sec", Kind::Any, std::nullopt},
          {"interval_sec", Kind::Any, 0.5},
          {"count", Kind::Any, 12}},
         true,
         [](Api& a, const Args& x) { return a.auto_capture_frames(x[0], x[1], x[2]); }},
        {"delete_captured_frame",
         {{"path", Kind::Text, std::nullopt}},
         false,
         [](Api& a, const Args& x) { return a.delete_captured_frame(text(x[0])); }},
        {"clear_captured_frames",
         {},
         false,
         [](Api& a, const Args&) { return a.clear_captured_frames(); }},
        {"export_sequence",
         {{"fps", Kind::Number, 18}, {"format", Kind::Text, "gif"}},
         true,
         [](Api& a, const Args& x) { return a.export_sequence(x[0], text(x[1])); }},
        {"process_clip",
         {{"start_time_sec", Kind::Any, 0},
          {"interval_sec", Kind::Any, 0.5},
          {"count", Kind::Any, nullptr}},
         true,
         [](Api& a, const Args& x) { return a.process_clip(x[0], x[1], x[2]); }},
        {"get_clip_progress", {}, false, [](Api& a, const Args&) { return a.get_clip_progress(); }},
        {"cancel_clip", {}, false, [](Api& a, const Args&) { return a.cancel_clip(); }},
        {"export_positions", {}, true, [](Api& a, const Args&) { return a.export_positions(); }},
    };
}

// Every operation, in the table's fixed order.
const std::vector<Operation>& operations() {
    // Built on the first call and kept for the life of the program. The language guards this
    // initialisation against concurrent first calls, and the list does not change afterwards, so
    // pointers to its entries stay valid.
    static const std::vector<Operation> kOperations = [] {
        std::vector<Operation> all;
        // The elements of a braced list are const, so `group` has to be a copy for its entries to
        // be moved out of it.
        for (auto group : {photo_and_player_operations(), pitch_and_field_operations(),
                           file_and_video_operations()})
            for (auto& op : group) all.push_back(std::move(op));
        return all;
    }();
    return kOperations;
}

ojson error(std::string msg) {
    return ojson{{"error", std::move(msg)}};
}

// Why the value does not fit the parameter, or nothing when it does.
std::optional<std::string> check(const char* op, const Param& p, const nlohmann::json& v) {
    // `op` serves the messages alone. The fit is judged by JSON type and size, with no conversion:
    // the text "7" is not a number, and 1 is not true.
    switch (p.kind) {
        case Kind::Any:
            // Includes null and whole objects or lists.
            return std::nullopt;
        case Kind::Bool:
            if (v.is_boolean()) return std::nullopt;
            return fmt::format("{}: argument '{}' must be true or false", op, p.name);
        case Kind::Text:
            if (v.is_string()) return std::nullopt;
            return fmt::format("{}: argument '{}' must be text", op, p.name);
        case Kind::Int: {
            // Compared as a double, so that even the largest 64-bit integer can be measured
            // against the limit without overflow. A whole number that is too large gets the same
            // message as one with a fraction.
            if (v.is_number_integer()) {
                const double d = v.get<double>();
                if (std::fabs(d) <= kMaxMagnitude) return std::nullopt;
            } else if (v.is_number_float()) {
                const double d = v.get<double>();
                // Clients may send whole numbers in floating form: 7.0 passes, 7.5 fails the trunc
                // test.
                if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) <= kMaxMagnitude)
                    return std::nullopt;
            }
            return fmt::format("{}: argument '{}' must be a whole number", op, p.name);
        }
        case Kind::Number: {
            if (v.is_number()) {
                // Integers count as numbers here as well, so a coordinate may arrive as 12 or
                // 12.5.
                const double d = v.get<double>();
                if (std::isfinite(d) && std::fabs(d) <= kMaxMagnitude) return std::nullopt;
            }
            return fmt::format("{}: argument '{}' must be a finite number", op, p.name);
        }
    }
    // The cases above cover each Kind and return; this gives the function a result after the
    // switch.
    return std::nullopt;
}

}  // namespace

const std::vector<OperationInfo>& operation_table() {
    // A copy for callers outside this file, built once, with the names, the lock flag, the
    // parameters and their defaults. The run functions, the parameter kinds and the edit flag stay
    // private to this file.
    static const std::vector<OperationInfo> table = [] {
        std::vector<OperationInfo> out;
        for (const auto& op : operations()) {
            OperationInfo info;
            info.name = op.name;
            info.locked = op.locked;
            for (const auto& p : op.params)
                info.params.push_back(ParamSpec{p.name, p.default_value});
            out.push_back(std::move(info));
        }
        return out;
    }();
    return table;
}

// Finds the operation, gathers the arguments given, checks them and fills in defaults, then runs
// it. Problems with the name or the arguments return an error record before the operation starts,
// so a refused call changes nothing. There is no catch here: an exception thrown by an operation,
// such as the one for a non-finite time in save_captured_frame, goes on to the caller.
nlohmann::ordered_json dispatch(Api& api, std::string_view name, const nlohmann::json& args) {
    const Operation* op = nullptr;
    // The search does not stop at a match, so if two entries shared a name the later one would
    // run. Names must therefore be unique across the three groups.
    for (const auto& candidate : operations())
        if (name == candidate.name) op = &candidate;
    if (!op) return error(fmt::format("Unknown operation: {}", echo_text(name)));

    // Positional arguments, an object of named ones, or none at all.
    Args given;
    // Null leaves `given` empty: an operation whose parameters are optional runs on its defaults,
    // and one with a required parameter fails below with "missing argument".
    if (args.is_null()) {
    } else if (args.is_array()) {
        // Too many values are refused, too few are not: the loop further down fills the tail from
        // the defaults or names the first one missing.
        if (args.size() > op->params.size())
            return error(fmt::format("{}: takes {} argument{}, got {}", op->name, op->params.size(),
                                     op->params.size() == 1 ? "" : "s", args.size()));
        given.assign(args.begin(), args.end());
    } else if (args.is_object()) {
        // Unknown names are reported first. After this loop each key is a parameter's name, which
        // the size comparison below depends on.
        for (auto it = args.begin(); it != args.end(); ++it) {
            bool known = false;
            for (const auto& p : op->params) known = known || it.key() == p.name;
            if (!known)
                return error(
                    fmt::format("{}: unknown argument '{}'", op->name, echo_text(it.key())));
        }
        // Puts the named values into parameter order and stops at the first one absent, because
        // `given` holds a leading run of parameters and has no way to mark a gap.
        for (const auto& p : op->params) {
            auto it = args.find(p.name);
            if (it == args.end()) break;
            given.push_back(*it);
        }
        // Fewer values taken than keys present means that one lies beyond a gap. process_clip with
        // start_time_sec and count but no interval_sec takes 1 of 2 and is refused, even though
        // interval_sec has a default.
        if (given.size() < args.size())
            return error(fmt::format("{}: named arguments must not skip a parameter", op->name));
    } else {
        return error(fmt::format("{}: arguments must be a list", op->name));
    }

    Args full;
    // Values that were given come first, defaults after them, and each parameter adds one entry or
    // ends the call, so `full` is as long as the parameter list.
    for (std::size_t i = 0; i < op->params.size(); ++i) {
        const Param& p = op->params[i];
        if (i < given.size()) {
            // An explicit null counts as given and is not replaced by the default: for a
            // true-or-false parameter it is an error.
            if (auto why = check(op->name, p, given[i])) return error(*why);
            full.push_back(given[i]);
        } else if (p.default_value) {
            full.push_back(*p.default_value);
        } else {
            return error(fmt::format("{}: missing argument '{}'", op->name, p.name));
        }
    }

    // An edit keeps the state it started from for undo, whenever it changed
    // something (a fit may fail after storing its homography). Its reply says
    // what undo and redo can do now, so the page never has to guess.
    // In video mode an edit reaches the queue file at once (a frame left on
    // screen keeps its edits across a crash); a failed write is reported.
    auto run = [&] {
        // Compared through string_view, because == on two C strings would compare addresses.
        // Renaming undo or redo in the table without changing this line would take "unsaved" and
        // the save of the frame away from them.
        const bool changes_frame = op->edit || op->name == std::string_view("undo") ||
                                   op->name == std::string_view("redo");
        if (!changes_frame) return op->run(api, full);
        std::optional<EditState> before;
        // Has to be taken before the operation runs, since the operation changes the session in
        // place.
        if (op->edit) before = api.edit_state();
        ojson result = op->run(api, full);
        // Handed over even when the reply is an error. If the operation throws, this line is not
        // reached and nothing is remembered.
        if (before) api.remember_edit(std::move(*before));
        // An error record, or a reply that is not an object, goes back as it is, and the frame in
        // view is not saved for it here.
        if (result.is_object() && !result.contains("error")) {
            if (op->edit) {
                // Asked after remember_edit, so the answer takes this edit into account.
                result["can_undo"] = api.can_undo();
                result["can_redo"] = api.can_redo();
            }
            result["unsaved"] = api.has_unsaved_work();
            // A failed save does not undo the edit: the reply stays a success and carries the
            // reason beside its other fields.
            if (auto why = api.save_frame_in_view()) result["save_error"] = *why;
        }
        return result;
    };
    // For a locked operation the lock spans the starting state, the operation, the history entry
    // and the save, so no other locked call comes between them. An operation that is not locked
    // runs the same steps without this outer lock.
    if (op->locked) return api.with_state_lock(run);
    return run();
}

}  // namespace session
