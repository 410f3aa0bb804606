// Panels, the two default workspaces, the workspace rules, edits that keep the
// hidden list in step, showing and hiding panels, the cascade, and the JSON form.
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "docking/model_json.h"
#include "gui/layout/workspace.h"
#include "json/text.h"
#include "json/writer.h"

namespace quorvane::gui::docking {

// Builds Workspace values by hand, runs the workspace operations on them and compares the whole
// result, so a stray change in the tree, the floating windows or the hidden list fails a test. The
// small builders below assemble trees and hidden entries, and the JSON helpers turn text into
// values for the reading tests. Tests of edits keep a copy of the starting workspace, because a
// refused operation must leave it equal to that copy. GoogleTest finds PrintTo by
// argument-dependent lookup, which is why it sits in this namespace and not in the anonymous one;
// failed comparisons then print compact JSON.
void PrintTo(const Workspace& ws, std::ostream* os) { *os << json::to_text_of(ws, json::Style::Compact); }

namespace {

using wexel_ui::Floating;
using wexel_ui::Permissions;
using wexel_ui::Rect;
using wexel_ui::SplitAxis;
using wexel_ui::SplitSize;
using wexel_ui::Zone;
using Pl = wexel_ui::Placement<Panel>;

// H sets the two children side by side and matches Zone::Left and Zone::Right; V puts one above
// the other and matches Zone::Bottom. The first child is the left or upper one.
constexpr auto H = SplitAxis::Horizontal;
constexpr auto V = SplitAxis::Vertical;
// Position comes first, then size. Both rectangles must equal those of the default Memory and
// History windows, since expected_edit_default() is built from them.
constexpr Rect kMemoryRect{160, 120, 480, 280};
constexpr Rect kHistoryRect{680, 120, 260, 300};

// The active index is not checked while building: group({Panel::Canvas}, 4) yields a node, and
// validate() reports the index later. The rule table depends on this.
Node group(std::vector<Panel> panels, std::size_t active = 0) { return Node::tabs(std::move(panels), active); }

// A parse failure is recorded without stopping the test, and a null value is returned. A typo in a
// test's JSON therefore shows up here first, possibly followed by a second failure in the reader.
json::Value parse(std::string_view text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v) << text;
    return v ? *v : json::Value();
}

std::string compact(const Workspace& ws) { return json::to_text_of(ws, json::Style::Compact); }

Workspace read_workspace(std::string_view text) {
    Workspace ws;
    const auto r = read_json(parse(text), ws);
    // The message is looked up only on failure, because error() may not be called on a result that
    // holds a value.
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
    return ws;
}

TEST(Panels, IdsTitlesAndParse) {
    const std::tuple<Panel, const char*, const char*> table[] = {
        {Panel::Canvas, "canvas", "Session"},         {Panel::Tracks, "tracks", "Tracks and Groups"},
        {Panel::Clips, "clips", "Clips"},             {Panel::Midi, "midi", "MIDI Editor"},
        {Panel::Memory, "memory", "Memory Locations"}, {Panel::History, "history", "Undo History"},
    };
    for (const auto& [panel, id, title] : table) {
        EXPECT_EQ(panel.id(), id);
        EXPECT_EQ(panel.title(), title);
        EXPECT_EQ(Panel::parse(id), panel);
        json::Value v;
        json::to_value_of(panel, v);
        EXPECT_EQ(v, json::Value(id));
        Panel back = Panel::Canvas;
        // A panel can be read from its plain id or from a one-key map whose value is null, such as
        // {"midi": null}. The doubled braces are fmt's escape for literal ones.
        ASSERT_TRUE(read_json(parse(fmt::format(R"({{"{}": null}})", id)), back));
        EXPECT_EQ(back, panel);
    }
    // Parsing wants the exact id: other case, a missing letter, a leading space and the display
    // title are all refused, and the error repeats the input unchanged.
    for (const char* bad : {"Tracks", "TRACKS", "track", " tracks", "", "Session"}) {
        EXPECT_EQ(Panel::parse(bad), std::unexpected(fmt::format("Unknown panel: {}", bad))) << bad;
    }
    Panel p;
    // Reading from JSON words an unknown id differently from Panel::parse: it lists the accepted
    // ids in declaration order, so adding or renaming a panel changes this text.
    EXPECT_EQ(read_json(parse(R"("Tracks")"), p).error().message,
              "unknown variant `Tracks`, expected one of `canvas`, `tracks`, `clips`, `midi`, `memory`, `history`");
    EXPECT_EQ(read_json(parse("3"), p).error().message, "invalid type: integer `3`, expected string or map");
    // In the map form the key is accepted first and then the payload is checked, so a known id
    // with a non-null value still fails.
    EXPECT_EQ(read_json(parse(R"({"tracks": 1})"), p).error().message,
              "invalid type: integer `1`, expected unit variant");
}

TEST(Panels, PermissionsAndLimits) {
    EXPECT_EQ(permissions(Panel::Canvas), Permissions::none());
    const std::pair<Panel, PanelLimits> limits[] = {
        {Panel::Canvas, {300, 240, 1e6f, 1e6f}}, {Panel::Tracks, {140, 120, 520, 1e6f}},
        {Panel::Clips, {180, 120, 720, 1e6f}},   {Panel::Midi, {420, 260, 1e6f, 1e6f}},
        {Panel::Memory, {260, 160, 1e6f, 1e6f}}, {Panel::History, {200, 160, 720, 1e6f}},
    };
    for (const auto& [panel, expected] : limits) {
        EXPECT_EQ(panel_limits(panel), expected) << panel.id();
        // The document view is left out here because it has no permissions at all, as checked
        // above; the other five panels allow everything.
        if (panel != Panel::Canvas) {
            EXPECT_EQ(permissions(panel), Permissions::all()) << panel.id();
        }
    }
}

// Written out by hand instead of calling Workspace::defaults(), so the two can be compared. The
// MIDI editor takes a fixed 346 at the bottom; above it Tracks takes 168 on the left, Clips takes
// 230 on the right, and the canvas gets what remains between them.
Workspace expected_edit_default() {
    Workspace ws;
    ws.layout.root = split(V, SplitSize::fixed_second(346),
                           split(H, SplitSize::fixed_first(168), group({Panel::Tracks}),
                                 split(H, SplitSize::fixed_second(230), group({Panel::Canvas}), group({Panel::Clips}))),
                           group({Panel::Midi}));
    ws.layout.floating = {Floating<Panel>{{Panel::Memory}, 0, kMemoryRect},
                          Floating<Panel>{{Panel::History}, 0, kHistoryRect}};
    return ws;
}

TEST(Workspaces, Defaults) {
    const Workspace edit = Workspace::defaults();
    EXPECT_EQ(edit, expected_edit_default());
    EXPECT_TRUE(edit.validate());
    // The Edit default shows Clips and Midi, which the Mix rule forbids, so it passes the general
    // rules and fails this one.
    EXPECT_FALSE(edit.validate_mix());

    const Workspace mix = mix_default();
    Workspace expected;
    expected.layout.root = split(H, SplitSize::fixed_first(168), group({Panel::Tracks}), group({Panel::Canvas}));
    expected.layout.floating = expected_edit_default().layout.floating;
    // Each entry records how to undo one removal from the Edit tree. Clips was split off the
    // canvas alone, so its sibling list is just Canvas. Midi sat below everything else, so its
    // list is Tracks and Canvas, without Clips, which is already hidden in this layout. The anchor
    // is the first panel of the sibling list.
    expected.hidden = {
        HiddenPanel{Panel::Clips, Location{{}, Panel(Panel::Canvas), Pl::split(Zone::Right), SplitSize::fixed_second(230),
                                           {}, {Panel::Canvas}}},
        HiddenPanel{Panel::Midi, Location{{}, Panel(Panel::Tracks), Pl::split(Zone::Bottom),
                                          SplitSize::fixed_second(346), {}, {Panel::Tracks, Panel::Canvas}}},
    };
    EXPECT_EQ(mix, expected);
    EXPECT_TRUE(mix.validate_mix());

    // Pins the exact stored form: key order, floats written with a decimal point, absent optionals
    // written as null, and hidden entries as [id, location] pairs, which keeps their order. A
    // change here affects workspaces already saved.
    EXPECT_EQ(compact(mix),
              R"({"layout":{"root":{"Split":{"axis":"Horizontal","size":{"FixedFirst":168.0},)"
              R"("first":{"Tabs":{"panels":["tracks"],"active":0}},"second":{"Tabs":{"panels":["canvas"],"active":0}}}},)"
              R"("floating":[{"panels":["memory"],"active":0,"rect":[160.0,120.0,480.0,280.0]},)"
              R"({"panels":["history"],"active":0,"rect":[680.0,120.0,260.0,300.0]}]},)"
              R"("hidden":[["clips",{"floating":null,"anchor":"canvas","placement":{"Split":"Right"},)"
              R"("size":{"FixedSecond":230.0},"stack":null,"sibling":["canvas"]}],)"
              R"(["midi",{"floating":null,"anchor":"tracks","placement":{"Split":"Bottom"},)"
              R"("size":{"FixedSecond":346.0},"stack":null,"sibling":["tracks","canvas"]}]]})");

    // Both defaults round-trip through text and through a value.
    for (const Workspace& ws : {edit, mix}) {
        EXPECT_EQ(read_workspace(json::to_text_of(ws)), ws);
        json::Value v;
        json::to_value_of(ws, v);
        Workspace back;
        ASSERT_TRUE(read_json(v, back));
        EXPECT_EQ(back, ws);
    }
}

// An empty error means that validate() must accept the workspace; otherwise its message must match
// exactly.
struct RuleCase {
    const char* name;
    Workspace ws;
    std::optional<std::string> error;
};

// Performs no validation, so it can build workspaces that break the rules on purpose.
Workspace with_layout(std::optional<Node> root, std::vector<Floating<Panel>> floating = {},
                      std::vector<HiddenPanel> hidden = {}) {
    Workspace ws;
    ws.layout.root = std::move(root);
    ws.layout.floating = std::move(floating);
    ws.hidden = std::move(hidden);
    return ws;
}

// Makes a place that knows only its anchor and tab position. The other Location fields, in order
// the floating rectangle, size, stack and sibling list, stay empty.
HiddenPanel hidden_tab(Panel p, std::optional<Panel> anchor, std::optional<Panel> before = {}) {
    return HiddenPanel{p, Location{{}, anchor, Pl::tab(before), {}, {}, {}}};
}

TEST(Workspaces, ValidationRules) {
    const std::string no_canvas = "The panel layout must contain its document view and bounded hidden panels";
    const std::string bad_identity = "A hidden panel has an invalid or duplicate identity";
    const auto side_of_canvas = [](Panel p, Zone z) {
        return HiddenPanel{p, Location{{}, Panel(Panel::Canvas), Pl::split(z), {}, {}, {}}};
    };
    // A valid layout with Tracks and Canvas docked, so a case that adds a hidden entry to it can
    // only fail because of that entry.
    const Node base = split(H, SplitSize::ratio(0.3f), group({Panel::Tracks}), group({Panel::Canvas}));
    std::vector<HiddenPanel> seven;
    // There are six panels, so seven entries exceed the limit. They are also duplicates of one
    // another, and the case expects the count message, which shows that the count is checked
    // before identities.
    for (int i = 0; i < 7; ++i) seven.push_back(side_of_canvas(Panel::Clips, Zone::Right));
    // Several rows fix the order of the checks as well as the rules. Library errors win over
    // workspace errors, and a canvas found only in a floating window counts as present, so it gets
    // the more specific floating message. A hidden place whose anchor is gone is accepted, because
    // showing the panel has a fallback, but its geometry and sibling list must still be well
    // formed.
    const std::vector<RuleCase> cases = {
        {"library check first", with_layout(group({Panel::Canvas}, 4)), "active docking tab is out of bounds"},
        {"library check before the hidden count", with_layout(group({Panel::Canvas, Panel::Canvas}), {}, seven),
         "panel occurs in more than one docking location"},
        {"no document view", with_layout(group({Panel::Tracks})), no_canvas},
        {"empty layout", with_layout(std::nullopt), no_canvas},
        {"seven hidden entries", with_layout(base, {}, seven), no_canvas},
        {"document view floats", with_layout(group({Panel::Tracks}), {Floating<Panel>{{Panel::Canvas}, 0, kMemoryRect}}),
         "The document view cannot float"},
        {"document view shares a group", with_layout(group({Panel::Canvas, Panel::Tracks})),
         "The document view cannot share a tab group"},
        {"document view in a stack",
         with_layout(split(V, SplitSize::ratio(0.5f), group({Panel::Tracks}),
                           Node::stack({{Panel::Memory, true, {}}, {Panel::Canvas, true, {}}}))),
         "The document view cannot be collapsed"},
        {"hidden document view", with_layout(base, {}, {hidden_tab(Panel::Canvas, {})}), bad_identity},
        {"hidden and shown", with_layout(base, {}, {side_of_canvas(Panel::Tracks, Zone::Left)}), bad_identity},
        {"hidden twice",
         with_layout(base, {}, {side_of_canvas(Panel::Clips, Zone::Right), side_of_canvas(Panel::Clips, Zone::Left)}),
         bad_identity},
        {"hidden as a tab of the document view", with_layout(base, {}, {hidden_tab(Panel::Clips, Panel::Canvas)}),
         "A hidden panel cannot restore over the document view"},
        {"hidden at the centre of the document view",
         with_layout(base, {}, {side_of_canvas(Panel::Clips, Zone::Center)}),
         "A hidden panel cannot restore over the document view"},
        {"hidden beside the document view", with_layout(base, {}, {side_of_canvas(Panel::Clips, Zone::Right)}), {}},
        {"hidden without anchor", with_layout(base, {}, {hidden_tab(Panel::Clips, {})}), {}},
        {"hidden place that is gone", with_layout(base, {}, {hidden_tab(Panel::Clips, Panel::Memory)}), {}},
        {"hidden place with a bad rectangle",
         with_layout(base, {}, {HiddenPanel{Panel::Clips, Location{Rect{0, 0, -1, 5}, {}, Pl::tab(), {}, {}, {}}}}),
         "docking geometry is not finite and bounded"},
        {"hidden place with a bad size",
         with_layout(base, {},
                     {HiddenPanel{Panel::Clips, Location{{}, Panel(Panel::Tracks), Pl::tab(), SplitSize::ratio(3), {}, {}}}}),
         "docking geometry is not finite and bounded"},
        {"hidden place with repeated siblings",
         with_layout(base, {},
                     {HiddenPanel{Panel::Clips, Location{{}, Panel(Panel::Tracks), Pl::split(Zone::Top), {}, {},
                                                         {Panel::Tracks, Panel::Tracks}}}}),
         "docking destination does not support this placement"},
    };
    for (const auto& c : cases) {
        const auto r = c.ws.validate();
        if (c.error) {
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(r.error(), *c.error) << c.name;
        } else {
            // GoogleTest evaluates the streamed text only when the check fails, so error() is not
            // called on a successful result.
            EXPECT_TRUE(r) << c.name << ": " << r.error();
        }
    }
}

TEST(Workspaces, MixRule) {
    Workspace clips_floating = mix_default();
    // The hidden entry has to go before Clips is added as a window; a panel both hidden and shown
    // would already fail validate(), and the Mix rule would not be reached.
    std::erase_if(clips_floating.hidden, [](const HiddenPanel& h) { return h.panel == Panel::Clips; });
    clips_floating.layout.floating.push_back(Floating<Panel>{{Panel::Clips}, 0, Rect{1, 2, 300, 200}});
    ASSERT_TRUE(clips_floating.validate());
    EXPECT_EQ(clips_floating.validate_mix(), std::unexpected(std::string("Clips and MIDI panels belong to the Edit window")));
    // The general rules come first.
    Workspace broken = mix_default();
    // This window breaks three rules at once: its width is 0, Midi is still in the hidden list,
    // and Midi is visible in a Mix workspace. The geometry error must be the one reported.
    broken.layout.floating.push_back(Floating<Panel>{{Panel::Midi}, 0, Rect{1, 2, 0, 200}});
    EXPECT_EQ(broken.validate_mix(), std::unexpected(std::string("docking geometry is not finite and bounded")));
}

TEST(Workspaces, ApplyKeepsHiddenPanelsInStep) {
    Workspace ws = Workspace::defaults();
    const Workspace start = ws;

    // The document view can be neither closed nor floated nor joined.
    for (const Action& refused : {Action(Action::Close{Panel::Canvas}),
                                  Action(Action::Float{Panel::Canvas, kMemoryRect}),
                                  Action(Action::Move{Panel::Tracks, Panel::Canvas, Pl::tab()})}) {
        EXPECT_EQ(ws.apply(refused), std::unexpected(std::string("this panel does not allow the requested docking operation")));
        EXPECT_EQ(ws, start);
    }

    // Closing remembers the place; a second close of the same panel finds it gone.
    ASSERT_TRUE(ws.apply(Action::Close{Panel::Tracks}));
    ASSERT_EQ(ws.hidden.size(), 1u);
    EXPECT_EQ(ws.hidden[0].panel, Panel::Tracks);
    // Tracks was the first child of a horizontal split, so its side is Left, and the anchor is
    // Canvas, the first panel of the sibling subtree holding Canvas and Clips.
    EXPECT_EQ(ws.hidden[0].location.anchor, Panel(Panel::Canvas));
    EXPECT_EQ(ws.hidden[0].location.placement, Pl::split(Zone::Left));
    const Workspace closed = ws;
    // The failed close must leave the hidden list alone too, or the place remembered by the first
    // close would be lost.
    EXPECT_EQ(ws.apply(Action::Close{Panel::Tracks}),
              std::unexpected(std::string("source panel is not present in the docking layout")));
    EXPECT_EQ(ws, closed);

    // Opening forgets it, wherever the panel goes.
    ASSERT_TRUE(ws.apply(Action::OpenAt{Panel::Tracks, Panel::Memory, Pl::tab()}));
    EXPECT_TRUE(ws.hidden.empty());
    // The tab is added after Memory in the existing window, and no new window is made.
    EXPECT_EQ(ws.layout.floating[0].panels, (std::vector<Panel>{Panel::Memory, Panel::Tracks}));

    // A closed panel closed again after reopening keeps only its newest place, at the end.
    ASSERT_TRUE(ws.apply(Action::Close{Panel::Clips}));
    ASSERT_TRUE(ws.apply(Action::Close{Panel::Tracks}));
    // The hidden list goes from Clips, Tracks to just Tracks here, then to Tracks, Clips after the
    // next close. Clips now remembers the History window it was a tab in, not its old docked
    // place.
    ASSERT_TRUE(ws.apply(Action::Open{Panel::Clips, Panel(Panel::History)}));
    ASSERT_TRUE(ws.apply(Action::Close{Panel::Clips}));
    ASSERT_EQ(ws.hidden.size(), 2u);
    EXPECT_EQ(ws.hidden[0].panel, Panel::Tracks);
    EXPECT_EQ(ws.hidden[1].panel, Panel::Clips);
    EXPECT_EQ(ws.hidden[1].location.floating, kHistoryRect);

    // An invalid workspace refuses every edit.
    Workspace bad = with_layout(group({Panel::Tracks}));
    const Workspace bad_start = bad;
    // Activating a docked panel is harmless in itself; it fails because the workspace lacks the
    // canvas and is validated before the action runs.
    EXPECT_FALSE(bad.apply(Action::Activate{Panel::Tracks}));
    EXPECT_EQ(bad, bad_start);
}

TEST(Workspaces, ShowAndHide) {
    Workspace ws = Workspace::defaults();
    const Workspace start = ws;
    // Nothing to do either way.
    ASSERT_TRUE(ws.set_visible(Panel::Tracks, true));
    EXPECT_EQ(ws, start);
    ASSERT_TRUE(ws.set_visible(Panel::Tracks, false));
    const Workspace hidden = ws;
    // Hiding a hidden panel must not add a second entry or overwrite the remembered place.
    ASSERT_TRUE(ws.set_visible(Panel::Tracks, false));
    EXPECT_EQ(ws, hidden);

    // Hidden panels return to their remembered places, docked and floating.
    for (const Panel p : {Panel::Clips, Panel::Midi, Panel::Memory, Panel::History}) ASSERT_TRUE(ws.set_visible(p, false));
    EXPECT_EQ(ws.hidden.size(), 5u);
    // Windows come back in the order they are shown; docked panels in the reverse
    // order of hiding, so each finds the subtree it was split from.
    for (const Panel p : {Panel::Memory, Panel::History, Panel::Midi, Panel::Clips, Panel::Tracks}) {
        ASSERT_TRUE(ws.set_visible(p, true)) << p.id();
    }
    // Equality also requires an empty hidden list and the original fixed sizes, not the even split
    // used by the fallback.
    EXPECT_EQ(ws, start);

    // Hiding the document view is refused and changes nothing.
    EXPECT_EQ(ws.set_visible(Panel::Canvas, false),
              std::unexpected(std::string("this panel does not allow the requested docking operation")));
    EXPECT_EQ(ws, start);
}

TEST(Workspaces, ShowWithoutAPlaceOpensBesideTheDocumentView) {
    const Node canvas_only = group({Panel::Canvas});
    struct Case {
        Panel panel;
        Node expected;
    };
    // Builds the fallback result, an even split with the canvas; first puts the panel on the left
    // or top.
    const auto beside = [](Panel p, SplitAxis axis, bool first) {
        return first ? split(axis, SplitSize::ratio(0.5f), group({p}), group({Panel::Canvas}))
                     : split(axis, SplitSize::ratio(0.5f), group({Panel::Canvas}), group({p}));
    };
    // Each panel has its own default side: Tracks left, Clips and History right, Midi and Memory
    // below.
    const Case cases[] = {
        {Panel::Tracks, beside(Panel::Tracks, H, true)},  {Panel::Clips, beside(Panel::Clips, H, false)},
        {Panel::Midi, beside(Panel::Midi, V, false)},     {Panel::Memory, beside(Panel::Memory, V, false)},
        {Panel::History, beside(Panel::History, H, false)},
    };
    for (const auto& c : cases) {
        Workspace ws = with_layout(canvas_only);
        ASSERT_TRUE(ws.set_visible(c.panel, true)) << c.panel.id();
        EXPECT_EQ(ws, with_layout(c.expected)) << c.panel.id();
    }

    // A remembered place that is gone falls back the same way, and is forgotten.
    Workspace gone = with_layout(canvas_only, {}, {hidden_tab(Panel::Clips, Panel::Memory)});
    ASSERT_TRUE(gone.set_visible(Panel::Clips, true));
    EXPECT_EQ(gone, with_layout(beside(Panel::Clips, H, false)));

    // Shown out of order, a panel whose old neighbourhood changed opens beside
    // the document view instead.
    Workspace reordered = with_layout(
        split(H, SplitSize::fixed_first(168), group({Panel::Tracks}),
              split(H, SplitSize::fixed_second(230), group({Panel::Canvas}), group({Panel::Clips}))));
    ASSERT_TRUE(reordered.set_visible(Panel::Tracks, false));
    ASSERT_TRUE(reordered.set_visible(Panel::Clips, false));
    // Tracks remembers the siblings Canvas and Clips, but only Canvas is docked now, so the match
    // fails. Tracks takes the fallback and its fixed 168 becomes a ratio of 0.5.
    ASSERT_TRUE(reordered.set_visible(Panel::Tracks, true));
    EXPECT_EQ(reordered.layout.root, beside(Panel::Tracks, H, true));
    // Clips remembers Canvas alone, and that subtree still exists inside the new split, so Clips
    // gets its place and its fixed 230 back.
    ASSERT_TRUE(reordered.set_visible(Panel::Clips, true));
    EXPECT_EQ(reordered.layout.root,
              split(H, SplitSize::ratio(0.5f), group({Panel::Tracks}),
                    split(H, SplitSize::fixed_second(230), group({Panel::Canvas}), group({Panel::Clips}))));

    // A window mate that no longer floats: the panel gets a window of its own.
    Workspace mate_docked = with_layout(split(H, SplitSize::ratio(0.5f), group({Panel::Canvas}), group({Panel::Memory})), {},
                                        {HiddenPanel{Panel::History, Location{kHistoryRect, Panel(Panel::Memory),
                                                                              Pl::tab(), {}, {}, {}}}});
    // Memory is still present but docked. Joining it as a tab would dock History, so the
    // remembered rectangle takes precedence and opens a separate window.
    ASSERT_TRUE(mate_docked.set_visible(Panel::History, true));
    EXPECT_EQ(mate_docked.layout.floating, (std::vector<Floating<Panel>>{{{Panel::History}, 0, kHistoryRect}}));
    EXPECT_TRUE(mate_docked.hidden.empty());
}

TEST(Workspaces, Cascade) {
    Workspace ws = Workspace::defaults();
    // The flag selects whether the Mix rule applies as well; false asks for the general rules
    // only.
    ASSERT_TRUE(cascade(ws, false));
    ASSERT_EQ(ws.layout.floating.size(), 2u);
    // Windows keep their size and order and only move. The first goes to 32, 80 and the next is
    // offset by 28 both ways, giving 60, 108.
    EXPECT_EQ(ws.layout.floating[0].rect, (Rect{32, 80, 480, 280}));
    EXPECT_EQ(ws.layout.floating[1].rect, (Rect{60, 108, 260, 300}));
    Workspace expected = Workspace::defaults();
    expected.layout.floating[0].rect = Rect{32, 80, 480, 280};
    expected.layout.floating[1].rect = Rect{60, 108, 260, 300};
    EXPECT_EQ(ws, expected);

    // A window without panels takes no position.
    wexel_ui::Layout<Panel> l;
    l.floating = {Floating<Panel>{{Panel::Memory, Panel::Tracks}, 1, kMemoryRect}, Floating<Panel>{{}, 0, kHistoryRect},
                  Floating<Panel>{{Panel::History}, 0, Rect{1, 1, 50, 60}}};
    // A window is represented by its first panel, not its active one: Memory is listed although
    // Tracks is active. The rectangles are the current ones, not yet cascaded.
    EXPECT_EQ(cascade_list(l), (std::vector<std::pair<Panel, Rect>>{{Panel::Memory, kMemoryRect},
                                                                    {Panel::History, Rect{1, 1, 50, 60}}}));

    // The Mix window's rule refuses, leaving the workspace alone.
    Workspace edit_in_mix = Workspace::defaults();
    // The windows to be moved hold only Memory and History; the refusal comes from the docked
    // Clips and Midi, since the rule covers the whole workspace.
    EXPECT_EQ(cascade(edit_in_mix, true), std::unexpected(std::string("Clips and MIDI panels belong to the Edit window")));
    EXPECT_EQ(edit_in_mix, Workspace::defaults());

    // An invalid workspace is refused before any step.
    Workspace invalid = with_layout(group({Panel::Tracks}), {Floating<Panel>{{Panel::Memory}, 0, kMemoryRect}});
    const Workspace invalid_start = invalid;
    EXPECT_FALSE(cascade(invalid, false));
    EXPECT_EQ(invalid, invalid_start);
}

TEST(Workspaces, JsonReading) {
    const Workspace edit = Workspace::defaults();
    // A workspace can be read from a map or from an array with its fields in order. Missing fields
    // take defaults in both forms, and unknown keys such as zoom are ignored.
    EXPECT_EQ(read_workspace("{}"), edit);
    EXPECT_EQ(read_workspace("[]"), edit);
    EXPECT_EQ(read_workspace(R"({"hidden": [], "zoom": 3})"), edit);
    // A missing layout is the Edit layout, even where a Mix workspace was meant.
    const Workspace only_hidden = read_workspace(
        R"({"hidden": [["clips", {"anchor": "canvas", "placement": {"Split": "Right"}}]]})");
    EXPECT_EQ(only_hidden.layout, edit.layout);
    ASSERT_EQ(only_hidden.hidden.size(), 1u);
    EXPECT_EQ(only_hidden.hidden[0].location.placement, Pl::split(Zone::Right));
    // The Edit layout replaces only a layout that is missing altogether. One that is given without
    // a root stays empty.
    EXPECT_EQ(read_workspace(R"([{"floating": []}])").layout, wexel_ui::Layout<Panel>{});

    // A null layout is an error, unlike a missing one. Fields are read before surplus elements are
    // counted, so the row with both a null layout and a third element reports the null.
    const std::pair<const char*, const char*> errors[] = {
        {"5", "invalid type: integer `5`, expected struct Workspace"},
        {R"("layout")", R"(invalid type: string "layout", expected struct Workspace)"},
        {"[null, [], 3]", "invalid type: null, expected struct Layout"},
        {R"([{"floating": []}, [], 3])", "invalid length 3, expected fewer elements in array"},
        {R"({"hidden": [["Clips", {"placement": {"Tab": {}}}]]})",
         "unknown variant `Clips`, expected one of `canvas`, `tracks`, `clips`, `midi`, `memory`, `history`"},
        {R"({"hidden": [["clips"]]})", "invalid length 1, expected a tuple of size 2"},
        {R"({"hidden": {"clips": {}}})", "invalid type: map, expected a sequence"},
        {R"({"layout": {"root": {"Tabs": {"panels": ["Canvas"], "active": 0}}, "floating": []}})",
         "unknown variant `Canvas`, expected one of `canvas`, `tracks`, `clips`, `midi`, `memory`, `history`"},
    };
    for (const auto& [text, message] : errors) {
        Workspace ws;
        const auto r = read_json(parse(text), ws);
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(r.error().message, message) << text;
    }
}

}  // namespace
}  // namespace quorvane::gui::docking
