// The two files that leave the session: the export PDF and the session file.
#include <cmath>

#include "io/files.hpp"
#include "pitch/camera_json.hpp"
#include "render/pdf.hpp"
#include "session/api.hpp"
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
    return Api::user_output_dir();
}
}  // namespace

json Api::export_pdf() {
    std::lock_guard lock(state_lock_);
    std::optional<std::string> path_given;
    std::optional<fs::path> video, frames;
    {
        std::lock_guard g(data_lock_);
        path_given = img_path;
        video = video_path;
        frames = video_frame_dir;
    }
    const std::string stem =
        path_given ? fs::path(*path_given).stem().string() : std::string("spotgram");

    SaveDialogRequest req;
    req.title = "Export PDF";
    req.filters = {"PDF Files (*.pdf)"};
    req.directory = export_start_dir(path_given, video, frames).string();
    req.file_name = stem + "_spotgram.pdf";
    DialogHost* host = win_ ? win_() : nullptr;
    std::optional<std::string> chosen = host ? host->save_dialog(req) : std::nullopt;
    if (!chosen || chosen->empty()) return {{"error", "cancelled"}};

    try {
        cv::Mat photo;
        bool calibrated = false;
        {
            std::lock_guard g(data_lock_);
            photo = img_bgr;
            calibrated = frame_.homography.has_value();
        }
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

json Api::save_session() {
    std::lock_guard lock(state_lock_);
    json doc = json::object();
    fs::path out_path;
    {
        std::lock_guard g(data_lock_);
        if (!img_path || img_bgr.empty()) return {{"error", "No image loaded."}};
        if (!frame_.homography) return {{"error", "No homography. Mark landmarks first."}};
        const fs::path photo(*img_path);
        out_path = photo.parent_path() / (photo.stem().string() + ".session.json");

        doc["image"] = photo.filename().string();
        doc["image_width"] = img_bgr.cols;
        doc["image_height"] = img_bgr.rows;
        doc["pitch_size_m"] = {pitch_w(), pitch_h()};
        doc["settings"] = settings;
        json lms = json::object();
        for (const auto& [name, lm] : frame_.landmarks) {
            json e = json::object();
            e["field"] = {lm.field.x, lm.field.y};
            e["image"] = {lm.image.x, lm.image.y};
            lms[name] = std::move(e);
        }
        doc["landmarks"] = std::move(lms);
        pitch::camera_to_json(*frame_.homography, doc);
        json pl = json::array();
        for (const auto& p : frame_.players) {
            json e = json::object();
            e["id"] = p.id.value_or(0);
            e["foot"] = {p.foot.x, p.foot.y};
            e["role"] = p.role_or_default();
            const people::Bgr c = p.team_color_or_default();
            e["team_color_bgr"] = {c.b, c.g, c.r};
            e["color_label"] = p.color_label_or_default();
            std::optional<cv::Point2d> xy = p.field_xy_override;
            if (!xy) xy = project_foot_to_field(cv::Point2d(p.foot));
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
        if (auto snap = snapshot_frame_state()) {
            const json frame = video::snap_to_json(*snap);
            for (const char* key : {"src_quad", "arrow_positions", "_next_id"})
                doc[key] = frame[key];
        }
    }
    try {
        io::write_file_atomically(out_path, doc.dump(2, ' ', true, json::error_handler_t::replace));
    } catch (const std::exception& e) {
        return {{"error", std::string("Could not save session: ") + e.what()}};
    }
    return {{"path", out_path.string()}};
}

}  // namespace session
