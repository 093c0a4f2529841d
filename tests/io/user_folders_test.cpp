#include "io/user_folders.hpp"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace fs = std::filesystem;

// A video's or photo's stem names one folder below a user folder, never the
// folder itself or its parent.
TEST(UserFolders, FileStemIsOneFolderName) {
    const std::vector<std::pair<fs::path, fs::path>> cases = {
        {"/videos/match.mp4", "match"}, {"/videos/match.day1.mp4", "match.day1"},
        {"/videos/...mp4", "untitled"}, {"/videos/..mp4", "untitled"},
        {"/videos/.mp4", ".mp4"},  // a hidden file's stem is its whole name
        {"/videos/", "untitled"},       {"", "untitled"},
    };
    for (const auto& [file, folder] : cases) EXPECT_EQ(io::folder_name_for(file), folder) << file;
}
