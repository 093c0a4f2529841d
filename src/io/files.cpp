// Path keys and atomic file writes.
#include "io/files.hpp"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>

namespace io {
namespace fs = std::filesystem;

std::string resolved_key(const fs::path& p) {
    std::error_code ec;
    fs::path abs = fs::absolute(p, ec);
    if (ec) abs = p;
    fs::path resolved = fs::weakly_canonical(abs, ec);
    if (ec) return abs.lexically_normal().string();
    return resolved.string();
}

namespace {

// The process's umask, read without changing it: umask() can only be read by
// setting it, and setting it from one writer thread while another creates a
// file would give that file the wrong mode.
mode_t process_umask() {
    static const mode_t mask = [] {
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("Umask:", 0) == 0)
                return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
        return static_cast<mode_t>(022);
    }();
    return mask;
}

// The temporary name of `file`'s atomic writes, without its six random
// characters. A long file name is cut (at a character boundary) so that the
// temporary name fits wherever the file's own name fits.
std::string temporary_prefix(const fs::path& file) {
    constexpr std::size_t decoration = 1 + 5 + 6;  // ".", ".tmp-", the random part
    std::string name = file.filename().string();
    if (name.size() + decoration > NAME_MAX) {
        std::size_t cut = NAME_MAX - decoration;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
        name.resize(cut);
    }
    return "." + name + ".tmp-";
}

bool is_temporary_of(const std::string& name, const std::string& prefix) {
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0)
        return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                       [](unsigned char c) { return std::isalnum(c) != 0; });
}

// A write killed half way leaves its temporary file behind. Old enough
// ones are removed; a young one may belong to a write still under way.
void remove_stale_temporaries(const fs::path& dir, const fs::path& file) {
    const std::string prefix = temporary_prefix(file);
    const auto cutoff = fs::file_time_type::clock::now() - STALE_TEMPORARY_AGE;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (!is_temporary_of(it->path().filename().string(), prefix)) continue;
        std::error_code file_ec;
        if (!it->is_regular_file(file_ec) || it->is_symlink(file_ec)) continue;
        const auto written = it->last_write_time(file_ec);
        if (!file_ec && written < cutoff) fs::remove(it->path(), file_ec);
    }
}

}  // namespace

namespace {
std::runtime_error errno_error(int err, const std::string& what = "") {
    std::string m = std::error_code(err, std::generic_category()).message();
    if (!what.empty()) m += ": '" + what + "'";
    return std::runtime_error(m);
}
}  // namespace

TemporaryFile::TemporaryFile(const fs::path& target)
    : dir_(target.has_parent_path() ? target.parent_path() : fs::path(".")) {
    std::string tmpl = (dir_ / (temporary_prefix(target) + "XXXXXX")).string();
    fd_ = ::mkstemp(tmpl.data());
    if (fd_ < 0) throw errno_error(errno, tmpl);
    path_ = tmpl;
    // Readable like any file the user saves (mkstemp makes it 0600).
    ::fchmod(fd_, 0666 & ~process_umask());
}

TemporaryFile::~TemporaryFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_) ::unlink(path_.c_str());
}

void TemporaryFile::write(std::string_view bytes) {
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd_, data, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw errno_error(errno);
        }
        data += n;
        left -= static_cast<std::size_t>(n);
    }
}

void TemporaryFile::finish() {
    if (fd_ < 0) return;
    // Close the descriptor whatever fsync says, and report the first failure.
    int err = ::fsync(fd_) == 0 ? 0 : errno;
    if (::close(fd_) != 0 && err == 0) err = errno;
    fd_ = -1;
    if (err != 0) throw errno_error(err);
}

bool TemporaryFile::commit(const fs::path& target, bool replace) {
    finish();
    if (replace) {
        if (::rename(path_.c_str(), target.c_str()) != 0) throw errno_error(errno, target.string());
    } else if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) !=
               0) {
        if (errno == EEXIST) return false;
        throw errno_error(errno, target.string());
    }
    committed_ = true;
    remove_stale_temporaries(dir_, target);
    return true;
}

void write_file_atomically(const fs::path& path, const std::string& text) {
    TemporaryFile tmp(path);
    tmp.write(text);
    tmp.commit(path);
}

}  // namespace io
