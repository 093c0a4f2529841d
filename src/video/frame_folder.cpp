#include "video/frame_folder.hpp"

#include <algorithm>
#include <system_error>

#include "io/files.hpp"
#include "media_server/media_server.hpp"

namespace interactive {
namespace fs = std::filesystem;

bool is_frame_file_name(const std::string& name) {
    return name.size() >= 10 && name.rfind("frame_", 0) == 0 &&
           name.compare(name.size() - 4, 4, ".jpg") == 0;
}

std::vector<std::string> frame_files_in(const fs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        if (is_frame_file_name(it->path().filename().string()) && it->is_regular_file(type_ec))
            out.push_back(it->path().string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

bool inside_frame_folder(const std::string& path, const fs::path& folder) {
    const std::string root = folder.string();
    return path != root && LocalResourceServer::is_inside(path, root);
}

bool directly_in_folder(const fs::path& file, const fs::path& resolved_folder) {
    return fs::path(resolved_key(file)).parent_path() == resolved_folder;
}

}  // namespace interactive
