#include "gui/mix_window/mix_window.h"

namespace quorvane::gui::mix_window {

// The strips are not drawn yet: the document view shows its panel's fill.
void content(QuorvaneApp&, imx::Ui&) {}
void strip(QuorvaneApp&, imx::Ui&, model::TrackId, const MeterSnapshot*) {}

}  // namespace quorvane::gui::mix_window
