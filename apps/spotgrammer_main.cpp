// The interactive application. For now it serves the page operations over
// JSON lines (--headless); the desktop window comes later.
#include <iostream>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

#include "interactive/api.hpp"
#include "shell/headless.hpp"

int main(int argc, char** argv) {
    CLI::App app{"Interactive Spotgrammer", "spotgrammer"};
    std::string image;
    bool debug = false;
    bool headless = false;
    app.add_option("image", image, "Image to open on launch");
    app.add_flag("--debug", debug, "Start the window in its debug mode");
    app.add_flag("--headless", headless, "Serve the page operations as JSON lines on standard input/output");
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::cerr << app.help() << "spotgrammer: error: " << e.what() << '\n';
        return 2;
    }

    std::optional<std::filesystem::path> startup;
    if (!image.empty()) startup = std::filesystem::path(image);

    if (!headless) {
        std::cerr << "spotgrammer: the desktop window is not built yet; run with --headless\n";
        return 1;
    }
    shell::HeadlessTransport transport(std::cin, std::cout);
    interactive::Api api([&transport]() -> interactive::DialogHost* { return &transport; }, startup);
    return transport.serve(api);
}
