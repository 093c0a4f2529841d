/*
 * Small checks of the program's supporting parts: the default values of a Player, redirected
 * diagnostics, the resource folder of a build-tree run, and the lookup of a photo's points file.
 * The tests do not build on one another, but the diagnostics stream outlives a single test, so the
 * one that redirects it has to put it back.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "diagnostics/diagnostics.hpp"
#include "spotgram/core.hpp"
#include "spotgram/resources.hpp"
#include "spotgram/sidecar_lookup.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace spotgram;

TEST(Player, MissingKeysAreDistinctAndReadersSupplyDefaults) {
    Player p;
    p.foot = {10, 20};
    EXPECT_FALSE(p.team_color.has_value());
    EXPECT_EQ(p.team_color_or_default(), (Bgr{60, 180, 60}));
    EXPECT_EQ(p.bbox_or_default(), (Box{0, 0, 0, 0}));
    EXPECT_EQ(p.role_or_default(), "unknown");
    EXPECT_EQ(p.color_label_or_default(), "unknown");
    EXPECT_FALSE(p.has_label());
    p.label = "";
    EXPECT_TRUE(p.label.has_value());
    EXPECT_FALSE(p.has_label()) << "an empty label counts as absent";
    // Black is all zeros yet still a set value, so the default green must not replace it.
    p.team_color = Bgr{0, 0, 0};
    EXPECT_EQ(p.team_color_or_default(), (Bgr{0, 0, 0}));
}

TEST(Diagnostics, LinesGoToTheRedirectedStream) {
    std::ostringstream out;
    diag::set_stream(out);
    diag::print("[detect] field-coord gate kept {}/{}", 3, 4);
    diag::line("[reset] session cleared");
    // out is a local object, so the stream is reset before it is destroyed; later diagnostics
    // would otherwise write to a dead stream.
    diag::set_stream(std::cout);
    EXPECT_EQ(out.str(), "[detect] field-coord gate kept 3/4\n[reset] session cleared\n");
}

TEST(Resources, BuildTreeRunUsesSourceResources) {
    EXPECT_FALSE(running_installed());
    EXPECT_EQ(bundle_base(), fs::path(SPOTGRAM_SOURCE_DIR) / "resources");
}

TEST(SidecarLookup, FullNameFirstThenStem) {
    test_support::TempDir dir;
    const fs::path photo = dir.path() / "match.jpg";
    std::ofstream(photo) << "x";
    EXPECT_FALSE(find_points_sidecar(photo).has_value());
    std::ofstream(dir.path() / "match.points.json") << "{}";
    EXPECT_EQ(find_points_sidecar(photo), dir.path() / "match.points.json");
    // Both files exist from here on, so the next lookup shows which name has priority.
    std::ofstream(dir.path() / "match.jpg.points.json") << "{}";
    EXPECT_EQ(find_points_sidecar(photo), dir.path() / "match.jpg.points.json");
}
