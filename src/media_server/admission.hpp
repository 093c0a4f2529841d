// Who may hold a connection thread of the media server: the connections
// still reading their request head, by age, and the requests being served,
// by peer address. A browser sends its head at once, so at the connection
// cap a new connection makes room by cutting the oldest waiting one: a flood
// of slow or silent sockets then only ever pushes itself out, never the page.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>

namespace media_server {

// A connection this young is never cut: its client may just not have sent yet.
inline constexpr std::chrono::milliseconds HEAD_GRACE{100};
// Requests being answered for one address at once: every client is on the
// loopback, so this only keeps one address from taking every place of the
// overall cap (which a browser's player and thumbnails never come near).
inline constexpr int MAX_SERVING_PER_ADDRESS = 1024;

// Addresses are IPv4, host order.
class Admission {
  public:
    // A new connection starts reading its head. False when the address
    // already has too many requests being served. Waiting heads are cut only
    // when the connection cap needs room (cut_one): every client is on the
    // loopback, so a limit per address would cut the page's own requests
    // whenever many arrive at once, and a head whose bytes its reader has
    // just taken (but not yet parsed) looks idle.
    bool begin_head(int fd, std::uint32_t addr) {
        std::lock_guard g(m_);
        if (serving_[addr] >= MAX_SERVING_PER_ADDRESS) return false;
        waiting_.push_back({fd, addr, std::chrono::steady_clock::now()});
        return true;
    }
    // The head is read (or failed); `fd` is the caller's alone again. Must
    // come before the descriptor is closed, so a cut never reaches a reused one.
    void end_head(int fd) {
        std::lock_guard g(m_);
        for (auto it = waiting_.begin(); it != waiting_.end(); ++it)
            if (it->fd == fd) {
                waiting_.erase(it);
                return;
            }
    }
    void begin_serving(std::uint32_t addr) {
        std::lock_guard g(m_);
        ++serving_[addr];
    }
    void end_serving(std::uint32_t addr) {
        std::lock_guard g(m_);
        if (--serving_[addr] <= 0) serving_.erase(addr);
    }
    // The connections of the limit that could make room: the waiting ones.
    int waiting() const {
        std::lock_guard g(m_);
        return static_cast<int>(waiting_.size());
    }
    // Cuts the oldest waiting head that has nothing unread, if any; true
    // when one was cut.
    bool cut_one() {
        std::lock_guard g(m_);
        return cut_oldest_idle();
    }

  private:
    struct Waiting {
        int fd;
        std::uint32_t addr;
        std::chrono::steady_clock::time_point since;
    };
    // The oldest waiting connection that has had time to send its head and
    // has nothing unread: a young one may not have sent yet, and one whose
    // bytes wait is a request whose reader has not run yet.
    bool cut_oldest_idle();

    mutable std::mutex m_;
    std::deque<Waiting> waiting_;  // oldest first
    std::map<std::uint32_t, int> serving_;
};

// The one admission of the process's server.
Admission& admission();

}  // namespace media_server
