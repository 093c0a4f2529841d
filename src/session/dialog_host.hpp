// Native dialogs as the session asks for them; each front end (desktop
// window, headless client) answers them its own way.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace session {

// A file-type filter: the name the user sees and its glob patterns
// ("*.jpg"; "*.*" for every file).
struct FileFilter {
    std::string name;
    std::vector<std::string> patterns;
};

// The filter as one line of text, patterns in brackets:
// "Image Files (*.jpg;*.jpeg)".
inline std::string filter_label(const FileFilter& f) {
    std::string out = f.name + " (";
    for (std::size_t i = 0; i < f.patterns.size(); ++i) out += (i ? ";" : "") + f.patterns[i];
    return out + ")";
}

inline const FileFilter ALL_FILES{"All Files", {"*.*"}};

struct OpenDialogRequest {
    std::string title;
    std::vector<FileFilter> filters;
    std::optional<std::string> directory;
};

struct SaveDialogRequest {
    std::string title;
    std::vector<FileFilter> filters;  // the first one's extension is the file's
    std::optional<std::string> directory;
    std::optional<std::string> file_name;
};

class DialogHost {
  public:
    virtual ~DialogHost() = default;
    // Chosen paths; nothing (or an empty list) when cancelled. Called on a
    // worker thread; blocks until the user answers.
    virtual std::optional<std::vector<std::string>> open_dialog(const OpenDialogRequest& req) = 0;
    // Chosen path; nothing when cancelled.
    virtual std::optional<std::string> save_dialog(const SaveDialogRequest& req) = 0;
};

}  // namespace session
