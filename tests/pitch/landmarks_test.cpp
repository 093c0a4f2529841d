/*
 * Checks the catalogue of named pitch points against hand-worked coordinates on several pitch
 * sizes. One table drives the 80 x 50 and 105 x 68 checks of names, order and values, and single
 * lookups then cover pitches where the circle or the areas follow other limits. The last tests
 * cover name matching, which is exact for looking up a point but loose for recognising a spot.
 */
#include "pitch/landmarks.hpp"

#include <gtest/gtest.h>

namespace {

using pitch::get_field_landmarks;

// Metres from the near-left corner: x runs along the length, y from the near touchline to the far
// one.
struct Expected {
    const char* name;
    double x80, y80;    // 80 x 50 m
    double x105, y105;  // 105 x 68 m
};

// Row order is part of the check. Area and penalty spot measures shrink with the length, so 16.5 m
// becomes 16.5 * 80 / 105 = 12.571, but the circle keeps 9.15 m: 25 - 9.15 = 15.85.
const Expected kTable[] = {
    {"Near-left corner", 0, 0, 0, 0},
    {"Near-right corner", 80, 0, 105, 0},
    {"Far-left corner", 0, 50, 0, 68},
    {"Far-right corner", 80, 50, 105, 68},
    {"Center spot", 40, 25, 52.5, 34},
    {"Halfway line at near touchline", 40, 0, 52.5, 0},
    {"Halfway line at far touchline", 40, 50, 52.5, 68},
    {"Center circle: near side", 40, 15.85, 52.5, 24.85},
    {"Center circle: far side", 40, 34.15, 52.5, 43.15},
    {"Left penalty area: near field corner", 12.571, 9.648, 16.5, 13.85},
    {"Left penalty area: far field corner", 12.571, 40.352, 16.5, 54.15},
    {"Left penalty spot", 8.381, 25, 11, 34},
    {"Right penalty area: near field corner", 67.429, 9.648, 88.5, 13.85},
    {"Right penalty area: far field corner", 67.429, 40.352, 88.5, 54.15},
    {"Right penalty spot", 71.619, 25, 94, 34},
    {"Left goal area: near field corner", 4.190, 18.021, 5.5, 24.84},
    {"Left goal area: far field corner", 4.190, 31.979, 5.5, 43.16},
    {"Right goal area: near field corner", 75.810, 18.021, 99.5, 24.84},
    {"Right goal area: far field corner", 75.810, 31.979, 99.5, 43.16},
};

TEST(FieldLandmarks, CatalogueOrderAndValuesForBothPitchSizes) {
    const auto small = get_field_landmarks({80, 50});
    const auto full = get_field_landmarks({105, 68});
    ASSERT_EQ(small.size(), 19u);
    ASSERT_EQ(full.size(), 19u);
    for (std::size_t i = 0; i < 19; ++i) {
        SCOPED_TRACE(kTable[i].name);
        EXPECT_EQ(small[i].name, kTable[i].name);
        EXPECT_EQ(full[i].name, kTable[i].name);
        // The 80 m columns are rounded to three decimals, hence the wider tolerance than for the
        // full-size pitch.
        EXPECT_NEAR(small[i].field.x, kTable[i].x80, 5e-4);
        EXPECT_NEAR(small[i].field.y, kTable[i].y80, 5e-4);
        EXPECT_NEAR(full[i].field.x, kTable[i].x105, 1e-9);
        EXPECT_NEAR(full[i].field.y, kTable[i].y105, 1e-9);
    }
}

// 60 / 8 = 7.5 m is below 9.15 m and wins; at 80 m an eighth would be 10 m, so the table above
// keeps 9.15.
TEST(FieldLandmarks, ShortPitchUsesEighthOfLengthForCircle) {
    const auto spot = pitch::field_landmark_point({60, 40}, "Center spot");
    const auto near = pitch::field_landmark_point({60, 40}, "Center circle: near side");
    const auto far = pitch::field_landmark_point({60, 40}, "Center circle: far side");
    ASSERT_TRUE(spot && near && far);
    EXPECT_DOUBLE_EQ(spot->y - near->y, 7.5);
    EXPECT_DOUBLE_EQ(far->y - spot->y, 7.5);
}

TEST(FieldLandmarks, WideShortPitchCapsAreaExtents) {
    // 0.85 x 35 = 29.75 m instead of 38.38 m; 0.45 x 35 = 15.75 m instead of 17.45 m.
    const auto pa_near =
        pitch::field_landmark_point({100, 35}, "Left penalty area: near field corner");
    const auto pa_far =
        pitch::field_landmark_point({100, 35}, "Right penalty area: far field corner");
    const auto ga_near =
        pitch::field_landmark_point({100, 35}, "Left goal area: near field corner");
    const auto ga_far = pitch::field_landmark_point({100, 35}, "Right goal area: far field corner");
    ASSERT_TRUE(pa_near && pa_far && ga_near && ga_far);
    // Only the widths are capped: (35 - 29.75) / 2 = 2.625, while the depth below still scales
    // with the length.
    EXPECT_NEAR(pa_near->y, 2.625, 1e-9);
    EXPECT_NEAR(pa_far->y, 32.375, 1e-9);
    EXPECT_NEAR(pa_near->x, 16.5 * 100 / 105, 1e-9);
    EXPECT_NEAR(pa_far->x, 100 - 16.5 * 100 / 105, 1e-9);
    EXPECT_NEAR(ga_near->y, (35 - 15.75) / 2, 1e-9);
    EXPECT_NEAR(ga_far->y, (35 + 15.75) / 2, 1e-9);
}

TEST(FieldLandmarks, UnknownNameHasNoPoint) {
    EXPECT_FALSE(pitch::field_landmark_point({80, 50}, "Corner flag"));
    EXPECT_FALSE(pitch::field_landmark_point({80, 50}, "near-left corner"));  // names are exact
}

// The three are the centre spot and the two penalty spots. The word may stand anywhere in the
// name, or alone, but must be unbroken.
TEST(FieldLandmarks, SpotNamesAreCaseInsensitive) {
    int spots = 0;
    for (const auto& lm : get_field_landmarks({80, 50})) spots += pitch::is_spot_name(lm.name);
    EXPECT_EQ(spots, 3);
    EXPECT_TRUE(pitch::is_spot_name("CENTER SPOT"));
    EXPECT_TRUE(pitch::is_spot_name("sPoT"));
    EXPECT_FALSE(pitch::is_spot_name("Far-left corner"));
    EXPECT_FALSE(pitch::is_spot_name("sp ot"));
}

}  // namespace
