// Test set-up of a session's per-photo state.
#pragma once

#include <utility>

#include "session/api.hpp"

namespace test_support {

// Changes the photo's editable state in place: what a test sets up that no
// cheap operation reaches (a homography without clicking, a marked dot).
template <class Edit>
void edit_frame(session::Api& api, Edit&& edit) {
    model::FrameSnapshot f = api.frame_state();
    std::forward<Edit>(edit)(f);
    api.restore_frame_state(f);
}

}  // namespace test_support
