#include "io/settings_file.hpp"

#include <fmt/format.h>
#include <glib.h>

#include <fstream>
#include <system_error>

#include "io/files.hpp"
#include "io/json_text.hpp"

namespace io {
namespace fs = std::filesystem;

namespace {

// The settings record of a file's text, or why it is not one.
std::optional<nlohmann::json> parse_settings(const std::string& text, std::string& why) {
    if (nesting_depth(text, SETTINGS_MAX_DEPTH) > SETTINGS_MAX_DEPTH) {
        why = "it is nested too deep to be a settings file";
        return std::nullopt;
    }
    const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_discarded()) {
        why = "it is damaged";
        return std::nullopt;
    }
    if (!doc.is_object() || doc.value("format", nlohmann::json()) != SETTINGS_FORMAT ||
        !doc.contains("settings") || !doc["settings"].is_object()) {
        why = "it is not a Spotgrammer settings file";
        return std::nullopt;
    }
    const auto version = doc.value("version", nlohmann::json());
    if (!version.is_number_integer() || version.get<long long>() > SETTINGS_VERSION) {
        why = "it was written by a newer Spotgrammer";
        return std::nullopt;
    }
    return doc["settings"];
}

}  // namespace

fs::path settings_file_path() {
    // GLib reads XDG_CONFIG_HOME once and caches it; the tests set it per process.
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
    std::string text;
    if (status.type() != fs::file_type::regular) {
        why = "it is not a file";
    } else if (fs::file_size(path, ec) > SETTINGS_MAX_BYTES || ec) {
        why = ec ? "it cannot be read" : "it is far too large to be a settings file";
    } else {
        std::ifstream in(path, std::ios::binary);
        text.resize(SETTINGS_MAX_BYTES + 1);
        in.read(text.data(), static_cast<std::streamsize>(text.size()));
        if (in.bad() || (!in && !in.eof())) {
            why = "it cannot be read";
        } else {
            text.resize(static_cast<std::size_t>(in.gcount()));
            if (text.size() > SETTINGS_MAX_BYTES)
                why = "it is far too large to be a settings file";
            else if (auto s = parse_settings(text, why))
                out.settings = std::move(*s);
        }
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
