// Queue files as they may be found on disk: truncated, hand-edited, from
// another version. Reading must never crash or throw, and a frame that is
// read back must write out and read back to the same frame object.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "diagnostics/diagnostics.hpp"
#include "video/queue_file.hpp"

namespace {
void check(bool ok) {
    if (!ok) std::abort();
}

// One scratch folder per process, made for every input and removed after
// it (a damaged file is set aside beside the queue file).
const std::filesystem::path& scratch_dir() {
    static const std::filesystem::path p = std::filesystem::temp_directory_path() /
                                           ("spotgram-queue-fuzz-" + std::to_string(::getpid()));
    return p;
}
const std::filesystem::path& scratch_file() {
    static const std::filesystem::path p = scratch_dir() / "queue_state.json";
    return p;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static std::ostringstream sink;  // keep the diagnostic lines quiet
    static bool quiet = (diag::set_stream(sink), true);
    (void)quiet;
    sink.str("");

    const std::string text(reinterpret_cast<const char*>(data), size);
    std::filesystem::create_directories(scratch_dir());
    {
        std::ofstream out(scratch_file(), std::ios::binary | std::ios::trunc);
        out << text;
    }
    std::vector<video::QueueEntry> entries;
    std::string warning;
    const int n = video::read_queue_file(scratch_file(), entries, &warning);
    check(n >= 0 && static_cast<std::size_t>(n) == entries.size());
    // A file not read whole is kept beside, never left where it would be overwritten.
    std::error_code ec;
    std::size_t kept = 0;
    for (const auto& e : std::filesystem::directory_iterator(scratch_dir(), ec))
        if (e.path() != scratch_file()) ++kept;
    std::filesystem::remove_all(scratch_dir(), ec);
    check(warning.empty() == (kept == 0));

    // Round trip of every frame that was read.
    for (const auto& [key, snap] : entries) {
        const auto once = video::snap_to_json(snap);
        const auto back = video::snap_from_json(once);
        check(video::snap_to_json(back) == once);
    }

    // A single frame object straight from the bytes.
    auto j = nlohmann::ordered_json::parse(text, nullptr, false);
    if (!j.is_discarded()) {
        try {
            (void)video::snap_from_json(j);
        } catch (const std::runtime_error&) {
            // a frame that cannot be converted is reported, not a crash
        }
    }
    return 0;
}
