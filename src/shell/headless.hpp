// The headless front end: JSON request lines on an input stream, JSON reply
// lines on an output stream, each request run on a thread of its own (at
// most MAX_CALLS_IN_FLIGHT at once, joined as they end), and
// native dialogs asked of the client as {"dialog": …} lines.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <istream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "session/dialog_host.hpp"

namespace session {
class Api;
}

namespace shell {

class HeadlessTransport : public session::DialogHost {
  public:
    HeadlessTransport(std::istream& in, std::ostream& out);
    ~HeadlessTransport() override;

    // Serves requests until the input ends, then answers every pending
    // dialog as cancelled and returns once the running calls are done.
    // Diagnostics go to standard error meanwhile, so that `out` carries only
    // replies and dialog questions.
    int serve(session::Api& api);

    std::optional<std::vector<std::string>> open_dialog(
        const session::OpenDialogRequest& req) override;
    std::optional<std::string> save_dialog(const session::SaveDialogRequest& req) override;

  private:
    void write_line(const nlohmann::ordered_json& j);
    // Sends the question and blocks until the client's answer line (or the
    // end of input, which answers null).
    nlohmann::json ask(nlohmann::ordered_json question);
    // The reply line of one call.
    nlohmann::ordered_json answer(session::Api& api, const nlohmann::json& request);
    // Runs the call on a thread of its own; false when too many are running.
    bool start_call(session::Api& api, nlohmann::json msg);
    // Joins the threads whose calls have ended, or all of them.
    void join_calls(bool finished_only);

    std::istream& in_;
    std::ostream& out_;
    std::mutex write_mutex_;

    std::mutex dialog_mutex_;
    bool input_closed_ = false;
    unsigned next_dialog_ = 1;
    std::map<std::string, std::promise<nlohmann::json>> pending_dialogs_;

    std::mutex threads_mutex_;
    std::uint64_t next_call_ = 0;
    int unanswered_ = 0;  // calls whose reply has not been handed to write_line
    std::map<std::uint64_t, std::thread> threads_;
    std::vector<std::uint64_t> finished_;  // keys of ended calls, not yet joined
};

}  // namespace shell
