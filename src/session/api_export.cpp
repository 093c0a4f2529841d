// The two files that leave the session: the export PDF and the session file.
#include <cmath>
#include <tuple>
#include <utility>

#include "diagnostics/diagnostics.hpp"
#include "io/error_text.hpp"
#include "io/files.hpp"
#include "pitch/camera_json.hpp"
#include "render/dot_layout.hpp"
#include "render/pdf.hpp"
#include "session/api.hpp"
#include "session/projection.hpp"
#include "video/queue_file.hpp"

namespace session {
namespace fs = std::filesystem;

namespace {
// Writes the session out as a PDF and as a session file that can be reopened. Both exports hold
// state_lock_ for their whole body, which keeps long operations from changing the session midway,
// and take data_lock_ only to gather what they need. The dialog, rendering and disk writes run
// with data_lock_ released, so player edits can go on meanwhile. Failures in rendering or writing
// come back as an error record.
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
    // The user takes their time in the dialog: the state lock is taken only
    // once a path is chosen.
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
    // Without a fit the diagram knows nowhere anyone stands: a page with an
    // empty (or made-up) diagram is no use to anyone.
    const bool calibrated =
        data_.read([](const SessionState& s) { return s.frame.homography.has_value(); });
    if (path_given && !calibrated)
        return {{"error", "Fit the pitch before exporting: without it the diagram shows nobody."}};
    DialogHost* host = win_ ? win_() : nullptr;
    std::optional<std::string> chosen = host ? host->save_dialog(req) : std::nullopt;
    if (!chosen || chosen->empty()) return {{"error", "cancelled"}};

    std::lock_guard lock(state_lock_);
    try {
        cv::Mat photo;
        std::vector<render::PhotoMark> marks;
        bool fitted = false;
        data_.read([&](const SessionState& s) {
            photo = s.img_bgr;
            // As it is now: another photo may have opened while the dialog was.
            fitted = s.frame.homography.has_value();
            // The photo carries each person's label, so that the diagram's
            // dots can be matched to the people.
            for (const auto& p : s.frame.players)
                marks.push_back({cv::Point2d(p.foot), p.team_color_or_default(), p.label,
                                 p.has_role(people::Role::ball)});
        });
        if (!photo.empty()) photo = render::label_photo(photo, marks);
        const cv::Mat diagram = fitted ? render_final_pitch(true) : render_spotgram();
        const std::string title =
            path_given ? fs::path(*path_given).filename().string() : std::string();
        // Through a temporary file, as the session file: a write failing half
        // way leaves the earlier PDF of that name as it was.
        io::write_file_atomically(fs::path(*chosen), render::render_pdf(photo, diagram, title));
    } catch (const std::exception& e) {
        return {{"error", "PDF export failed: " + io::reason_of(e)}};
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
    // Saved before a fit too: the points placed so far and the players added.
    if (frame.homography)
        pitch::camera_to_json(*frame.homography, doc);
    else
        doc["homography"] = nullptr;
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
    for (const char* key : {"src_quad", "arrow_positions", "_next_id", "hand_edited"})
        if (snap.contains(key)) doc[key] = snap[key];
    return doc;
}
}  // namespace

std::optional<fs::path> Api::ask_session_path(const std::string& title) {
    const auto [photo, video, frames] = data_.read([](const SessionState& s) {
        return std::tuple(s.img_path, s.queue.video(), s.queue.frame_dir());
    });
    if (!photo) return std::nullopt;
    SaveDialogRequest req;
    req.title = title;
    req.filters = {FileFilter{"Session Files", {"*.session.json"}}};
    req.directory = export_start_dir(photo, video, frames).string();
    req.file_name = fs::path(*photo).stem().string() + ".session.json";
    DialogHost* host = win_ ? win_() : nullptr;
    // The dialog asks before it replaces a file that is there.
    const std::optional<std::string> chosen = host ? host->save_dialog(req) : std::nullopt;
    if (!chosen || chosen->empty()) return std::nullopt;
    return fs::path(*chosen);
}

json Api::write_session(const fs::path& out_path) {
    std::optional<std::string> path;
    cv::Size size;
    Settings settings;
    model::FrameSnapshot frame;
    std::uint64_t epoch = 0;
    data_.read([&](const SessionState& s) {
        if (!s.img_bgr.empty()) path = s.img_path;
        size = s.img_bgr.size();
        settings = s.settings;
        frame = s.frame;
        epoch = s.history.epoch();
    });
    if (!path) return {{"error", "No image loaded."}};
    const fs::path photo(*path);
    // The session file names its photo by file name: beside the photo it
    // finds it, elsewhere the name alone cannot.
    std::error_code ec;
    const bool beside =
        fs::equivalent(out_path.parent_path().empty() ? fs::path(".") : out_path.parent_path(),
                       photo.parent_path().empty() ? fs::path(".") : photo.parent_path(), ec);
    json doc = session_document(photo.filename().string(), size, settings, frame);
    if (!beside) doc["image_path"] = io::resolved_key(photo);
    try {
        io::write_file_atomically(out_path, doc.dump(2, ' ', true, json::error_handler_t::replace));
    } catch (const std::exception& e) {
        return {{"error", std::string("Could not save session: ") + e.what()}};
    }
    data_.write([&](SessionState& s) {
        if (s.history.epoch() != epoch) return;  // another photo was opened meanwhile
        s.session_path = out_path;
        s.unsaved = false;
    });
    diag::print("[session] saved {}", out_path.string());
    return {{"path", out_path.string()}};
}

json Api::save_session() {
    const auto [loaded, known] = data_.read([](const SessionState& s) {
        return std::pair(s.img_path.has_value() && !s.img_bgr.empty(), s.session_path);
    });
    if (!loaded) return {{"error", "No image loaded."}};
    // The first save asks where (outside the lock: the user takes their time).
    std::optional<fs::path> out = known;
    if (!out) out = ask_session_path("Save session");
    if (!out) return {{"error", "cancelled"}};
    std::lock_guard lock(state_lock_);
    return write_session(*out);
}

json Api::save_session_as() {
    if (!data_.read([](const SessionState& s) { return s.img_path.has_value(); }))
        return {{"error", "No image loaded."}};
    const std::optional<fs::path> out = ask_session_path("Save session as");
    if (!out) return {{"error", "cancelled"}};
    std::lock_guard lock(state_lock_);
    return write_session(*out);
}

}  // namespace session
