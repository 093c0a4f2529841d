/*
 * Builds usage and help text from the options registered on a CLI11 app. Both public functions
 * list options through one filter that separates positionals from the rest, and format each with
 * small string helpers. The help text starts with the complete usage text and appends one section
 * per group. No state is kept between calls, so the output reflects the options registered at the
 * time of the call.
 */
#include "argparse_style.hpp"

#include <algorithm>
#include <sstream>
#include <vector>

namespace apps {

namespace {

constexpr std::size_t kWidth = 100;      // usage lines wrap before this
constexpr std::size_t kHelpColumn = 24;  // help texts start here
// Counted from the left edge, indent included: 80 - 24 leaves 56 characters of help per line.
constexpr std::size_t kHelpWidth = 80;

// "--out OUT", "-h, --help", "--ar-side {near,far,none}".
std::string names_with_metavar(const CLI::Option& opt) {
    std::string out;
    for (const auto& s : opt.get_snames()) out += (out.empty() ? "-" : ", -") + s;
    for (const auto& l : opt.get_lnames()) out += (out.empty() ? "--" : ", --") + l;
    // A flag expects no items, so it shows no metavar.
    if (opt.get_items_expected_max() > 0) out += " " + opt.get_type_name();
    return out;
}

// The option as the usage line shows it: its first name and metavar, or a
// positional's name repeated when it takes several.
std::string usage_item(const CLI::Option& opt) {
    // An option with both a positional name and a dashed one counts as an option, the same test as
    // in shown().
    if (opt.get_positional() && !opt.nonpositional()) {
        const std::string name = opt.get_name(true);
        return opt.get_items_expected_max() > 1 ? name + " [" + name + " ...]" : name;
    }
    std::string first = !opt.get_snames().empty() ? "-" + opt.get_snames().front()
                                                  : "--" + opt.get_lnames().front();
    if (opt.get_items_expected_max() > 0) first += " " + opt.get_type_name();
    return "[" + first + "]";
}

// Keeps registration order. The pointers belong to `app` and must not outlive it.
std::vector<const CLI::Option*> shown(const CLI::App& app, bool positional) {
    std::vector<const CLI::Option*> out;
    for (const CLI::Option* opt : app.get_options())
        if ((opt->get_positional() && !opt->nonpositional()) == positional) out.push_back(opt);
    return out;
}

// Words of `text` in lines of at most `width`, each after `indent` spaces.
std::string wrapped(const std::string& text, std::size_t indent, std::size_t width) {
    std::istringstream words(text);
    std::string word, line, out;
    while (words >> word) {
        // The 1 is the joining space. A word too long for the width still gets a line of its own,
        // because an empty line is never flushed.
        if (!line.empty() && indent + line.size() + 1 + word.size() > width) {
            out += std::string(indent, ' ') + line + "\n";
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    if (!line.empty()) out += std::string(indent, ' ') + line + "\n";
    return out;
}

}  // namespace

std::string argparse_usage(const CLI::App& app, const std::string& prog) {
    const std::string head = "usage: " + prog + " ";
    const std::string indent(head.size(), ' ');
    std::vector<std::string> items;
    for (const CLI::Option* opt : shown(app, false)) items.push_back(usage_item(*opt));
    std::string out = head, line;
    for (const auto& item : items) {
        // For "spotgram" the head takes 16 columns, leaving 84 for items on each line.
        if (!line.empty() && head.size() + line.size() + 1 + item.size() > kWidth) {
            out.append(line).append("\n").append(indent);
            line.clear();
        }
        line += (line.empty() ? "" : " ") + item;
    }
    // `out` already ends in the head or an indent, so the last line needs no padding.
    out += line + "\n";
    // The positionals on a line of their own, as argparse puts them when
    // the options fill more than one.
    for (const CLI::Option* opt : shown(app, true)) out += indent + usage_item(*opt) + "\n";
    return out;
}

std::string argparse_help(const CLI::App& app, const std::string& prog) {
    std::string out = argparse_usage(app, prog);
    const auto section = [&](const char* title, bool positional) {
        out += std::string("\n") + title + ":\n";
        for (const CLI::Option* opt : shown(app, positional)) {
            const std::string names =
                "  " + (positional ? opt->get_name(true) : names_with_metavar(*opt));
            const std::string help = opt->get_description();
            if (help.empty()) {
                out += names + "\n";
            } else if (names.size() + 2 <= kHelpColumn) {
                // Names of up to 22 characters, leading spaces included, share the first help
                // line: "  -h, --help" is 12 long and gets 12 spaces. The body's own first indent
                // is cut off, since names and padding fill that column.
                std::string body = wrapped(help, kHelpColumn, kHelpWidth);
                out +=
                    names + std::string(kHelpColumn - names.size(), ' ') + body.substr(kHelpColumn);
            } else {
                out += names + "\n" + wrapped(help, kHelpColumn, kHelpWidth);
            }
        }
    };
    section("positional arguments", true);
    section("options", false);
    return out;
}

}  // namespace apps
