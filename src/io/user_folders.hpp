// The user's XDG folders (Documents, Pictures), with the usual fallbacks.
#pragma once

#include <filesystem>

namespace interactive {

// XDG documents folder, else ~/Documents.
std::filesystem::path user_documents_dir();
// XDG pictures folder, else ~/Pictures.
std::filesystem::path user_pictures_dir();

}  // namespace interactive
