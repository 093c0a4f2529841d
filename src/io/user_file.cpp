// Bounded reads of user files and the one JSON reader.
#include "io/user_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace io {

namespace {

std::string errno_text(int err) {
    return std::error_code(err, std::generic_category()).message();
}

// What a file that is not a regular file is, for the message.
const char* kind_of(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a plain file";
}

// Each failure here leaves as a UserFileError, the one type read_settings_file catches. Being
// noreturn, it can end a branch of a function that returns a value, as in parse_json_text.
[[noreturn]] void refuse(const std::string& why) {
    throw UserFileError(why);
}

// Runs twice per read, on the path and again on the open descriptor. A file of exactly max_bytes
// passes.
void refuse_unless_regular(const struct stat& st, std::uint64_t max_bytes, std::string_view kind) {
    if (!S_ISREG(st.st_mode)) refuse(fmt::format("not a regular file ({})", kind_of(st.st_mode)));
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size > max_bytes)
        refuse(fmt::format("the file is {} ({} bytes), more than the {} {} may have",
                           size_text(size), size, size_text(max_bytes), kind));
}

// The JSON library's message without its "[json.exception…] " prefix.
std::string plain_parse_message(const char* what) {
    std::string_view m(what);
    // A starts-with test: "[json.exception.parse_error.101] parse error at …" becomes "parse error
    // at …". A message without the closing "] " is kept whole.
    if (m.rfind("[json.exception.", 0) == 0) {
        const auto close = m.find("] ");
        if (close != std::string_view::npos) m.remove_prefix(close + 2);
    }
    return std::string(m);
}

}  // namespace

// The unit is chosen on the exact byte count, before rounding: 1536 gives "1.5 kB", and 1048575,
// one byte short of a MiB, gives "1024.0 kB".
std::string size_text(std::uint64_t bytes) {
    const double b = static_cast<double>(bytes);
    if (bytes >= (std::uint64_t(1) << 30)) return fmt::format("{:.1f} GiB", b / double(1 << 30));
    if (bytes >= (std::uint64_t(1) << 20)) return fmt::format("{:.1f} MiB", b / double(1 << 20));
    return fmt::format("{:.1f} kB", b / 1024.0);
}

std::string read_user_file(const std::filesystem::path& path, std::uint64_t max_bytes,
                           std::string_view kind) {
    // Judged before opening: opening a FIFO blocks, and opening a device may
    // already do something.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) refuse(errno_text(errno));
    refuse_unless_regular(st, max_bytes, kind);
    // O_NONBLOCK: should a FIFO have been swapped in since, the open does not wait.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) refuse(errno_text(errno));
    // Closes the descriptor on every way out, including a throw from refuse() or from allocating
    // the buffer.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    // The path may name another file since the first check, so type and size are judged again on
    // what was really opened; this st also sizes the buffer.
    if (::fstat(fd, &st) != 0) refuse(errno_text(errno));
    refuse_unless_regular(st, max_bytes, kind);

    std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t got = 0;
    for (;;) {
        // A full buffer does not prove the end of the file, only a read of 0 does. A 100-byte file
        // fills its buffer, gets room for more, reads 0 and stops; an empty file takes the same
        // path at once.
        if (got == bytes.size()) {
            // The file may have grown since fstat: read on, within the cap.
            if (bytes.size() >= max_bytes + 1) break;
            // One byte of room beyond the cap tells a file of exactly max_bytes from one that grew
            // past it.
            bytes.resize(std::min<std::uint64_t>(max_bytes + 1, bytes.size() + 65536));
        }
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) refuse(errno_text(errno));
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got > max_bytes)
        refuse(fmt::format("the file grew beyond the {} {} may have", size_text(max_bytes), kind));
    // Drops the spare room added above, which would otherwise stay as zero bytes at the end of the
    // text.
    bytes.resize(got);
    return bytes;
}

// Scans once without recursion, so deep input cannot exhaust the stack here. [{"a":"]"}] gives 2,
// as the bracket in the string is skipped. Bracket kinds are not matched; malformed text is left
// to the parser.
std::size_t nesting_depth(std::string_view text, std::size_t limit) {
    std::size_t depth = 0, deepest = 0;
    bool in_string = false, escaped = false;
    for (const char c : text) {
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
            continue;
        }
        switch (c) {
            case '"':
                in_string = true;
                break;
            case '[':
            case '{':
                if (++depth > deepest) {
                    deepest = depth;
                    if (deepest > limit) return limit + 1;
                }
                break;
            case ']':
            case '}':
                // An unmatched closing bracket must not take the unsigned depth below zero, where
                // it would wrap.
                if (depth > 0) --depth;
                break;
            default:
                break;
        }
    }
    return deepest;
}

nlohmann::ordered_json parse_json_text(std::string_view text) {
    // Checked before parsing: copying and comparing values recurses once per level.
    if (nesting_depth(text, MAX_JSON_DEPTH) > MAX_JSON_DEPTH)
        refuse(fmt::format("nests deeper than {} levels", MAX_JSON_DEPTH));
    // Text of whitespace alone counts as empty too, and gets this plainer message instead of the
    // parser's.
    if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) refuse("the file is empty");
    try {
        return nlohmann::ordered_json::parse(text);
    } catch (const nlohmann::ordered_json::exception& e) {
        refuse("not valid JSON: " + plain_parse_message(e.what()));
    }
}

nlohmann::ordered_json read_json_file(const std::filesystem::path& path) {
    return parse_json_text(read_user_file(path, MAX_JSON_FILE_BYTES, "a JSON file"));
}

}  // namespace io
