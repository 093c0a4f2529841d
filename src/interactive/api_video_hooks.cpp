// Hooks of the session that the video queue work fills in: the queue file
// behind the frame cache, and the carry-over onto a newly inherited frame.
// Until then a session keeps its frame cache in memory only and a new frame
// always loads as a fresh photo.
#include "interactive/api.hpp"

namespace interactive {

void Api::_save_queue_state() {}

int Api::_load_queue_state() { return 0; }

bool Api::_apply_inherit_bundle(const InheritBundle& /*bundle*/) { return false; }

}  // namespace interactive
