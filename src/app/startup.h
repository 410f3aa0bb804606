#pragma once
// The program's entry: command line, environment, logger, session, window
// settings, then the window and its event loop.
#include <chrono>
#include <cstdint>
#include <span>
#include <string>

#include "gui/layout/ui_settings.h"
#include "imx/window.h"

namespace quorvane::app {

// The embedded application icon (a 512 × 512 RGBA PNG).
std::span<const std::uint8_t> icon_png();

// "Quorvane 0.6.0 (linux x86_64)"
std::string version_line();

// The window's options for the stored settings: the stored size when it is
// finite and at least 960 × 600 (each side capped at 16384), else 1600 × 1000.
imx::WindowOptions window_options(const gui::UiState& ui);

// The whole program; the process's exit status.
int run(int argc, char** argv);

// For the slow-frame end-to-end test's build of the program only (never
// read from the environment or the command line of the shipping program):
// every frame then takes at least `delay` (at most 2 s), as on a loaded
// machine, so input arrives in bursts between frames. Call before `run`.
void slow_frames_for_tests(std::chrono::milliseconds delay);

}  // namespace quorvane::app
