// Reading a session file back: the photo it names, its size, the match
// settings and the photo's editable state, checked as strictly as the queue
// file's frames.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <optional>
#include <stdexcept>
#include <string>

#include "model/frame_snapshot.hpp"

namespace video {

class SessionFileError : public std::runtime_error {
  public:
    enum class Kind {
        Unreadable,  // not a plain file, too large, no access
        Damaged,     // not JSON, too deep, a member that cannot be read
        NotASession  // JSON, but not what this program writes
    };
    SessionFileError(Kind kind, const std::string& reason)
        : std::runtime_error(reason), kind_(kind) {}
    Kind kind() const { return kind_; }

  private:
    Kind kind_;
};

struct SessionFileContents {
    std::string image;  // the photo's file name, beside the session file
    // Where the photo was when the session was saved away from it.
    std::optional<std::filesystem::path> image_path;
    std::optional<cv::Size> image_size;  // the photo's size when it was saved
    nlohmann::ordered_json settings;     // the match settings record as saved
    model::FrameSnapshot frame;
    bool labelled = true;  // every player carries a label (files before labels do not)
};

// Throws SessionFileError saying what is wrong.
SessionFileContents read_session_file(const std::filesystem::path& file);

}  // namespace video
