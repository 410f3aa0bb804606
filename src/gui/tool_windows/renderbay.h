#pragma once
// The offline-processing window: the chosen process's parameters as sliders,
// remembered per process while the program runs, and "Render", which runs
// "renderbay.process" on the selected clips. It belongs to the dialog layer and
// is drawn before the open modal dialog.
#include <map>
#include <string>
#include <string_view>

namespace quorvane::imx {
class Context;
class Ui;
}  // namespace quorvane::imx

namespace quorvane::gui {
class QuorvaneApp;
}

namespace quorvane::gui::dialogs {

// A process's values by parameter key, kept in the toolkit's memory.
using RenderbayParams = std::map<std::string, float, std::less<>>;

// The catalogue name of a built-in processor, else the id with every "_" a space.
std::string renderbay_display_name(std::string_view process);

// The window while "renderbay" holds a process id; closing it clears the id.
void show_renderbay(QuorvaneApp& app, imx::Context& ctx);

// The window's body for `process`.
void renderbay_window(QuorvaneApp& app, std::string_view process, imx::Ui& ui);

}  // namespace quorvane::gui::dialogs
