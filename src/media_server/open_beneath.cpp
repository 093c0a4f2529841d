/*
 * Opens a path while refusing symbolic links along the way. One openat2 call has the kernel
 * enforce this; where that call does not exist, the path is opened folder by folder, each
 * descriptor anchoring the next step. Both ways give a descriptor the caller must close, or -1
 * with errno set.
 */
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>

#include "media_server/media_server.hpp"

namespace media_server {

namespace {
bool is_plain_component(std::string_view c) {
    return !c.empty() && c != "." && c != "..";
}
}  // namespace

int open_beneath_by_walk(int dir, std::string_view path, int flags) {
    // An absolute path is walked from the file system's root.
    if (!path.empty() && path[0] == '/') {
        const int top = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (top < 0) return -1;
        const int fd = open_beneath_by_walk(top, path.substr(1), flags);
        // Closing may overwrite errno, which the caller reads after a -1.
        const int err = errno;
        ::close(top);
        errno = err;
        return fd;
    }
    int at = dir;
    // Stays -1 while `at` is the caller's `dir`, which must not be closed here.
    int owned = -1;  // the descriptor of the folder reached so far, if ours
    auto result = [&](int fd) {
        const int err = errno;
        if (owned >= 0) ::close(owned);
        errno = err;
        return fd;
    };
    std::size_t pos = 0;
    for (;;) {
        const std::size_t slash = path.find('/', pos);
        const std::string part(path.substr(
            pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos));
        // An empty part is refused too, so "a//b", "a/" and "/" all end in EXDEV.
        if (!is_plain_component(part)) {
            errno = EXDEV;
            return result(-1);
        }
        if (slash == std::string_view::npos)
            return result(
                ::openat(at, part.c_str(),
                         flags | O_NOFOLLOW | O_CLOEXEC | ((flags & O_PATH) ? 0 : O_NOCTTY)));
        // O_PATH suffices to step through a folder and needs no read permission on it.
        const int next = ::openat(at, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) return result(-1);
        if (owned >= 0) ::close(owned);
        owned = at = next;
        pos = slash + 1;
    }
}

int open_beneath(int dir, std::string_view path, int flags) {
    const bool absolute = !path.empty() && path[0] == '/';
    // Zeroed because the kernel rejects a non-zero mode when no file is being created.
    open_how how{};
    // openat2 refuses O_NOCTTY beside O_PATH.
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC | ((flags & O_PATH) ? 0 : O_NOCTTY));
    // An absolute path is given from the root, where "beneath" means nothing.
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | (absolute ? 0 : RESOLVE_BENEATH);
    const std::string text(path);
    const long fd = ::syscall(SYS_openat2, dir, text.c_str(), &how, sizeof how);
    // Only a missing system call leads to the walk; a refusal such as ELOOP is final.
    if (fd >= 0 || errno != ENOSYS) return static_cast<int>(fd);
    return open_beneath_by_walk(dir, path, flags);  // a kernel older than 5.6
}

}  // namespace media_server
