// Undo and redo of the edits of one photo: a bounded list of the states the
// session went through, as value copies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "calibration/sidecar.hpp"
#include "model/frame_snapshot.hpp"
#include "session/settings.hpp"

namespace session {

// Everything an edit can change: the photo's edited fields, its
// calibration record and the match settings.
struct EditState {
    model::FrameEdits frame;
    std::optional<calibration::Calibration> calib;
    // Shared by every state taken while the settings stayed the same: the
    // history holds one copy of them, not one per edit.
    std::shared_ptr<const Settings> settings;
    // The history's epoch when the state was taken: a state from before a
    // clear belongs to another photo or session.
    std::uint64_t epoch = 0;
    // Other frames of the video queue, for a step that changed many at once
    // (a clip processed in one go): each frame's cached state, or nothing
    // when it had none.
    std::vector<std::pair<std::string, std::optional<model::FrameSnapshot>>> frames;
};

// True when the two states would show the same to the user.
bool same_edit_state(const EditState& a, const EditState& b);

class EditHistory {
  public:
    explicit EditHistory(std::size_t limit = 100) : limit_(limit) {}

    // The state before an edit that has changed it; drops the redo list and,
    // beyond the limit, the oldest state.
    void record(EditState before);
    // The state to go back to, given the current one (which redo will give
    // back), or nothing when there is nothing to undo.
    std::optional<EditState> undo(EditState current);
    // The reverse of undo.
    std::optional<EditState> redo(EditState current);
    // Forgets every state and starts a new epoch.
    void clear();
    std::uint64_t epoch() const { return epoch_; }
    // The state undo (or redo) would go back to, without going.
    const EditState* next(bool back) const {
        const auto& from = back ? undo_ : redo_;
        return from.empty() ? nullptr : &from.back();
    }
    bool can_undo() const { return !undo_.empty(); }
    bool can_redo() const { return !redo_.empty(); }

  private:
    // Moves the last state of `from` out and `current` onto `to`.
    static std::optional<EditState> step(std::deque<EditState>& from, std::deque<EditState>& to,
                                         EditState current);

    std::size_t limit_;
    std::deque<EditState> undo_;
    std::deque<EditState> redo_;
    std::uint64_t epoch_ = 0;
};

}  // namespace session
