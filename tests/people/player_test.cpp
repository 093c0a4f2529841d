/*
 * Checks that a Player tells a field never set from one set to an empty or zero value, and what
 * each default reader returns.
 */
#include "people/player.hpp"

#include <gtest/gtest.h>

TEST(Player, MissingKeysAreDistinctAndReadersSupplyDefaults) {
    people::Player p;
    p.foot = {10, 20};
    EXPECT_FALSE(p.team_color.has_value());
    EXPECT_EQ(p.team_color_or_default(), (people::Bgr{60, 180, 60}));
    EXPECT_EQ(p.bbox_or_default(), (people::Box{0, 0, 0, 0}));
    EXPECT_EQ(p.role_or_default(), "unknown");
    EXPECT_EQ(p.color_label_or_default(), "unknown");
    EXPECT_FALSE(p.has_label());
    p.label = "";
    EXPECT_TRUE(p.label.has_value());
    EXPECT_FALSE(p.has_label()) << "an empty label counts as absent";
    // Black, all channels zero, is a set colour, so the green default must not replace it.
    p.team_color = people::Bgr{0, 0, 0};
    EXPECT_EQ(p.team_color_or_default(), (people::Bgr{0, 0, 0}));
}
