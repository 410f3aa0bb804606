#pragma once
// Windows for hosted VST3 editors: each view embeds in a bare toolkit window
// (its X11 id is the view's parent). Installed at start-up, main thread.
namespace quorvane::app {

void install_plugin_windows();

}  // namespace quorvane::app
