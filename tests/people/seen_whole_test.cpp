// How much of a person a box shows, from the heights of the boxes nobody
// covers, and where a person hidden behind a nearer one stands.
#include <gtest/gtest.h>

#include "people/find_people.hpp"

namespace {

// A person whose box stands on row `bottom` of a photo where people are
// 0.1 * row + 10 pixels tall, `share` of that shown, at column `x`.
people::Player standing(int x, int bottom, double share = 1.0) {
    const int tall = static_cast<int>(0.1 * bottom + 10);
    people::Player p;
    p.bbox = people::Box{x - 5, bottom - static_cast<int>(share * tall), x + 5, bottom};
    p.foot = {x, bottom};
    return p;
}

}  // namespace

TEST(SeenWhole, ABoxCutShortBehindANearerPersonStandsWhereItsHeadSays) {
    // Eight people seen whole on rows 300..1000, spread across the photo.
    std::vector<people::Player> crowd;
    for (int k = 0; k < 8; ++k) crowd.push_back(standing(100 + 100 * k, 300 + 100 * k));
    // A nearer player on row 700 (box from row 620); behind him one who
    // stands on row 680 (head at 602) shows down to row 640 only.
    const people::Player nearer = standing(2000, 700);
    people::Player hidden = standing(2000, 680);
    (*hidden.bbox)[3] = 640;
    hidden.foot.y = 640;
    // Behind the boards: cut short too, but nobody in front: he stays.
    const people::Player boards = standing(2500, 400, 0.5);
    // Behind the nearer player as well, but with his feet in view.
    const people::Player whole = standing(2000, 690);
    crowd.insert(crowd.end(), {nearer, hidden, boards, whole});
    const auto share = people::seen_whole(crowd);
    ASSERT_EQ(share.size(), crowd.size());
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(share[k], 1.0, 0.03) << k;
    EXPECT_NEAR(share[9], 38.0 / 74.0, 0.03);
    EXPECT_NEAR(crowd[9].foot.y, 680, 1) << "where a person with that head stands";
    EXPECT_NEAR(share[10], 0.5, 0.03);
    EXPECT_EQ(crowd[10].foot.y, 400) << "nobody in front: his foot stays";
    EXPECT_NEAR(share[11], 1.0, 0.03);
    EXPECT_EQ(crowd[11].foot.y, 690);
}

TEST(SeenWhole, TooFewBoxesTellNothing) {
    std::vector<people::Player> crowd;
    for (int k = 0; k < 4; ++k) crowd.push_back(standing(100 + 100 * k, 300 + 100 * k));
    crowd.push_back(standing(100, 350, 0.3));
    EXPECT_EQ(people::seen_whole(crowd), std::vector<double>(5, 1.0));
}
