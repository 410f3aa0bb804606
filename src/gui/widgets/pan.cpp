// The stereo pan knob and the surround panner.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "gui/look/icons.h"
#include "gui/widgets/style.h"
#include "gui/widgets/widgets.h"

namespace quorvane::gui::widgets {

using look::rgb;

namespace {

constexpr float kPi = std::numbers::pi_v<float>;

// std::clamp lets NaN through, because each of its comparisons with NaN is false, so NaN is caught
// first and becomes the fallback. Infinities need no such care: with bounds -1 and 1, plus
// infinity gives 1.
float clamp_finite(float v, float lo, float hi, float fallback) {
    return std::isnan(v) ? fallback : std::clamp(v, lo, hi);
}

}  // namespace

// Maps pan -1..1 onto a 270 degree sweep in screen angles, where y grows downward and 1.5 pi
// points straight up. Pan -1 gives 0.75 pi (lower left), 0 gives 1.5 pi and 1 gives 2.25 pi (lower
// right), which leaves the gap at the bottom.
float pan_angle(float pan) { return (pan * 0.5f + 0.5f) * 1.5f * kPi + 0.75f * kPi; }

// Edits `pan` in place and marks the response changed when the user moved it. A rectangle that
// does not fit returns early with only the id set: nothing is sensed or drawn, and `pan` keeps
// even an out-of-range value.
imx::Response pan_knob(imx::Ui& ui, imx::Id id, imx::Vec2 at, float& pan, std::string_view tooltip, float size) {
    const imx::Rect rect = imx::Rect::from_min_size(at, {size, size});
    if (!look::fits(rect)) {
        imx::Response none;
        none.id = id;
        return none;
    }
    imx::Response r = ui.interact(rect, id, imx::Sense::click_and_drag());
    // Comes before the drag so that the sum below starts from a number in range. A NaN from the
    // caller becomes 0 here without being marked as a change.
    pan = clamp_finite(pan, -1.0f, 1.0f, 0.0f);
    if (r.dragged) {
        // Right and up both raise the pan by 0.01 a point; y is subtracted because it grows
        // downward. Ten points up give (0 + 10) * 0.01 = 0.1.
        const float moved = (r.drag_delta.x - r.drag_delta.y) * 0.01f;
        const float next = clamp_finite(pan + moved, -1.0f, 1.0f, pan);
        // Compared after clamping, so a drag that pushes on against the end of the range reports
        // no change.
        if (next != pan) r.mark_changed();
        pan = next;
    }
    if (r.double_clicked) {
        if (pan != 0.0f) r.mark_changed();
        pan = 0.0f;
    }

    imx::AccessNode node = imx::AccessNode::make(id, imx::Role::Slider, std::string(tooltip), rect);
    node.value = pan;
    node.min = -1.0;
    node.max = 1.0;
    node.orientation = imx::Orientation::Horizontal;
    node.focused = r.has_focus;
    node.actions = {imx::AccessAction::Focus};
    ui.ctx().access().set(std::move(node));

    imx::Painter p = ui.painter();
    const imx::Vec2 c = rect.center();
    const float radius = 0.42f * size;
    p.circle_filled(c, radius, look::themed(rgb(26, 26, 28), rgb(252, 252, 253)));
    p.circle_stroke(c, radius, {1.0f, look::themed(rgb(90, 90, 94), rgb(150, 154, 162))});
    const float theta = pan_angle(pan);
    const float up = 1.5f * kPi;
    // At pan 0 both sides come to 1.5 pi, so a centred knob draws no arc. Otherwise the arc joins
    // the pointer to the top, and min and max put its ends in rising order for either side.
    if (theta != up) {
        const auto arc = icons::pan_arc_points(c, radius, std::min(theta, up), std::max(theta, up), 24);
        p.polyline(arc, {2.0f, look::green()});
    }
    p.line(c, c + imx::Vec2{std::cos(theta), std::sin(theta)} * (0.85f * radius),
           {2.0f, look::themed(rgb(230, 230, 230), rgb(40, 42, 48))});
    if (r.has_focus) ui.focus_ring(rect, imx::Stroke{1.0f, look::accent()});
    ui.tooltip(id, r, tooltip);
    return r;
}

namespace {

// One slider row under the panner: the new value when the user set one.
std::optional<float> slider_row(imx::Ui& ui, imx::Id id, imx::Rect row, std::string_view name, float value,
                                std::string_view tip) {
    // The whole row senses the pointer, label included, while the value is measured along the
    // track alone; a press on the label therefore clamps to 0.
    const imx::Response r = ui.interact(row, id, imx::Sense::click_and_drag());
    imx::Context& ctx = ui.ctx();
    imx::Painter p = ui.painter().with_clip(row);
    const float mid = (row.min.y + row.max.y) * 0.5f;
    ImFont* font = look::proportional(ctx, 8.0f);
    const imx::Vec2 ts = imx::Painter::measure(name, font, 8.0f);
    p.text({row.min.x + 1.0f, mid - ts.y * 0.5f}, name, look::weak_text(), font, 8.0f);
    const imx::Rect track{{row.min.x + 16.0f, mid - 2.0f}, {row.max.x - 2.0f, mid + 2.0f}};
    p.rect_filled(track, 1.0f, rgb(24, 26, 30));
    // Drawn from the value passed in, so a drag on this row shows once the caller hands the
    // returned value back in a later frame.
    const float shown = clamp_finite(value, 0.0f, 1.0f, 0.0f);
    if (shown > 0.0f)
        p.rect_filled({track.min, {track.min.x + track.width() * shown, track.max.y}}, 1.0f, look::green());
    imx::AccessNode node = imx::AccessNode::make(id, imx::Role::Slider, std::string(tip), row);
    node.value = shown;
    node.min = 0.0;
    node.max = 1.0;
    node.focused = r.has_focus;
    node.actions = {imx::AccessAction::Focus};
    ctx.access().set(std::move(node));
    ui.tooltip(id, r, tip);
    // Tested before the click, so that a double click resets to 0 instead of taking the value
    // under the pointer.
    if (r.double_clicked) return 0.0f;
    if ((r.clicked || r.dragged) && r.interact_pointer_pos) {
        // The floor of 1 keeps the division sound on rows too narrow to hold a track. For a row
        // from x 100 to 200 the track runs from 116 to 198, so a pointer at 157 gives 41 / 82 =
        // 0.5.
        const float v = (r.interact_pointer_pos->x - track.min.x) / std::max(track.width(), 1.0f);
        return clamp_finite(v, 0.0f, 1.0f, 0.0f);
    }
    return std::nullopt;
}

}  // namespace

// Stores no position itself: the answer is at most one change, which the caller applies and passes
// back in the next frame. Positions run from -1 to 1 on each axis, x to the right and y upward.
SurroundChange surround_panner(imx::Ui& ui, imx::Id id, imx::Vec2 at, std::span<const Speaker> speakers,
                               bool elevation_row, float size, float x, float y, float divergence, float elevation) {
    const imx::Rect field = imx::Rect::from_min_size(at, {size, size});
    // Keeps 6 points free on each side, so the puck of radius 5 still fits at the edge of the
    // range. A field of 100 gives 44; one of 12 gives 0.
    const float radius = size * 0.5f - 6.0f;
    // Without a radius a position would divide by nothing: such a panner is inert.
    if (!look::fits(field) || !(radius > 0.0f)) return std::monostate{};
    imx::Context& ctx = ui.ctx();
    const imx::Response r = ui.interact(field, id, imx::Sense::click_and_drag());
    const imx::Vec2 c = field.center();
    const auto place = [&](float px, float py) { return imx::Vec2{c.x + radius * px, c.y - radius * py}; };

    SurroundChange change;
    const bool alt = ctx.input().modifiers().alt;
    const bool activated = r.clicked || (r.has_focus && (ctx.input().key_pressed(imx::Key::Enter) ||
                                                         ctx.input().key_pressed(imx::Key::Space)));
    // The order of these branches matters: a double click wins over the plain click, and Alt turns
    // a drag from position to divergence. Alt with a click alone matches no branch and leaves the
    // change empty.
    if (r.double_clicked) {
        change = PanPosition{0.0f, 1.0f};
    } else if (r.dragged && alt) {
        // Works from this frame's movement added to the divergence passed in, so the caller must
        // feed each result back for a drag to add up. Fifty points up add 0.5.
        const float d = clamp_finite(divergence - 0.01f * r.drag_delta.y, 0.0f, 1.0f, 0.0f);
        change = PanDivergence{d};
    } else if ((activated && !alt) || (r.dragged && !alt)) {
        if (r.interact_pointer_pos) {
            // Takes the pointer's place itself, not its movement, so a click makes the puck jump
            // there. Each axis is clamped alone, which lets the corners of the square be reached.
            const float nx = clamp_finite((r.interact_pointer_pos->x - c.x) / radius, -1.0f, 1.0f, 0.0f);
            const float ny = clamp_finite((c.y - r.interact_pointer_pos->y) / radius, -1.0f, 1.0f, 0.0f);
            change = PanPosition{nx, ny};
        }
    }

    imx::Painter p = ui.painter().with_clip(field);
    p.rect_filled(field, 2.0f, rgb(14, 18, 22));
    p.rect_stroke(field, 2.0f, {1.0f, rgb(70, 74, 80)}, imx::StrokeKind::Inside);
    const imx::Stroke guide{1.0f, rgb(38, 44, 50)};
    p.line({c.x - radius, c.y}, {c.x + radius, c.y}, guide);
    p.line({c.x, c.y - radius}, {c.x, c.y + radius}, guide);
    p.rect_stroke({{c.x - radius, c.y - radius}, {c.x + radius, c.y + radius}}, 0.0f, guide);
    p.line({c.x - 5.0f, field.min.y + 2.0f}, {c.x + 5.0f, field.min.y + 2.0f}, {2.0f, rgb(90, 110, 130)});

    ImFont* font = look::proportional(ctx, 7.5f);
    for (const Speaker& s : speakers) {
        if (!std::isfinite(s.x) || !std::isfinite(s.y)) continue;
        // Height speakers are drawn as unnamed rings pulled in to 0.55 of their distance, so one
        // that shares its position with a floor speaker stays visible beside it.
        if (s.height) {
            p.circle_stroke(place(0.55f * s.x, 0.55f * s.y), 2.5f, {1.0f, rgb(150, 150, 170)});
            continue;
        }
        const imx::Vec2 dot = place(s.x, s.y);
        p.circle_filled(dot, 3.0f, rgb(170, 170, 176));
        if (size >= 70.0f && !s.name.empty()) {
            imx::Vec2 at_name = dot;
            // Names move from the dot towards the centre, since beyond it they would run into the
            // clip at the field's edge. Screen y grows downward, so +7 lowers the name of a
            // speaker at the top.
            if (std::abs(s.x) > 0.5f) at_name.x += s.x > 0.0f ? -9.0f : 9.0f;
            if (std::abs(s.y) > 0.5f) at_name.y += s.y > 0.0f ? 7.0f : -7.0f;
            const imx::Vec2 ts = imx::Painter::measure(s.name, font, 7.5f);
            p.text(at_name - ts * 0.5f, s.name, look::weak_text(), font, 7.5f);
        }
    }

    PanPosition puck{clamp_finite(x, -1.0f, 1.0f, 0.0f), clamp_finite(y, -1.0f, 1.0f, 0.0f)};
    float div = clamp_finite(divergence, 0.0f, 1.0f, 0.0f);
    // The puck and halo take the change made in this frame, so the drawing does not lag behind the
    // pointer.
    if (const auto* moved = std::get_if<PanPosition>(&change)) puck = *moved;
    if (const auto* d = std::get_if<PanDivergence>(&change)) div = d->value;
    const imx::Vec2 pc = place(puck.x, puck.y);
    if (div > 0.01f) {
        const float halo = radius * div + 5.0f;
        p.circle_filled(pc, halo, imx::Color32::from_rgba_premultiplied(9, 18, 25, 28));
        p.circle_stroke(pc, halo, {1.0f, rgb(70, 130, 190)});
    }
    p.circle_filled(pc, 5.0f, look::green());
    p.circle_stroke(pc, 5.0f, {1.0f, rgb(0, 0, 0)});

    imx::AccessNode node = imx::AccessNode::make(id, imx::Role::Generic, "Surround pan", field);
    node.focused = r.has_focus;
    node.actions = {imx::AccessAction::Click, imx::AccessAction::Focus};
    ctx.access().set(std::move(node));
    if (r.has_focus) ui.focus_ring(field, imx::Stroke{1.0f, look::accent()});
    ui.tooltip(id, r, kSurroundTip);

    // The rows lie below the field: the panner takes size + 11 points of height, or size + 22 with
    // the elevation row. A change made on a row replaces one from the field.
    float row_top = field.max.y;
    if (auto v = slider_row(ui, id.with("div"), imx::Rect::from_min_size({field.min.x, row_top}, {size, 11.0f}), "div",
                            div, "Divergence (0 = point source)"))
        change = PanDivergence{*v};
    row_top += 11.0f;
    if (elevation_row)
        if (auto v = slider_row(ui, id.with("z"), imx::Rect::from_min_size({field.min.x, row_top}, {size, 11.0f}), "z",
                                elevation, "Elevation (height speakers)"))
            change = PanElevation{*v};
    return change;
}

}  // namespace quorvane::gui::widgets
