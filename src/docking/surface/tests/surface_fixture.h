#pragma once
// A dock surface over text panel ids in the headless harness: one call draws a
// frame of a layout and returns its output; what the bodies saw is recorded.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <imgui.h>

#include "docking/model.h"
#include "docking/tests/layout_fixtures.h"
#include "docking/surface/surface.h"
#include "imx/harness.h"
#include "input.h"

namespace wexel_ui::testing {

using Out = DockOutput<Id>;

struct Surface {
    explicit Surface(imx::Vec2 size = {800, 600}) : h(size) {
        // ImGui finds the hovered window from the previous frame's windows.
        h.frame([&](imx::Ui& ui) { style = DockStyle::from_ui(ui); });
    }

    imx::Harness h;
    DockStyle style;
    imx::Id id = imx::Id::of("dock");
    std::map<Id, Permissions> permissions;  // missing: all
    std::map<Id, SizeLimits> limits;        // missing: (0, 0) to 1e6
    std::vector<Id> bodies;                 // panels whose body was drawn, in order
    // Where the surface starts in the root placement; absent: the top-left corner.
    std::optional<imx::Vec2> origin;
    std::vector<imx::Rect> blocked;  // of the next frames' dock area
    std::optional<Id> raise;         // of the next frame only
    DockContent<Id>* host = nullptr; // instead of the body-only content

    LabelFn<Id> label_fn = [](const Id& p) { return "Label " + p; };
    PermissionsFn<Id> permissions_fn = [this](const Id& p) {
        auto it = permissions.find(p);
        return it == permissions.end() ? Permissions::all() : it->second;
    };
    LimitsFn<Id> limits_fn = [this](const Id& p) {
        auto it = limits.find(p);
        return it == limits.end() ? SizeLimits{} : it->second;
    };
    BodyContent<Id> content{[this](imx::Ui&, const Id& p) { bodies.push_back(p); }};

    Out frame(const L& l) {
        Out out;
        bodies.clear();
        h.frame([&](imx::Ui& ui) {
            if (origin) ImGui::SetCursorScreenPos({origin->x, origin->y});
            out = DockArea<Id>{blocked, id, std::exchange(raise, std::nullopt)}.show_with_limits(
                ui, l, style, label_fn, permissions_fn, limits_fn, host != nullptr ? *host : content);
        });
        return out;
    }

    imx::Id tab_id(const Id& p) const { return id.with("tab").with(p); }
    imx::Id collapse_id(const Id& p) const { return id.with("collapse").with(p); }
    imx::Id stack_handle_id(const Id& p) const { return id.with("stack-resize").with(p); }
    imx::Id split_id(std::vector<bool> path) const {
        imx::Id out = id.with("split").with(path.size());
        for (bool b : path) out = out.with(b ? 1 : 0);
        return out;
    }
    const imx::AccessNode* node(imx::Id widget) { return h.ctx().access().find(widget); }
    std::vector<const imx::AccessNode*> nodes(imx::Role role) {
        std::vector<const imx::AccessNode*> out;
        for (const imx::AccessNode& n : h.ctx().access().nodes())
            if (n.role == role) out.push_back(&n);
        return out;
    }
    const OwnedIds* owned() { return h.ctx().temp().get<OwnedIds>(owned_key(id)); }

    // Press at `from`, then move to `to` and release over three frames; the
    // outputs of every frame, in order, are joined.
    void move_to(imx::Vec2 p) { testing::move_to(h, p); }
    void press(imx::Vec2 p) { testing::press(h, p); }
    void release(imx::Vec2 p) { testing::release(h, p); }
    void key(imx::Key k) { testing::key(h, k, true); }

    std::vector<A> drag(const L& l, imx::Vec2 from, imx::Vec2 to) {
        std::vector<A> all;
        auto take = [&](Out o) { all.insert(all.end(), o.actions.begin(), o.actions.end()); };
        move_to(from);
        take(frame(l));
        press(from);
        take(frame(l));
        move_to(to);
        take(frame(l));
        release(to);
        take(frame(l));
        return all;
    }
    // A tab drag: press at `from`, move to `via` (the drag starts there, so
    // that is its origin), then to `to` where the button is released. The
    // actions of every frame are joined; `last` is the release frame's output.
    std::vector<A> drag_via(const L& l, imx::Vec2 from, imx::Vec2 via, imx::Vec2 to, Out* last = nullptr) {
        std::vector<A> all;
        auto take = [&](Out o) {
            all.insert(all.end(), o.actions.begin(), o.actions.end());
            if (last != nullptr) *last = std::move(o);
        };
        move_to(from);
        take(frame(l));
        press(from);
        take(frame(l));
        move_to(via);
        take(frame(l));
        move_to(to);
        take(frame(l));
        release(to);
        take(frame(l));
        return all;
    }
    bool dragging() { return h.ctx().temp().get<Drag<Id>>(drag_key(id)) != nullptr; }
    imx::Id window_area(const Id& first) const { return id.with("floating").with(first); }
    imx::Id grip_id(const Id& first) const { return id.with("move-group").with(first); }
    imx::Id resize_grip_id(const Id& first) const { return window_area(first).with("resize"); }
    imx::Id overflow_id(const Id& active) const { return id.with("overflow").with(active); }
    // Texts painted in the last frame, in order.
    std::vector<std::string> texts() {
        std::vector<std::string> out;
        for (const imx::Shape& sh : h.shapes())
            if (sh.kind == imx::Shape::Kind::Text) out.push_back(sh.text);
        return out;
    }
    Out click(const L& l, imx::Vec2 at) {
        move_to(at);
        frame(l);
        press(at);
        release(at);
        return frame(l);
    }
};

}  // namespace wexel_ui::testing
