// Files that hold user work: the key a path is known by, and writes that
// never leave half a file.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace io {

// Resolved key of a path: absolute, symbolic links resolved where they exist.
std::string resolved_key(const std::filesystem::path& p);

// A file written under a temporary name in its target's folder and put in
// place whole, so that no file under its final name is ever partial. Until
// committed it is removed again when this object goes.
class TemporaryFile {
  public:
    // Throws std::runtime_error with the reason.
    explicit TemporaryFile(const std::filesystem::path& target);
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    // The open descriptor (for writers that take one), until commit().
    int fd() const { return fd_; }
    void write(std::string_view bytes);
    // Syncs and closes the file, then gives it the name `target` (in the
    // same folder): replacing a file of that name, or with `replace` false
    // only when there is none; false then, and the file stays temporary.
    // Throws std::runtime_error with the reason on any other failure.
    bool commit(const std::filesystem::path& target, bool replace = true);

  private:
    void finish();
    std::filesystem::path dir_;
    std::string path_;
    int fd_ = -1;
    bool committed_ = false;
};

// Writes `text` to `path` through a temporary file in the same folder and a
// rename, so an interrupted write never leaves half a file. Throws
// std::runtime_error with the reason.
void write_file_atomically(const std::filesystem::path& path, const std::string& text);
// Temporary files of write_file_atomically older than this, for the same
// target, are removed by its next successful write.
inline constexpr std::chrono::seconds STALE_TEMPORARY_AGE{60};

}  // namespace io
