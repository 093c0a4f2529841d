#include "io/settings_file.hpp"

#include <fmt/format.h>
#include <glib.h>

#include <system_error>

#include "io/files.hpp"
#include "io/user_file.hpp"

namespace io {
namespace fs = std::filesystem;

namespace {

// The settings record of a file's JSON, or why it is not one.
std::optional<nlohmann::json> settings_of(const nlohmann::ordered_json& doc, std::string& why) {
    if (!doc.is_object() || doc.value("format", nlohmann::ordered_json()) != SETTINGS_FORMAT ||
        !doc.contains("settings") || !doc["settings"].is_object()) {
        why = "not a Spotgrammer settings file";
        return std::nullopt;
    }
    const auto version = doc.value("version", nlohmann::ordered_json());
    if (!version.is_number_integer() || version.get<long long>() > SETTINGS_VERSION) {
        why = "written by a newer Spotgrammer";
        return std::nullopt;
    }
    return nlohmann::json(doc["settings"]);
}

}  // namespace

fs::path settings_file_path() {
    // As g_get_user_config_dir() finds it, but read afresh each time (GLib
    // keeps the first answer for the life of the process).
    if (const char* xdg = g_getenv("XDG_CONFIG_HOME"); xdg && *xdg && fs::path(xdg).is_absolute())
        return fs::path(xdg) / "spotgrammer" / "settings.json";
    return fs::path(g_get_home_dir()) / ".config" / "spotgrammer" / "settings.json";
}

SettingsRead read_settings_file(const fs::path& path) {
    SettingsRead out;
    std::error_code ec;
    const auto status = fs::status(path, ec);
    if (ec || status.type() == fs::file_type::not_found) return out;
    std::string why;
    try {
        // Read as every file the program reads: bounded, and parsed with the
        // one bound on nesting.
        const auto doc =
            parse_json_text(read_user_file(path, SETTINGS_MAX_BYTES, "a settings file"));
        if (auto s = settings_of(doc, why)) out.settings = std::move(*s);
    } catch (const UserFileError& e) {
        why = e.what();
    }
    if (out.settings) return out;
    // Kept aside, so that the user's next change does not overwrite it.
    fs::path aside = path;
    aside += ".old";
    std::error_code mv;
    if (status.type() == fs::file_type::regular) fs::rename(path, aside, mv);
    out.problem = fmt::format(
        "The settings file {} could not be used ({}); the default match "
        "settings are used.{}",
        path.string(), why,
        status.type() == fs::file_type::regular && !mv
            ? fmt::format(" It is kept as {}.", aside.filename().string())
            : std::string());
    return out;
}

void write_settings_file(const fs::path& path, const nlohmann::json& settings) {
    nlohmann::ordered_json doc = nlohmann::ordered_json::object();
    doc["format"] = SETTINGS_FORMAT;
    doc["version"] = SETTINGS_VERSION;
    doc["settings"] = settings;
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec)
        throw std::runtime_error(
            fmt::format("cannot create {}: {}", path.parent_path().string(), ec.message()));
    write_file_atomically(path,
                          doc.dump(2, ' ', true, nlohmann::json::error_handler_t::replace) + "\n");
}

}  // namespace io
