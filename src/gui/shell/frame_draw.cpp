// The frame's drawing order, the merging of a control client's synthetic input
// into the toolkit's raw input, and fitting an oversized window on start.
#include <algorithm>

#include "gui/shell/app.h"
#include "gui/layout/docking_area.h"
#include "model/session.h"

namespace quorvane::gui {

namespace {

constexpr double kMixRepaint = 0.016;
constexpr double kEditRepaint = 0.033;
constexpr double kMeterRepaint = 0.080;
constexpr float kAudibleLevel = 1e-4f;
// Frames after the last synthetic event during which the real pointer stays out.
constexpr std::int32_t kSyntheticGrace = 5;

void draw(QuorvaneApp& app, const DrawParts::Part& part, imx::Ui& ui) {
    if (part) part(app, ui);
}

bool is_key_press(const imx::Event& e) {
    const auto* k = std::get_if<imx::event::Key>(&e);
    return k && k->pressed;
}

bool is_key_release(const imx::Event& e) {
    const auto* k = std::get_if<imx::event::Key>(&e);
    return k && !k->pressed;
}

void drop_real_pointer(imx::RawInput& raw) {
    std::erase_if(raw.events, [](const imx::Event& e) { return imx::is_pointer_event(e); });
}

}  // namespace

void QuorvaneApp::ui(imx::Ui& ui) {
    imx::Context& ctx = ui.ctx();
    // The palette the frame logic applied in this frame shows at once.
    ui.painter().rect_filled(ui.clip_rect(), 0.0f, ctx.style().visuals.panel_fill);
    if (!fonts_ready) {
        ctx.request_repaint();
        return;
    }
    if (reset_areas_requested) {
        reset_areas_requested = false;
        ctx.forget_areas();
    }
    draw(*this, draw_parts.shortcuts, ui);
    if (!native_menu) draw(*this, draw_parts.menu_bar, ui);
    // The Edit window draws its docking area inside its own frame.
    if (ui_state.window == MainWindow::Mix) {
        docking::show(*this, ui, true);
    } else {
        draw(*this, draw_parts.edit_window, ui);
    }
    for (const auto& part : draw_parts.overlays) draw(*this, part, ui);
    if (raise.end_frame()) ctx.request_discard("a window was chosen again after it was drawn");

    const model::Session& session = engine->session();
    const bool input_live = recorder && std::any_of(session.tracks.begin(), session.tracks.end(), [](const auto& t) {
                                return t->mixer.record_arm || t->mixer.input_monitor;
                            });
    if (engine->transport.playing || input_live) {
        ctx.request_repaint_after(ui_state.window == MainWindow::Mix ? kMixRepaint : kEditRepaint);
    } else if (std::any_of(meters.tracks.begin(), meters.tracks.end(),
                           [](const auto& m) { return m.second.level[0] > kAudibleLevel; })) {
        ctx.request_repaint_after(kMeterRepaint);
    } else if (!pending_shots.empty() || !synthetic_input.empty()) {
        ctx.request_repaint();
    }
}

void QuorvaneApp::raw_input_hook(imx::RawInput& raw) {
    if (synthetic_input.empty()) {
        if (synthetic_grace > 0) {
            --synthetic_grace;
            drop_real_pointer(raw);
        }
        return;
    }
    synthetic_grace = kSyntheticGrace;
    drop_real_pointer(raw);

    // One event per frame, so every widget sees each in a frame of its own; a
    // key stroke goes in whole.
    std::size_t take = 1;
    if (synthetic_input.size() >= 2 && is_key_press(synthetic_input[0]) && is_key_release(synthetic_input[1])) take = 2;
    std::vector<imx::Event> taken(std::make_move_iterator(synthetic_input.begin()),
                                  std::make_move_iterator(synthetic_input.begin() + static_cast<std::ptrdiff_t>(take)));
    synthetic_input.erase(synthetic_input.begin(), synthetic_input.begin() + static_cast<std::ptrdiff_t>(take));

    // The pointer arrives before the button changes.
    for (const auto& e : taken) {
        if (const auto* m = std::get_if<imx::event::PointerMoved>(&e)) raw.events.emplace_back(*m);
        else if (const auto* b = std::get_if<imx::event::PointerButton>(&e))
            raw.events.emplace_back(imx::event::PointerMoved{b->pos});
    }
    for (auto& e : taken) raw.events.push_back(std::move(e));
}

void fit_window_to_screen(FrameContext& ctx) {
    // Only the first pass asks the window system anything: later frames must
    // not pay for (or wait on) questions whose answers go unused.
    if (ctx.cumulative_pass() != 0) return;
    const auto outer = ctx.outer_size();
    const auto monitor = ctx.monitor_size();
    if (!outer || !monitor) return;
    if (outer->x > monitor->x || outer->y > monitor->y) ctx.fill_monitor();
}

}  // namespace quorvane::gui
