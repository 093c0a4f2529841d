// From the photo to the field: a foot through the fit, and where a player's
// dot goes (the model's one rule, for the session's code).
#pragma once

#include "model/dot_position.hpp"

namespace session {

using model::dot_position;
using model::foot_to_field;

}  // namespace session
