/*
 * Checks the JSON text in which the queue's frame states are saved, and what reading makes of
 * good, sparse and damaged input. One sample snapshot feeds both directions: its text is compared
 * with a fixed golden string, and it is written and read back field by field. Converting a single
 * frame throws std::runtime_error with a reason, while reading a whole file logs that reason,
 * skips the frame and goes on. A file that could not be used in full is renamed, and the tests
 * follow this through the captured log lines, the warning text and the names left in the folder.
 */
#include "video/queue_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "io/files.hpp"
#include "support/capture_diag.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

// The file as the video queue writes it: its text, through the atomic writer.
void write_queue_file(const fs::path& file, const std::optional<fs::path>& video_path,
                      const std::vector<video::QueueEntry>& entries) {
    // A missing target folder surfaces here as std::runtime_error, which the last test relies on.
    io::write_file_atomically(file, video::queue_file_text(video_path, entries));
}
using model::FrameSnapshot;
using video::QueueEntry;
using ojson = nlohmann::ordered_json;

// The first player has its optional members filled and the second little more than a foot, so both
// the written and the left-out forms appear in the text. The fractions (0.875, 30.25, 8.25) are
// exact in binary, which lets the round trip compare with plain equality.
FrameSnapshot sample_snapshot() {
    FrameSnapshot s;
    people::Player a;
    a.id = 3;
    a.foot = {100, 200};
    a.role = "team_a";
    a.label = "7";
    a.team_color = people::Bgr{10, 20, 30};
    a.color_label = "red";
    a.color_bgr = people::Bgr{1, 2, 3};  // never stored
    a.conf = 0.875;
    a.carried_over = true;
    a.field_xy_override = cv::Point2d(12.5, 30.25);
    a.bbox = people::Box{85, 140, 115, 200};
    a.torso = people::Box{90, 150, 110, 180};
    people::Player b;
    b.foot = {5, 6};
    s.players = {a, b};
    // The pair is given as field, then image; the file writes them the other way round.
    s.landmarks.set("Centre spot", {cv::Point2d(40, 25), cv::Point2d(640.5, 360.25)});
    s.homography = cv::Matx33d(1, 0.5, 0, 0, 2, -3.25, 0, 0, 1);
    s.src_quad = std::vector<cv::Point2f>{{1.5f, 2}, {3, 4}, {5, 6}, {7, 8.25f}};
    s.plane_size = cv::Size2d(960, 600);
    // Only one end is set, so the text must show a null for the other.
    s.arrow_positions.a = cv::Point2d(10, 20);
    s.ghosts.push_back(model::Ghost{});              // never stored
    s.prev_overlay = "data:image/jpeg;base64,AAAA";  // never stored
    // One above the highest id in use (3), so reading has no cause to raise it.
    s.next_id = 4;
    s.dismissed = {{3.5, 60.25}};
    return s;
}

// Compared character for character: indentation of one space, member order, and "1.0" for a
// floating-point number against "100" for an integer. Some absent values are written as null
// (label, homography, src_quad, plane_size), others are left out (bbox, torso, field_xy_override,
// dismissed). Changing any of this changes the files on disk.
const char* kGolden = R"({
 "version": 1,
 "video_path": "/clips/match.mp4",
 "frames": {
  "/frames/frame_0001000.jpg": {
   "players": [
    {
     "id": 3,
     "foot": [
      100,
      200
     ],
     "role": "team_a",
     "label": "7",
     "team_color": [
      10,
      20,
      30
     ],
     "color_label": "red",
     "conf": 0.875,
     "carried_over": true,
     "field_xy_override": [
      12.5,
      30.25
     ],
     "bbox": [
      85,
      140,
      115,
      200
     ],
     "torso": [
      90,
      150,
      110,
      180
     ]
    },
    {
     "id": 0,
     "foot": [
      5,
      6
     ],
     "role": "unknown",
     "label": null,
     "team_color": [
      60,
      180,
      60
     ],
     "color_label": "unknown",
     "conf": 1.0,
     "carried_over": false
    }
   ],
   "landmarks": {
    "Centre spot": {
     "image": [
      640.5,
      360.25
     ],
     "field": [
      40.0,
      25.0
     ]
    }
   },
   "homography": [
    [
     1.0,
     0.5,
     0.0
    ],
    [
     0.0,
     2.0,
     -3.25
    ],
    [
     0.0,
     0.0,
     1.0
    ]
   ],
   "src_quad": [
    [
     1.5,
     2.0
    ],
    [
     3.0,
     4.0
    ],
    [
     5.0,
     6.0
    ],
    [
     7.0,
     8.25
    ]
   ],
   "plane_size": [
    960.0,
    600.0
   ],
   "arrow_positions": {
    "a": [
     10.0,
     20.0
    ],
    "b": null
   },
   "_next_id": 4,
   "dismissed": [
    [
     3.5,
     60.25
    ]
   ]
  },
  "/frames/\u00e9t\u00e9/frame_0002000.jpg": {
   "players": [],
   "landmarks": {},
   "homography": null,
   "src_quad": null,
   "plane_size": null,
   "arrow_positions": {
    "a": null,
    "b": null
   },
   "_next_id": 0
  }
 }
})";

TEST(QueueFile, ExactMemberOrderAndLayout) {
    std::vector<QueueEntry> entries{
        {"/frames/frame_0001000.jpg", sample_snapshot()},
        {"/frames/\xc3\xa9t\xc3\xa9/frame_0002000.jpg", FrameSnapshot{}}};
    EXPECT_EQ(video::queue_file_text(fs::path("/clips/match.mp4"), entries), kGolden);
}

TEST(QueueFile, RoundTripKeepsEverythingStored) {
    test_support::TempDir dir;
    const fs::path file = dir.path() / "queue_state.json";
    // A key with non-ASCII letters must come back as the same bytes after being escaped in the
    // file, or the state would no longer match its frame's path.
    const std::string key = "/frames/\xc3\xa9t\xc3\xa9/frame_0001000.jpg";
    write_queue_file(file, std::nullopt, {{key, sample_snapshot()}});

    std::vector<QueueEntry> back;
    // Capturing has to start before the read, since the log line is written during it.
    test_support::CaptureDiag cap;
    // The return value is the number of frames restored, the same number the log line gives.
    ASSERT_EQ(video::read_queue_file(file, back), 1);
    EXPECT_EQ(cap.lines(), std::vector<std::string>{
                               "[session] restored 1 frame state(s) from queue_state.json"});
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].first, key);
    const FrameSnapshot& s = back[0].second;
    const FrameSnapshot orig = sample_snapshot();
    ASSERT_EQ(s.players.size(), 2u);
    const auto& a = s.players[0];
    EXPECT_EQ(a.id, 3);
    EXPECT_EQ(a.foot, cv::Point(100, 200));
    EXPECT_EQ(a.role, "team_a");
    EXPECT_EQ(a.label, "7");
    EXPECT_EQ(a.team_color, (people::Bgr{10, 20, 30}));
    EXPECT_EQ(a.color_label, "red");
    // Set in the sample but not written, so it has to be empty after reading.
    EXPECT_FALSE(a.color_bgr);
    EXPECT_DOUBLE_EQ(*a.conf, 0.875);
    EXPECT_TRUE(a.is_carried_over());
    EXPECT_EQ(*a.field_xy_override, cv::Point2d(12.5, 30.25));
    EXPECT_EQ(a.bbox, orig.players[0].bbox);
    EXPECT_EQ(a.torso, orig.players[0].torso);
    // The bare player comes back with the defaults and boxes made
    // around its foot: 30 x 60 and 20 x 30 pixels.
    const auto& b = s.players[1];
    EXPECT_EQ(b.id, 0);
    EXPECT_EQ(b.role, "unknown");
    EXPECT_FALSE(b.label);
    EXPECT_FALSE(b.carried_over);
    // From foot (5, 6): x runs from 5 - 15 = -10 to 5 + 15 = 20, and y from 6 - 60 = -54 down to
    // the foot at 6. The box is not clipped to the image, hence the negative values.
    EXPECT_EQ(b.bbox, (people::Box{-10, -54, 20, 6}));
    // The torso is 10 to each side of the foot and ends 20 above it: y from -44 to -14.
    EXPECT_EQ(b.torso, (people::Box{-5, -44, 15, -14}));
    ASSERT_EQ(s.landmarks.size(), 1u);
    EXPECT_EQ(s.landmarks.find("Centre spot")->image, cv::Point2d(640.5, 360.25));
    EXPECT_EQ(s.landmarks.find("Centre spot")->field, cv::Point2d(40, 25));
    ASSERT_TRUE(s.homography);
    EXPECT_EQ(*s.homography, *orig.homography);  // homography and lens, exactly
    EXPECT_EQ(*s.src_quad, *orig.src_quad);
    EXPECT_EQ(*s.plane_size, cv::Size2d(960, 600));
    EXPECT_EQ(*s.arrow_positions.a, cv::Point2d(10, 20));
    EXPECT_FALSE(s.arrow_positions.b);
    EXPECT_EQ(s.next_id, 4);
    EXPECT_EQ(s.dismissed, std::vector<cv::Point2d>({{3.5, 60.25}}));
    // Ghosts and the overlay live in memory only.
    EXPECT_TRUE(s.ghosts.empty());
    EXPECT_FALSE(s.prev_overlay);
}

TEST(QueueFile, LensDistortionIsStoredBesideTheHomography) {
    test_support::TempDir dir;
    const fs::path file = dir.path() / "queue_state.json";
    FrameSnapshot bent = sample_snapshot();
    // Same matrix as the sample, now with a distortion fitted to an image size, so only the lens
    // part differs from the plain case.
    const pitch::CameraModel camera(bent.homography->homography(),
                                    pitch::LensDistortion::for_image({3072, 1728}, -0.29));
    bent.homography = camera;
    write_queue_file(file, std::nullopt, {{"/frames/a.jpg", bent}});
    const std::string text = video::queue_file_text(std::nullopt, {{"/frames/a.jpg", bent}});
    EXPECT_LT(text.find("\"homography\""), text.find("\"lens_distortion\""));
    std::vector<QueueEntry> back;
    test_support::CaptureDiag cap;
    ASSERT_EQ(video::read_queue_file(file, back), 1);
    ASSERT_TRUE(back[0].second.homography);
    // Equality covers matrix and lens together, so a distortion lost or rounded on the way through
    // the file would fail here.
    EXPECT_EQ(*back[0].second.homography, camera);
    // A frame written without it (the older layout) reads as a plain homography.
    EXPECT_EQ(video::queue_file_text(std::nullopt, {{"/frames/a.jpg", sample_snapshot()}})
                  .find("lens_distortion"),
              std::string::npos);
}

TEST(QueueFile, ReadingAppliesDefaults) {
    // Each player leaves out different members, and the frame has no landmarks, homography or
    // counter at all. None of that may refuse the frame; only id and foot are required of a
    // player.
    const ojson frame = ojson::parse(R"({"players": [
        {"id": 0, "foot": [10, 20], "label": ""},
        {"id": 1, "foot": [30.9, -4.9], "carried_over": false},
        {"id": 2, "foot": [0, 0], "team_color": [300, -5, 7]}],
      "plane_size": []})");
    const FrameSnapshot s = video::snap_from_json(frame);
    ASSERT_EQ(s.players.size(), 3u);
    EXPECT_FALSE(s.players[0].label);  // empty label counts as none
    EXPECT_EQ(s.players[0].team_color, people::DEFAULT_TEAM_COLOR);
    EXPECT_EQ(s.players[0].color_label, "unknown");
    EXPECT_DOUBLE_EQ(*s.players[0].conf, 1.0);
    EXPECT_EQ(s.players[1].foot, cv::Point(30, -4));  // truncated toward zero
    EXPECT_FALSE(s.players[1].carried_over);
    // Colour channels are clamped to 0..255: 300 becomes 255 and -5 becomes 0.
    EXPECT_EQ(s.players[2].team_color, (people::Bgr{255, 0, 7}));
    EXPECT_EQ(s.next_id, 3);  // no "_next_id": continue at the number of players
    // An empty list counts as no size instead of an error.
    EXPECT_FALSE(s.plane_size);
    EXPECT_FALSE(s.homography);
    EXPECT_TRUE(s.landmarks.empty());
}

TEST(QueueFile, NextIdNeverRepeatsAnIdOnTheFrame) {
    const ojson frame =
        ojson::parse(R"({"players": [{"id": 0, "foot": [1, 1]}, {"id": 7, "foot": [2, 2]}],
                                         "_next_id": 2})");
    // The stored counter 2 is behind the highest id 7, so it moves to 7 + 1 = 8. Left at 2, the
    // sixth player added would get 7 a second time.
    EXPECT_EQ(video::snap_from_json(frame).next_id, 8);
}

TEST(QueueFile, UnconvertibleFramesAreRejectedWithTheReason) {
    // The second text is a word the error message must contain, so that the log names the member
    // at fault. 1e300 is a valid JSON number but does not fit a pixel coordinate, so a foot with
    // it is refused, unlike an id of that size, which is renumbered.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {R"({"players": [{"foot": [1, 2]}]})", "id"},
        {R"({"players": [{"id": 1}]})", "foot"},
        {R"({"players": [{"id": 1, "foot": [1]}]})", "foot"},
        {R"({"players": [{"id": 1, "foot": [1e300, 2]}]})", "foot"},
        {R"({"players": [{"id": "one", "foot": [1, 2]}]})", "id"},
        {R"({"players": [{"id": 1, "foot": [1, 2], "bbox": [1, 2, 3]}]})", "bbox"},
        {R"({"players": {}})", "players"},
        {R"({"homography": [[1, 0, 0], [0, 1, 0]]})", "homography"},
        {R"({"landmarks": {"Centre spot": {"image": [1, 2]}}})", "Centre spot"},
        {R"({"arrow_positions": {"a": "left"}})", "arrow"},
        {R"({"dismissed": [[1, 2], [3]]})", "dismissed"},
        {R"([1, 2])", "object"},
    };
    for (const auto& [text, needle] : cases) {
        try {
            video::snap_from_json(ojson::parse(text));
            // Reached only when the conversion did not throw.
            ADD_FAILURE() << "accepted " << text;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(needle), std::string::npos)
                << text << " -> " << e.what();
        }
    }
}

// Binary mode keeps the bytes as given, and the stream closes at the end of the statement, so the
// text is complete on disk before anything reads it. Earlier contents are replaced.
void write_text(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

TEST(QueueFile, BrokenFilesAreKeptBesideAndSayWhy) {
    test_support::TempDir dir;
    const fs::path file = dir.path() / "queue_state.json";
    std::vector<QueueEntry> good{{"/f/frame_0000500.jpg", sample_snapshot()},
                                 {"/f/frame_0001000.jpg", sample_snapshot()}};
    const std::string full = video::queue_file_text(fs::path("/v.mp4"), good);
    // Valid text with a single number spoiled: 1e400 is above the largest double, about 1.8e308,
    // so the parser itself fails.
    std::string overflowing = full;
    const std::string conf = "\"conf\": 1.0";
    // Without a match the replace below would get npos as its position and throw, so a changed
    // number format stops the test here with a clear message.
    ASSERT_NE(overflowing.find(conf), std::string::npos);
    overflowing.replace(overflowing.find(conf), conf.size(), "\"conf\": 1e400");
    // The rest of the new name varies from run to run, so only the start can be compared.
    const std::string kept = "[session] kept the damaged queue file as queue_state.damaged-*";

    struct Case {
        const char* name;
        std::string text;
        // Expected both as the return value and as the number of entries handed back.
        int loaded;
        std::vector<std::string> lines;  // exact, or a prefix when ending in '*'
        bool set_aside;                  // moved to a damaged-… name, never to be overwritten
    };
    // Text that does not parse, a wrong or missing version and a top level that is no object load
    // nothing and are set aside. Null frames are merely an empty queue, and the file keeps its
    // name. With one bad frame the good one still loads, yet the whole file is set aside, since it
    // holds the only copy of the frame that was skipped. The line about keeping the file comes
    // last.
    const std::vector<Case> cases = {
        {"truncated in the middle",
         full.substr(0, full.size() / 2),
         0,
         {"[session] load failed: not valid JSON: *", kept},
         true},
        {"empty file", "", 0, {"[session] load failed: the file is empty", kept}, true},
        {"a number beyond doubles",
         overflowing,
         0,
         {"[session] load failed: not valid JSON: number overflow parsing '1e400'", kept},
         true},
        {"nested 90,000 deep",
         R"({"version": 1, "frames": {"/f/a.jpg": {"players": )" + std::string(90'000, '[') +
             std::string(90'000, ']') + "}}}",
         0,
         {"[session] load failed: nests deeper than 64 levels", kept},
         true},
        {"version 2", R"({"version": 2, "frames": {"/f/a.jpg": {}}})", 0, {kept}, true},
        {"no version", R"({"frames": {"/f/a.jpg": {}}})", 0, {kept}, true},
        {"top level is a list", "[1, 2]", 0, {kept}, true},
        {"frames null",
         R"({"version": 1, "frames": null})",
         0,
         {"[session] restored 0 frame state(s) from queue_state.json"},
         false},
        {"one bad frame",
         R"({"version": 1, "frames": {"/f/a.jpg": {"players": [{"id": 1}]}, "/f/b.jpg": {}}})",
         1,
         {"[session] skipping /f/a.jpg: *",
          "[session] restored 1 frame state(s) from queue_state.json", kept},
         true},
    };
    for (const auto& c : cases) {
        // Each case starts with an empty folder; a file set aside by the case before would upset
        // the count of names below.
        for (const auto& name : test_support::names_in(dir.path())) fs::remove(dir.path() / name);
        write_text(file, c.text);
        std::vector<QueueEntry> out;
        std::string warning;
        test_support::CaptureDiag cap;
        EXPECT_EQ(video::read_queue_file(file, out, &warning), c.loaded) << c.name;
        EXPECT_EQ(out.size(), static_cast<std::size_t>(c.loaded)) << c.name;
        const auto lines = cap.lines();
        // Stops before the loop, which uses the same index for both lists.
        ASSERT_EQ(lines.size(), c.lines.size()) << c.name << ": " << cap.text();
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const std::string& want = c.lines[i];
            if (!want.empty() && want.back() == '*') {
                // Searching backwards from position 0 can match only at the start, so this is a
                // test for the prefix without its '*'.
                EXPECT_EQ(lines[i].rfind(want.substr(0, want.size() - 1), 0), 0u)
                    << c.name << ": " << lines[i];
                EXPECT_GT(lines[i].size(), want.size()) << c.name << ": the reason is missing";
            } else {
                EXPECT_EQ(lines[i], want) << c.name;
            }
        }
        const auto names = test_support::names_in(dir.path());
        // A single name means the damaged file was moved, not copied, and that nothing new was
        // written in its place.
        ASSERT_EQ(names.size(), 1u) << c.name;
        if (c.set_aside) {
            // The work stays on disk under the new name, and the page is told where.
            EXPECT_EQ(names[0].rfind("queue_state.damaged-", 0), 0u) << names[0];
            EXPECT_EQ(test_support::slurp(dir.path() / names[0]), c.text) << c.name;
            EXPECT_NE(warning.find(names[0]), std::string::npos) << c.name << ": " << warning;
        } else {
            EXPECT_EQ(names[0], "queue_state.json") << c.name;
            EXPECT_EQ(warning, "") << c.name;
        }
    }
    // A missing file is the normal state of a new video: silent.
    fs::remove_all(dir.path());
    fs::create_directories(dir.path());
    std::vector<QueueEntry> out;
    test_support::CaptureDiag cap;
    EXPECT_EQ(video::read_queue_file(file, out), 0);
    EXPECT_TRUE(cap.lines().empty());
}

TEST(QueueFile, TwoDamagedFilesInOneSecondKeepBoth) {
    test_support::TempDir dir;
    const fs::path file = dir.path() / "queue_state.json";
    std::vector<QueueEntry> out;
    test_support::CaptureDiag cap;
    // The first two do not parse and the third has an unknown version, so both ways of refusing a
    // file are covered. Each read moves the file away and frees its name for the next round, and
    // the new names must differ even when the clock has not moved on.
    for (const char* text : {"{", "[", "{\"version\": 7}"}) {
        write_text(file, text);
        video::read_queue_file(file, out);
    }
    const auto names = test_support::names_in(dir.path());
    ASSERT_EQ(names.size(), 3u);
    std::set<std::string> contents;
    for (const auto& n : names) contents.insert(test_support::slurp(dir.path() / n));
    // Comparing contents as a set leaves the order of the names open, and three different texts
    // show that no kept file replaced another.
    EXPECT_EQ(contents, (std::set<std::string>{"{", "[", "{\"version\": 7}"}));
}

TEST(QueueFile, IdsOutOfRangeOrRepeatedAreRenumbered) {
    // Every player must stay reachable by its id, and the counter must never wrap.
    const auto snap = video::snap_from_json(nlohmann::ordered_json::parse(R"({"players": [
        {"id": 3000000000, "foot": [1, 2]}, {"id": -4, "foot": [3, 4]},
        {"id": 5, "foot": [5, 6]}, {"id": 5, "foot": [7, 8]}, {"id": 1e300, "foot": [9, 9]}],
        "_next_id": 2147483647})"));
    // Four of the five ids need a new number: 3000000000 is above the int limit of 2147483647, -4
    // is negative, the second 5 is a repeat and 1e300 fits no integer. The stored counter is the
    // int limit itself, so adding one to it would overflow.
    std::set<int> ids;
    for (const auto& p : snap.players) {
        ASSERT_TRUE(p.id);
        // Far below the top of int: later ids never wrap to negative.
        EXPECT_GE(*p.id, 0);
        // The margin of 5 is the number of players in the text: even numbering on from the
        // maximum, each needs at most one new id.
        EXPECT_LE(*p.id, model::MAX_PLAYER_ID + 5);
        ids.insert(*p.id);
    }
    // The set drops repeats, so equal sizes mean that no two players share an id.
    EXPECT_EQ(ids.size(), snap.players.size());
    EXPECT_EQ(snap.players[2].id, 5);  // a valid id is kept
    // The last element of the ordered set is the highest id in use; the counter has to lie above
    // it so the next player gets a free one.
    EXPECT_GT(snap.next_id, *ids.rbegin());
    EXPECT_LE(snap.next_id, model::MAX_PLAYER_ID + 5);
}

TEST(QueueFile, HugeTextsInARecordRefuseTheFrame) {
    // One byte over the limit, the smallest size that must be refused.
    const std::string big(video::MAX_RECORD_TEXT_BYTES + 1, 'x');
    // Each variant is valid except for one long text. It is neither cut short nor dropped: the
    // whole frame is refused.
    for (const std::string& player :
         {R"({"id": 1, "foot": [1, 2], "label": ")" + big + R"("})",
          R"({"id": 1, "foot": [1, 2], "role": ")" + big + R"("})",
          R"({"id": 1, "foot": [1, 2], "color_label": ")" + big + R"("})"}) {
        const auto j = nlohmann::ordered_json::parse(R"({"players": [)" + player + "]}");
        EXPECT_THROW(video::snap_from_json(j), std::runtime_error);
    }
    // Here the long text is the landmark's name, a key and not a value, and the same limit holds
    // for it.
    const auto lm = nlohmann::ordered_json::parse(R"({"landmarks": {")" + big +
                                                  R"(": {"image": [1, 2], "field": [3, 4]}}})");
    EXPECT_THROW(video::snap_from_json(lm), std::runtime_error);
}

TEST(QueueFile, WritingReplacesTheFileWholeAndReadable) {
    test_support::TempDir dir;
    const fs::path file = dir.path() / "queue_state.json";
    write_text(file, "old contents");
    // The mode of a new file depends on the process-wide mask. Fixing it at 022 makes the result
    // 0666 without 022, which is 0644, whatever the user has set; it is put back right after the
    // write.
    const ::mode_t old_mask = ::umask(022);
    write_queue_file(file, std::nullopt, {{"/f/frame_1.jpg", sample_snapshot()}});
    ::umask(old_mask);
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    // The old text must be gone completely, with no tail left behind the new one.
    EXPECT_EQ(text.str(),
              video::queue_file_text(std::nullopt, {{"/f/frame_1.jpg", sample_snapshot()}}));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // Masking with 0777 removes the file type bits. A temporary file created for its owner alone
    // and renamed without widening its mode would show 0600 here.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // Nothing but the file itself is left in the folder.
    int files = 0;
    // A temporary file forgotten by the atomic writer would be counted as a second one.
    for (const auto& e : fs::directory_iterator(dir.path())) files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 1);
    // A folder that does not exist is a failure with a reason, and the
    // previous file elsewhere is untouched.
    EXPECT_THROW(write_queue_file(dir.path() / "gone" / "queue_state.json", std::nullopt, {}),
                 std::runtime_error);
}

}  // namespace
