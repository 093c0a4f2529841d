// Load on the loopback media server, in-process over real TCP on 127.0.0.1:
// byte-range requests many at a time (as a video player seeks), then the
// page's requests while a flood of slow sockets without a token holds on.
//
//   build/bench/media_load [RANGES] [CONCURRENT] [FLOOD_SOCKETS] [FLOOD_SECONDS]
//
// Defaults 2000 ranges, 100 at once, 600 flood sockets for 5 s; the flood's
// sockets send one byte of a request head every 100 ms and reconnect as soon
// as the server cuts them; the page asks for a frame every 100 ms and must
// get it whole within a second. Bounded in count and time; loopback only.
// Last line: "media_load: ranges=… concurrent=… range_failures=…
// range_p99_ms=… flood_sockets=… flood_reconnects=… page_ok=… page_tries=…
// page_max_ms=…".
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "media_server/media_server.hpp"
#include "support/loopback_client.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

int connect_loopback(int port) {
    return test_support::connect_loopback(port, 10);
}

// One GET; the whole response, or "" when the connection failed.
std::string fetch(int port, const std::string& target, const std::string& extra = "") {
    const int fd = connect_loopback(port);
    if (fd < 0) return "";
    const std::string req = "GET " + target +
                            " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" +
                            extra + "\r\n";
    if (::send(fd, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size())) {
        ::close(fd);
        return "";
    }
    std::string out;
    char buf[65536];
    for (;;) {
        const ssize_t r = ::recv(fd, buf, sizeof buf, 0);
        if (r <= 0) break;
        out.append(buf, static_cast<std::size_t>(r));
    }
    ::close(fd);
    return out;
}

std::string body_of(const std::string& response) {
    const auto end = response.find("\r\n\r\n");
    return end == std::string::npos ? "" : response.substr(end + 4);
}

double ms_since(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int ranges = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
    const int concurrent = argc > 2 ? std::clamp(std::atoi(argv[2]), 1, 1000) : 100;
    const int flood_sockets = argc > 3 ? std::clamp(std::atoi(argv[3]), 0, 5000) : 600;
    const double flood_seconds = argc > 4 ? std::clamp(std::atof(argv[4]), 1.0, 60.0) : 5.0;
    // The cap of a desktop session's 1,024 descriptors (half of them): lower
    // than the flood.
    media_server::LocalResourceServer::set_connection_limit(512);

    test_support::TempDir dir;
    const fs::path root = fs::canonical(dir.path()) / "frames";
    fs::create_directories(root);
    std::string video(16 << 20, '\0');
    std::mt19937 rng(1);
    for (auto& c : video) c = static_cast<char>(rng());
    std::ofstream(root / "clip.mp4", std::ios::binary) << video;
    const std::string frame(200 * 1024, 'f');
    std::ofstream(root / "frame_0001000.jpg", std::ios::binary) << frame;

    auto& server = media_server::get_resource_server();
    server.add_root(root.string());
    const int port = server.port();
    auto target_of = [&](const fs::path& p) {
        const std::string url = *server.url_for(p.string());
        return url.substr(url.find("/file?"));
    };
    const std::string clip = target_of(root / "clip.mp4"),
                      thumb = target_of(root / "frame_0001000.jpg");

    // ---- ranges -----------------------------------------------------------------
    std::atomic<int> next{0}, failures{0};
    std::mutex m;
    std::vector<double> latencies;
    const auto t_ranges = Clock::now();
    std::vector<std::thread> workers;
    for (int w = 0; w < concurrent; ++w)
        workers.emplace_back([&, w] {
            std::mt19937_64 r(static_cast<unsigned>(w) + 7);
            for (int i = next++; i < ranges; i = next++) {
                const std::size_t first = r() % video.size();
                const std::size_t len =
                    std::min<std::size_t>(1 + r() % (512 * 1024), video.size() - first);
                const auto t = Clock::now();
                const std::string resp = fetch(port, clip,
                                               "Range: bytes=" + std::to_string(first) + "-" +
                                                   std::to_string(first + len - 1) + "\r\n");
                const double ms = ms_since(t);
                if (resp.rfind("HTTP/1.0 206", 0) != 0 || body_of(resp) != video.substr(first, len))
                    ++failures;
                std::lock_guard g(m);
                latencies.push_back(ms);
            }
        });
    for (auto& t : workers) t.join();
    const double range_seconds = ms_since(t_ranges) / 1000;
    std::sort(latencies.begin(), latencies.end());
    const double p99 = latencies.empty() ? 0 : latencies[latencies.size() * 99 / 100];
    std::printf("  %d range requests, %d at once: %d failures, %.1f s, p50 %.1f ms, p99 %.1f ms\n",
                ranges, concurrent, failures.load(), range_seconds,
                latencies.empty() ? 0 : latencies[latencies.size() / 2], p99);

    // ---- flood ------------------------------------------------------------------
    test_support::TricklingFlood flood(port, flood_sockets);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the flood is up
    int page_ok = 0, page_tries = 0;
    double page_max = 0;
    const auto until = Clock::now() + std::chrono::duration<double>(flood_seconds);
    while (Clock::now() < until) {
        ++page_tries;
        const auto t = Clock::now();
        const std::string resp = fetch(port, thumb, "Origin: file://\r\n");
        const double ms = ms_since(t);
        page_max = std::max(page_max, ms);
        if (resp.rfind("HTTP/1.0 200", 0) == 0 && body_of(resp) == frame && ms < 1000) ++page_ok;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    flood.stop();
    std::printf(
        "  page during a flood of %d slow sockets: %d of %d answered, slowest %.1f ms, "
        "%ld flood connections\n",
        flood_sockets, page_ok, page_tries, page_max, flood.reconnects());

    std::printf(
        "media_load: ranges=%d concurrent=%d range_failures=%d range_p99_ms=%.1f "
        "flood_sockets=%d flood_reconnects=%ld page_ok=%d page_tries=%d page_max_ms=%.1f\n",
        ranges, concurrent, failures.load(), p99, flood_sockets, flood.reconnects(), page_ok,
        page_tries, page_max);
    return failures.load() == 0 && page_ok == page_tries ? 0 : 1;
}
