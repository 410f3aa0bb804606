#pragma once
// The drawing surface of a docking layout: `DockArea::show_with_limits` draws
// one window's layout once per frame with the toolkit and returns the edits the
// user asked for as actions. It never changes the layout it is given; the host
// applies the actions after the frame and the next frame draws the result.
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "docking/model.h"
#include "docking/surface/layout_geometry.h"
#include "docking/surface/targets.h"
#include "imx/ui.h"

struct ImFont;

namespace wexel_ui {

namespace imx = quorvane::imx;

struct DockStyle {
    imx::FontId font{12.0f, imx::FontFamily::proportional()};
    std::string float_label = "Float panel";
    std::string close_label = "Close panel";
    std::string move_label = "Move to group";
    std::string panels_label = "Panels";
    std::string resize_label = "Resize panels";
    std::string resize_window_label = "Resize panel window";
    imx::Stroke stroke;
    float tab_height = 26.0f;
    float gap = 4.0f;
    float min_panel = 40.0f;
    imx::Color32 body_fill;
    imx::Color32 strip_fill;
    imx::Color32 active_tab_fill;
    imx::Color32 active_text;
    imx::Color32 inactive_text;
    imx::Color32 highlight;

    // The defaults, with the colours and the stroke taken from the toolkit's
    // current style of the placement.
    static DockStyle from_ui(const imx::Ui& ui);
    // The checks every frame makes before drawing: font size, stroke width,
    // tab height, gap and minimum panel finite and within [0, 4096] (font size
    // and tab height above 0).
    bool usable() const;
};

// A text for a widget; a colour of its own overrides the one it was asked in.
struct WidgetText {
    std::string text;
    std::optional<imx::Color32> color;
};

// What the host draws into the surface.
template <PanelId P>
class DockContent {
public:
    virtual ~DockContent() = default;
    // The panel's body, in a child placement clipped to the body rectangle.
    virtual void body(imx::Ui& ui, const P& panel) = 0;
    // The text of the panel's tab or menu entry; `text` comes from the label function.
    virtual WidgetText label(imx::Ui& /*ui*/, const P& /*panel*/, std::string text, const DockStyle& /*style*/,
                             imx::Color32 /*color*/) {
        return {std::move(text), std::nullopt};
    }
    // The text of a surface command (one of the style's labels).
    virtual WidgetText action_label(imx::Ui& /*ui*/, std::string_view command, const DockStyle& /*style*/,
                                    imx::Color32 /*color*/) {
        return {std::string(command), std::nullopt};
    }
    // Host items at the top of the panel's tab menu.
    virtual void panel_menu(imx::Ui& /*ui*/, const P& /*panel*/) {}
    // Width kept for the host at the right of a group header.
    virtual float group_header_width(std::span<const P> /*panels*/, const P& /*active*/, bool /*floating*/) {
        return 0.0f;
    }
    virtual void group_header(imx::Ui& /*ui*/, std::span<const P> /*panels*/, const P& /*active*/,
                              bool /*floating*/) {}
};

// A host that draws only bodies, through one function.
template <PanelId P>
class BodyContent final : public DockContent<P> {
public:
    using BodyFn = std::function<void(imx::Ui&, const P&)>;
    explicit BodyContent(BodyFn fn) : fn_(std::move(fn)) {}
    void body(imx::Ui& ui, const P& panel) override {
        if (fn_) fn_(ui, panel);
    }

private:
    BodyFn fn_;
};

template <PanelId P>
struct DockOutput {
    std::vector<Action<P>> actions;                         // in the order they were produced
    std::optional<std::pair<P, imx::Vec2>> window_released;  // a window drag ended outside `blocked`
    std::optional<P> interacted;                            // the panel last pressed, activated or raised
    std::optional<P> window_dragged;                        // a window is being dragged outside `blocked`
    std::optional<DockError> error;                         // set: nothing was drawn, no actions
};

template <PanelId P>
using LabelFn = std::function<std::string(const P&)>;
template <PanelId P>
using PermissionsFn = std::function<Permissions(const P&)>;
template <PanelId P>
using LimitsFn = std::function<SizeLimits(const P&)>;

// The state of one call of `show_with_limits`, shared by the drawing code and
// dropped at its end.
template <PanelId P>
class Renderer {
public:
    Renderer(imx::Context& ctx, imx::Id id, const Layout<P>& layout, const DockStyle& style, const LabelFn<P>& label_fn,
             const PermissionsFn<P>& permissions_fn, const LimitsFn<P>& limits_fn, DockContent<P>& content)
        : ctx(ctx), id(id), layout(layout), style(style), label_fn(label_fn), permissions_fn(permissions_fn),
          limits_fn(limits_fn), content(content) {}

    imx::Context& ctx;
    std::vector<imx::Rect> blocked;
    std::vector<DropTarget<P>> targets;
    OwnedIds owned;
    std::vector<Action<P>> actions;
    std::optional<std::pair<P, imx::Vec2>> window_released;
    std::optional<P> interacted;
    std::optional<P> window_dragged;
    std::optional<DockError> error;
    imx::Id id;
    const Layout<P>& layout;
    const DockStyle& style;
    const LabelFn<P>& label_fn;
    const PermissionsFn<P>& permissions_fn;
    const LimitsFn<P>& limits_fn;
    DockContent<P>& content;
    std::optional<P> raise;

    // Records one of the surface's interactive widgets in this frame's list and
    // in the stored "owned-interactions" list.
    void register_interaction(imx::Id widget);

    // Draws the subtree into `rect`; `path` names it by the split choices from
    // the root and is left as it was found.
    void node(imx::Ui& ui, const Node<P>& node, const imx::Rect& rect, std::vector<bool>& path);
    SizeLimits node_limits(const Node<P>& node) const;
    // Limits of a tab group of `panels`.
    SizeLimits group_limits(std::span<const P> panels) const;
    // A tab group: header strip with its tabs, overflow button, the host's
    // header area and (floating) the move grip, then the active body. Records
    // the group as a drop target.
    void group(imx::Ui& ui, std::span<const P> panels, std::size_t active, const imx::Rect& rect, bool floating);
    // One tab or stack header; a click activates the panel, a drag starts a tab
    // drag carrying `drag_rect`, a secondary click opens the tab menu.
    imx::Response tab(imx::Ui& ui, const P& panel, const imx::Rect& rect, bool active, const imx::Rect& drag_rect);
    // Stores the tab drag of `panel` started at `pos`.
    void begin_drag(const P& panel, std::optional<imx::Vec2> pos, const imx::Rect& drag_rect);
    // The layout's floating windows, back to front, inside `screen`.
    void floating(imx::Ui& ui, const imx::Rect& screen);
    // The end of the frame: the window drag, then the tab drag with its preview.
    void finish_group_drag();
    void finish_drag(const imx::Rect& screen);
    // One panel's body.
    void contents(imx::Ui& ui, const P& panel, const imx::Rect& rect);
    // A menu entry naming the panel.
    imx::Response menu_label(imx::Ui& ui, const P& panel);
    imx::Vec2 menu_label_size(imx::Ui& ui, const P& panel);
    // Menu entries of `panels` in a list at most 360 high; the one clicked.
    std::optional<P> panel_list(imx::Ui& ui, imx::Id list_id, const std::vector<P>& panels);

    imx::Id split_id(const std::vector<bool>& path) const;

private:
    struct Destination {
        P anchor{};
        Placement<P> placement;
        imx::Rect preview;
        std::optional<imx::Rect> marker;  // where a tab insertion lands
    };

    WidgetText measured_label(imx::Ui& ui, const P& panel, imx::Color32 color);
    void move_grip(imx::Ui& ui, std::span<const P> panels, const imx::Rect& grip, const imx::Rect& rect);
    void overflow_menu(imx::Ui& ui, std::span<const P> panels, const std::vector<std::size_t>& hidden,
                       const imx::Rect& button, const P& active);
    void tab_menu(imx::Ui& ui, const P& panel, const Permissions& perms, const imx::Rect& drag_rect);
    void resize_grip(imx::Ui& ui, const Floating<P>& window, imx::Id area, const imx::Rect& rect,
                     const SizeLimits& limits, const imx::Rect& screen);
    std::optional<Destination> resolve(const Drag<P>& drag, imx::Vec2 pos) const;
    bool in_blocked(imx::Vec2 p) const;
    bool floats(const P& panel) const;
    void split(imx::Ui& ui, const typename Node<P>::Split& split, const imx::Rect& rect, std::vector<bool>& path);
    void stack(imx::Ui& ui, const typename Node<P>::Stack& stack, const imx::Rect& rect);
};

template <PanelId P>
struct DockArea {
    std::vector<imx::Rect> blocked;  // no drop and no window release inside these
    imx::Id id;                      // root of every id of the surface; unique per surface
    std::optional<P> raise;          // bring the floating window holding it to the front

    // Draws one frame of `layout` into the placement's free space. A layout
    // that fails validation, or a style or area that fails its checks, draws
    // nothing, ends this surface's drags and returns the error.
    DockOutput<P> show_with_limits(imx::Ui& ui, const Layout<P>& layout, const DockStyle& style,
                                   const LabelFn<P>& label_fn, const PermissionsFn<P>& permissions_fn,
                                   const LimitsFn<P>& limits_fn, DockContent<P>& content) &&;
};

namespace surface_detail {

// The placement's free space with each coordinate on the nearest 1/32 point
// (halves away from zero).
imx::Rect area_rect(const imx::Ui& ui);
bool area_ok(const imx::Rect& r);
ImFont* font(imx::Context& ctx, const imx::FontId& id);
imx::Vec2 text_size(imx::Context& ctx, const imx::FontId& id, std::string_view text);
// Paints `text` in `id` centred on `centre`.
void centred_text(imx::Context& ctx, imx::Painter painter, imx::Vec2 centre, std::string_view text,
                  const imx::FontId& id, imx::Color32 color);
// The usable rectangle of the whole window, which floating windows stay in.
imx::Rect content_rect();
// A menu popup under the widget `owner` (ImGui's popups, opened below `at`).
void open_popup(imx::Id owner, imx::Vec2 at);
bool popup(imx::Context& ctx, imx::Id owner, const std::function<void(imx::Ui&)>& body);
// A child placement of `content` size, no higher than `max_height` (scrolling
// beyond it), and the toolkit's vertical spacing between its entries.
void scroll_list(imx::Context& ctx, imx::Id id, imx::Vec2 content, float max_height,
                 const std::function<void(imx::Ui&)>& body);
float item_spacing_y();
}  // namespace surface_detail

}  // namespace wexel_ui

#include "docking/surface/surface_impl.h"
