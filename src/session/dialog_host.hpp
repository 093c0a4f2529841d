// Native dialogs as the session asks for them; each front end (desktop
// window, headless client) answers them its own way.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace session {

struct OpenDialogRequest {
    std::string title;
    std::vector<std::string> filters;  // e.g. "Image Files (*.jpg;*.jpeg;...)", "All Files (*.*)"
    std::optional<std::string> directory;
};

struct SaveDialogRequest {
    std::string title;
    std::vector<std::string> filters;  // e.g. "PDF Files (*.pdf)"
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
