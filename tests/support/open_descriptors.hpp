// How many file descriptors this process holds: a leak check around code
// that opens files or sockets.
#pragma once

#include <filesystem>

namespace test_support {

inline int open_descriptor_count() {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)e;
        ++n;
    }
    return n;
}

}  // namespace test_support
