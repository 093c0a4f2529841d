/*
 * Checks that diagnostic lines reach the stream set last, and that a run from the build tree takes
 * its resources from the source tree.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <sstream>

#include "diagnostics/diagnostics.hpp"
#include "io/resources.hpp"

namespace fs = std::filesystem;

TEST(Diagnostics, LinesGoToTheRedirectedStream) {
    std::ostringstream out;
    diag::set_stream(out);
    diag::print("[detect] field-coord gate kept {}/{}", 3, 4);
    diag::line("[reset] session cleared");
    // Put back before out is destroyed, or later diagnostics would write to a dead stream.
    diag::set_stream(std::cout);
    EXPECT_EQ(out.str(), "[detect] field-coord gate kept 3/4\n[reset] session cleared\n");
}

TEST(Resources, BuildTreeRunUsesSourceResources) {
    EXPECT_FALSE(io::running_installed());
    EXPECT_EQ(io::bundle_base(), fs::path(SPOTGRAM_SOURCE_DIR) / "resources");
}
