// Standard Base64 decoding as the frame upload needs it: characters outside
// the alphabet are skipped, padding must be right.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace interactive {

// The decoded bytes, or nothing with `why` set to the reason.
std::optional<std::string> decode_base64_lenient(std::string_view text, std::string* why = nullptr);

}  // namespace interactive
