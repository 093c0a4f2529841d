/*
 * Hosts a web page in a GTK window and runs the operations the page asks for. run_window starts
 * the application, and its activate handler builds the view, window and menu, with one Shell
 * passed to their signal handlers. A page message is parsed on the main thread, run through the
 * dispatcher on a thread of its own, and answered back on the main thread. A dialog wanted by such
 * a thread is shown by the main loop while the thread waits on a future. Closing takes two passes:
 * the first asks the page, and the next goes through once the closing flag is set.
 */
#include "shell/window.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <condition_variable>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <system_error>
#include <thread>

#include "diagnostics/diagnostics.hpp"
#include "io/error_text.hpp"
#include "shell/dialog_filters.hpp"
#include "shell/memory_tuning.hpp"
#include "shell/request_line.hpp"

namespace shell {
namespace {

using nlohmann::json;

constexpr int kDefaultWidth = 1600;
constexpr int kDefaultHeight = 1000;
constexpr int kMinWidth = 960;
constexpr int kMinHeight = 640;
constexpr const char* kAppId = "org.spotgrammer.Spotgrammer";

// Raised once for each message in on_bridge_message and lowered in deliver_reply, where the
// accepted, refused and malformed calls all end. A path that skipped deliver_reply would use up
// one place under the bound for good.
std::atomic<int> g_in_flight{0};

// ---------------------------------------------------------------- main thread

bool on_main_thread() {
    // The thread that runs the GTK loop owns the default context, so this is true inside GTK
    // callbacks and false on a bridge call's thread.
    return g_main_context_is_owner(g_main_context_default());
}

// Runs fn on the GTK main thread and waits for its result. fn must not
// block: anything that waits for the user finishes through the promise.
template <typename T>
T run_on_main(std::function<void(std::shared_ptr<std::promise<T>>)> fn) {
    // Shared, because the promise may have to outlive the call to fn: a dialog's response handler
    // keeps a copy and fulfils it later, long after the job itself is deleted.
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    struct Job {
        std::function<void(std::shared_ptr<std::promise<T>>)> fn;
        std::shared_ptr<std::promise<T>> promise;
    };
    // The C callback carries a single pointer, so the job goes on the heap, and the callback takes
    // ownership of it and frees it on return.
    auto* job = new Job{std::move(fn), promise};
    g_main_context_invoke(
        nullptr,
        [](gpointer data) -> gboolean {
            std::unique_ptr<Job> j(static_cast<Job*>(data));
            try {
                // An exception must not unwind through GLib's C frames. It is moved into the
                // promise instead, and future.get() throws it again on the waiting thread.
                j->fn(j->promise);
            } catch (...) {
                // set_exception throws in its turn if fn had already set a value before failing.
                // The waiting thread then has its result, and the second exception is dropped.
                try {
                    j->promise->set_exception(std::current_exception());
                } catch (...) {
                }
            }
            return G_SOURCE_REMOVE;
        },
        job);
    return future.get();
}

void add_filters(GtkFileChooser* chooser, const std::vector<session::FileFilter>& filters) {
    for (const auto& f : filters) {
        GtkFileFilter* gf = gtk_file_filter_new();
        gtk_file_filter_set_name(gf, session::filter_label(f).c_str());
        for (const auto& p : chooser_patterns(f)) {
            gtk_file_filter_add_pattern(gf, p.c_str());
            // Camera files often carry upper-case extensions (IMG_0001.JPG).
            std::string upper = p;
            // GTK matches patterns by case, so "*.jpg" is joined by "*.JPG". A pattern without
            // lower-case letters, such as "*", comes out unchanged and is not added twice. A mixed
            // spelling such as "Jpg" still does not match.
            for (auto& c : upper) c = static_cast<char>(g_ascii_toupper(c));
            if (upper != p) gtk_file_filter_add_pattern(gf, upper.c_str());
        }
        gtk_file_chooser_add_filter(chooser, gf);  // takes the floating ref
    }
}

// Keeps the completion callback alive between showing a dialog and its response, since show_async
// returns at once. The response handler deletes it.
struct DialogRun {
    GtkFileChooserNative* dialog = nullptr;
    std::function<void(GtkFileChooserNative*, gint)> done;
};

// Shows the dialog without a nested loop and calls done with the response.
void show_async(GtkFileChooserNative* dialog,
                std::function<void(GtkFileChooserNative*, gint)> done) {
    auto* run = new DialogRun{dialog, std::move(done)};
    g_signal_connect(dialog, "response",
                     G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                         // Taking ownership here frees the run after this one response. `done`
                         // comes before the unref because it still reads the chosen names from the
                         // dialog.
                         std::unique_ptr<DialogRun> r(static_cast<DialogRun*>(data));
                         r->done(GTK_FILE_CHOOSER_NATIVE(d), response);
                         // Drops the reference new_chooser handed over; show_async owns the dialog
                         // from the moment it is given it.
                         g_object_unref(d);
                     }),
                     run);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

std::vector<std::string> chosen_paths(GtkFileChooser* chooser) {
    std::vector<std::string> out;
    GSList* files = gtk_file_chooser_get_filenames(chooser);
    for (GSList* it = files; it; it = it->next) {
        // The name is copied before it is freed. GTK hands over both the strings and the list, so
        // each string is released here and the list nodes after the loop.
        out.emplace_back(static_cast<char*>(it->data));
        g_free(it->data);
    }
    g_slist_free(files);
    return out;
}

}  // namespace

// ---------------------------------------------------------------- dialogs

namespace {

// A native chooser with the request's title, filters and start folder.
GtkFileChooserNative* new_chooser(const std::string& title, const char* fallback_title,
                                  GtkWindow* parent, GtkFileChooserAction action,
                                  const char* accept_label,
                                  const std::vector<session::FileFilter>& filters,
                                  const std::optional<std::string>& directory) {
    // The caller owns the returned chooser and has to unref it: run_chooser does so on the main
    // thread, and show_async's response handler does so for a bridge call.
    GtkFileChooserNative* d = gtk_file_chooser_native_new(
        title.empty() ? fallback_title : title.c_str(), parent, action, accept_label, "_Cancel");
    add_filters(GTK_FILE_CHOOSER(d), filters);
    if (directory) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(d), directory->c_str());
    return d;
}

// Shows the chooser that `build` makes and turns its response into the
// result with `answer`: as a plain modal run when already on the main thread
// (not a bridge call), otherwise on the main thread without a nested loop
// while the calling bridge thread waits.
template <typename Result>
Result run_chooser(const std::function<GtkFileChooserNative*()>& build,
                   const std::function<Result(GtkFileChooserNative*, gint)>& answer) {
    // Waiting on a future here would deadlock: the main thread would block in get(), and the loop
    // that has to deliver the dialog's response would never turn. So GTK's own modal run is used.
    if (on_main_thread()) {
        GtkFileChooserNative* d = build();
        const gint response = gtk_native_dialog_run(GTK_NATIVE_DIALOG(d));
        Result r = answer(d, response);
        g_object_unref(d);
        return r;
    }
    // The lambda returns as soon as the dialog is up, which leaves the main loop free for drawing
    // and other calls. The promise travels in the response callback, and setting it wakes the
    // bridge thread with the finished result.
    return run_on_main<Result>([build, answer](std::shared_ptr<std::promise<Result>> p) {
        show_async(build(), [p, answer](GtkFileChooserNative* d, gint response) {
            p->set_value(answer(d, response));
        });
    });
}

}  // namespace

std::optional<std::vector<std::string>> GtkDialogHost::open_dialog(
    const session::OpenDialogRequest& req) {
    using Result = std::optional<std::vector<std::string>>;
    // The chooser is created inside this lambda, not before it, because GTK objects and the parent
    // window may be used only on the main thread, where run_chooser calls it.
    auto build = [this, req]() {
        return new_chooser(req.title, "Open", parent(), GTK_FILE_CHOOSER_ACTION_OPEN, "_Open",
                           req.filters, req.directory);
    };
    auto answer = [](GtkFileChooserNative* d, gint response) -> Result {
        // Cancelling and closing the dialog both arrive as a response other than ACCEPT, and give
        // the caller no value, as does an accepted dialog with no file names in it.
        if (response != GTK_RESPONSE_ACCEPT) return std::nullopt;
        auto paths = chosen_paths(GTK_FILE_CHOOSER(d));
        if (paths.empty()) return std::nullopt;
        return paths;
    };
    return run_chooser<Result>(build, answer);
}

std::optional<std::string> GtkDialogHost::save_dialog(const session::SaveDialogRequest& req) {
    using Result = std::optional<std::string>;
    // The extension is taken from the request's first filter, whichever one is picked in the
    // dialog. With no filters this stays a filter without patterns, and the answer then leaves the
    // path as typed.
    const session::FileFilter first =
        req.filters.empty() ? session::FileFilter{} : req.filters.front();
    auto build = [this, req]() {
        GtkFileChooserNative* d =
            new_chooser(req.title, "Save", parent(), GTK_FILE_CHOOSER_ACTION_SAVE, "_Save",
                        req.filters, req.directory);
        gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(d), TRUE);
        if (req.file_name)
            gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(d), req.file_name->c_str());
        return d;
    };
    auto answer = [first](GtkFileChooserNative* d, gint response) -> Result {
        if (response != GTK_RESPONSE_ACCEPT) return std::nullopt;
        // The result is null when the choice has no local file name, which counts as a cancelled
        // dialog. Otherwise the string is ours and is freed once copied.
        gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d));
        if (!name) return std::nullopt;
        std::string path(name);
        g_free(name);
        // The chooser keeps the name as typed; the filter's extension is ours to add.
        return first.patterns.empty() ? path : ensure_extension(path, first);
    };
    return run_chooser<Result>(build, answer);
}

// ---------------------------------------------------------------- window

std::optional<std::string> open_display() {
    const char* x = g_getenv("DISPLAY");
    const char* w = g_getenv("WAYLAND_DISPLAY");
    // A variable that is set but empty counts as unset. One usable variable is enough to go on to
    // GTK.
    if ((!x || !*x) && (!w || !*w))
        return std::string(
            "cannot open a display: no graphical session was found (neither DISPLAY nor "
            "WAYLAND_DISPLAY is set). "
            "Start Spotgrammer from a desktop session; the window needs GTK 3 and WebKitGTK 4.1 "
            "(Debian: apt-get install libgtk-3-0 libwebkit2gtk-4.1-0).");
    // gtk_init_check reports failure where gtk_init would end the process, so the caller gets a
    // text to show. The message names DISPLAY's value when there is one, else WAYLAND_DISPLAY's.
    if (!gtk_init_check(nullptr, nullptr))
        return std::string("cannot open a display") + " (" + (x && *x ? x : w) +
               "): GTK could not start. Check that the desktop session is running and reachable; "
               "the window "
               "needs GTK 3 and WebKitGTK 4.1 (Debian: apt-get install libgtk-3-0 "
               "libwebkit2gtk-4.1-0).";
    return std::nullopt;
}

int calls_in_flight() {
    // Includes calls whose operation is done but whose reply still waits for the main loop, and
    // for a moment those about to be refused.
    return g_in_flight.load();
}

namespace {

// The state behind the signal handlers, which receive it as their data pointer. It is used on the
// main thread, apart from `dispatch`, which the bridge threads call.
struct Shell {
    WindowOptions opts;
    // Several bridge threads may call this at the same time, so whatever it wraps must do its own
    // locking.
    Dispatcher dispatch;
    GtkDialogHost* dialogs = nullptr;
    GtkApplication* app = nullptr;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitWebContext* context = nullptr;
    int status = 0;
    bool closing = false;  // the page agreed: the next close goes through
};

// One page message from arrival to reply. It is owned by one thread at a time: the main thread
// creates it, the call's thread fills in the outcome, and deliver_reply takes it back and deletes
// it.
struct PendingCall {
    WebKitScriptMessageReply* reply = nullptr;
    JSCContext* js = nullptr;
    std::string result;  // JSON text of the result
    // Decides the outcome: when set, the page's promise is rejected with this text and `result` is
    // ignored.
    std::optional<std::string> error;
};

// Must run on the main thread, since it uses WebKit objects. It consumes the call, so the pointer
// is dead afterwards and may be passed here only once.
gboolean deliver_reply(gpointer data) {
    std::unique_ptr<PendingCall> call(static_cast<PendingCall*>(data));
    if (call->error) {
        webkit_script_message_reply_return_error_message(call->reply, call->error->c_str());
    } else {
        // The result crosses as one string of JSON text, not as a JavaScript object, so the page
        // has to parse it.
        JSCValue* v = jsc_value_new_string(call->js, call->result.c_str());
        webkit_script_message_reply_return_value(call->reply, v);
        g_object_unref(v);
    }
    webkit_script_message_reply_unref(call->reply);
    g_object_unref(call->js);
    --g_in_flight;
    return G_SOURCE_REMOVE;
}

// The page posts the text {"op": name, "args": [...]}; the reply is the JSON
// text of the result, or a rejection carrying the escaped exception's message.
gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* message,
                           WebKitScriptMessageReply* reply, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    auto* call = new PendingCall;
    // WebKit's reply object and script context are only lent for the duration of the signal. The
    // call may answer much later, so it takes a reference on both, and deliver_reply gives them
    // back.
    call->reply = webkit_script_message_reply_ref(reply);
    call->js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)));
    ++g_in_flight;

    std::string text;
    // A string is taken as the JSON text itself. Another value, such as an object posted directly,
    // is first turned into JSON, so both forms go through the same parser.
    if (jsc_value_is_string(message)) {
        gchar* s = jsc_value_to_string(message);
        text = s ? s : "";
        g_free(s);
    } else {
        gchar* s = jsc_value_to_json(message, 0);
        text = s ? s : "";
        g_free(s);
    }
    ParsedRequest parsed = parse_request(text);
    json* req = std::get_if<json>(&parsed);
    if (!req || !req->contains("op") || !(*req)["op"].is_string()) {
        call->error = "malformed bridge call: expected {\"op\": name, \"args\": [...]}";
        // The general message would mislead for a request that is well formed but too deep, so
        // parse_request's own reason replaces it. In this case the variant is known to hold the
        // text.
        if (!text.empty() && io::nesting_depth(text, MAX_REQUEST_DEPTH) > MAX_REQUEST_DEPTH)
            call->error = std::get<std::string>(parsed);
        deliver_reply(call);
        // TRUE tells WebKit that the reply is taken care of, even when it comes later from another
        // thread's result.
        return TRUE;
    }
    // This call is counted already: refused only beyond the bound.
    if (g_in_flight.load() > MAX_CALLS_IN_FLIGHT) {
        // With a bound of 64, the 64th call reads 64 and runs, while the 65th reads 65 and is
        // refused at once.
        call->error = too_many_calls_message();
        deliver_reply(call);
        return TRUE;
    }
    std::string op = (*req)["op"].get<std::string>();
    json args = req->contains("args") ? (*req)["args"] : json::array();
    // A null "args" is treated like a missing one, so the operation gets an empty list in both
    // cases.
    if (args.is_null()) args = json::array();

    // Each call gets a thread of its own so that a long detection never holds up
    // quick edits; the operations do their own locking.
    // Detached: a finished call leaves nothing behind, and g_in_flight
    // bounds how many run at once.
    auto run = [shell, call, op = std::move(op), args = std::move(args)]() {
        // Ends after the reply is handed over: the page does not wait for it.
        const ReturnMemoryAfterLongCall trim;
        // An exception leaving a thread's function would end the whole process, so each one
        // becomes a rejection of this call alone.
        try {
            const nlohmann::ordered_json result = shell->dispatch(op, args);
            // Text that is not valid UTF-8 is replaced instead of making dump throw, so one bad
            // file name does not cost the page the whole result.
            call->result =
                result.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        } catch (const std::exception& e) {
            const std::string why = io::reason_of(e);
            call->error = why.empty() ? std::string("operation failed") : why;
        } catch (...) {
            call->error = "operation failed";
        }
        // Hands the call over to the main loop. It may be deleted before this line returns, so
        // nothing after it may touch `call`.
        g_main_context_invoke(nullptr, deliver_reply, call);
    };
    try {
        // If no thread can be started, the lambda never runs and `call` still belongs to this
        // function, which then answers it directly.
        std::thread(std::move(run)).detach();
    } catch (const std::system_error&) {
        call->error = too_many_calls_message();
        deliver_reply(call);
    }
    return TRUE;
}

void run_script(Shell* shell, const std::string& script) {
    // The script is started and not waited for: there is no callback, so neither its value nor an
    // error in it comes back here.
    if (!shell->view) return;
    webkit_web_view_evaluate_javascript(shell->view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
}

void on_help(GSimpleAction*, GVariant*, gpointer data) {
    run_script(static_cast<Shell*>(data), "openModal('help-modal')");
}

// The File menu's commands are the page's: it knows what is open and asks
// whatever the command needs to ask.
void on_file_command(GSimpleAction* action, GVariant*, gpointer data) {
    // The action's name doubles as the page's command, so "save-as" runs spotgramMenu('save-as').
    // The names registered in install_menu hold no quotes and can stand in the literal as they
    // are. Until the page has defined the function, choosing the entry does nothing.
    const std::string name = g_action_get_name(G_ACTION(action));
    run_script(static_cast<Shell*>(data),
               "window.spotgramMenu && window.spotgramMenu('" + name + "')");
}

// Quit closes the window as its close button does, unsaved work prompted for.
void on_quit(GSimpleAction*, GVariant*, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    // This goes through on_delete, whereas quitting the application directly would skip the page's
    // question.
    if (shell->window) gtk_window_close(GTK_WINDOW(shell->window));
}

struct MenuEntry {
    const char* label;
    const char* action;  // in the "app." namespace; empty: a separator before the next
    const char* accel;   // shown beside the entry; the page handles the key itself
};

void append_section(GMenu* menu, std::initializer_list<MenuEntry> entries) {
    // Each group is a section of its own because GTK draws the separators between sections. The
    // menu takes its own references, so the local ones are dropped.
    GMenu* section = g_menu_new();
    for (const auto& e : entries) {
        GMenuItem* item = g_menu_item_new(e.label, (std::string("app.") + e.action).c_str());
        if (e.accel) g_menu_item_set_attribute(item, "accel", "s", e.accel);
        g_menu_append_item(section, item);
        g_object_unref(item);
    }
    g_menu_append_section(menu, nullptr, G_MENU_MODEL(section));
    g_object_unref(section);
}

void install_menu(Shell* shell) {
    // GTK accepts a menu bar only from a registered application. Failing here leaves the window
    // usable, just without its menu.
    if (!g_application_get_is_registered(G_APPLICATION(shell->app))) {
        diag::print("[menu] custom menu unavailable: {}", "the application is not registered");
        return;
    }
    static const GActionEntry entries[] = {
        {"help", on_help, nullptr, nullptr, nullptr, {0, 0, 0}},
        {"open-photo", on_file_command, nullptr, nullptr, nullptr, {0, 0, 0}},
        {"open-video", on_file_command, nullptr, nullptr, nullptr, {0, 0, 0}},
        {"open-session", on_file_command, nullptr, nullptr, nullptr, {0, 0, 0}},
        {"save", on_file_command, nullptr, nullptr, nullptr, {0, 0, 0}},
        {"save-as", on_file_command, nullptr, nullptr, nullptr, {0, 0, 0}},
        {"export-pdf", on_file_command, nullptr, nullptr, nullptr, {0, 0, 0}},
        {"export-gif", on_file_command, nullptr, nullptr, nullptr, {0, 0, 0}},
        {"quit", on_quit, nullptr, nullptr, nullptr, {0, 0, 0}},
    };
    // Each handler receives `shell` as its data. An entry's name here must equal the action given
    // to append_section, without the "app." prefix, or GTK shows the menu entry disabled.
    g_action_map_add_action_entries(G_ACTION_MAP(shell->app), entries, G_N_ELEMENTS(entries),
                                    shell);

    GMenu* bar = g_menu_new();
    GMenu* file = g_menu_new();
    append_section(file, {{"Open photo\u2026", "open-photo", "<Primary>o"},
                          {"Open video\u2026", "open-video", nullptr},
                          {"Open session\u2026", "open-session", "<Primary><Shift>o"}});
    append_section(file, {{"Save session", "save", "<Primary>s"},
                          {"Save session as\u2026", "save-as", "<Primary><Shift>s"}});
    append_section(file, {{"Export PDF\u2026", "export-pdf", "<Primary>e"},
                          {"Export GIF\u2026", "export-gif", nullptr}});
    append_section(file, {{"Quit", "quit", "<Primary>q"}});
    g_menu_append_submenu(bar, "File", G_MENU_MODEL(file));
    GMenu* help = g_menu_new();
    g_menu_append(help, "Spotgrammer Help", "app.help");
    g_menu_append_submenu(bar, "Help", G_MENU_MODEL(help));
    gtk_application_set_menubar(shell->app, G_MENU_MODEL(bar));
    const char* accels[] = {"F1", nullptr};
    gtk_application_set_accels_for_action(shell->app, "app.help", accels);
    // Quit is the one key the page cannot see when it has no focus.
    const char* quit[] = {"<Primary>q", nullptr};
    gtk_application_set_accels_for_action(shell->app, "app.quit", quit);
    // The application and the parent menus hold references of their own by now, so releasing these
    // leaves the menu in place.
    g_object_unref(file);
    g_object_unref(help);
    g_object_unref(bar);
    if (!gtk_application_get_menubar(shell->app))
        diag::print("[menu] custom menu unavailable: {}", "the menu bar was not accepted");
}

// The page's title names the open file and marks unsaved work; the window
// shows it.
void on_title_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    const gchar* title = webkit_web_view_get_title(view);
    // Before the page has set a title, or when it sets an empty one, the application's name stands
    // in.
    gtk_window_set_title(GTK_WINDOW(shell->window), title && *title ? title : "Spotgrammer");
}

// Closing the window (its close button, Quit, the desktop) asks the page,
// which prompts for unsaved work and answers "close" when the window may go.
// A page that cannot be asked (still loading, or its script failed) does not
// keep the window open.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    // FALSE lets GTK go on and destroy the window; TRUE, below, keeps it open while the page
    // decides. Without the flag, the close that follows the page's consent would ask again without
    // end.
    if (shell->closing || !shell->view) return FALSE;
    // The script throws on purpose when the page has no close hook, so that a missing page reaches
    // the callback as an error. When the hook exists, the callback does nothing and the decision
    // comes later through on_window_message.
    webkit_web_view_evaluate_javascript(
        shell->view,
        "if (!(window.spotgramPage && window.spotgramPage.requestClose)) throw new Error('no "
        "page');"
        "window.spotgramPage.requestClose(); true;",
        -1, nullptr, nullptr, nullptr,
        +[](GObject* view, GAsyncResult* result, gpointer user) {
            GError* error = nullptr;
            JSCValue* v =
                webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
            if (v) g_object_unref(v);
            if (!error) return;
            g_error_free(error);
            auto* s = static_cast<Shell*>(user);
            // Set before gtk_window_close, because that call leads back into on_delete, which has
            // to find the flag already true.
            s->closing = true;
            if (s->window) gtk_window_close(GTK_WINDOW(s->window));
        },
        shell);
    return TRUE;
}

void on_window_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    JSCValue* v = webkit_javascript_result_get_js_value(result);
    // The value belongs to `result` and is not released here, while the text is a copy that is. A
    // message that is not a string, or is another text, is ignored.
    gchar* text = jsc_value_is_string(v) ? jsc_value_to_string(v) : nullptr;
    const bool close = text && std::string(text) == "close";
    g_free(text);
    if (close && shell->window) {
        shell->closing = true;
        gtk_window_close(GTK_WINDOW(shell->window));
    }
}

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
    // The driver drives the one application view; it never gets a second one.
    return static_cast<Shell*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    // Tells the driver which application it is connected to. The session is also given the handler
    // that supplies its view, without which it could not get one.
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "Spotgrammer");
    webkit_application_info_set_version(info, 1, 0, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), data);
}

// The browser's own menu (Back, Reload, …) has no place in the application:
// Reload would close the open frame. With --debug it stays, for the inspector.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                         gpointer data) {
    // TRUE stops WebKit from showing its menu; FALSE lets it appear.
    return static_cast<Shell*>(data)->opts.debug ? FALSE : TRUE;
}

gboolean on_web_process_crashed(WebKitWebView* view, gpointer) {
    diag::line("[window] the page's web process ended unexpectedly; reloading the page");
    // Only the page's own process is lost. This one goes on running with the state behind the
    // dispatcher, so the reloaded page can call it again.
    webkit_web_view_reload(view);
    return TRUE;
}

void on_activate(GtkApplication* app, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    // The application can be activated more than once. Later activations bring the existing window
    // forward and build nothing.
    if (shell->window) {
        gtk_window_present(GTK_WINDOW(shell->window));
        return;
    }

    shell->context = webkit_web_context_new();
    if (shell->opts.automation) {
        webkit_web_context_set_automation_allowed(shell->context, TRUE);
        g_signal_connect(shell->context, "automation-started", G_CALLBACK(on_automation_started),
                         shell);
    }

    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    // Handlers are connected before the channel names are registered, so that no message can
    // arrive unheard. The first channel expects a reply to each message; the second is one-way and
    // carries the page's consent to close.
    g_signal_connect(ucm, "script-message-with-reply-received::spotgram",
                     G_CALLBACK(on_bridge_message), shell);
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kBridgeName,
                                                                           nullptr);
    g_signal_connect(ucm, (std::string("script-message-received::") + kWindowMessages).c_str(),
                     G_CALLBACK(on_window_message), shell);
    webkit_user_content_manager_register_script_message_handler(ucm, kWindowMessages);

    WebKitSettings* settings = webkit_settings_new();
    // The page and its modules are local files loaded from a file URI.
    webkit_settings_set_allow_file_access_from_file_urls(settings, TRUE);
    // The inspector and console output are tied to the debug option, which also decides whether
    // the context menu appears.
    webkit_settings_set_enable_developer_extras(settings, shell->opts.debug);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, shell->opts.debug);
    webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);

    // The context, content manager and automation flag can be given only at construction, hence
    // g_object_new with properties instead of setters afterwards.
    shell->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell->context,
                                               "user-content-manager", ucm, "settings", settings,
                                               "is-controlled-by-automation",
                                               shell->opts.automation ? TRUE : FALSE, nullptr));
    // The view holds its own references to both from here on.
    g_object_unref(ucm);
    g_object_unref(settings);
    g_signal_connect(shell->view, "web-process-crashed", G_CALLBACK(on_web_process_crashed),
                     nullptr);
    g_signal_connect(shell->view, "context-menu", G_CALLBACK(on_context_menu), shell);

    shell->window = gtk_application_window_new(app);
    GtkWindow* win = GTK_WINDOW(shell->window);
    gtk_window_set_title(win, "Spotgrammer");
    gtk_window_set_default_size(win, kDefaultWidth, kDefaultHeight);
    GdkGeometry geom{};
    geom.min_width = kMinWidth;
    geom.min_height = kMinHeight;
    gtk_window_set_geometry_hints(win, nullptr, &geom, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(win, TRUE);
    gtk_window_set_icon_name(win, "spotgrammer");
    gtk_container_add(GTK_CONTAINER(shell->window), GTK_WIDGET(shell->view));
    g_signal_connect(shell->view, "notify::title", G_CALLBACK(on_title_changed), shell);
    g_signal_connect(shell->window, "delete-event", G_CALLBACK(on_delete), shell);
    // From now on choosers are opened as children of this window, which keeps them in front of it.
    shell->dialogs->set_parent(win);

    install_menu(shell);

    gchar* uri = g_filename_to_uri(shell->opts.page.c_str(), nullptr, nullptr);
    // A page path that is not absolute gives no URI, and the view then shows a blank page.
    webkit_web_view_load_uri(shell->view, uri ? uri : "about:blank");
    g_free(uri);

    // The window starts maximized; the default size set above is what it returns to when restored.
    gtk_window_maximize(win);
    gtk_widget_show_all(shell->window);
    // Keys go to the page from the start, without a click into it first.
    gtk_widget_grab_focus(GTK_WIDGET(shell->view));
}

}  // namespace

int run_window(const WindowOptions& opts, Dispatcher dispatch, GtkDialogHost& dialogs) {
    // Lives on this stack frame, with its address handed to the signal handlers, which the loop
    // below runs while the frame exists.
    Shell shell;
    shell.opts = opts;
    shell.dispatch = std::move(dispatch);
    shell.dialogs = &dialogs;
    // Bridge calls run on threads of their own, as in the headless transport.
    keep_freed_memory_resident();
    g_set_prgname("spotgrammer");
    g_set_application_name("Spotgrammer");
    // Each start is an instance of its own. Otherwise a second start would only activate the first
    // one's window and exit.
    shell.app = gtk_application_new(kAppId, G_APPLICATION_NON_UNIQUE);
    g_signal_connect(shell.app, "activate", G_CALLBACK(on_activate), &shell);
    // Blocks until the last window is closed. No arguments are passed on, so GApplication does not
    // interpret the command line.
    const int status = g_application_run(G_APPLICATION(shell.app), 0, nullptr);
    // The dialog host belongs to the caller and outlives the window, so it must not keep pointing
    // to it.
    dialogs.set_parent(nullptr);
    g_object_unref(shell.app);
    return status;
}

}  // namespace shell
