// Allocator set-up shared by the transports of the page bridge.
#pragma once

#include <chrono>

namespace shell {

// Tunes the allocator for a process that serves page calls on short-lived
// threads: large freed blocks stay resident instead of being returned to
// the kernel and faulted in again by the next call, in a few arenas shared
// by every call's thread rather than one per thread.
void keep_freed_memory_resident();

// Put around one page call: when the call took long (decoding, detection,
// capturing frames, exporting), the memory it freed goes back to the system
// as it ends. The blocks a quick edit reuses stay; a long session does not
// keep every long call's buffers for good.
class ReturnMemoryAfterLongCall {
  public:
    ReturnMemoryAfterLongCall() : start_(std::chrono::steady_clock::now()) {}
    ~ReturnMemoryAfterLongCall();
    ReturnMemoryAfterLongCall(const ReturnMemoryAfterLongCall&) = delete;
    ReturnMemoryAfterLongCall& operator=(const ReturnMemoryAfterLongCall&) = delete;

  private:
    std::chrono::steady_clock::time_point start_;
};

}  // namespace shell
