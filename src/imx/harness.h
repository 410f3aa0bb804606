#pragma once
// A context driven without a window or GL: the font atlas is built in memory,
// events are scripted, and each frame's shapes, accessibility tree and cursor
// can be read back. Time advances 1/60 s per frame.
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "imx/context.h"
#include "imx/ui.h"

namespace quorvane::imx {

class Harness {
public:
    explicit Harness(Vec2 size = {800.0f, 600.0f});

    Context& ctx() { return ctx_; }
    // Queued for the next frame, in order.
    // Out of line and built in place: g++ 12 warns falsely about a temporary
    // event variant inlined into long test bodies.
    void push(Event e);
    void move_to(Vec2 p);
    void press(Vec2 p, PointerButton b = PointerButton::Primary);
    void release(Vec2 p, PointerButton b = PointerButton::Primary);
    void key(Key k, bool pressed, Modifiers m = {}, bool repeat = false);
    void button(Vec2 p, PointerButton b, bool pressed, Modifiers m);
    // Modifiers held at the start of every following frame.
    void hold(Modifiers m) { held_ = m; }
    // As the window shell does: each frame takes only the events it can take
    // whole (`Context::frame_share`) and leaves the rest queued. Off: a frame
    // takes everything queued.
    void set_trickle(bool on) { trickle_ = on; }
    std::size_t queued() const { return pending_.size(); }

    // One frame with the queued events; `draw` runs inside the root placement.
    FrameOutput frame(const std::function<void(Ui&)>& draw = {});
    const std::vector<Shape>& shapes() const { return ctx_.recorded(); }

    // Lookups in the last frame's accessibility tree, in the order the
    // widgets described themselves (drawing order).
    // The first node of `role` named `name`, or null.
    const AccessNode* node(Role role, std::string_view name);
    std::vector<const AccessNode*> nodes(Role role);
    // The names of the nodes of any of `roles`.
    std::vector<std::string> names(std::initializer_list<Role> roles);
    std::vector<std::string> names(Role role) { return names({role}); }
    double time() const { return time_; }
    void advance(double seconds) { time_ += seconds; }

private:
    Context ctx_;
    Vec2 size_;
    double time_ = 0.0;
    Modifiers held_;
    bool trickle_ = false;
    std::vector<Event> pending_;
};

}  // namespace quorvane::imx
