// For the targets whose input is a file the program opens: the fuzzer's
// bytes written to a scratch file of this process, and a check that stops
// the run.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fuzz_support {

inline void check(bool ok) {
    if (!ok) std::abort();
}

// The bytes as the file spotgram-{kind}-fuzz-{pid}{extension} in the
// temporary folder, replaced at every call.
inline const std::filesystem::path& input_file(const std::string& kind,
                                               const std::string& extension,
                                               const std::uint8_t* data, std::size_t size) {
    static const std::filesystem::path p =
        std::filesystem::temp_directory_path() /
        ("spotgram-" + kind + "-fuzz-" + std::to_string(::getpid()) + extension);
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return p;
}

}  // namespace fuzz_support
