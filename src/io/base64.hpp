// Base64 as the program needs it, all on OpenSSL's coder: the standard form
// for data URLs, the URL-safe form without padding for the media token, and
// the lenient decoding of frame uploads.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace io {

// Standard Base64 with padding.
std::string encode_base64(const unsigned char* data, std::size_t n);

// URL-safe Base64 ("-" and "_") without padding.
std::string encode_base64url_nopad(const unsigned char* data, std::size_t n);

// Standard Base64 decoding as the frame upload needs it: characters outside
// the alphabet are skipped, padding must be right. The decoded bytes, or
// nothing with `why` set to the reason.
std::optional<std::string> decode_base64_lenient(std::string_view text, std::string* why = nullptr);

}  // namespace io
