// Reading JSON text that comes from outside: a bound on nesting, checked
// before parsing, since the parser recurses once per level and a deeply
// nested text would exhaust the stack.
#pragma once

#include <cstddef>
#include <string_view>

namespace io {

// Deepest nesting of `[`/`{` in `text`, not counting brackets inside strings.
// Stops counting (and returns limit + 1) once `limit` is exceeded.
std::size_t nesting_depth(std::string_view text, std::size_t limit);

}  // namespace io
