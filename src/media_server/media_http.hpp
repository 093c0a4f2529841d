// The pure text handling of the loopback media server: request target,
// form query, percent coding, the Range header and MIME types. No sockets here, so every piece can
// be tested and fuzzed alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace media_server::media_http {

// Request target split at the first "?" (a "#" fragment is dropped).
struct Target {
    std::string path;
    std::string query;
};
Target split_target(std::string_view target);

// Percent-decodes `s`; with `plus_is_space` a "+" becomes a space (form
// encoding). A malformed escape is kept as it stands.
std::string percent_decode(std::string_view s, bool plus_is_space);

// Form query -> (key, value) pairs in their order; pairs whose value is
// empty are dropped, as are parts without "=".
std::vector<std::pair<std::string, std::string>> parse_query(std::string_view query);

// First value of `key`, if any.
std::optional<std::string> first_value(const std::vector<std::pair<std::string, std::string>>& q,
                                       std::string_view key);

// Percent-encodes the UTF-8 bytes of a path, leaving letters, digits,
// "_", ".", "-", "~" and "/" as they are.
std::string quote_path(std::string_view path);

// The outcome of a "Range" header against a file of `size` bytes.
struct RangeDecision {
    enum Kind {
        Whole,          // no usable Range header: the whole file with 200
        Partial,        // 206 for bytes first..last
        Unsatisfiable,  // 416 with "bytes */size"
        Unparsable,     // no response at all: close the connection
    } kind = Whole;
    std::uint64_t first = 0;
    std::uint64_t last = 0;  // inclusive
    std::uint64_t length() const { return kind == Partial ? last - first + 1 : 0; }
};
// `header` is the Range header's value, or nothing when the request has none.
RangeDecision decide_range(std::optional<std::string_view> header, std::uint64_t size);

// Content type by file extension (case-insensitive), else
// "application/octet-stream".
std::string mime_type_for(std::string_view file_name);

// The parts of a request head the server looks at.
struct RequestHead {
    std::string method;
    std::string target;
    std::optional<std::string> host;    // first Host header
    std::size_t host_count = 0;         // how many Host headers there are
    std::optional<std::string> range;   // first Range header
    std::optional<std::string> origin;  // first Origin header
};
// Parses a complete request head (request line and headers, ending with an
// empty line) with the HTTP parser. Nothing when it is not a valid head;
// `need_more` is set when the bytes end before the head does.
std::optional<RequestHead> parse_request_head(std::string_view bytes, bool* need_more = nullptr);

// Largest request head accepted, in bytes.
inline constexpr std::size_t MAX_HEAD_BYTES = 16 * 1024;

}  // namespace media_server::media_http
