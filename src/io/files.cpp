// Path keys and atomic file writes.
#include "io/files.hpp"

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace interactive {
namespace fs = std::filesystem;

std::string resolved_key(const fs::path& p) {
    std::error_code ec;
    fs::path abs = fs::absolute(p, ec);
    if (ec) abs = p;
    fs::path resolved = fs::weakly_canonical(abs, ec);
    if (ec) return abs.lexically_normal().string();
    return resolved.string();
}

void write_file_atomically(const fs::path& path, const std::string& text) {
    const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
    std::string tmpl = (dir / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0) throw std::runtime_error(std::error_code(errno, std::generic_category()).message() + ": '" + tmpl + "'");
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(fd, data, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            ::unlink(tmpl.c_str());
            throw std::runtime_error(std::error_code(err, std::generic_category()).message());
        }
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    // Readable like any file the user saves (mkstemp makes it 0600).
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    // Close the descriptor whatever fsync says, and report the first failure.
    int err = ::fsync(fd) == 0 ? 0 : errno;
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err != 0) {
        ::unlink(tmpl.c_str());
        throw std::runtime_error(std::error_code(err, std::generic_category()).message());
    }
    if (::rename(tmpl.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(tmpl.c_str());
        throw std::runtime_error(std::error_code(err, std::generic_category()).message() + ": '" +
                                 path.string() + "'");
    }
}

}  // namespace interactive
