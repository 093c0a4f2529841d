/*
 * Checks how file dialog filter texts become pattern lists, and how a chosen save name gets an
 * extension from them. The two steps are linked: parse_filter produces the FileFilter that
 * ensure_extension reads, and a catch-all pattern there means that no extension is added.
 */
#include "shell/dialog_filters.hpp"

#include <gtest/gtest.h>

namespace {

using shell::ensure_extension;
using shell::FileFilter;
using shell::parse_filter;

TEST(DialogFilters, ParsesNameAndPatterns) {
    struct Case {
        const char* text;
        std::vector<std::string> patterns;
    };
    // A text without usable patterns falls back to "*", and "*.*" is reduced to it as well. Spaces
    // around patterns are dropped and repeats removed with the first order kept, so "*.mp4; *.mov
    // , *.mp4" gives two entries.
    const Case cases[] = {
        {"Image Files (*.jpg;*.jpeg;*.png;*.bmp;*.tif;*.tiff)",
         {"*.jpg", "*.jpeg", "*.png", "*.bmp", "*.tif", "*.tiff"}},
        {"All Files (*.*)", {"*"}},
        {"PDF Files (*.pdf)", {"*.pdf"}},
        {"Videos (*.mp4; *.mov , *.mp4)", {"*.mp4", "*.mov"}},
        {"Anything", {"*"}},
        {"Broken (", {"*"}},
        {"Empty ()", {"*"}},
    };
    for (const auto& c : cases) {
        const FileFilter f = parse_filter(c.text);
        EXPECT_EQ(f.patterns, c.patterns) << c.text;
    }
    // The name keeps the pattern part in brackets; only the outer spaces go.
    EXPECT_EQ(parse_filter("  PDF Files (*.pdf) ").name, "PDF Files (*.pdf)");
}

TEST(DialogFilters, SaveNameGetsTheFilterExtension) {
    const FileFilter pdf = parse_filter("PDF Files (*.pdf)");
    struct Case {
        const char* chosen;
        const char* expected;
    };
    // The extension is compared without regard to case and only in the last path component, so a
    // folder called coach.pdf does not count. An ending foreign to the filter, such as .v2, is
    // kept and .pdf follows it. An empty name stays empty.
    const Case cases[] = {
        {"/home/coach/report", "/home/coach/report.pdf"},
        {"/home/coach/report.pdf", "/home/coach/report.pdf"},
        {"/home/coach/report.PDF", "/home/coach/report.PDF"},
        {"/home/coach/match.v2", "/home/coach/match.v2.pdf"},
        {"/home/coach/.pdf", "/home/coach/.pdf.pdf"},  // a hidden name, not an extension
        {"/home/coach.pdf/report", "/home/coach.pdf/report.pdf"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ensure_extension(c.chosen, pdf), c.expected) << c.chosen;
}

TEST(DialogFilters, AllFilesFilterAddsNothing) {
    EXPECT_EQ(ensure_extension("/tmp/x", parse_filter("All Files (*.*)")), "/tmp/x");
    EXPECT_EQ(ensure_extension("/tmp/x", FileFilter{}), "/tmp/x");
    // Any of the filter's extensions is accepted as it is; the first is added otherwise.
    const FileFilter img = parse_filter("Image Files (*.jpg;*.jpeg)");
    EXPECT_EQ(ensure_extension("/tmp/a.jpeg", img), "/tmp/a.jpeg");
    EXPECT_EQ(ensure_extension("/tmp/a", img), "/tmp/a.jpg");
}

}  // namespace
