// The batch converter as a user runs it: the real program, the real person
// detector, real broadcast frames.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using test_support::slurp;

namespace {

// What one run left behind. A status of -1 means no exit code could be read, which no test here
// accepts, so a run that never started fails its checks.
struct CliRun {
    int status = -1;
    std::string out, err;
};

// Single quotes make the shell take s as one word, spaces included, which the folder "in photos"
// below needs. s itself must hold no single quote, as that would end the word early.
std::string q(const std::string& s) {
    return "'" + s + "'";
}

// Runs spotgram in `cwd` with its own HOME; standard error is a file, not a
// terminal, so only the specified lines appear there.
CliRun spotgram(const fs::path& cwd, const std::string& args) {
    // HOME lies inside the test's own folder, so a test can check afterwards that the program left
    // nothing there.
    const fs::path home = cwd / "home";
    fs::create_directories(home);
    const std::string exe = std::string(SPOTGRAM_BINARY_DIR) + "/apps/spotgram";
    // args goes in unquoted: it may hold several arguments, and callers wrap paths with q() where
    // needed. The redirections take effect after the cd, so cwd has to be absolute. Reading from
    // /dev/null keeps the program from waiting for input.
    const std::string cmd = "cd " + q(cwd.string()) + " && HOME=" + q(home.string()) + " " +
                            q(exe) + " " + args + " >" + q((cwd / "stdout.txt").string()) + " 2>" +
                            q((cwd / "stderr.txt").string()) + " </dev/null";
    // system() gives a wait status, not the exit code: on Linux an exit with 2 arrives as 512, and
    // WEXITSTATUS turns it back into 2.
    const int raw = std::system(cmd.c_str());
    CliRun r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = slurp(cwd / "stdout.txt");
    r.err = slurp(cwd / "stderr.txt");
    return r;
}

bool has(const std::string& text, const std::string& piece) {
    return text.find(piece) != std::string::npos;
}

const fs::path frames_dir() {
    return test_support::data_dir() / "dfl_players" / "images";
}

// A points sidecar for a whole 105 x 68 m pitch, from the frame's annotated
// homography (image pixels -> metres from the far-left corner, y towards the
// near touchline).
nlohmann::json sidecar_from_annotation(const std::string& image) {
    std::ifstream in(test_support::data_dir() / "dfl_players" / "annotations.json");
    const auto doc = nlohmann::json::parse(in);
    for (const auto& im : doc["images"]) {
        if (im["image"] != "images/" + image) continue;
        cv::Matx33d H;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                H(r, c) = im["homography_image_to_field_m"][r][c].get<double>();
        // The annotation leads from pixels to metres, but a sidecar needs the pixel of each known
        // corner, so the matrix is inverted.
        const cv::Matx33d inv = H.inv();
        nlohmann::json pts = nlohmann::json::array();
        // far-left, far-right, near-right, near-left
        for (const auto& m : {cv::Vec3d(0, 0, 1), cv::Vec3d(105, 0, 1), cv::Vec3d(105, 68, 1),
                              cv::Vec3d(0, 68, 1)}) {
            // A homography gives homogeneous coordinates; the pixel comes only after dividing by
            // the third one. A corner may land outside the frame, as nothing here limits it to the
            // picture.
            const cv::Vec3d p = inv * m;
            pts.push_back({p[0] / p[2], p[1] / p[2]});
        }
        // The landmark rectangle is the whole pitch, so its corners are the pitch corners, and
        // image_points must keep the order of the loop above. Each pair that starts with a string
        // becomes a key and its value, which makes this an object.
        return {{"pitch_size_m", {105, 68}},
                {"landmark_rect_m", {0, 0, 105, 68}},
                {"image_points", pts}};
    }
    // ADD_FAILURE marks the test as failed but does not leave it; the caller goes on with a null
    // JSON value.
    ADD_FAILURE() << "no annotation for " << image;
    return {};
}

// Number of players in the photo's [ok] line, or -1 without such a line; a check for >= 0 thus
// asks only that the photo was converted. The dots of the name are escaped, or "a.png" would also
// match "axpng".
int ok_count(const std::string& out, const std::string& name) {
    const std::regex re("\\[ok\\] " + std::regex_replace(name, std::regex("\\."), "\\.") +
                        ": (\\d+) players -> ");
    std::smatch m;
    return std::regex_search(out, m, re) ? std::stoi(m[1]) : -1;
}

}  // namespace

// Status 2 stands for a command line that was refused, as opposed to 1 for a run that failed later
// on; usage comes first on standard error and standard output stays empty.
TEST(SpotgramCli, BadArgumentsEndWithUsageAndStatusTwo) {
    test_support::TempDir tmp;
    struct Case {
        std::string args, message;
    };
    const Case cases[] = {
        {"", "spotgram: error: the following arguments are required: images"},
        {"a.jpg --per-team nine",
         "spotgram: error: argument --per-team: invalid int value: 'nine'"},
        {"a.jpg --refs 1.5", "spotgram: error: argument --refs: invalid int value: '1.5'"},
        {"a.jpg --ar-side left", "spotgram: error: argument --ar-side: invalid choice: 'left'"},
        {"a.jpg --bogus", "spotgram: error: unrecognized arguments: --bogus"},
        {"a.jpg --out", "spotgram: error: argument --out: expected one argument"},
    };
    for (const auto& c : cases) {
        const CliRun r = spotgram(tmp.path(), c.args);
        EXPECT_EQ(r.status, 2) << c.args;
        // rfind with position 0 can match only at the start, so this is a starts-with test.
        EXPECT_EQ(r.err.rfind("usage: spotgram", 0), 0u) << c.args << "\n" << r.err;
        EXPECT_TRUE(has(r.err, c.message)) << c.args << "\n" << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
    // Nothing was created for a rejected command line.
    EXPECT_FALSE(fs::exists(tmp.path() / "output"));
}

TEST(SpotgramCli, HelpAndVersion) {
    test_support::TempDir tmp;
    const CliRun help = spotgram(tmp.path(), "--help");
    EXPECT_EQ(help.status, 0);
    for (const char* text :
         {"usage: spotgram", "Apply CLAHE + saturation boost before analysis",
          "Color name for team A (e.g. 'green')", "Color name for team B (e.g. 'blue')",
          "Players per team (e.g. 9 for 9v9)",
          "Referee jersey color, e.g. 'yellow' (omit if no ref)",
          "Number of center referees on the pitch (0 or 1)",
          "Which sideline the AR is on (near=camera side)",
          "Number of assistant referees to include", "{near,far,none}", "[--no-pitch-search]",
          "do not look for the pitch's painted"})
        EXPECT_TRUE(has(help.out, text)) << text;
    const CliRun version = spotgram(tmp.path(), "--version");
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(std::regex_search(version.out, std::regex("^spotgram \\d+\\.\\d+\\.\\d+\n$")))
        << version.out;
}

TEST(SpotgramCli, OutputFolderThatCannotBeCreatedOrWritten) {
    test_support::TempDir tmp;
    // The temporary stream closes at the end of the statement, so the file is on disk before the
    // first run. Being a file, it cannot have a folder below it.
    std::ofstream(tmp.path() / "plain-file") << "x";
    const std::string photo = q((frames_dir() / "42ba34_1_5.jpg").string());
    struct Case {
        std::string out, message;
    };
    const Case cases[] = {
        {"plain-file/sub",
         "spotgram: error: cannot create output folder 'plain-file/sub': Not a directory"},
        // Even root cannot create files here.
        {"/proc", "spotgram: error: cannot write into output folder '/proc'"},
    };
    for (const auto& c : cases) {
        const CliRun r = spotgram(tmp.path(), photo + " --out " + q(c.out));
        EXPECT_EQ(r.status, 1) << c.out;
        EXPECT_TRUE(has(r.err, c.message)) << r.err;
        // The C++ runtime prints "terminate called" for an uncaught exception; the error has to be
        // reported by the program itself.
        EXPECT_FALSE(has(r.err, "terminate")) << r.err;
        EXPECT_FALSE(has(r.out, "[ok]")) << r.out;
    }
}

TEST(SpotgramCli, ConvertsRealFramesWithFormatDebugBrokenSidecarAndUnreadablePhoto) {
    test_support::TempDir tmp;
    const fs::path in = tmp.path() / "in photos";
    fs::create_directories(in);
    fs::copy_file(frames_dir() / "4b770a_1_4.jpg", in / "4b770a_1_4.jpg");
    std::ofstream(in / "broken.jpg") << "not a photo";
    fs::copy_file(frames_dir() / "40cd38_7_6.jpg", in / "40cd38_7_6.jpg");
    // Three image points instead of four.
    std::ofstream(in / "40cd38_7_6.jpg.points.json")
        << R"({"pitch_size_m": [105, 68], "landmark_rect_m": [0, 0, 105, 68], "image_points": [[0, 0], [1, 0], [1, 1]]})";

    // The unreadable photo stands between two good ones, so the results of the third show that the
    // batch went on past it. The output folder has two levels, neither of which exists yet.
    const CliRun r = spotgram(
        tmp.path(), q((in / "4b770a_1_4.jpg").string()) + " " + q((in / "broken.jpg").string()) +
                        " " + q((in / "40cd38_7_6.jpg").string()) +
                        " --out 'pdfs/new' --debug --team-a yellow --team-b red "
                        "--ref-color black --refs 1 --per-team 11");
    // A skipped photo and a rejected sidecar are no failures: the status is still 0.
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(std::regex_search(
        r.out, std::regex("^\\[detector\\] .+ combined \\(pose \\+ upper-body\\)\n")))
        << r.out;
    EXPECT_TRUE(has(r.err, "[skip] cannot read " + (in / "broken.jpg").string() + "\n")) << r.err;
    // The sidecar is found by the photo's full name plus .points.json and refused; the photo is
    // still converted, as its files below show.
    EXPECT_TRUE(
        has(r.err, "[warn] failed to load " + (in / "40cd38_7_6.jpg.points.json").string() + ": "))
        << r.err;
    EXPECT_TRUE(has(r.err, "image_points must be 4x2")) << r.err;
    // Skips and warnings stay off standard output, results off standard error.
    EXPECT_FALSE(has(r.out, "[skip]"));
    EXPECT_FALSE(has(r.out, "[warn]"));
    EXPECT_FALSE(has(r.out, "[calib]"));
    EXPECT_FALSE(has(r.err, "[ok]"));
    EXPECT_FALSE(has(r.err, "photo 1 of 3")) << "progress shown although standard error is a file";

    // The format keeps at most 11 + 11 + 1 people; both frames have a yellow or a red team.
    const int yellow_red = ok_count(r.out, "4b770a_1_4.jpg");
    const int red_black = ok_count(r.out, "40cd38_7_6.jpg");
    // A missing [ok] line gives -1 and so fails the lower bounds as well.
    EXPECT_GE(yellow_red, 10) << r.out;
    EXPECT_LE(yellow_red, 23);
    EXPECT_GE(red_black, 5) << r.out;
    EXPECT_LE(red_black, 23);
    EXPECT_TRUE(has(r.out, "-> 4b770a_1_4_spotgram.pdf\n"));

    const fs::path out = tmp.path() / "pdfs" / "new";
    for (const char* name :
         {"4b770a_1_4_spotgram.pdf", "4b770a_1_4_debug.jpg", "4b770a_1_4_pitchmask.jpg",
          "40cd38_7_6_spotgram.pdf", "40cd38_7_6_debug.jpg", "40cd38_7_6_pitchmask.jpg"})
        EXPECT_TRUE(fs::exists(out / name) && fs::file_size(out / name) > 1000) << name;
    EXPECT_FALSE(fs::exists(out / "broken_spotgram.pdf"));
    EXPECT_EQ(slurp(out / "4b770a_1_4_spotgram.pdf").rfind("%PDF-", 0), 0u);
    // Nothing lands in the user's home.
    EXPECT_TRUE(fs::is_empty(tmp.path() / "home"));
}

TEST(SpotgramCli, SidecarCalibratesAndWithoutFormatNobodyIsDropped) {
    test_support::TempDir tmp;
    // The photo lies in the working folder and is passed without a path, so the [calib] line shows
    // the bare sidecar name.
    fs::copy_file(frames_dir() / "42ba34_1_5.jpg", tmp.path() / "42ba34_1_5.jpg");
    // Named after the stem, written from the frame's annotation.
    std::ofstream(tmp.path() / "42ba34_1_5.points.json")
        << sidecar_from_annotation("42ba34_1_5.jpg").dump(2);
    // Only --team-a: no format; colours are clustered and nobody is dropped.
    const CliRun r = spotgram(tmp.path(), "42ba34_1_5.jpg --team-a white");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "[calib] using 42ba34_1_5.points.json\n")) << r.out;
    EXPECT_FALSE(has(r.err, "[warn]")) << r.err;
    EXPECT_GE(ok_count(r.out, "42ba34_1_5.jpg"), 15) << r.out;
    EXPECT_TRUE(fs::exists(tmp.path() / "output" / "42ba34_1_5_spotgram.pdf"));
    EXPECT_FALSE(fs::exists(tmp.path() / "output" / "42ba34_1_5_debug.jpg"));
}

TEST(SpotgramCli, WithoutSidecarThePitchSearchSaysWhatTheDiagramIs) {
    test_support::TempDir tmp;
    fs::copy_file(test_support::data_dir() / "dfl_pitch_keypoints" / "images" / "42ba34_0_14.jpg",
                  tmp.path() / "42ba34_0_14.jpg");
    // Grass without a painted line: nothing to find.
    cv::Mat grass(180, 320, CV_8UC3, cv::Scalar(40, 130, 45));
    // PNG is lossless, so the picture read back is one flat colour without any pattern.
    ASSERT_TRUE(cv::imwrite((tmp.path() / "grass.png").string(), grass));
    const CliRun r = spotgram(tmp.path(), "42ba34_0_14.jpg grass.png");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // A pitch that was found is a result and goes to standard output; one that was not found is a
    // warning and goes to standard error. The checks below make sure that neither photo is
    // reported both ways.
    EXPECT_TRUE(std::regex_search(
        r.out, std::regex("\\[pitch\\] 42ba34_0_14\\.jpg: pitch found from its painted lines, "
                          "true-scale diagram \\(confidence 0\\.\\d\\d\\)\n")))
        << r.out;
    EXPECT_TRUE(has(r.err, "[warn] grass.png: pitch not found from its painted lines (")) << r.err;
    // Either ending will do, since each says that the diagram is not to scale; the test does not
    // fix which one plain grass leads to.
    EXPECT_TRUE(has(r.err,
                    "); the diagram is only rectified, not to scale: the grass outline "
                    "without the photo\n") ||
                has(r.err, "); the dots are only spread over the diagram, not to scale\n"))
        << r.err;
    EXPECT_FALSE(has(r.out, "[pitch] grass.png")) << r.out;
    EXPECT_FALSE(has(r.err, "42ba34_0_14.jpg: pitch not found")) << r.err;
    EXPECT_GE(ok_count(r.out, "42ba34_0_14.jpg"), 0) << r.out;
    EXPECT_GE(ok_count(r.out, "grass.png"), 0) << r.out;

    // The switch keeps the outline homography: no search, no line about it.
    const CliRun off = spotgram(tmp.path(), "grass.png --no-pitch-search --out off");
    ASSERT_EQ(off.status, 0) << off.out << off.err;
    EXPECT_FALSE(has(off.out, "[pitch]")) << off.out;
    EXPECT_FALSE(has(off.err, "pitch not found")) << off.err;
    EXPECT_GE(ok_count(off.out, "grass.png"), 0) << off.out;
    EXPECT_TRUE(fs::exists(tmp.path() / "off" / "grass_spotgram.pdf"));
}

TEST(SpotgramCli, EveryPhotoOfABatchGetsItsOwnPdfAndOneFailureStopsNoOther) {
    test_support::TempDir tmp;
    // Plain grass holds nobody, hence the exact "0 players" below.
    const cv::Mat grass(36, 64, CV_8UC3, cv::Scalar(40, 130, 45));
    for (const char* dir : {"x", "-x", "out"}) fs::create_directories(tmp.path() / dir);
    for (const char* name : {"x/a.png", "-x/a.png", "c.png"})
        ASSERT_TRUE(cv::imwrite((tmp.path() / name).string(), grass)) << name;
    // A strip of pixels: refused as a photo, with the reason.
    ASSERT_TRUE(cv::imwrite((tmp.path() / "strip.png").string(),
                            cv::Mat(1, 20000, CV_8UC3, cv::Scalar(40, 130, 45))));
    // c's PDF cannot be put in place: a folder holds its name.
    fs::create_directories(tmp.path() / "out" / "c_spotgram.pdf");

    // x/a.png comes first and takes the stem a, so -x/a.png at the end becomes a-2.
    const CliRun r =
        spotgram(tmp.path(), "--no-pitch-search --out out x/a.png strip.png c.png -- -x/a.png");
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    // The same stem from two folders is named apart, "--" ends the options
    // (a name after it may start with "-"), and the rest of the batch goes on
    // after a failure.
    std::set<std::string> pdfs;
    // The folder c_spotgram.pdf is passed over as no regular file; a file left behind by the
    // failed write would show up here and break the comparison.
    for (const auto& e : fs::directory_iterator(tmp.path() / "out"))
        if (e.is_regular_file()) pdfs.insert(e.path().filename().string());
    EXPECT_EQ(pdfs, (std::set<std::string>{"a_spotgram.pdf", "a-2_spotgram.pdf"}))
        << r.out << r.err;
    EXPECT_TRUE(has(r.out, "[ok] a.png: 0 players -> a-2_spotgram.pdf\n")) << r.out;
    // The strip is 20000 px wide and is loaded at 4000, a fifth; its single row stays at 1 instead
    // of shrinking to 0.2. The message gives the size as loaded, not the size of the file.
    EXPECT_TRUE(has(r.err,
                    "[skip] cannot read strip.png\n[skip] the image is 4000 \u00d7 1 "
                    "pixels as loaded, too narrow to analyse"))
        << r.err;
    EXPECT_TRUE(has(r.err, "spotgram: error: c.png: ")) << r.err;
    // strip.png counts among the 4 but not as failed: only c.png is. The $ makes this the last
    // line.
    EXPECT_TRUE(std::regex_search(r.err, std::regex("spotgram: error: 1 of 4 photos failed\n$")))
        << r.err;
    EXPECT_FALSE(has(r.err, "OpenCV")) << r.err;
}
