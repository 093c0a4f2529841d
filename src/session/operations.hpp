// The table of page operations: every transport dispatches through here and
// knows no operation by itself.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace session {

class Api;

struct ParamSpec {
    std::string name;
    std::optional<nlohmann::json> default_value;  // absent: required
};

struct OperationInfo {
    std::string name;
    std::vector<ParamSpec> params;
    bool locked = false;  // whole body runs under the session's state lock
};

// Every page operation, in a fixed order.
const std::vector<OperationInfo>& operation_table();

// Runs one operation with positional JSON arguments (or an object of named
// ones) and returns its JSON result, keys in the order they were written. Expected failures
// (unknown operation, wrong arguments, the operations' own errors) come back as {"error": "..."};
// an exception that escapes an operation propagates to the transport, which reports a failed call
// and keeps serving.
nlohmann::ordered_json dispatch(Api& api, std::string_view name, const nlohmann::json& args);

}  // namespace session
