// Session files as a user may hand them to the program: truncated, edited,
// nested without end, from another program. Reading must never crash, and
// what it accepts must write out and read back as the same frame.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "video/queue_file.hpp"
#include "video/session_file.hpp"

namespace {
void check(bool ok) {
    if (!ok) std::abort();
}

const std::filesystem::path& scratch_file() {
    static const std::filesystem::path p =
        std::filesystem::temp_directory_path() /
        ("spotgram-session-fuzz-" + std::to_string(::getpid()) + ".session.json");
    return p;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    {
        std::ofstream out(scratch_file(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    try {
        const video::SessionFileContents c = video::read_session_file(scratch_file());
        check(!c.image.empty() && c.settings.is_object());
        check(!c.image_size || (c.image_size->width > 0 && c.image_size->height > 0));
        for (const auto& p : c.frame.players) check(p.id && *p.id >= 0);
        const auto once = video::snap_to_json(c.frame);
        check(video::snap_to_json(video::snap_from_json(once)) == once);
    } catch (const video::SessionFileError& e) {
        check(e.what()[0] != '\0');  // every refusal says why
    }
    std::error_code ec;
    std::filesystem::remove(scratch_file(), ec);
    return 0;
}
