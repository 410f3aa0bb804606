// Feeds arbitrary bytes, parsed as JSON, to the docking layout readers and
// validation, to the edits and remembered places that run on whatever validates,
// to the "ui.dock" operations a control client sends, and to the UI settings
// reader with its start-up repair and "ui.set" merge. Any
// crash, hang, leak or undefined behaviour is a finding, and so is a validated
// layout or settings record that does not come back unchanged from its own text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "docking/model_json.h"
#include "gui/layout/dock_ops.h"
#include "gui/layout/ui_settings.h"
#include "gui/layout/workspace.h"
#include "json/text.h"
#include "json/writer.h"

namespace json = quorvane::json;
namespace gui = quorvane::gui;
using gui::docking::Action;
using gui::docking::kAllPanels;
using gui::docking::Layout;
using gui::docking::Location;
using gui::docking::Panel;
using gui::docking::Workspace;

namespace {

// Deep enough for the file form of any settings record that validates.
const json::ParseOptions kOptions{gui::kUiJsonMaxDepth, false};

void check(bool ok) {
    if (!ok) std::abort();
}

// A value that validates must come back equal from its pretty text and from its
// value form.
template <class T>
void round_trip(const T& value) {
    const auto text = json::parse(json::to_text_of(value), kOptions);
    check(text.has_value());
    T back{};
    check(read_json(*text, back).has_value());
    check(back == value);
    json::Value v;
    json::to_value_of(value, v);
    T again{};
    check(read_json(v, again).has_value());
    check(again == value);
}

// Every panel hidden at its remembered place and brought back; edits on a copy.
void exercise_layout(const Layout& layout) {
    if (!layout.validate()) return;
    round_trip(layout);
    for (const Panel p : kAllPanels) {
        (void)layout.same_group(p, Panel::Canvas);
        const auto where = layout.location(p);
        if (!where) continue;
        round_trip(*where);
        Layout hidden = layout;
        if (!hidden.apply_with_permissions(Action::Close{p}, gui::docking::permissions)) continue;
        if (hidden.restore(p, *where)) check(hidden.validate().has_value() && hidden.contains(p));
    }
}

void apply_actions(Layout layout, const json::Value& actions) {
    for (std::size_t i = 1; i < actions.size() && i < 64; ++i) {
        Action action;
        if (!read_json(actions[i], action)) continue;
        const Layout before = layout;
        if (layout.apply_with_permissions(action, gui::docking::permissions)) {
            check(layout.validate().has_value());
        } else {
            check(layout == before);
        }
    }
    exercise_layout(layout);
}

void exercise_workspace(const json::Value& v) {
    Workspace ws;
    if (!gui::docking::read_json(v, ws)) return;
    const bool valid = ws.validate().has_value();
    (void)ws.validate_mix();
    if (!valid) return;
    round_trip(ws);
    for (const Panel p : kAllPanels) {
        Workspace shown = ws;
        (void)shown.set_visible(p, !shown.layout.contains(p));
        check(shown.validate().has_value());
    }
    Workspace arranged = ws;
    (void)gui::docking::cascade(arranged, false);
    check(arranged.validate().has_value());
}

// The window's rule for a stored workspace.
bool window_ok(const Workspace& ws, bool edit) { return (edit ? ws.validate() : ws.validate_mix()).has_value(); }

// One operation as "ui.dock" or "ui.dock.reset" takes it, on both windows and
// with the panel flags on and off. A success is a workspace the window accepts
// whose committed flags follow its layout; a failure leaves nothing to store.
void exercise_operation(gui::UiState state, const json::Value& op) {
    for (const bool flags : {false, true}) {
        state.show_tracks_list = state.show_memory_locations = state.show_undo_history = flags;
        state.show_clip_list = state.show_midi_editor = !flags;
        for (const bool edit : {true, false}) {
            for (const bool reset : {false, true}) {
                auto next = gui::docking::operate(state, reset, op, edit);
                if (!next) {
                    check(!next.error().empty());
                    continue;
                }
                check(window_ok(*next, edit));
                gui::UiState committed = state;
                const json::Value answer = gui::docking::commit(committed, *next, edit);
                check(answer.is_object() && answer.contains("docking"));
                check(gui::docking::workspace_of(committed, edit) == *next);
                check(committed.show_tracks_list == next->layout.contains(Panel::Tracks));
                if (edit) check(committed.show_midi_editor == next->layout.contains(Panel::Midi));
                // Applying the flags again changes nothing: they came from this layout.
                Workspace again = *next;
                check(gui::docking::sync(again, committed, edit).has_value());
                check(again == *next);
            }
        }
    }
}

// [workspace, operation, operation, ...]: operations one after another on a
// stored workspace, each committed as the command would.
void apply_operations(const json::Value& v) {
    gui::UiState state;
    Workspace ws;
    if (!gui::docking::read_json(v[0], ws)) return;
    state.docking = ws;
    if (ws.validate_mix()) state.mix_docking = ws;
    for (std::size_t i = 1; i < v.size() && i < 32; ++i) {
        const bool edit = i % 2 == 1;
        auto next = gui::docking::operate(state, false, v[i], edit);
        const Workspace before = gui::docking::workspace_of(state, edit);
        if (!next) {
            check(gui::docking::workspace_of(state, edit) == before);
            continue;
        }
        (void)gui::docking::commit(state, std::move(*next), edit);
        check(window_ok(gui::docking::workspace_of(state, edit), edit));
    }
}

void exercise_settings(const json::Value& v) {
    // The start-up repair drops a workspace that does not read or validate.
    json::Value repaired = v;
    if (repaired.is_object()) {
        for (const char* key : {"docking", "mix_docking"}) {
            const auto it = repaired.find(key);
            if (it != repaired.end() && gui::check_workspace_entry(key, *it)) repaired.erase(it);
        }
    }
    auto state = gui::read_ui_state(repaired);
    if (state && !gui::validate_ui_state(*state)) {
        const auto text = json::parse(gui::to_pretty_text(*state), kOptions);
        check(text.has_value());
        const auto back = gui::read_ui_state(*text);
        check(back.has_value());
        check(!gui::validate_ui_state(*back));
        (void)gui::to_value(*state);
    }
    gui::UiState merged;
    (void)gui::ui_set(merged, v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto parsed = json::parse(text, kOptions);
    if (!parsed) return 0;
    const json::Value& v = *parsed;

    Layout layout;
    if (wexel_ui::read_json(v, layout)) exercise_layout(layout);
    // [layout, action, action, ...]: edits on a layout that validates.
    if (v.is_array() && !v.empty()) {
        Layout first;
        if (wexel_ui::read_json(v[0], first) && first.validate()) apply_actions(std::move(first), v);
    }
    Action action;
    if (wexel_ui::read_json(v, action)) {
        Workspace ws = Workspace::defaults();
        const Workspace before = ws;
        if (!ws.apply(action)) check(ws == before);
        check(ws.validate().has_value());
    }
    Location where;
    if (wexel_ui::read_json(v, where)) {
        for (const Panel p : kAllPanels) {
            Layout l = Workspace::defaults().layout;
            (void)l.apply_with_permissions(Action::Close{p}, gui::docking::permissions);
            const Layout before = l;
            if (l.restore(p, where)) {
                check(l.validate().has_value());
            } else {
                check(l == before);
            }
        }
    }
    exercise_workspace(v);
    if (v.is_object()) exercise_operation(gui::UiState{}, v);
    if (v.is_array() && !v.empty()) apply_operations(v);
    exercise_settings(v);
    return 0;
}
