// The loopback media server, exercised through real TCP connections on
// 127.0.0.1 with a small raw HTTP client.
#include "media_server/media_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/rand.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "diagnostics/diagnostics.hpp"
#include "io/base64.hpp"
#include "media_server/media_http.hpp"
#include "support/loopback_client.hpp"
#include "support/open_descriptors.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using media_server::get_resource_server;
using media_server::LocalResourceServer;

namespace {

// The start line is only printed once per process: capture it before any
// test can create the server.
std::ostringstream g_start_log;
// SetUp runs before the first test. Its call to get_resource_server creates the server while
// diagnostics go to g_start_log; afterwards they go to the console again, so the log holds the
// output of the start alone.
class ServerEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        diag::set_stream(g_start_log);
        get_resource_server();
        diag::set_stream(std::cout);
    }
};
// Registered during static initialisation, which comes before the tests are run. GoogleTest takes
// ownership of the object and deletes it.
const auto* g_env = ::testing::AddGlobalTestEnvironment(new ServerEnvironment);

// A parsed answer. A status of 0 means that no HTTP/1.0 start line was found, for instance because
// the connection closed without a byte.
struct Response {
    std::string raw;  // everything the server sent before closing
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Compares the name exactly, case included, and returns the first match. An absent header and
    // an empty one both give "".
    std::string header(const std::string& name) const {
        for (const auto& [k, v] : headers)
            if (k == name) return v;
        return "";
    }
};

using test_support::connect_loopback;

// Loops because send may take just part of the text. An error ends it silently; the test then sees
// the effect in what it reads back.
void send_text(int fd, const std::string& s) {
    std::size_t off = 0;
    while (off < s.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it
        // SIGPIPE would end the whole test process.
        ssize_t w = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
        if (w <= 0) return;
        off += static_cast<std::size_t>(w);
    }
}

// Relies on the server closing the connection after its answer, since it waits until the stream
// ends. A receive error counts as the end too, and what came before it is kept.
std::string read_to_eof(int fd) {
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t r = ::recv(fd, buf, sizeof buf, 0);
        if (r <= 0) break;
        out.append(buf, static_cast<std::size_t>(r));
    }
    return out;
}

// Splits at the first blank line. Without one, the result holds just the raw text, with status 0
// and no headers or body.
Response parse_response(std::string raw) {
    Response r;
    r.raw = std::move(raw);
    auto end = r.raw.find("\r\n\r\n");
    if (end == std::string::npos) return r;
    std::istringstream head(r.raw.substr(0, end));
    std::string line;
    std::getline(head, line);
    // "HTTP/1.0 " is nine characters long, so the three digits of the status start at index 9.
    if (line.rfind("HTTP/1.0 ", 0) == 0) r.status = std::stoi(line.substr(9, 3));
    while (std::getline(head, line)) {
        // getline splits at the line feed and leaves the carriage return at the end of the value.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        auto colon = line.find(": ");
        if (colon != std::string::npos)
            r.headers.emplace_back(line.substr(0, colon), line.substr(colon + 2));
    }
    r.body = r.raw.substr(end + 4);
    return r;
}

// Sends one request on a connection of its own and reads until the server closes it. A failed
// connect is recorded and gives an empty Response; ASSERT cannot be used in a function that
// returns a value.
Response exchange(const std::string& request) {
    int fd = connect_loopback(get_resource_server().port());
    EXPECT_GE(fd, 0);
    if (fd < 0) return {};
    send_text(fd, request);
    std::string raw = read_to_eof(fd);
    ::close(fd);
    return parse_response(std::move(raw));
}

std::string host_header() {
    return "Host: 127.0.0.1:" + std::to_string(get_resource_server().port()) + "\r\n";
}

// GET of a target relative to the server (such as the path part of a URL).
Response get(const std::string& target, const std::string& extra = "",
             const std::string* host = nullptr) {
    // A null host sends the correct Host header, while a pointer to an empty string sends none.
    // The extra text has to consist of whole lines ending in CRLF, because the blank line that
    // ends the head follows it directly.
    std::string req =
        "GET " + target + " HTTP/1.1\r\n" + (host ? *host : host_header()) + extra + "\r\n";
    return exchange(req);
}

// Text without "/file?" comes back unchanged, so the "" that Fixture::url gives for a refused path
// stays "".
std::string target_of(const std::string& url) {
    auto pos = url.find("/file?");
    return pos == std::string::npos ? url : url.substr(pos);
}

// The path goes in as it stands, without quoting, so that a test can choose its own encoding or
// send a malformed one.
std::string target_for_path(const std::string& raw_query_path, const std::string& token) {
    return "/file?p=" + raw_query_path + "&t=" + token;
}

// The i / 256 term shifts the pattern in every block of 256 bytes: byte 0 is 0 and byte 256 is 1,
// where i * 131 alone would give 0 again. A slice taken 256 bytes off its place therefore differs.
// The pattern repeats after 65,536 bytes.
std::string pattern_bytes(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 256) & 0xff);
    return s;
}

void write_file(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

// A registered root with a file of 1,000 bytes, plus neighbours that must
// stay out of reach.
struct Fixture {
    // Declared first and so destroyed last; the paths below lie in this folder.
    test_support::TempDir tmp;
    fs::path root, file, outside, sibling_file;
    std::string data = pattern_bytes(1000);
    Fixture() {
        // Made canonical because the server resolves links: the URLs it builds can then be
        // compared with these paths as text, even if the temporary folder is reached through a
        // link.
        root = fs::canonical(tmp.path()) / "frames";
        file = root / "clip.mp4";
        write_file(file, data);
        outside = fs::canonical(tmp.path()) / "secret.txt";
        write_file(outside, "top secret");
        // "frames_other" begins with the text "frames", which a plain prefix comparison would take
        // for the root.
        sibling_file = fs::canonical(tmp.path()) / "frames_other" / "x.jpg";
        write_file(sibling_file, "sibling");
        // The server is shared by the whole process, so this registration outlasts the fixture
        // unless end_registrations is called.
        get_resource_server().add_root(root.string());
    }
    // Gives "" where the server refuses a URL.
    std::string url(const fs::path& p) const {
        return get_resource_server().url_for(p.string()).value_or("");
    }
};

}  // namespace

TEST(MediaServer, StartsOnLoopbackWithAFreshUrlSafeToken) {
    auto& server = get_resource_server();
    // Each call must return the same object, as the tests share its port, token and registrations.
    EXPECT_EQ(&server, &get_resource_server());
    EXPECT_GT(server.port(), 0);
    // 43 characters are what 32 bytes give in base64url without padding: 256 bits at 6 bits a
    // character, rounded up.
    EXPECT_TRUE(std::regex_match(server.token(), std::regex("[A-Za-z0-9_-]{43}")))
        << server.token();
    // The comparison is exact, so a second start line, or a token printed beside the port, would
    // fail here.
    EXPECT_EQ(g_start_log.str(), "[server] local resource server on 127.0.0.1:" +
                                     std::to_string(server.port()) + "\n");
}

TEST(MediaServer, UrlForRegisteredPathsOnly) {
    Fixture f;
    auto& s = get_resource_server();
    EXPECT_FALSE(s.url_for(f.outside.string()).has_value());
    EXPECT_FALSE(s.url_for(f.sibling_file.string()).has_value())
        << "a sibling sharing the root's name prefix";
    auto url = s.url_for(f.file.string());
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(*url, "http://127.0.0.1:" + std::to_string(s.port()) + "/file?p=" +
                        media_server::media_http::quote_path(f.file.string()) + "&t=" + s.token());
    // The root itself counts as inside; a missing file still gets a URL...
    EXPECT_TRUE(s.url_for(f.root.string()).has_value());
    // Neither the folder nor the file exists. A URL depends on where a path lies, not on whether
    // there is something to read yet.
    auto missing = s.url_for((f.root / "later" / "frame_0000001.jpg").string());
    ASSERT_TRUE(missing.has_value());
    // ...and asking for it then yields 404, as does the root folder itself.
    EXPECT_EQ(get(target_of(*missing)).status, 404);
    EXPECT_EQ(get(target_of(*s.url_for(f.root.string()))).status, 404);
    // A single registered file does not expose its folder.
    test_support::TempDir other;
    // These files lie outside the fixture's root, so nothing but add_file below can make one of
    // them reachable.
    write_file(other.path() / "video.mov", "v");
    write_file(other.path() / "private.txt", "p");
    s.add_file((other.path() / "video.mov").string());
    EXPECT_TRUE(s.url_for((other.path() / "video.mov").string()).has_value());
    EXPECT_FALSE(s.url_for((other.path() / "private.txt").string()).has_value());
    EXPECT_EQ(get(target_of(*s.url_for((other.path() / "video.mov").string()))).body, "v");
}

TEST(MediaServer, WholeFileWithHeadersInOrder) {
    Fixture f;
    // This Origin is sent to get the last header of the list below; without it the server leaves
    // that one out.
    auto r = get(target_of(f.url(f.file)), "Origin: file://\r\n");
    ASSERT_EQ(r.status, 200) << r.raw.substr(0, 200);
    // The answer is HTTP/1.0 although the request says 1.1, in keeping with one request per
    // connection.
    EXPECT_EQ(r.raw.rfind("HTTP/1.0 200 OK\r\n", 0), 0u);
    std::vector<std::pair<std::string, std::string>> expected = {
        {"Content-Type", "video/mp4"},        {"Content-Length", "1000"},
        {"Accept-Ranges", "bytes"},           {"Cache-Control", "no-cache"},
        {"Access-Control-Allow-Origin", "*"},
    };
    // Compares the whole list, so a changed order or an additional header fails as well.
    EXPECT_EQ(r.headers, expected);
    EXPECT_EQ(r.body, f.data);
}

TEST(MediaServer, CrossOriginReadsOnlyForThePagesOwnOrigin) {
    Fixture f;
    const std::string target = target_of(f.url(f.file));
    struct Case {
        std::string origin_header, allowed;  // allowed: the grant sent back, or none
    };
    // The last case begins with the accepted origin and goes on, so it shows that the value is
    // compared whole and not by its prefix.
    const Case cases[] = {
        {"Origin: file://\r\n", "*"},
        {"", ""},  // an image or a same-origin fetch sends none
        {"Origin: null\r\n", ""},
        {"Origin: http://127.0.0.1:8000\r\n", ""},
        {"Origin: https://example.com\r\n", ""},
        {"Origin: file://evil\r\n", ""},
    };
    for (const auto& c : cases) {
        // Whole and partial answers must follow the same rule, so each origin is tried with both.
        for (const std::string range : {"", "Range: bytes=0-9\r\n"}) {
            const Response r = get(target, c.origin_header + range);
            ASSERT_EQ(r.status, range.empty() ? 200 : 206) << c.origin_header;
            EXPECT_EQ(r.header("Access-Control-Allow-Origin"), c.allowed) << c.origin_header;
        }
    }
}

TEST(MediaServer, ByteRanges) {
    Fixture f;
    const std::string target = target_of(f.url(f.file));
    struct Case {
        std::string range;
        int status;
        std::string content_range;  // 206: bytes a-b/size, 416: bytes */size
        // The slice of the file expected as the body; not used for 416, whose body is not
        // compared.
        std::size_t offset, length;
    };
    // The file has 1,000 bytes, so the last index is 999. An end beyond it is cut: 500-5000 gives
    // 500-999, which is 500 bytes. A suffix counts from the end: -100 starts at 900, and -5000
    // covers the whole file. An end too large for 64 bits is cut in the same way. A start at 1000,
    // a reversed range or an empty suffix gives 416.
    const std::vector<Case> cases = {
        {"bytes=0-", 206, "bytes 0-999/1000", 0, 1000},
        {"bytes=0-1", 206, "bytes 0-1/1000", 0, 2},
        {"bytes=500-5000", 206, "bytes 500-999/1000", 500, 500},
        {"bytes=-100", 206, "bytes 900-999/1000", 900, 100},
        {"bytes=-5000", 206, "bytes 0-999/1000", 0, 1000},
        {"bytes=999-999", 206, "bytes 999-999/1000", 999, 1},
        {"bytes=0-99999999999999999999999", 206, "bytes 0-999/1000", 0, 1000},
        {"items=0-1", 200, "", 0, 1000},  // not a byte range: ignored
        {"bytes=1000-", 416, "bytes */1000", 0, 0},
        {"bytes=1000-2000", 416, "bytes */1000", 0, 0},
        {"bytes=600-500", 416, "bytes */1000", 0, 0},
        {"bytes=-0", 416, "bytes */1000", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range);
        auto r = get(target, "Origin: file://\r\nRange: " + c.range + "\r\n");
        ASSERT_EQ(r.status, c.status) << r.raw.substr(0, 300);
        EXPECT_EQ(r.header("Content-Range"), c.content_range);
        if (c.status == 206) {
            std::vector<std::pair<std::string, std::string>> expected = {
                {"Content-Type", "video/mp4"},      {"Content-Length", std::to_string(c.length)},
                {"Content-Range", c.content_range}, {"Accept-Ranges", "bytes"},
                {"Cache-Control", "no-cache"},      {"Access-Control-Allow-Origin", "*"},
            };
            EXPECT_EQ(r.headers, expected);
        }
        // Status 200 is compared here too: the ignored "items" range must yield the whole file.
        if (c.status != 416) {
            EXPECT_EQ(r.body, f.data.substr(c.offset, c.length));
        }
    }
}

// Differs from the 416 cases above: there the range can be read but not met, here the value itself
// cannot be parsed. That includes a list of two ranges, a blank after "=" and a plus sign.
TEST(MediaServer, UnparsableRangeClosesWithoutAnyResponse) {
    Fixture f;
    const std::string target = target_of(f.url(f.file));
    for (std::string range : {"bytes=abc", "bytes=0-1,5-6", "bytes=5", "bytes=-", "bytes=1-x",
                              "bytes= 1-2", "bytes=+1-2"}) {
        SCOPED_TRACE(range);
        auto r = get(target, "Range: " + range + "\r\n");
        // Empty raw text means that not even a status line was sent, so a client sees a closed
        // connection instead of an error code.
        EXPECT_EQ(r.raw, "");
    }
    // The server goes on answering.
    EXPECT_EQ(get(target).status, 200);
}

// Requests with two faults fix the order of the checks: a wrong path gives 404 before the token is
// looked at, and a missing p gives 400 before a bad token could give 403.
TEST(MediaServer, RefusalsInRuleOrder) {
    Fixture f;
    auto& s = get_resource_server();
    const std::string quoted = media_server::media_http::quote_path(f.file.string());
    const std::string port = std::to_string(s.port());
    unsigned char raw[32];
    ASSERT_EQ(RAND_bytes(raw, sizeof raw), 1);
    // Built from 32 random bytes, so it has the form and length of a real token and can be refused
    // for its value alone.
    const std::string earlier_run = io::encode_base64url_nopad(raw, sizeof raw);
    // The string no_host stays empty, and a pointer to it makes get send no Host line at all. The
    // port in wrong_port switches to 2 if the server itself has port 1, so that it always differs.
    const std::string no_host,
        bare_ip = "Host: 127.0.0.1\r\n", localhost = "Host: localhost:" + port + "\r\n",
        wrong_port = "Host: 127.0.0.1:" + std::to_string(s.port() == 1 ? 2 : 1) + "\r\n",
        other_host = "Host: example.com:" + port + "\r\n";
    struct Case {
        std::string name, target;
        // Null stands for the correct Host header.
        const std::string* host;
        int status;
    };
    // Tokens of 42 and 44 characters show that the whole length is compared. In "first t counts"
    // the valid token comes second and does not help; in "first p counts" the registered file
    // comes first and is served, whatever the second p names.
    const std::vector<Case> cases = {
        {"other path", "/files?p=" + quoted + "&t=" + s.token(), nullptr, 404},
        {"other path beats bad token", "/?p=x&t=bad", nullptr, 404},
        {"no p", "/file?t=" + s.token(), nullptr, 400},
        {"empty p counts as absent", "/file?p=&t=" + s.token(), nullptr, 400},
        {"no p beats bad token", "/file?t=bad", nullptr, 400},
        {"no token", "/file?p=" + quoted, nullptr, 403},
        {"empty token", "/file?p=" + quoted + "&t=", nullptr, 403},
        {"token of an earlier run", target_for_path(quoted, earlier_run), nullptr, 403},
        {"token prefix", target_for_path(quoted, s.token().substr(0, 42)), nullptr, 403},
        {"token plus one", target_for_path(quoted, s.token() + "A"), nullptr, 403},
        {"first t counts", "/file?p=" + quoted + "&t=bad&t=" + s.token(), nullptr, 403},
        {"no Host", target_for_path(quoted, s.token()), &no_host, 403},
        {"Host without port", target_for_path(quoted, s.token()), &bare_ip, 403},
        {"Host with another port", target_for_path(quoted, s.token()), &wrong_port, 403},
        {"another host name", target_for_path(quoted, s.token()), &other_host, 403},
        {"localhost with the port", target_for_path(quoted, s.token()), &localhost, 200},
        {"NUL in the path", target_for_path(quoted + "%00.txt", s.token()), nullptr, 400},
        {"unregistered file",
         target_for_path(media_server::media_http::quote_path(f.outside.string()), s.token()),
         nullptr, 404},
        {"first p counts", "/file?p=" + quoted + "&p=%2Fetc%2Fpasswd&t=" + s.token(), nullptr, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(get(c.target, "", c.host).status, c.status);
    }
    // Only GET is implemented.
    for (std::string method : {"POST", "HEAD", "PUT", "DELETE"}) {
        // Path, token and Host are all valid, so the 501 can only come from the method.
        auto r = exchange(method + " " + target_for_path(quoted, s.token()) + " HTTP/1.1\r\n" +
                          host_header() + "Content-Length: 0\r\n\r\n");
        EXPECT_EQ(r.status, 501) << method;
    }
    // A request that is not HTTP at all.
    EXPECT_EQ(exchange("hello there\r\n\r\n").status, 400);
}

TEST(MediaServer, NoEscapeFromRootsOrFiles) {
    Fixture f;
    auto& s = get_resource_server();
    // Returns the status for a path sent as written, with a valid token, so that a refusal is
    // about the path. The helper q below quotes the parts that should arrive literally.
    auto t = [&](const std::string& raw_p) {
        return get(target_for_path(raw_p, s.token())).status;
    };
    auto q = [](const fs::path& p) { return media_server::media_http::quote_path(p.string()); };
    write_file(f.root / "sub" / "deep" / "frame.jpg", "deep");
    fs::create_symlink(f.outside, f.root / "link_out.jpg");
    fs::create_symlink(f.file, f.root / "sub" / "link_in.mp4");
    // A whole folder reached through a link: secret.txt then has a path that looks as if it lay
    // inside the root.
    fs::create_directory_symlink(f.tmp.path(), f.root / "dir_out");

    EXPECT_EQ(t(q(f.root / "sub" / "deep" / "frame.jpg")), 200);
    // Links are judged by where they lead, so one whose target is in the same root is served.
    EXPECT_EQ(t(q(f.root / "sub" / "link_in.mp4")), 200) << "a link that stays inside";
    EXPECT_EQ(t(q(f.root / "link_out.jpg")), 404) << "a link pointing outside";
    EXPECT_EQ(t(q(f.root / "dir_out" / "secret.txt")), 404);
    EXPECT_EQ(t(q(f.sibling_file)), 404) << "sibling folder with the root's name as prefix";
    EXPECT_EQ(t(q(f.root) + "/../secret.txt"), 404);
    // Decodes to sub/../../secret.txt below the root, which is the existing file next to it. The
    // answer is therefore a refusal and not just a missing file.
    EXPECT_EQ(t(q(f.root) + "/sub/..%2F..%2Fsecret.txt"), 404) << "percent-encoded separators";
    EXPECT_EQ(t(q(f.root) + "%2F..%2Fsecret.txt"), 404);
    // The folder does not exist, yet the dot-dot after it leads back to a real link. Resolution
    // must not stop looking at links once a component is missing.
    EXPECT_EQ(t(q(f.root) + "/missing/../link_out.jpg"), 404) << "a link behind a missing folder";
    EXPECT_EQ(t(q(f.root) + "/missing/../../secret.txt"), 404);
    EXPECT_EQ(t(q(f.root) + "/sub/../clip.mp4"), 200) << "dot-dot that stays inside";
    EXPECT_EQ(t("%2Fetc%2Fpasswd"), 404);
    EXPECT_EQ(t("..%2F..%2F..%2F..%2F..%2Fetc%2Fpasswd"), 404);
    // Handing out URLs follows the same rule as serving, so a link that leads outside gets none.
    EXPECT_FALSE(s.url_for((f.root / "link_out.jpg").string()).has_value());
}

TEST(MediaServer, NormalisationExpandsHomeAndResolvesLinks) {
    test_support::TempDir home;
    const char* old = std::getenv("HOME");
    // Copied before setenv, which may invalidate what old points to. Below, old serves just to
    // tell whether HOME was set.
    std::string saved = old ? old : "";
    ::setenv("HOME", home.path().c_str(), 1);
    // The temporary folder may itself lie behind a link, and normalise returns resolved paths.
    const std::string real_home = fs::canonical(home.path()).string();
    // Pictures/x.jpg does not exist: the part of a path that is missing is kept after the part
    // that could be resolved.
    EXPECT_EQ(LocalResourceServer::normalise("~/Pictures/x.jpg").value_or(""),
              real_home + "/Pictures/x.jpg");
    EXPECT_EQ(LocalResourceServer::normalise("~").value_or(""), real_home);
    fs::create_directories(home.path() / "a");
    fs::create_directory_symlink(home.path() / "a", home.path() / "l");
    // The link l is replaced by its target a, even though f.jpg itself is missing.
    EXPECT_EQ(LocalResourceServer::normalise((home.path() / "l" / "f.jpg").string()).value_or(""),
              real_home + "/a/f.jpg");
    EXPECT_EQ(LocalResourceServer::normalise((home.path() / "a/").string()).value_or(""),
              real_home + "/a");
    // Each link points to the other, so resolving them has no end; the result must be no value.
    // The first can be created before its target exists.
    fs::create_symlink(home.path() / "loop1", home.path() / "loop2");
    fs::create_symlink(home.path() / "loop2", home.path() / "loop1");
    EXPECT_FALSE(LocalResourceServer::normalise((home.path() / "loop1").string()).has_value());
    // The length of 8 is needed: without it the string would stop at the NUL and become the
    // harmless "/tmp/a".
    EXPECT_FALSE(LocalResourceServer::normalise(std::string("/tmp/a\0b", 8)).has_value());
    if (old)
        ::setenv("HOME", saved.c_str(), 1);
    else
        ::unsetenv("HOME");

    // Containment goes by whole components: /a/bc starts with the text /a/b but is a different
    // folder, while a folder counts as inside itself.
    EXPECT_TRUE(LocalResourceServer::is_inside("/a/b", "/a/b"));
    EXPECT_TRUE(LocalResourceServer::is_inside("/a/b/c", "/a/b"));
    EXPECT_FALSE(LocalResourceServer::is_inside("/a/bc", "/a/b"));
    EXPECT_FALSE(LocalResourceServer::is_inside("/a", "/a/b"));
}

TEST(MediaServer, PathsWithSpacesAndNonAsciiRoundTrip) {
    Fixture f;
    // Unescaped, "#" would cut off the target, "&" would split the query and the blank would end
    // the target in the request line. The umlauts and the ball take several bytes each and are
    // escaped byte by byte.
    const fs::path odd = f.root / "Spiel am Sonntag" / "Tor für Müller ⚽ #1?&.jpg";
    write_file(odd, "odd name");
    auto url = get_resource_server().url_for(odd.string());
    ASSERT_TRUE(url.has_value());
    EXPECT_NE(
        url->find("Spiel%20am%20Sonntag/Tor%20f%C3%BCr%20M%C3%BCller%20%E2%9A%BD%20%231%3F%26.jpg"),
        std::string::npos)
        << *url;
    auto r = get(target_of(*url));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), "image/jpeg");
    EXPECT_EQ(r.body, "odd name");
    // Form decoding: "+" is a space too.
    std::string plus = target_of(*url);
    // 20 is the length of the quoted folder name being replaced, with its two blanks of three
    // characters each.
    plus.replace(plus.find("Spiel%20am%20Sonntag"), 20, "Spiel+am+Sonntag");
    EXPECT_EQ(get(plus).body, "odd name");
}

TEST(MediaServer, ThousandConcurrentRangeRequests) {
    test_support::TempDir tmp;
    // The additional 123 bytes give the file a length that is no round multiple of a block.
    const std::string data = pattern_bytes(4 * 1024 * 1024 + 123);
    const fs::path big = fs::canonical(tmp.path()) / "big.mp4";
    write_file(big, data);
    auto& s = get_resource_server();
    s.add_file(big.string());
    const std::string target = target_of(*s.url_for(big.string()));

    constexpr int N = 1000;
    // The seed is fixed, so each run asks for the same ranges and a failure can be repeated.
    std::mt19937_64 rng(7);
    std::vector<int> fds(N, -1);
    std::vector<std::pair<std::size_t, std::size_t>> ranges(N);
    // Every connection is open and has sent its request before any is read.
    for (int i = 0; i < N; ++i) {
        std::size_t first = rng() % data.size();
        std::size_t len = 1 + rng() % (200 * 1024);
        // The request may reach past the end of the file, and the server cuts it there. With 10
        // bytes left and a length of 100, the expected answer is 10 bytes.
        ranges[i] = {first, std::min(len, data.size() - first)};
        fds[i] = connect_loopback(s.port());
        ASSERT_GE(fds[i], 0) << "connection " << i;
        send_text(fds[i], "GET " + target + " HTTP/1.1\r\n" + host_header() +
                              "Range: bytes=" + std::to_string(first) + "-" +
                              std::to_string(first + len - 1) + "\r\n\r\n");
    }
    int ok = 0;
    for (int i = 0; i < N; ++i) {
        // Connections are read in the order they were opened, so later answers have to wait in
        // their sockets without harm to the earlier ones.
        auto r = parse_response(read_to_eof(fds[i]));
        ::close(fds[i]);
        const auto [first, len] = ranges[i];
        // Content and range are both compared, so an answer that belongs to another connection's
        // request would be noticed.
        if (r.status == 206 && r.body.size() == len && r.body == data.substr(first, len) &&
            r.header("Content-Range") == "bytes " + std::to_string(first) + "-" +
                                             std::to_string(first + len - 1) + "/" +
                                             std::to_string(data.size()))
            ++ok;
        else
            ADD_FAILURE() << "request " << i << " status " << r.status << " body " << r.body.size();
    }
    EXPECT_EQ(ok, N);
}

TEST(MediaServer, ClientLeavingMidBodyDoesNotHurtTheServer) {
    test_support::TempDir tmp;
    // 16 MiB are meant to be more than the socket buffers take, so the server is still sending
    // when the client goes.
    const std::string data = pattern_bytes(16 * 1024 * 1024);
    const fs::path big = fs::canonical(tmp.path()) / "long.mkv";
    write_file(big, data);
    auto& s = get_resource_server();
    s.add_file(big.string());
    const std::string target = target_of(*s.url_for(big.string()));
    for (int round = 0; round < 5; ++round) {
        int fd = connect_loopback(s.port());
        ASSERT_GE(fd, 0);
        // Odd rounds ask for a range and even ones for the whole file, so both kinds of answer are
        // broken off.
        send_text(fd, "GET " + target + " HTTP/1.1\r\n" + host_header() +
                          (round % 2 ? "Range: bytes=10-\r\n" : "") + "\r\n");
        char buf[4096];
        // At least one byte has to arrive first; otherwise the connection might be reset before
        // the answer has begun.
        ASSERT_GT(::recv(fd, buf, sizeof buf, 0), 0);
        // With lingering on and a time of 0, close discards unread data and sends a reset, so that
        // the server's further writes fail.
        linger lg{1, 0};  // reset, not a polite close
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
        ::close(fd);
    }
    // Still serving, and in full.
    auto r = get(target, "Range: bytes=-65536\r\n");
    EXPECT_EQ(r.status, 206);
    EXPECT_EQ(r.body, data.substr(data.size() - 65536));
    auto whole = get(target);
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.header("Content-Type"), "video/x-matroska");
    EXPECT_EQ(whole.body.size(), data.size());
}

TEST(MediaServer, OneRequestPerConnection) {
    Fixture f;
    const std::string target = target_of(f.url(f.file));
    std::string one =
        "GET " + target + " HTTP/1.1\r\n" + host_header() + "Range: bytes=0-9\r\n\r\n";
    // Both requests arrive together. The body is exactly the first ten bytes, so nothing of a
    // second answer follows it.
    auto r = exchange(one + one);  // the second request is never answered
    EXPECT_EQ(r.status, 206);
    EXPECT_EQ(r.body, f.data.substr(0, 10));
}

TEST(MediaHttp, PureParsing) {
    using namespace media_server::media_http;
    // The first "?" ends the path, a later one belongs to the query, and the fragment is dropped.
    EXPECT_EQ(split_target("/file?p=a?b#frag").path, "/file");
    EXPECT_EQ(split_target("/file?p=a?b#frag").query, "p=a?b");
    // An escape that is cut short or has no hex digits stays as written. The flag decides whether
    // "+" becomes a blank.
    EXPECT_EQ(percent_decode("a%20b+c%2", true), "a b c%2");
    EXPECT_EQ(percent_decode("a+b%zz", false), "a+b%zz");
    // Three pairs remain: p=1, p=2 and t=A. The x without "=" and the e without a value are both
    // dropped, which is why an empty p counts as absent on the server.
    auto q = parse_query("p=1&x&p=2&e=&t=%41");
    ASSERT_EQ(q.size(), 3u);
    EXPECT_EQ(first_value(q, "p").value_or(""), "1");
    EXPECT_FALSE(first_value(q, "e").has_value());
    EXPECT_EQ(first_value(q, "t").value_or(""), "A");
    EXPECT_EQ(quote_path("/a b/ü~_.-"), "/a%20b/%C3%BC~_.-");
    EXPECT_EQ(mime_type_for("/x/A.MOV"), "video/quicktime");
    EXPECT_EQ(mime_type_for("/x/a.m4v"), "video/mp4");
    EXPECT_EQ(mime_type_for("/x/a.png"), "image/png");
    EXPECT_EQ(mime_type_for("/x/a.gif"), "image/gif");
    EXPECT_EQ(mime_type_for("/x/noext"), "application/octet-stream");
    // The dot belongs to the folder name and must not be taken for the start of an extension.
    EXPECT_EQ(mime_type_for("/x.d/noext"), "application/octet-stream");
    // The first three bytes split into the 6-bit values 62, 63, 62, 63, the two for which the URL
    // alphabet has "-" and "_" instead of "+" and "/". The fourth byte leaves a remainder of one,
    // which gives "AA" without padding.
    const unsigned char bytes[] = {0xfb, 0xff, 0xbf, 0x00};
    EXPECT_EQ(io::encode_base64url_nopad(bytes, 3), "-_-_");
    EXPECT_EQ(io::encode_base64url_nopad(bytes, 4), "-_-_AA");
    // An empty file has no byte 0, so even a range from the start cannot be met.
    EXPECT_EQ(decide_range("bytes=0-", 0).kind, RangeDecision::Unsatisfiable);
    EXPECT_EQ(decide_range(std::nullopt, 10).kind, RangeDecision::Whole);
}

// Tests the opening step below the path check. It refuses links altogether, even file_link.jpg,
// whose target lies inside; the links served over HTTP above have been resolved to their real path
// by then.
TEST(ServedFileOpening, NoLinkInAnyComponentAndNothingAboveTheFolder) {
    test_support::TempDir tmp;
    const fs::path base = fs::canonical(tmp.path());
    write_file(base / "root" / "sub" / "in.jpg", "inside");
    write_file(base / "outside" / "in.jpg", "outside");
    fs::create_directory_symlink(base / "outside", base / "root" / "dir_link");
    fs::create_symlink(base / "root" / "sub" / "in.jpg", base / "root" / "file_link.jpg");
    // O_PATH gives a handle that serves as the starting point for opening but cannot be read from
    // itself.
    const int root = ::open((base / "root").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(root, 0);
    struct Case {
        std::string path;
        bool opens;
    };
    // Paths relative to the folder and absolute ones that lie below it are both accepted, and both
    // are refused when a link is on the way.
    const Case cases[] = {
        {"sub/in.jpg", true},
        {"dir_link/in.jpg", false},  // a link in the middle
        {"file_link.jpg", false},    // a link at the end
        {"../outside/in.jpg", false},
        {(base / "root" / "sub" / "in.jpg").string(), true},
        {(base / "root" / "dir_link" / "in.jpg").string(), false},
    };
    // Both ways of opening must give the same results for each case, so they run through one
    // table.
    for (auto* opener : {&media_server::open_beneath, &media_server::open_beneath_by_walk}) {
        for (const auto& c : cases) {
            const int fd = opener(root, c.path, O_RDONLY | O_NONBLOCK);
            EXPECT_EQ(fd >= 0, c.opens)
                << c.path << (opener == &media_server::open_beneath ? " (openat2)" : " (walk)");
            if (fd >= 0) {
                char buf[16] = {};
                // "inside" has 6 bytes and "outside" has 7, so the count alone tells the two files
                // apart. The zeroed buffer ends the string for the comparison below.
                EXPECT_EQ(::read(fd, buf, sizeof buf), 6);
                EXPECT_STREQ(buf, "inside");
                ::close(fd);
            }
        }
    }
    ::close(root);
}

// A directory of the frame folder swapped with a link to the outside between
// the path check and the open: the outside file is never served.
TEST(MediaServer, FolderSwappedForALinkIsNeverFollowed) {
    Fixture f;
    write_file(f.root / "d" / "frame.jpg", "inside frame");
    const fs::path outside_dir = fs::canonical(f.tmp.path()) / "elsewhere";
    write_file(outside_dir / "frame.jpg", "OUTSIDE");
    // The link takes part in the swap: after an odd number of exchanges the name d is the link to
    // the outside, after an even number the real folder.
    fs::create_directory_symlink(outside_dir, f.root / "swap");
    // Built before the swapping starts, as url_for resolves links and might otherwise refuse the
    // path.
    const std::string target = target_of(f.url(f.root / "d" / "frame.jpg"));
    ASSERT_FALSE(target.empty());
    const int fds_before = test_support::open_descriptor_count();

    std::atomic<bool> stop{false};
    std::atomic<long> swaps{0};
    std::thread swapper([&] {
        const std::string a = (f.root / "d").string(), b = (f.root / "swap").string();
        while (!stop.load()) {
            // RENAME_EXCHANGE swaps both names in one step, so d exists at every moment and a
            // request meets either the folder or the link. Just the successful swaps are counted;
            // the check at the end fails if the file system does not support it.
            if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0)
                ++swaps;
        }
    });
    int attempts = 0, served = 0, leaked = 0;
    // Three seconds of racing, longer on a slow machine until enough requests
    // have met the swapping folder.
    const auto start = std::chrono::steady_clock::now();
    // Goes on for at least 3 seconds, then until there are 50 requests and 10 swaps, but not
    // beyond 60 seconds, so that a machine on which swapping fails does not hang here.
    auto racing = [&] {
        const auto t = std::chrono::steady_clock::now() - start;
        return t < std::chrono::seconds(3) ||
               ((attempts < 50 || swaps.load() < 10) && t < std::chrono::seconds(60));
    };
    // The checks in this loop are EXPECT and not ASSERT: an early return would destroy the running
    // thread object, which ends the process.
    while (racing()) {
        const Response r = get(target);
        ++attempts;
        // Looked at whatever the status is, so outside content in an error answer would count too.
        if (r.body == "OUTSIDE") ++leaked;
        if (r.status == 200) {
            ++served;
            EXPECT_EQ(r.body, "inside frame");
        } else {
            // 404 when the check or the open meets the link; 400 when the
            // link vanishes while the path is being resolved.
            EXPECT_TRUE(r.status == 404 || r.status == 400) << r.status;
        }
    }
    // Has to come before join, which would otherwise wait for a loop that does not end.
    stop = true;
    swapper.join();
    std::printf("race: %d requests, %d served from inside, %ld swaps, %d outside\n", attempts,
                served, swaps.load(), leaked);
    EXPECT_EQ(leaked, 0);
    // Otherwise the loop above raced nothing.
    EXPECT_GE(swaps.load(), 10);
    EXPECT_GE(attempts, 50);
    // The connection threads close what they opened.
    for (int i = 0; i < 100 && test_support::open_descriptor_count() > fds_before; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Not an exact comparison: connections of earlier tests may have closed since the count was
    // taken. The wait above allows up to 2 seconds, in 100 steps of 20 ms.
    EXPECT_LE(test_support::open_descriptor_count(), fds_before);
}

TEST(MediaServer, FifoInTheFolderIsRefusedAtOnce) {
    Fixture f;
    // Has the name of an image, so that neither the name nor the place gives a reason for refusal,
    // just the kind of file. A blocking open for reading would wait until some writer appears.
    const fs::path fifo = f.root / "frame_0001.jpg";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string target = target_of(f.url(fifo));
    // Several at once: none may hold its thread waiting for a writer.
    std::vector<std::thread> clients;
    // Counted by eight threads at once, hence atomic.
    std::atomic<int> refused{0};
    for (int i = 0; i < 8; ++i)
        clients.emplace_back([&] {
            if (get(target).status == 404) ++refused;
        });
    for (auto& t : clients) t.join();
    EXPECT_EQ(refused.load(), 8);
    // Shows that the server still has a thread for an ordinary file after the eight refusals.
    EXPECT_EQ(get(target_of(f.url(f.file))).status, 200);
}

TEST(MediaServer, RequestHeadHasOneDeadlineHoweverSlowlyItArrives) {
    Fixture f;
    const std::string request =
        "GET " + target_of(f.url(f.file)) + " HTTP/1.1\r\n" + host_header() + "\r\n";
    const int fd = connect_loopback(get_resource_server().port());
    ASSERT_GE(fd, 0);
    // One byte every 300 ms: each read is quick, the whole head is not.
    std::size_t sent = 0;
    // Stops one byte short of the full request, so the head is never complete and any answer must
    // come from the deadline.
    while (sent < request.size() - 1) {
        // The poll is both the pause between bytes and the check for an answer: it returns early
        // when the server has written something or closed the connection.
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 300) > 0) break;  // the server has answered or closed
        if (::send(fd, request.data() + sent, 1, MSG_NOSIGNAL) != 1) break;
        ++sent;
    }
    const Response r = parse_response(read_to_eof(fd));
    ::close(fd);
    EXPECT_EQ(r.status, 408);
    // A limit that began anew with every byte would let the loop reach its end, with sent equal to
    // the size less one.
    EXPECT_LT(sent, request.size() - 1) << "the head was read whole";
}

// Sends a request for a large file and reads nothing, so that its answer
// holds the server's thread (the socket buffers fill).
int stalled_download(const std::string& target) {
    const int fd = connect_loopback(get_resource_server().port());
    // A small receive buffer leaves less room on the client's side, so the server's sending stalls
    // sooner.
    const int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    send_text(fd, "GET " + target + " HTTP/1.1\r\n" + host_header() + "\r\n");
    // The caller has to close the descriptor; until then the download stays stalled.
    return fd;
}

// The limit is set for the whole process, so it has to be raised again before the test ends. The
// checks in between are EXPECT, which go on after a failure and so reach that line.
TEST(MediaServer, WaitingHeadsGiveWayAndOnlyServingConnectionsFillTheCap) {
    Fixture f;
    auto& s = get_resource_server();
    const std::string target = target_of(f.url(f.file));
    write_file(f.root / "big.mp4", std::string(64 << 20, 'x'));
    const std::string big = target_of(f.url(f.root / "big.mp4"));
    LocalResourceServer::set_connection_limit(4);
    // Four silent connections fill the cap, yet a real request still gets
    // its answer: the oldest silent one is cut for it.
    std::vector<int> idle;
    for (int i = 0; i < 4; ++i) idle.push_back(connect_loopback(s.port()));
    // Gives the server time to accept the four connections, so that the request below really finds
    // the cap full.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(get(target).status, 200);
    for (int fd : idle) ::close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // their threads end
    // Four answers in progress hold their places: the next one is refused.
    std::vector<int> downloads;
    for (int i = 0; i < 4; ++i) downloads.push_back(stalled_download(big));
    Response busy;
    // The downloads may not hold all their places yet, and then the request is still answered. It
    // is repeated for about 5 seconds, 100 tries 50 ms apart, until the refusal comes.
    for (int i = 0; i < 100 && busy.status != 503; ++i) {
        busy = get(target);
        if (busy.status != 503) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(busy.status, 503);
    EXPECT_NE(busy.body.find("Error code: 503"), std::string::npos);
    for (int fd : downloads) ::close(fd);
    LocalResourceServer::set_connection_limit(4096);
    int status = 0;
    // Polled in the same way, up to 50 times, because the places of the closed downloads need not
    // be free at once.
    for (int i = 0; i < 50 && status != 200; ++i) {
        status = get(target).status;
        if (status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(status, 200);
}

TEST(MediaServer, PageIsAnsweredDuringAFloodOfTricklingSockets) {
    Fixture f;
    const int port = get_resource_server().port();
    const std::string target = target_of(f.url(f.file));
    // The cap of a process with the usual 1,024 descriptors.
    LocalResourceServer::set_connection_limit(512);
    // 600 sockets without a token, each sending a byte of a head every
    // 100 ms and reconnecting as soon as it is cut; 2.5 s in all.
    test_support::TricklingFlood flood(port, 600);
    // Lets the flood take hold first. Its 600 sockets exceed the limit of 512, so the requests
    // below arrive at a full server.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    int answered = 0, tries = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < until) {
        ++tries;
        const auto start = std::chrono::steady_clock::now();
        const Response r = get(target);
        // Counts just the answers that are complete and took less than a second; a late one is as
        // much a failure as a refusal.
        if (r.status == 200 && r.body == f.data &&
            std::chrono::steady_clock::now() - start < std::chrono::seconds(1))
            ++answered;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Stopped before the limit is raised and before the reconnects are counted, so that the figure
    // is final.
    flood.stop();
    LocalResourceServer::set_connection_limit(4096);
    EXPECT_GT(flood.reconnects(), 600);  // the flood was held open and kept coming
    // Not a single request may be lost or late during the two seconds.
    EXPECT_EQ(answered, tries);
}

TEST(MediaServer, HardLinksInARootAreNotServed) {
    Fixture f;
    const fs::path linked = f.root / "frame_0000100.jpg";
    // Unlike a symbolic link, a hard link has no target to resolve: its path lies inside the root
    // although the content is that of secret.txt. The path check alone cannot tell.
    fs::create_hard_link(f.outside, linked);
    EXPECT_EQ(get(target_of(f.url(linked))).status, 404);
    // A registered file is the user's own choice, whatever its links.
    fs::remove(linked);
    // Placed beside the root and not in it, so that the registration of the single file is what
    // counts.
    const fs::path video = f.tmp.path() / "video.mp4";
    write_file(video, "video bytes");
    // Gives the video a second name, the same condition that led to the 404 above.
    fs::create_hard_link(video, f.tmp.path() / "video-copy.mp4");
    get_resource_server().add_file(video.string());
    EXPECT_EQ(get(target_of(f.url(video))).body, "video bytes");
}

TEST(MediaServer, EndedRegistrationsServeNothing) {
    Fixture f;
    auto& s = get_resource_server();
    const fs::path video = f.tmp.path() / "video.mp4";
    write_file(video, "video bytes");
    s.add_file(video.string());
    // Taken while both registrations hold. The same URLs are used again below, so the later 404
    // cannot come from a wrong token or path.
    const std::string file_url = f.url(video), root_url = f.url(f.file);
    ASSERT_EQ(get(target_of(file_url)).status, 200);
    ASSERT_EQ(get(target_of(root_url)).status, 200);
    // Ends single files and roots alike, for the whole process. A test that runs after this one
    // has to register its own paths, as Fixture does.
    LocalResourceServer::end_registrations();
    EXPECT_EQ(get(target_of(file_url)).status, 404);
    EXPECT_EQ(get(target_of(root_url)).status, 404);
    EXPECT_FALSE(s.url_for(video.string()));
    EXPECT_FALSE(s.url_for(f.file.string()));
}

TEST(MediaServer, TwoHostHeadersAreRefused) {
    Fixture f;
    const std::string target = target_of(f.url(f.file));
    const std::string good = host_header(), other = "Host: example.com\r\n";
    // get already sends the correct Host line, so this is the second one. Even an identical copy
    // is refused, and with 400 rather than the 403 that a single wrong Host gives.
    EXPECT_EQ(get(target, good).status, 400);
    EXPECT_EQ(get(target, other).status, 400);
    EXPECT_EQ(get(target).status, 200);
}
