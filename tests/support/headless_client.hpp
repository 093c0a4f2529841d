// A small client of `spotgrammer --headless`: starts the program with a HOME
// of its own, sends request lines, collects reply lines by id and answers
// dialog questions through a callback. Used by the integration tests and the
// edit benchmark.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace test_support {

#ifdef SPOTGRAM_BINARY_DIR
// The application built beside these tests (the benchmarks name theirs on the command line).
inline std::filesystem::path spotgrammer_program() {
    return std::filesystem::path(SPOTGRAM_BINARY_DIR) / "apps" / "spotgrammer";
}
#endif

class HeadlessClient {
  public:
    using json = nlohmann::json;
    using Clock = std::chrono::steady_clock;

    struct Reply {
        json body;               // the whole reply line
        Clock::time_point when;  // arrival
    };

    // Answer fields for a dialog question (e.g. {"path": "..."}); the id is
    // filled in. The default cancels.
    std::function<json(const json& question)> on_dialog = [](const json& q) {
        return q["kind"] == "open" ? json{{"paths", json::array()}} : json{{"path", nullptr}};
    };

    HeadlessClient(const std::filesystem::path& exe, const std::filesystem::path& home,
                   const std::filesystem::path& stderr_file,
                   std::vector<std::string> extra_args = {}) {
        int in_pipe[2], out_pipe[2];
        if (::pipe(in_pipe) != 0 || ::pipe(out_pipe) != 0) throw std::runtime_error("pipe failed");
        std::filesystem::create_directories(home);
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            ::dup2(in_pipe[0], 0);
            ::dup2(out_pipe[1], 1);
            const int err = ::open(stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (err >= 0) ::dup2(err, 2);
            ::close(in_pipe[1]);
            ::close(out_pipe[0]);
            ::setenv("HOME", home.c_str(), 1);
            for (const char* v : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                                  "XDG_DOCUMENTS_DIR", "XDG_PICTURES_DIR"})
                ::unsetenv(v);
            std::vector<std::string> args = {exe.string(), "--headless"};
            for (auto& a : extra_args) args.push_back(a);
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(exe.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(in_pipe[0]);
        ::close(out_pipe[1]);
        // Room for a whole state payload in the pipe (best effort).
        ::fcntl(out_pipe[0], F_SETPIPE_SZ, 1 << 20);
        to_child_ = in_pipe[1];
        from_child_ = ::fdopen(out_pipe[0], "r");
        reader_ = std::thread([this] { read_loop(); });
    }

    ~HeadlessClient() {
        close_input();
        if (reader_.joinable()) reader_.join();
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            int st = 0;
            ::waitpid(pid_, &st, 0);
        }
        if (from_child_) std::fclose(from_child_);
    }

    HeadlessClient(const HeadlessClient&) = delete;
    HeadlessClient& operator=(const HeadlessClient&) = delete;

    // Sends one raw line (for malformed-input tests).
    void send_line(const std::string& line) {
        std::lock_guard g(write_mutex_);
        std::string l = line + "\n";
        const char* p = l.data();
        std::size_t left = l.size();
        while (left > 0) {
            const ssize_t n = ::write(to_child_, p, left);
            if (n <= 0) throw std::runtime_error("write to the program failed");
            p += n;
            left -= static_cast<std::size_t>(n);
        }
    }

    int send(const std::string& op, json args = json::array()) {
        int id;
        {
            std::lock_guard g(m_);
            id = next_id_++;
        }
        send_line(json{{"id", id}, {"op", op}, {"args", std::move(args)}}.dump());
        return id;
    }

    // The reply with this id (waits up to `timeout`).
    Reply wait(const json& id, std::chrono::seconds timeout = std::chrono::seconds(600)) {
        std::unique_lock lk(m_);
        const std::string key = id.dump();
        if (!cv_.wait_for(lk, timeout, [&] { return replies_.count(key) || eof_; }) ||
            !replies_.count(key))
            throw std::runtime_error("no reply for request " + key);
        return replies_.at(key);
    }

    // The result of one call; an error reply throws.
    json call(const std::string& op, json args = json::array()) {
        const Reply r = wait(send(op, std::move(args)));
        if (r.body.contains("error"))
            throw std::runtime_error(op + " failed: " + r.body["error"].dump());
        return r.body["result"];
    }

    // Replaces the dialog answerer; an empty one leaves questions unanswered.
    void set_dialog_answerer(std::function<json(const json&)> f) {
        std::lock_guard g(m_);
        on_dialog = std::move(f);
    }

    // Waits until `n` dialog questions have arrived.
    bool wait_for_dialogs(std::size_t n, std::chrono::seconds timeout = std::chrono::seconds(60)) {
        std::unique_lock lk(m_);
        return cv_.wait_for(lk, timeout, [&] { return dialogs_.size() >= n; });
    }

    pid_t pid() const { return pid_; }

    // A line of the program's /proc/<pid>/status ("Threads", "VmRSS" in kB)
    // as a number; -1 when it is not there.
    long process_status(const std::string& key) const {
        std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
        std::string line;
        while (std::getline(in, line))
            if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
        return -1;
    }

    std::vector<json> dialogs_seen() {
        std::lock_guard g(m_);
        return dialogs_;
    }

    void close_input() {
        std::lock_guard g(write_mutex_);
        if (to_child_ >= 0) {
            ::close(to_child_);
            to_child_ = -1;
        }
    }

    // Closes the input and waits for the program; its exit status.
    int finish() {
        close_input();
        if (reader_.joinable()) reader_.join();
        int st = 0;
        ::waitpid(pid_, &st, 0);
        exited_ = true;
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }

  private:
    void read_loop() {
        char* buf = nullptr;
        std::size_t cap = 0;
        while (true) {
            const ssize_t n = ::getline(&buf, &cap, from_child_);
            if (n < 0) break;
            std::string_view line(buf, static_cast<std::size_t>(n));
            if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
            json msg = json::parse(line, nullptr, false);
            if (msg.is_discarded()) {
                std::lock_guard g(m_);
                garbage_.emplace_back(line);
                continue;
            }
            if (msg.contains("dialog") && msg["dialog"].is_object()) {
                std::function<json(const json&)> answerer;
                {
                    std::lock_guard g(m_);
                    dialogs_.push_back(msg["dialog"]);
                    answerer = on_dialog;
                    cv_.notify_all();
                }
                if (!answerer) continue;  // left unanswered on purpose
                json answer = answerer(msg["dialog"]);
                answer["dialog"] = msg["dialog"]["id"];
                try {
                    send_line(answer.dump());
                } catch (const std::exception&) {
                }
                continue;
            }
            std::lock_guard g(m_);
            replies_[msg["id"].dump()] = Reply{msg, Clock::now()};
            cv_.notify_all();
        }
        std::free(buf);
        std::lock_guard g(m_);
        eof_ = true;
        cv_.notify_all();
    }

    pid_t pid_ = -1;
    bool exited_ = false;
    int to_child_ = -1;
    FILE* from_child_ = nullptr;
    std::thread reader_;
    std::mutex write_mutex_;
    std::mutex m_;
    std::condition_variable cv_;
    int next_id_ = 1;
    bool eof_ = false;
    std::map<std::string, Reply> replies_;
    std::vector<json> dialogs_;
    std::vector<std::string> garbage_;

  public:
    std::vector<std::string> garbage() {
        std::lock_guard g(m_);
        return garbage_;
    }
};

// A field edit's reply: done, undo can take it back, and there is unsaved work.
inline const nlohmann::json kEdited = {
    {"ok", true}, {"can_undo", true}, {"can_redo", false}, {"unsaved", true}};

// The answer of a user who takes what a save dialog proposes: the proposed
// name in the proposed folder. Open dialogs are cancelled.
inline nlohmann::json accept_proposed(const nlohmann::json& q) {
    if (q.value("kind", "") != "save" || !q["directory"].is_string() || !q["file_name"].is_string())
        return {{"paths", nlohmann::json::array()}};
    return {{"path", (std::filesystem::path(q["directory"].get<std::string>()) /
                      q["file_name"].get<std::string>())
                         .string()}};
}

}  // namespace test_support
