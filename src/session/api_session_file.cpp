// Reopening a session file: the photo beside it comes back with its
// landmarks, fit, players (with their edits), arrows and match settings.
#include <fstream>
#include <sstream>

#include "calibration/sidecar.hpp"
#include "calibration/user_homography.hpp"
#include "diagnostics/diagnostics.hpp"
#include "io/files.hpp"
#include "people/player.hpp"
#include "session/api.hpp"
#include "session/messages.hpp"
#include "session/roles.hpp"
#include "video/queue_file.hpp"

namespace session {
namespace fs = std::filesystem;

namespace {

json failure(const std::string& what, const fs::path& file) {
    return {{"error", what + echo_text(file.string())}};
}

// A session file this program wrote names its photo by file name alone and
// holds these members.
bool looks_like_session(const json& doc) {
    if (!doc.is_object()) return false;
    auto image = doc.find("image");
    if (image == doc.end() || !image->is_string()) return false;
    const fs::path name(image->get<std::string>());
    if (name.empty() || name != name.filename() || name == "." || name == "..") return false;
    for (const char* key : {"landmarks", "settings"})
        if (!doc.contains(key) || !doc[key].is_object()) return false;
    if (!doc.contains("players") || !doc["players"].is_array()) return false;
    // Null in a session saved before the pitch was fitted.
    return doc.contains("homography");
}

// The photo's state in the queue file's form, from the session file's keys.
json frame_of(const json& doc, bool& labelled) {
    json frame = json::object();
    json players = json::array();
    labelled = true;
    for (const auto& e : doc["players"]) {
        json p = e;
        if (p.is_object()) {
            if (!p.contains("team_color") && p.contains("team_color_bgr"))
                p["team_color"] = p["team_color_bgr"];
            labelled = labelled && p.contains("label");
        }
        players.push_back(std::move(p));
    }
    frame["players"] = std::move(players);
    for (const char* key : {"landmarks", "homography", "lens_distortion", "src_quad",
                            "arrow_positions", "_next_id", "hand_edited"})
        if (doc.contains(key)) frame[key] = doc[key];
    return frame;
}

}  // namespace

json Api::open_session(const json& path_arg) {
    std::string chosen;
    if (path_arg.is_null()) {
        auto picked = ask_open_path("Open session",
                                    {FileFilter{"Session Files", {"*.session.json"}}, ALL_FILES});
        if (!picked) return nullptr;
        chosen = *picked;
    } else if (path_arg.is_string()) {
        chosen = path_arg.get<std::string>();
    } else {
        return {{"error", "open_session: argument 'path' must be text"}};
    }
    const fs::path file(chosen);

    std::lock_guard lock(state_lock_);
    std::string text;
    {
        std::ifstream in(file, std::ios::binary);
        std::error_code ec;
        if (!in || fs::is_directory(file, ec)) return failure("Cannot read session file ", file);
        std::ostringstream buf;
        buf << in.rdbuf();
        text = buf.str();
    }
    const json doc = json::parse(text, nullptr, false);
    if (doc.is_discarded()) return failure("Session file is damaged: ", file);
    if (!looks_like_session(doc)) return failure("Not a Spotgrammer session file: ", file);

    bool labelled = true;
    model::FrameSnapshot snap;
    try {
        snap = video::snap_from_json(frame_of(doc, labelled));
    } catch (const std::exception& e) {
        return {{"error",
                 "Session file is damaged: " + echo_text(file.string()) + " (" + e.what() + ")"}};
    }

    // The photo beside the session file, else where a session saved
    // elsewhere says it is.
    fs::path photo = file.parent_path() / doc["image"].get<std::string>();
    std::error_code exists_ec;
    if (!fs::exists(photo, exists_ec) && doc.contains("image_path") &&
        doc["image_path"].is_string())
        photo = fs::path(doc["image_path"].get<std::string>());
    json loaded = load_image(photo.string(), false);
    if (loaded.is_object() && loaded.contains("error")) return loaded;

    // The session's settings, without the consequences a change by the
    // user has: its players are the ones it saved.
    if (!settings_problem(doc["settings"])) apply_settings(doc["settings"]);
    if (!snap.src_quad && snap.homography)
        snap.src_quad = calibration::landmark_hull_polygon(snap.landmarks);
    data_.write([&](SessionState& s) {
        const double L = s.settings.pitch_w, W = s.settings.pitch_h;
        if (snap.homography) {
            snap.plane_size = cv::Size2d(L * pitch::SCALE_PX_PER_M, W * pitch::SCALE_PX_PER_M);
            calibration::Calibration c;
            c.H = snap.homography->homography();
            c.plane_size = *snap.plane_size;
            c.pitch_size_m = cv::Size2d(L, W);
            c.scale = pitch::SCALE_PX_PER_M;
            s.calib = c;
        } else {
            snap.plane_size = cv::Size2d(1050.0, 680.0);
            s.calib.reset();
        }
        s.frame = snap;
        // Files from before labels were kept: number the players afresh.
        if (!labelled) assign_labels_in_order(s);
        s.history.clear();
        s.session_path = file;
        s.unsaved = false;
    });
    diag::print("[session] opened {} ({} players, {} landmarks)", file.filename().string(),
                snap.players.size(), snap.landmarks.size());
    return full_state();
}

}  // namespace session
