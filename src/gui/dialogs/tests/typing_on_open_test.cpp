// Every dialog with a value or text field, opened each way a user opens one,
// with the value typed straight after the opening gesture and Return, all
// queued at once as a fast typist or a slow frame leaves them: the command
// gets what was typed. The same for the dialog-like places that open for
// typing: the operation windows an ellipsis item opens, the preset name and
// the bus searches of the menus. The frames take the events in the pieces the window
// hands over (`Context::frame_share`), so a gesture and the keys after it
// fall into the frames they would in the running program.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <nlohmann/json.hpp>

#include "gui/commands/menus.h"
#include "gui/commands/shortcuts.h"
#include "gui/dialogs/dialogs.h"
#include "gui/event_operations/event_operations.h"
#include "gui/mix_window/mix_window.h"
#include "gui/shell/app.h"
#include "gui/side_and_floating_panels/panels.h"
#include "gui/widgets/widgets.h"
#include "gui/tests/app_fakes.h"
#include "gui/tests/dialog_fixture.h"
#include "imx/keys.h"
#include "support/temp_dir.h"

namespace quorvane::gui {
namespace {

using testing::DialogFixture;
using testing::Env;
using testing::type_keys;
using J = json::Value;
using imx::Key;
using imx::Role;

// How the dialog comes up.
enum class Way {
    Key,           // a key handled before the dialogs are drawn, as the shortcut step does
    Pointer,       // a click on a widget of our own layer (a ruler, a track name)
    // A click on a toolkit button or menu row (a panel's button, a menu
    // item): it acts at the release, which the toolkit sees a frame late when
    // press and release came in one frame.
    ToolkitClick,
};

constexpr Way kWays[] = {Way::Key, Way::Pointer, Way::ToolkitClick};

const char* way_name(Way w) {
    switch (w) {
    case Way::Key: return "key";
    case Way::Pointer: return "pointer";
    case Way::ToolkitClick: return "toolkit click";
    }
    return "?";
}

constexpr imx::Vec2 kOpener{60.0f, 25.0f};

struct ShellFixture : DialogFixture {
    test::TempDir dir{"quorvane-typing-on-open"};
    // Proposed paths lie in the temporary folder: nothing reaches the real home.
    Env env{dir.path().c_str(), nullptr};
    std::function<void(QuorvaneApp&)> open;
    Way way = Way::Key;
    bool with_menu_bar = false;
    // Windows drawn between the menu bar and the dialogs, as the shell's overlays are.
    std::function<void(QuorvaneApp&, imx::Ui&)> windows;

    ShellFixture() {
        h.set_trickle(true);
        // Nothing runs for real: the parameters are what is checked.
        for (const char* id : {"track.new", "session.new", "file.bounce_mix", "file.score_setup", "track.group",
                               "track.rename", "clip.rename", "edit.repeat", "edit.shift", "event.quantize",
                               "event.transpose", "event.tempo", "session.save_as", "session.open",
                               "file.import_audio", "file.export_midi", "file.export_clips"})
            port->answers.emplace(id, J::object());
    }
    std::string at(const std::string& name) const { return (dir / name).string(); }

    // The shell's order: shortcuts, the menu bar and the windows, the dialogs last.
    void shell_frame() {
        h.frame([&](imx::Ui& ui) {
            imx::Context& ctx = ui.ctx();
            shortcuts::handle(*app, ctx);
            if (with_menu_bar) menus::menu_bar(*app, ui, false);
            if (open) {
                switch (way) {
                case Way::Key:
                    if (ctx.input().key_pressed(Key::F19)) open(*app);
                    break;
                case Way::Pointer:
                    if (ui.interact({{10.0f, 10.0f}, {110.0f, 40.0f}}, imx::Id::of("opener"), imx::Sense::clicks()).clicked)
                        open(*app);
                    break;
                case Way::ToolkitClick:
                    ImGui::SetCursorScreenPos({10.0f, 10.0f});
                    if (ImGui::Button("opener", {100.0f, 30.0f})) open(*app);
                    break;
                }
            }
            if (windows) windows(*app, ui);
            dialogs::show(*app, ctx);
            if (app->raise.end_frame()) ctx.request_discard("a window was chosen again after it was drawn");
        });
    }
    void click_at(imx::Vec2 p) {
        h.move_to(p);
        drain();
        h.press(p);
        drain();
        h.release(p);
        drain();
    }
    void drain() {
        for (int i = 0; i < 200 && h.queued() > 0; ++i) shell_frame();
        shell_frame();
        shell_frame();
    }
    // The gesture, the text and Return, all queued before the next frame.
    void open_and_type(const std::string& text) {
        h.move_to(kOpener);
        drain();
        if (way == Way::Key) {
            h.key(Key::F19, true);
            h.key(Key::F19, false);
        } else {
            h.press(kOpener);
            h.release(kOpener);
        }
        type_keys(h, text);
        h.key(Key::Enter, true);
        h.key(Key::Enter, false);
        drain();
    }
};

struct Row {
    const char* name;
    std::function<void(ShellFixture&, QuorvaneApp&)> open;
    const char* command;
    // What is typed; "{dir}" stands for the temporary folder.
    std::string typed;
    // The member of the parameters that carries the value, and what it must be.
    std::function<J(const J&)> pick;
    std::function<J(ShellFixture&)> expected;
};

std::string in_dir(ShellFixture& f, const std::string& text) {
    const std::string mark = "{dir}";
    if (!text.starts_with(mark)) return text;
    return f.dir.path().string() + text.substr(mark.size());
}

auto member(const char* key) {
    return [key](const J& p) { return p.contains(key) ? p[key] : J(); };
}
auto value(J v) {
    return [v](ShellFixture&) { return v; };
}
auto command(const char* id) {
    return [id](ShellFixture&, QuorvaneApp& app) { ASSERT_TRUE(app.dialogs.open_for_command(*app.engine, id)) << id; };
}

std::vector<Row> rows() {
    return {
        {"New Tracks (count)", command("track.new"), "track.new", "3", member("count"), value(J(3))},
        {"New Session (name)", command("session.new"), "session.new", "typed", member("name"), value(J("typed"))},
        {"Bounce Mix (file)", command("file.bounce_mix"), "file.bounce_mix", "{dir}/mix", member("path"),
         [](ShellFixture& f) { return J(f.at("mix.wav")); }},
        {"Score Setup (title)", command("file.score_setup"), "file.score_setup", "typed", member("title"),
         value(J("typed"))},
        {"Create Group (name)", command("track.group"), "track.group", "typed", member("name"), value(J("typed"))},
        {"Rename Track",
         [](ShellFixture& f, QuorvaneApp& app) { app.dialogs.dialog = RenameTrack{f.add_track(), "Old name"}; },
         "track.rename", "typed", member("name"), value(J("typed"))},
        {"Rename Clip", [](ShellFixture&, QuorvaneApp& app) { app.dialogs.dialog = RenameClip{model::ClipId{7}, "Old"}; },
         "clip.rename", "typed", member("name"), value(J("typed"))},
        {"Repeat", command("edit.repeat"), "edit.repeat", "7", member("count"), value(J(7.0))},
        {"Shift", command("edit.shift"), "edit.shift", "7", [](const J& p) { return p["by"]["seconds"]; },
         value(J(7.0))},
        {"Quantize", command("event.quantize"), "event.quantize", "7", member("strength"), value(J(7.0))},
        {"Transpose", command("event.transpose"), "event.transpose", "7", member("semitones"), value(J(7.0))},
        {"Tempo Change", [](ShellFixture&, QuorvaneApp& app) { app.dialogs.dialog = TempoChange{0, 120.0}; },
         "event.tempo", "96", member("bpm"), value(J(96.0))},
        {"Save Session As", command("session.save_as"), "session.save_as", "{dir}/typed.swexel", member("path"),
         [](ShellFixture& f) { return J(f.at("typed.swexel")); }},
        {"Open Session", command("session.open"), "session.open", "{dir}/typed.swexel", member("path"),
         [](ShellFixture& f) { return J(f.at("typed.swexel")); }},
        {"Import Audio", command("file.import_audio"), "file.import_audio", "{dir}/typed.wav", member("path"),
         [](ShellFixture& f) { return J(f.at("typed.wav")); }},
        {"Export MIDI", command("file.export_midi"), "file.export_midi", "{dir}/typed.mid", member("path"),
         [](ShellFixture& f) { return J(f.at("typed.mid")); }},
        {"Export Clips (folder)", command("file.export_clips"), "file.export_clips", "{dir}/clips", member("dir"),
         [](ShellFixture& f) { return J(f.at("clips")); }},
    };
}

// The table: every dialog with a field × every way of opening it.
TEST(TypingOnOpen, EveryDialogTakesWhatIsTypedRightAfterItOpens) {
    for (const Row& row : rows()) {
        for (const Way way : kWays) {
            SCOPED_TRACE(fmt::format("{}, opened by {}", row.name, way_name(way)));
            ShellFixture f;
            f.way = way;
            f.open = [&](QuorvaneApp& app) { row.open(f, app); };
            f.open_and_type(in_dir(f, row.typed));
            // Every combination reports: a key that reached the shortcuts
            // runs a command of its own.
            EXPECT_EQ(f.port->ids(), std::vector<std::string>{row.command});
            EXPECT_FALSE(f.is_open());
            if (f.port->calls.empty() || f.port->calls.back().id != row.command) continue;
            EXPECT_EQ(row.pick(f.port->calls.back().params), row.expected(f)) << f.port->calls.back().params.dump();
        }
    }
}

// Dialogs opened through the program's own steps rather than a stand-in
// opener: Alt+R from the shortcut table, a row of the in-window menu bar, and
// the Save button of the unsaved-changes prompt, each followed at once by the
// typing.
TEST(TypingOnOpen, ShortcutMenuRowAndThePromptsSaveButton) {
    {
        SCOPED_TRACE("Alt+R, 1, Return");
        ShellFixture f;
        constexpr imx::Modifiers kAlt{true, false, false, false, false};
        f.h.key(Key::R, true, kAlt);
        f.h.key(Key::R, false, kAlt);
        type_keys(f.h, "1");
        f.h.key(Key::Enter, true);
        f.h.key(Key::Enter, false);
        f.drain();
        ASSERT_EQ(f.port->ids(), std::vector<std::string>{"edit.repeat"});
        EXPECT_EQ(f.port->calls[0].params, (J{{"count", 1.0}}));
    }
    {
        SCOPED_TRACE("File > Save Session As…, a path, Return");
        ShellFixture f;
        f.with_menu_bar = true;
        f.drain();
        f.click_at(f.DialogFixture::at(Role::Menu, "File"));
        const auto* item = f.h.node(Role::MenuItem, "Save Session As...");
        ASSERT_NE(item, nullptr) << fmt::format("{}", fmt::join(f.h.names(Role::MenuItem), ", "));
        const imx::Vec2 p = item->bounds.center();
        f.h.move_to(p);
        f.drain();
        f.h.press(p);
        f.h.release(p);
        type_keys(f.h, f.at("menu.swexel"));
        f.h.key(Key::Enter, true);
        f.h.key(Key::Enter, false);
        f.drain();
        ASSERT_EQ(f.port->ids(), std::vector<std::string>{"session.save_as"});
        EXPECT_EQ(f.port->calls[0].params, (J{{"path", f.at("menu.swexel")}}));
    }
    {
        SCOPED_TRACE("the prompt's Save, a path, Return");
        ShellFixture f;
        f.port->answers.erase("session.save_as");  // saved for real, so the waiting command runs
        f.port->answers.emplace("session.close", J::object());
        ASSERT_TRUE(f.app->engine->execute("track.new", J{{"name", "Zither"}}));
        ASSERT_TRUE(dialogs::ask_to_save(*f.app, "session.close", J::object()));
        f.drain();
        const imx::Vec2 p = f.DialogFixture::at(Role::Button, "Save");
        f.h.move_to(p);
        f.drain();
        f.h.press(p);
        f.h.release(p);
        const std::string saved = f.at("from prompt.swexel");
        type_keys(f.h, saved);
        f.h.key(Key::Enter, true);
        f.h.key(Key::Enter, false);
        f.drain();
        ASSERT_EQ(f.port->ids(), (std::vector<std::string>{"session.save_as", "session.close"}));
        EXPECT_EQ(f.port->calls[0].params, (J{{"path", saved}}));
        EXPECT_TRUE(std::filesystem::exists(saved)) << saved;
    }
}

// The operation windows that an ellipsis item opens on its operation, each
// way: the value typed at once lands in the window's field (Return ends the
// typing there; Apply stays a click) and no key reaches the shortcuts.
TEST(TypingOnOpen, OperationWindowsTakeTheValueTypedAsTheyOpen) {
    using event_operations::OpsState;
    struct OpsRow {
        const char* command;
        std::string typed;
        std::function<double(const OpsState&)> value;
        double expected;
    };
    const OpsRow ops_rows[] = {
        {"event.meter", "7", [](const OpsState& s) { return double(s.meter_numerator); }, 7.0},
        {"event.insert_time", "12", [](const OpsState& s) { return s.insert_seconds; }, 12.0},
        {"event.tempo_linear", "96", [](const OpsState& s) { return s.tempo_start_bpm; }, 96.0},
        {"event.change_velocity", "25", [](const OpsState& s) { return double(s.velocity_add); }, 25.0},
    };
    const auto draw_ops = [](QuorvaneApp& app, imx::Ui& ui) { event_operations::show(app, ui.ctx()); };
    for (const OpsRow& row : ops_rows) {
        for (const Way way : kWays) {
            SCOPED_TRACE(fmt::format("{}, opened by {}", row.command, way_name(way)));
            ShellFixture f;
            f.way = way;
            f.windows = draw_ops;
            f.open = [&](QuorvaneApp& app) { ASSERT_TRUE(menus::open_ops_window(app, row.command)); };
            f.open_and_type(row.typed);
            EXPECT_EQ(row.value(f.app->ops), row.expected);
            EXPECT_EQ(f.port->ids(), std::vector<std::string>{});
        }
    }
    {
        SCOPED_TRACE("Time Operations open on Insert Time, then Change Meter... from a key");
        ShellFixture f;
        f.windows = draw_ops;
        ASSERT_TRUE(menus::open_ops_window(*f.app, "event.insert_time"));
        f.drain();
        f.open = [](QuorvaneApp& app) { ASSERT_TRUE(menus::open_ops_window(app, "event.meter")); };
        f.open_and_type("5");
        EXPECT_EQ(f.app->ops.meter_numerator, 5u);
        EXPECT_EQ(f.app->ops.insert_seconds, OpsState{}.insert_seconds);
        EXPECT_EQ(f.port->ids(), std::vector<std::string>{});
    }
}

// Where `title` stands in the toolkit's back-to-front order of windows; -1
// when it is not there.
int depth_of(imx::Harness& h, const char* title) {
    ImGui::SetCurrentContext(h.ctx().imgui());
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    for (int i = 0; i < g.Windows.Size; ++i)
        if (std::string_view(g.Windows[i]->Name) == title) return i;
    return -1;
}

// An operation window already open on its operation but hidden under another
// window at the same spot, chosen again each way (the window's own item, or
// the ellipsis item of the operation it shows), with the value typed at once
// and Return: the window comes to the front and its field takes every key.
// None reaches the shortcuts, where "-" would nudge the selected clip and
// Return add a memory location.
TEST(TypingOnOpen, AnOpenOperationWindowChosenAgainComesUpAndTakesTheValue) {
    using event_operations::OpsState;
    const auto item = [](const char* command, const char* path) {
        return [=](QuorvaneApp& app) { menus::invoke_menu(app, command, path); };
    };
    struct AgainRow {
        const char* title;
        const char* before;  // the item that opened it on its operation
        std::function<void(QuorvaneApp&)> choose;
        std::string typed;
        std::function<double(const OpsState&)> value;
        double expected;
    };
    const AgainRow again_rows[] = {
        {"Tempo Operations", "event.tempo_linear",
         item("window.tempo_ops", "Event > Tempo Operations > Tempo Operations Window"), "96",
         [](const OpsState& s) { return s.tempo_start_bpm; }, 96.0},
        {"MIDI Operations", "event.change_velocity",
         item("event.change_velocity", "Event > MIDI Operations > Change Velocity..."), "-20",
         [](const OpsState& s) { return double(s.velocity_add); }, -20.0},
        {"MIDI Operations", "event.change_velocity",
         item("window.midi_ops", "Event > MIDI Operations > MIDI Operations Window"), "-20",
         [](const OpsState& s) { return double(s.velocity_add); }, -20.0},
        {"Time Operations", "event.insert_time", item("event.insert_time", "Event > Time Operations > Insert Time..."),
         "12", [](const OpsState& s) { return s.insert_seconds; }, 12.0},
    };
    for (const AgainRow& row : again_rows) {
        for (const Way way : kWays) {
            SCOPED_TRACE(fmt::format("{} after {}, chosen again by {}", row.title, row.before, way_name(way)));
            ShellFixture f;
            f.way = way;
            // A plain window laid exactly over the operation window, brought
            // to the front once.
            bool cover_to_front = false;
            f.windows = [&](QuorvaneApp& app, imx::Ui& ui) {
                event_operations::show(app, ui.ctx());
                const ImGuiWindow* under = ImGui::FindWindowByName(row.title);
                if (under == nullptr) return;
                ImGui::SetNextWindowPos(under->Pos);
                ImGui::SetNextWindowSize(under->Size);
                if (std::exchange(cover_to_front, false)) ImGui::SetNextWindowFocus();
                ImGui::Begin("Cover");
                ImGui::TextUnformatted("over the operation window");
                ImGui::End();
            };
            ASSERT_TRUE(menus::open_ops_window(*f.app, row.before));
            f.drain();
            cover_to_front = true;
            f.drain();
            ASSERT_LT(depth_of(f.h, row.title), depth_of(f.h, "Cover")) << "the window starts hidden";

            f.open = row.choose;
            f.open_and_type(row.typed);
            EXPECT_GT(depth_of(f.h, row.title), depth_of(f.h, "Cover")) << "the window comes to the front";
            EXPECT_EQ(row.value(f.app->ops), row.expected);
            EXPECT_EQ(f.port->ids(), std::vector<std::string>{});
        }
    }
}

// Menus with a field, opened by a click with the text typed straight after:
// the plug-in window's preset name (its text selected, so typing replaces it)
// and the bus search of a send slot and of a strip's output selector.
TEST(TypingOnOpen, MenuFieldsTakeWhatIsTypedAsTheMenuOpens) {
    {
        SCOPED_TRACE("Presets, a name");
        ShellFixture f;
        f.app->presets_dir = f.dir.path();
        const model::TrackId kick = f.add_track();
        model::Insert insert;
        insert.plugin = "eq_7band";
        insert.preset = "<factory default>";
        f.track(kick).mixer.inserts[0] = std::move(insert);
        f.app->ui_state.plugin_windows = {{kick.value, 0}};
        f.windows = [](QuorvaneApp& app, imx::Ui& ui) { side_and_floating_panels::floating(app, ui.ctx()); };
        f.drain();
        const imx::Vec2 p = f.DialogFixture::at(Role::Button, "Presets \u25be");
        f.h.move_to(p);
        f.drain();
        f.h.press(p);
        f.h.release(p);
        type_keys(f.h, "kick");
        f.drain();
        ASSERT_NE(f.h.node(Role::Button, "<factory default>"), nullptr) << "the menu is open";
        ImGui::SetCurrentContext(f.h.ctx().imgui());
        const std::string* name =
            f.h.ctx().temp().get<std::string>(imx::Id::of("preset_name").with(kick.value).with(std::uint64_t{0}));
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(*name, "kick");
        EXPECT_EQ(f.port->ids(), std::vector<std::string>{});
    }
    const imx::Rect kField{{200.0f, 100.0f}, {300.0f, 115.0f}};
    struct BusRow {
        const char* name;
        std::function<void(QuorvaneApp&, imx::Ui&, model::TrackId)> draw;
        std::function<imx::Id(model::TrackId)> search;
    };
    const BusRow bus_rows[] = {
        {"an empty send slot",
         [=](QuorvaneApp& app, imx::Ui& ui, model::TrackId t) {
             const engine::Snapshot snap = app.engine->snapshot();
             for (const auto& track : snap->tracks)
                 if (track->id == t) mix_window::send_slot(app, ui, *track, 0, kField);
         },
         [](model::TrackId t) { return imx::Id::of("send-bus-search").with(t.value).with(std::size_t{0}); }},
        {"an output selector",
         [=](QuorvaneApp& app, imx::Ui& ui, model::TrackId t) {
             const imx::Response r = ui.interact(kField, imx::Id::of("output-field"), imx::Sense::clicks());
             widgets::field_popup(ui, r, [&](imx::Ui& menu) { mix_window::route_menu(app, menu, t, false); });
         },
         [](model::TrackId t) { return imx::Id::of("route-bus-search").with(t.value).with(false); }},
    };
    for (const BusRow& row : bus_rows) {
        SCOPED_TRACE(row.name);
        ShellFixture f;
        const model::TrackId snare = f.add_track();
        f.session().add_bus("FX Verb", model::ChannelFormat::Stereo);
        f.session().add_bus("Drums", model::ChannelFormat::Stereo);
        f.windows = [&](QuorvaneApp& app, imx::Ui& ui) { row.draw(app, ui, snare); };
        f.drain();
        const imx::Vec2 p = kField.center();
        f.h.move_to(p);
        f.drain();
        f.h.press(p);
        f.h.release(p);
        type_keys(f.h, "dr");
        f.drain();
        ASSERT_NE(f.h.node(Role::MenuItem, "new bus..."), nullptr) << "the menu is open";
        const std::string* search = f.h.ctx().temp().get<std::string>(row.search(snare));
        ASSERT_NE(search, nullptr);
        EXPECT_EQ(*search, "dr");
        EXPECT_NE(f.h.node(Role::MenuItem, "Drums"), nullptr);
        EXPECT_EQ(f.h.node(Role::MenuItem, "FX Verb"), nullptr);
        EXPECT_EQ(f.port->ids(), std::vector<std::string>{});
    }
}

}  // namespace
}  // namespace quorvane::gui
