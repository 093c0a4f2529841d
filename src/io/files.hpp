// Files that hold user work: the key a path is known by, and writes that
// never leave half a file.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

namespace io {

// Resolved key of a path: absolute, symbolic links resolved where they exist.
std::string resolved_key(const std::filesystem::path& p);

// Writes `text` to `path` through a temporary file in the same folder and a
// rename, so an interrupted write never leaves half a file. Throws
// std::runtime_error with the reason.
void write_file_atomically(const std::filesystem::path& path, const std::string& text);
// Temporary files of write_file_atomically older than this, for the same
// target, are removed by its next successful write.
inline constexpr std::chrono::seconds STALE_TEMPORARY_AGE{60};

}  // namespace io
