// Error records that name what the page asked for, and the cut that keeps a
// value from outside quoted back at a sane length: an error must not carry
// a 10 MB name back whole.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace session {

inline constexpr std::size_t MAX_ECHO_CHARS = 200;
// Palette names are a word or two; anything longer is no colour.
inline constexpr std::size_t MAX_COLOUR_NAME_CHARS = 64;
// The settings record: its keys are words, its values small (the page's are
// names, numbers and flags).
inline constexpr std::size_t MAX_SETTING_KEYS = 64;
inline constexpr std::size_t MAX_SETTING_KEY_BYTES = 64;
inline constexpr std::size_t MAX_SETTING_VALUE_BYTES = 1024;

// `text` as it is when it has at most `max_chars` characters (UTF-8), else
// its first `max_chars` characters followed by "…". A character is never cut
// in half.
std::string echo_text(std::string_view text, std::size_t max_chars = MAX_ECHO_CHARS);

// {"error": "Player not found: 7"}
nlohmann::ordered_json player_not_found(long long player_id);
// {"error": "Landmark not found: <name>"}
nlohmann::ordered_json landmark_not_found(std::string_view name);
// Why `name` cannot be a colour name (too long), or nothing.
std::optional<std::string> colour_name_problem(std::string_view name);

}  // namespace session
