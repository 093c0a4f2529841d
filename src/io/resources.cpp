/*
 * Locates resources from the running executable's own path: the installed folder wins when it
 * exists as a directory, else the source path compiled into the program is returned.
 */
#include "io/resources.hpp"

#include <system_error>

namespace io {
namespace fs = std::filesystem;

namespace {
fs::path installed_resources() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    // The empty path makes running_installed() answer false.
    if (ec) return {};
    // <prefix>/bin/program  ->  <prefix>/share/spotgrammer
    return exe.parent_path().parent_path() / SPOTGRAM_INSTALL_RESOURCES_REL;
}
}  // namespace

bool running_installed() {
    const fs::path dir = installed_resources();
    std::error_code ec;
    return !dir.empty() && fs::is_directory(dir, ec);
}

fs::path bundle_base() {
    if (running_installed()) return installed_resources();
    return fs::path(SPOTGRAM_SOURCE_RESOURCES);
}

}  // namespace io
