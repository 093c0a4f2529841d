// The two files that leave the session: the export PDF and the session file.
#include <cmath>

#include "io/files.hpp"
#include "pitch/camera_json.hpp"
#include "render/pdf.hpp"
#include "session/api.hpp"
#include "session/projection.hpp"
#include "video/queue_file.hpp"

namespace session {
namespace fs = std::filesystem;

namespace {
double round2(double v) {
    return std::nearbyint(v * 100.0) / 100.0;
}

// Where the save dialog opens: beside the photo, or beside the video for one
// of its captured frames (the frame folder is the application's own), else
// the user output folder.
fs::path export_start_dir(const std::optional<std::string>& photo,
                          const std::optional<fs::path>& video,
                          const std::optional<fs::path>& frame_dir) {
    if (photo) {
        std::error_code ec;
        fs::path folder = fs::weakly_canonical(fs::absolute(*photo).parent_path(), ec);
        if (video && frame_dir && !ec && folder == *frame_dir) return video->parent_path();
        if (!ec && fs::is_directory(folder)) return folder;
    }
    return user_output_dir();
}
}  // namespace

json Api::export_pdf() {
    std::lock_guard lock(state_lock_);
    std::optional<std::string> path_given;
    std::optional<fs::path> video, frames;
    data_.read([&](const SessionState& s) {
        path_given = s.img_path;
        video = s.queue.video();
        frames = s.queue.frame_dir();
    });
    const std::string stem =
        path_given ? fs::path(*path_given).stem().string() : std::string("spotgram");

    SaveDialogRequest req;
    req.title = "Export PDF";
    req.filters = {FileFilter{"PDF Files", {"*.pdf"}}};
    req.directory = export_start_dir(path_given, video, frames).string();
    req.file_name = stem + "_spotgram.pdf";
    DialogHost* host = win_ ? win_() : nullptr;
    std::optional<std::string> chosen = host ? host->save_dialog(req) : std::nullopt;
    if (!chosen || chosen->empty()) return {{"error", "cancelled"}};

    try {
        cv::Mat photo;
        bool calibrated = false;
        data_.read([&](const SessionState& s) {
            photo = s.img_bgr;
            calibrated = s.frame.homography.has_value();
        });
        const cv::Mat diagram = calibrated ? render_final_pitch(true) : render_spotgram();
        const std::string title =
            path_given ? fs::path(*path_given).filename().string() : std::string();
        // Through a temporary file, as the session file: a write failing half
        // way leaves the earlier PDF of that name as it was.
        io::write_file_atomically(fs::path(*chosen), render::render_pdf(photo, diagram, title));
    } catch (const std::exception& e) {
        return {{"error", std::string("PDF export failed: ") + e.what()}};
    }
    return {{"path", *chosen}};
}

namespace {
// The session file of a photo: its name and size, the settings and the
// photo's editable state.
json session_document(const std::string& photo_name, cv::Size size, const Settings& settings,
                      const model::FrameSnapshot& frame) {
    json doc = json::object();
    doc["image"] = photo_name;
    doc["image_width"] = size.width;
    doc["image_height"] = size.height;
    doc["pitch_size_m"] = {static_cast<double>(settings.pitch_w),
                           static_cast<double>(settings.pitch_h)};
    doc["settings"] = settings.to_json();
    json lms = json::object();
    for (const auto& [name, lm] : frame.landmarks) {
        json e = json::object();
        e["field"] = {lm.field.x, lm.field.y};
        e["image"] = {lm.image.x, lm.image.y};
        lms[name] = std::move(e);
    }
    doc["landmarks"] = std::move(lms);
    pitch::camera_to_json(*frame.homography, doc);
    json pl = json::array();
    for (const auto& p : frame.players) {
        json e = json::object();
        e["id"] = p.id.value_or(0);
        e["foot"] = {p.foot.x, p.foot.y};
        e["role"] = p.role_or_default();
        const people::Bgr c = p.team_color_or_default();
        e["team_color_bgr"] = {c.b, c.g, c.r};
        e["color_label"] = p.color_label_or_default();
        const auto xy = dot_position(p, frame.homography, settings.pitch_h);
        e["field_xy"] = xy ? json{round2(xy->x), round2(xy->y)} : json(nullptr);
        e["field_xy_override"] = p.field_xy_override
                                     ? json{p.field_xy_override->x, p.field_xy_override->y}
                                     : json(nullptr);
        // What reopening needs beyond the keys above, as the queue file
        // writes it.
        const json full = video::player_to_json(p);
        for (const char* key : {"label", "conf", "carried_over", "bbox", "torso"})
            if (full.contains(key)) e[key] = full[key];
        pl.push_back(std::move(e));
    }
    doc["players"] = std::move(pl);
    // The rest of the photo's state, in the queue file's form.
    const json snap = video::snap_to_json(frame);
    for (const char* key : {"src_quad", "arrow_positions", "_next_id"}) doc[key] = snap[key];
    return doc;
}
}  // namespace

json Api::save_session() {
    std::lock_guard lock(state_lock_);
    std::optional<std::string> path;
    cv::Size size;
    Settings settings;
    model::FrameSnapshot frame;
    data_.read([&](const SessionState& s) {
        if (!s.img_bgr.empty()) path = s.img_path;
        size = s.img_bgr.size();
        settings = s.settings;
        frame = s.frame;
    });
    if (!path) return {{"error", "No image loaded."}};
    if (!frame.homography) return {{"error", "No homography. Mark landmarks first."}};
    const fs::path photo(*path);
    const fs::path out_path = photo.parent_path() / (photo.stem().string() + ".session.json");
    const json doc = session_document(photo.filename().string(), size, settings, frame);
    try {
        io::write_file_atomically(out_path, doc.dump(2, ' ', true, json::error_handler_t::replace));
    } catch (const std::exception& e) {
        return {{"error", std::string("Could not save session: ") + e.what()}};
    }
    return {{"path", out_path.string()}};
}

}  // namespace session
