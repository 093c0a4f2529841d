// Session files as a user may hand them to the program: truncated, edited,
// nested without end, from another program. Reading must never crash, and
// what it accepts must write out and read back as the same frame.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz_input_file.hpp"
#include "video/queue_file.hpp"
#include "video/session_file.hpp"

using fuzz_support::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::filesystem::path& file =
        fuzz_support::input_file("session", ".session.json", data, size);
    try {
        const video::SessionFileContents c = video::read_session_file(file);
        check(!c.image.empty() && c.settings.is_object());
        check(!c.image_size || (c.image_size->width > 0 && c.image_size->height > 0));
        for (const auto& p : c.frame.players) check(p.id && *p.id >= 0);
        const auto once = video::snap_to_json(c.frame);
        check(video::snap_to_json(video::snap_from_json(once)) == once);
    } catch (const video::SessionFileError& e) {
        check(e.what()[0] != '\0');  // every refusal says why
    }
    std::error_code ec;
    std::filesystem::remove(file, ec);
    return 0;
}
