/*
 * Keeps the docking workspace of a main window consistent: which panels are in the layout, which
 * are hidden with a remembered place, and that the Canvas panel stays present, docked and alone in
 * its group. The edits apply and set_visible check the workspace, change a copy, check the copy
 * and only then replace the original, so a refused edit changes nothing; cascade runs its moves
 * through apply on a copy of its own. The JSON readers check form only, and validate or
 * validate_mix has to follow, since apply refuses a workspace that breaks the rules.
 */
#include "gui/layout/workspace.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "docking/model_json.h"
#include "json/record.h"
#include "json/writer.h"

namespace quorvane::gui::docking {

namespace {

using wexel_ui::Permissions;
using wexel_ui::Placement;
using wexel_ui::Rect;
using wexel_ui::SplitAxis;
using wexel_ui::SplitSize;
using wexel_ui::Zone;

// Indexed by Panel::Kind, and parse and the JSON reader cast a position back to a Kind, so the
// order must match that enum. These ids are also what saved files contain, so a renamed id would
// no longer be recognised in them.
constexpr std::array<std::string_view, Panel::kCount> kIds = {"canvas", "tracks", "clips", "midi", "memory", "history"};
constexpr std::array<std::string_view, Panel::kCount> kTitles = {
    "Session", "Tracks and Groups", "Clips", "MIDI Editor", "Memory Locations", "Undo History"};

constexpr std::string_view kNeedsDocumentView =
    "The panel layout must contain its document view and bounded hidden panels";
constexpr std::string_view kCanvasFloats = "The document view cannot float";
constexpr std::string_view kCanvasShares = "The document view cannot share a tab group";
constexpr std::string_view kCanvasCollapsed = "The document view cannot be collapsed";
constexpr std::string_view kBadHiddenIdentity = "A hidden panel has an invalid or duplicate identity";
constexpr std::string_view kHiddenOverCanvas = "A hidden panel cannot restore over the document view";
constexpr std::string_view kEditOnlyPanels = "Clips and MIDI panels belong to the Edit window";

// Returning std::unexpected rather than a full result lets the same helper serve functions with
// any success type.
std::unexpected<std::string> refuse(std::string_view text) { return std::unexpected(std::string(text)); }
std::unexpected<std::string> refuse(wexel_ui::DockError e) { return std::unexpected(wexel_ui::to_string(e)); }

// The one place that turns a panel into an array position; kIds, kTitles and the seen table in
// validate all rely on it.
std::size_t index(Panel p) { return static_cast<std::size_t>(p.kind()); }

// Where a panel opens beside the document view when it has no remembered place.
Zone home_side(Panel panel) {
    switch (panel.kind()) {
        case Panel::Tracks: return Zone::Left;
        case Panel::Midi:
        case Panel::Memory: return Zone::Bottom;
        case Panel::Clips:
        case Panel::History:
        case Panel::Canvas: break;
    }
    // Used for Clips and History. Canvas never gets here through set_visible, whose validation
    // refuses a layout that lacks it.
    return Zone::Right;
}

// Does nothing when the panel has no entry, so callers need not look first.
void forget(std::vector<HiddenPanel>& hidden, Panel panel) {
    std::erase_if(hidden, [&](const HiddenPanel& h) { return h.panel == panel; });
}

// The document view's rules inside the tree: alone in its tab group, never in a
// stack. The layout is validated, so the walk is bounded.
std::expected<void, std::string> check_canvas_group(const Node& root) {
    // An explicit stack replaces recursion. The raw pointers stay valid because the tree is const
    // and not changed during the walk.
    std::vector<const Node*> todo{&root};
    while (!todo.empty()) {
        const Node* node = todo.back();
        todo.pop_back();
        if (const auto* s = node->as_split()) {
            // The second child is pushed first so that the first one is popped first; the error
            // returned is therefore the first in tree order.
            todo.push_back(s->second.get());
            todo.push_back(s->first.get());
        } else if (const auto* t = node->as_tabs()) {
            const bool holds = std::find(t->panels.begin(), t->panels.end(), Panel::Canvas) != t->panels.end();
            // Canvas as the only tab is fine; it is a second panel in the same group that breaks
            // the rule.
            if (holds && t->panels.size() > 1) return refuse(kCanvasShares);
        } else {
            for (const auto& e : node->as_stack()->entries) {
                if (e.panel == Panel::Canvas) return refuse(kCanvasCollapsed);
            }
        }
    }
    return {};
}

}  // namespace

// ---- Panel ---------------------------------------------------------------------------

std::expected<Panel, std::string> Panel::parse(std::string_view text) {
    // The match is exact, including letter case: "clips" is found at position 2, while "Clips" is
    // an error.
    for (std::size_t i = 0; i < kIds.size(); ++i) {
        if (kIds[i] == text) return Panel(static_cast<Kind>(i));
    }
    return std::unexpected(fmt::format("Unknown panel: {}", text));
}

std::string_view Panel::id() const { return kIds[index(*this)]; }

std::string_view Panel::title() const { return kTitles[index(*this)]; }

// Handed to the layout as a callback when an action is applied, so the Canvas panel's fixed
// position is enforced there as well as by validate.
Permissions permissions(Panel panel) {
    return panel == Panel::Canvas ? Permissions::none() : Permissions::all();
}

PanelLimits panel_limits(Panel panel) {
    // A large finite number rather than infinity, so arithmetic on the limits stays finite.
    constexpr float kNone = 1'000'000.0f;
    switch (panel.kind()) {
        case Panel::Canvas: return {300, 240, kNone, kNone};
        case Panel::Tracks: return {140, 120, 520, kNone};
        case Panel::Clips: return {180, 120, 720, kNone};
        case Panel::Midi: return {420, 260, kNone, kNone};
        case Panel::Memory: return {260, 160, kNone, kNone};
        case Panel::History: return {200, 160, 720, kNone};
    }
    // Reached only by a kind outside the switch, which then gets the same limits as Canvas.
    return {300, 240, kNone, kNone};
}

// ---- Defaults --------------------------------------------------------------------------

Node split(SplitAxis axis, SplitSize size, Node first, Node second) {
    return Node::split(axis, size, std::move(first), std::move(second));
}

// Three nested splits in which every panel but Canvas has a fixed size, so Canvas takes up what is
// left. At a width of 1600, with 168 for Tracks and 230 for Clips, about 1202 remain for it,
// dividers not counted. Memory and History start in floating windows of their own.
Workspace Workspace::defaults() {
    const auto group = [](Panel p) { return Node::tabs({p}, 0); };
    Workspace ws;
    ws.layout.root =
        split(SplitAxis::Vertical, SplitSize::fixed_second(346),
              split(SplitAxis::Horizontal, SplitSize::fixed_first(168), group(Panel::Tracks),
                    split(SplitAxis::Horizontal, SplitSize::fixed_second(230), group(Panel::Canvas), group(Panel::Clips))),
              group(Panel::Midi));
    ws.layout.floating = {
        wexel_ui::Floating<Panel>{{Panel::Memory}, 0, Rect{160, 120, 480, 280}},
        wexel_ui::Floating<Panel>{{Panel::History}, 0, Rect{680, 120, 260, 300}},
    };
    return ws;
}

Workspace mix_default() {
    Workspace ws = Workspace::defaults();
    for (const Panel p : {Panel::Clips, Panel::Midi}) {
        // Each step only when the panel is there; a failure leaves the step out.
        if (ws.layout.contains(p)) (void)ws.apply(Action::Close{p});
    }
    return ws;
}

// ---- Rules and edits ------------------------------------------------------------------------

std::expected<void, std::string> Workspace::validate() const {
    // Comes first because the tree walk further down relies on a layout that is already known to
    // be well formed.
    if (auto r = layout.validate(); !r) return refuse(r.error());
    // The bound on hidden panels is tested before the loop below, which copies the whole layout
    // once per entry.
    if (!layout.contains(Panel::Canvas) || hidden.size() > kMaxHiddenPanels) return refuse(kNeedsDocumentView);
    for (const auto& w : layout.floating) {
        if (std::find(w.panels.begin(), w.panels.end(), Panel::Canvas) != w.panels.end()) return refuse(kCanvasFloats);
    }
    if (layout.root) {
        if (auto r = check_canvas_group(*layout.root); !r) return r;
    }
    std::array<bool, Panel::kCount> seen{};
    for (const auto& h : hidden) {
        // Covers three cases: Canvas hidden, a panel both hidden and in the layout, and a panel
        // listed twice. With Clips listed twice, the first entry sets its seen flag and the second
        // is refused.
        if (h.panel == Panel::Canvas || layout.contains(h.panel) || seen[index(h.panel)]) {
            return refuse(kBadHiddenIdentity);
        }
        seen[index(h.panel)] = true;
        // A place beside Canvas is allowed, but one without a side would put the panel into the
        // tab group that Canvas must have to itself.
        if (h.location.anchor && *h.location.anchor == Panel::Canvas && !h.location.placement.side()) {
            return refuse(kHiddenOverCanvas);
        }
        // A remembered place may be gone; anything else wrong with it is not allowed.
        Layout trial = layout;
        // Each entry is tried on a fresh copy, so one hidden panel's place is not judged by where
        // another would have gone. A missing destination passes, since set_visible has a fallback
        // for it.
        if (auto r = trial.restore(h.panel, h.location);
            !r && r.error() != wexel_ui::DockError::MissingDestination) {
            return refuse(r.error());
        }
    }
    return {};
}

std::expected<void, std::string> Workspace::validate_mix() const {
    if (auto r = validate(); !r) return r;
    // Runs after the general rules, so a workspace that breaks both kinds of rule reports the
    // general one.
    if (layout.contains(Panel::Clips) || layout.contains(Panel::Midi)) return refuse(kEditOnlyPanels);
    return {};
}

std::expected<void, std::string> Workspace::apply(const Action& action) {
    // An edit is refused when the workspace is already invalid, even if the action itself would be
    // acceptable.
    if (auto r = validate(); !r) return r;
    Workspace copy = *this;
    if (const auto* open = std::get_if<Action::Open>(&action.kind)) {
        // The panel is about to enter the layout, and an entry left in the hidden list would make
        // the validation at the end fail.
        forget(copy.hidden, open->panel);
    } else if (const auto* open_at = std::get_if<Action::OpenAt>(&action.kind)) {
        forget(copy.hidden, open_at->panel);
    } else if (const auto* close = std::get_if<Action::Close>(&action.kind)) {
        // The place has to be read before the layout changes, because the action below removes the
        // panel.
        auto where = copy.layout.location(close->panel);
        if (!where) return refuse(where.error());
        // Any older entry goes before the new one is added, which keeps one entry per panel.
        forget(copy.hidden, close->panel);
        copy.hidden.push_back(HiddenPanel{close->panel, std::move(*where)});
    }
    if (auto r = copy.layout.apply_with_permissions(action, permissions); !r) return refuse(r.error());
    // The layout does not know all the rules kept here: an action it accepts, such as one that
    // puts a panel into Canvas's tab group, is still refused at this point.
    if (auto r = copy.validate(); !r) return r;
    *this = std::move(copy);
    return {};
}

std::expected<void, std::string> Workspace::set_visible(Panel panel, bool visible) {
    // A panel already in the wanted state counts as success, without the workspace being
    // validated.
    if (layout.contains(panel) == visible) return {};
    if (!visible) return apply(Action::Close{panel});

    if (auto r = validate(); !r) return r;
    Workspace copy = *this;
    std::optional<Location> where;
    // The location is copied out because the entry it lives in is erased right after.
    if (auto it = std::find_if(copy.hidden.begin(), copy.hidden.end(), [&](const auto& h) { return h.panel == panel; });
        it != copy.hidden.end()) {
        where = it->location;
    }
    forget(copy.hidden, panel);
    // A floating place with an anchor means the panel shared a window with that anchor. If Memory
    // was remembered in History's window and History has since been docked, the anchor is dropped
    // and Memory opens in a window alone.
    if (where && where->floating && where->anchor) {
        // Its window mate no longer floats: come back in a window of its own.
        const bool anchor_floats = std::any_of(copy.layout.floating.begin(), copy.layout.floating.end(), [&](const auto& w) {
            return std::find(w.panels.begin(), w.panels.end(), *where->anchor) != w.panels.end();
        });
        if (!anchor_floats) {
            where->anchor.reset();
            where->placement = Placement<Panel>::tab();
        }
    }
    // A place that can no longer be restored is not an error and falls through to the default side
    // below. Once the restore succeeds, though, a failed validation is returned and the fallback
    // is not tried.
    if (where && copy.layout.restore(panel, *where)) {
        if (auto r = copy.validate(); !r) return r;
        *this = std::move(copy);
        return {};
    }
    // Canvas is a dependable anchor here because the validation above guarantees that it is in the
    // layout. Tracks opens on its left, Memory below it and Clips on its right.
    const Action beside = Action::OpenAt{panel, Panel::Canvas, Placement<Panel>::split(home_side(panel))};
    if (auto r = copy.layout.apply_with_permissions(beside, permissions); !r) return refuse(r.error());
    if (auto r = copy.validate(); !r) return r;
    *this = std::move(copy);
    return {};
}

// ---- Floating-window cascade -------------------------------------------------------------

std::vector<std::pair<Panel, Rect>> cascade_list(const Layout& layout) {
    std::vector<std::pair<Panel, Rect>> out;
    for (const auto& w : layout.floating) {
        // The front panel stands for its whole window, as MoveFloating names a window by a panel;
        // a window without panels has none to offer and is skipped.
        if (!w.panels.empty()) out.emplace_back(w.panels.front(), w.rect);
    }
    return out;
}

std::expected<void, std::string> cascade(Workspace& workspace, bool mix_window) {
    if (auto r = mix_window ? workspace.validate_mix() : workspace.validate(); !r) return r;
    Workspace copy = workspace;
    // Taken as a list of copies before the first move, so the loop does not read the floating
    // windows while apply is replacing the workspace that holds them.
    const auto windows = cascade_list(copy.layout);
    for (std::size_t i = 0; i < windows.size(); ++i) {
        const auto& [panel, rect] = windows[i];
        const float step = 28.0f * static_cast<float>(i);
        // Each window keeps its size and sits 28 further right and down than the one before: the
        // first at (32, 80), the second at (60, 108), the third at (88, 136).
        const Rect to{32.0f + step, 80.0f + step, rect.width, rect.height};
        // A failure part way discards the copy, so the caller never sees only some of the windows
        // moved.
        if (auto r = copy.apply(Action::MoveFloating{panel, to}); !r) return r;
    }
    workspace = std::move(copy);
    return {};
}

// ---- JSON ----------------------------------------------------------------------------------

void write_json(json::Writer& w, Panel panel) { w.string(panel.id()); }

void write_json(json::Writer& w, const HiddenPanel& hidden) {
    w.begin_array();
    write_json(w, hidden.panel);
    write_json(w, hidden.location);
    w.end_array();
}

void write_json(json::Writer& w, const Workspace& workspace) {
    w.begin_object();
    w.field("layout", workspace.layout);
    w.field("hidden", workspace.hidden);
    w.end_object();
}

json::Result<void> read_json(const json::Value& v, Panel& out) {
    auto i = json::read_unit_variant(v, kIds);
    if (!i) return std::unexpected(i.error());
    // The position within kIds becomes the Kind, the reverse of what id() does when writing.
    out = Panel(static_cast<Panel::Kind>(*i));
    return {};
}

json::Result<void> read_json(const json::Value& v, HiddenPanel& out) {
    if (auto r = json::check_pair(v); !r) return r;
    // Read into a local first, so a valid panel id followed by a bad location leaves the output
    // unchanged. Whether this panel may be hidden at all is decided later by validate.
    HiddenPanel h;
    if (auto r = read_json(json::array_at(v, 0), h.panel); !r) return r;
    if (auto r = wexel_ui::read_json(json::array_at(v, 1), h.location); !r) return r;
    out = std::move(h);
    return {};
}

// The two keys are filled in separately: with "hidden" alone, the layout is the Edit default,
// where Memory and History float. A hidden entry for Memory then reads without error, but validate
// refuses it because the panel is also in the layout.
json::Result<void> read_json(const json::Value& v, Workspace& out) {
    static constexpr json::FieldSpec fields[] = {
        json::field<&Workspace::layout>("layout", json::Presence::Defaulted),
        json::field<&Workspace::hidden>("hidden", json::Presence::Defaulted),
    };
    // Missing keys take the Edit default's values, for both windows.
    Workspace ws = Workspace::defaults();
    if (auto r = json::read_record(v, ws, "Workspace", fields); !r) return r;
    out = std::move(ws);
    return {};
}

}  // namespace quorvane::gui::docking
