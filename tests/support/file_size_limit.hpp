// Writes that fail half way: a per-file size limit for the length of a call.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

namespace test_support {

// Runs `f` with writes limited to `bytes` per file (SIGXFSZ ignored, so a
// write past it fails with EFBIG instead of ending the process).
template <typename F>
void with_file_size_limit(rlim_t bytes, F&& f) {
    rlimit old_limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old_limit;
    small.rlim_cur = bytes;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    f();
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);
}

}  // namespace test_support
