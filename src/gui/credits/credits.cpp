#include "gui/credits/credits.h"

namespace quorvane::gui::credits {

// No credit tables are built in yet: both tabs stay empty.
void contributors_ui(imx::Ui&) {}
void models_ui(imx::Ui&, std::uint64_t) {}
std::uint64_t commit_total() { return 0; }

}  // namespace quorvane::gui::credits
