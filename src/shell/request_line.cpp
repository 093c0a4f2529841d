/*
 * Turns one request's text into a JSON object or a sentence saying why it was refused. A flat scan
 * of the brackets runs ahead of the parser, so over-deep text is turned away without recursion.
 */
#include "shell/request_line.hpp"

#include <fmt/format.h>

namespace shell {

std::string too_many_calls_message() {
    return fmt::format(
        "too many calls at once ({} are running); wait for replies before sending more",
        MAX_CALLS_IN_FLIGHT);
}

std::size_t nesting_depth(std::string_view text, std::size_t limit) {
    std::size_t depth = 0, deepest = 0;
    bool in_string = false, escaped = false;
    for (const char c : text) {
        if (in_string) {
            // The character after a backslash is skipped, so an escaped quote does not end the
            // string.
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
            continue;
        }
        switch (c) {
            case '"':
                in_string = true;
                break;
            case '[':
            case '{':
                if (++depth > deepest) {
                    deepest = depth;
                    // With limit 2, "[[[" returns 3 at the third bracket, the rest unread.
                    if (deepest > limit) return limit + 1;
                }
                break;
            case ']':
            case '}':
                // A stray closer must not wrap the unsigned depth.
                if (depth > 0) --depth;
                break;
            default:
                break;
        }
    }
    return deepest;
}

ParsedRequest parse_request(std::string_view text) {
    // Checked before parsing: the parser recurses once per level.
    if (nesting_depth(text, MAX_REQUEST_DEPTH) > MAX_REQUEST_DEPTH)
        return fmt::format("request nests deeper than {} levels", MAX_REQUEST_DEPTH);
    // With exceptions off, bad syntax yields a discarded value, tested next.
    nlohmann::json msg = nlohmann::json::parse(text, nullptr, false);
    if (msg.is_discarded() || !msg.is_object()) return std::string("request is not a JSON object");
    return msg;
}

}  // namespace shell
