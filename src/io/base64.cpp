/*
 * Converts bytes to Base64 text and back on top of OpenSSL's block coder. Encoding sizes the
 * buffer for the coder and trims it afterwards; the URL-safe form is the standard form rewritten.
 * Decoding does its own filtering and padding checks, because the coder is handed nothing but
 * whole groups of four.
 */
#include "io/base64.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>

namespace io {

namespace {
bool in_alphabet(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
}

// Appends the bytes of whole four-character groups of alphabet characters.
void decode_groups(const std::string& groups, std::string& out) {
    const std::size_t at = out.size();
    // Four characters always become three bytes here, including the zero bytes of a filled-up
    // group, which the caller cuts off.
    out.resize(at + groups.size() / 4 * 3);
    EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data() + at),
                    reinterpret_cast<const unsigned char*>(groups.data()),
                    static_cast<int>(groups.size()));
}
}  // namespace

std::string encode_base64(const unsigned char* data, std::size_t n) {
    // The extra byte holds the NUL that EVP_EncodeBlock writes after the text: 4 input bytes need
    // 8 characters, so 9 are reserved and the resize drops the last.
    std::string out(4 * ((n + 2) / 3) + 1, '\0');
    const int written =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(n));
    out.resize(static_cast<std::size_t>(written));
    return out;
}

std::string encode_base64url_nopad(const unsigned char* data, std::size_t n) {
    std::string out = encode_base64(data, n);
    while (!out.empty() && out.back() == '=') out.pop_back();
    std::replace(out.begin(), out.end(), '+', '-');
    std::replace(out.begin(), out.end(), '/', '_');
    return out;
}

std::optional<std::string> decode_base64_lenient(std::string_view text, std::string* why) {
    std::string out;
    std::string groups;  // data characters since the last padded group
    groups.reserve(text.size());
    int pos = 0;   // data characters in the current group
    int pads = 0;  // "=" seen after two or three data characters
    std::size_t data_chars = 0;
    for (char c : text) {
        if (c == '=') {
            if (pos < 2) continue;  // stray padding carries no data
            ++pads;
            if (pos + pads == 4) {  // a complete padded group: its missing bits are zero
                // "QQ==" is completed to "QQAA", decodes to "A" and two zero bytes, and loses
                // those two again. Decoding then starts afresh, so "QQ==QQ==" gives "AA".
                groups.append(static_cast<std::size_t>(pads), 'A');
                decode_groups(groups, out);
                out.resize(out.size() - static_cast<std::size_t>(pads));
                groups.clear();
                pos = 0;
                pads = 0;
            }
            continue;
        }
        if (!in_alphabet(c)) continue;  // outside the alphabet: skipped
        // Data after unfinished padding, as in "QQ=Q", is an error.
        if (pads) {
            if (why) *why = "Incorrect padding";
            return std::nullopt;
        }
        ++data_chars;
        groups.push_back(c);
        if (++pos == 4) pos = 0;
    }
    // A single left-over character holds six bits, too few for a byte, so no padding could
    // complete it.
    if (pos == 1) {
        if (why)
            *why = fmt::format(
                "Invalid base64-encoded string: number of data characters ({}) cannot be 1 more "
                "than a multiple of 4",
                data_chars);
        return std::nullopt;
    }
    // Two or three characters are left without enough "=", as in "QQ" or "QQ=".
    if (pos != 0) {
        if (why) *why = "Incorrect padding";
        return std::nullopt;
    }
    decode_groups(groups, out);
    return out;
}

}  // namespace io
