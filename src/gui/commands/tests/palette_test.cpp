// The command palette: its rows, scoring and ranking, and the window driven
// through the headless toolkit (typing, arrows, Enter, Escape, clicks).
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/cmd/registry.h"
#include "gui/shell/app.h"
#include "gui/dialogs/dialogs.h"
#include "gui/commands/menus.h"
#include "gui/commands/palette.h"
#include "gui/tests/app_fakes.h"
#include "imx/harness.h"

namespace quorvane::gui {
namespace {

using imx::Key;
using palette::Entry;
using testing::AppFixture;
using J = json::Value;

// Returns a pointer into the caller's vector, so that vector must stay alive and unchanged while
// the result is used. With duplicate ids the first row wins, and a missing id gives nullptr.
const Entry* find(const std::vector<Entry>& list, std::string_view id) {
    for (const auto& e : list)
        if (e.id == id) return &e;
    return nullptr;
}

TEST(PaletteEntries, RegistryRowsThenTheShellsRows) {
    const auto list = palette::entries();
    const auto& specs = engine::cmd::command_specs();
    // Every shell row but "ui.bounce_dialog", which the registry's Bounce Mix lists already.
    ASSERT_EQ(list.size(), specs.size() + menus::GUI_COMMANDS.size() - 1);
    EXPECT_EQ(list.front().id, specs.front().id);
    // The index specs.size() is the first place after the registry block, so this check pins the
    // seam between the two groups while its neighbours pin both ends.
    EXPECT_EQ(list[specs.size()].id, "ui.dock");
    EXPECT_EQ(list.back().id, "ui.theme");

    EXPECT_EQ(*find(list, "file.import_audio"),
              (Entry{"file.import_audio", "Audio...", "File \u203a Import", "Cmd+Shift+I"}));
    EXPECT_EQ(find(list, "file.bounce_stems")->menu_path, "") << "no menu place";
    EXPECT_EQ(find(list, "session.save_copy")->shortcut, "") << "no shortcut";
    // This path ends in the row's own label, while the import row's path above stops at the
    // submenu that holds it. Code that rebuilds a full menu path from a row has to tell the two
    // forms apart.
    EXPECT_EQ(*find(list, "window.clip_effects_dock"),
              (Entry{"window.clip_effects_dock", "Clip Effects",
                     "View \u203a Other Displays \u203a Lower Dock \u203a Clip Effects", ""}));
    EXPECT_EQ(find(list, "ui.theme")->menu_path, "");
}

TEST(PaletteScore, SubstringThenInOrderCharacters) {
    const Entry zoom{"view.zoom_in", "Zoom In", "View", ""};
    const Entry other{"x.y", "Abc", "", ""};
    // The searched text is label, menu path and id joined by blanks, in lower case. A substring
    // hit scores 1000 minus its offset: "view.zoom" starts after "zoom in " (8) and "view " (5),
    // hence 1000 - 13. Otherwise the characters must occur in order, for 500 minus the characters
    // passed over between the first and last match or before the first.
    const std::tuple<const Entry*, std::string_view, std::optional<std::int32_t>> cases[] = {
        {&zoom, "", 0},
        {&zoom, "zoom", 1000},
        {&zoom, "ZOOM in", 1000},      // case does not matter
        {&zoom, "in", 995},            // offset 5 of "zoom in view view.zoom_in"
        {&zoom, "view.zoom", 1000 - 13},
        {&other, "ay", 494},           // a, then six characters passed over before y
        {&other, "cx", 496},           // a and b passed over, then the two blanks
        {&other, "aq", std::nullopt},  // q occurs nowhere
        {&other, "ba", std::nullopt},  // out of order
    };
    for (const auto& [entry, query, want] : cases) EXPECT_EQ(palette::score(*entry, query), want) << query;
    // Folding ASCII letters alone would leave the capital umlaut different from the small one in
    // the query, and the row would not match at all.
    const Entry umlaut{"a.b", "\u00dcber", "", ""};
    EXPECT_EQ(palette::score(umlaut, "\u00fcb"), 1000) << "Unicode lower case on both sides";
}

TEST(PaletteResults, RankedByScoreThenLabelAndCapped) {
    const auto blank = palette::results("   ");
    ASSERT_EQ(blank.size(), palette::kMaxRows);
    EXPECT_EQ(blank, palette::results("")) << "an all-blank query is empty";
    // With an empty query every row scores 0, so the label alone decides the order.
    for (std::size_t i = 1; i < blank.size(); ++i) EXPECT_LE(blank[i - 1].second.label, blank[i].second.label);

    // Equal labels keep the entry order: registry rows before the shell's.
    auto all = palette::scored_rows(palette::entries(), "");
    // scored_rows does not apply the kMaxRows cap, so each entry must come back, whereas results
    // cuts the list.
    ASSERT_EQ(all.size(), palette::entries().size());
    EXPECT_TRUE(std::all_of(all.begin(), all.end(), [](const auto& r) { return r.first == 0; }));

    const auto zoom = palette::results("zoom");
    ASSERT_FALSE(zoom.empty());
    EXPECT_EQ(zoom[0].first, 1000);
    bool starts = true;
    for (const auto& [score, e] : zoom) {
        const bool label_start = e.label.rfind("Zoom", 0) == 0;
        if (!label_start) starts = false;
        EXPECT_TRUE(label_start || !starts || score < 1000) << e.label;
        // A score of 1000 means offset 0, and the label comes first in the searched text. A hit in
        // the menu path or id therefore loses points and ranks below these rows.
        if (score == 1000) {
            EXPECT_TRUE(label_start) << e.label;
        }
    }
    for (std::size_t i = 1; i < zoom.size(); ++i) EXPECT_GE(zoom[i - 1].first, zoom[i].first);
    EXPECT_TRUE(palette::results("\x01\x02").empty());
}

// Draws the palette alone, without dialogs or the rest of the shell. Query and selection live in
// the app, so tests can read or set them between frames.
struct PaletteFixture : AppFixture {
    imx::Harness h{{1200.0f, 800.0f}};

    void frame() {
        h.frame([&](imx::Ui&) { palette::show(*app, h.ctx(), false); });
    }
    void open() {
        app->ui_state.show_search = true;
        frame();
        frame();  // the search field takes the keyboard
    }
    // Text goes in at the cursor of the focused field, so open() has to come first. Successive
    // calls add up: "zoom" followed by "_in" searches for "zoom_in".
    void type(std::string text) {
        h.push(imx::event::Text{std::move(text)});
        frame();
    }
    // Press and release are queued together and handled in one frame, so a pick that reacted to
    // both would run twice.
    void tap(Key key) {
        h.key(key, true);
        h.key(key, false);
        frame();
    }
    // Finds the row by label, not by id, so a test has to know that its label is unique among the
    // rows shown.
    const imx::AccessNode* row(std::string_view label) { return h.node(imx::Role::Button, label); }
};

TEST(PaletteWindow, TypingRanksAndArrowsClamp) {
    PaletteFixture f;
    f.open();
    f.type("zoom");
    EXPECT_EQ(f.app->palette.query, "zoom");
    const auto rows = palette::results("zoom");
    ASSERT_NE(f.row(rows[0].second.label), nullptr);
    EXPECT_TRUE(f.row(rows[0].second.label)->selected);

    f.tap(Key::ArrowUp);
    EXPECT_EQ(f.app->palette.selection, 0u) << "not below the first row";
    // With N rows the last is reached after N - 1 presses; the four further ones must change
    // nothing.
    for (std::size_t i = 0; i < rows.size() + 3; ++i) f.tap(Key::ArrowDown);
    EXPECT_EQ(f.app->palette.selection, rows.size() - 1) << "not beyond the last row";

    // Narrowing the list clamps the selection without resetting it.
    f.app->palette.selection = 10;
    f.type("_in");
    const auto fewer = palette::results("zoom_in");
    ASSERT_LT(fewer.size(), 10u);
    // With four rows left, for example, the selection goes from 10 to 3, not back to 0.
    EXPECT_EQ(f.app->palette.selection, fewer.size() - 1);
    EXPECT_TRUE(f.app->ui_state.show_search);
}

TEST(PaletteWindow, EnterPicksTheSelectedRowOnceAndCloses) {
    PaletteFixture f;
    f.open();
    f.type("window.big_counter");
    ASSERT_EQ(palette::results("window.big_counter").at(0).second.id, "window.big_counter");
    f.tap(Key::Enter);
    EXPECT_TRUE(f.app->ui_state.show_big_counter) << "toggled once by one press and release";
    EXPECT_FALSE(f.app->ui_state.show_search);
    EXPECT_EQ(f.app->palette.query, "");
    EXPECT_EQ(f.app->palette.selection, 0u);
    // The frame still calls palette::show, now with show_search false. A second pick would toggle
    // the counter off again, so the flag reveals it.
    f.tap(Key::Enter);
    EXPECT_TRUE(f.app->ui_state.show_big_counter) << "a closed palette picks nothing";
}

TEST(PaletteWindow, EnterWithoutRowsAndEscape) {
    PaletteFixture f;
    f.open();
    f.type("qqqqqqqqqq");
    ASSERT_TRUE(palette::results("qqqqqqqqqq").empty());
    f.tap(Key::Enter);
    EXPECT_TRUE(f.app->ui_state.show_search) << "nothing to pick, still open";
    EXPECT_TRUE(f.port->calls.empty());
    f.tap(Key::Escape);
    EXPECT_FALSE(f.app->ui_state.show_search);
    EXPECT_EQ(f.app->palette.query, "");
    f.open();
    EXPECT_EQ(f.app->palette.selection, 0u);
}

TEST(PaletteWindow, AClickRunsTheRowThroughItsMenuPath) {
    PaletteFixture f;
    f.open();
    f.type("view.ruler");
    const auto rows = palette::results("view.ruler");
    const auto it = std::find_if(rows.begin(), rows.end(), [](const auto& r) { return r.second.id == "view.ruler"; });
    ASSERT_NE(it, rows.end());
    ASSERT_EQ(std::count_if(rows.begin(), rows.end(), [&](const auto& r) { return r.second.label == it->second.label; }),
              1);
    const auto* node = f.row(it->second.label);
    ASSERT_NE(node, nullptr);
    // The centre is copied out before more frames are drawn, and the node is not used after this.
    const imx::Vec2 at = node->bounds.center();
    // Move, press and release each get a frame of their own, so the row is hovered before the
    // press and held before the release.
    f.h.move_to(at);
    f.frame();
    f.h.press(at);
    f.frame();
    f.h.release(at);
    f.frame();
    // The registry row sits in View > Rulers, so the item's last segment is "Rulers".
    ASSERT_EQ(f.port->ids(), std::vector<std::string>{"view.ruler"});
    EXPECT_EQ(f.port->calls[0].params, J::parse(R"({"ruler": ""})"));
    EXPECT_FALSE(f.app->ui_state.show_search);
}

TEST(PaletteEntries, BounceMixIsListedOnceUnderItsMenu) {
    const auto list = palette::entries();
    // Both spellings of the ellipsis are collected, so a second row that differs only in its dots
    // still counts as a duplicate.
    std::vector<Entry> bounce;
    for (const auto& e : list)
        if (e.label == "Bounce Mix..." || e.label == "Bounce Mix\u2026") bounce.push_back(e);
    ASSERT_EQ(bounce.size(), 1u);
    EXPECT_EQ(bounce[0], (Entry{"file.bounce_mix", "Bounce Mix...", "File", "Cmd+Alt+B"}));
    ASSERT_NE(find(list, "ui.new_tracks_dialog"), nullptr) << "its label is the palette's only New Tracks";
}

// The palette's picks take the menu's dialog-first step; the Enter that picks a
// row does not also confirm the dialog it opened, drawn later in the frame.
TEST(PaletteWindow, DialogCommandsOpenTheirDialogAndWaitForIt) {
    struct Case {
        const char* query;
        const char* id;
        DialogKind kind;
    };
    const Case cases[] = {
        {"New Tracks", "ui.new_tracks_dialog", DialogKind::NewTracks},
        {"Bounce Mix", "file.bounce_mix", DialogKind::Bounce},
    };
    // Each case gets a new fixture, so an open dialog or recorded call from one cannot affect the
    // next.
    for (const auto& c : cases) {
        PaletteFixture f;
        const auto tracks = f.session().tracks.size();
        // Replaces the fixture's frame(), which draws no dialogs. Palette and dialogs must share
        // one frame here, in this order, for the same Enter to be within reach of both.
        auto frame = [&] {
            f.h.frame([&](imx::Ui& ui) {
                palette::show(*f.app, ui.ctx(), false);
                dialogs::show(*f.app, ui.ctx());
            });
        };
        f.app->ui_state.show_search = true;
        frame();
        frame();
        f.h.push(imx::event::Text{c.query});
        frame();
        ASSERT_EQ(palette::results(c.query).at(0).second.id, c.id) << c.query;
        f.h.key(Key::Enter, true);
        f.h.key(Key::Enter, false);
        // The first frame picks the row; the other two give the dialog time to act on a leftover
        // Enter. That would show as a closed dialog, an engine call or a changed track count.
        frame();
        frame();
        frame();
        EXPECT_FALSE(f.app->ui_state.show_search) << c.query;
        ASSERT_TRUE(f.app->dialogs.dialog.has_value()) << c.query << ": the dialog waits for its own confirmation";
        EXPECT_EQ(kind_of(*f.app->dialogs.dialog), c.kind) << c.query;
        // The streamed message is evaluated only when the check fails, so at(0) does not throw on
        // the empty list of a passing run.
        EXPECT_TRUE(f.port->calls.empty()) << c.query << " ran " << f.port->calls.at(0).id;
        EXPECT_EQ(f.session().tracks.size(), tracks);
    }
}

}  // namespace
}  // namespace quorvane::gui
