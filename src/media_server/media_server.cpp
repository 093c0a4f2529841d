#include "media_server/media_server.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <linux/openat2.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <poll.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <stdexcept>
#include <thread>

#include "diagnostics/diagnostics.hpp"
#include "io/base64.hpp"
#include "media_server/admission.hpp"
#include "media_server/media_http.hpp"

namespace media_server {

std::mutex LocalResourceServer::registry_mutex_;
std::set<std::string> LocalResourceServer::allowed_files_;
std::vector<std::string> LocalResourceServer::allowed_roots_;
std::string LocalResourceServer::token_;
int LocalResourceServer::port_ = 0;

namespace {

constexpr std::size_t CHUNK = 64 * 1024;
// A silent client must not hold its thread for ever.
constexpr int IO_TIMEOUT_SECONDS = 30;
// The whole request head must arrive within this time, however slowly it
// trickles in: a browser sends it in one piece.
constexpr int HEAD_DEADLINE_MS = 10'000;
// Connections beyond the limit get a 503 from a short-lived thread of their
// own, at most this many at once; beyond that they are closed unanswered.
constexpr int MAX_REFUSING_CONNECTIONS = 64;
constexpr int REFUSE_WAIT_MS = 1000;
constexpr int MAX_LINK_HOPS = 40;

std::atomic<int> g_open_connections{0};
std::atomic<int> g_refusing_connections{0};

// One accepted connection, handed to its thread.
struct Connection {
    int fd;
    std::uint32_t addr;
};

// Half the descriptors the process may open, at most 4096: a flood of
// connections must leave descriptors for the rest of the application.
int default_connection_limit() {
    rlimit lim{};
    rlim_t fds = 1024;
    if (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY) fds = lim.rlim_cur;
    return static_cast<int>(std::clamp<rlim_t>(fds / 2, 16, 4096));
}
std::atomic<int> g_connection_limit{default_connection_limit()};

std::string home_folder() {
    if (const char* h = std::getenv("HOME"); h && *h) return h;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/";
}

std::optional<std::string> expand_user(std::string_view p) {
    if (p.empty() || p[0] != '~') return std::string(p);
    auto slash = p.find('/');
    std::string_view user =
        p.substr(1, slash == std::string_view::npos ? std::string_view::npos : slash - 1);
    std::string rest =
        slash == std::string_view::npos ? std::string() : std::string(p.substr(slash));
    if (user.empty()) return home_folder() + rest;
    const passwd* pw = ::getpwnam(std::string(user).c_str());
    if (!pw || !pw->pw_dir) return std::string(p);  // unknown user: kept as written
    return std::string(pw->pw_dir) + rest;
}

std::string parent_of(const std::string& p) {
    auto slash = p.find_last_of('/');
    return slash == 0 || slash == std::string::npos ? std::string() : p.substr(0, slash);
}

bool send_all(int fd, const char* data, std::size_t n) {
    while (n > 0) {
        ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

const char* reason_phrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 206:
            return "Partial Content";
        case 400:
            return "Bad Request";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 408:
            return "Request Timeout";
        case 416:
            return "Requested Range Not Satisfiable";
        case 501:
            return "Not Implemented";
        case 503:
            return "Service Unavailable";
        default:
            return "Error";
    }
}

// The short error page every refused request gets.
void send_error(int fd, int status, std::string_view extra_headers = {}) {
    std::string body = fmt::format(
        "<!DOCTYPE HTML>\n<html lang=\"en\">\n<head><meta charset=\"utf-8\"><title>Error "
        "response</title></head>\n"
        "<body><h1>Error response</h1><p>Error code: {0}</p><p>Message: {1}.</p></body>\n</html>\n",
        status, reason_phrase(status));
    std::string head = fmt::format(
        "HTTP/1.0 {} {}\r\n{}Connection: close\r\nContent-Type: text/html;charset=utf-8\r\n"
        "Content-Length: {}\r\n\r\n",
        status, reason_phrase(status), extra_headers, body.size());
    if (send_all(fd, head.data(), head.size())) send_all(fd, body.data(), body.size());
}

// Streams `length` bytes from `offset`; false when the file could not be
// read or the client went away (the caller then just closes).
bool stream_file(int fd, int file, std::uint64_t offset, std::uint64_t length) {
    std::vector<char> buf(CHUNK);
    while (length > 0) {
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(CHUNK, length));
        ssize_t r = ::pread(file, buf.data(), want, static_cast<off_t>(offset));
        if (r < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (r == 0) return true;  // the file ended early
        if (!send_all(fd, buf.data(), static_cast<std::size_t>(r))) return false;
        offset += static_cast<std::uint64_t>(r);
        length -= static_cast<std::uint64_t>(r);
    }
    return true;
}

enum class HeadFailure { None, Closed, Garbage, Late };

// Waits until `fd` has bytes to read or the deadline passes; false on the latter.
bool wait_readable(int fd, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        const int n = ::poll(&p, 1, static_cast<int>(left.count()));
        if (n > 0) return true;
        if (n == 0) return false;
        if (errno != EINTR) return true;  // let recv report the fault
    }
}

// Reads one request head within `deadline_ms` in all; nothing when the client
// sent garbage, too much, nothing at all before closing, or was too slow.
std::optional<media_http::RequestHead> read_head(int fd, HeadFailure& failure, int deadline_ms) {
    failure = HeadFailure::None;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadline_ms);
    std::string buf;
    char chunk[4096];
    while (buf.size() < media_http::MAX_HEAD_BYTES) {
        if (!wait_readable(fd, deadline)) {
            failure = HeadFailure::Late;
            return std::nullopt;
        }
        ssize_t r = ::recv(fd, chunk, sizeof chunk, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            failure = HeadFailure::Closed;
            return std::nullopt;
        }
        buf.append(chunk, static_cast<std::size_t>(r));
        if (buf.find("\r\n\r\n") == std::string::npos && buf.find("\n\n") == std::string::npos)
            continue;
        bool need_more = false;
        auto head = media_http::parse_request_head(buf, &need_more);
        if (head) return head;
        if (!need_more) break;
    }
    failure = HeadFailure::Garbage;
    return std::nullopt;
}

// Half-closes and lets the client read what was sent before the socket goes.
void finish(int fd) {
    ::shutdown(fd, SHUT_WR);
    timeval tv{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char sink[1024];
    for (int i = 0; i < 64; ++i) {
        ssize_t r = ::recv(fd, sink, sizeof sink, 0);
        if (r <= 0) break;
    }
    ::close(fd);
}

void* connection_thread(void* arg) {
    const std::unique_ptr<Connection> c(static_cast<Connection*>(arg));
    try {
        LocalFileHandler::handle(c->fd, c->addr);
    } catch (...) {
        admission().end_head(c->fd);
        ::close(c->fd);  // one failed request never takes the server down
    }
    g_open_connections.fetch_sub(1);
    return nullptr;
}

// A connection over the limit: its request is read (briefly), so that the
// client gets the 503 instead of a reset.
void* refuse_thread(void* arg) {
    const std::unique_ptr<Connection> c(static_cast<Connection*>(arg));
    const int fd = c->fd;
    HeadFailure failure;
    if (read_head(fd, failure, REFUSE_WAIT_MS) || failure != HeadFailure::Closed)
        send_error(fd, 503);
    finish(fd);
    g_refusing_connections.fetch_sub(1);
    return nullptr;
}

void spawn_detached(void* (*fn)(void*), void* arg, std::size_t stack_bytes) {
    pthread_attr_t attr;
    ::pthread_attr_init(&attr);
    ::pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (stack_bytes) ::pthread_attr_setstacksize(&attr, stack_bytes);
    pthread_t t;
    int rc = ::pthread_create(&t, &attr, fn, arg);
    ::pthread_attr_destroy(&attr);
    if (rc != 0) throw std::runtime_error("cannot start thread");
}

struct Listener {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor acceptor{io};
};

// Hands the connection to a thread of its own; when no thread can be started,
// the connection is closed and its place in `counted` given back.
void serve_on_thread(void* (*serve)(void*), Connection c, std::size_t stack_bytes,
                     std::atomic<int>& counted) {
    auto* arg = new Connection(c);
    try {
        spawn_detached(serve, arg, stack_bytes);
    } catch (...) {
        delete arg;
        if (serve == connection_thread) admission().end_head(c.fd);
        counted.fetch_sub(1);
        ::close(c.fd);
    }
}

void refuse(Connection c) {
    if (g_refusing_connections.fetch_add(1) >= MAX_REFUSING_CONNECTIONS) {
        g_refusing_connections.fetch_sub(1);
        ::close(c.fd);
        return;
    }
    serve_on_thread(refuse_thread, c, 64 * 1024, g_refusing_connections);
}

void* accept_thread(void* arg) {
    auto* listener = static_cast<Listener*>(arg);
    int lfd = listener->acceptor.native_handle();
    for (;;) {
        sockaddr_in peer{};
        socklen_t peer_len = sizeof peer;
        int fd = ::accept4(lfd, reinterpret_cast<sockaddr*>(&peer), &peer_len, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        const Connection c{fd, ntohl(peer.sin_addr.s_addr)};
        timeval tv{IO_TIMEOUT_SECONDS, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        // At the overall cap, a connection still waiting for its head gives
        // way; only when every place is serving a request is the new one refused.
        if (g_open_connections.load() >= g_connection_limit.load() && admission().cut_one()) {
            // The cut reader leaves soon; the new connection does not wait for it.
        } else if (g_open_connections.load() >= g_connection_limit.load()) {
            refuse(c);
            continue;
        }
        if (!admission().begin_head(fd, c.addr)) {
            refuse(c);
            continue;
        }
        g_open_connections.fetch_add(1);
        serve_on_thread(connection_thread, c, 256 * 1024, g_open_connections);
    }
    return nullptr;
}

// `path` (normalised) opened for reading below `base`, the root or the
// registered file it was allowed by; -1 when that fails.
int open_registered(const std::string& base, const std::string& path) {
    const int flags = O_RDONLY | O_NONBLOCK;
    if (base == path) return open_beneath(AT_FDCWD, path, flags);
    const int root = open_beneath(AT_FDCWD, base, O_PATH | O_DIRECTORY);
    if (root < 0) return -1;
    const std::string_view rel = std::string_view(path).substr(base == "/" ? 1 : base.size() + 1);
    const int fd = open_beneath(root, rel, flags);
    ::close(root);
    return fd;
}

}  // namespace

LocalResourceServer::LocalResourceServer() {
    unsigned char raw[32];
    if (RAND_bytes(raw, sizeof raw) != 1) throw std::runtime_error("no secure random source");
    token_ = io::encode_base64url_nopad(raw, sizeof raw);

    // Leaked on purpose: the server lives until the process exits, and its
    // detached threads must never see it destroyed.
    auto* listener = new Listener();
    namespace ip = boost::asio::ip;
    ip::tcp::endpoint ep(ip::make_address_v4("127.0.0.1"), 0);
    listener->acceptor.open(ep.protocol());
    listener->acceptor.set_option(ip::tcp::acceptor::reuse_address(true));
    listener->acceptor.bind(ep);
    listener->acceptor.listen(boost::asio::socket_base::max_listen_connections);
    port_ = listener->acceptor.local_endpoint().port();
    spawn_detached(accept_thread, listener, 0);
    diag::print("[server] local resource server on 127.0.0.1:{}", port_);
}

std::optional<std::string> LocalResourceServer::normalise(std::string_view raw) {
    if (raw.find('\0') != std::string_view::npos) return std::nullopt;
    auto expanded = expand_user(raw);
    if (!expanded) return std::nullopt;
    std::string path = *expanded;
    if (path.empty() || path[0] != '/') {
        std::error_code ec;
        auto cwd = std::filesystem::current_path(ec);
        if (ec) return std::nullopt;
        path = cwd.string() + "/" + path;
    }
    // Resolve component by component, so that ".." after a link applies to
    // the link's target, and a missing tail is kept as written.
    std::deque<std::string> todo;
    auto push_parts = [&todo](const std::string& p) {
        std::deque<std::string> parts;
        std::size_t pos = 0;
        while (pos <= p.size()) {
            auto slash = p.find('/', pos);
            if (slash == std::string::npos) slash = p.size();
            if (slash > pos) parts.emplace_back(p.substr(pos, slash - pos));
            pos = slash + 1;
        }
        todo.insert(todo.begin(), parts.begin(), parts.end());
    };
    push_parts(path);
    std::string resolved;  // "" stands for "/"
    int hops = 0;
    while (!todo.empty()) {
        std::string part = std::move(todo.front());
        todo.pop_front();
        if (part == ".") continue;
        if (part == "..") {
            resolved = parent_of(resolved);
            continue;
        }
        std::string candidate = resolved;
        candidate.append("/").append(part);
        struct stat st {};
        if (::lstat(candidate.c_str(), &st) != 0) {
            if (errno == ENOENT || errno == ENOTDIR) {
                resolved = candidate;
                continue;
            }
            return std::nullopt;
        }
        if (!S_ISLNK(st.st_mode)) {
            resolved = candidate;
            continue;
        }
        if (++hops > MAX_LINK_HOPS) return std::nullopt;
        std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 0) + 256, '\0');
        ssize_t n = ::readlink(candidate.c_str(), target.data(), target.size());
        if (n < 0 || static_cast<std::size_t>(n) >= target.size()) return std::nullopt;
        target.resize(static_cast<std::size_t>(n));
        if (!target.empty() && target[0] == '/') resolved.clear();
        push_parts(target);
    }
    return resolved.empty() ? std::string("/") : resolved;
}

bool LocalResourceServer::is_inside(std::string_view file, std::string_view root) {
    if (root == "/") return !file.empty() && file[0] == '/';
    if (file.size() < root.size() || file.substr(0, root.size()) != root) return false;
    return file.size() == root.size() || file[root.size()] == '/';
}

std::optional<std::string> LocalResourceServer::registered_base(const std::string& path) {
    std::vector<std::string> roots;
    {
        std::lock_guard lock(registry_mutex_);
        if (allowed_files_.count(path)) return path;
        roots = allowed_roots_;  // tested against a snapshot, outside the guard
    }
    for (const auto& root : roots)
        if (is_inside(path, root)) return root;
    return std::nullopt;
}

bool LocalResourceServer::is_registered(const std::string& path) {
    return registered_base(path).has_value();
}

void LocalResourceServer::set_connection_limit(int n) {
    g_connection_limit.store(std::max(1, n));
}

void LocalResourceServer::add_root(const std::string& path) {
    auto norm = normalise(path);
    if (!norm) return;
    std::lock_guard lock(registry_mutex_);
    if (std::find(allowed_roots_.begin(), allowed_roots_.end(), *norm) == allowed_roots_.end())
        allowed_roots_.push_back(*norm);
}

void LocalResourceServer::end_registrations() {
    std::lock_guard lock(registry_mutex_);
    allowed_files_.clear();
    allowed_roots_.clear();
}

void LocalResourceServer::add_file(const std::string& path) {
    auto norm = normalise(path);
    if (!norm) return;
    std::lock_guard lock(registry_mutex_);
    allowed_files_.insert(*norm);
}

std::optional<std::string> LocalResourceServer::url_for(const std::string& path) const {
    auto norm = normalise(path);
    if (!norm || !is_registered(*norm)) return std::nullopt;
    return fmt::format("http://127.0.0.1:{}/file?p={}&t={}", port_, media_http::quote_path(*norm),
                       token_);
}

void LocalFileHandler::handle(int fd, std::uint32_t peer) {
    HeadFailure failure;
    auto head = read_head(fd, failure, HEAD_DEADLINE_MS);
    admission().end_head(fd);
    // Counted while the request is answered, however it ends.
    struct Serving {
        std::uint32_t addr;
        explicit Serving(std::uint32_t a) : addr(a) { admission().begin_serving(addr); }
        ~Serving() { admission().end_serving(addr); }
        Serving(const Serving&) = delete;
        Serving& operator=(const Serving&) = delete;
    } serving(peer);
    if (!head) {
        if (failure == HeadFailure::Garbage) send_error(fd, 400);
        if (failure == HeadFailure::Late) send_error(fd, 408);
        finish(fd);
        return;
    }
    if (head->method != "GET") {
        send_error(fd, 501);
        finish(fd);
        return;
    }
    auto target = media_http::split_target(head->target);
    if (target.path != "/file") {
        send_error(fd, 404);
        finish(fd);
        return;
    }
    auto query = media_http::parse_query(target.query);
    auto p = media_http::first_value(query, "p");
    if (!p) {
        send_error(fd, 400);
        finish(fd);
        return;
    }
    std::string t = media_http::first_value(query, "t").value_or("");
    const std::string& token = LocalResourceServer::token_;
    if (token.empty() || t.size() != token.size() ||
        CRYPTO_memcmp(t.data(), token.data(), token.size()) != 0) {
        send_error(fd, 403);
        finish(fd);
        return;
    }
    // Two Host headers could be judged differently by different readers.
    if (head->host_count > 1) {
        send_error(fd, 400);
        finish(fd);
        return;
    }
    std::string host = head->host.value_or("");
    const int port = LocalResourceServer::port_;
    if (host != fmt::format("127.0.0.1:{}", port) && host != fmt::format("localhost:{}", port)) {
        send_error(fd, 403);
        finish(fd);
        return;
    }
    // The page only asks for absolute paths the server handed out; "~" or a
    // relative path names nothing it serves.
    if (p->empty() || p->front() != '/') {
        send_error(fd, 404);
        finish(fd);
        return;
    }
    auto path = LocalResourceServer::normalise(*p);
    if (!path) {
        send_error(fd, 400);
        finish(fd);
        return;
    }
    // The path is fully resolved, so it holds no link: opening it with no
    // link allowed anywhere, below the root it was allowed by, means a link
    // swapped in after the check is refused instead of followed.
    int opened = -1;
    struct stat st {};
    if (auto base = LocalResourceServer::registered_base(*path)) {
        opened = open_registered(*base, *path);
        // A hard link in a root names the same file as another path, one
        // that may lie anywhere: only a file with a single name is served
        // from a root (a registered file is the user's own choice).
        if (opened >= 0 && (::fstat(opened, &st) != 0 || !S_ISREG(st.st_mode) ||
                            (*base != *path && st.st_nlink > 1))) {
            ::close(opened);
            opened = -1;
        }
    }
    if (opened < 0) {
        send_error(fd, 404);
        finish(fd);
        return;
    }
    // Closed on every way out, a throwing format or allocation included.
    const std::unique_ptr<int, void (*)(int*)> file(&opened, [](int* f) { ::close(*f); });
    const auto size = static_cast<std::uint64_t>(st.st_size);
    const std::string type = media_http::mime_type_for(*path);
    const auto range = media_http::decide_range(head->range, size);
    std::string status, content_range;
    switch (range.kind) {
        case media_http::RangeDecision::Unparsable:
            ::close(fd);  // no response at all
            return;
        case media_http::RangeDecision::Unsatisfiable:
            send_error(fd, 416, fmt::format("Content-Range: bytes */{}\r\n", size));
            finish(fd);
            return;
        case media_http::RangeDecision::Partial:
            status = "206 Partial Content";
            content_range =
                fmt::format("Content-Range: bytes {}-{}/{}\r\n", range.first, range.last, size);
            break;
        case media_http::RangeDecision::Whole:
            status = "200 OK";
            break;
    }
    const bool whole = range.kind == media_http::RangeDecision::Whole;
    const std::uint64_t from = whole ? 0 : range.first, length = whole ? size : range.length();
    // Only the application's own page may read the bytes from a script
    // (its player draws frames into a canvas); a request from any other
    // origin gets no grant. WebKit sends "file://" for the local page but
    // does not match that text back against it, so the page's requests get
    // the wildcard grant.
    const std::string cors =
        head->origin == PAGE_ORIGIN ? "Access-Control-Allow-Origin: *\r\n" : std::string();
    const std::string h = fmt::format(
        "HTTP/1.0 {}\r\nContent-Type: {}\r\nContent-Length: {}\r\n{}Accept-Ranges: bytes\r\n"
        "Cache-Control: no-cache\r\n{}\r\n",
        status, type, length, content_range, cors);
    const bool ok = send_all(fd, h.data(), h.size()) && stream_file(fd, *file, from, length);
    // A read failure after the headers can only be told by closing early:
    // the client sees fewer bytes than announced.
    if (ok)
        finish(fd);
    else
        ::close(fd);
}

LocalResourceServer& get_resource_server() {
    static LocalResourceServer* server = new LocalResourceServer();
    return *server;
}

}  // namespace media_server
