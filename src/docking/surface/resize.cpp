/*
 * Turns pointer drags, arrow keys and accessibility requests into one signed movement per frame,
 * which the caller applies. sense validates the handle, gathers the movement and publishes the
 * splitter node. paint works from the result of sense, so it has to follow it in the frame.
 */
#include "docking/surface/resize.h"

#include <cmath>
#include <variant>

#include "docking/surface/layout_geometry.h"

namespace wexel_ui {

namespace {

bool finite_rect(const imx::Rect& r) {
    return r.finite() && std::isfinite(r.width()) && std::isfinite(r.height());
}

}  // namespace

imx::Rect ResizeHandle::grab_rect() const {
    imx::Rect g = rect;
    if (axis == SplitAxis::Horizontal) {
        g.min.x -= grab_margin;
        g.max.x += grab_margin;
    } else {
        g.min.y -= grab_margin;
        g.max.y += grab_margin;
    }
    return g;
}

bool ResizeHandle::valid() const {
    if (!finite_rect(rect) || !(rect.width() > 0.0f) || !(rect.height() > 0.0f)) return false;
    // The comparisons are written positively and then negated so that NaN, which fails every
    // comparison, is rejected.
    if (!(grab_margin >= 0.0f && grab_margin <= 4096.0f)) return false;
    const imx::Rect g = grab_rect();
    if (!finite_rect(g) || g.min.x > g.max.x || g.min.y > g.max.y) return false;
    if (!std::isfinite(step) || !(step > 0.0f)) return false;
    if (value) {
        if (!std::isfinite(value->current) || !std::isfinite(value->min) || !std::isfinite(value->max)) return false;
        if (!(value->min <= value->max)) return false;
    }
    return true;
}

ResizeHandle::Shown ResizeHandle::sense(imx::Ui& ui) const {
    imx::Context& ctx = ui.ctx();
    const bool is_valid = valid();
    Shown out;
    // Validity and the enabled state are merged here; when this is false the input block is
    // skipped, so movement stays 0 and no key or queued request is consumed.
    out.enabled = is_valid && ui.enabled();
    // An invalid handle is a widget of no size: nothing hovers, drags or focuses it.
    out.response = is_valid ? ui.interact(grab_rect(), id, imx::Sense::drags())
                            : ctx.interact(imx::Rect{}, id, imx::Sense::drags(), false);
    imx::Response& r = out.response;

    float movement = 0.0f;
    if (out.enabled) {
        if (r.drag_started) {
            ctx.focus().request_focus(id);
            // The response was taken before focus was requested, so it is corrected by hand; the
            // accessibility node below then reports the focus in this same frame.
            r.has_focus = true;
        }
        if (r.dragged) movement = axis == SplitAxis::Horizontal ? r.drag_delta.x : r.drag_delta.y;

        if (ctx.input().focused() && ctx.focus().has_focus(id)) {
            imx::FocusLock lock;
            // Only the two arrows along the handle's axis are locked, matching the keys consumed
            // below; the other pair is left alone.
            lock.horizontal_arrows = axis == SplitAxis::Horizontal;
            lock.vertical_arrows = axis == SplitAxis::Vertical;
            ctx.focus().set_lock(id, lock);
            const imx::Key dec = axis == SplitAxis::Horizontal ? imx::Key::ArrowLeft : imx::Key::ArrowUp;
            const imx::Key inc = axis == SplitAxis::Horizontal ? imx::Key::ArrowRight : imx::Key::ArrowDown;
            // Every press of one key in a frame is consumed together and counts once.
            if (ctx.input().consume_key({}, dec)) movement -= step;
            if (ctx.input().consume_key({}, inc)) movement += step;
        }

        imx::ActionQueue& queue = ctx.actions();
        // Unlike key presses, each queued request counts: three increments with a step of 8 add
        // 24.
        for (std::size_t i = queue.take(id, imx::AccessAction::Decrement).size(); i > 0; --i) movement -= step;
        for (std::size_t i = queue.take(id, imx::AccessAction::Increment).size(); i > 0; --i) movement += step;
        for (const imx::ActionRequest& req : queue.take(id, imx::AccessAction::SetValue)) {
            const double* number = std::get_if<double>(&req.data);
            if (!value || number == nullptr || !std::isfinite(*number)) continue;
            const float target = raise_then_cap(static_cast<float>(*number), value->min, value->max);
            // The request names a position while the result is a distance. With current 100 and
            // max 150, a request for 200 is capped to 150 and gives a movement of 50. Drag, keys
            // and steps gathered so far are discarded, and the last acceptable request wins.
            movement = target - value->current;  // replaces what came before
        }
        // Summing large finite steps or subtracting distant values can overflow, so callers get 0
        // instead of infinity or NaN.
        if (!std::isfinite(movement)) movement = 0.0f;
        if (movement != 0.0f) r.mark_changed();
    }
    out.movement = movement;

    imx::AccessNode node = imx::AccessNode::make(id, imx::Role::Splitter, label, rect);
    // A Horizontal handle is a vertical bar between panes side by side.
    node.orientation = axis == SplitAxis::Horizontal ? imx::Orientation::Vertical : imx::Orientation::Horizontal;
    node.focused = r.has_focus;
    node.disabled = !out.enabled;
    if (out.enabled) {
        node.actions = {imx::AccessAction::Increment, imx::AccessAction::Decrement};
        // Without a value the node has no range and does not offer SetValue, in line with the loop
        // above, which skips such requests.
        if (value) {
            node.value = value->current;
            node.min = value->min;
            node.max = value->max;
            node.step = step;
            node.actions.push_back(imx::AccessAction::SetValue);
        }
    }
    ctx.access().set(std::move(node));
    return out;
}

void ResizeHandle::paint(imx::Ui& ui, const Shown& shown) const {
    if (!shown.enabled) return;
    imx::Context& ctx = ui.ctx();
    const imx::Response& r = shown.response;
    // Focus is read again here rather than from the stored response, so a change between sense and
    // paint shows at once.
    const bool focused = ctx.input().focused() && ctx.focus().has_focus(id);
    std::optional<imx::Color32> fill;
    // Dragging outranks focus and focus outranks hover. The order matters because a drag also
    // requests focus, and the focus colour would otherwise hide the drag colour.
    if (r.dragged) fill = drag_color;
    else if (focused) fill = focus_color;
    else if (r.hovered) fill = hover_color;
    // The highlight fills the visible divider, not the wider grab area that senses the pointer.
    if (fill) ui.painter().rect_filled(rect, 0.0f, *fill);
    if (r.hovered || r.dragged)
        ctx.set_cursor(axis == SplitAxis::Horizontal ? imx::CursorIcon::ResizeHorizontal
                                                     : imx::CursorIcon::ResizeVertical);
}

}  // namespace wexel_ui
