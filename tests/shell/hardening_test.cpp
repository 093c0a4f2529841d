// Files and calls that used to crash, hang or lose work, sent through the
// real back end (`spotgrammer --headless`) on small made-up files: every one
// is answered at once with what is wrong, and the program serves on.
#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>
#include <string>
#include <thread>
#include <vector>

#include "support/headless_client.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::HeadlessClient;
using test_support::names_in;
using test_support::slurp;
using test_support::TempDir;
using Clock = std::chrono::steady_clock;

namespace {

// The size shared by the photos and the clip made here. A session text has to give the same
// numbers as its photo; the 4000 x 3000 case below is refused for differing.
constexpr int kWidth = 320, kHeight = 240;

// The program's home lies inside `dir`, so a second client started on the same folder finds what
// the first one saved. Runs that share a folder take different log names.
std::unique_ptr<HeadlessClient> start(const TempDir& dir, const std::string& log = "log.txt") {
    return std::make_unique<HeadlessClient>(test_support::spotgrammer_program(),
                                            dir.path() / "home", dir.path() / log);
}

// Draws a light rectangle over the middle half of the photo: at the default size it spans about
// (80, 60) to (240, 180). The PDF test puts its pitch corners there, so the two must change
// together.
fs::path write_photo(const fs::path& p, int w = kWidth, int h = kHeight) {
    fs::create_directories(p.parent_path());
    cv::Mat img(h, w, CV_8UC3, cv::Scalar(40, 130, 45));
    cv::rectangle(img, cv::Rect(w / 4, h / 4, w / 2, h / 2), cv::Scalar(230, 230, 230), 2);
    EXPECT_TRUE(cv::imwrite(p.string(), img));
    return p;
}

// Binary mode keeps the bytes as given, which the byte-for-byte comparisons of kept files rely on.
// The temporary stream closes at the end of the statement, so the text is on disk before the
// program is asked to read it.
void write_text(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

// Brackets that balance, such as [[[]]] for a depth of 3: the text is valid JSON, so depth is the
// one thing to complain about.
std::string nested(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

// A session file as this program writes it, for a photo of `w` x `h`, with
// `extra` members spliced in and `player` as its one player.
std::string session_text(const std::string& image, int w, int h, const std::string& extra = "",
                         const std::string& player = R"({"id": 0, "foot": [100, 200]})") {
    // Doubled braces are fmt's escape for single ones. `extra` lands straight after the players
    // array and so has to bring its own leading comma, as in `, "x": 1`.
    return fmt::format(
        R"({{"image": "{}", "image_width": {}, "image_height": {}, "pitch_size_m": [80, 50],
            "settings": {{"pitch_w": 80, "pitch_h": 50}}, "landmarks": {{}},
            "homography": [[1, 0, 0], [0, 1, 0], [0, 0, 1]], "players": [{}]{}}})",
        image, w, h, player, extra);
}

// The error text of a call's result ("" when it has none).
std::string error_of(const json& r) {
    return r.is_object() && r.contains("error") ? r["error"].get<std::string>() : "";
}

// A small clip of its own: 10 frames at 5 fps.
fs::path write_video(const fs::path& p) {
    // The clip lasts 2 s, which leaves room for the captures at 0, 0.4 and 0.8 s. The moving dot
    // and the rising green value make the pictures differ from one another. The writer's
    // destructor finishes the file on return.
    cv::VideoWriter w(p.string(), cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 5,
                      cv::Size(kWidth, kHeight));
    for (int i = 0; i < 10; ++i) {
        cv::Mat f(kHeight, kWidth, CV_8UC3, cv::Scalar(40, 130 + i, 45));
        cv::circle(f, cv::Point(40 + 20 * i, 120), 8, cv::Scalar(0, 0, 255), cv::FILLED);
        w.write(f);
    }
    return p;
}

// The members initialise in the order declared and build on one another: the folder first, then
// the clip in it, then the paths where the program keeps that clip's frames and queue file. The
// last two are only names until a run creates them.
struct VideoSession {
    TempDir dir;
    fs::path clip = write_video(dir.path() / "clip.avi");
    fs::path frame_dir = fs::canonical(dir.path()) / "home" / "Pictures" / "Spotgrammer" / "clip";
    fs::path queue_file = frame_dir / "queue_state.json";

    // The answerer must be in place before select_video, which asks for the path through a dialog.
    // It holds its own copy of the path, as it outlives this call. `info` receives the reply,
    // where a warning about the queue file appears.
    std::unique_ptr<HeadlessClient> open(const std::string& log, json* info = nullptr) {
        auto c = start(dir, log);
        const std::string video = clip.string();
        c->set_dialog_answerer([video](const json&) { return json{{"paths", {video}}}; });
        const json i = c->call("select_video");
        if (info) *info = i;
        return c;
    }
    // Asks for three frames from 0 s on, 0.4 s apart, and returns their paths in the order of the
    // reply. Callers check that there are three before indexing.
    std::vector<std::string> capture(HeadlessClient& c) {
        const json cap = c.call("auto_capture_frames", {0.0, 0.4, 3});
        std::vector<std::string> frames;
        for (const auto& f : cap["captured"]) frames.push_back(f["path"]);
        return frames;
    }
};

// The whole HTTP response to a GET of `url` on the loopback ("" when the
// connection failed).
std::string http_get(const std::string& url) {
    // Splits the URL at the slash after the host. The host part must carry a port, because
    // std::stoi is given what follows its colon.
    const auto host_at = url.find("//") + 2, path_at = url.find('/', host_at);
    const std::string host = url.substr(host_at, path_at - host_at);
    const int port = std::stoi(host.substr(host.find(':') + 1));
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The connection goes to the loopback whatever host the URL names; that name is only sent in
    // the Host header.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return "";
    }
    // MSG_NOSIGNAL matters here: if the server has already closed the connection, the send fails
    // instead of raising SIGPIPE, which would end the test program.
    const std::string req =
        "GET " + url.substr(path_at) + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
    ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    // Reads until the server closes the connection (0) or an error comes (-1). This relies on the
    // server closing after its one response; a connection kept open would leave the loop waiting.
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
        out.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return out;
}

}  // namespace

// One client takes all the cases in turn, so a crash or a blocked call in one of them also shows
// in the calls after it.
TEST(Hardening, SessionFilesThatCannotBeOpenedSayWhyAtOnce) {
    TempDir dir;
    auto c = start(dir);
    const fs::path photos = dir.path() / "photos";
    write_photo(photos / "match.jpg");
    // Opening a FIFO for reading blocks until somebody writes to it, and nobody does here. The
    // program has to look at the file type first to answer at all.
    const fs::path fifo = photos / "fifo.session.json";
    fs::create_directories(photos);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path big = photos / "big.session.json";
    // resize_file needs an existing file, hence the empty write. 33 << 20 is 34603008 bytes, 1 MiB
    // over the limit named in the expected message.
    write_text(big, "");
    fs::resize_file(big, std::uint64_t(33) << 20);  // sparse
    // Far past the limit of 64 levels, and deep enough that code recursing once per level could
    // run out of stack.
    const std::string deep = nested(90'000);
    struct Case {
        std::string name, text;  // text empty: the file is made above
        std::string error;       // after "{kind} {path}"
    };
    const std::string damaged = "Session file is damaged: ";
    // The deep value sits in three places in turn: an unknown member, the settings and a player.
    // For the settings, 13 is the length of `"pitch_w": 80`, the text it replaces. The 10 MiB
    // label keeps its file under 32 MiB, so the label's own limit answers and not the file's.
    const std::vector<Case> cases = {
        {"ignored.session.json", session_text("match.jpg", kWidth, kHeight, ", \"x\": " + deep),
         damaged + "{} (nests deeper than 64 levels)"},
        {"settings.session.json",
         session_text("match.jpg", kWidth, kHeight, "")
             .replace(session_text("match.jpg", kWidth, kHeight, "").find("\"pitch_w\": 80"), 13,
                      "\"deep\": " + deep),
         damaged + "{} (nests deeper than 64 levels)"},
        {"player.session.json",
         session_text("match.jpg", kWidth, kHeight, "",
                      R"({"id": 0, "foot": [1, 2], "x": )" + deep + "}"),
         damaged + "{} (nests deeper than 64 levels)"},
        {"label.session.json",
         session_text(
             "match.jpg", kWidth, kHeight, "",
             R"({"id": 0, "foot": [1, 2], "label": ")" + std::string(10 << 20, 'L') + "\"}"),
         damaged + "{} (player 0 label is longer than 256 bytes)"},
        {"fifo.session.json", "", "Cannot read session file {}: not a regular file (a FIFO)"},
        {"big.session.json", "",
         "Cannot read session file {}: the file is 33.0 MiB (34603008 bytes), more than the "
         "32.0 MiB a session file may have"},
        {"sized.session.json", session_text("match.jpg", 4000, 3000),
         "Session file sized.session.json was saved for a photo of 4000 \u00d7 3000 pixels, but "
         "match.jpg is 320 \u00d7 240 pixels: the photo is open without the session"},
    };
    for (const auto& k : cases) {
        const fs::path file = photos / k.name;
        if (!k.text.empty()) write_text(file, k.text);
        const auto t0 = Clock::now();
        const json r = c->call("open_session", {file.string()});
        EXPECT_LT(Clock::now() - t0, std::chrono::seconds(5)) << k.name;
        // Puts the path in place of {} in the expected text. The template comes from the table, so
        // fmt can check it only at run time; the last case has no {} and ignores the argument.
        const std::string want = fmt::format(fmt::runtime(k.error), file.string());
        // Both sides are cut to 300 characters, which keeps a failure readable; a difference
        // further on would go unnoticed.
        EXPECT_EQ(error_of(r).substr(0, 300), want.substr(0, 300)) << k.name;
        // Served on, and nothing of the file reached the session.
        EXPECT_TRUE(c->call("get_settings").is_object()) << k.name;
    }
    // The transport's own input is no file to read.
    EXPECT_EQ(error_of(c->call("open_session", {"/dev/stdin"})),
              "Cannot read session file /dev/stdin: not a regular file (a FIFO)");
    EXPECT_EQ(c->finish(), 0);  // and the end of the input still ends the program
}

TEST(Hardening, IdsOfAFileStayReachableAndTheCounterNeverWraps) {
    TempDir dir;
    auto c = start(dir);
    const fs::path photo = write_photo(dir.path() / "photos" / "match.jpg");
    // Both numbers sit at the edge of a signed 32-bit int: the id 3000000000 does not fit, and the
    // counter 2147483647 is the largest that does, so counting one past it would overflow.
    write_text(dir.path() / "photos" / "match.session.json",
               session_text("match.jpg", kWidth, kHeight, ", \"_next_id\": 2147483647",
                            R"({"id": 3000000000, "foot": [100, 200], "label": "1"})"));
    const json st =
        c->call("open_session", {(dir.path() / "photos" / "match.session.json").string()});
    ASSERT_EQ(error_of(st), "");
    ASSERT_EQ(st["players"].size(), 1u) << st.dump().substr(0, 300);
    // The id is taken from the reply, not from the file: 3000000000 fails the next check, so the
    // player must have been given a smaller one. The later calls use it to reach him.
    const long long id = st["players"][0]["id"];
    EXPECT_LT(id, 1LL << 31);
    EXPECT_EQ(error_of(c->call("move_player", {id, 110.0, 210.0})), "");
    // Three additions, so that the counter has to get beyond its stored value even if the first
    // one still fits. A wrapped counter would show as a negative id, a careless restart as the id
    // already in use.
    for (int i = 0; i < 3; ++i) {
        const json added = c->call("add_player", {50.0 + i, 60.0, "red"});
        ASSERT_EQ(error_of(added), "");
        EXPECT_GE(added["player"]["id"].get<long long>(), 0) << added["player"].dump();
        EXPECT_NE(added["player"]["id"].get<long long>(), id);
    }
    EXPECT_EQ(error_of(c->call("delete_player", {id})), "");
}

// A calibration file lies beside its photo and is read by load_image. When it is refused the photo
// still opens, without a calibration and with a warning that names the file and the reason.
TEST(Hardening, RefusedSidecarsSayWhyAndNeverHold) {
    TempDir dir;
    auto c = start(dir);
    const fs::path photos = dir.path() / "photos";
    struct Case {
        std::string photo, sidecar;  // sidecar text; "fifo" makes a FIFO
        std::string reason;
    };
    // Sound values for the remaining members, so that the bowtie case can fail on its image_points
    // alone. The braces are left to the case.
    const std::string good_rest =
        R"("pitch_size_m": [105, 68], "landmark_rect_m": [0, 0, 105, 68])";
    // The bowtie lists top left, top right, bottom left, bottom right, so the side from (300, 10)
    // to (10, 230) crosses the one from (300, 230) to (10, 10). The zero case has its points in a
    // proper order around the outline; only the pitch size is at fault there.
    const Case cases[] = {
        {"fifo.jpg", "fifo", "not a regular file (a FIFO)"},
        {"bowtie.jpg",
         "{" + good_rest + R"(, "image_points": [[10, 10], [300, 10], [10, 230], [300, 230]]})",
         "image_points must outline a convex quadrilateral"},
        {"zero.jpg",
         R"({"pitch_size_m": [0, 0], "landmark_rect_m": [0, 0, 1, 1], "image_points": [[10, 10], [300, 10], [300, 230], [10, 230]]})",
         "pitch_size_m 0 x 0 m is no pitch"},
        {"deep.jpg", nested(100'000), "nests deeper than 64 levels"},
    };
    for (const auto& k : cases) {
        const fs::path photo = write_photo(photos / k.photo);
        // The suffix goes after the photo's whole name, extension included: bowtie.jpg has
        // bowtie.jpg.points.json.
        const fs::path side = photos / (k.photo + ".points.json");
        if (k.sidecar == "fifo")
            ASSERT_EQ(::mkfifo(side.c_str(), 0600), 0);
        else
            write_text(side, k.sidecar);
        const auto t0 = Clock::now();
        const json st = c->call("load_image", {photo.string()});
        EXPECT_LT(Clock::now() - t0, std::chrono::seconds(5)) << k.photo;
        EXPECT_FALSE(st["has_calibration"].get<bool>()) << k.photo;
        const std::string warning = st.value("warning", "");
        // rfind from position 0 can match only at the start, which makes this a prefix test.
        // Without a warning the string is empty and the check fails.
        EXPECT_EQ(warning.rfind(
                      "The calibration file " + side.filename().string() + " was not used: ", 0),
                  0u)
            << warning;
        EXPECT_NE(warning.find(k.reason), std::string::npos) << warning;
    }
}

// A first run captures the frames and saves a real queue file. Then each case puts a damaged one
// in its place and starts the program anew on the same home.
TEST(Hardening, DamagedQueueFilesAreKeptBesideReportedAndNeverOverwritten) {
    VideoSession v;
    std::vector<std::string> frames;
    {
        auto c = v.open("run1.txt");
        frames = v.capture(*c);
        ASSERT_EQ(frames.size(), 3u);
        c->call("load_image", {frames[0]});
        c->call("add_player", {100.0, 100.0, "red"});
        EXPECT_EQ(c->finish(), 0);
    }
    // Read after finish(), when the program has ended and no longer writes to it. The truncated
    // case uses the first half.
    const std::string saved = slurp(v.queue_file);
    struct Case {
        std::string name, text;  // "fifo" makes a FIFO
        std::string reason;
    };
    // 1e400 is well-formed JSON but beyond the range of a double, so it fails on its value and not
    // on its syntax.
    const Case cases[] = {
        {"deep", R"({"version": 1, "frames": {"a": {"players": )" + nested(90'000) + "}}}",
         "nests deeper than 64 levels"},
        {"fifo", "fifo", "not a regular file (a FIFO)"},
        {"empty", "", "the file is empty"},
        {"truncated", saved.substr(0, saved.size() / 2), "not valid JSON"},
        {"1e400", R"({"version": 1, "frames": {"a": {"_next_id": 1e400}}})", "number overflow"},
    };
    for (const auto& k : cases) {
        // Clears the queue file and the copies kept from earlier cases; otherwise the search for
        // the kept name below could pick up an old one. The captured frames have other names and
        // stay for the loads that follow.
        for (const auto& n : names_in(v.frame_dir))
            if (n.rfind("queue_state", 0) == 0) fs::remove(v.frame_dir / n);
        if (k.text == "fifo")
            ASSERT_EQ(::mkfifo(v.queue_file.c_str(), 0600), 0);
        else
            write_text(v.queue_file, k.text);
        json info;
        const auto t0 = Clock::now();
        auto c = v.open("run-" + k.name + ".txt", &info);
        EXPECT_LT(Clock::now() - t0, std::chrono::seconds(10)) << k.name;
        const std::string warning = info.value("warning", "");
        EXPECT_NE(warning.find(k.reason), std::string::npos) << k.name << ": " << warning;
        // The damaged file is kept under its new name, which the page is told.
        std::string kept;
        for (const auto& n : names_in(v.frame_dir))
            if (n.rfind("queue_state.damaged-", 0) == 0) kept = n;
        ASSERT_FALSE(kept.empty()) << k.name;
        EXPECT_NE(warning.find(kept), std::string::npos) << warning;
        // A kept FIFO has no contents to compare, and opening it to look would block the test.
        if (k.text != "fifo") {
            EXPECT_EQ(slurp(v.frame_dir / kept), k.text) << k.name;
        }
        // Switching frames writes a new queue file beside it, never over it.
        c->call("load_image", {frames[1]});
        c->call("load_image", {frames[2]});
        // The damaged file was moved away, so a regular file under this name is one written since.
        // For the FIFO case it also shows that the name no longer leads to the pipe.
        EXPECT_TRUE(fs::is_regular_file(v.queue_file)) << k.name;
        if (k.text != "fifo") {
            EXPECT_EQ(slurp(v.frame_dir / kept), k.text) << k.name;
        }
        EXPECT_EQ(c->finish(), 0) << k.name;
    }
}

// SIGKILL cannot be caught, so nothing can be saved on the way out: what the second run finds was
// on disk before the kill. The second half blocks the queue file and expects both an edit and a
// frame switch to report it.
TEST(Hardening, TheFrameInViewSurvivesAKillAndAFailedWriteIsReported) {
    VideoSession v;
    std::vector<std::string> frames;
    {
        auto c = v.open("run1.txt");
        frames = v.capture(*c);
        ASSERT_EQ(frames.size(), 3u);
        c->call("load_image", {frames[2]});
        // Edits on the last frame viewed, confirmed, then the process dies.
        ASSERT_EQ(error_of(c->call("add_player", {100.0, 120.0, "red"})), "");
        ASSERT_EQ(error_of(c->call("add_player", {200.0, 130.0, "blue"})), "");
        // Player 0 is the first one added to this frame. The move is the last edit before the
        // kill, so finding him at (110, 125) later shows that even the newest change was saved.
        ASSERT_EQ(error_of(c->call("move_player", {0, 110.0, 125.0})), "");
        ::kill(c->pid(), SIGKILL);
    }
    {
        auto c = v.open("run2.txt");
        const json st = c->call("load_image", {frames[2]});
        ASSERT_EQ(st["players"].size(), 2u) << st["players"].dump();
        EXPECT_EQ(st["players"][0]["foot_x"], 110);
        EXPECT_EQ(st["players"][0]["foot_y"], 125);

        // The queue file cannot be replaced: a folder has taken its name.
        fs::remove(v.queue_file);
        // A folder in the way stops a file from being put there even for root, whom read-only
        // permissions would not stop.
        fs::create_directory(v.queue_file);
        const json edit = c->call("add_player", {150.0, 140.0, "red"});
        EXPECT_EQ(edit.value("save_error", "")
                      .rfind("Could not save the frames' edits to queue_state.json: ", 0),
                  0u)
            << edit.dump();
        const json next = c->call("load_image", {frames[0]});
        EXPECT_TRUE(next.contains("save_error")) << "a frame switch that could not save says so";
        EXPECT_EQ(c->finish(), 0);
    }
}

TEST(Hardening, ResetEndsTheMediaUrlsAndOnlyCapturedFramesAreDeleted) {
    VideoSession v;
    json info;
    auto c = v.open("run1.txt", &info);
    const std::vector<std::string> frames = v.capture(*c);
    ASSERT_EQ(frames.size(), 3u);
    c->call("load_image", {frames[0]});
    c->call("add_player", {100.0, 100.0, "red"});  // the queue file exists now
    write_text(v.frame_dir / "notes.txt", "mine");
    // Both files lie in the frame folder itself, so being there is not enough to be deletable; one
    // is the user's, the other the program's own.
    for (const fs::path& p : {v.frame_dir / "notes.txt", v.queue_file})
        EXPECT_EQ(error_of(c->call("delete_captured_frame", {p.string()})),
                  "Refusing to delete " + p.filename().string() + ": not a captured frame.");
    // This name has the form of a captured frame but no file behind it, so the answer is that it
    // is missing, not a refusal.
    EXPECT_EQ(
        error_of(c->call("delete_captured_frame", {(v.frame_dir / "frame_0009999.jpg").string()})),
        "Frame not found: frame_0009999.jpg");
    EXPECT_TRUE(fs::exists(v.frame_dir / "notes.txt"));
    EXPECT_TRUE(fs::exists(v.queue_file));
    EXPECT_EQ(error_of(c->call("delete_captured_frame", {frames[1]})), "");
    EXPECT_FALSE(fs::exists(frames[1]));

    // Asked for again after the deletion, so that the first captured entry is a frame that still
    // exists.
    const json now = c->call("get_video_info");
    const std::string video_url = now["url"], frame_url = now["captured"][0]["url"];
    // The URLs must work before the reset, or the 404s after it would prove nothing. The 404s also
    // show that the server still answers, since a failed connection would give an empty string.
    EXPECT_EQ(http_get(video_url).rfind("HTTP/1.0 200", 0), 0u);
    EXPECT_EQ(http_get(frame_url).rfind("HTTP/1.0 200", 0), 0u);
    c->call("reset_session", {true});
    EXPECT_EQ(http_get(video_url).rfind("HTTP/1.0 404", 0), 0u);
    EXPECT_EQ(http_get(frame_url).rfind("HTTP/1.0 404", 0), 0u);
}

TEST(Hardening, ThePdfDialogHoldsNothingUpAndSettingsStayBounded) {
    TempDir dir;
    auto c = start(dir);
    const fs::path photo = write_photo(dir.path() / "photos" / "match.jpg");
    const fs::path other = write_photo(dir.path() / "photos" / "other.jpg");
    c->call("load_image", {photo.string()});
    // Fitted (the PDF waits for a fit), on the painted rectangle's corners;
    // a player placed by hand first, so that the fit detects nobody.
    c->call("add_player", {kWidth / 2.0, kHeight / 2.0, "red"});
    // With the 320 x 240 photo these are 80, 60, 240 and 180. The far side of the pitch is the
    // upper edge of the picture, so the far corners take y0 and the near ones y1.
    const double x0 = kWidth / 4.0, y0 = kHeight / 4.0, x1 = 3 * kWidth / 4.0,
                 y1 = 3 * kHeight / 4.0;
    c->call("set_landmark", {"Far-left corner", x0, y0});
    c->call("set_landmark", {"Far-right corner", x1, y0});
    c->call("set_landmark", {"Near-right corner", x1, y1});
    c->call("set_landmark", {"Near-left corner", x0, y1});
    ASSERT_EQ(c->call("compute_user_homography")["ok"], true);
    // With no answerer the question stays open until the test writes the reply itself.
    c->set_dialog_answerer({});  // the user takes their time
    // Sent without waiting: the result comes only after the dialog is answered, so a plain call
    // would block here. The returned number is used to collect it later.
    const int pdf = c->send("export_pdf");
    ASSERT_TRUE(c->wait_for_dialogs(1));
    // A locked call is answered while the dialog is open.
    const auto t0 = Clock::now();
    const json st = c->call("load_image", {other.string()});
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(5));
    EXPECT_EQ(st["filename"], "other.jpg");
    // The answer has to carry the question's id, which ties the path to the export still waiting.
    const json question = c->dialogs_seen().front();
    const fs::path out = dir.path() / "out.pdf";
    c->send_line(json{{"dialog", question["id"]}, {"path", out.string()}}.dump());
    EXPECT_EQ(c->wait(pdf).body["result"]["path"], out.string());
    // A PDF file begins with %PDF-, so this shows that a document was written to the chosen path.
    EXPECT_EQ(slurp(out).rfind("%PDF-", 0), 0u);

    // A 10 MB setting is refused; small ones still go in.
    const json huge = c->call("update_settings", {{{"note", std::string(10 << 20, 'x')}}});
    // The size counted is that of the value as JSON: 10 << 20 is 10485760 characters, and the two
    // quotes make 10485762. The 1000-character note below comes to 1002 bytes and passes.
    EXPECT_EQ(error_of(huge), "Setting note too large (10485762 bytes, at most 1024)");
    EXPECT_EQ(c->call("update_settings", {{{"note", "short"}}})["ok"], true);
    // A hundred edits at the largest settings cost no more than their edits.
    c->call("update_settings", {{{"note", std::string(1000, 'n')}}});
    // Measured after the large note is in, so only the growth from the edits counts. VmRSS is in
    // kB: 50 * 1024 allows 50 MiB for a hundred additions, about half a MiB for one.
    const long rss_before = c->process_status("VmRSS");
    for (int i = 0; i < 100; ++i) c->call("add_player", {10.0 + i, 20.0, "red"});
    EXPECT_LT(c->process_status("VmRSS") - rss_before, 50 * 1024);
}
