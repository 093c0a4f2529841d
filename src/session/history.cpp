#include "session/history.hpp"

#include <utility>

#include "video/queue_file.hpp"

namespace interactive {

bool same_edit_state(const EditState& a, const EditState& b) {
    // The queue file's form holds every edited field of a photo.
    return a.calib.has_value() == b.calib.has_value() && a.settings == b.settings &&
           snap_to_json(a.frame) == snap_to_json(b.frame);
}

void EditHistory::record(EditState before) {
    undo_.push_back(std::move(before));
    while (undo_.size() > limit_) undo_.pop_front();
    redo_.clear();
}

std::optional<EditState> EditHistory::undo(EditState current) {
    if (undo_.empty()) return std::nullopt;
    EditState back = std::move(undo_.back());
    undo_.pop_back();
    redo_.push_back(std::move(current));
    return back;
}

std::optional<EditState> EditHistory::redo(EditState current) {
    if (redo_.empty()) return std::nullopt;
    EditState next = std::move(redo_.back());
    redo_.pop_back();
    undo_.push_back(std::move(current));
    return next;
}

void EditHistory::clear() {
    undo_.clear();
    redo_.clear();
}

}  // namespace interactive
