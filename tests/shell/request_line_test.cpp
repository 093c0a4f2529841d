// The request reader both front ends use: nesting beyond the limit is an
// error text, not a stack overflow.
#include "shell/request_line.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <variant>

using shell::MAX_REQUEST_DEPTH;
using shell::parse_request;

namespace {
std::string nested(std::size_t depth, const std::string& inner = "1") {
    return std::string(depth, '[') + inner + std::string(depth, ']');
}
std::string error_of(const shell::ParsedRequest& r) {
    const auto* why = std::get_if<std::string>(&r);
    return why ? *why : std::string();
}
}  // namespace

TEST(RequestLine, DeepNestingIsRefusedAtTheLimit) {
    const std::string at_limit =
        R"({"id": 1, "op": "get_settings", "args": )" + nested(MAX_REQUEST_DEPTH - 1) + "}";
    ASSERT_TRUE(std::holds_alternative<nlohmann::json>(parse_request(at_limit)));
    const std::string over =
        R"({"id": 1, "op": "get_settings", "args": )" + nested(MAX_REQUEST_DEPTH) + "}";
    EXPECT_EQ(error_of(parse_request(over)), "request nests deeper than 64 levels");

    // The probe's line: about 70,000 levels in the arguments or in the id.
    for (const std::string& line :
         {R"({"op": "get_settings", "args": )" + nested(70'000) + "}",
          R"({"id": )" + nested(70'000) + R"(, "op": "get_settings"})", std::string(70'000, '{')}) {
        EXPECT_EQ(error_of(parse_request(line)), "request nests deeper than 64 levels");
    }
    EXPECT_EQ(error_of(parse_request("[1, 2]")), "request is not a JSON object");
    EXPECT_EQ(error_of(parse_request("{\"a\": ")), "request is not a JSON object");
}
