#include "imx/harness.h"

namespace quorvane::imx {

Harness::Harness(Vec2 size) : size_(size) { ctx_.set_recording(true); }

FrameOutput Harness::frame(const std::function<void(Ui&)>& draw) {
    RawInput raw;
    raw.framebuffer_pixels = size_ * ctx_.zoom();
    raw.time = time_;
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
