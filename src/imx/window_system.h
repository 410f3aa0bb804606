#pragma once
// The window system is set up with the first window of the process (of either
// kind) and taken down with the last; both kinds count here.
#include <expected>
#include <string>

namespace quorvane::imx::detail {

std::expected<void, std::string> acquire_window_system();
void release_window_system();

}  // namespace quorvane::imx::detail
