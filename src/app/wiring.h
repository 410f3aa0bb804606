#pragma once
// The one place where the program binds the shell's seams to the GUI modules
// beside it (menus, shortcuts, palette, windows, dialogs).
#include "app/application.h"

namespace quorvane::app {

Seams gui_seams();

}  // namespace quorvane::app
