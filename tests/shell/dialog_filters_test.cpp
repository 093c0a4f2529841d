/*
 * Table tests of what a file filter turns into on its way to a dialog. One table compares the
 * label shown and the glob list handed to the chooser; the others take a chosen path and compare
 * the name that comes back once a missing extension has been added. Only strings are compared, so
 * no dialog opens and no path has to exist.
 */
#include "shell/dialog_filters.hpp"

#include <gtest/gtest.h>

namespace {

using session::FileFilter;
using shell::chooser_patterns;
using shell::ensure_extension;

TEST(DialogFilters, LabelAndChooserPatterns) {
    struct Case {
        FileFilter filter;
        const char* label;
        std::vector<std::string> patterns;
    };
    // Label and patterns treat repeats and gaps differently: the label keeps the second *.mp4, the
    // patterns drop it. An empty list and the filter labelled *.* both give a plain *.
    const Case cases[] = {
        {{"Image Files", {"*.jpg", "*.jpeg", "*.png", "*.bmp", "*.tif", "*.tiff"}},
         "Image Files (*.jpg;*.jpeg;*.png;*.bmp;*.tif;*.tiff)",
         {"*.jpg", "*.jpeg", "*.png", "*.bmp", "*.tif", "*.tiff"}},
        {session::ALL_FILES, "All Files (*.*)", {"*"}},
        {{"PDF Files", {"*.pdf"}}, "PDF Files (*.pdf)", {"*.pdf"}},
        {{"Videos", {"*.mp4", "*.mov", "*.mp4"}}, "Videos (*.mp4;*.mov;*.mp4)", {"*.mp4", "*.mov"}},
        {{"Anything", {}}, "Anything ()", {"*"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(session::filter_label(c.filter), c.label);
        EXPECT_EQ(chooser_patterns(c.filter), c.patterns) << c.label;
    }
}

TEST(DialogFilters, SaveNameGetsTheFilterExtension) {
    const FileFilter pdf{"PDF Files", {"*.pdf"}};
    struct Case {
        const char* chosen;
        const char* expected;
    };
    // Letter case is ignored in the comparison, and .v2 stays part of the name because the filter
    // does not list it.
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
    EXPECT_EQ(ensure_extension("/tmp/x", session::ALL_FILES), "/tmp/x");
    EXPECT_EQ(ensure_extension("/tmp/x", FileFilter{}), "/tmp/x");
    // Any of the filter's extensions is accepted as it is; the first is added otherwise.
    const FileFilter img{"Image Files", {"*.jpg", "*.jpeg"}};
    EXPECT_EQ(ensure_extension("/tmp/a.jpeg", img), "/tmp/a.jpeg");
    EXPECT_EQ(ensure_extension("/tmp/a", img), "/tmp/a.jpg");
}

}  // namespace
