#include "gui/panels/panels.h"

namespace quorvane::gui::panels {

// The Transport window opens empty until its controls are built.
void transport_window(QuorvaneApp&, imx::Ui&) {}

}  // namespace quorvane::gui::panels
