// The user's XDG folders (Documents, Pictures), with the usual fallbacks.
#pragma once

#include <filesystem>

namespace io {

// XDG documents folder, else ~/Documents.
std::filesystem::path user_documents_dir();
// XDG pictures folder, else ~/Pictures.
std::filesystem::path user_pictures_dir();

// A file's stem as one folder name below a user folder: a stem that is empty,
// "." or ".." (a video named "...mp4") would name the folder itself or its
// parent, so it becomes "untitled".
std::filesystem::path folder_name_for(const std::filesystem::path& file);

}  // namespace io
