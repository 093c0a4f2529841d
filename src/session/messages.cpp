/*
 * Builds the error texts and JSON records that quote a caller's value, cutting long text through
 * echo_text().
 */
#include "session/messages.hpp"

#include <fmt/format.h>

namespace session {

std::string echo_text(std::string_view text, std::size_t max_chars) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A continuation byte (10xxxxxx) belongs to the character before it.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        // Reached only at the start of one character too many: with a limit of 3, "abc" comes back
        // whole, while "abcd" stops at the d and gives "abc…".
        if (chars == max_chars) return std::string(text.substr(0, i)) + "\u2026";
        ++chars;
    }
    return std::string(text);
}

nlohmann::ordered_json player_not_found(long long player_id) {
    return {{"error", fmt::format("Player not found: {}", player_id)}};
}

nlohmann::ordered_json landmark_not_found(std::string_view name) {
    return {{"error", "Landmark not found: " + echo_text(name)}};
}

std::optional<std::string> colour_name_problem(std::string_view name) {
    // The limit counts bytes, so 64 pass and 65 do not; the quoted part is cut by characters.
    if (name.size() <= MAX_COLOUR_NAME_CHARS) return std::nullopt;
    return fmt::format("Colour name too long ({} bytes, at most {}): {}", name.size(),
                       MAX_COLOUR_NAME_CHARS, echo_text(name, 40));
}

}  // namespace session
