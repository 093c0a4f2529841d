// Many quick calls through `spotgrammer --headless`: the process's resident
// memory and thread count before and after, which must stay flat (each call
// runs on a thread of its own, joined when it ends).
//
//   build/bench/headless_soak [CALLS] [WINDOW]
//
// CALLS (default 100000) `get_settings` calls are sent WINDOW (default 32)
// at a time, each window's replies read before the next is sent.
// Last line: "headless_soak: calls=… errors=… rss_before_kb=… rss_after_kb=…
// threads_before=… threads_after=… seconds=…".
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/headless_client.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

// `n` calls sent at once, then their replies awaited; how many were errors
// of the call itself.
long call_batch(test_support::HeadlessClient& client, int n) {
    std::vector<int> ids;
    for (int i = 0; i < n; ++i) ids.push_back(client.send("get_settings"));
    long errors = 0;
    for (int id : ids)
        if (client.wait(id).body.contains("error")) ++errors;
    return errors;
}

}  // namespace

int main(int argc, char** argv) {
    const long calls = argc > 1 ? std::max(1L, std::atol(argv[1])) : 100000;
    const int window = argc > 2 ? std::clamp(std::atoi(argv[2]), 1, 64) : 32;
    const fs::path exe =
        fs::absolute(fs::path(argv[0])).parent_path().parent_path() / "apps" / "spotgrammer";

    test_support::TempDir dir;
    test_support::HeadlessClient client(exe, dir.path() / "home", dir.path() / "stderr.txt");
    client.call("get_settings");  // started, first call served
    // A first window warms the allocator's arenas up, as any session would.
    call_batch(client, window);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const long rss_before = client.process_status("VmRSS"),
               threads_before = client.process_status("Threads");

    const auto t0 = std::chrono::steady_clock::now();
    long errors = 0, done = 0;
    while (done < calls) {
        const int n = static_cast<int>(std::min<long>(window, calls - done));
        errors += call_batch(client, n);
        done += n;
        if (done % 10000 < n)
            std::printf("  %ld calls: rss=%ld kB threads=%ld\n", done,
                        client.process_status("VmRSS"), client.process_status("Threads"));
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const long rss_after = client.process_status("VmRSS"),
               threads_after = client.process_status("Threads");
    std::printf(
        "headless_soak: calls=%ld errors=%ld rss_before_kb=%ld rss_after_kb=%ld threads_before=%ld "
        "threads_after=%ld seconds=%.1f\n",
        done, errors, rss_before, rss_after, threads_before, threads_after, seconds);
    return 0;
}
