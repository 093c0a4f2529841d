/*
 * Splits a filter text into glob patterns and uses them to complete a file name. parse_filter
 * leaves at least one pattern, and ensure_extension returns the path unchanged when none has a
 * plain extension.
 */
#include "shell/dialog_filters.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace shell {
namespace {

// The unsigned char casts matter for UTF-8 bytes, since std::isspace is undefined for negative
// values.
std::string trim(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return std::string(s.substr(b, e - b));
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

}  // namespace

FileFilter parse_filter(std::string_view text) {
    FileFilter f;
    f.name = trim(text);
    // Searching from the end picks the last group: "Photos (raw) (*.png)" yields "*.png".
    const auto open = text.rfind('(');
    const auto close = text.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
        f.patterns = {"*"};
        return f;
    }
    std::string_view list = text.substr(open + 1, close - open - 1);
    while (!list.empty()) {
        // Adjacent separators, as in "*.jpg; *.png", produce an empty piece, which is skipped
        // below.
        const auto cut = list.find_first_of(";, ");
        std::string p = trim(list.substr(0, cut));
        list = cut == std::string_view::npos ? std::string_view{} : list.substr(cut + 1);
        if (p.empty()) continue;
        if (p == "*.*") p = "*";
        if (std::find(f.patterns.begin(), f.patterns.end(), p) == f.patterns.end())
            f.patterns.push_back(p);
    }
    if (f.patterns.empty()) f.patterns = {"*"};
    return f;
}

std::string ensure_extension(const std::string& path, const FileFilter& filter) {
    if (path.empty()) return path;
    std::string first_ext;
    const std::string name = lower(std::filesystem::path(path).filename().string());
    for (const auto& p : filter.patterns) {
        if (p.size() < 3 || p.compare(0, 2, "*.") != 0) continue;
        const std::string ext = lower(p.substr(1));  // ".pdf"
        if (ext.find_first_of("*?[") != std::string::npos) continue;
        // Keeps the filter's own spelling for appending; only the comparison is in lower case.
        if (first_ext.empty()) first_ext = p.substr(1);
        // The name must be longer than the extension, so a bare ".pdf" does not match and becomes
        // ".pdf.pdf".
        if (name.size() > ext.size() &&
            name.compare(name.size() - ext.size(), ext.size(), ext) == 0)
            return path;
    }
    if (first_ext.empty()) return path;
    return path + first_ext;
}

}  // namespace shell
