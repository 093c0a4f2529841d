/*
 * Parses one request text into a JSON object or a reason for refusing it, and words the refusal of
 * a call over the limit.
 */
#include "shell/request_line.hpp"

#include <fmt/format.h>

namespace shell {

std::string too_many_calls_message() {
    return fmt::format(
        "too many calls at once ({} are running); wait for replies before sending more",
        MAX_CALLS_IN_FLIGHT);
}

ParsedRequest parse_request(std::string_view text) {
    // Checked before parsing: the parser recurses once per level.
    if (io::nesting_depth(text, MAX_REQUEST_DEPTH) > MAX_REQUEST_DEPTH)
        return fmt::format("request nests deeper than {} levels", MAX_REQUEST_DEPTH);
    // With exceptions off, malformed text yields a discarded value, which the next check refuses.
    nlohmann::json msg = nlohmann::json::parse(text, nullptr, false);
    if (msg.is_discarded() || !msg.is_object()) return std::string("request is not a JSON object");
    return msg;
}

}  // namespace shell
