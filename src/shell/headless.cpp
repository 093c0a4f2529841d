#include "shell/headless.hpp"

#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <system_error>

#include "diagnostics/diagnostics.hpp"
#include "io/error_text.hpp"
#include "session/api.hpp"
#include "session/operations.hpp"
#include "shell/memory_tuning.hpp"
#include "shell/request_line.hpp"

namespace shell {
using nlohmann::json;
using nlohmann::ordered_json;

// Standard output carries the replies alone from the start: what the program
// says while it sets up (a settings file it cannot use) goes to standard error.
HeadlessTransport::HeadlessTransport(std::istream& in, std::ostream& out) : in_(in), out_(out) {
    diag::set_stream(std::cerr);
}

HeadlessTransport::~HeadlessTransport() {
    join_calls(false);
}

void HeadlessTransport::join_calls(bool finished_only) {
    std::vector<std::thread> done;
    {
        std::lock_guard g(threads_mutex_);
        std::vector<std::uint64_t> keys;
        if (finished_only)
            keys.swap(finished_);
        else
            for (const auto& [key, t] : threads_) keys.push_back(key);
        for (const auto key : keys) {
            auto it = threads_.find(key);
            if (it == threads_.end()) continue;
            done.push_back(std::move(it->second));
            threads_.erase(it);
        }
        if (!finished_only) finished_.clear();
    }
    for (auto& t : done)
        if (t.joinable()) t.join();
}

bool HeadlessTransport::start_call(session::Api& api, nlohmann::json msg) {
    // Threads that have ended are joined first, so that neither their stacks
    // nor their handles pile up over a long session.
    join_calls(true);
    std::lock_guard g(threads_mutex_);
    // A call counts until its reply is on its way, so a client that waits
    // for replies never meets the bound. Threads that have answered but not
    // yet ended are bounded too, should the client stop reading.
    if (unanswered_ >= MAX_CALLS_IN_FLIGHT ||
        threads_.size() >= 4 * static_cast<std::size_t>(MAX_CALLS_IN_FLIGHT))
        return false;
    const std::uint64_t key = next_call_++;
    try {
        threads_.emplace(key, std::thread([this, &api, key, msg = std::move(msg)] {
                             // Ends after the reply is out: the client does not wait for it.
                             const ReturnMemoryAfterLongCall trim;
                             const ordered_json reply = answer(api, msg);
                             {
                                 std::lock_guard answered(threads_mutex_);
                                 --unanswered_;
                             }
                             write_line(reply);
                             std::lock_guard done(threads_mutex_);
                             finished_.push_back(key);
                         }));
    } catch (const std::system_error&) {
        return false;  // no thread to be had: the same answer as a full table
    }
    ++unanswered_;
    return true;
}

void HeadlessTransport::write_line(const ordered_json& j) {
    // ASCII only, and text that is not valid UTF-8 is replaced, never thrown on.
    std::string text = j.dump(-1, ' ', true, ordered_json::error_handler_t::replace);
    text.push_back('\n');
    std::lock_guard g(write_mutex_);
    if (&out_ == &std::cout) {
        // One write for the whole line: a payload of a few hundred kilobytes
        // then crosses the pipe in as few hand-overs as the pipe allows,
        // instead of in stdio-buffer pieces.
        std::cout.flush();
        const char* p = text.data();
        std::size_t left = text.size();
        while (left > 0) {
            const ssize_t n = ::write(STDOUT_FILENO, p, left);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;  // the client is gone; nothing to tell it
            p += n;
            left -= static_cast<std::size_t>(n);
        }
        return;
    }
    out_ << text;
    out_.flush();
}

json HeadlessTransport::ask(ordered_json question) {
    std::future<json> answer;
    std::string id;
    {
        std::lock_guard g(dialog_mutex_);
        if (input_closed_) return nullptr;
        id = "d" + std::to_string(next_dialog_++);
        answer = pending_dialogs_[id].get_future();
    }
    question["id"] = id;
    write_line(ordered_json{{"dialog", std::move(question)}});
    return answer.get();
}

namespace {
ordered_json optional_text(const std::optional<std::string>& s) {
    return s ? ordered_json(*s) : ordered_json(nullptr);
}

// The question put to the client for an open or a save dialog.
ordered_json dialog_question(const char* kind, const std::string& title,
                             const std::vector<session::FileFilter>& filters,
                             const std::optional<std::string>& directory,
                             const std::optional<std::string>& file_name) {
    ordered_json q = ordered_json::object();
    q["id"] = nullptr;
    q["kind"] = kind;
    q["title"] = title;
    // Clients read the filters as the lines a desktop dialog shows.
    ordered_json labels = ordered_json::array();
    for (const auto& f : filters) labels.push_back(session::filter_label(f));
    q["filters"] = std::move(labels);
    q["directory"] = optional_text(directory);
    q["file_name"] = optional_text(file_name);
    return q;
}
}  // namespace

std::optional<std::vector<std::string>> HeadlessTransport::open_dialog(
    const session::OpenDialogRequest& req) {
    const json a = ask(dialog_question("open", req.title, req.filters, req.directory, {}));
    if (!a.is_object()) return std::nullopt;
    auto it = a.find("paths");
    if (it == a.end() || !it->is_array()) return std::nullopt;
    std::vector<std::string> paths;
    for (const auto& p : *it)
        if (p.is_string()) paths.push_back(p.get<std::string>());
    if (paths.empty()) return std::nullopt;
    return paths;
}

std::optional<std::string> HeadlessTransport::save_dialog(const session::SaveDialogRequest& req) {
    const json a =
        ask(dialog_question("save", req.title, req.filters, req.directory, req.file_name));
    if (!a.is_object()) return std::nullopt;
    auto it = a.find("path");
    if (it == a.end() || !it->is_string() || it->get<std::string>().empty()) return std::nullopt;
    return it->get<std::string>();
}

ordered_json HeadlessTransport::answer(session::Api& api, const json& request) {
    const json id = request.contains("id") ? request["id"] : json(nullptr);
    ordered_json reply = ordered_json::object();
    reply["id"] = id;
    try {
        auto op = request.find("op");
        if (op == request.end() || !op->is_string()) {
            reply["error"] = "request needs an \"op\" text";
        } else {
            const json args = request.contains("args") ? request["args"] : json::array();
            reply["result"] = session::dispatch(api, op->get<std::string>(), args);
        }
    } catch (const std::exception& e) {
        reply["error"] = io::reason_of(e);
    } catch (...) {
        reply["error"] = "unknown failure";
    }
    return reply;
}

int HeadlessTransport::serve(session::Api& api) {
    keep_freed_memory_resident();
    std::string line;
    while (std::getline(in_, line)) {
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        ParsedRequest parsed = parse_request(line);
        if (auto* why = std::get_if<std::string>(&parsed)) {
            write_line(ordered_json{{"id", nullptr}, {"error", *why}});
            continue;
        }
        json msg = std::move(std::get<json>(parsed));
        // An answer to a dialog question.
        if (auto d = msg.find("dialog"); d != msg.end() && d->is_string()) {
            std::lock_guard g(dialog_mutex_);
            auto it = pending_dialogs_.find(d->get<std::string>());
            if (it != pending_dialogs_.end()) {
                it->second.set_value(msg);
                pending_dialogs_.erase(it);
            } else {
                std::cerr << "[headless] no open dialog " << d->get<std::string>() << '\n';
            }
            continue;
        }
        const json id = msg.contains("id") ? msg["id"] : json(nullptr);
        if (!start_call(api, std::move(msg)))
            write_line(ordered_json{{"id", id}, {"error", too_many_calls_message()}});
    }
    // End of input: nobody can answer any more.
    {
        std::lock_guard g(dialog_mutex_);
        input_closed_ = true;
        for (auto& [id, promise] : pending_dialogs_) promise.set_value(nullptr);
        pending_dialogs_.clear();
    }
    join_calls(false);
    return 0;
}

}  // namespace shell
