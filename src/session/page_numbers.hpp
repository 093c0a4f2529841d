// Numbers as the page sends them: JSON numbers, or text that reads fully as
// one.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>

namespace session {

// A JSON number (a boolean counts as 0 or 1), or text that reads fully as
// one with blanks around it allowed; nothing otherwise.
std::optional<double> to_real(const nlohmann::ordered_json& v);

// An integer: a real number is truncated, text must read as a whole number.
std::optional<long long> to_count(const nlohmann::ordered_json& v);

}  // namespace session
