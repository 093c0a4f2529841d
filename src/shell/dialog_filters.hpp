// File-type filters as a native file chooser needs them, and the extension a
// save dialog leaves to us.
#pragma once

#include <string>
#include <vector>

#include "session/dialog_host.hpp"

namespace shell {

// The chooser's patterns of a filter: "*.*" means every file, so it becomes
// "*" (files without an extension included); each pattern once; "*" when
// the filter names none.
std::vector<std::string> chooser_patterns(const session::FileFilter& filter);

// A native save dialog returns the name as typed. When the filter names
// extensions and the chosen path ends in none of them, the first one is
// appended ("report" -> "report.pdf"; "report.PDF" stays).
std::string ensure_extension(const std::string& path, const session::FileFilter& filter);

}  // namespace shell
