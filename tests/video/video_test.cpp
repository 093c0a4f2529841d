// Video intake and frame capture on the real match clip and on small
// synthetic videos, with a temporary HOME so frame folders land in it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>
#include <string>
#include <vector>

#include "io/base64.hpp"
#include "io/user_folders.hpp"
#include "media_server/media_server.hpp"
#include "session/api.hpp"
#include "session/operations.hpp"
#include "support/capture_diag.hpp"
#include "support/temp_dir.hpp"
#include "video/frame_folder.hpp"

namespace fs = std::filesystem;
using session::Api;
using session::json;

namespace {

// Frame folders go below the user's Pictures folder: point HOME (and the
// XDG configuration) at a scratch folder before anything reads them.
class TempHomeEnvironment : public ::testing::Environment {
  public:
    // mkdtemp fills in the XXXXXX inside the buffer it is given, so the template has to be a
    // writable string. The pointer it returns points into that buffer, and home_ copies the text
    // before the buffer goes out of scope.
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "spotgram-video-home-XXXXXX").string();
        home_ = ::mkdtemp(tmpl.data());
        ::setenv("HOME", home_.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home_ / ".config").c_str(), 1);
    }
    // The error_code overload keeps a failed cleanup from throwing once the tests have finished.
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(home_, ec);
    }
    fs::path home_;
};
// Runs during static initialization, so the environment is registered before the tests start.
// GoogleTest takes ownership of the object, which must therefore not be deleted here.
const auto* g_home = ::testing::AddGlobalTestEnvironment(new TempHomeEnvironment);

// The file stem also names the frame folder, so the test on this clip wipes and reads
// "amateur_left".
const fs::path kClip = test_support::data_dir() / "video" / "amateur_left.mp4";

// Packs three bytes into 24 bits and cuts them into four 6-bit indexes: "ABC" is 0x414243, giving
// 16, 20, 9, 3 and so "QUJD". The casts to unsigned char matter for bytes from 0x80 up, such as
// the 0xFF that starts a JPEG; with a signed char they would extend their sign over the
// neighbouring bits.
std::string b64(const std::string& bytes) {
    static constexpr char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                     (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                     static_cast<unsigned char>(bytes[i + 2]);
        for (int s = 18; s >= 0; s -= 6) out.push_back(alphabet[(v >> s) & 63]);
    }
    // The loop leaves zero, one or two bytes. One byte needs two characters and two pads ("A"
    // becomes "QQ=="), two bytes need three characters and one pad ("AB" becomes "QUI="), and zero
    // adds nothing.
    if (bytes.size() - i == 1) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        out += {alphabet[(v >> 18) & 63], alphabet[(v >> 12) & 63], '=', '='};
    } else if (bytes.size() - i == 2) {
        unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                     (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out += {alphabet[(v >> 18) & 63], alphabet[(v >> 12) & 63], alphabet[(v >> 6) & 63], '='};
    }
    return out;
}

// The shade moves blue and green in opposite directions, so pictures made with distant shades
// differ clearly and a test can tell which one is on disk.
std::string small_jpeg(int shade) {
    cv::Mat img(24, 32, CV_8UC3, cv::Scalar(shade, 255 - shade, 90));
    std::vector<unsigned char> buf;
    cv::imencode(".jpg", img, buf);
    return std::string(buf.begin(), buf.end());
}

// Only the part after the comma carries the picture; a later case replaces this prefix with other
// text and still saves.
std::string data_url(const std::string& jpeg) {
    return "data:image/jpeg;base64," + b64(jpeg);
}

// Binary mode keeps the bytes exact for comparison with the JPEG sent. A file that cannot be
// opened reads as an empty string, so the comparison fails instead of throwing.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void touch(const fs::path& p, const std::string& text = "x") {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// Mirrors the folder rule of the code under test, which depends on the file stem alone. Tests pass
// the result through fs::canonical after register_video, because canonical needs an existing
// folder and the API reports resolved paths.
fs::path frame_dir_of(const std::string& stem) {
    return io::user_pictures_dir() / "Spotgrammer" / stem;
}

// Starts every test from an empty frame folder for the stems it uses.
void wipe(const std::string& stem) {
    // All tests in a run share one scratch HOME, so frames left under the same stem would show up
    // as already captured.
    std::error_code ec;
    fs::remove_all(frame_dir_of(stem), ec);
}

// Keeps the order of the API's list, so comparing the result checks the sorting as well as the
// contents.
std::vector<std::string> names_of(const json& captured) {
    std::vector<std::string> out;
    for (const auto& e : captured)
        out.push_back(fs::path(e["path"].get<std::string>()).filename().string());
    return out;
}

// Fetches a media URL over a real connection; the body, or "" on failure.
std::string fetch(const std::string& url) {
    // Host and port are taken from the running server; of the URL only the part from "/file?" on
    // is sent.
    const auto& s = media_server::get_resource_server();
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(s.port()));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return "";
    std::string req = "GET " + url.substr(url.find("/file?")) +
                      " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(s.port()) + "\r\n\r\n";
    ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    std::string raw;
    char buf[65536];
    // A single recv may return just part of the response, so this collects until the peer closes
    // the connection. The read has no length check and relies on the server closing after one
    // answer.
    for (ssize_t r; (r = ::recv(fd, buf, sizeof buf, 0)) > 0;)
        raw.append(buf, static_cast<std::size_t>(r));
    ::close(fd);
    if (raw.rfind("HTTP/1.0 200", 0) != 0) return "";
    // Skips the four bytes of the blank line that ends the headers, leaving the body.
    return raw.substr(raw.find("\r\n\r\n") + 4);
}

// A small synthetic clip whose frames carry their index as brightness.
fs::path write_synthetic_clip(const fs::path& dir, const std::string& name, double fps,
                              int frames) {
    // Motion JPEG compresses each frame by itself, so a uniform grey keeps its level closely
    // enough to identify the frame. Brightness wraps at 256: frame 299 is written as 43. An empty
    // path means that the writer could not be opened, and callers assert on it.
    const fs::path p = dir / name;
    cv::VideoWriter w(p.string(), cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), fps,
                      cv::Size(64, 48));
    if (!w.isOpened()) return {};
    for (int i = 0; i < frames; ++i) w.write(cv::Mat(48, 64, CV_8UC3, cv::Scalar::all(i % 256)));
    // Closing finishes the container; the clip must be complete before a test opens it for
    // reading.
    w.release();
    return p;
}

}  // namespace

// Two files with different folders and extensions map to one frame folder, because only the stem
// "final" counts. Each video gets its own Api, so the second has to find the frames without having
// captured them.
TEST(VideoIntake, FrameFolderIsSharedByVideosWithOneStem) {
    wipe("final");
    test_support::TempDir tmp;
    // The records are compared as exact strings, so links in the temporary path are resolved up
    // front.
    const fs::path a = fs::canonical(tmp.path()) / "any" / "where" / "final.mp4";
    const fs::path b = fs::canonical(tmp.path()) / "else" / "final.mov";
    touch(a);
    touch(b);
    Api api;
    EXPECT_TRUE(api.get_video_info().is_null());
    json rec = api.register_video(a.string());
    const fs::path dir = fs::canonical(frame_dir_of("final"));
    EXPECT_EQ(rec["path"], a.string());
    EXPECT_EQ(rec["stem"], "final");
    EXPECT_EQ(rec["frame_dir"], dir.string());
    EXPECT_TRUE(fs::is_directory(dir));
    EXPECT_EQ(rec["captured"], json::array());
    ASSERT_TRUE(rec["url"].is_string());
    EXPECT_EQ(fetch(rec["url"].get<std::string>()), "x") << "the video itself is served";
    const std::vector<std::string> keys = {"path", "url", "stem", "frame_dir", "captured"};
    // These keys are not in alphabetical order, so the check passes only while the json type keeps
    // insertion order.
    std::vector<std::string> got;
    for (auto it = rec.begin(); it != rec.end(); ++it) got.push_back(it.key());
    EXPECT_EQ(got, keys);

    const std::string jpeg = small_jpeg(10);
    // 12.3456 s is 12345.6 ms, which rounds to 12346. That one number gives both the file name and
    // the returned 12.346 s, so the two cannot disagree.
    json saved = api.save_captured_frame(data_url(jpeg), 12.3456);
    ASSERT_FALSE(saved.contains("error")) << saved.dump();
    EXPECT_EQ(saved["path"], (dir / "frame_0012346.jpg").string());
    EXPECT_DOUBLE_EQ(saved["time_seconds"].get<double>(), 12.346);
    EXPECT_EQ(read_file(dir / "frame_0012346.jpg"), jpeg) << "bytes are written unchanged";
    ASSERT_EQ(saved["captured"].size(), 1u);
    EXPECT_EQ(fetch(saved["captured"][0]["url"].get<std::string>()), jpeg)
        << "thumbnail URL serves the frame";

    // The second video finds the first one's frames; the first stays servable.
    Api other;
    json rec_b = other.register_video(b.string());
    EXPECT_EQ(rec_b["frame_dir"], dir.string());
    EXPECT_EQ(names_of(rec_b["captured"]), std::vector<std::string>{"frame_0012346.jpg"});
    EXPECT_EQ(fetch(rec["url"].get<std::string>()), "x");
    EXPECT_EQ(other.get_video_info()["path"], b.string());

    // Through the operation table as the page calls it.
    json via_table = session::dispatch(other, "get_video_info", json::array());
    EXPECT_EQ(via_table["stem"], "final");
}

TEST(VideoIntake, SaveCapturedFrameNamesRoundingAndPayloads) {
    wipe("capture");
    test_support::TempDir tmp;
    const fs::path v = fs::canonical(tmp.path()) / "capture.mp4";
    touch(v);
    Api api;
    // The target folder comes from the registered video, so saving earlier has to fail with a
    // message.
    EXPECT_EQ(api.save_captured_frame(data_url(small_jpeg(1)), 1.0)["error"], "No video loaded.");
    api.register_video(v.string());
    const fs::path dir = fs::canonical(frame_dir_of("capture"));

    // The time passed in, in seconds, with the file name and the rounded time expected back.
    // 0.0025 s is 2.5 ms and goes to 2, while 0.0035 s is 3.5 ms and goes to 4; rounding halves up
    // would give 3 for the first. Seven digits are a minimum width: 10000 s takes eight.
    struct Case {
        double t;
        std::string file;
        double seconds;
    };
    // Milliseconds round to nearest, ties to even.
    const std::vector<Case> cases = {
        {0.0, "frame_0000000.jpg", 0.0},          {0.0025, "frame_0000002.jpg", 0.002},
        {0.0035, "frame_0000004.jpg", 0.004},     {1.0005, "frame_0001000.jpg", 1.0},
        {12.3456, "frame_0012346.jpg", 12.346},   {2000.0, "frame_2000000.jpg", 2000.0},
        {10000.0, "frame_10000000.jpg", 10000.0},
    };
    // Created after registration, so the first line it holds comes from the first save in the
    // loop.
    test_support::CaptureDiag log;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.t);
        json r = api.save_captured_frame(data_url(small_jpeg(2)), c.t);
        ASSERT_FALSE(r.contains("error")) << r.dump();
        EXPECT_EQ(fs::path(r["path"].get<std::string>()).filename(), c.file);
        EXPECT_DOUBLE_EQ(r["time_seconds"].get<double>(), c.seconds);
        EXPECT_TRUE(fs::exists(dir / c.file));
    }
    EXPECT_EQ(log.lines().front(), "[video] captured t=0.000s \u2192 frame_0000000.jpg");
    EXPECT_EQ(log.lines().back(), "[video] captured t=10000.000s \u2192 frame_10000000.jpg");

    // Same millisecond again: one entry, the newer picture.
    const std::string newer = small_jpeg(200);
    // 12345.8 ms also rounds to 12346, so this lands on the file already written for 12.3456 s.
    json again = api.save_captured_frame(data_url(newer), 12.3458);
    EXPECT_EQ(read_file(dir / "frame_0012346.jpg"), newer);
    auto names = names_of(again["captured"]);
    EXPECT_EQ(std::count(names.begin(), names.end(), "frame_0012346.jpg"), 1);
    EXPECT_EQ(names.size(), cases.size());
    // Plain text order would put frame_10000000 before frame_2000000, because "1" sorts below "2".
    // The comparison has to follow the milliseconds instead.
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end(), video::frame_file_before));
    EXPECT_EQ(names.front(), "frame_0000000.jpg");
    // Time order, also once the milliseconds take eight digits.
    EXPECT_EQ(names.back(), "frame_10000000.jpg");
    EXPECT_LT(std::find(names.begin(), names.end(), "frame_2000000.jpg"),
              std::find(names.begin(), names.end(), "frame_10000000.jpg"));

    // Payload failures, and characters outside the alphabet being skipped.
    auto err = [&](const std::string& url) {
        // The default empty string makes a save that wrongly succeeds fail the prefix checks below
        // instead of throwing. Only the prefix is fixed; the reason after it is free to vary.
        return api.save_captured_frame(url, 3.0).value("error", "");
    };
    EXPECT_EQ(err("no comma at all").rfind("Bad frame payload: ", 0), 0u);
    EXPECT_EQ(err("data:image/jpeg;base64,QUI").rfind("Bad frame payload: ", 0), 0u);
    EXPECT_EQ(err("data:image/jpeg;base64,Q").rfind("Bad frame payload: ", 0), 0u);
    // The decoder itself accepts empty text and returns no bytes, so the save has to refuse an
    // empty picture separately.
    EXPECT_EQ(err("data:image/jpeg;base64,").rfind("Bad frame payload: ", 0), 0u);
    EXPECT_FALSE(fs::exists(dir / "frame_0003000.jpg"));
    std::string spaced = b64(newer);
    // Puts junk between the first and second group of four characters; the decoded bytes must
    // still equal the original JPEG.
    spaced.insert(4, "\n \t*");
    json ok = api.save_captured_frame("anything," + spaced, 3.0);
    ASSERT_FALSE(ok.contains("error")) << ok.dump();
    EXPECT_EQ(read_file(dir / "frame_0003000.jpg"), newer);

    // A time that is not a number fails the call in the bridge.
    json bad =
        session::dispatch(api, "save_captured_frame", json::array({data_url(newer), "soon"}));
    EXPECT_TRUE(bad.contains("error"));
}

TEST(VideoIntake, Base64Decoding) {
    using io::decode_base64_lenient;
    // The "?" fallback sets a failed decode apart from a valid empty result, which matters for the
    // empty input below.
    EXPECT_EQ(decode_base64_lenient("QUJD").value_or("?"), "ABC");
    EXPECT_EQ(decode_base64_lenient("QUI=").value_or("?"), "AB");
    EXPECT_EQ(decode_base64_lenient("QQ==").value_or("?"), "A");
    // The space, line break and hyphen are dropped, leaving "QUJD". The hyphen belongs to the
    // URL-safe alphabet and is not read as a digit here.
    EXPECT_EQ(decode_base64_lenient("Q U\nJ-D").value_or("?"), "ABC");
    EXPECT_EQ(decode_base64_lenient("").value_or("?"), "");
    std::string why;
    EXPECT_FALSE(decode_base64_lenient("QUI", &why).has_value());
    EXPECT_EQ(why, "Incorrect padding");
    // One character after a full group carries only six bits, too few for a byte.
    EXPECT_FALSE(decode_base64_lenient("QUJDR", &why).has_value());
    // Two digits need two pads; a single pad followed by another digit does not complete the
    // group.
    EXPECT_FALSE(decode_base64_lenient("QQ=Q", &why).has_value());
}

// Deletion is decided by where a path really leads, not by its name or spelling. The refusals come
// first, then a real deletion, then a clear, and the later counts depend on the frames that are
// left.
TEST(VideoIntake, DeleteAndClearStayInsideTheFrameFolder) {
    wipe("cleanup");
    test_support::TempDir tmp;
    const fs::path base = fs::canonical(tmp.path());
    const fs::path v = base / "cleanup.mkv";
    touch(v);
    Api api;
    EXPECT_EQ(api.delete_captured_frame((base / "x.jpg").string())["error"], "No video loaded.");
    EXPECT_EQ(api.clear_captured_frames()["error"], "No video loaded.");
    api.register_video(v.string());
    const fs::path dir = fs::canonical(frame_dir_of("cleanup"));
    for (double t : {1.0, 2.0, 3.0}) api.save_captured_frame(data_url(small_jpeg(5)), t);

    // Outside the folder: refused, nothing deleted (also through a link).
    const fs::path outside = base / "frame_0009999.jpg";
    touch(outside);
    EXPECT_EQ(api.delete_captured_frame(outside.string())["error"],
              "Refusing to delete file outside frame dir.");
    // The link sits inside the frame folder but leads outside, so the check has to follow it.
    fs::create_symlink(outside, dir / "frame_0008888.jpg");
    EXPECT_EQ(api.delete_captured_frame((dir / "frame_0008888.jpg").string())["error"],
              "Refusing to delete file outside frame dir.");
    EXPECT_EQ(api.delete_captured_frame(dir.string())["error"],
              "Refusing to delete file outside frame dir.");
    // As raw text this path begins with the frame folder, so a simple prefix test would let it
    // through; the ".." has to be resolved first.
    EXPECT_EQ(api.delete_captured_frame((dir / ".." / "cleanup_other" / "a.jpg").string())["error"],
              "Refusing to delete file outside frame dir.");
    EXPECT_TRUE(fs::exists(outside));
    // Removes the link itself and leaves its target. If it stayed, it would appear in the frame
    // lists and upset the counts below.
    fs::remove(dir / "frame_0008888.jpg");

    // A frame inside: gone from disk, queue and cache.
    for (const fs::path& f :
         {dir / "frame_0002000.jpg", dir / "frame_0003000.jpg", base / "photo.jpg"})
        api.cache_frame_state(f.string(), model::FrameSnapshot{});
    test_support::CaptureDiag log;
    json del = api.delete_captured_frame((dir / "frame_0002000.jpg").string());
    EXPECT_EQ(names_of(del["captured"]),
              (std::vector<std::string>{"frame_0001000.jpg", "frame_0003000.jpg"}));
    EXPECT_FALSE(fs::exists(dir / "frame_0002000.jpg"));
    EXPECT_FALSE(api.is_frame_cached((dir / "frame_0002000.jpg").string()));
    EXPECT_EQ(log.lines().at(0), "[queue] deleted frame_0002000.jpg");

    // Clearing removes every frame file but nothing else, and the states of
    // the folder's frames only.
    touch(dir / "notes.txt");
    json cleared = api.clear_captured_frames();
    EXPECT_EQ(cleared["captured"], json::array());
    // Three frames were saved and the one at 2 s is already deleted, so those at 1 s and 3 s
    // remain.
    EXPECT_EQ(cleared["removed"], 2);
    EXPECT_EQ(log.lines().at(1), "[queue] cleared 2 frame(s) from " + dir.string());
    EXPECT_TRUE(fs::exists(dir / "notes.txt"));
    EXPECT_TRUE(fs::exists(outside));
    for (const auto& e : fs::directory_iterator(dir))
        EXPECT_NE(e.path().filename().string().rfind("frame_", 0), 0u);
    EXPECT_FALSE(api.is_frame_cached((dir / "frame_0003000.jpg").string()));
    // The photo's state was cached in the same way but its path is outside the folder, so clearing
    // must leave it.
    EXPECT_TRUE(api.is_frame_cached((base / "photo.jpg").string()));
    EXPECT_TRUE(api.get_video_info()["captured"].empty());
}

// Compares automatic capture with a plain sequential decode of the same clip, then checks the end
// of the clip and empty requests.
TEST(VideoCapture, AutomaticCaptureOnTheRealClip) {
    ASSERT_TRUE(fs::exists(kClip)) << kClip;
    wipe("amateur_left");
    Api api;
    EXPECT_EQ(api.auto_capture_frames(1.0)["error"], "No video loaded.");
    api.register_video(kClip.string());
    const fs::path dir = fs::canonical(frame_dir_of("amateur_left"));

    test_support::CaptureDiag log;
    // 25 fps: each frame is the one on screen at 1.0, 1.5 and 2.0 s (frames
    // 25, 37 and 50) and is named by that time.
    json r = api.auto_capture_frames(1.0, 0.5, 3);
    ASSERT_FALSE(r.contains("error")) << r.dump();
    EXPECT_EQ(r["extracted_count"], 3);
    EXPECT_DOUBLE_EQ(r["fps"].get<double>(), 25.0);
    EXPECT_DOUBLE_EQ(r["interval_sec"].get<double>(), 0.5);
    EXPECT_EQ(
        names_of(r["captured"]),
        (std::vector<std::string>{"frame_0001000.jpg", "frame_0001500.jpg", "frame_0002000.jpg"}));
    EXPECT_EQ(log.lines().at(0),
              "[auto-capture] 3 frames from t=1.00s, \u0394=0.5s (video fps=25.0)");

    // The written picture is the decoded frame at full size (index 25).
    cv::Mat written = cv::imread((dir / "frame_0001000.jpg").string());
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(written.cols, 3072);
    EXPECT_EQ(written.rows, 1728);
    cv::VideoCapture seq(kClip.string());
    cv::Mat frame, earlier;
    // Reading in sequence gives a reference that involves no seeking. When i reaches 25, frame
    // still holds index 24; it is cloned because the next read may reuse the same pixel buffer.
    for (int i = 0; i <= 25; ++i) {
        if (i == 25) earlier = frame.clone();
        ASSERT_TRUE(seq.read(frame));
    }
    // JPEG loses some detail, so the pictures cannot be compared byte for byte; the limit in
    // decibels leaves room for that loss.
    EXPECT_GT(cv::PSNR(written, frame), 35.0);
    // And not a neighbour: frame 25 matches itself better than frame 24 does.
    EXPECT_GT(cv::PSNR(written, frame), cv::PSNR(written, earlier));

    // Past the end: 9.5, 9.7 and 9.9 s are frames 237, 242 and 247; 10.1 s
    // would be frame 252, which does not exist.
    json tail = api.auto_capture_frames(9.5, 0.2, 10);
    // Ten frames were asked for, but running out of clip ends the series with a smaller count and
    // no error.
    EXPECT_EQ(tail["extracted_count"], 3);
    EXPECT_FALSE(tail.contains("error"));
    EXPECT_TRUE(fs::exists(dir / "frame_0009500.jpg"));
    EXPECT_TRUE(fs::exists(dir / "frame_0009900.jpg"));
    EXPECT_EQ(tail["captured"].size(), 6u) << "merged with the earlier frames";

    // Nothing to do: after the last frame, or no frames asked for.
    EXPECT_EQ(api.auto_capture_frames(20.0, 0.5, 3)["extracted_count"], 0);
    EXPECT_EQ(api.auto_capture_frames(1.0, 0.5, 0)["extracted_count"], 0);
    EXPECT_EQ(api.auto_capture_frames(1.0, 0.5, -4)["extracted_count"], 0);
}

// Bad arguments, converted arguments, and videos that vanish or cannot be decoded each lead to a
// distinct result.
TEST(VideoCapture, ArgumentsAndUnreadableVideos) {
    wipe("args");
    wipe("notavideo");
    test_support::TempDir tmp;
    const fs::path base = fs::canonical(tmp.path());
    const fs::path clip = write_synthetic_clip(base, "args.avi", 10.0, 30);
    ASSERT_FALSE(clip.empty());
    Api api;
    api.register_video(clip.string());
    const std::string bad = "Bad start/interval/count.";
    EXPECT_EQ(api.auto_capture_frames("soon", 0.5, 2)["error"], bad);
    EXPECT_EQ(api.auto_capture_frames(0.0, json(nullptr), 2)["error"], bad);
    // Text must spell a whole number for the count, so "2.5" is refused, although the number 2.9
    // is accepted below and cut to 2.
    EXPECT_EQ(api.auto_capture_frames(0.0, 0.5, "2.5")["error"], bad);
    EXPECT_EQ(api.auto_capture_frames(0.0, 0.5, json::array())["error"], bad);
    EXPECT_EQ(api.auto_capture_frames(0.0, std::nan(""), 2)["error"], bad);
    // Text that reads as a number is converted; a fractional count is
    // truncated. 1.25 s is named as such though the frame on screen (10 fps)
    // is the one from 1.2 s.
    json r = api.auto_capture_frames(" 1.0 ", "0.25", 2.9);
    ASSERT_FALSE(r.contains("error")) << r.dump();
    EXPECT_EQ(r["extracted_count"], 2);
    EXPECT_EQ(names_of(r["captured"]),
              (std::vector<std::string>{"frame_0001000.jpg", "frame_0001250.jpg"}));

    // Through the table with the defaults (0.5 s, 12 frames): 2 s is frame 20,
    // then 25; frame 30 is past the end of the 30-frame clip.
    test_support::CaptureDiag log;
    // Only the start is given, so the operation table has to supply the interval and count.
    json d = session::dispatch(api, "auto_capture_frames", json::array({2}));
    EXPECT_EQ(d["extracted_count"], 2);
    EXPECT_DOUBLE_EQ(d["fps"].get<double>(), 10.0);
    EXPECT_EQ(log.lines().back(),
              "[auto-capture] 2 frames from t=2.00s, \u0394=0.5s (video fps=10.0)");
    // The interval is passed as an integer and still appears as 2.0 in the log.
    api.auto_capture_frames(0, 2, 1);
    EXPECT_EQ(log.lines().back(),
              "[auto-capture] 1 frames from t=0.00s, \u0394=2.0s (video fps=10.0)");

    // The file disappears, or was never a video.
    fs::remove(clip);
    EXPECT_EQ(api.auto_capture_frames(0.0)["error"], "Video file no longer exists.");
    const fs::path text = base / "notavideo.mp4";
    touch(text, "this is not a video");
    // Registering accepts the text file; the failure appears only when capture tries to open it as
    // a video.
    api.register_video(text.string());
    EXPECT_EQ(api.auto_capture_frames(0.0)["error"], "Could not open video.");
}

// At a rate near 29.97 fps, frame times do not fall on half seconds. Files must carry the
// requested times, while the pictures must be those on screen then.
TEST(VideoCapture, FractionalFrameRateStillNamesTheTimesOfTheSeries) {
    wipe("ntsc");
    test_support::TempDir tmp;
    const fs::path clip =
        write_synthetic_clip(fs::canonical(tmp.path()), "ntsc.avi", 30000.0 / 1001.0, 400);
    ASSERT_FALSE(clip.empty());
    Api api;
    api.register_video(clip.string());
    json r = api.auto_capture_frames(0.0, 0.5, 12);
    ASSERT_FALSE(r.contains("error")) << r.dump();
    // 30000/1001 is about 29.97003, which is outside this tolerance, so the reported rate has to
    // be the rounded 29.97.
    EXPECT_NEAR(r["fps"].get<double>(), 29.97, 1e-9);
    ASSERT_EQ(r["extracted_count"], 12);
    std::vector<long long> ms, expected;
    // Takes the digits between "frame_" (6 characters) and ".jpg" (4): frame_0001000.jpg has 17
    // characters, so 7 are read, giving 1000.
    for (const auto& name : names_of(r["captured"]))
        ms.push_back(std::stoll(name.substr(6, name.size() - 10)));
    // The series runs from 0 to 5500 ms. Naming by the frame's own start would give about 968
    // instead of 1000 for the third file.
    for (int i = 0; i < 12; ++i) expected.push_back(500LL * i);
    EXPECT_EQ(ms, expected);
    // Each written frame is the one on screen at its time (brightness =
    // index): at 1.0 s frame 29 (0.968 to 1.001 s), not 30.
    const fs::path dir = fs::canonical(frame_dir_of("ntsc"));
    cv::Mat f = cv::imread((dir / "frame_0001000.jpg").string());
    ASSERT_FALSE(f.empty());
    // Neighbouring frames differ by one grey level, so a tolerance under half a level rules out
    // frames 28 and 30.
    EXPECT_NEAR(cv::mean(f)[0], 29.0, 0.45);
    // Far ahead (a seek rather than decoding forward): 10 s shows frame 299.
    json far = api.auto_capture_frames(10.0, 0.5, 1);
    // The list still holds the earlier twelve frames, and 10000 ms is later than 5500, so the new
    // one comes last.
    ASSERT_EQ(names_of(far["captured"]).back(), "frame_0010000.jpg");
    cv::Mat g = cv::imread((dir / "frame_0010000.jpg").string());
    ASSERT_FALSE(g.empty());
    // 10 s times 29.97 is 299.7, so frame 299 is on screen; its brightness wrapped to 43 when the
    // clip was written.
    EXPECT_NEAR(cv::mean(g)[0], 299 % 256, 0.45);
}
