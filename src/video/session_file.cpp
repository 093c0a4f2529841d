// Session files: the same reader and limits as every JSON file, the frame
// through the queue file's conversion.
#include "video/session_file.hpp"

#include "io/user_file.hpp"
#include "video/queue_file.hpp"

namespace video {
namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;

namespace {

// A session file this program wrote names its photo by file name alone and
// holds these members.
bool looks_like_session(const ojson& doc) {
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
ojson frame_of(const ojson& doc, bool& labelled) {
    ojson frame = ojson::object();
    ojson players = ojson::array();
    labelled = true;
    for (const auto& e : doc["players"]) {
        ojson p = e;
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

// The saved photo size, when both members are whole numbers of pixels.
std::optional<cv::Size> image_size_of(const ojson& doc) {
    const auto w = doc.find("image_width"), h = doc.find("image_height");
    if (w == doc.end() || h == doc.end() || !w->is_number_integer() || !h->is_number_integer())
        return std::nullopt;
    const auto wv = w->get<long long>(), hv = h->get<long long>();
    if (wv <= 0 || hv <= 0 || wv > 1'000'000 || hv > 1'000'000) return std::nullopt;
    return cv::Size(static_cast<int>(wv), static_cast<int>(hv));
}

}  // namespace

SessionFileContents read_session_file(const fs::path& file) {
    std::string text;
    try {
        text = io::read_user_file(file, io::MAX_JSON_FILE_BYTES, "a session file");
    } catch (const io::UserFileError& e) {
        throw SessionFileError(SessionFileError::Kind::Unreadable, e.what());
    }
    ojson doc;
    try {
        doc = io::parse_json_text(text);
    } catch (const io::UserFileError& e) {
        throw SessionFileError(SessionFileError::Kind::Damaged, e.what());
    }
    if (!looks_like_session(doc))
        throw SessionFileError(SessionFileError::Kind::NotASession,
                               "not a session file this program wrote");
    SessionFileContents out;
    out.image = doc["image"].get<std::string>();
    if (const auto where = doc.find("image_path"); where != doc.end() && where->is_string())
        out.image_path = fs::path(where->get<std::string>());
    out.image_size = image_size_of(doc);
    out.settings = doc["settings"];
    try {
        out.frame = snap_from_json(frame_of(doc, out.labelled));
    } catch (const std::exception& e) {
        throw SessionFileError(SessionFileError::Kind::Damaged, e.what());
    }
    return out;
}

}  // namespace video
