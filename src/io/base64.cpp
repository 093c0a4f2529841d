#include "io/base64.hpp"

#include <fmt/format.h>

namespace interactive {

namespace {
int sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}
}  // namespace

std::optional<std::string> decode_base64_lenient(std::string_view text, std::string* why) {
    std::string out;
    out.reserve(text.size() / 4 * 3);
    unsigned quad[4];
    int pos = 0;         // data characters in the current group
    int pads = 0;        // "=" seen after two or three data characters
    std::size_t data_chars = 0;
    for (char c : text) {
        if (c == '=') {
            if (pos < 2) continue;  // stray padding carries no data
            ++pads;
            if (pos + pads == 4) {  // a complete padded group
                out.push_back(static_cast<char>((quad[0] << 2) | (quad[1] >> 4)));
                if (pos == 3) out.push_back(static_cast<char>(((quad[1] & 15) << 4) | (quad[2] >> 2)));
                pos = 0;
                pads = 0;
            }
            continue;
        }
        int v = sextet(c);
        if (v < 0) continue;  // outside the alphabet: skipped
        if (pads) {
            if (why) *why = "Incorrect padding";
            return std::nullopt;
        }
        ++data_chars;
        quad[pos++] = static_cast<unsigned>(v);
        if (pos == 4) {
            out.push_back(static_cast<char>((quad[0] << 2) | (quad[1] >> 4)));
            out.push_back(static_cast<char>(((quad[1] & 15) << 4) | (quad[2] >> 2)));
            out.push_back(static_cast<char>(((quad[2] & 3) << 6) | quad[3]));
            pos = 0;
        }
    }
    if (pos == 1) {
        if (why)
            *why = fmt::format("Invalid base64-encoded string: number of data characters ({}) cannot be 1 more "
                               "than a multiple of 4",
                               data_chars);
        return std::nullopt;
    }
    if (pos != 0) {
        if (why) *why = "Incorrect padding";
        return std::nullopt;
    }
    return out;
}

}  // namespace interactive
