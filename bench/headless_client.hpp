// A minimal client of `spotgrammer --headless`: one request line out, the
// reply line with the same id back. Diagnostics (the child's standard
// error) are discarded.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

// Starts a server program as a child process and talks to it over two pipes, one JSON object per
// line. The constructor forks and wires the pipes, call and call_batch write requests and block
// until the replies arrive, and the destructor ends the child and collects it. Both ways of
// calling draw ids from one shared counter, which is how replies are told apart from other output
// lines.
class HeadlessClient {
public:
    explicit HeadlessClient(const std::filesystem::path& binary) {
        int to_child[2], from_child[2];
        if (::pipe(to_child) != 0 || ::pipe(from_child) != 0)
            throw std::runtime_error("pipe failed");
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        // The child also closes its copy of to_child's write end: holding it open, it would never
        // see end of input on its own standard input.
        if (pid_ == 0) {
            ::dup2(to_child[0], 0);
            ::dup2(from_child[1], 1);
            const int null = ::open("/dev/null", O_WRONLY);
            if (null >= 0) ::dup2(null, 2);
            ::close(to_child[1]);
            ::close(from_child[0]);
            ::execl(binary.c_str(), binary.c_str(), "--headless", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(to_child[0]);
        ::close(from_child[1]);
        in_ = ::fdopen(to_child[1], "w");
        out_ = ::fdopen(from_child[0], "r");
    }
    ~HeadlessClient() {
        if (in_) std::fclose(in_);  // end of input ends the server
        if (out_) std::fclose(out_);
        int status = 0;
        // Must follow the closing of in_, since a server still waiting for input would not exit
        // and this would block.
        if (pid_ > 0) ::waitpid(pid_, &status, 0);
    }
    // A copy would close the same streams and wait for the same child a second time.
    HeadlessClient(const HeadlessClient&) = delete;
    HeadlessClient& operator=(const HeadlessClient&) = delete;

    // The operation's result; throws when the call itself failed.
    nlohmann::json call(const std::string& op, const nlohmann::json& args) {
        const long id = ++next_id_;
        const std::string line = nlohmann::json{{"id", id}, {"op", op}, {"args", args}}.dump() + "\n";
        // A stream on a pipe is fully buffered, so without the flush the request could stay here
        // while getline waits for its reply.
        if (std::fputs(line.c_str(), in_) < 0 || std::fflush(in_) != 0)
            throw std::runtime_error("headless server is gone");
        char* buf = nullptr;
        std::size_t cap = 0;
        for (;;) {
            const ssize_t n = ::getline(&buf, &cap, out_);
            if (n < 0) {
                std::free(buf);
                throw std::runtime_error("headless server closed its output during " + op);
            }
            // With exceptions off, a line that is not JSON yields a discarded value, fails
            // is_object and is skipped.
            const auto reply = nlohmann::json::parse(std::string(buf, std::size_t(n)), nullptr, false);
            if (reply.is_object() && reply.contains("id") && reply["id"] == id) {
                std::free(buf);
                if (reply.contains("error")) throw std::runtime_error(op + ": " + reply["error"].dump());
                return reply.value("result", nlohmann::json());
            }
        }
    }

    // `n` calls sent at once, then their `n` replies read; how many of them
    // were errors of the call itself.
    long call_batch(const std::string& op, const nlohmann::json& args, int n) {
        std::string lines;
        // With next_id_ at 4 and n = 3, first is 5, the requests carry 5, 6 and 7, and next_id_
        // ends at 7, so first to next_id_ is exactly this batch.
        const long first = next_id_ + 1;
        for (int i = 0; i < n; ++i)
            lines += nlohmann::json{{"id", ++next_id_}, {"op", op}, {"args", args}}.dump() + "\n";
        if (std::fputs(lines.c_str(), in_) < 0 || std::fflush(in_) != 0)
            throw std::runtime_error("headless server is gone");
        long errors = 0;
        char* buf = nullptr;
        std::size_t cap = 0;
        for (int got = 0; got < n;) {
            const ssize_t len = ::getline(&buf, &cap, out_);
            if (len < 0) {
                std::free(buf);
                throw std::runtime_error("headless server closed its output during " + op);
            }
            const auto reply = nlohmann::json::parse(std::string(buf, std::size_t(len)), nullptr, false);
            if (!reply.is_object() || !reply.contains("id") || !reply["id"].is_number()) continue;
            const long id = reply["id"].get<long>();
            if (id < first || id > next_id_) continue;
            // Replies count in whatever order they come; skipped lines do not bring the loop
            // nearer its end.
            ++got;
            if (reply.contains("error")) ++errors;
        }
        std::free(buf);
        return errors;
    }

    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    std::FILE* in_ = nullptr;
    std::FILE* out_ = nullptr;
    long next_id_ = 0;
};
