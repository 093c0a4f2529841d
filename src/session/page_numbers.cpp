/*
 * Turns a JSON value from the page into a double or a whole number, or into nothing when it does
 * not read as one. Both conversions try booleans first, then number kinds, then text, which goes
 * through one shared helper that trims the blanks and insists that the parser use up the rest.
 */
#include "session/page_numbers.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace session {
using json = nlohmann::ordered_json;

namespace {

// Text as one number with blanks around it allowed; anything left over, or
// nothing at all, is no number. `parse` is std::stod / std::stoll-shaped.
template <class Parse>
auto parse_whole(const std::string& s, Parse parse) -> std::optional<decltype(parse(s, nullptr))> {
    const char* blanks = " \t\n\r\f\v";
    std::size_t b = s.find_first_not_of(blanks), e = s.find_last_not_of(blanks);
    if (b == std::string::npos) return std::nullopt;
    const std::string t = s.substr(b, e - b + 1);
    try {
        std::size_t used = 0;
        auto value = parse(t, &used);
        // A partial read is refused: "12abc" stops after 2 of 5 characters, and "3.7" read as a
        // whole number after 1 of 3. A parser that throws ends in the same empty result.
        if (used == t.size()) return value;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

}  // namespace

std::optional<double> to_real(const json& v) {
    if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
    if (v.is_number()) return v.get<double>();
    if (v.is_string())
        return parse_whole(
            v.get_ref<const std::string&>(),
            [](const std::string& t, std::size_t* used) { return std::stod(t, used); });
    return std::nullopt;
}

std::optional<long long> to_count(const json& v) {
    if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
    if (v.is_number_integer()) return v.get<long long>();
    if (v.is_number_float()) {
        double d = v.get<double>();
        if (!std::isfinite(d)) return std::nullopt;
        // Casting a double outside the range of long long is undefined, so the value is bounded
        // first: 1e300 becomes 1000000000000000, while 2.9 simply truncates to 2.
        d = std::clamp(d, -1e15, 1e15);
        return static_cast<long long>(d);
    }
    if (v.is_string())
        return parse_whole(
            v.get_ref<const std::string&>(),
            [](const std::string& t, std::size_t* used) { return std::stoll(t, used, 10); });
    return std::nullopt;
}

}  // namespace session
