/*
 * Turns the text of an HTTP request into what a file response needs. The server calls
 * parse_request_head first, then passes the target through split_target, parse_query and
 * first_value, and the Range value with the file's size through decide_range. quote_path works the
 * other way, writing the path into a URL so that parse_query gets the same bytes back. The
 * functions share no mutable state, and malformed input shows in their results, not as an
 * exception.
 */
#include "media_server/media_http.hpp"

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <cctype>
#include <limits>

namespace media_server::media_http {

Target split_target(std::string_view target) {
    // The fragment goes first, so a "?" inside it starts no query: "/file#a?b" gives path "/file"
    // and an empty query.
    if (auto hash = target.find('#'); hash != std::string_view::npos)
        target = target.substr(0, hash);
    Target t;
    auto q = target.find('?');
    if (q == std::string_view::npos) {
        t.path = std::string(target);
    } else {
        t.path = std::string(target.substr(0, q));
        t.query = std::string(target.substr(q + 1));
    }
    return t;
}

namespace {
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

std::string percent_decode(std::string_view s, bool plus_is_space) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        // Both digits must lie within the text, so "%4" at the end and "%zz" stay as written.
        // Decoding is a single pass: "%2541" becomes "%41", not "A". "%00" yields a real zero
        // byte, which LocalResourceServer::normalise turns down.
        if (c == '%' && i + 2 < s.size()) {
            int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(plus_is_space && c == '+' ? ' ' : c);
    }
    return out;
}

// Splits before decoding, so an encoded "&" or "=" stays part of its value: "p=a%26b&t=&x" gives
// only the pair p, "a&b".
std::vector<std::pair<std::string, std::string>> parse_query(std::string_view query) {
    std::vector<std::pair<std::string, std::string>> out;
    std::size_t pos = 0;
    // The last part sets pos to size + 1, which ends the loop; an empty query makes one pass over
    // an empty part, which is skipped.
    while (pos <= query.size()) {
        auto amp = query.find('&', pos);
        if (amp == std::string_view::npos) amp = query.size();
        std::string_view part = query.substr(pos, amp - pos);
        pos = amp + 1;
        auto eq = part.find('=');
        if (eq == std::string_view::npos) continue;
        std::string value = percent_decode(part.substr(eq + 1), true);
        // A later pair can then supply the key: for "p=&p=/a", first_value finds "/a".
        if (value.empty()) continue;
        out.emplace_back(percent_decode(part.substr(0, eq), true), std::move(value));
    }
    return out;
}

std::optional<std::string> first_value(const std::vector<std::pair<std::string, std::string>>& q,
                                       std::string_view key) {
    for (const auto& [k, v] : q)
        if (k == key) return v;
    return std::nullopt;
}

std::string quote_path(std::string_view path) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size() * 3);
    // Unsigned, because a negative char would break both isalnum and the index c >> 4. The c <
    // 0x80 test keeps bytes a locale calls letters encoded: "é" becomes "%C3%A9". A "+" becomes
    // "%2B", so parse_query does not read it as a space.
    for (unsigned char c : path) {
        if ((std::isalnum(c) && c < 0x80) || c == '_' || c == '.' || c == '-' || c == '~' ||
            c == '/') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

namespace {
// Decimal digits only; values beyond 64 bits saturate (they are past any
// file's end anyway). Nothing for an empty or non-numeric text.
std::optional<std::uint64_t> parse_position(std::string_view s) {
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        unsigned d = static_cast<unsigned>(c - '0');
        // Tested before multiplying, so v never wraps; once at max it stays there for the
        // remaining digits.
        v = (v > (max - d) / 10) ? max : v * 10 + d;
    }
    return v;
}
}  // namespace

// For size 1000, "bytes=0-499" gives 0..499, "bytes=900-" gives 900..999, "bytes=-200" gives
// 800..999 and "bytes=1000-" is Unsatisfiable. The prefix is matched case-sensitively; another
// unit means Whole.
RangeDecision decide_range(std::optional<std::string_view> header, std::uint64_t size) {
    RangeDecision d;
    constexpr std::string_view prefix = "bytes=";
    if (!header || header->substr(0, prefix.size()) != prefix) return d;  // Whole
    std::string_view rest = header->substr(prefix.size());
    auto dash = rest.find('-');
    if (dash == std::string_view::npos) {
        d.kind = RangeDecision::Unparsable;
        return d;
    }
    std::string_view first_s = rest.substr(0, dash), last_s = rest.substr(dash + 1);
    auto first = parse_position(first_s);
    auto last = parse_position(last_s);
    // Refuses a side that is present but not a number, and "bytes=-" with neither side. A list
    // such as "0-1,5-6" ends here too, since "1,5-6" is no number.
    if ((!first_s.empty() && !first) || (!last_s.empty() && !last) || (!first && !last)) {
        d.kind = RangeDecision::Unparsable;
        return d;
    }
    std::uint64_t f, l;
    if (!first) {  // suffix: the final N bytes
        std::uint64_t n = *last;
        // Asking for more than the file holds means all of it; the test also keeps size - n from
        // wrapping.
        f = n >= size ? 0 : size - n;
        l = size == 0 ? 0 : size - 1;
        if (size == 0 || n == 0) {
            d.kind = RangeDecision::Unsatisfiable;
            return d;
        }
    } else {
        f = *first;
        l = last ? *last : std::numeric_limits<std::uint64_t>::max();
    }
    // Nothing to send: the first position at or past the end, or after the last.
    if (size == 0 || f >= size || f > l) {
        d.kind = RangeDecision::Unsatisfiable;
        return d;
    }
    d.kind = RangeDecision::Partial;
    d.first = f;
    // An end past the file is cut to its last byte, so "bytes=900-5000" of 1000 bytes ends at 999.
    // The size is not 0 here, so size - 1 cannot wrap.
    d.last = std::min(l, size - 1);
    return d;
}

std::string mime_type_for(std::string_view file_name) {
    auto slash = file_name.find_last_of('/');
    std::string_view base =
        slash == std::string_view::npos ? file_name : file_name.substr(slash + 1);
    auto dot = base.find_last_of('.');
    // Looking at the base name alone keeps a dot in a folder name out of it; a leading dot, as in
    // ".mp4", marks a hidden file, not an extension.
    if (dot == std::string_view::npos || dot == 0) return "application/octet-stream";
    std::string ext(base.substr(dot + 1));
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    static const std::pair<const char*, const char*> table[] = {
        {"mp4", "video/mp4"},         {"m4v", "video/mp4"},       {"mov", "video/quicktime"},
        {"mkv", "video/x-matroska"},  {"webm", "video/webm"},     {"avi", "video/x-msvideo"},
        {"mpg", "video/mpeg"},        {"mpeg", "video/mpeg"},     {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},       {"png", "image/png"},       {"gif", "image/gif"},
        {"webp", "image/webp"},       {"heic", "image/heic"},     {"bmp", "image/bmp"},
        {"json", "application/json"}, {"pdf", "application/pdf"}, {"txt", "text/plain"},
        {"html", "text/html"},        {"css", "text/css"},        {"js", "text/javascript"},
    };
    for (const auto& [e, type] : table)
        if (ext == e) return type;
    return "application/octet-stream";
}

// Starts a fresh parser on each call, so a caller still collecting bytes passes everything from
// the first byte again.
std::optional<RequestHead> parse_request_head(std::string_view bytes, bool* need_more) {
    namespace http = boost::beast::http;
    if (need_more) *need_more = false;
    http::request_parser<http::empty_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(MAX_HEAD_BYTES));
    // The parser stops after the headers; bytes that follow them are ignored.
    parser.eager(false);
    boost::system::error_code ec;
    parser.put(boost::asio::buffer(bytes.data(), bytes.size()), ec);
    if (ec == http::error::need_more) {
        if (need_more) *need_more = true;
        return std::nullopt;
    }
    // need_more stays false here, which tells read_head to give up instead of waiting for more.
    if (ec || !parser.is_header_done()) return std::nullopt;
    const auto& req = parser.get();
    RequestHead head;
    head.method = std::string(req.method_string());
    // Copied into strings, as the parser that owns the text ends with this call.
    head.target = std::string(req.target());
    if (auto it = req.find(http::field::host); it != req.end())
        head.host = std::string(it->value());
    // find() gives the first Host only; the count lets the handler refuse a request with several.
    head.host_count = req.count(http::field::host);
    if (auto it = req.find(http::field::range); it != req.end())
        head.range = std::string(it->value());
    if (auto it = req.find(http::field::origin); it != req.end())
        head.origin = std::string(it->value());
    return head;
}

}  // namespace media_server::media_http
