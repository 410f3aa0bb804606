#pragma once
// Windows for hosted VST3 editors: each view embeds in a bare toolkit window
// (its X11 id is the view's parent). Installed at start-up, main thread.
namespace quorvane::app {

void install_plugin_windows();

// A modal dialog or file chooser of the program opened or closed. While one
// is open every editor window (VST3 and CLAP) is hidden, since it would lie
// over the dialog and take the clicks and keys meant for it; the keyboard
// focus an editor held goes to the main window. Openings nest (a chooser
// run from a dialog): the editors come back, without taking the focus, when
// the last one closes. Main thread.
void modal_opened();
void modal_closed();

}  // namespace quorvane::app
