// Raw loopback sockets for the media server's tests and load benchmark: a
// connection with a receive timeout, and a flood of sockets that trickle a
// request head a byte at a time and reconnect whenever they are cut.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

// A connection to 127.0.0.1:port whose reads give up after `timeout_s`; -1
// when it cannot be made.
inline int connect_loopback(int port, int timeout_s = 20) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    timeval tv{timeout_s, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

// `sockets` connections without a token, each sending one byte of a request
// head every 100 ms and reconnecting as soon as it is cut, until destroyed.
class TricklingFlood {
  public:
    TricklingFlood(int port, int sockets) {
        constexpr int kPerThread = 100;
        for (int t = 0; t * kPerThread < sockets; ++t)
            threads_.emplace_back([this, port, n = std::min(kPerThread, sockets - t * kPerThread)] {
                trickle(port, n);
            });
    }
    TricklingFlood(const TricklingFlood&) = delete;
    TricklingFlood& operator=(const TricklingFlood&) = delete;
    ~TricklingFlood() { stop(); }

    void stop() {
        stop_ = true;
        for (auto& t : threads_)
            if (t.joinable()) t.join();
    }
    // Connections made so far, the first ones included.
    long reconnects() const { return reconnects_.load(); }

  private:
    void trickle(int port, int n) {
        std::vector<int> socks(static_cast<std::size_t>(n), -1);
        const std::string junk = "GET /file?p=%2Fetc%2Fpasswd HTTP/1.1\r\nX-Slow: ";
        std::size_t step = 0;
        while (!stop_) {
            for (int& fd : socks) {
                if (fd < 0) {
                    fd = connect_loopback(port);
                    ++reconnects_;
                    continue;
                }
                char c;
                if (::recv(fd, &c, 1, MSG_DONTWAIT) == 0 ||
                    ::send(fd, junk.data() + step % junk.size(), 1, MSG_NOSIGNAL) != 1) {
                    ::close(fd);
                    fd = -1;
                }
            }
            ++step;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        for (int fd : socks)
            if (fd >= 0) ::close(fd);
    }

    std::atomic<bool> stop_{false};
    std::atomic<long> reconnects_{0};
    std::vector<std::thread> threads_;
};

}  // namespace test_support
