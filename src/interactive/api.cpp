// Session object: construction, conversions to page records, settings and
// the state payload.
#include "interactive/api.hpp"
#include "interactive/jpeg_encode.hpp"
#include "interactive/messages.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <opencv2/imgcodecs.hpp>
#include <openssl/evp.h>

#include "interactive/user_folders.hpp"
#include "spotgram/resources.hpp"

namespace interactive {
namespace fs = std::filesystem;

// Team B's letters leave out "I" and still come to eleven. Both team pools thus cover the largest
// per_team that update_settings lets through, and the five referee labels exceed its limit of
// three refs.
const std::vector<std::pair<std::string, std::vector<std::string>>> Api::_LABEL_POOLS = {
    {"team_a", {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"}},
    {"team_b", {"A", "B", "C", "D", "E", "F", "G", "H", "J", "K", "L"}},
    {"ref", {"R", "R2", "R3", "R4", "R5"}},
};

// ---- FrameCache -------------------------------------------------------------

const FrameSnapshot* FrameCache::find(const std::string& key) const {
    // The returned pointer looks into entries_. A put on the same key overwrites what it shows and
    // an erase destroys it, so do not keep it across either call.
    for (const auto& e : entries_)
        if (e.first == key) return &e.second;
    return nullptr;
}

void FrameCache::put(const std::string& key, FrameSnapshot snap) {
    // An existing key is replaced where it stands and keeps its position. Keys therefore stay
    // unique, which is why find and erase can stop at the first match.
    for (auto& e : entries_) {
        if (e.first == key) {
            e.second = std::move(snap);
            return;
        }
    }
    entries_.emplace_back(key, std::move(snap));
}

bool FrameCache::erase(const std::string& key) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->first == key) {
            entries_.erase(it);
            return true;
        }
    }
    return false;
}

// ---- helpers ------------------------------------------------------------------

std::string resolved_key(const fs::path& p) {
    // Relative, dotted and symlinked spellings of one file end up as the same key. The weakly
    // canonical form also accepts a path whose last parts do not exist yet.
    std::error_code ec;
    fs::path abs = fs::absolute(p, ec);
    if (ec) abs = p;
    fs::path resolved = fs::weakly_canonical(abs, ec);
    // The fallback still folds "a/../b" to "b" but follows no symlinks, so it can differ from the
    // resolved form of the same file.
    if (ec) return abs.lexically_normal().string();
    return resolved.string();
}

namespace {

// The temporary name of `file`'s atomic writes, without its six random characters.
std::string temporary_prefix(const fs::path& file) { return "." + file.filename().string() + ".tmp-"; }

// The exact length test comes first, so precisely six characters follow the prefix. For
// "notes.json", ".notes.json.tmp-a1B2c3" matches and ".notes.json.tmp-a1B2c" does not.
bool is_temporary_of(const std::string& name, const std::string& prefix) {
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                       [](unsigned char c) { return std::isalnum(c) != 0; });
}

// A write killed half way leaves its temporary file behind. Old enough
// ones are removed; a young one may belong to a write still under way.
void remove_stale_temporaries(const fs::path& dir, const fs::path& file) {
    const std::string prefix = temporary_prefix(file);
    const auto cutoff = fs::file_time_type::clock::now() - STALE_TEMPORARY_AGE;
    std::error_code ec;
    // An error while opening or stepping through the directory ends the sweep silently. The
    // caller's file is already in place by then, so failed tidying must not look like a failed
    // write.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (!is_temporary_of(it->path().filename().string(), prefix)) continue;
        // A separate error code per entry keeps one unreadable file from ending the loop, whose
        // condition tests ec.
        std::error_code file_ec;
        // is_regular_file follows symlinks, so a link to a regular file has to be excluded by the
        // second test.
        if (!it->is_regular_file(file_ec) || it->is_symlink(file_ec)) continue;
        const auto written = it->last_write_time(file_ec);
        if (!file_ec && written < cutoff) fs::remove(it->path(), file_ec);
    }
}

}  // namespace

// The text goes to a temporary file that is synced and then renamed over the target, so a reader
// sees either the old content or the complete new one. Every failure throws std::runtime_error and
// leaves the target as it was.
void write_file_atomically(const fs::path& path, const std::string& text) {
    // The temporary file must sit in the target's own directory because rename does not work
    // across file systems. A bare file name has no parent path, hence ".".
    const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
    std::string tmpl = (dir / (temporary_prefix(path) + "XXXXXX")).string();
    // mkstemp replaces the six X characters inside tmpl, so from here on tmpl holds the real name
    // that the unlink and rename calls need.
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0) throw std::runtime_error(std::error_code(errno, std::generic_category()).message() + ": '" + tmpl + "'");
    const char* data = text.data();
    std::size_t left = text.size();
    // write may accept only part of the data, so the loop advances by what was taken. An
    // interrupted call is simply repeated.
    while (left > 0) {
        ssize_t n = ::write(fd, data, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            // errno is saved first because close and unlink may overwrite it.
            const int err = errno;
            ::close(fd);
            ::unlink(tmpl.c_str());
            throw std::runtime_error(std::error_code(err, std::generic_category()).message());
        }
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    // Readable like any file the user saves (mkstemp makes it 0600).
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    // Close the descriptor whatever fsync says, and report the first failure.
    int err = ::fsync(fd) == 0 ? 0 : errno;
    // A close failure counts only if fsync succeeded, so the earlier error is the one reported.
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err != 0) {
        ::unlink(tmpl.c_str());
        throw std::runtime_error(std::error_code(err, std::generic_category()).message());
    }
    // This is the moment the new content becomes visible under the target's name. It comes after
    // fsync so that the name does not point at data still unwritten.
    if (::rename(tmpl.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(tmpl.c_str());
        throw std::runtime_error(std::error_code(err, std::generic_category()).message() + ": '" +
                                 path.string() + "'");
    }
    // Reached only after a successful rename, when this call's own temporary name no longer
    // exists.
    remove_stale_temporaries(dir, path);
}

// ---- construction -------------------------------------------------------------

Api::Api(WindowAccessor win, std::optional<fs::path> startup, DetectorFactory detector_factory)
    : _win(std::move(win)),
      _detector_factory(detector_factory ? std::move(detector_factory) : DetectorFactory(make_vision_detector)),
      settings(default_settings()) {
    // Resolved once at construction, so a relative path keeps its meaning if the working directory
    // changes later.
    if (startup) startup_image = resolved_key(*startup);
}

// The numeric defaults lie within the ranges update_settings enforces; keep it so when changing
// either. ordered_json keeps the keys in the order they are added here.
ordered_json Api::default_settings() {
    ordered_json s = ordered_json::object();
    s["team_a"] = "green";
    s["team_b"] = "blue";
    s["per_team"] = 9;
    s["ref_color"] = "yellow";
    s["refs"] = 1;
    s["pitch_w"] = 80;
    s["pitch_h"] = 50;
    s["enhance"] = true;
    s["team_a_direction"] = "right";
    return s;
}

// update_settings stores keys without a range unchecked, so the type is tested on reading.
// Fractions are cut towards zero: 9.7 gives 9.
int Api::setting_int(const char* key, int fallback) const {
    std::lock_guard g(_data_lock);
    auto it = settings.find(key);
    if (it == settings.end() || !it->is_number()) return fallback;
    const double v = it->get<double>();
    // Converting NaN or infinity to int is undefined behaviour, so both take the fallback.
    if (!std::isfinite(v)) return fallback;
    return static_cast<int>(v);
}

std::string Api::setting_str(const char* key, const std::string& fallback) const {
    std::lock_guard g(_data_lock);
    auto it = settings.find(key);
    if (it == settings.end() || !it->is_string()) return fallback;
    return it->get<std::string>();
}

// The fallback serves only a missing key; a stored null counts as false.
bool Api::setting_bool(const char* key, bool fallback) const {
    std::lock_guard g(_data_lock);
    auto it = settings.find(key);
    if (it == settings.end()) return fallback;
    // Truthiness as the page's values mean it.
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_number()) return it->get<double>() != 0.0;
    // Any non-empty text is true, including "false" and "0".
    if (it->is_string()) return !it->get<std::string>().empty();
    if (it->is_null()) return false;
    // What remains is an array or object, true when it has at least one element.
    return !it->empty();
}

std::optional<std::string> Api::ref_color_setting() const {
    std::lock_guard g(_data_lock);
    auto it = settings.find("ref_color");
    if (it == settings.end() || !it->is_string()) return std::nullopt;
    std::string v = it->get<std::string>();
    // An empty name means no colour, the same as a missing key or a value that is not text.
    if (v.empty()) return std::nullopt;
    return v;
}

// ---- conversions ------------------------------------------------------------

std::string Api::_bgr_to_data_url(const cv::Mat& image, int quality) {
    // Both an empty image and a failed encoding give an empty string rather than a bare prefix, so
    // callers can test for emptiness.
    if (image.empty()) return "";
    std::vector<uchar> buf;
    if (!encode_jpeg(image, quality, buf)) return "";
    std::string out = "data:image/jpeg;base64,";
    const std::size_t prefix = out.size();
    // Base64 turns every started group of three bytes into four characters, and EVP_EncodeBlock
    // also writes a terminating NUL. Ten bytes need 16 characters plus that one.
    out.resize(prefix + 4 * ((buf.size() + 2) / 3) + 1);
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + prefix), buf.data(),
                                  static_cast<int>(buf.size()));
    // The returned count excludes the NUL, so this cuts it off again.
    out.resize(prefix + static_cast<std::size_t>(n));
    return out;
}

// Channels are clamped first because a value outside 0 to 255 would not format as two digits. The
// order turns from BGR to RGB: b 255, g 128, r 0 gives "#0080ff".
std::string Api::_bgr_to_hex(spotgram::Bgr bgr) {
    auto c = [](int v) { return std::clamp(v, 0, 255); };
    return fmt::format("#{:02x}{:02x}{:02x}", c(bgr.r), c(bgr.g), c(bgr.b));
}

ordered_json Api::_player_to_js(const spotgram::Player& p) {
    ordered_json j = ordered_json::object();
    // A player without an id is sent as 0, so the page cannot tell that from a real id of 0.
    j["id"] = p.id.value_or(0);
    j["foot_x"] = p.foot.x;
    j["foot_y"] = p.foot.y;
    const auto b = p.bbox_or_default();
    j["bbox"] = {b[0], b[1], b[2], b[3]};
    j["role"] = p.role_or_default();
    j["color_label"] = p.color_label_or_default();
    j["color_hex"] = _bgr_to_hex(p.team_color_or_default());
    if (p.conf) {
        // Rounded to two decimals for the page: 0.8765 is sent as 0.88.
        j["conf"] = std::nearbyint(*p.conf * 100.0) / 100.0;
    } else {
        j["conf"] = 0;
    }
    j["label"] = p.label ? ordered_json(*p.label) : ordered_json(nullptr);
    j["carried_over"] = p.is_carried_over();
    return j;
}

json Api::_landmarks_to_js(const LandmarkMap& lms) {
    json out = json::array();
    for (const auto& [name, lm] : lms) {
        json r = json::object();
        r["name"] = name;
        r["field_x"] = lm.field.x;
        r["field_y"] = lm.field.y;
        r["img_x"] = lm.image.x;
        r["img_y"] = lm.image.y;
        out.push_back(std::move(r));
    }
    return out;
}

static ordered_json ghost_to_js(const Ghost& g) {
    ordered_json j = ordered_json::object();
    j["label"] = g.label ? ordered_json(*g.label) : ordered_json(nullptr);
    j["role"] = g.role;
    j["color_hex"] = g.color_hex;
    j["img_x"] = g.img_x;
    j["img_y"] = g.img_y;
    j["field_x"] = g.field_x;
    j["field_y"] = g.field_y;
    return j;
}

// Collects the state in two locked sections. Photo, players and polygon are copied together under
// the first, the slow JPEG encoding and the two rendering calls run with the lock released, and
// the second section reads the remaining fields as they are by then.
ordered_json Api::_full_state() {
    cv::Mat photo;
    ordered_json st = ordered_json::object();
    {
        std::lock_guard g(_data_lock);
        // Callers must have loaded a photo first; this throws instead of returning a partial
        // state.
        if (img_bgr.empty()) throw std::logic_error("no photo loaded");
        // Copying a cv::Mat shares the pixels and only adds a reference, so the copy is cheap and
        // the buffer survives if img_bgr is replaced during the encoding.
        photo = img_bgr;
        st["image_width"] = img_bgr.cols;
        st["image_height"] = img_bgr.rows;
        ordered_json pl = ordered_json::array();
        for (const auto& p : players) pl.push_back(_player_to_js(p));
        st["players"] = std::move(pl);
        if (src_quad) {
            ordered_json q = ordered_json::array();
            for (const auto& pt : *src_quad) q.push_back({static_cast<double>(pt.x), static_cast<double>(pt.y)});
            st["pitch_polygon"] = std::move(q);
        } else {
            st["pitch_polygon"] = nullptr;
        }
    }
    // A second record is built so that the keys go out in this order, with the image first.
    ordered_json out = ordered_json::object();
    out["image_b64"] = _bgr_to_data_url(photo, 92);
    out["image_width"] = st["image_width"];
    out["image_height"] = st["image_height"];
    out["players"] = st["players"];
    out["pitch_polygon"] = st["pitch_polygon"];
    out["ghost_grid"] = _compute_ghost_grid();
    out["spotgram_b64"] = _spotgram_b64();
    std::lock_guard g(_data_lock);
    // Without a path the file name is an empty string, while image_path below is null.
    out["filename"] = img_path ? fs::path(*img_path).filename().string() : std::string();
    out["image_path"] = img_path ? ordered_json(*img_path) : ordered_json(nullptr);
    out["has_calibration"] = calib.has_value();
    out["has_homography"] = homography.has_value();
    out["landmarks"] = _landmarks_to_js(landmarks);
    out["settings"] = settings;
    ordered_json gh = ordered_json::array();
    for (const auto& g2 : ghosts) gh.push_back(ghost_to_js(g2));
    out["ghosts"] = std::move(gh);
    out["prev_frame_overlay_b64"] =
        prev_frame_overlay_b64 ? ordered_json(*prev_frame_overlay_b64) : ordered_json(nullptr);
    return out;
}

// ---- folders ----------------------------------------------------------------

fs::path Api::_user_output_dir(const std::string& sub) {
    fs::path base = spotgram::running_installed() ? user_documents_dir() / "Spotgrammer"
                                                  : fs::path(SPOTGRAM_SOURCE_OUTPUT);
    // Appending an empty part would leave a trailing separator on the path, so base is used as it
    // is.
    fs::path dir = sub.empty() ? base : base / sub;
    // An existing directory is fine here; a failure to create one throws
    // std::filesystem::filesystem_error.
    fs::create_directories(dir);
    return dir;
}

fs::path Api::_user_pictures_dir() {
    // Unlike _user_output_dir, this only names the folder and does not create it.
    return spotgram::running_installed() ? user_pictures_dir() / "Spotgrammer"
                                         : fs::path(SPOTGRAM_SOURCE_OUTPUT);
}

// ---- settings operations ------------------------------------------------------

json Api::get_startup_image() {
    std::lock_guard g(_data_lock);
    return startup_image ? json(*startup_image) : json(nullptr);
}

json Api::get_settings() {
    std::lock_guard g(_data_lock);
    // The conversion copies the settings under the lock and, as plain json sorts its keys, drops
    // their insertion order.
    return json(settings);
}

namespace {
// A number, or text that reads fully as one; nothing for anything else.
std::optional<double> as_number(const json& v) {
    if (v.is_number()) {
        const double d = v.get<double>();
        return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
    }
    // The JSON library does not count booleans as numbers, so they need their own case.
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
            // stod stops at the first character it cannot use, so "80m" is caught by the length
            // test. It also accepts "nan" and "inf", which the finite test turns away. Text such
            // as "abc" or "1e999" makes it throw instead.
            if (used != s.size() || !std::isfinite(d)) return std::nullopt;
            return d;
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}
}  // namespace

json Api::update_settings(const json& s) {
    if (!s.is_object()) return {{"error", std::string("Settings must be a record, not ") + s.type_name()}};
    // Colour names are checked before anything is stored, so one bad name rejects the whole record
    // and leaves the settings untouched.
    for (const char* key : {"team_a", "team_b", "ref_color"}) {
        auto it = s.find(key);
        if (it == s.end() || !it->is_string()) continue;
        if (auto why = colour_name_problem(it->get_ref<const std::string&>())) return {{"error", *why}};
    }
    struct Clamp {
        const char* key;
        int lo, hi;
    };
    static const Clamp clamps[] = {{"pitch_w", 20, 130}, {"pitch_h", 15, 90}, {"per_team", 1, 11}, {"refs", 0, 3}};
    std::lock_guard g(_data_lock);
    for (auto it = s.begin(); it != s.end(); ++it) {
        const Clamp* c = nullptr;
        for (const auto& cl : clamps)
            if (it.key() == cl.key) c = &cl;
        // Keys without a range are stored as they come, whatever their type.
        if (!c) {
            settings[it.key()] = it.value();
            continue;
        }
        const auto num = as_number(it.value());
        // A value that cannot be read as a number leaves the previous setting in place, and the
        // call still reports ok.
        if (!num) continue;
        // The outer bounds keep the value within int, so the cast below is defined. For pitch_w,
        // "85.9" becomes 85 and 200 becomes 130.
        const double t = std::trunc(std::clamp(*num, -1e9, 1e9));
        settings[it.key()] = std::clamp(static_cast<int>(t), c->lo, c->hi);
    }
    return {{"ok", true}};
}

}  // namespace interactive
