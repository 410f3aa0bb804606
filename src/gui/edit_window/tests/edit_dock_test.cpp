// The Edit window's docking area drawn headless: the timeline as the document
// view with the default workspace's panels around it, the panels that follow
// their flags, and a file dragged from the clip list onto a lane.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "gui/shell/app.h"
#include "gui/layout/docking_area.h"
#include "gui/edit_window/edit_window.h"
#include "gui/side_and_floating_panels/panels.h"
#include "gui/tests/app_fakes.h"
#include "gui/look/theme.h"
#include "imx/harness.h"
#include "model/session.h"
#include "model/source.h"

namespace quorvane::gui {
namespace {

namespace ew = edit_window;
using docking::Panel;
using testing::AppFixture;

constexpr imx::Rect kArea{{0.0f, 0.0f}, {1200.0f, 700.0f}};
// What the toolbar (78) above and the status line and panel tabs (22 each)
// below leave of kArea.
constexpr imx::Rect kDock{{0.0f, 78.0f}, {1200.0f, 656.0f}};

struct DockFixture {
    DockFixture() {
        theme::LIGHT_THEME = false;
        f.app->fonts_ready = true;
    }
    model::Session& session() { return f.session(); }
    void frame() {
        h.frame([&](imx::Ui& ui) { ew::show(*f.app, ui, kArea); });
    }
    void frames(int n) {
        for (int i = 0; i < n; ++i) frame();
    }
    // The side panels as the program draws them.
    void wire_panels() {
        auto& b = f.app->panel_bodies;
        b[static_cast<std::size_t>(Panel::Tracks)] = [](QuorvaneApp& a, imx::Ui& ui, bool) {
            side_and_floating_panels::tracks_and_groups(a, ui);
        };
        b[static_cast<std::size_t>(Panel::Clips)] = [](QuorvaneApp& a, imx::Ui& ui, bool) { side_and_floating_panels::clip_list(a, ui); };
        b[static_cast<std::size_t>(Panel::Memory)] = [](QuorvaneApp& a, imx::Ui& ui, bool) {
            side_and_floating_panels::memory_locations(a, ui);
        };
        b[static_cast<std::size_t>(Panel::History)] = [](QuorvaneApp& a, imx::Ui& ui, bool) {
            side_and_floating_panels::undo_history(a, ui);
        };
    }
    // Records where each panel's body was laid out.
    void record_bodies() {
        for (std::size_t i = 0; i < docking::Panel::kCount; ++i)
            f.app->panel_bodies[i] = [this, i](QuorvaneApp&, imx::Ui& ui, bool) {
                bodies.emplace_back(docking::kAllPanels[i], ui.available_rect());
            };
    }
    std::optional<imx::Rect> body(Panel p) const {
        for (const auto& [panel, rect] : bodies)
            if (panel == p) return rect;
        return std::nullopt;
    }
    EditLayout& layout() { return f.app->edit_window.layout; }

    AppFixture f;
    imx::Harness h{{1400.0f, 900.0f}};
    std::vector<std::pair<Panel, imx::Rect>> bodies;
};

TEST(EditDock, TheTimelineIsLaidOutInTheDocumentView) {
    struct Case {
        const char* name;
        bool tracks, clips, midi;
        imx::Rect canvas;
    };
    // The default splits: Tracks 168 on the left, Clips 230 on the right, the
    // MIDI editor 346 below (cut down to keep the document view's 240 points),
    // 4-point dividers between.
    const Case cases[] = {
        {"default", true, true, false, {{172.0f, 78.0f}, {966.0f, 656.0f}}},
        {"document view alone", false, false, false, kDock},
        {"tracks only", true, false, false, {{172.0f, 78.0f}, {1200.0f, 656.0f}}},
        {"MIDI editor below", false, false, true, {{0.0f, 78.0f}, {1200.0f, 318.0f}}},
    };
    for (const Case& c : cases) {
        DockFixture d;
        d.record_bodies();
        d.f.add_track();
        UiState& s = d.f.app->ui_state;
        s.show_tracks_list = c.tracks;
        s.show_clip_list = c.clips;
        s.show_midi_editor = c.midi;
        d.bodies.clear();
        d.frame();
        const auto canvas = d.body(Panel::Canvas);
        ASSERT_TRUE(canvas) << c.name;
        EXPECT_EQ(*canvas, c.canvas) << c.name;
        EXPECT_EQ(d.body(Panel::Tracks).has_value(), c.tracks) << c.name;
        EXPECT_EQ(d.body(Panel::Clips).has_value(), c.clips) << c.name;

        // The timeline and rows are those of the main area drawn alone in the
        // document view's rectangle.
        const EditLayout docked = d.layout();
        DockFixture alone;
        alone.f.add_track();
        alone.h.frame([&](imx::Ui& ui) { ew::main_area_content(*alone.f.app, ui, *canvas); });
        EXPECT_EQ(docked.timeline, alone.layout().timeline) << c.name;
        ASSERT_EQ(docked.rows.size(), 1u) << c.name;
        EXPECT_EQ(docked.rows[0].rect, alone.layout().rows[0].rect) << c.name;
        EXPECT_EQ(docked.timeline.min.x, canvas->min.x + 236.0f) << c.name;
        EXPECT_EQ(docked.timeline.max.x, canvas->max.x - 12.0f) << c.name;
        EXPECT_EQ(docked.timeline.max.y, canvas->max.y - 14.0f) << c.name;

        if (c.midi) {
            const imx::Rect* midi = d.h.ctx().temp().get<imx::Rect>(docking::kMidiBodyKey);
            ASSERT_NE(midi, nullptr) << c.name;
            // Below the divider and the MIDI editor's tab strip.
            EXPECT_EQ(*midi, (imx::Rect{{0.0f, 322.0f + 26.0f}, {1200.0f, 656.0f}})) << c.name;
        }
    }
}

TEST(EditDock, PanelFlagsTabsAndLayoutAgree) {
    DockFixture d;
    d.wire_panels();
    UiState& s = d.f.app->ui_state;
    ASSERT_TRUE(d.f.app->run("markers.add", json::Value({{"name", "Verse"}})));
    d.frames(2);
    // The stored default keeps Memory and History floating; their flags are
    // off, so the frame closes them.
    EXPECT_FALSE(s.docking.layout.contains(Panel::Memory));
    EXPECT_FALSE(s.docking.layout.contains(Panel::History));
    const std::vector<std::string> history = d.f.app->engine->undo_history();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(d.h.node(imx::Role::TextInput, "Verse"), nullptr);
    EXPECT_EQ(d.h.node(imx::Role::Button, "1  " + history[0]), nullptr);

    // The panel tabs' commands open them where the workspace keeps them.
    for (const char* cmd : {"window.memory_locations", "window.undo_history"})
        ASSERT_TRUE(d.f.app->run(cmd, json::Value::object())) << cmd;
    d.frames(2);
    EXPECT_TRUE(s.show_memory_locations);
    EXPECT_TRUE(s.show_undo_history);
    ASSERT_EQ(s.docking.layout.floating.size(), 2u);
    EXPECT_EQ(s.docking.layout.floating[0].rect, (wexel_ui::Rect{160, 120, 480, 280}));
    EXPECT_NE(d.h.node(imx::Role::TextInput, "Verse"), nullptr) << "the memory location's row";
    EXPECT_NE(d.h.node(imx::Role::Button, "1  " + history[0]), nullptr) << "the undo step's row";
    // The tab is drawn lit (white text on the accent).
    bool lit = false;
    for (const auto& sh : d.h.shapes())
        if (sh.kind == imx::Shape::Kind::Text && sh.text == "UNDO HISTORY")
            lit = sh.color == imx::Color32::from_rgb(255, 255, 255);
    EXPECT_TRUE(lit);

    // Closing a panel in the layout turns its flag off, and the clip list's
    // flag hides it.
    ASSERT_TRUE(d.f.app->run("ui.dock", json::Value({{"operation", "close"}, {"panel", "history"}})));
    EXPECT_FALSE(s.show_undo_history);
    ASSERT_NE(d.h.node(imx::Role::TextInput, "\U0001F50D Find clips"), nullptr) << "the clip list is docked";
    ASSERT_TRUE(d.f.app->run("window.clip_list", json::Value::object()));
    EXPECT_FALSE(s.show_clip_list);
    d.frames(2);
    EXPECT_EQ(d.h.node(imx::Role::TextInput, "\U0001F50D Find clips"), nullptr);
    EXPECT_FALSE(s.docking.layout.contains(Panel::Clips));
    EXPECT_FALSE(s.docking.layout.contains(Panel::History));
    EXPECT_EQ(d.h.node(imx::Role::Button, "1  " + history[0]), nullptr);
    EXPECT_EQ(d.layout().timeline.max.x, 1200.0f - 12.0f) << "the timeline takes the clip list's room";
}

TEST(EditDock, AFileDraggedFromTheClipListOntoALaneIsPlacedInOneUndoStep) {
    DockFixture d;
    d.wire_panels();
    model::Session& s = d.session();
    s.edit.edit_mode = model::EditMode::Slip;
    model::Source src;
    src.id = model::SourceId{s.next_id++};
    src.name = "Vox";
    src.channels = 2;
    src.frames = 48000;
    s.sources.mut().push_back(src);
    const model::TrackId t = d.f.add_track();
    d.frames(2);
    const imx::AccessNode* row = d.h.node(imx::Role::Button, "Vox (2ch)");
    ASSERT_NE(row, nullptr);
    ASSERT_EQ(d.layout().rows.size(), 1u);
    const imx::Rect lane = d.layout().rows[0].rect;
    const imx::Vec2 from = row->bounds.center();
    const imx::Vec2 to{d.layout().timeline.min.x + 150.0f, lane.min.y + 40.0f};
    const std::size_t steps = d.f.app->engine->undo_history().size();

    d.h.move_to(from);
    d.frame();
    d.h.press(from);
    d.frame();
    for (int i = 1; i <= 4; ++i) {
        d.h.move_to(from + (to - from) * (static_cast<float>(i) / 4.0f));
        d.frame();
    }
    ASSERT_TRUE(d.f.app->edit_window.drag_source) << "the row's drag carries the file";
    d.h.release(to);
    d.frames(3);

    EXPECT_FALSE(d.f.app->edit_window.drag_source);
    const auto placed = d.f.port->calls_of("clip.place_source");
    ASSERT_EQ(placed.size(), 1u);
    const auto& zoom = d.session().edit.zoom;
    const std::int64_t at = ew::sample_at(to.x, d.layout().timeline.min.x, zoom.scroll, zoom.samples_per_px);
    EXPECT_EQ(placed[0].params, json::Value({{"source", src.id.value}, {"track", t.value}, {"at", at}}));
    const model::Track* track = d.session().track(t);
    ASSERT_NE(track, nullptr);
    ASSERT_EQ(track->active()->clips.size(), 1u);
    EXPECT_EQ(track->active()->clips[0].start, at);
    EXPECT_EQ(track->active()->clips[0].length, 48000);
    EXPECT_EQ(d.f.app->engine->undo_history().size(), steps + 1);
}

}  // namespace
}  // namespace quorvane::gui
