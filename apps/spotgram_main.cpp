// spotgram: the batch converter. Each photo named on the command line becomes
// a letter-size PDF (photo above, top-down diagram below), without any user
// input; see `spotgram --help`.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "argparse_style.hpp"
#include "detect_vision/combined_detector.hpp"
#include "diagnostics/diagnostics.hpp"
#include "io/error_text.hpp"
#include "people/roster.hpp"
#include "spotgram/batch.hpp"
#include "spotgram/output_names.hpp"

#ifndef SPOTGRAM_VERSION
#define SPOTGRAM_VERSION "0.1.0"
#endif

namespace fs = std::filesystem;

namespace {

constexpr const char* PROG = "spotgram";

// The touchlines an assistant referee may stand on.
constexpr std::array<std::string_view, 3> kArSides{"near", "far", "none"};

// The usage line of the last parse, for the errors that come after it.
std::string g_usage;

// Command-line mistakes end like argparse does: usage, the reason, status 2.
[[noreturn]] void usage_error(const std::string& message) {
    std::cerr << g_usage << PROG << ": error: " << message << '\n';
    std::exit(2);
}

// Failures after parsing: one clear line and status 1, never a crash trace.
[[noreturn]] void fail(const std::string& message) {
    std::cerr << PROG << ": error: " << message << '\n';
    std::exit(1);
}

// Accepts text only if the whole of it is a decimal integer. "9" gives 9, while "9x" is refused
// because reading stops after one of its two characters. Text without digits, or a value too large
// for int, makes std::stoi throw; the empty handler lets that reach the same usage error. There is
// no range check here.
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
    // A folder that already exists is not an error here, so repeated runs can share one output
    // folder.
    fs::create_directories(out, ec);
    if (ec) fail(fmt::format("cannot create output folder '{}': {}", out.string(), ec.message()));
    if (!fs::is_directory(out, ec))
        fail(fmt::format("output folder '{}' is not a folder", out.string()));
    // Trying to create a real file settles the question of write access directly. mkstemp
    // overwrites the six X characters in place, which is why it gets the string's own buffer and
    // why probe afterwards holds the name to delete.
    std::string probe = (out / ".spotgram-write-test-XXXXXX").string();
    const int fd = ::mkstemp(probe.data());
    if (fd < 0)
        fail(fmt::format("cannot write into output folder '{}': {}", out.string(),
                         std::strerror(errno)));
    ::close(fd);
    // The result is ignored: a probe that cannot be deleted does not stop the run.
    fs::remove(probe, ec);
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app;
    app.set_help_flag();
    app.allow_extras();

    std::vector<std::string> images, after_dashes;
    std::string out = "output";
    bool debug = false, enhance = false, help = false, version = false, no_search = false;
    std::string team_a, team_b, ref_color;
    std::string per_team = "11", refs = "0", ar_side = "none", ars = "0";

    // Numbers are read as text and checked after parsing, so that a bad one
    // is reported as argparse reports it.
    app.add_option("images", images)->expected(-1);
    app.add_flag("-h,--help", help, "show this help message and exit");
    app.add_flag("--version", version, "show program's version number and exit");
    app.add_option("--out", out)->type_name("OUT");
    app.add_flag("--debug", debug);
    app.add_flag("--enhance", enhance, "Apply CLAHE + saturation boost before analysis");
    app.add_option("--team-a", team_a, "Color name for team A (e.g. 'green')")->type_name("TEAM_A");
    app.add_option("--team-b", team_b, "Color name for team B (e.g. 'blue')")->type_name("TEAM_B");
    app.add_option("--per-team", per_team, "Players per team (e.g. 9 for 9v9)")
        ->type_name("PER_TEAM");
    app.add_option("--ref-color", ref_color, "Referee jersey color, e.g. 'yellow' (omit if no ref)")
        ->type_name("REF_COLOR");
    app.add_option("--refs", refs, "Number of center referees on the pitch (0 or 1)")
        ->type_name("REFS");
    app.add_option("--ar-side", ar_side, "Which sideline the AR is on (near=camera side)")
        ->type_name(fmt::format("{{{}}}", fmt::join(kArSides, ",")));
    app.add_option("--ars", ars, "Number of assistant referees to include")->type_name("ARS");
    app.add_flag("--no-pitch-search", no_search,
                 "Without a sidecar, do not look for the pitch's painted lines: rectify the "
                 "visible grass as the whole pitch");
    g_usage = apps::argparse_usage(app, PROG);

    try {
        // Everything after "--" is a photo, even a name that starts with "-".
        int own = 1;
        while (own < argc && std::string_view(argv[own]) != "--") ++own;
        after_dashes.assign(argv + std::min(own + 1, argc), argv + argc);
        app.parse(own, argv);
    } catch (const CLI::ArgumentMismatch& e) {
        // An option at the end of the line without its value.
        const std::string what = e.what();
        for (const CLI::Option* opt : app.get_options())
            for (const std::string& l : opt->get_lnames())
                if (opt->get_items_expected_max() > 0 && what.find("--" + l) != std::string::npos)
                    usage_error(fmt::format("argument --{}: expected one argument", l));
        usage_error(what);
    } catch (const CLI::ParseError& e) {
        usage_error(e.what());
    }

    if (help) {
        std::cout << apps::argparse_help(app, PROG);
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
    images.insert(images.end(), after_dashes.begin(), after_dashes.end());
    if (images.empty()) usage_error("the following arguments are required: images");

    const int per_team_n = parse_int("--per-team", per_team);
    const int refs_n = parse_int("--refs", refs);
    const int ars_n = parse_int("--ars", ars);
    if (std::find(kArSides.begin(), kArSides.end(), ar_side) == kArSides.end())
        usage_error(fmt::format("argument --ar-side: invalid choice: '{}' (choose from '{}')",
                                ar_side, fmt::join(kArSides, "', '")));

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
    const std::vector<fs::path> photos(images.begin(), images.end());
    // Photos with the same stem are named apart rather than overwrite each other.
    const std::vector<std::string> stems = spotgram::output_stems(photos);
    size_t failed = 0;
    for (size_t i = 0; i < n; ++i) {
        const fs::path& photo = photos[i];
        if (progress)
            std::cerr << fmt::format("photo {} of {}: {}", i + 1, n, photo.filename().string())
                      << std::endl;
        // One photo that fails never stops the others.
        try {
            spotgram::process_image(*detector, photo, out_dir, debug, enhance, spec, !no_search,
                                    stems[i]);
        } catch (const std::exception& e) {
            ++failed;
            std::cerr << PROG << ": error: " << photo.string() << ": " << io::reason_of(e)
                      << std::endl;
        }
    }
    if (failed > 0) fail(fmt::format("{} of {} photos failed", failed, n));
    return 0;
}
