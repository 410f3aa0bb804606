#include "imx/harness.h"

#include <imgui.h>

namespace quorvane::imx {

Harness::Harness(Vec2 size) : size_(size) {
    ctx_.set_recording(true);
    // As the OpenGL renderer of the window shell does: draw lists may pass
    // 65,535 vertices by starting a new vertex offset.
    ImGuiContext* prev = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(ctx_.imgui());
    ImGui::GetIO().BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    ImGui::SetCurrentContext(prev);
}

FrameOutput Harness::frame(const std::function<void(Ui&)>& draw) {
    RawInput raw;
    raw.framebuffer_pixels = size_ * ctx_.zoom();
    raw.time = time_;
    raw.modifiers = held_;
    raw.events = std::move(pending_);
    pending_.clear();
    time_ += 1.0 / 60.0;
    ctx_.begin_frame(raw);
    show_root(ctx_, [&](Ui& ui) {
        if (draw) draw(ui);
    });
    return ctx_.end_frame();
}

}  // namespace quorvane::imx
