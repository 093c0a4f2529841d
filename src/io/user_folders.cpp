/*
 * Locates the user's folders through GLib and derives folder names from file names.
 */
#include "io/user_folders.hpp"

#include <glib.h>

namespace io {
namespace fs = std::filesystem;

namespace {
fs::path special_dir(GUserDirectory which, const char* fallback) {
    // GLib owns the returned string, so it is copied into a path and not freed.
    if (const gchar* dir = g_get_user_special_dir(which); dir && *dir) return fs::path(dir);
    return fs::path(g_get_home_dir()) / fallback;
}
}  // namespace

fs::path user_documents_dir() {
    return special_dir(G_USER_DIRECTORY_DOCUMENTS, "Documents");
}
fs::path user_pictures_dir() {
    return special_dir(G_USER_DIRECTORY_PICTURES, "Pictures");
}

fs::path folder_name_for(const fs::path& file) {
    // Just the last extension goes: "match.1.mp4" gives "match.1".
    fs::path stem = file.filename().stem();
    if (stem.empty() || stem == "." || stem == "..") return "untitled";
    return stem;
}

}  // namespace io
