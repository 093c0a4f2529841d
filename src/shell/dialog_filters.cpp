/*
 * Turns a filter's patterns into the form a file chooser takes, and completes a typed save name
 * with the filter's first plain extension.
 */
#include "shell/dialog_filters.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace shell {
namespace {

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

}  // namespace

std::vector<std::string> chooser_patterns(const session::FileFilter& filter) {
    std::vector<std::string> out;
    for (std::string p : filter.patterns) {
        if (p.empty()) continue;
        if (p == "*.*") p = "*";
        if (std::find(out.begin(), out.end(), p) == out.end()) out.push_back(p);
    }
    if (out.empty()) out = {"*"};
    return out;
}

std::string ensure_extension(const std::string& path, const session::FileFilter& filter) {
    if (path.empty()) return path;
    std::string first_ext;
    const std::string name = lower(std::filesystem::path(path).filename().string());
    for (const auto& p : filter.patterns) {
        // Only a star, a dot and at least one more character name an extension: "*.pdf" gives
        // ".pdf", while "*" is passed over.
        if (p.size() < 3 || p.compare(0, 2, "*.") != 0) continue;
        const std::string ext = lower(p.substr(1));  // ".pdf"
        if (ext.find_first_of("*?[") != std::string::npos) continue;
        if (first_ext.empty()) first_ext = p.substr(1);
        // Strictly longer, so a file named just ".pdf" does not count as having the extension and
        // becomes ".pdf.pdf".
        if (name.size() > ext.size() &&
            name.compare(name.size() - ext.size(), ext.size(), ext) == 0)
            return path;
    }
    if (first_ext.empty()) return path;
    return path + first_ext;
}

}  // namespace shell
