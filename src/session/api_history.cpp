// Undo and redo: the session's editable state is copied before each edit
// (the operation table marks the edits) and put back on request.
#include "session/api.hpp"

namespace session {

EditState Api::edit_state() const {
    EditState s;
    std::lock_guard g(data_lock_);
    if (img_path) s.frame = frame_edits();
    s.calib = calib;
    if (!shared_settings_) shared_settings_ = std::make_shared<const json>(settings);
    s.settings = shared_settings_;
    s.epoch = history_.epoch();
    return s;
}

void Api::restore_edit_state(const EditState& s) {
    std::lock_guard g(data_lock_);
    restore_frame_edits(s.frame);
    calib = s.calib;
    if (s.settings) {
        settings = *s.settings;
        shared_settings_ = s.settings;
    }
}

void Api::remember_edit(EditState before) {
    std::lock_guard g(data_lock_);
    if (!img_path) return;  // nothing to undo without a photo
    // An edit that ran while another photo or session was opened: its
    // starting state would undo into the wrong photo.
    if (before.epoch != history_.epoch()) return;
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

json Api::step_history(bool back) {
    std::lock_guard lock(state_lock_);
    {
        std::lock_guard g(data_lock_);
        if (!img_path) return {{"error", "No image loaded."}};
        auto state = back ? history_.undo(edit_state()) : history_.redo(edit_state());
        if (!state) return {{"error", back ? "Nothing to undo." : "Nothing to redo."}};
        restore_edit_state(*state);
    }
    return full_state(false);
}

json Api::undo() {
    return step_history(true);
}

json Api::redo() {
    return step_history(false);
}

}  // namespace session
