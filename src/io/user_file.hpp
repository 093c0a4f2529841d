// Reading files the user names: only regular files, never a FIFO, a device
// or a terminal (which would block the caller or read the transport's own
// input), and never more than a cap, so that a huge file is refused before
// it is read. JSON files are parsed with one bound on nesting for every file
// the program reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>

namespace io {

// Why a user file cannot be read, in words fit for a message ("no such file",
// "not a regular file (a FIFO)", "the file is 1.5 GiB, more than …").
class UserFileError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Largest JSON file read: sessions, sidecars and queue files are a few kB
// per photo or frame, so this holds thousands of frames.
inline constexpr std::uint64_t MAX_JSON_FILE_BYTES = std::uint64_t(32) << 20;
// Deepest nesting of arrays and objects a JSON text may have: the program's
// files nest a few levels (a frame, its players, a point).
inline constexpr std::size_t MAX_JSON_DEPTH = 64;

// "512.0 MiB", "1.5 GiB", "12.0 kB".
std::string size_text(std::uint64_t bytes);

// The whole content of the regular file `path`, when it has at most
// `max_bytes` bytes. Throws UserFileError saying why not; `kind` names the
// file in the size refusal ("more than the 512.0 MiB a photo may have").
std::string read_user_file(const std::filesystem::path& path, std::uint64_t max_bytes,
                           std::string_view kind = "such a file");

// Deepest nesting of `[`/`{` in `text`, not counting brackets inside strings.
// Stops counting (and returns limit + 1) once `limit` is exceeded.
std::size_t nesting_depth(std::string_view text, std::size_t limit);

// JSON text nested at most MAX_JSON_DEPTH deep, parsed; throws UserFileError
// ("nests deeper than 64 levels", "not valid JSON: …").
nlohmann::ordered_json parse_json_text(std::string_view text);

// read_user_file (at most MAX_JSON_FILE_BYTES) then parse_json_text.
nlohmann::ordered_json read_json_file(const std::filesystem::path& path);

}  // namespace io
