#pragma once

#include <string_view>

namespace havenor::platform {

// Start-up steps for the benchmark. When HAVENOR_TRACE_FD names an open descriptor, each call writes one line
// "step NAME MONOTONIC_US CPU_US RSS_KIB HWM_KIB" to it (the monotonic clock and the process's CPU time in
// microseconds, its resident and peak resident memory); otherwise it does nothing. Console lines and files are never
// touched.
void trace_step(std::string_view name);

}  // namespace havenor::platform
