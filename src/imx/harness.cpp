/*
 * Drives a Context one scripted frame at a time and reads back what it produced. The input helpers
 * append to pending_; frame moves all or part of that queue into a RawInput, steps the clock and
 * runs the drawing callback inside the root placement. The lookups then filter the nodes of the
 * accessibility tree by role and name.
 */
#include "imx/harness.h"

#include <algorithm>

#include <imgui.h>

namespace quorvane::imx {

Harness::Harness(Vec2 size) : size_(size) {
    ctx_.set_recording(true);
    ctx_.textures().set_recording(true);
    // As the OpenGL renderer of the window shell does: draw lists may pass
    // 65,535 vertices by starting a new vertex offset.
    ImGuiContext* prev = ImGui::GetCurrentContext();
    // The flags belong to whichever ImGui context is current, so ctx_'s is made current for the
    // change and the caller's is put back.
    ImGui::SetCurrentContext(ctx_.imgui());
    ImGui::GetIO().BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    ImGui::SetCurrentContext(prev);
}

void Harness::push(Event e) { pending_.push_back(std::move(e)); }
// Built in place, as the window shell does: a temporary event variant trips a
// false "maybe uninitialized" warning in g++ 12.
void Harness::move_to(Vec2 p) { pending_.emplace_back(std::in_place_type<event::PointerMoved>, event::PointerMoved{p}); }
void Harness::press(Vec2 p, PointerButton b) { button(p, b, true, {}); }
void Harness::release(Vec2 p, PointerButton b) { button(p, b, false, {}); }
void Harness::key(Key k, bool pressed, Modifiers m, bool repeat) {
    pending_.emplace_back(std::in_place_type<event::Key>, event::Key{k, pressed, repeat, m});
}
void Harness::button(Vec2 p, PointerButton b, bool pressed, Modifiers m) {
    pending_.emplace_back(std::in_place_type<event::PointerButton>, event::PointerButton{p, b, pressed, m});
}

FrameOutput Harness::frame(const std::function<void(Ui&)>& draw) {
    RawInput raw;
    // InputState::begin_frame divides pixels by the zoom, so 800 points at zoom 2 go in as 1600
    // pixels.
    raw.framebuffer_pixels = size_ * ctx_.zoom();
    raw.time = time_;
    raw.modifiers = held_;
    if (trickle_) {
        // Only the front of the queue is moved out and erased; the rest keeps its order for later
        // frames.
        const auto cut = pending_.begin() + static_cast<std::ptrdiff_t>(ctx_.frame_share(pending_));
        raw.events.assign(std::make_move_iterator(pending_.begin()), std::make_move_iterator(cut));
        pending_.erase(pending_.begin(), cut);
    } else {
        raw.events = std::move(pending_);
        // A moved-from vector has no promised content, so it is emptied explicitly.
        pending_.clear();
    }
    // Stepped after raw.time was filled: the first frame runs at 0 unless advance was called
    // before it.
    time_ += 1.0 / 60.0;
    return ctx_.run_frame(raw, [&] {
        show_root(ctx_, [&](Ui& ui) {
            if (draw) draw(ui);
        });
    });
}

const AccessNode* Harness::node(Role role, std::string_view name) {
    for (const AccessNode& n : ctx_.access().nodes())
        if (n.role == role && n.name == name) return &n;
    return nullptr;
}

std::vector<const AccessNode*> Harness::nodes(Role role) {
    std::vector<const AccessNode*> out;
    for (const AccessNode& n : ctx_.access().nodes())
        if (n.role == role) out.push_back(&n);
    return out;
}

std::vector<std::string> Harness::names(std::initializer_list<Role> roles) {
    std::vector<std::string> out;
    for (const AccessNode& n : ctx_.access().nodes())
        if (std::find(roles.begin(), roles.end(), n.role) != roles.end()) out.push_back(n.name);
    return out;
}

}  // namespace quorvane::imx
