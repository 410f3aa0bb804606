#pragma once
// The process-wide fault hook. A C++ exception that escapes a command handler
// is a fault: the engine catches it, reports it here (logged at error level as
// "panic: {}" under "quorvane_engine", then passed to the previous hook) and
// turns it into the error "internal error in `{}`: {}".
#include <exception>
#include <functional>
#include <string>
#include <string_view>

namespace quorvane::engine {

using FaultHook = std::function<void(std::string_view description)>;

// Installs the logging hook in front of the current one; runs once per process.
void install_panic_hook();
// Replaces the hook that the logging hook hands faults on to (the default
// writes the description to standard error). For tests and the shell.
void set_previous_fault_hook(FaultHook hook);
// Runs the installed hook chain with a fault's description.
void report_fault(std::string_view description);

// The text of a caught fault: the exception's message (or a thrown text), else "panic".
std::string panic_message(const std::exception_ptr& payload);

}  // namespace quorvane::engine
