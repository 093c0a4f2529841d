// The two files that leave the session: the export PDF and the session file.
#include <cmath>

#include "interactive/api.hpp"
#include "spotgram/pdf.hpp"

namespace interactive {
namespace fs = std::filesystem;

namespace {
// Rounds to two decimals with nearbyint, which in the default rounding mode sends exact halves to
// the even neighbour: 0.125 becomes 12.5, then 12, and so 0.12.
double round2(double v) { return std::nearbyint(v * 100.0) / 100.0; }
}  // namespace

json Api::export_pdf() {
    // Held for the whole call, the open dialog included. The data lock nests inside it and is
    // taken just for short copies, so nobody waiting for the data has to wait for the user to
    // choose a name.
    std::lock_guard lock(_state_lock);
    std::optional<std::string> path_given;
    {
        std::lock_guard g(_data_lock);
        path_given = img_path;
    }
    // A photo "match.jpg" suggests "match_spotgram.pdf"; without a photo the suggestion is
    // "spotgram_spotgram.pdf".
    const std::string stem = path_given ? fs::path(*path_given).stem().string() : std::string("spotgram");

    SaveDialogRequest req;
    req.title = "Export PDF";
    req.filters = {"PDF Files (*.pdf)"};
    req.directory = _user_output_dir().string();
    req.file_name = stem + "_spotgram.pdf";
    DialogHost* host = _win ? _win() : nullptr;
    // Without a dialog host there is no way to ask for a name, and the call ends with the same
    // "cancelled" answer as a dismissed dialog.
    std::optional<std::string> chosen = host ? host->save_dialog(req) : std::nullopt;
    if (!chosen || chosen->empty()) return {{"error", "cancelled"}};

    try {
        cv::Mat photo;
        bool calibrated = false;
        {
            std::lock_guard g(_data_lock);
            // Assigning a cv::Mat shares the pixels and counts the reference, so the picture stays
            // alive after the lock is released without being copied.
            photo = img_bgr;
            calibrated = homography.has_value();
        }
        const cv::Mat diagram = calibrated ? _render_final_pitch(true) : _render_spotgram();
        const std::string title = path_given ? fs::path(*path_given).filename().string() : std::string();
        // Through a temporary file, as the session file: a write failing half
        // way leaves the earlier PDF of that name as it was.
        write_file_atomically(fs::path(*chosen), spotgram::render_pdf(photo, diagram, title));
    } catch (const std::exception& e) {
        return {{"error", std::string("PDF export failed: ") + e.what()}};
    }
    return {{"path", *chosen}};
}

json Api::save_session() {
    std::lock_guard lock(_state_lock);
    ordered_json doc = ordered_json::object();
    fs::path out_path;
    {
        std::lock_guard g(_data_lock);
        // Both checks come before anything is built or written, so a refused save leaves an
        // earlier session file untouched.
        if (!img_path || img_bgr.empty()) return {{"error", "No image loaded."}};
        if (!homography) return {{"error", "No homography. Mark landmarks first."}};
        const fs::path photo(*img_path);
        // The session lands beside its photo: "match.jpg" gives "match.session.json" in the same
        // folder. That is why the document stores the photo's bare file name and no folder.
        out_path = photo.parent_path() / (photo.stem().string() + ".session.json");

        doc["image"] = photo.filename().string();
        doc["image_width"] = img_bgr.cols;
        doc["image_height"] = img_bgr.rows;
        doc["pitch_size_m"] = {pitch_w(), pitch_h()};
        doc["settings"] = settings;
        ordered_json lms = ordered_json::object();
        for (const auto& [name, lm] : landmarks) {
            ordered_json e = ordered_json::object();
            e["field"] = {lm.field.x, lm.field.y};
            e["image"] = {lm.image.x, lm.image.y};
            lms[name] = std::move(e);
        }
        doc["landmarks"] = std::move(lms);
        ordered_json h = ordered_json::array();
        for (int r = 0; r < 3; ++r) h.push_back({(*homography)(r, 0), (*homography)(r, 1), (*homography)(r, 2)});
        doc["homography"] = std::move(h);
        ordered_json pl = ordered_json::array();
        for (const auto& p : players) {
            ordered_json e = ordered_json::object();
            // A player without an id is written as 0, so the key is present for each player.
            e["id"] = p.id.value_or(0);
            e["foot"] = {p.foot.x, p.foot.y};
            e["role"] = p.role_or_default();
            const spotgram::Bgr c = p.team_color_or_default();
            e["team_color_bgr"] = {c.b, c.g, c.r};
            e["color_label"] = p.color_label_or_default();
            // A position set by hand wins over the projected foot point. When there is neither,
            // field_xy is written as null.
            std::optional<cv::Point2d> xy = p.field_xy_override;
            if (!xy) xy = _project_foot_to_field(cv::Point2d(p.foot));
            e["field_xy"] = xy ? ordered_json{round2(xy->x), round2(xy->y)} : ordered_json(nullptr);
            // The override is stored again, unrounded, so a reader can tell a set position from a
            // computed one: an override x of 30.126 appears as 30.13 in field_xy and as 30.126
            // here.
            e["field_xy_override"] = p.field_xy_override
                                         ? ordered_json{p.field_xy_override->x, p.field_xy_override->y}
                                         : ordered_json(nullptr);
            pl.push_back(std::move(e));
        }
        doc["players"] = std::move(pl);
    }
    try {
        // The document is complete by now, so the slow disk write runs without the data lock.
        // Non-ASCII text is escaped, and bytes that are not valid UTF-8, possible in a file name,
        // are replaced instead of making dump throw.
        write_file_atomically(out_path, doc.dump(2, ' ', true, ordered_json::error_handler_t::replace));
    } catch (const std::exception& e) {
        return {{"error", std::string("Could not save session: ") + e.what()}};
    }
    return {{"path", out_path.string()}};
}

}  // namespace interactive
