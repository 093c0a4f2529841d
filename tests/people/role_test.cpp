/*
 * Pins the text name of each role in both directions, and how a Player's optional role string
 * answers role queries.
 */
#include <gtest/gtest.h>

#include "people/player.hpp"

using people::Role;

TEST(Role, NamesAreTheRecordValuesAndReadBack) {
    const std::pair<Role, const char*> cases[] = {
        {Role::team_a, "team_a"}, {Role::team_b, "team_b"}, {Role::ref, "ref"},
        {Role::ar, "ar"},         {Role::ball, "ball"},     {Role::unknown, "unknown"}};
    for (const auto& [role, name] : cases) {
        EXPECT_EQ(people::role_name(role), name);
        EXPECT_EQ(people::role_from_name(name), role) << name;
    }
    // The lookup is exact: another letter case or an empty string gives nullopt, not
    // Role::unknown.
    EXPECT_EQ(people::role_from_name("Team_A"), std::nullopt);
    EXPECT_EQ(people::role_from_name(""), std::nullopt);
}

TEST(Role, PlayerWithoutRoleIsUnknown) {
    people::Player p;
    EXPECT_TRUE(p.has_role(Role::unknown));
    p.set_role(Role::ref);
    EXPECT_EQ(p.role, "ref");
    EXPECT_TRUE(p.has_role(Role::ref));
    p.role = "goalkeeper";  // a name from a file that no role has
    // Only an unset role counts as unknown here; an unrecognised name does not, and its text is
    // read back unchanged.
    EXPECT_FALSE(p.has_role(Role::unknown));
    EXPECT_EQ(p.role_or_default(), "goalkeeper");
}
