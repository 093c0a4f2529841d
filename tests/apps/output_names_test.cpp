// Output names of a batch: no two photos share one.
#include "spotgram/output_names.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fs = std::filesystem;

TEST(OutputStems, PhotosOfOneStemAreNamedApartInOrder) {
    struct Case {
        std::vector<fs::path> photos;
        std::vector<std::string> stems;
    };
    const Case cases[] = {
        {{"x/a.jpg", "y/a.jpg"}, {"a", "a-2"}},
        {{"x/a.jpg", "y/a.png", "z/a.heic"}, {"a", "a-2", "a-3"}},
        // A photo named like a renamed one keeps its place; the later one moves on.
        {{"a-2.jpg", "x/a.jpg", "y/a.jpg"}, {"a-2", "a", "a-3"}},
        // The same file twice is one output, however it is written.
        {{"x/a.jpg", "x/../x/a.jpg", "y/a.jpg"}, {"a", "a", "a-2"}},
        {{"b.jpg", "c.jpg"}, {"b", "c"}},
    };
    for (const auto& c : cases) EXPECT_EQ(spotgram::output_stems(c.photos), c.stems);
}

TEST(OutputStems, AStemTooLongForItsOutputNamesIsCutAtACharacter) {
    const std::string ascii(251, 'n');
    std::string wide;
    for (int i = 0; i < 120; ++i) wide += "\u00e9";  // 240 bytes
    const auto stems = spotgram::output_stems({ascii + ".jpg", wide + ".jpg", ascii + ".png"});
    ASSERT_EQ(stems.size(), 3u);
    for (const auto& s : stems) {
        // "{stem}_pitchmask.jpg" with a "-N" still fits in a folder entry.
        EXPECT_LE(s.size() + 14, 255u) << s.size();
    }
    EXPECT_EQ(stems[0], ascii.substr(0, 233));
    EXPECT_EQ(stems[1].size() % 2, 0u);  // no half character
    EXPECT_EQ(stems[2], stems[0] + "-2");
}
