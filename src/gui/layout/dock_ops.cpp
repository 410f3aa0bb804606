/*
 * Turns JSON requests into changes of a docking workspace, for either the Edit or the Mix window.
 * operate works on a copy: it brings the panels into line with the visibility flags in the
 * settings, applies one action and returns the new workspace or an error text, leaving the state
 * untouched. commit then stores a workspace and writes the flags back from its layout, so that
 * flags and layout agree. The Clips and Midi panels belong to Edit alone, which is why flag lookup
 * and validation depend on the edit argument.
 */
#include "gui/layout/dock_ops.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <cmath>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "docking/model_json.h"
#include "json/record.h"
#include "json/writer.h"

namespace quorvane::gui::docking {

namespace {

using wexel_ui::Placement;
using wexel_ui::Rect;
using wexel_ui::SplitSize;
using wexel_ui::Zone;

using Result = std::expected<Workspace, std::string>;

constexpr std::string_view kEditOnly = "Clips and MIDI panels belong to the Edit window";
constexpr double kBound = 1'000'000.0;

std::unexpected<std::string> fail(std::string_view text) { return std::unexpected(std::string(text)); }

// The settings flag that follows a panel, or nullptr for a panel without one
// in this window.
bool UiState::*flag_of(Panel panel, bool edit) {
    switch (panel.kind()) {
        case Panel::Tracks: return &UiState::show_tracks_list;
        case Panel::Memory: return &UiState::show_memory_locations;
        case Panel::History: return &UiState::show_undo_history;
        case Panel::Clips: return edit ? &UiState::show_clip_list : nullptr;
        case Panel::Midi: return edit ? &UiState::show_midi_editor : nullptr;
        case Panel::Canvas: break;
    }
    return nullptr;
}

// In the order they are synchronised.
constexpr std::array<Panel, 5> kFlagged = {Panel::Tracks, Panel::Memory, Panel::History, Panel::Clips, Panel::Midi};

// nullptr means the key is absent or params is not an object. A key holding JSON null gives a
// valid pointer, a difference that "before" and "height" rely on. The pointer refers into params
// and lasts only as long as it does.
const json::Value* member(const json::Value& params, std::string_view key) {
    if (!params.is_object()) return nullptr;
    const auto it = params.find(std::string(key));
    return it == params.end() ? nullptr : &*it;
}

// A value of another type counts as absent, so a numeric "panel" is reported as required and a
// numeric "zone" is read as center.
const std::string* string_member(const json::Value& params, std::string_view key) {
    const json::Value* v = member(params, key);
    return v && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

std::expected<Panel, std::string> panel_member(const json::Value& params, std::string_view key,
                                               std::string_view missing) {
    const std::string* text = string_member(params, key);
    if (!text) return fail(missing);
    return Panel::parse(*text);
}

// The type is tested first because get<double>() throws on a value that is not a number. The bound
// is inclusive on both sides.
bool finite_bounded(const json::Value& v) {
    if (!v.is_number()) return false;
    const double d = v.get<double>();
    return std::isfinite(d) && std::fabs(d) <= kBound;
}

std::expected<Rect, std::string> read_rect(const json::Value& params) {
    const json::Value* v = member(params, "rect");
    if (!v || !v->is_array() || v->size() != 4) return fail("rect must be [x,y,width,height]");
    std::array<float, 4> n{};
    for (std::size_t i = 0; i < 4; ++i) {
        if (!finite_bounded((*v)[i])) return fail("rect values must be finite and bounded");
        n[i] = static_cast<float>((*v)[i].get<double>());
    }
    return Rect{n[0], n[1], n[2], n[3]};
}

// For the center zone, "before" has three meanings: absent gives a center split, null gives a tab
// with no panel named, and a panel ID gives a tab placed by that panel. With another zone its mere
// presence is refused, even as null. So {"zone":"left"} gives a left split, and {} gives a center
// split.
std::expected<Placement<Panel>, std::string> read_placement(const json::Value& params) {
    Zone zone = Zone::Center;
    if (const std::string* text = string_member(params, "zone")) {
        static constexpr std::pair<std::string_view, Zone> kZones[] = {
            {"center", Zone::Center}, {"left", Zone::Left},     {"right", Zone::Right},
            {"top", Zone::Top},       {"bottom", Zone::Bottom},
        };
        const auto* found = std::find_if(std::begin(kZones), std::end(kZones),
                                         [&](const auto& z) { return z.first == *text; });
        if (found == std::end(kZones)) return fail("zone must be center, left, right, top or bottom");
        zone = found->second;
    }
    const json::Value* before = member(params, "before");
    if (zone != Zone::Center) {
        if (before) return fail("before only applies to a center move");
        return Placement<Panel>::split(zone);
    }
    if (!before) return Placement<Panel>::split(Zone::Center);
    if (before->is_null()) return Placement<Panel>::tab();
    if (!before->is_string()) return fail("before must be a panel ID or null");
    auto panel = Panel::parse(before->get_ref<const std::string&>());
    if (!panel) return std::unexpected(panel.error());
    return Placement<Panel>::tab(*panel);
}

std::expected<Action, std::string> read_resize_split(const json::Value& params) {
    const json::Value* path = member(params, "path");
    if (!path) return fail("path is required");
    Action::ResizeSplit resize;
    if (auto r = json::read_json(*path, resize.path); !r) return std::unexpected(r.error().message);
    const json::Value* size = member(params, "size");
    if (!size) return fail("size is required");
    if (auto r = wexel_ui::read_json(*size, resize.size); !r) return std::unexpected(r.error().message);
    return Action(std::move(resize));
}

// The operation vocabulary other than "resizeSplit": each names a panel.
std::expected<void, std::string> apply_named(Workspace& ws, const std::string& name, const json::Value& params) {
    // The panel is read before the operation name is examined, so an unknown operation without a
    // panel is reported as a missing panel.
    auto panel = panel_member(params, "panel", "panel is required");
    if (!panel) return std::unexpected(panel.error());
    const Panel p = *panel;
    // Opening uses the same set_visible call as sync, so a panel opened by command and one opened
    // through its flag take the same path.
    if (name == "open") return ws.set_visible(p, true);
    if (name == "close") return ws.apply(Action::Close{p});
    if (name == "activate") return ws.apply(Action::Activate{p});
    if (name == "move") {
        auto target = panel_member(params, "target", "target is required");
        if (!target) return std::unexpected(target.error());
        auto placement = read_placement(params);
        if (!placement) return std::unexpected(placement.error());
        return ws.apply(Action::Move{p, *target, std::move(*placement)});
    }
    if (name == "float" || name == "moveFloating") {
        auto rect = read_rect(params);
        if (!rect) return std::unexpected(rect.error());
        if (name == "float") return ws.apply(Action::Float{p, *rect});
        return ws.apply(Action::MoveFloating{p, *rect});
    }
    if (name == "setStackOpen") {
        const json::Value* open = member(params, "open");
        if (!open || !open->is_boolean()) return fail("open must be a boolean");
        return ws.apply(Action::SetStackOpen{p, open->get<bool>()});
    }
    if (name == "resizeStack") {
        const json::Value* height = member(params, "height");
        if (!height) return fail("height is required");
        // A null height leaves the optional empty and is passed on that way, whereas a missing key
        // is an error. Zero is accepted and negative values are refused.
        std::optional<float> h;
        if (!height->is_null()) {
            if (!finite_bounded(*height) || height->get<double>() < 0.0) return fail("height must be finite and bounded");
            h = static_cast<float>(height->get<double>());
        }
        return ws.apply(Action::ResizeStack{p, h});
    }
    return fail(
        "operation must be open, close, activate, float, move, moveFloating, resizeSplit, setStackOpen or resizeStack");
}

std::expected<void, std::string> apply_params(Workspace& ws, const json::Value& params) {
    // A complete "action" object takes precedence: when it is present, "operation" and the other
    // keys are not used.
    if (const json::Value* action_value = member(params, "action")) {
        Action action;
        if (auto r = wexel_ui::read_json(*action_value, action); !r) return std::unexpected(r.error().message);
        return ws.apply(action);
    }
    const std::string* name = string_member(params, "operation");
    if (!name) return fail("operation is required");
    if (*name == "resizeSplit") {
        auto action = read_resize_split(params);
        if (!action) return std::unexpected(action.error());
        return ws.apply(*action);
    }
    return apply_named(ws, *name, params);
}

}  // namespace

Workspace& workspace_of(UiState& state, bool edit) { return edit ? state.docking : state.mix_docking; }
const Workspace& workspace_of(const UiState& state, bool edit) { return edit ? state.docking : state.mix_docking; }
Workspace default_for(bool edit) { return edit ? Workspace::defaults() : mix_default(); }

bool holds_edit_only(const Layout& layout) { return layout.contains(Panel::Clips) || layout.contains(Panel::Midi); }

// Stops at the first failure, with earlier panels already changed. Callers here run it on a copy,
// so a half-synchronised workspace does not reach the state.
std::expected<void, std::string> sync(Workspace& workspace, const UiState& state, bool edit) {
    for (const Panel p : kFlagged) {
        const auto flag = flag_of(p, edit);
        if (!flag) continue;
        if (auto r = workspace.set_visible(p, state.*flag); !r) return r;
    }
    return {};
}

// The reverse of sync. For the Mix window the Clips and Midi flags have no counterpart and are
// left as they are.
void set_flags(UiState& state, const Layout& layout, bool edit) {
    for (const Panel p : kFlagged)
        if (const auto flag = flag_of(p, edit)) state.*flag = layout.contains(p);
}

void show_main_window(UiState& state, MainWindow window) {
    // Returning early keeps the flags from being rewritten when the window is already showing.
    if (state.window == window) return;
    state.window = window;
    const bool edit = window == MainWindow::Edit;
    Workspace& target = workspace_of(state, edit);
    // A window never shown still holds its default, whose floating Memory and
    // History only remember where they open: it shows what the default
    // settings open.
    if (target == default_for(edit)) {
        // Synchronised on a copy with default settings, not the current ones; if that fails, the
        // stored workspace stays unchanged.
        Workspace shown = target;
        if (sync(shown, UiState{}, edit)) target = std::move(shown);
    }
    // Only the panels both windows have: the Edit window's own keep their
    // flags, which a command may have set while the Mix window showed.
    const Layout& layout = target.layout;
    for (const Panel p : kFlagged)
        if (const auto flag = flag_of(p, false)) state.*flag = layout.contains(p);
}

std::expected<Workspace, std::string> operate(const UiState& state, bool reset, const json::Value& params,
                                              bool edit) {
    if (!edit) {
        // Gives Mix requests that name an Edit panel a clear message before any work is done. It
        // looks only at these two top-level keys, so panels inside an "action" object are left to
        // the validation further down. The test runs for a reset too.
        for (const char* key : {"panel", "target"}) {
            const std::string* text = string_member(params, key);
            if (text && (*text == "clips" || *text == "midi")) return fail(kEditOnly);
        }
    }
    Workspace copy = workspace_of(state, edit);
    // A reset ignores the requested operation and starts from the default layout, but panels still
    // follow the current flags, so resetting does not itself show or hide a flagged panel.
    if (reset) {
        copy = default_for(edit);
        if (auto r = sync(copy, state, edit); !r) return std::unexpected(r.error());
        return copy;
    }
    if (!edit) {
        if (auto r = copy.validate_mix(); !r) return std::unexpected(r.error());
    }
    // Flags may have changed since the workspace was stored, so they are applied first; otherwise
    // the action would work on a layout that disagrees with the settings.
    if (auto r = sync(copy, state, edit); !r) return std::unexpected(r.error());
    if (auto r = copy.validate(); !r) return std::unexpected(r.error());
    if (auto r = apply_params(copy, params); !r) return std::unexpected(r.error());
    if (!edit) {
        if (auto r = copy.validate_mix(); !r) return std::unexpected(r.error());
    }
    return copy;
}

json::Value commit(UiState& state, Workspace workspace, bool edit) {
    // The flags and the answer are both taken from the workspace before it is moved into the state
    // below, since its contents cannot be relied on afterwards.
    set_flags(state, workspace.layout, edit);
    json::Value answer = json::Value::object();
    json::to_value_of(workspace, answer["docking"]);
    workspace_of(state, edit) = std::move(workspace);
    return answer;
}

}  // namespace quorvane::gui::docking
