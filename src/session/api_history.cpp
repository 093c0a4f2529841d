// Undo and redo: the session's editable state is copied before each edit
// (the operation table marks the edits) and put back on request.
#include "session/api.hpp"

namespace interactive {

EditState Api::edit_state() const {
    EditState s;
    if (auto frame = snapshot_frame_state()) s.frame = std::move(*frame);
    std::lock_guard g(data_lock_);
    s.calib = calib;
    s.settings = settings;
    return s;
}

void Api::restore_edit_state(const EditState& s) {
    restore_frame_state(s.frame);
    std::lock_guard g(data_lock_);
    calib = s.calib;
    settings = s.settings;
}

void Api::remember_edit(EditState before) {
    std::lock_guard g(data_lock_);
    if (!img_path) return;  // nothing to undo without a photo
    if (same_edit_state(before, edit_state())) return;
    history_.record(std::move(before));
}

bool Api::can_undo() const {
    std::lock_guard g(data_lock_);
    return history_.can_undo();
}

bool Api::can_redo() const {
    std::lock_guard g(data_lock_);
    return history_.can_redo();
}

json Api::undo() {
    std::lock_guard lock(state_lock_);
    {
        std::lock_guard g(data_lock_);
        if (!img_path) return {{"error", "No image loaded."}};
        auto back = history_.undo(edit_state());
        if (!back) return {{"error", "Nothing to undo."}};
        restore_edit_state(*back);
    }
    return full_state(false);
}

json Api::redo() {
    std::lock_guard lock(state_lock_);
    {
        std::lock_guard g(data_lock_);
        if (!img_path) return {{"error", "No image loaded."}};
        auto next = history_.redo(edit_state());
        if (!next) return {{"error", "Nothing to redo."}};
        restore_edit_state(*next);
    }
    return full_state(false);
}

}  // namespace interactive
