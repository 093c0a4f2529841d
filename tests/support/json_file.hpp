// A whole JSON file, for fixtures and annotations.
#pragma once

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace test_support {

// The document in `path`; throws "cannot read PATH" when it is missing or
// is not JSON.
inline nlohmann::json read_json_file(const std::filesystem::path& path) {
    std::ifstream in(path);
    nlohmann::json doc = nlohmann::json::parse(in, nullptr, false);
    if (!in.is_open() || doc.is_discarded())
        throw std::runtime_error("cannot read " + path.string());
    return doc;
}

}  // namespace test_support
