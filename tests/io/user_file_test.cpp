// Files the user names are read only when they are plain files of a sane
// size, and JSON from any of them only within one nesting bound.
#include "io/user_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using test_support::TempDir;

namespace {
std::string refusal_of(const fs::path& p, std::uint64_t cap = 1 << 20) {
    try {
        io::read_user_file(p, cap, "a test file");
    } catch (const io::UserFileError& e) {
        return e.what();
    }
    return "";
}

std::string json_refusal(const std::string& text) {
    try {
        io::parse_json_text(text);
    } catch (const io::UserFileError& e) {
        return e.what();
    }
    return "";
}
}  // namespace

TEST(UserFile, OnlyPlainFilesWithinTheCapAreRead) {
    TempDir dir;
    const fs::path plain = dir.path() / "plain.json";
    std::ofstream(plain) << "{\"a\": 1}";
    EXPECT_EQ(io::read_user_file(plain, 100), "{\"a\": 1}");
    const fs::path fifo = dir.path() / "fifo.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path big = dir.path() / "big.json";
    { std::ofstream(big) << ""; }
    fs::resize_file(big, (std::uint64_t(3) << 30) / 2);  // sparse: 1.5 GiB on no disk
    const fs::path link = dir.path() / "link.json";
    fs::create_symlink(plain, link);

    struct Case {
        fs::path path;
        std::string refusal;  // empty: read
    };
    const Case cases[] = {
        {link, ""},  // a link to a plain file is that file
        {dir.path() / "missing.json", "No such file or directory"},
        {dir.path(), "not a regular file (a folder)"},
        {fifo, "not a regular file (a FIFO)"},
        {"/dev/null", "not a regular file (a character device)"},
        {big, "the file is 1.5 GiB (1610612736 bytes), more than the 1.0 MiB a test file may have"},
    };
    for (const auto& c : cases) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(refusal_of(c.path), c.refusal) << c.path;
        // None of them may wait for a writer.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << c.path;
    }
    // The transport's own input (a pipe or a terminal) is never read as a file.
    EXPECT_NE(refusal_of("/dev/stdin"), "");
}

TEST(UserFile, JsonTextIsBoundedInDepthAndSaysWhatIsWrong) {
    const std::string at_limit =
        std::string(io::MAX_JSON_DEPTH, '[') + std::string(io::MAX_JSON_DEPTH, ']');
    EXPECT_EQ(json_refusal(at_limit), "");
    struct Case {
        std::string text, refusal;
    };
    const Case cases[] = {
        {"[" + at_limit + "]", "nests deeper than 64 levels"},
        // The probe's session file: 90,000 levels inside an ignored key.
        {R"({"image": "a.jpg", "x": )" + std::string(90'000, '[') + std::string(90'000, ']') + "}",
         "nests deeper than 64 levels"},
        {"", "the file is empty"},
        {" \n", "the file is empty"},
        {R"({"frames": {)",
         "not valid JSON: parse error at line 1, column 13: syntax error while parsing object "
         "key - unexpected end of input; expected string literal"},
        {R"({"conf": 1e400})", "not valid JSON: number overflow parsing '1e400'"},
        {R"({"a": "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["})", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(json_refusal(c.text), c.refusal) << c.text.substr(0, 40);
}

TEST(UserFile, NestingDepthSkipsBracketsInsideStrings) {
    struct Case {
        std::string text;
        std::size_t depth;
    };
    const Case cases[] = {
        {"", 0},
        {"1", 0},
        {"{}", 1},
        {R"({"a": [1, {"b": []}]})", 4},
        {R"({"a": "[[[[{{{{"})", 1},
        {R"({"a": "\"[[[", "b": [[]]})", 3},
        {R"({"a": "\\", "b": [[]]})", 3},  // an escaped backslash ends the escape
        {"]]]]{", 1},                      // stray closers do not go below zero
        {std::string(500, '[') + std::string(500, ']'), 500},
    };
    for (const auto& c : cases) EXPECT_EQ(io::nesting_depth(c.text, 1000), c.depth) << c.text;
    EXPECT_EQ(io::nesting_depth(std::string(500, '['), 10), 11u);
}
