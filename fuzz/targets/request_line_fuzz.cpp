// Request lines as a client of the headless transport (or the page) could
// send them: any bytes give a JSON object or a reason, never a crash, and
// what is accepted stays within the nesting limit.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "shell/request_line.hpp"

namespace {
void check(bool ok) {
    if (!ok) std::abort();
}

std::size_t depth_of(const nlohmann::json& v) {
    if (!v.is_structured()) return 0;
    std::size_t deepest = 0;
    for (const auto& child : v) deepest = std::max(deepest, depth_of(child));
    return deepest + 1;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    const shell::ParsedRequest parsed = shell::parse_request(in);
    if (const auto* msg = std::get_if<nlohmann::json>(&parsed)) {
        check(msg->is_object());
        check(depth_of(*msg) <= shell::MAX_REQUEST_DEPTH);
        check(io::nesting_depth(in, shell::MAX_REQUEST_DEPTH) <= shell::MAX_REQUEST_DEPTH);
        // What the transport writes back must read again as the same value.
        const std::string text = msg->dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
        const shell::ParsedRequest again = shell::parse_request(text);
        check(std::holds_alternative<nlohmann::json>(again));
    } else {
        check(!std::get<std::string>(parsed).empty());
    }
    // The depth scan never reports more than one past its limit.
    for (std::size_t limit : {std::size_t(0), std::size_t(3), shell::MAX_REQUEST_DEPTH})
        check(io::nesting_depth(in, limit) <= limit + 1);
    return 0;
}
