// The user's settings file: where it lives, what it holds, and what happens
// to a file that is not a usable settings file.
#include "io/settings_file.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using test_support::slurp;
using test_support::TempDir;

namespace {

// The temporary stream closes at the end of the statement, so the text has reached the file before
// the caller reads it.
void write_text(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

// Sets an environment variable for one scope.
class ScopedEnv {
  public:
    // A null value removes the variable for the scope, which is a different case from setting it
    // to "".
    ScopedEnv(const char* name, const char* value) : name_(name) {
        // Copied at once, because setenv may invalidate the pointer that getenv returned.
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    // A copy would restore the variable a second time, at the end of its own scope.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    // Not owned: the name has to outlive the object, as the string literals passed here do.
    const char* name_;
    // Empty when the variable was not set before, so that the destructor unsets it instead of
    // leaving it as "".
    std::optional<std::string> old_;
};

}  // namespace

TEST(SettingsFile, LivesInTheUsersConfigurationFolder) {
    {
        ScopedEnv xdg("XDG_CONFIG_HOME", "/somewhere/config");
        EXPECT_EQ(io::settings_file_path(),
                  fs::path("/somewhere/config/spotgrammer/settings.json"));
    }
    // A relative XDG_CONFIG_HOME is no folder to rely on: the home's .config.
    for (const char* v : {"relative/config", "", static_cast<const char*>(nullptr)}) {
        // Relative, empty and unset must all lead to the same fallback. The end of each round
        // restores the variable before the next value is tried.
        ScopedEnv xdg("XDG_CONFIG_HOME", v);
        const fs::path p = io::settings_file_path();
        EXPECT_EQ(p.filename(), "settings.json") << (v ? v : "(unset)");
        EXPECT_EQ(p.parent_path().filename(), "spotgrammer");
        EXPECT_EQ(p.parent_path().parent_path().filename(), ".config");
        EXPECT_TRUE(p.is_absolute());
    }
}

TEST(SettingsFile, WhatIsWrittenIsReadBack) {
    TempDir dir;
    // Neither "new" nor "folder" exists yet, so the write has to create both.
    const fs::path file = dir.path() / "new" / "folder" / "settings.json";
    EXPECT_FALSE(io::read_settings_file(file).settings) << "no file yet: nothing, and no complaint";
    EXPECT_FALSE(io::read_settings_file(file).problem);

    // The null and the false are there on purpose: a key with such a value must come back as it
    // was, not be dropped as if it were absent.
    const nlohmann::json s = {{"team_a", "red"},
                              {"per_team", 11},
                              {"ref_color", nullptr},
                              {"pitch_w", 105},
                              {"enhance", false}};
    io::write_settings_file(file, s);
    const io::SettingsRead back = io::read_settings_file(file);
    ASSERT_TRUE(back.settings);
    EXPECT_EQ(*back.settings, s);
    EXPECT_FALSE(back.problem);
    // Parsed directly, because the read above hands back just the inner settings and not the
    // format and version stored around them.
    const nlohmann::json doc = nlohmann::json::parse(slurp(file));
    EXPECT_EQ(doc["format"], io::SETTINGS_FORMAT);
    EXPECT_EQ(doc["version"], io::SETTINGS_VERSION);
}

TEST(SettingsFile, AFileThatIsNotUsableGivesTheDefaultsAndIsKeptAside) {
    struct Case {
        const char* what;
        std::string text;
        const char* why;
    };
    // Well-formed JSON of 70 levels, so that the refusal comes from the nesting bound and not from
    // the syntax.
    const std::string deep = std::string(70, '[') + std::string(70, ']');
    // Each why is a fragment of the expected message, so the rest of the wording may change. The
    // last text is valid JSON too: the blanks alone pass the size bound by 10 bytes.
    const std::vector<Case> cases = {
        {"cut off", R"({"format": "spotgrammer-settings", "version": 1, "settings": {"team_a": )",
         "not valid JSON"},
        {"not JSON at all", "team_a = red\n", "not valid JSON"},
        {"empty", "", "empty"},
        {"another program's", R"({"theme": "dark", "settings": {"team_a": "red"}})",
         "not a Spotgrammer settings file"},
        {"a list", R"([1, 2, 3])", "not a Spotgrammer settings file"},
        {"settings not a record",
         R"({"format": "spotgrammer-settings", "version": 1, "settings": [1]})",
         "not a Spotgrammer settings file"},
        {"from a newer program",
         R"({"format": "spotgrammer-settings", "version": 7, "settings": {}})", "newer"},
        {"nested deep", deep, "nests deeper than"},
        {"far too large", std::string(io::SETTINGS_MAX_BYTES + 10, ' ') + "{}", "more than the"},
    };
    for (const auto& c : cases) {
        // A new folder for each case, so that a settings.json.old found below can only come from
        // this case.
        TempDir dir;
        const fs::path file = dir.path() / "settings.json";
        write_text(file, c.text);
        const io::SettingsRead r = io::read_settings_file(file);
        EXPECT_FALSE(r.settings) << c.what;
        ASSERT_TRUE(r.problem) << c.what;
        EXPECT_NE(r.problem->find(c.why), std::string::npos) << c.what << ": " << *r.problem;
        EXPECT_NE(r.problem->find("default match settings"), std::string::npos) << *r.problem;
        EXPECT_NE(r.problem->find("settings.json.old"), std::string::npos) << *r.problem;
        // What it held is kept, and the next write starts a good file.
        EXPECT_FALSE(fs::exists(file)) << c.what;
        // The bytes set aside must be exactly those written, even for the empty and the oversized
        // file.
        EXPECT_EQ(slurp(dir.path() / "settings.json.old"), c.text) << c.what;
        io::write_settings_file(file, {{"team_a", "red"}});
        EXPECT_TRUE(io::read_settings_file(file).settings) << c.what;
    }
}

TEST(SettingsFile, AFolderInItsPlaceIsReportedAndLeftAlone) {
    TempDir dir;
    const fs::path file = dir.path() / "settings.json";
    // The inner folder makes the place non-empty and shows afterwards that the content was not
    // touched.
    fs::create_directories(file / "inside");
    const io::SettingsRead r = io::read_settings_file(file);
    EXPECT_FALSE(r.settings);
    ASSERT_TRUE(r.problem);
    EXPECT_NE(r.problem->find("not a regular file"), std::string::npos) << *r.problem;
    EXPECT_TRUE(fs::is_directory(file / "inside"));
    // Writing must fail as well, rather than put a file in the folder's place.
    EXPECT_THROW(io::write_settings_file(file, nlohmann::json::object()), std::runtime_error);
}
