// Where packaged resources (the page, the person models) are found.
#pragma once

#include <filesystem>

namespace io {

// True when the running program is an installed copy (its prefix holds
// share/spotgrammer); false for a program run from a build tree.
bool running_installed();

// The resource folder: share/spotgrammer of the installation for an
// installed program, the source tree's resources/ for a build-tree run.
std::filesystem::path bundle_base();

}  // namespace io
