#pragma once
// The library's few log records go through one replaceable hook, so the
// program's logger can take them once it exists; by default they are dropped.
#include <string_view>

namespace quorvane::audio_io {

enum class LogLevel { Error, Warn, Info, Debug, Trace };

using LogHook = void (*)(LogLevel level, std::string_view target, std::string_view message);

// Installs the hook (nullptr drops records). Safe to call from any thread.
void set_log_hook(LogHook hook) noexcept;

void log_record(LogLevel level, std::string_view target, std::string_view message);

}  // namespace quorvane::audio_io
