#pragma once
// Template definitions of docking/surface/surface.h; include that header instead.
#include <algorithm>
#include <cmath>

#include "docking/surface/resize.h"
#include "docking/surface/surface.h"
#include "docking/surface/tabs.h"

namespace wexel_ui {

namespace surface_detail {

inline float cap(float v) { return std::min(v, kMaxExtent); }
inline imx::Vec2 cap(imx::Vec2 v) { return {cap(v.x), cap(v.y)}; }
// Component-wise, ignoring a component that is not a number.
inline imx::Vec2 vmax(imx::Vec2 a, imx::Vec2 b) { return {std::fmax(a.x, b.x), std::fmax(a.y, b.y)}; }
inline imx::Vec2 vmin(imx::Vec2 a, imx::Vec2 b) { return {std::fmin(a.x, b.x), std::fmin(a.y, b.y)}; }

}  // namespace surface_detail

template <PanelId P>
void Renderer<P>::register_interaction(imx::Id widget) {
    owned.add(widget);
    ctx.temp().template get_or_default<OwnedIds>(owned_key(id)).add(widget);
}

template <PanelId P>
imx::Id Renderer<P>::split_id(const std::vector<bool>& path) const {
    imx::Id out = id.with("split").with(path.size());
    for (bool b : path) out = out.with(b ? 1 : 0);
    return out;
}

template <PanelId P>
SizeLimits Renderer<P>::group_limits(std::span<const P> panels) const {
    using namespace surface_detail;
    if (panels.empty()) return {{0.0f, cap(style.tab_height)}, {kMaxExtent, kMaxExtent}};
    imx::Vec2 smallest{0.0f, 0.0f};
    imx::Vec2 largest{kMaxExtent, kMaxExtent};
    for (const P& p : panels) {
        const SizeLimits l = limits_fn(p);
        smallest = vmax(smallest, vmax(l.min, {style.min_panel, style.min_panel}));
        largest = vmin(largest, l.max);
    }
    largest = vmax(largest, smallest);
    // A lone panel that allows nothing is drawn without a header.
    const bool headless = panels.size() == 1 && permissions_fn(panels.front()) == Permissions::none();
    if (!headless) {
        smallest.y = cap(smallest.y + style.tab_height);
        largest.y = cap(largest.y + style.tab_height);
    }
    return {cap(smallest), cap(largest)};
}

template <PanelId P>
SizeLimits Renderer<P>::node_limits(const Node<P>& n) const {
    using namespace surface_detail;
    if (const auto* t = n.as_tabs()) return group_limits(t->panels);
    if (const auto* s = n.as_split()) {
        const SizeLimits a = node_limits(*s->first);
        const SizeLimits b = node_limits(*s->second);
        SizeLimits out;
        if (s->axis == SplitAxis::Horizontal) {
            out.min = {a.min.x + b.min.x + style.gap, std::fmax(a.min.y, b.min.y)};
            out.max = {a.max.x + b.max.x + style.gap, std::fmin(a.max.y, b.max.y)};
        } else {
            out.min = {std::fmax(a.min.x, b.min.x), a.min.y + b.min.y + style.gap};
            out.max = {std::fmin(a.max.x, b.max.x), a.max.y + b.max.y + style.gap};
        }
        out.max = vmax(out.max, out.min);
        return {cap(out.min), cap(out.max)};
    }
    const auto& entries = n.as_stack()->entries;
    if (entries.empty()) return {{0.0f, 0.0f}, {kMaxExtent, kMaxExtent}};
    float min_w = 0.0f;
    float min_h = 0.0f;
    float max_w = kMaxExtent;
    for (const auto& e : entries) {
        const SizeLimits l = limits_fn(e.panel);
        min_w = std::fmax(min_w, std::fmax(l.min.x, style.min_panel));
        min_h += style.tab_height;
        if (e.open) min_h += std::fmax(l.min.y, style.min_panel);
        max_w = std::fmin(max_w, l.max.x);
    }
    max_w = std::fmax(max_w, min_w);
    // A stack never limits its height.
    return {cap(imx::Vec2{min_w, min_h}), cap(imx::Vec2{max_w, kMaxExtent})};
}

template <PanelId P>
void Renderer<P>::node(imx::Ui& ui, const Node<P>& n, const imx::Rect& rect, std::vector<bool>& path) {
    if (!usable(rect)) return;
    if (const auto* t = n.as_tabs()) {
        group(ui, t->panels, t->active, rect, false);
    } else if (const auto* s = n.as_split()) {
        split(ui, *s, rect, path);
    } else {
        stack(ui, *n.as_stack(), rect);
    }
}

template <PanelId P>
void Renderer<P>::group(imx::Ui& /*ui*/, std::span<const P> /*panels*/, std::size_t /*active*/,
                        const imx::Rect& /*rect*/, bool /*floating*/) {}

template <PanelId P>
void Renderer<P>::split(imx::Ui& ui, const typename Node<P>::Split& s, const imx::Rect& rect,
                        std::vector<bool>& path) {
    const std::optional<SplitLayout> l0 = split_rect(rect, s.axis, s.size, style.gap, 0.0f);
    if (!l0) return;
    const bool horizontal = s.axis == SplitAxis::Horizontal;
    auto along = [horizontal](imx::Vec2 v) { return horizontal ? v.x : v.y; };
    const SizeLimits a = node_limits(*s.first);
    const SizeLimits b = node_limits(*s.second);
    const DividerRange range = divider_range(l0->available, along(a.min), along(a.max), along(b.min), along(b.max));
    // A stored size outside the range is drawn clamped; it changes only when
    // the user moves the divider.
    const float p = raise_then_cap(l0->first_extent, range.lo, range.hi);
    const std::optional<SplitLayout> l = split_rect(rect, s.axis, SplitSize::fixed_first(p), style.gap, 0.0f);
    if (!l) return;

    ResizeHandle handle;
    handle.value = HandleValue{l->first_extent, range.lo, range.hi};
    handle.id = split_id(path);
    handle.label = style.resize_label;
    handle.rect = l->divider;
    handle.hover_color = handle.drag_color = handle.focus_color = style.highlight;
    handle.grab_margin = 3.0f;
    handle.step = 8.0f;
    handle.axis = s.axis;
    // Sensed before the children so that it has the pointer over their edges,
    // painted after them so that it lies on top.
    const ResizeHandle::Shown shown = handle.sense(ui);

    path.push_back(false);
    node(ui, *s.first, l->first_rect, path);
    path.back() = true;
    node(ui, *s.second, l->second_rect, path);
    path.pop_back();

    handle.paint(ui, shown);
    register_interaction(handle.id);
    if (shown.movement != 0.0f) {
        const float np = raise_then_cap(l->first_extent + shown.movement, range.lo, range.hi);
        if (auto size = l->resized(s.size.kind, s.size.value, np - l->first_extent, 0.0f))
            actions.push_back(typename Action<P>::ResizeSplit{path, *size});
    }
}

template <PanelId P>
void Renderer<P>::stack(imx::Ui& ui, const typename Node<P>::Stack& st, const imx::Rect& rect) {
    const auto& entries = st.entries;
    const std::size_t n = entries.size();
    if (n == 0) return;
    const float H = rect.height();
    std::vector<double> weight(n);
    double total = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        // An absent height weighs as much as the smallest panel.
        weight[i] = std::max(static_cast<double>(entries[i].height.value_or(style.min_panel)), 1.0);
        if (entries[i].open) total += weight[i];
    }
    const float hh = std::min(style.tab_height, H / static_cast<float>(std::max<std::size_t>(n, 1)));
    const float content = std::max(H - std::min(static_cast<float>(n) * style.tab_height, H), 0.0f);
    const float bx = std::max(rect.max.x - 18.0f, rect.min.x);

    struct Geometry {
        imx::Rect header;
        imx::Rect entry;
        imx::Rect body;
    };
    std::vector<Geometry> geo(n);
    std::vector<std::pair<std::size_t, imx::Rect>> bands;
    float y = rect.min.y;
    for (std::size_t i = 0; i < n; ++i) {
        const bool open = entries[i].open;
        const auto body = static_cast<float>(total > 0.0 && open ? content * weight[i] / total : 0.0);
        const float bottom = std::min(y + hh + body, rect.max.y);
        const float header_bottom = std::min(y + hh, bottom);
        geo[i].header = {{rect.min.x, y}, {rect.max.x, header_bottom}};
        geo[i].entry = {{rect.min.x, y}, {rect.max.x, bottom}};
        geo[i].body = {{rect.min.x, header_bottom}, {rect.max.x, bottom}};
        if (content > 0.0f && open)
            bands.emplace_back(i, imx::Rect{{rect.min.x, std::max(bottom - 1.0f, rect.min.y)},
                                            {rect.max.x, std::min(bottom + 1.0f, rect.max.y)}});
        y = bottom;
    }

    // The handles between open neighbours (closed entries in between are passed
    // over), sensed before the entries so that they have the pointer at the
    // entries' edges, painted after them.
    struct Band {
        std::size_t i = 0;
        std::size_t j = 0;
        double w_i = 0.0;
        double sum = 0.0;
        double ppw = 0.0;
        float pos = 0.0f;
        DividerRange range;
        ResizeHandle handle;
        ResizeHandle::Shown shown;
    };
    std::vector<Band> handles;
    for (const auto& [i, band_rect] : bands) {
        std::optional<std::size_t> next;
        for (std::size_t k = i + 1; k < n && !next; ++k)
            if (entries[k].open) next = k;
        if (!next) continue;
        Band b;
        b.i = i;
        b.j = *next;
        b.w_i = weight[i];
        b.sum = b.w_i + weight[b.j];
        b.ppw = content / total;
        const auto span = static_cast<float>(b.ppw * b.sum);
        b.pos = static_cast<float>(b.ppw * b.w_i);
        const SizeLimits la = limits_fn(entries[i].panel);
        const SizeLimits lb = limits_fn(entries[b.j].panel);
        const float min_a = std::fmax(la.min.y, style.min_panel);
        const float min_b = std::fmax(lb.min.y, style.min_panel);
        const float max_a = std::fmax(la.max.y, min_a);
        const float max_b = std::fmax(lb.max.y, min_b);
        b.range = divider_range(span, min_a, max_a, min_b, max_b);
        b.handle.value = HandleValue{b.pos, b.range.lo, b.range.hi};
        b.handle.id = id.with("stack-resize").with(entries[i].panel);
        b.handle.label = style.resize_label;
        b.handle.rect = band_rect;
        b.handle.hover_color = b.handle.drag_color = b.handle.focus_color = style.highlight;
        b.handle.grab_margin = 3.0f;
        b.handle.step = 8.0f;
        b.handle.axis = SplitAxis::Vertical;
        b.shown = b.handle.sense(ui);
        handles.push_back(std::move(b));
    }

    const float cx = (bx + rect.max.x) * 0.5f;
    for (std::size_t i = 0; i < n; ++i) {
        const StackEntry<P>& e = entries[i];
        const Geometry& g = geo[i];
        // The collapse button has the pointer in its part of the header: our
        // toolkit gives it to the widget that senses it first.
        const imx::Rect button{{bx, g.header.min.y}, {rect.max.x, g.header.max.y}};
        const imx::Id button_id = id.with("collapse").with(e.panel);
        const imx::Response pressed = ui.interact(button, button_id, imx::Sense::clicks());
        tab(ui, e.panel, g.header, e.open, g.entry);
        if (usable(button)) {
            imx::AccessNode node = imx::AccessNode::make(button_id, imx::Role::CheckBox, label_fn(e.panel), button);
            node.selected = e.open;  // checked while open
            node.focused = pressed.has_focus;
            node.actions = {imx::AccessAction::Click};
            ctx.access().set(std::move(node));
            imx::Painter painter = ui.painter().with_clip(button);
            surface_detail::centred_text(ctx, painter, {cx, (g.header.min.y + g.header.max.y) * 0.5f},
                                         e.open ? "\u2212" : "+", style.font, style.active_text);
        }
        if (pressed.clicked) actions.push_back(typename Action<P>::SetStackOpen{e.panel, !e.open});
        if (e.open) contents(ui, e.panel, g.body);
        DropTarget<P> target;
        target.tabs.emplace_back(e.panel, g.header);
        target.rect = g.entry;
        target.strip = g.header;
        target.splittable = true;
        target.tabbable = permissions_fn(e.panel).accepts_tabs;
        target.anchor = e.panel;
        targets.push_back(std::move(target));
    }

    for (Band& b : handles) {
        b.handle.paint(ui, b.shown);
        register_interaction(b.handle.id);
        if (b.shown.movement == 0.0f || !(b.ppw > 0.0)) continue;
        const double np = raise_then_cap(static_cast<double>(b.pos) + b.shown.movement,
                                         static_cast<double>(b.range.lo), static_cast<double>(b.range.hi));
        // The pair keeps its total weight; no other entry changes.
        const double nw = raise_then_cap((np - b.pos) / b.ppw + b.w_i, std::max(b.sum - kMaxExtent, 1.0),
                                         std::min(b.sum - 1.0, static_cast<double>(kMaxExtent)));
        actions.push_back(typename Action<P>::ResizeStack{entries[b.i].panel, static_cast<float>(nw)});
        actions.push_back(typename Action<P>::ResizeStack{entries[b.j].panel, static_cast<float>(b.sum - nw)});
    }
}

template <PanelId P>
WidgetText Renderer<P>::measured_label(imx::Ui& ui, const P& panel, imx::Color32 color) {
    WidgetText t = content.label(ui, panel, label_fn(panel), style, color);
    if (!t.color) t.color = color;
    return t;
}

template <PanelId P>
imx::Response Renderer<P>::tab(imx::Ui& ui, const P& panel, const imx::Rect& rect, bool active,
                               const imx::Rect& /*drag_rect: carried by tab drags*/) {
    const Permissions perms = permissions_fn(panel);
    const imx::Color32 color = active ? style.active_text : style.inactive_text;
    const WidgetText text = measured_label(ui, panel, color);
    tabs::Tab t;
    t.id = id.with("tab").with(panel);
    t.label = label_fn(panel);
    t.focus_stroke = imx::Stroke{1.0f, style.highlight};
    t.active = active;
    t.sense = perms.can_move ? imx::Sense::click_and_drag() : imx::Sense::clicks();
    const imx::Response r = t.show_at(ui, rect, [&](imx::Painter& painter, const imx::Response& resp) {
        painter.rect_filled(rect, 0.0f, active || resp.hovered ? style.active_tab_fill : style.strip_fill);
        surface_detail::centred_text(ctx, painter, rect.center(), text.text, style.font, *text.color);
    });
    register_interaction(t.id);
    if (r.clicked) {
        actions.push_back(typename Action<P>::Activate{panel});
        interacted = panel;
    }
    return r;
}

template <PanelId P>
void Renderer<P>::contents(imx::Ui& ui, const P& panel, const imx::Rect& rect) {
    if (!usable(rect)) return;
    ui.painter().rect_filled(rect, 0.0f, style.body_fill);
    const imx::Rect clip = rect.intersect(ui.clip_rect());
    ui.child(rect, id.with("body").with(panel), [&](imx::Ui& child) { content.body(child, panel); });
    // A press in the body makes its panel the interacted one, whether or not
    // the body's own widgets used it.
    const std::optional<imx::Vec2> pos = ctx.input().interact_pos();
    if (ctx.input().primary_pressed() && pos && clip.contains(*pos)) interacted = panel;
}

template <PanelId P>
imx::Response Renderer<P>::menu_label(imx::Ui& ui, const P& panel) {
    const WidgetText text = measured_label(ui, panel, style.active_text);
    const imx::Id entry_id = id.with("menu-label").with(panel);
    const imx::Vec2 size = surface_detail::text_size(ctx, style.font, text.text);
    const imx::Spacing& spacing = ctx.style().spacing;
    const imx::Rect r = imx::Rect::from_min_size(
        ui.available_rect().min, {size.x + 2.0f * spacing.button_padding.x, size.y + 2.0f * spacing.button_padding.y});
    const imx::Response resp = ui.allocate_rect(r, entry_id, imx::Sense::clicks());
    imx::Painter painter = ui.painter();
    if (resp.hovered || resp.pointer_down_on)
        painter.rect_filled(r, 0.0f, ctx.style().visuals.hovered.weak_bg_fill);
    surface_detail::centred_text(ctx, painter.with_clip(r), r.center(), text.text, style.font, *text.color);
    imx::AccessNode node = imx::AccessNode::make(entry_id, imx::Role::MenuItem, label_fn(panel), r);
    node.focused = resp.has_focus;
    node.actions = {imx::AccessAction::Click};
    ctx.access().set(std::move(node));
    return resp;
}

template <PanelId P>
DockOutput<P> DockArea<P>::show_with_limits(imx::Ui& ui, const Layout<P>& layout, const DockStyle& style,
                                            const LabelFn<P>& label_fn, const PermissionsFn<P>& permissions_fn,
                                            const LimitsFn<P>& limits_fn, DockContent<P>& content) && {
    imx::Context& ctx = ui.ctx();
    const imx::Rect area = surface_detail::area_rect(ui);
    DockOutput<P> out;
    if (auto valid = layout.validate(); !valid) {
        cancel_drag<P>(ctx, id);
        out.error = valid.error();
        return out;
    }
    if (!style.usable() || !surface_detail::area_ok(area)) {
        cancel_drag<P>(ctx, id);
        out.error = DockError::InvalidGeometry;
        return out;
    }

    Renderer<P> r(ctx, id, layout, style, label_fn, permissions_fn, limits_fn, content);
    r.blocked = std::move(blocked);
    r.raise = std::move(raise);
    if (layout.root) {
        std::vector<bool> path;
        r.node(ui, *layout.root, area, path);
        // Hover sensing only: moves the placement's cursor past the area.
        ui.allocate_rect(area, id.with("area"), imx::Sense::hover());
    }
    // The list of this complete frame replaces the one kept so far.
    ctx.temp().insert(owned_key(id), std::move(r.owned));

    out.actions = std::move(r.actions);
    out.window_released = std::move(r.window_released);
    out.interacted = std::move(r.interacted);
    out.window_dragged = std::move(r.window_dragged);
    return out;
}

}  // namespace wexel_ui
