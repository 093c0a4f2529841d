#include "shell/memory_tuning.hpp"

#include <malloc.h>

namespace shell {

namespace {
// A call this long has done heavy work; handing its freed memory back costs
// a few milliseconds, nothing beside it.
constexpr std::chrono::milliseconds kLongCall{100};
}  // namespace

void keep_freed_memory_resident() {
    // Every call runs on a fresh thread and draws or encodes images of several
    // megabytes. Left to its defaults the allocator hands such blocks back to
    // the kernel on free, and each call pays for faulting them in again,
    // which costs more than the drawing itself. Keep them in the process.
    ::mallopt(M_MMAP_THRESHOLD, 64 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 256 << 20);
    // Each thread would otherwise get an arena of its own (up to eight per
    // core), each keeping up to the trim threshold: hundreds of megabytes
    // held after a long session. Two arenas serve the calls as fast.
    ::mallopt(M_ARENA_MAX, 2);
}

ReturnMemoryAfterLongCall::~ReturnMemoryAfterLongCall() {
    if (std::chrono::steady_clock::now() - start_ >= kLongCall) ::malloc_trim(0);
}

}  // namespace shell
