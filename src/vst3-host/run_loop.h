#pragma once
// The run loop Linux plug-in editors ask their frame for: they register file
// descriptors and timers, and the GUI thread's loop serves them by calling
// `serve` once per turn. (Other systems give editors the system's own loop.)
#include <cstddef>

#include "vst3-host/abi.h"

namespace quorvane::vst3_host::run_loop {

// The process-wide loop object handed to plug-ins (one reference added).
abi::IRunLoop* acquire() noexcept;

// Main thread: calls the handlers of readable descriptors and of due timers.
void serve() noexcept;

// Registered descriptors and timers, for the GUI's wait and for tests.
std::size_t handler_count() noexcept;

}  // namespace quorvane::vst3_host::run_loop
