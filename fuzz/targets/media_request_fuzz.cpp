// Request heads, targets, queries and Range values as a client could send
// them, plus the round trips the server relies on.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "io/base64.hpp"
#include "media_server/media_http.hpp"

using namespace media_server::media_http;

namespace {
void check(bool ok) {
    if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);

    // Whole request head through the HTTP parser, then what the handler does.
    bool need_more = false;
    if (auto head = parse_request_head(in, &need_more)) {
        Target t = split_target(head->target);
        auto q = parse_query(t.query);
        for (const auto& [k, v] : q) check(!v.empty());
        (void)first_value(q, "p");
        (void)first_value(q, "t");
        for (std::uint64_t file_size : {0ULL, 1ULL, 1000ULL, 0xffffffffffffffffULL}) {
            auto d = decide_range(head->range, file_size);
            if (d.kind == RangeDecision::Partial) check(d.first <= d.last && d.last < file_size);
        }
    }

    // The raw bytes as a Range value, a target and a query on their own.
    for (std::uint64_t file_size : {0ULL, 7ULL, 1000ULL, 1ULL << 40}) {
        auto d = decide_range(in, file_size);
        if (d.kind == RangeDecision::Partial) {
            check(d.first <= d.last && d.last < file_size);
            check(d.length() >= 1 && d.length() <= file_size);
        }
    }
    Target t = split_target(in);
    check(t.path.size() + t.query.size() <= in.size());
    (void)parse_query(in);

    // Quoting then decoding gives back the path; quoted text is plain ASCII.
    std::string quoted = quote_path(in);
    for (unsigned char c : quoted)
        check(c > 0x20 && c < 0x7f && c != '?' && c != '&' && c != '#' && c != '+');
    check(percent_decode(quoted, true) == in);
    check(percent_decode(in, true).size() <= in.size());
    (void)mime_type_for(in);

    std::string token = io::encode_base64url_nopad(data, size);
    check(token.size() == (size * 4 + 2) / 3);
    std::string why;
    (void)io::decode_base64_lenient(in, &why);
    return 0;
}
