// File-type filters as the session writes them ("Image Files (*.jpg;*.png)")
// turned into what a native file chooser needs, and the extension a save
// dialog leaves to us.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace shell {

struct FileFilter {
    std::string name;                   // the whole text, shown to the user
    std::vector<std::string> patterns;  // glob patterns, e.g. "*.jpg"; "*" for all files
};

// "Name (*.a;*.b)" -> {"Name (*.a;*.b)", {"*.a", "*.b"}}. "*.*" means every
// file, so it becomes "*" (files without an extension included). Text
// without a parenthesised pattern list yields the name with the pattern "*".
FileFilter parse_filter(std::string_view text);

// A native save dialog returns the name as typed. When the filter names
// extensions and the chosen path ends in none of them, the first one is
// appended ("report" -> "report.pdf"; "report.PDF" stays).
std::string ensure_extension(const std::string& path, const FileFilter& filter);

}  // namespace shell
