/*
 * Moves edit states between an undo and a redo list, newest at the back of each, and judges
 * whether two states look alike. A new edit pushes the state from before it and empties redo. A
 * step takes the last state off one list and puts the caller's current state on the other, so
 * stepping back and forth loses nothing.
 */
#include "session/history.hpp"

#include <algorithm>
#include <utility>

namespace session {

namespace {

// The player fields the queue file keeps, with the same defaults: what
// differs elsewhere (projections, colour samples) no edit shows.
bool same_player(const people::Player& a, const people::Player& b) {
    // Optional fields compare by the value they stand for: a missing id equals 0, a missing conf
    // equals 1.0.
    return a.id.value_or(0) == b.id.value_or(0) && a.foot == b.foot &&
           a.role_or_default() == b.role_or_default() && a.label == b.label &&
           a.team_color_or_default() == b.team_color_or_default() &&
           a.color_label_or_default() == b.color_label_or_default() &&
           a.conf.value_or(1.0) == b.conf.value_or(1.0) &&
           a.is_carried_over() == b.is_carried_over() &&
           a.field_xy_override == b.field_xy_override && a.bbox == b.bbox && a.torso == b.torso;
}

bool same_frame(const model::FrameEdits& a, const model::FrameEdits& b) {
    // Players are compared in order, so the same players in another order count as a change.
    return std::equal(a.players.begin(), a.players.end(), b.players.begin(), b.players.end(),
                      same_player) &&
           a.landmarks == b.landmarks && a.homography == b.homography && a.src_quad == b.src_quad &&
           a.plane_size == b.plane_size && a.arrow_positions == b.arrow_positions &&
           a.next_id == b.next_id && a.hand_edited == b.hand_edited && a.dismissed == b.dismissed;
}

}  // namespace

bool same_edit_state(const EditState& a, const EditState& b) {
    // States sharing one settings copy match by pointer; separate copies are compared by value,
    // and a null matches only a null.
    const bool same_settings =
        a.settings == b.settings || (a.settings && b.settings && *a.settings == *b.settings);
    // The calibration record counts by presence, not content.
    return a.calib.has_value() == b.calib.has_value() && same_settings &&
           same_frame(a.frame, b.frame);
}

void EditHistory::record(EditState before) {
    undo_.push_back(std::move(before));
    while (undo_.size() > limit_) undo_.pop_front();
    redo_.clear();
}

std::optional<EditState> EditHistory::step(std::deque<EditState>& from, std::deque<EditState>& to,
                                           EditState current) {
    // With nothing to step to, both lists stay as they are and `current` is dropped.
    if (from.empty()) return std::nullopt;
    EditState state = std::move(from.back());
    from.pop_back();
    // One state out, one in: the lists' total is unchanged, so redo cannot push undo past its
    // limit.
    to.push_back(std::move(current));
    return state;
}

std::optional<EditState> EditHistory::undo(EditState current) {
    return step(undo_, redo_, std::move(current));
}

std::optional<EditState> EditHistory::redo(EditState current) {
    return step(redo_, undo_, std::move(current));
}

void EditHistory::clear() {
    undo_.clear();
    redo_.clear();
    ++epoch_;
}

}  // namespace session
