#include "shell/headless.hpp"

#include <iostream>

#include <cerrno>

#include <unistd.h>

#include "session/api.hpp"
#include "session/operations.hpp"
#include "shell/memory_tuning.hpp"
#include "spotgram/diagnostics.hpp"

namespace shell {
using nlohmann::json;
using nlohmann::ordered_json;

HeadlessTransport::HeadlessTransport(std::istream& in, std::ostream& out) : in_(in), out_(out) {}

HeadlessTransport::~HeadlessTransport() {
    std::lock_guard g(threads_mutex_);
    for (auto& t : threads_)
        if (t.joinable()) t.join();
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
ordered_json optional_text(const std::optional<std::string>& s) { return s ? ordered_json(*s) : ordered_json(nullptr); }
}  // namespace

std::optional<std::vector<std::string>> HeadlessTransport::open_dialog(const interactive::OpenDialogRequest& req) {
    ordered_json q = ordered_json::object();
    q["id"] = nullptr;
    q["kind"] = "open";
    q["title"] = req.title;
    q["filters"] = req.filters;
    q["directory"] = optional_text(req.directory);
    q["file_name"] = nullptr;
    const json a = ask(std::move(q));
    if (!a.is_object()) return std::nullopt;
    auto it = a.find("paths");
    if (it == a.end() || !it->is_array()) return std::nullopt;
    std::vector<std::string> paths;
    for (const auto& p : *it)
        if (p.is_string()) paths.push_back(p.get<std::string>());
    if (paths.empty()) return std::nullopt;
    return paths;
}

std::optional<std::string> HeadlessTransport::save_dialog(const interactive::SaveDialogRequest& req) {
    ordered_json q = ordered_json::object();
    q["id"] = nullptr;
    q["kind"] = "save";
    q["title"] = req.title;
    q["filters"] = req.filters;
    q["directory"] = optional_text(req.directory);
    q["file_name"] = optional_text(req.file_name);
    const json a = ask(std::move(q));
    if (!a.is_object()) return std::nullopt;
    auto it = a.find("path");
    if (it == a.end() || !it->is_string() || it->get<std::string>().empty()) return std::nullopt;
    return it->get<std::string>();
}

void HeadlessTransport::handle_request(interactive::Api& api, const json& request) {
    const json id = request.contains("id") ? request["id"] : json(nullptr);
    ordered_json reply = ordered_json::object();
    reply["id"] = id;
    try {
        auto op = request.find("op");
        if (op == request.end() || !op->is_string()) {
            reply["error"] = "request needs an \"op\" text";
        } else {
            const json args = request.contains("args") ? request["args"] : json::array();
            reply["result"] = interactive::dispatch(api, op->get<std::string>(), args);
        }
    } catch (const std::exception& e) {
        reply["error"] = e.what();
    } catch (...) {
        reply["error"] = "unknown failure";
    }
    write_line(reply);
}

int HeadlessTransport::serve(interactive::Api& api) {
    spotgram::diag::set_stream(std::cerr);
    keep_freed_memory_resident();
    std::string line;
    while (std::getline(in_, line)) {
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        json msg = json::parse(line, nullptr, false);
        if (msg.is_discarded() || !msg.is_object()) {
            write_line(ordered_json{{"id", nullptr}, {"error", "request is not a JSON object"}});
            continue;
        }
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
        std::lock_guard g(threads_mutex_);
        threads_.emplace_back([this, &api, msg = std::move(msg)] { handle_request(api, msg); });
    }
    // End of input: nobody can answer any more.
    {
        std::lock_guard g(dialog_mutex_);
        input_closed_ = true;
        for (auto& [id, promise] : pending_dialogs_) promise.set_value(nullptr);
        pending_dialogs_.clear();
    }
    std::vector<std::thread> running;
    {
        std::lock_guard g(threads_mutex_);
        running.swap(threads_);
    }
    for (auto& t : running)
        if (t.joinable()) t.join();
    return 0;
}

}  // namespace shell
