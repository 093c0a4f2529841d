// The interactive application: one window on the page app.html with the
// page bridge to the session (Api), or the same operations over JSON lines
// with --headless.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include "detect_vision/combined_detector.hpp"
#include "io/resources.hpp"
#include "io/settings_file.hpp"
#include "session/api.hpp"
#include "session/operations.hpp"
#include "shell/headless.hpp"
#include "shell/window.hpp"

namespace fs = std::filesystem;

namespace {
// The person detector on the installed models, upper body only; made on the
// session's first detection run.
session::DetectorHandle make_detector() {
    auto det = std::make_unique<detect_vision::VisionCombinedDetector>(
        detect_vision::make_default_backend(), true);
    session::DetectorHandle h;
    h.models = det->models_description();
    h.detector = std::move(det);
    return h;
}
}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Interactive Spotgrammer", "spotgrammer"};
    std::string image;
    bool debug = false;
    bool headless = false;
    bool automation = false;
    app.add_option("image", image, "Image to open on launch");
    app.add_flag("--debug", debug, "Start the window in its debug mode (web inspector)");
    app.add_flag("--headless", headless,
                 "Serve the page operations as JSON lines on standard input/output");
    // For WebDriver sessions (WebKitWebDriver starts the program with it); not for users.
    app.add_flag("--automation", automation, "Let a WebDriver session drive the window")->group("");
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::cerr << app.help() << "spotgrammer: error: " << e.what() << '\n';
        return 2;
    }

    std::optional<fs::path> startup;
    if (!image.empty()) startup = fs::path(image);

    if (headless) {
        shell::HeadlessTransport transport(std::cin, std::cout);
        session::Api api([&transport]() -> session::DialogHost* { return &transport; }, startup,
                         make_detector);
        api.keep_settings_in(io::settings_file_path());
        return transport.serve(api);
    }

    // The window shell: without a display there is nothing to show.
    if (auto problem = shell::open_display()) {
        std::cerr << "spotgrammer: " << *problem << '\n'
                  << "spotgrammer: the same operations run without a window with --headless\n";
        return 1;
    }

    // The accessor answers only once the window exists.
    shell::GtkDialogHost dialogs;
    session::Api api(
        [&dialogs]() -> session::DialogHost* { return dialogs.parent() ? &dialogs : nullptr; },
        startup, make_detector);
    // The match settings the user set last time.
    api.keep_settings_in(io::settings_file_path());

    const fs::path page = io::bundle_base() / "app.html";
    std::error_code ec;
    if (!fs::is_regular_file(page, ec)) {
        std::cerr << "spotgrammer: the page " << page.string()
                  << " is missing; reinstall Spotgrammer\n";
        return 1;
    }

    shell::WindowOptions opts;
    opts.page = page;
    opts.debug = debug;
    opts.automation = automation;
    const int status = shell::run_window(
        opts,
        [&api](const std::string& op, const nlohmann::json& args) {
            return session::dispatch(api, op, args);
        },
        dialogs);

    // The window is closed and nothing is saved at exit. Calls still running
    // (a detection, say) would outlive the session they work on: end now.
    if (shell::calls_in_flight() > 0) {
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}
