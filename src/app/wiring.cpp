#include "app/wiring.h"

namespace quorvane::app {

Seams gui_seams() {
    Seams seams;
    // Each member stays unbound until its module is part of the build: the
    // control handler then lists no GUI commands and no catalogue, the native
    // menu has no tree, nothing but the background is drawn, every command
    // runs on the engine, and closing or opening a session asks nothing.
    return seams;
}

}  // namespace quorvane::app
