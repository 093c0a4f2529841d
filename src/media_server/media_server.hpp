// Loopback HTTP server that lets the page play the open video and show frame
// thumbnails. It serves only registered files (single files and app-owned
// root folders), only to requests carrying this run's random token, and only
// on 127.0.0.1. One request per connection (HTTP/1.0), one thread each.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace media_server {

// The origin the application's page (a local file in the window) sends, the
// only one granted cross-origin reads of served files.
inline constexpr const char* PAGE_ORIGIN = "file://";

class LocalResourceServer {
  public:
    // Generates the token, binds 127.0.0.1 on a port the system picks and
    // starts accepting on a background thread. Use get_resource_server().
    LocalResourceServer();
    LocalResourceServer(const LocalResourceServer&) = delete;
    LocalResourceServer& operator=(const LocalResourceServer&) = delete;

    void add_root(const std::string& path);
    void add_file(const std::string& path);
    // Forgets every registered file and root: their URLs are refused from
    // now on (a session reset leaves nothing of the old video servable).
    static void end_registrations();
    // Media URL of a registered path (whether or not the file exists yet);
    // nothing for a path that is not registered.
    std::optional<std::string> url_for(const std::string& path) const;

    int port() const { return port_; }
    const std::string& token() const { return token_; }

    // "~" expanded, made absolute, every symbolic link resolved (missing
    // tails are kept as written, ".." applied after resolving). Nothing when
    // the path cannot be normalised (a NUL byte, a link loop, no access).
    static std::optional<std::string> normalise(std::string_view raw);
    // Inside by whole path components; the root itself counts as inside.
    static bool is_inside(std::string_view file, std::string_view root);
    // Registered as a file or below a root; `path` must be normalised.
    static bool is_registered(const std::string& path);
    // The registered file `path` is, or the root it lies below; nothing when
    // it is not registered. `path` must be normalised.
    static std::optional<std::string> registered_base(const std::string& path);

    // Connections served at once; beyond it a connection is answered 503.
    // The default is half the process's descriptor limit, at most 4096.
    static void set_connection_limit(int n);

  private:
    friend class LocalFileHandler;
    // The registry is process-wide, like the server itself.
    static std::mutex registry_mutex_;
    static std::set<std::string> allowed_files_;
    static std::vector<std::string> allowed_roots_;
    // Written once, before the accepting thread starts.
    static std::string token_;
    static int port_;
};

// The handling of one request: reads it, answers it (or not) and closes the
// connection. Writes no line per request.
class LocalFileHandler {
  public:
    // `peer` is the client's IPv4 address (host order).
    static void handle(int fd, std::uint32_t peer);
};

// Opens `path` with `flags` (O_CLOEXEC and O_NOCTTY added) without
// following a symbolic link in any component; a relative `path` must also
// stay below the folder `dir` (no ".." out of it). -1 with errno on failure
// (ELOOP for a link). openat2 where the kernel has it, else the walk below.
int open_beneath(int dir, std::string_view path, int flags);
// The same by opening one component at a time with O_NOFOLLOW; "." and ".."
// components are refused (EXDEV).
int open_beneath_by_walk(int dir, std::string_view path, int flags);

// The single server of the process, created and started on the first call
// (once, even when two threads ask at the same moment).
LocalResourceServer& get_resource_server();

}  // namespace media_server
