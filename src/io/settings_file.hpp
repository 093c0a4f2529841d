// The user's match settings between runs: one small JSON file in the user's
// configuration folder, read at start and written after every change.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace io {

// $XDG_CONFIG_HOME/spotgrammer/settings.json when XDG_CONFIG_HOME is set to an
// absolute folder, else ~/.config/spotgrammer/settings.json.
std::filesystem::path settings_file_path();

// The file holds {"format": SETTINGS_FORMAT, "version": 1, "settings": {…}}.
inline constexpr const char* SETTINGS_FORMAT = "spotgrammer-settings";
inline constexpr int SETTINGS_VERSION = 1;
// A settings file is a few hundred bytes; anything far larger is not one.
inline constexpr std::uint64_t SETTINGS_MAX_BYTES = 64 * 1024;

struct SettingsRead {
    // The settings record; nothing when there is no usable file.
    std::optional<nlohmann::json> settings;
    // Why a file that is there was not used, for the user; nothing when it
    // was read or there is none (a first start).
    std::optional<std::string> problem;
};

// Reads the file at `path`. A damaged, foreign or oversized file gives no
// settings and a problem; it is moved aside to "settings.json.old" (replacing
// an older one) so that the next write does not destroy what it held.
SettingsRead read_settings_file(const std::filesystem::path& path);

// Writes `settings` (a record) to `path` through a temporary file, creating
// its folder. Throws std::runtime_error with the reason.
void write_settings_file(const std::filesystem::path& path, const nlohmann::json& settings);

}  // namespace io
