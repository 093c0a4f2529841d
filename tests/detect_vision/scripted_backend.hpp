// A person-request back end that answers from a script, recording what it
// was asked.
#pragma once

#include <functional>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "detect_vision/person_requests.hpp"

namespace test_support {

class ScriptedBackend : public detect_vision::PersonRequestBackend {
  public:
    using Answer = std::function<detect_vision::RequestResults(const cv::Mat& img, size_t index)>;

    // Without a script, each image gets a default-constructed result.
    explicit ScriptedBackend(Answer answer = {}) : answer_(std::move(answer)) {}

    struct Call {
        std::vector<cv::Size> sizes;
        bool upper_body_only;
    };
    // One entry per perform call, however many images it carried, so its size counts round trips.
    std::vector<Call> calls;
    // Turns false at the first image with gaps between its rows and stays false over later calls.
    bool all_continuous = true;

    std::vector<detect_vision::RequestResults> perform(const std::vector<cv::Mat>& images,
                                                       bool upper_body_only) override {
        Call call{{}, upper_body_only};
        std::vector<detect_vision::RequestResults> out;
        for (size_t i = 0; i < images.size(); ++i) {
            call.sizes.push_back(images[i].size());
            all_continuous = all_continuous && images[i].isContinuous();
            out.push_back(answer_ ? answer_(images[i], i) : detect_vision::RequestResults{});
        }
        // Stored only after the last answer, so a script that throws leaves no entry.
        calls.push_back(std::move(call));
        return out;
    }
    std::string models_description() const override { return "Scripted pose + Scripted boxes"; }

  private:
    Answer answer_;
};

}  // namespace test_support
