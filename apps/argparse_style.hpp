// Usage and help texts in the layout of Python's argparse, which the batch
// converter's users and scripts know, written from the options as declared
// on the CLI11 app: each option is declared once, with its help text and
// metavar.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

namespace apps {

// "usage: PROG [-h] [--out OUT] ... images [images ...]", wrapped under the
// program's name.
std::string argparse_usage(const CLI::App& app, const std::string& prog);

// The usage, then "positional arguments:" and "options:" with each
// option's names, metavar and help text in a column.
std::string argparse_help(const CLI::App& app, const std::string& prog);

}  // namespace apps
