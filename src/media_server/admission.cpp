#include "media_server/admission.hpp"

#include <sys/ioctl.h>
#include <sys/socket.h>

namespace media_server {

bool Admission::cut_oldest_idle() {
    const auto young = std::chrono::steady_clock::now() - HEAD_GRACE;
    for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
        if (it->since > young) break;  // the rest are younger still
        int unread = 0;
        if (::ioctl(it->fd, FIONREAD, &unread) == 0 && unread > 0) continue;
        // The reader still owns the descriptor (it leaves the list
        // before closing it); shutting it down wakes the reader.
        ::shutdown(it->fd, SHUT_RDWR);
        waiting_.erase(it);
        return true;
    }
    return false;
}

Admission& admission() {
    static Admission* a = new Admission();  // used by detached threads until exit
    return *a;
}

}  // namespace media_server
