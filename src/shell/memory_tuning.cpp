#include "shell/memory_tuning.hpp"

#include <malloc.h>

namespace shell {

void keep_freed_memory_resident() {
    // Every call runs on a fresh thread and draws or encodes images of several
    // megabytes. Left to its defaults the allocator hands such blocks back to
    // the kernel on free, and each call pays for faulting them in again,
    // which costs more than the drawing itself. Keep them in the process.
    ::mallopt(M_MMAP_THRESHOLD, 64 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 256 << 20);
}

}  // namespace shell
