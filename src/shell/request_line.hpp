// What both front ends share about one incoming call: reading its JSON text
// with a bound on nesting (a deeply nested line would otherwise exhaust the
// stack of the recursive parser) and the bound on calls running at once.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>

#include "io/user_file.hpp"

namespace shell {

// Deepest nesting of arrays and objects a request may have: the same bound
// as every JSON file the program reads. Real requests nest a few levels (a
// settings record, a list of points).
inline constexpr std::size_t MAX_REQUEST_DEPTH = io::MAX_JSON_DEPTH;

// Calls running at once in one transport. A client that sends more without
// waiting for replies gets an error reply for each call beyond it.
inline constexpr int MAX_CALLS_IN_FLIGHT = 64;

// The text of that error reply.
std::string too_many_calls_message();

// One request line parsed: the JSON value, or why it cannot be one.
using ParsedRequest = std::variant<nlohmann::json, std::string>;
// The value must be a JSON object nested at most MAX_REQUEST_DEPTH deep.
ParsedRequest parse_request(std::string_view text);

}  // namespace shell
