// Feeds arbitrary bytes, parsed as JSON, to the docking layout readers and
// validation, to the edits and remembered places that run on whatever validates,
// and to the UI settings reader with its start-up repair and "ui.set" merge. Any
// crash, hang, leak or undefined behaviour is a finding, and so is a validated
// layout or settings record that does not come back unchanged from its own text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "docking/model_json.h"
#include "gui/ui_settings.h"
#include "gui/workspace.h"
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
    exercise_settings(v);
    return 0;
}
