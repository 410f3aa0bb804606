#include "input.h"

namespace wexel_ui::testing {

namespace imx = quorvane::imx;

// Never inlined: the event's alternative stays unknown where it is moved.
[[gnu::noinline]] void send(imx::Harness& h, imx::Event e) { h.push(std::move(e)); }
void move_to(imx::Harness& h, imx::Vec2 p) { send(h, imx::event::PointerMoved{p}); }
void press(imx::Harness& h, imx::Vec2 p) { send(h, imx::event::PointerButton{p, imx::PointerButton::Primary, true, {}}); }
void release(imx::Harness& h, imx::Vec2 p) {
    send(h, imx::event::PointerButton{p, imx::PointerButton::Primary, false, {}});
}
void key(imx::Harness& h, imx::Key k, bool pressed, imx::Modifiers m) { send(h, imx::event::Key{k, pressed, false, m}); }

}  // namespace wexel_ui::testing
