// spotgram: the batch converter. Each photo named on the command line becomes
// a letter-size PDF (photo above, top-down diagram below), without any user
// input; see `spotgram --help`.
#include <fmt/format.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "detect_vision/combined_detector.hpp"
#include "diagnostics/diagnostics.hpp"
#include "people/roster.hpp"
#include "spotgram/batch.hpp"

#ifndef SPOTGRAM_VERSION
#define SPOTGRAM_VERSION "0.1.0"
#endif

namespace fs = std::filesystem;

namespace {

constexpr const char* PROG = "spotgram";

const char* USAGE =
    "usage: spotgram [-h] [--version] [--out OUT] [--debug] [--enhance] [--team-a TEAM_A]\n"
    "                [--team-b TEAM_B] [--per-team PER_TEAM] [--ref-color REF_COLOR]\n"
    "                [--refs REFS] [--ar-side {near,far,none}] [--ars ARS]\n"
    "                [--no-pitch-search]\n"
    "                images [images ...]\n";

const char* HELP_BODY =
    "\n"
    "positional arguments:\n"
    "  images\n"
    "\n"
    "options:\n"
    "  -h, --help            show this help message and exit\n"
    "  --version             show program's version number and exit\n"
    "  --out OUT\n"
    "  --debug\n"
    "  --enhance             Apply CLAHE + saturation boost before analysis\n"
    "  --team-a TEAM_A       Color name for team A (e.g. 'green')\n"
    "  --team-b TEAM_B       Color name for team B (e.g. 'blue')\n"
    "  --per-team PER_TEAM   Players per team (e.g. 9 for 9v9)\n"
    "  --ref-color REF_COLOR\n"
    "                        Referee jersey color, e.g. 'yellow' (omit if no ref)\n"
    "  --refs REFS           Number of center referees on the pitch (0 or 1)\n"
    "  --ar-side {near,far,none}\n"
    "                        Which sideline the AR is on (near=camera side)\n"
    "  --ars ARS             Number of assistant referees to include\n"
    "  --no-pitch-search     Without a sidecar, do not look for the pitch's painted\n"
    "                        lines: rectify the visible grass as the whole pitch\n";

// Command-line mistakes end like argparse does: usage, the reason, status 2.
[[noreturn]] void usage_error(const std::string& message) {
    std::cerr << USAGE << PROG << ": error: " << message << '\n';
    std::exit(2);
}

// Failures after parsing: one clear line and status 1, never a crash trace.
[[noreturn]] void fail(const std::string& message) {
    std::cerr << PROG << ": error: " << message << '\n';
    std::exit(1);
}

int parse_int(const std::string& option, const std::string& text) {
    try {
        size_t used = 0;
        const int value = std::stoi(text, &used, 10);
        if (used == text.size()) return value;
    } catch (const std::exception&) {
    }
    usage_error(fmt::format("argument {}: invalid int value: '{}'", option, text));
}

std::unique_ptr<detect_vision::VisionCombinedDetector> load_detector() {
    auto detector = std::make_unique<detect_vision::VisionCombinedDetector>(
        detect_vision::make_default_backend(), true);
    diag::print("[detector] {} combined (pose + upper-body)", detector->models_description());
    return detector;
}

// Creates the output folder (with missing parents) and proves it takes files.
void prepare_output_folder(const fs::path& out) {
    std::error_code ec;
    fs::create_directories(out, ec);
    if (ec) fail(fmt::format("cannot create output folder '{}': {}", out.string(), ec.message()));
    if (!fs::is_directory(out, ec))
        fail(fmt::format("output folder '{}' is not a folder", out.string()));
    std::string probe = (out / ".spotgram-write-test-XXXXXX").string();
    const int fd = ::mkstemp(probe.data());
    if (fd < 0)
        fail(fmt::format("cannot write into output folder '{}': {}", out.string(),
                         std::strerror(errno)));
    ::close(fd);
    fs::remove(probe, ec);
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app;
    app.set_help_flag();
    app.allow_extras();

    std::vector<std::string> images;
    std::string out = "output";
    bool debug = false, enhance = false, help = false, version = false, no_search = false;
    std::string team_a, team_b, ref_color;
    std::string per_team = "11", refs = "0", ar_side = "none", ars = "0";

    app.add_flag("-h,--help", help);
    app.add_flag("--version", version);
    app.add_option("images", images);
    app.add_option("--out", out);
    app.add_flag("--debug", debug);
    app.add_flag("--enhance", enhance);
    app.add_flag("--no-pitch-search", no_search);
    app.add_option("--team-a", team_a);
    app.add_option("--team-b", team_b);
    app.add_option("--per-team", per_team);
    app.add_option("--ref-color", ref_color);
    app.add_option("--refs", refs);
    app.add_option("--ar-side", ar_side);
    app.add_option("--ars", ars);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ArgumentMismatch& e) {
        // An option at the end of the line without its value.
        std::string name = e.what();
        for (const char* opt : {"--out", "--team-a", "--team-b", "--per-team", "--ref-color",
                                "--refs", "--ar-side", "--ars"})
            if (name.find(opt) != std::string::npos)
                usage_error(fmt::format("argument {}: expected one argument", opt));
        usage_error(e.what());
    } catch (const CLI::ParseError& e) {
        usage_error(e.what());
    }

    if (help) {
        std::cout << USAGE << HELP_BODY;
        return 0;
    }
    if (version) {
        std::cout << PROG << " " << SPOTGRAM_VERSION << '\n';
        return 0;
    }
    if (!app.remaining().empty()) {
        std::string extras;
        for (const auto& r : app.remaining()) extras += (extras.empty() ? "" : " ") + r;
        usage_error("unrecognized arguments: " + extras);
    }
    if (images.empty()) usage_error("the following arguments are required: images");

    const int per_team_n = parse_int("--per-team", per_team);
    const int refs_n = parse_int("--refs", refs);
    const int ars_n = parse_int("--ars", ars);
    if (ar_side != "near" && ar_side != "far" && ar_side != "none")
        usage_error(fmt::format(
            "argument --ar-side: invalid choice: '{}' (choose from 'near', 'far', 'none')",
            ar_side));

    const fs::path out_dir(out);
    prepare_output_folder(out_dir);

    std::unique_ptr<detect_vision::VisionCombinedDetector> detector;
    try {
        detector = load_detector();
    } catch (const std::exception& e) {
        fail(fmt::format("cannot load the person detector: {}", e.what()));
    }

    std::optional<people::FormatSpec> spec;
    if (app.count("--team-a") > 0 && app.count("--team-b") > 0) {
        people::FormatSpec s;
        s.team_a = team_a;
        s.team_b = team_b;
        s.per_team = per_team_n;
        if (app.count("--ref-color") > 0) s.ref_color = ref_color;
        s.refs = refs_n;
        s.ar_side = ar_side;
        s.ars = ars_n;
        spec = s;
    }

    // Progress only for a person watching: a terminal on standard error.
    const bool progress = ::isatty(STDERR_FILENO) == 1;
    const size_t n = images.size();
    for (size_t i = 0; i < n; ++i) {
        const fs::path photo(images[i]);
        if (progress)
            std::cerr << fmt::format("photo {} of {}: {}", i + 1, n, photo.filename().string())
                      << std::endl;
        try {
            spotgram::process_image(*detector, photo, out_dir, debug, enhance, spec, !no_search);
        } catch (const std::exception& e) {
            fail(fmt::format("{}: {}", photo.string(), e.what()));
        }
    }
    return 0;
}
