// The single sink for the bracketed diagnostic lines ("[detect] ...").
// Standard output by default; a front end may redirect it (the headless
// transport keeps standard output for its replies). Library code writes
// diagnostics only through here, never to std::cout directly.
#pragma once

#include <fmt/format.h>

#include <ostream>
#include <string_view>

namespace diag {

// Writes one line (a newline is appended) and flushes; safe from any thread.
void line(std::string_view text);

template <typename... Args>
void print(fmt::format_string<Args...> f, Args&&... args) {
    line(fmt::format(f, std::forward<Args>(args)...));
}

// Redirects every later line to `out` (which must outlive its use).
void set_stream(std::ostream& out);

}  // namespace diag
