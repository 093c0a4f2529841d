// The desktop front end: one GTK window holding a WebKit view on the page,
// the page bridge (script messages with reply), native dialogs and the File
// and Help menus. Operations are reached only through the dispatcher it is
// given. The window's title is the page's, and closing the window asks the
// page first, which prompts for unsaved work.
#pragma once

#include <gtk/gtk.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "session/dialog_host.hpp"

namespace shell {

// Runs one page operation by name with positional arguments; may throw.
// Results keep their keys in the order the operation wrote them.
using Dispatcher =
    std::function<nlohmann::ordered_json(const std::string& op, const nlohmann::json& args)>;

struct WindowOptions {
    std::filesystem::path page;  // app.html
    bool debug = false;          // web inspector and console lines on stdout
    bool automation = false;     // let a WebDriver session drive the window
};

// Name the page uses: window.webkit.messageHandlers.<name>.postMessage(json).
inline constexpr const char* kBridgeName = "spotgram";
// The page's messages to the window itself (no reply): "close" once the page
// has settled what to do with unsaved work.
inline constexpr const char* kWindowMessages = "spotgramWindow";

// Opens the display. Nothing on success; otherwise a plain sentence for the
// user saying what is missing and how to get it.
std::optional<std::string> open_display();

// Native dialogs for operations running on bridge worker threads: each
// request is carried to the GTK main thread and the worker waits for the
// user's answer. Before the window exists the dialogs have no parent.
class GtkDialogHost : public session::DialogHost {
  public:
    std::optional<std::vector<std::string>> open_dialog(
        const session::OpenDialogRequest& req) override;
    std::optional<std::string> save_dialog(const session::SaveDialogRequest& req) override;

    void set_parent(GtkWindow* w) { parent_.store(w); }
    GtkWindow* parent() const { return parent_.load(); }

  private:
    std::atomic<GtkWindow*> parent_{nullptr};
};

// Creates the window on the page, installs the menus and runs the event
// loop until the window is closed. Call open_display() first. Returns the
// process exit status. Bridge calls still running when the window closes are
// abandoned (nothing is saved at exit), so the caller should end the process
// promptly without tearing down what those calls use: see calls_in_flight().
int run_window(const WindowOptions& opts, Dispatcher dispatch, GtkDialogHost& dialogs);

// Bridge calls started but not yet answered.
int calls_in_flight();

}  // namespace shell
