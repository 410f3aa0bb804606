#include "gui/panels/panels.h"

namespace quorvane::gui::panels {

// Plug-in windows are not drawn until their bodies are built.
void plugin_windows(QuorvaneApp&, imx::Context&) {}

}  // namespace quorvane::gui::panels
