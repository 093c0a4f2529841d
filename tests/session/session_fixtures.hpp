// A session on a painted photo with a scripted detector, for the tests of
// the exact rules of the session (no real detector, no files).
#pragma once

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <opencv2/imgproc.hpp>
#include <utility>
#include <vector>

#include "people/jersey.hpp"
#include "session/api.hpp"
#include "support/edit_frame.hpp"

namespace test_support {

// Answers the whole-photo pass with fixed boxes and every other pass
// (parts, fine pass) with nothing. Can hold a call until released.
struct ScriptState {
    std::vector<people::Detection> boxes;
    cv::Size full;
    int calls = 0;
    bool hold = false;
    bool inside = false;
    std::mutex m;
    std::condition_variable cv;

    void wait_until_inside() {
        std::unique_lock lk(m);
        cv.wait(lk, [&] { return inside; });
    }
    void release() {
        std::lock_guard lk(m);
        hold = false;
        cv.notify_all();
    }
};

class ScriptedDetector : public people::PersonDetector {
  public:
    explicit ScriptedDetector(std::shared_ptr<ScriptState> s) : s_(std::move(s)) {}
    std::vector<people::Detection> predict(const cv::Mat& img, double, bool fine) override {
        std::unique_lock lk(s_->m);
        ++s_->calls;
        s_->inside = true;
        s_->cv.notify_all();
        s_->cv.wait(lk, [&] { return !s_->hold; });
        if (fine || img.size() != s_->full) return {};
        return s_->boxes;
    }

  private:
    std::shared_ptr<ScriptState> s_;
};

inline session::DetectorFactory scripted_factory(std::shared_ptr<ScriptState> s) {
    return [s = std::move(s)] {
        session::DetectorHandle h;
        h.detector = std::make_unique<ScriptedDetector>(s);
        h.models = "Scripted";
        return h;
    };
}

// A 30 x 60 person box standing at foot (x, y).
inline people::Detection box_at(int x, int y, double conf) {
    return people::Detection{double(x - 15), double(y - 60), double(x + 15), double(y), conf};
}

// Grass with each box painted in a jersey colour, so colour sampling and
// the roster see clean teams.
inline cv::Mat painted_photo(cv::Size size,
                             const std::vector<std::pair<people::Detection, std::string>>& people) {
    cv::Mat img(size, CV_8UC3, cv::Scalar(40, 130, 45));
    for (const auto& [d, colour] : people) {
        const people::Bgr c = people::palette_color(colour).value_or(people::Bgr{128, 128, 128});
        cv::rectangle(img, cv::Point(int(d.x1), int(d.y1)), cv::Point(int(d.x2) - 1, int(d.y2) - 1),
                      c.scalar(), cv::FILLED);
    }
    return img;
}

// The user of the save dialogs: takes the proposed name in the proposed
// folder (and counts the dialogs); cancels every open dialog.
class AcceptProposedName : public session::DialogHost {
  public:
    std::optional<std::vector<std::string>> open_dialog(
        const session::OpenDialogRequest&) override {
        return std::nullopt;
    }
    std::optional<std::string> save_dialog(const session::SaveDialogRequest& req) override {
        ++asked;
        if (!req.directory || !req.file_name) return std::nullopt;
        return (std::filesystem::path(*req.directory) / *req.file_name).string();
    }
    int asked = 0;
};

// Puts a photo into the session without reading a file.
inline void give_photo(session::Api& api, const cv::Mat& img,
                       const std::string& path = "painted.png") {
    api.set_photo(path, img);
    edit_frame(api, [](model::FrameSnapshot& f) { f.plane_size = cv::Size2d(1050, 680); });
}

}  // namespace test_support
