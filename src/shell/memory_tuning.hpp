// Allocator set-up shared by the transports of the page bridge.
#pragma once

namespace shell {

// Tunes the allocator for a process that serves page calls on short-lived
// threads: large freed blocks stay resident instead of being returned to
// the kernel and faulted in again by the next call.
void keep_freed_memory_resident();

}  // namespace shell
