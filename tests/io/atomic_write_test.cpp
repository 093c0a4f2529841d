// Files that hold user work are replaced whole or not at all.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "io/files.hpp"
#include "support/file_size_limit.hpp"
#include "support/open_descriptors.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using test_support::names_in;
using test_support::open_descriptor_count;
using test_support::slurp;
using test_support::TempDir;

TEST(AtomicWrite, ReplacesTheFileReadableByOthersWithoutLeftovers) {
    TempDir dir;
    const fs::path file = dir.path() / "match.session.json";
    io::write_file_atomically(file, "old");
    io::write_file_atomically(file, "new contents");
    EXPECT_EQ(slurp(file), "new contents");
    // The folder listing shows that no temporary file outlives a successful write.
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"match.session.json"});
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask can only be read by setting it, so it is put back at once. With a mask of 022 the
    // expected mode is 0644, whereas a temporary file made by mkstemp starts out as 0600.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

TEST(AtomicWrite, FailedWriteKeepsOldFileAndClosesEverything) {
    TempDir dir;
    const fs::path file = dir.path() / "queue_state.json";
    io::write_file_atomically(file, "intact");
    // Counted after the first write, so a later difference can only come from the failing one.
    const int fds_before = open_descriptor_count();

    // A file-size limit makes the write of the temporary file fail half way.
    bool threw = false;
    // The 64 KiB of data cannot fit under the 4096-byte limit. The exception is caught inside the
    // callback, and the checks wait until the limited call has returned.
    test_support::with_file_size_limit(4096, [&] {
        try {
            io::write_file_atomically(file, std::string(64 * 1024, 'x'));
        } catch (const std::exception&) {
            threw = true;
        }
    });

    EXPECT_TRUE(threw);
    EXPECT_EQ(slurp(file), "intact");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"queue_state.json"});
    EXPECT_EQ(open_descriptor_count(), fds_before);
}

// The missing parent folder is reported, not created, and the failed attempt must not leave a
// descriptor open.
TEST(AtomicWrite, MissingFolderThrowsAndCreatesNothing) {
    TempDir dir;
    const int fds_before = open_descriptor_count();
    EXPECT_THROW(io::write_file_atomically(dir.path() / "gone" / "a.json", "x"),
                 std::runtime_error);
    EXPECT_FALSE(fs::exists(dir.path() / "gone"));
    EXPECT_EQ(open_descriptor_count(), fds_before);
}

TEST(AtomicWrite, StaleTemporariesOfTheSameFileGoOnTheNextWrite) {
    TempDir dir;
    const fs::path file = dir.path() / "queue_state.json";
    // The stream is a temporary that closes at the end of its statement, so its write cannot reset
    // the time set on the next line.
    auto make = [&](const std::string& name, std::chrono::seconds age) {
        std::ofstream(dir.path() / name) << "half";
        fs::last_write_time(dir.path() / name, fs::file_time_type::clock::now() - age);
    };
    // An hour past the threshold, so the time the test takes cannot matter.
    const auto old = io::STALE_TEMPORARY_AGE + std::chrono::seconds(3600);
    make(".queue_state.json.tmp-Ab12Cd", old);  // killed write: goes
    make(".queue_state.json.tmp-zzzzzz", old);  // goes
    make(".queue_state.json.tmp-young1",
         std::chrono::seconds(0));                // maybe still being written: stays
    make(".queue_state.json.tmp-toolong1", old);  // not our pattern: stays
    make(".other.json.tmp-Ab12Cd", old);          // another file's: stays
    make("queue_state.json.tmp-Ab12Cd", old);     // no leading dot: stays
    // The name fits the pattern with its six-character suffix, and the age set next is old enough,
    // so only being a folder protects it.
    fs::create_directory(dir.path() / ".queue_state.json.tmp-dir123");  // not a file: stays
    fs::last_write_time(dir.path() / ".queue_state.json.tmp-dir123",
                        fs::file_time_type::clock::now() - old);

    io::write_file_atomically(file, "{}");
    // Comparing the whole listing catches both a leftover that should have gone and a neighbour
    // that was wrongly removed.
    EXPECT_EQ(
        names_in(dir.path()),
        (std::vector<std::string>{".other.json.tmp-Ab12Cd", ".queue_state.json.tmp-dir123",
                                  ".queue_state.json.tmp-toolong1", ".queue_state.json.tmp-young1",
                                  "queue_state.json", "queue_state.json.tmp-Ab12Cd"}));
    EXPECT_EQ(slurp(file), "{}");
}

TEST(AtomicWrite, NamesUpToTheSystemLimitAreWritten) {
    TempDir dir;
    // 255 bytes: the longest name the folder takes, in ASCII and with
    // characters of two bytes cut in the middle of the temporary's name.
    for (const std::string& name :
         {std::string(255, 'a'), std::string(244, 'b'), std::string(1, 'c') + [] {
              std::string s;
              for (int i = 0; i < 127; ++i) s += "\u00e9";
              return s;
          }()}) {
        const fs::path file = dir.path() / name;
        ASSERT_NO_THROW(io::write_file_atomically(file, "one")) << name.size();
        ASSERT_NO_THROW(io::write_file_atomically(file, "two")) << name.size();
        EXPECT_EQ(slurp(file), "two");
        fs::remove(file);
    }
    EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST(AtomicWrite, AWriterKilledHalfWayLeavesTheOldFileWhole) {
    TempDir dir;
    const fs::path file = dir.path() / "match.session.json";
    io::write_file_atomically(file, "the old session");
    // The process dies on the write that passes 4 kB, as a kill -9 would
    // end it: no handler runs, nothing is cleaned up.
    EXPECT_EXIT(
        {
            rlimit small{};
            ::getrlimit(RLIMIT_FSIZE, &small);
            small.rlim_cur = 4096;
            ::setrlimit(RLIMIT_FSIZE, &small);
            std::signal(SIGXFSZ, SIG_DFL);
            io::write_file_atomically(file, std::string(100'000, 'x'));
            std::exit(0);
        },
        testing::KilledBySignal(SIGXFSZ), "");
    EXPECT_EQ(slurp(file), "the old session");
}
