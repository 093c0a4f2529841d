/*
 * Writes each diagnostic line under one mutex, which also guards the stream pointer, so lines from
 * different threads do not mix.
 */
#include "diagnostics/diagnostics.hpp"

#include <iostream>
#include <mutex>

namespace diag {
namespace {
std::mutex g_mutex;
std::ostream* g_out = &std::cout;
}  // namespace

void line(std::string_view text) {
    std::lock_guard lock(g_mutex);
    (*g_out) << text << '\n';
    g_out->flush();
}

void set_stream(std::ostream& out) {
    std::lock_guard lock(g_mutex);
    g_out = &out;
}

}  // namespace diag
