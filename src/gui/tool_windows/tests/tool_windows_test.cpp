// The auxiliary tool windows driven through a headless toolkit: the frame's
// order, sizes and open flags, the health report, the automation switches,
// the clip effects target and gesture, the palette and window configurations,
// with commands observed at the command seam and run on a real engine.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <nlohmann/json.hpp>

#include "gui/shell/app.h"
#include "gui/tests/app_fakes.h"
#include "gui/tool_windows/tool_windows.h"
#include "imx/harness.h"
#include "model/session.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace quorvane::gui {
namespace {

using testing::AppFixture;
using J = json::Value;

J parse(std::string_view text) { return J::parse(text); }

// Out of line: g++ 12 warns falsely about the event variant's move when it is
// built inside long test bodies.
[[gnu::noinline]] void send(imx::Harness& h, imx::Event e) { h.push(std::move(e)); }

// Tests on this fixture change app state between frames, draw, then look at three things: the
// accessibility nodes, ImGui's own window records, and the commands noted by the fake port.
// Nothing is drawn until a test calls frame(), so a flag set directly has no visible effect before
// that.
struct WindowsFixture : AppFixture {
    imx::Harness h{{1400.0f, 900.0f}};

    WindowsFixture() { h.ctx().set_recording(true); }
    void frame() {
        h.frame([&](imx::Ui& ui) { tool_windows::show(*app, ui.ctx()); });
    }
    void frames(int n) {
        for (int i = 0; i < n; ++i) frame();
    }
    bool has_label(std::string_view text) { return h.node(imx::Role::Label, text) != nullptr; }
    // Returns the node's centre as last drawn, so a frame must have run since the layout changed.
    // A missing node records a failure without stopping the test; the caller then goes on with a
    // default point, and later failures may just follow from this one.
    imx::Vec2 at(imx::Role role, std::string_view name) {
        const auto* n = h.node(role, name);
        EXPECT_NE(n, nullptr) << name;
        return n ? n->bounds.center() : imx::Vec2{};
    }
    // Takes four frames: pointer move, press, release, and one with the modifiers let go. Move,
    // press and release need separate frames because an ImGui button must be hovered before it is
    // pressed and fires by default on release. The modifiers are held until the release has been
    // handled, then dropped so they don't leak into the next click. Tests that count per-frame
    // effects must reckon with these four frames.
    void click_at(imx::Vec2 p, imx::Modifiers mods = {}) {
        h.hold(mods);
        send(h, imx::event::PointerMoved{p});
        frame();
        send(h, imx::event::PointerButton{p, imx::PointerButton::Primary, true, mods});
        frame();
        send(h, imx::event::PointerButton{p, imx::PointerButton::Primary, false, mods});
        frame();
        h.hold({});
        frame();
    }
    void click(imx::Role role, std::string_view name, imx::Modifiers mods = {}) { click_at(at(role, name), mods); }
    // Makes the harness's context current first, because ImGui's window lookup and style getters
    // work on a global context. Returns null for a window that was never begun. A window drawn
    // earlier is still found after it closes, so finding one doesn't prove it is open; check
    // Active for that. ImGui owns the result.
    ImGuiWindow* window(std::string_view title) {
        ImGui::SetCurrentContext(h.ctx().imgui());
        return ImGui::FindWindowByName(std::string(title).c_str());
    }
    // The centre of a window's close button in the title bar.
    imx::Vec2 close_button(std::string_view title) {
        // This lookup also sets the ImGui context that the style and font calls below read, so it
        // has to come first.
        ImGuiWindow* w = window(title);
        EXPECT_NE(w, nullptr) << title;
        if (w == nullptr) return {};
        const ImGuiStyle& st = ImGui::GetStyle();
        const float font = ImGui::GetFontSize();
        const ImRect bar = w->TitleBarRect();
        // Measured from the right end of the title bar: three horizontal paddings plus half the
        // font size. With padding 4 by 3 and a font size of 13, the point is 8 + 6.5 + 4 = 18.5
        // left of the bar's right edge and 3 + 6.5 = 9.5 below its top. It depends on the current
        // style, so compute it after the window has been drawn.
        return {bar.Max.x - st.FramePadding.x * 2.0f - font * 0.5f - st.FramePadding.x,
                bar.Min.y + st.FramePadding.y + font * 0.5f};
    }
    // Counts from the start of the test, or from the last time the test cleared the port's calls.
    std::size_t queries() const { return port->calls_of("session.audio_health").size(); }
};

// ---- The frame ----------------------------------------------------------------------------------

TEST(AuxFrame, AllFlagsFalseDrawsNothingAndOnlyDropsTheReport) {
    WindowsFixture f;
    // Plants a report as if the health window had been open earlier. The frame has to drop it even
    // though no window is drawn.
    f.app->tool_windows.health_report = std::make_shared<const std::expected<J, std::string>>(J::object());
    // A full copy, so the comparison after the frame catches a change to any compared UI setting,
    // not just the window flags.
    const UiState before = f.app->ui_state;
    f.frame();
    EXPECT_TRUE(f.h.names(imx::Role::Window).empty());
    EXPECT_TRUE(f.h.ctx().access().nodes().empty());
    EXPECT_EQ(f.app->tool_windows.health_report, nullptr);
    EXPECT_EQ(f.app->ui_state, before);
    EXPECT_TRUE(f.port->calls.empty());
    for (const auto& row : tool_windows::kWindows) {
        const ImGuiWindow* w = f.window(row.title);
        // ImGui may have no record of the window, or an inactive one left over; both mean it was
        // not drawn in this frame.
        EXPECT_TRUE(w == nullptr || !w->Active) << row.title;
    }
}

TEST(AuxFrame, OpenWindowsDrawInTableOrderAtTheirDefaultSizes) {
    WindowsFixture f;
    // Each table row holds a pointer to a member of UiState, so the loop reaches the right flag
    // without naming it, and a window added to the table is covered here without further work.
    for (const auto& row : tool_windows::kWindows) f.app->ui_state.*row.flag = true;
    f.frames(2);
    std::vector<std::string> expected;
    for (const auto& row : tool_windows::kWindows) expected.emplace_back(row.title);
    EXPECT_EQ(f.h.names(imx::Role::Window), expected);
    // The expected list is built from the table itself, so a reordered table would still match it.
    // Naming the first and last titles outright pins at least the two ends.
    EXPECT_EQ(expected.front(), "Session Audio Health");
    EXPECT_EQ(expected.back(), "Clip Effects");
    for (const auto& row : tool_windows::kWindows) {
        const ImGuiWindow* w = f.window(row.title);
        ASSERT_NE(w, nullptr) << row.title;
        EXPECT_EQ(w->Size.x, row.width) << row.title;
        // A body with a least size of its own may need more than the table's
        // height (the keyboard's keys and hint), never less.
        if (row.least_size) {
            EXPECT_GE(w->Size.y, row.height) << row.title;
        } else {
            EXPECT_EQ(w->Size.y, row.height) << row.title;
        }
        EXPECT_TRUE(f.app->ui_state.*row.flag) << row.title;
    }
    // Two frames were drawn with the health window open, so a single query shows that the report
    // is kept between frames and not fetched on each one.
    EXPECT_EQ(f.queries(), 1u) << "the health report is asked for once";
}

// Each row's body is the one drawn under its title: a window opened alone
// shows its own contents inside its frame and no other window's.
TEST(AuxFrame, EachWindowAloneDrawsItsOwnBody) {
    // One piece of content that identifies a window's body. The text is matched as a prefix
    // because some labels go on with figures that vary, such as the size after "Session media: ".
    struct Mark {
        std::string_view title;
        imx::Role role;
        std::string text;  // the start of a node's name
    };
    // Listed in the same order as kWindows, since the loop pairs the two by index. Each mark must
    // also be unique to its window: the inner loop fails if one window's mark turns up in another.
    const std::vector<Mark> marks = {
        {"Session Audio Health", imx::Role::Button, "Refresh Report"},
        {"Automation", imx::Role::Label, "Write automation for the selected tracks:"},
        {"Color Palette", imx::Role::Label, "Apply to selected tracks (Shift: selected clips)"},
        {"Disk Usage", imx::Role::Label, "Session media: "},
        {"System Usage", imx::Role::Label, "UI frame time: "},
        {"Task Manager", imx::Role::Label, "No background tasks are running."},
        {"Metadata Inspector", imx::Role::TextInput, "Session comments"},
        {"MIDI Event List", imx::Role::Label, "Select a MIDI clip."},
        {"MIDI Keyboard", imx::Role::Generic, "MIDI keyboard"},
        {"Workspace", imx::Role::Button, "Parent folder"},
        {"Window Configurations", imx::Role::Button, "New Configuration\u2026"},
        {"Playback Engine", imx::Role::Button, "Reconnect audio device"},
        {"I/O Setup", imx::Role::Label, "Busses"},
        {"Keyboard Shortcuts", imx::Role::Label, tool_windows::shortcut_rows(false).front().label},
        {"Clip Effects", imx::Role::Label, "Select an audio clip."},
    };
    // Guards the indexing below: a window added to the table without a mark here stops the test at
    // once, before the loop could read past the shorter list.
    ASSERT_EQ(marks.size(), tool_windows::kWindows.size());
    WindowsFixture f;
    // Gives the first node with the right role and prefix, or null. It searches the nodes of the
    // latest frame, so it is called again after each redraw and its results are not carried over.
    const auto find = [&](const Mark& m) -> const imx::AccessNode* {
        for (const auto& n : f.h.ctx().access().nodes())
            if (n.role == m.role && n.name.starts_with(m.text)) return &n;
        return nullptr;
    };
    for (std::size_t i = 0; i < marks.size(); ++i) {
        const auto& row = tool_windows::kWindows[i];
        // Catches a mark listed in the wrong place before its text is looked for in the wrong
        // window.
        ASSERT_EQ(row.title, marks[i].title);
        // Clears the window opened by the previous round too; otherwise its mark would still be
        // found and the check for foreign contents would fail.
        for (const auto& other : tool_windows::kWindows) f.app->ui_state.*other.flag = false;
        f.app->ui_state.*row.flag = true;
        f.frames(2);
        const imx::AccessNode* frame = f.h.node(imx::Role::Window, row.title);
        ASSERT_NE(frame, nullptr) << row.title;
        const imx::AccessNode* mark = find(marks[i]);
        ASSERT_NE(mark, nullptr) << row.title << " shows " << marks[i].text;
        // Tests just the mark's top left corner, so content that runs past the window's right or
        // bottom edge still counts as inside.
        EXPECT_TRUE(frame->bounds.contains(mark->bounds.min)) << row.title;
        for (std::size_t j = 0; j < marks.size(); ++j)
            if (j != i) {
                EXPECT_EQ(find(marks[j]), nullptr) << row.title << " shows " << marks[j].text;
            }
    }
}

TEST(AuxFrame, CloseButtonClearsTheFlagInThatFrame) {
    WindowsFixture f;
    f.app->ui_state.show_automation = true;
    f.app->ui_state.show_color_palette = true;
    f.frames(2);
    // The click is spelled out here and not left to click_at(), which draws a further frame after
    // the release. The flag must already be false when the release frame ends, and that extra
    // frame would hide a delay.
    const imx::Vec2 close = f.close_button("Color Palette");
    send(f.h, imx::event::PointerMoved{close});
    f.frame();
    send(f.h, imx::event::PointerButton{close, imx::PointerButton::Primary, true, {}});
    f.frame();
    send(f.h, imx::event::PointerButton{close, imx::PointerButton::Primary, false, {}});
    f.frame();
    EXPECT_FALSE(f.app->ui_state.show_color_palette);
    EXPECT_TRUE(f.app->ui_state.show_automation);
    EXPECT_EQ(to_value(f.app->ui_state)["show_color_palette"], false) << "what a save of the settings writes";
    // This frame is the first to start with the flag already cleared, so just the other window is
    // left in the node list.
    f.frame();
    EXPECT_EQ(f.h.names(imx::Role::Window), std::vector<std::string>{"Automation"});
}

// Follows the query count through open, edit, close, reopen and refresh: 1, 1, 1, 2, 3.
TEST(AuxFrame, EachOpeningOfTheHealthWindowQueriesOnce) {
    WindowsFixture f;
    // The command toggles the flag and answers with the new value, so the same call opens the
    // window here and closes it further down.
    ASSERT_EQ(f.app->run("window.audio_health", J::object()), parse(R"({"value": true})"));
    f.frames(3);
    EXPECT_EQ(f.queries(), 1u);
    // Editing does not refresh an open report.
    f.add_track();
    f.frames(2);
    EXPECT_EQ(f.queries(), 1u);

    ASSERT_EQ(f.app->run("window.audio_health", J::object()), parse(R"({"value": false})"));
    // The stored report is dropped while drawing with the flag off, so a frame has to run between
    // closing and reopening. Toggling twice with no frame between would not exercise that step.
    f.frame();
    EXPECT_EQ(f.app->tool_windows.health_report, nullptr);
    ASSERT_EQ(f.app->run("window.audio_health", J::object()), parse(R"({"value": true})"));
    f.frames(2);
    EXPECT_EQ(f.queries(), 2u) << "one fresh query at the second opening";

    f.click(imx::Role::Button, "Refresh Report");
    // The click spans four frames but adds exactly one query, so the button asks once per press,
    // not once per frame it is held.
    EXPECT_EQ(f.queries(), 3u);
}

// ---- Session audio health -----------------------------------------------------------------------

TEST(AuxHealth, ReportLinesFollowTheReport) {
    // A report for the fake port to answer with, and the labels that must and must not appear for
    // it. Labels are looked up by their whole text, so spacing and separators count.
    struct Case {
        const char* report;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    // The third case shows how gaps in a report are drawn. A missing clip count prints as "null";
    // the numeric track and the absent playlist both become empty text, which gives " /  / c"; and
    // an issue without "active" is marked as being on an alternate playlist. The fourth has a
    // newline, a carriage return, an escape character and a text direction override, each of which
    // must appear as a visible escape so that it can't break the line or reorder it.
    const Case cases[] = {
        {R"({"audio_clips": 0, "issue_count": 0, "active_audio_end_seconds": 12.5, "healthy": true, "issues": []})",
         {"0 audio clips checked \u00b7 0 issues", "Active audio ends at 12.50 seconds",
          "All audio clips have loaded media within source bounds."},
         {}},
        {R"({"audio_clips": 2, "issue_count": 1, "active_audio_end_seconds": 3, "healthy": false,
             "issues": [{"track": "Vox", "playlist": "Vox.1", "clip": "take", "active": true, "message": "Gone"}]})",
         {"2 audio clips checked \u00b7 1 issues", "Active audio ends at 3.00 seconds", "Vox / Vox.1 / take", "Gone"},
         {"All audio clips have loaded media within source bounds."}},
        {R"({"issue_count": 1, "active_audio_end_seconds": null,
             "issues": [{"track": 5, "clip": "c", "message": "m", "path": "/a/b.wav"}]})",
         {"null audio clips checked \u00b7 1 issues", "Active audio end time is unknown (invalid session sample rate)",
          " /  / c (alternate playlist)", "/a/b.wav"},
         {}},
        // Names and paths from the session show on their one line each.
        {R"({"issue_count": 1, "issues": [{"track": "Vox\nB", "playlist": "P\u202e", "clip": "t\u001b[2J",
             "active": true, "message": "Gone\rx", "path": "/a/b\n.wav"}]})",
         {"Vox\\nB / P\\u{202e} / t\\x1b[2J", "Gone\\rx", "/a/b\\n.wav"},
         {}},
    };
    for (const auto& c : cases) {
        // A new fixture for each case, so no report is kept from the case before; the answer is
        // set before the first frame because the query runs when the window opens.
        WindowsFixture f;
        f.port->answers["session.audio_health"] = parse(c.report);
        f.app->ui_state.show_audio_health = true;
        f.frames(2);
        for (const auto& line : c.present) EXPECT_TRUE(f.has_label(line)) << line << " in " << c.report;
        for (const auto& line : c.absent) EXPECT_FALSE(f.has_label(line)) << line << " in " << c.report;
        EXPECT_TRUE(f.has_label("Includes alternate takes and muted clips. Refresh after editing."));
        EXPECT_TRUE(f.has_label("Checks loaded media only, not files on disk, signal levels, plugins or routing."));
    }
}

TEST(AuxHealth, AFailedQueryShowsItsTextAlone) {
    WindowsFixture f;
    f.port->answers["session.audio_health"] = std::unexpected(engine::EngineError::failed("report broke"));
    f.app->ui_state.show_audio_health = true;
    f.frames(2);
    // Compares the complete label list, so the count line and the two standing notes must be gone
    // as well, not merely joined by the error text.
    EXPECT_EQ(f.h.names(imx::Role::Label), std::vector<std::string>{"report broke"});
    EXPECT_EQ(f.app->ui_state.status, "") << "the failure stays in the window";
}

TEST(AuxHealth, EndLineFormatsToTwoDecimals) {
    EXPECT_EQ(tool_windows::active_end_line(parse(R"({"active_audio_end_seconds": 12.5})")),
              "Active audio ends at 12.50 seconds");
    EXPECT_EQ(tool_windows::active_end_line(parse(R"({"active_audio_end_seconds": 3})")), "Active audio ends at 3.00 seconds");
    // No key, a null, a number given as text, and a report that is not an object: each must fall
    // back to the same line and not throw.
    for (const char* r : {R"({})", R"({"active_audio_end_seconds": null})", R"({"active_audio_end_seconds": "3"})", "[]"})
        EXPECT_EQ(tool_windows::active_end_line(parse(r)), "Active audio end time is unknown (invalid session sample rate)")
            << r;
}

// The real query on a session saved, its first file deleted, and reopened:
// the missing file's clips on the active and on an alternate playlist.
TEST(AuxHealth, ReopenedSessionWithADeletedFileShowsItsIssues) {
    // Without sox the test fails here; it is not skipped.
    ASSERT_TRUE(test::have_tool("sox"));
    test::TempDir dir("quorvane-aux-health");
    const auto a = dir.path() / "kick.wav";
    const auto b = dir.path() / "snare.wav";
    // Makes two mono files of a quarter second at 48 kHz, 12000 samples each.
    for (const auto& p : {a, b})
        ASSERT_EQ(test::run_tool({"sox", "-n", "-r", "48000", "-c", "1", "-b", "16", p.string(), "synth", "0.25", "sine",
                                  "440"})
                      .exit_code,
                  0);
    WindowsFixture f;
    J import = J::object();
    import["paths"] = J::array({a.string(), b.string()});
    ASSERT_TRUE(f.app->run("file.import_audio", import));
    // Relies on the import making tracks in the order of the paths, so the first track holds the
    // kick file that is deleted later.
    const auto kick = f.app->engine->session().tracks.front()->id;
    // The duplicate puts the kick clip on a second playlist of the same track. That gives three
    // clips: kick on the active playlist, kick on the alternate one, and snare.
    J dup = J::object();
    dup["track"] = kick.value;
    ASSERT_TRUE(f.app->run("track.playlist_duplicate", dup)) << f.app->ui_state.status;
    const auto session_path = dir.path() / "Song" / "Song.swexel";
    J save = J::object();
    save["path"] = session_path.string();
    ASSERT_TRUE(f.app->run("session.save_as", save)) << f.app->ui_state.status;
    // Every copy of the first file, wherever the save put it.
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path()))
        if (e.path().filename() == "kick.wav") std::filesystem::remove(e.path());
    // Reopening after the deletion is what brings the issues out. The report looks at loaded
    // media, not at the disk, so the session still in memory would keep the audio it had already
    // read.
    J open = J::object();
    open["path"] = session_path.string();
    ASSERT_TRUE(f.app->run("session.open", open)) << f.app->ui_state.status;

    ASSERT_TRUE(f.app->run("window.audio_health", J::object()));
    f.frames(2);
    ASSERT_EQ(f.queries(), 1u);
    // The report is a pointer to a result that may hold an error, so both layers are checked
    // before the double dereference below.
    ASSERT_TRUE(f.app->tool_windows.health_report && *f.app->tool_windows.health_report);
    const J& report = **f.app->tool_windows.health_report;
    // Two issues for one deleted file, because each clip that uses it is reported; the snare clip
    // adds none.
    ASSERT_EQ(report["issue_count"], 2) << report.dump();
    EXPECT_TRUE(f.has_label("3 audio clips checked \u00b7 2 issues")) << report.dump();
    int alternate = 0;
    int with_path = 0;
    for (const auto& n : f.h.names(imx::Role::Label)) {
        if (n.ends_with(" (alternate playlist)")) ++alternate;
        if (n.ends_with("kick.wav")) ++with_path;
    }
    // Of the two kick issues, just the one on the playlist not in use carries the suffix, while
    // both show the path of the missing file.
    EXPECT_EQ(alternate, 1) << report.dump();
    EXPECT_EQ(with_path, 2) << report.dump();
}

TEST(AuxHealth, SampleRateZeroMakesTheEndUnknown) {
    WindowsFixture f;
    // Set straight on the session with no canned answer for the query, so the report comes from
    // the engine, which has to cope with a rate it cannot divide by.
    f.session().sample_rate = time::SampleRate{0};
    f.app->ui_state.show_audio_health = true;
    f.frames(2);
    EXPECT_TRUE(f.has_label("Active audio end time is unknown (invalid session sample rate)"));
}

// ---- Automation ---------------------------------------------------------------------------------

TEST(AuxAutomation, ModeButtonsSendTheirTextAndTheSelectionInOrder) {
    WindowsFixture f;
    const auto t1 = f.add_track(), t2 = f.add_track(), t3 = f.add_track();
    // Deliberately not in the order the tracks were made, so a command that sorted the tracks
    // would fail the comparison below.
    f.session().edit.selected_tracks = {t3, t1, t2};
    f.app->ui_state.show_automation = true;
    f.frames(2);
    for (const auto mode : tool_windows::kAutomationModes) {
        // Emptied for each mode, so the count of one applies to this click alone.
        f.port->calls.clear();
        f.click(imx::Role::Button, mode);
        const auto calls = f.port->calls_of("mix.automation_mode");
        ASSERT_EQ(calls.size(), 1u) << mode;
        J expected = J::object();
        expected["tracks"] = J::array({t3.value, t1.value, t2.value});
        expected["mode"] = std::string(mode);
        EXPECT_EQ(calls[0].params, expected);
    }
    // The loop takes both the button names and the expected text from the same table, so it can't
    // notice a changed spelling. This fixes the last mode by its literal text.
    EXPECT_EQ(f.port->calls_of("mix.automation_mode").back().params["mode"], "trim");
}

TEST(AuxAutomation, ClassSwitchChangesTheFlagDirectly) {
    WindowsFixture f;
    f.add_track();
    // Adding the track may have left the session modified; starting from a saved state means the
    // dirty check below speaks for the checkbox click alone.
    f.app->engine->mark_saved();
    f.app->ui_state.show_automation = true;
    f.frames(2);
    const auto undo = f.app->engine->undo_history();
    const auto revision = f.app->engine->revision();
    // Copies the set, so the later comparisons are against the flags as they were before the
    // click.
    const auto flags = *f.app->engine->session().edit.flags;

    f.click(imx::Role::CheckBox, "send level");
    auto now = *f.app->engine->session().edit.flags;
    auto expected = flags;
    // The stored flag means "off", so clearing the box inserts it and ticking the box again
    // removes it. An empty set therefore has each class enabled.
    expected.insert("automation.enable.send_level.off");
    EXPECT_EQ(now, expected);
    // The switch bypasses the command seam, yet it must still raise the revision by one and mark
    // the session dirty, or the change could go unsaved. It leaves the undo history as it was.
    EXPECT_EQ(f.app->engine->revision(), revision + 1);
    EXPECT_TRUE(f.app->engine->is_dirty());
    EXPECT_EQ(f.app->engine->undo_history(), undo);
    EXPECT_TRUE(f.port->calls.empty()) << "no command runs";

    f.click(imx::Role::CheckBox, "send level");
    EXPECT_EQ(*f.app->engine->session().edit.flags, flags);
    EXPECT_EQ(tool_windows::automation_class_flag("send mute"), "automation.enable.send_mute.off");
}

TEST(AuxAutomation, WholeSessionEditsReportUnavailabilityOnTheStatusLine) {
    WindowsFixture f;
    f.app->ui_state.show_automation = true;
    f.frames(2);
    f.click(imx::Role::Button, "Thin All");
    // The command does reach the seam even with no track selected, and its outcome goes to the
    // status line, unlike a failed health query, which stays in its own window.
    EXPECT_EQ(f.port->ids(), std::vector<std::string>{"automation.thin_all"});
    EXPECT_FALSE(f.app->ui_state.status.empty());
}

// ---- Clip effects -------------------------------------------------------------------------------

struct ClipEffectsFixture : WindowsFixture {
    // The MIDI track is added first and its clip overlaps the audio clip in time, so the target
    // rule has a wrong candidate to pass over before it gets to the right one. The setup edits the
    // session directly, which leaves the port's call list empty for tests that expect no commands.
    model::TrackId audio_track, midi_track;
    model::ClipId audio_clip, midi_clip;

    ClipEffectsFixture() {
        auto& s = session();
        midi_track = s.add_track(model::TrackKind::Midi, model::ChannelFormat{});
        audio_track = s.add_track(model::TrackKind::Audio, model::ChannelFormat{});
        midi_clip = place(midi_track, model::Clip::midi("notes", 1000, {}));
        model::Clip a;
        a.name = "Take 1";
        a.length = 1000;
        audio_clip = place(audio_track, a);
        app->ui_state.show_clip_effects = true;
    }
    // Takes the clip by value and gives it an id from the session's own allocator, so it can't
    // clash with other objects there. The clip goes on the track's active playlist, and the id is
    // returned because the caller's copy does not get it.
    model::ClipId place(model::TrackId t, model::Clip c) {
        c.id = model::ClipId{session().alloc_id()};
        track(t).active_mut()->clips.push_back(c);
        return c.id;
    }
};

TEST(AuxClipEffects, TargetFollowsTheSelectionRule) {
    ClipEffectsFixture f;
    // Reads the session again at each call, so it sees selection changes made between checks.
    auto target = [&] { return tool_windows::clip_effects_target(f.app->engine->session()); };
    auto& edit = f.session().edit;
    EXPECT_EQ(target(), std::nullopt);
    // A selected MIDI track's clip under the insertion point is passed over.
    edit.selected_tracks = {f.midi_track, f.audio_track};
    edit.selection = {500, 500};
    EXPECT_EQ(target(), f.audio_clip);
    // The clip covers 0 up to but not including 1000: the insertion point at 500 was inside, while
    // 1000 is already past it.
    f.session().edit.selection = {1000, 1000};
    EXPECT_EQ(target(), std::nullopt) << "the clip's end is not inside it";
    f.session().edit.selected_tracks = {f.midi_track};
    f.session().edit.selection = {0, 0};
    EXPECT_EQ(target(), std::nullopt);
    // A selected clip wins, whatever its kind.
    f.session().edit.selected_clips = {f.midi_clip};
    // The insertion point rule accepts audio clips alone, but an explicit selection is returned as
    // it is, even for a MIDI clip.
    EXPECT_EQ(target(), f.midi_clip);
}

TEST(AuxClipEffects, WithoutATargetOnlyTheHintShows) {
    ClipEffectsFixture f;
    f.frames(2);
    EXPECT_EQ(f.h.names(imx::Role::Label), std::vector<std::string>{"Select an audio clip."});
    EXPECT_TRUE(f.h.names(imx::Role::Slider).empty());
}

TEST(AuxClipEffects, SlidersStartAtTheirDefaults) {
    ClipEffectsFixture f;
    f.session().edit.selected_clips = {f.audio_clip};
    f.frames(2);
    EXPECT_TRUE(f.has_label("Take 1"));
    EXPECT_TRUE(f.has_label("EQ"));
    EXPECT_TRUE(f.has_label("Dynamics"));
    // 23 EQ parameters, 11 of the compressor, and the gain.
    std::size_t sliders = 0;
    for (const auto& n : f.h.ctx().access().nodes()) {
        if (n.role != imx::Role::Slider) continue;
        ++sliders;
        // The drag test below depends on this range: from -36 to 24 is 60 dB, so 0 dB lies 36/60 =
        // 0.6 of the way along.
        if (n.name == "Clip effects gain (dB)") {
            EXPECT_EQ(n.value, 0.0);
            EXPECT_EQ(n.min, -36.0);
            EXPECT_EQ(n.max, 24.0);
        }
    }
    EXPECT_EQ(sliders, 23u + 11u + 1u);
    EXPECT_TRUE(f.port->calls.empty()) << "drawing alone runs nothing";
}

TEST(AuxClipEffects, NumbersStandBesideTheSlidersAndLabelsStayInTheirColumn) {
    ClipEffectsFixture f;
    f.session().edit.selected_clips = {f.audio_clip};
    f.frames(2);
    const auto sliders = f.h.nodes(imx::Role::Slider);
    ASSERT_EQ(sliders.size(), 23u + 11u + 1u);
    // The right column starts where the Dynamics section's first slider does.
    float right_column = 1e9f;
    // Takes the leftmost slider that begins beyond the right edge of the first one. The huge
    // starting value stays in place if there is none, and the assertion after the loop then fails;
    // without it, a layout in one column would pass the label check with nothing compared.
    for (const auto* s : sliders)
        if (s->bounds.min.x > sliders.front()->bounds.max.x) right_column = std::min(right_column, s->bounds.min.x);
    ASSERT_LT(right_column, 1e9f);
    for (const auto* slider : sliders) {
        SCOPED_TRACE(slider->name);
        const imx::AccessNode* label = testing::check_slider_row(f.h, *slider);
        ASSERT_NE(label, nullptr);
        // The gain slider is left out because it sits below both sections and its label has no
        // column to keep to.
        if (slider->bounds.min.x < right_column && slider->name != "Clip effects gain (dB)") {
            EXPECT_LT(label->bounds.max.x, right_column) << "an EQ label stays out of the Dynamics column";
        }
    }
}

TEST(AuxClipEffects, GainDragIsOneUndoStepWithTheGainOnly) {
    ClipEffectsFixture f;
    f.session().edit.selected_clips = {f.audio_clip};
    f.frames(2);
    // Tall enough that the gain slider below both sections is in view.
    ASSERT_NE(f.window("Clip Effects"), nullptr);
    // Finds the window by name in the current ImGui context, which the window() call just before
    // has set.
    ImGui::SetWindowSize("Clip Effects", {560.0f, 830.0f});
    // The resize takes effect by drawing, so the slider's bounds are read only after these frames.
    f.frames(2);
    const auto undo = f.app->engine->undo_entries().size();
    const auto* gain = f.h.node(imx::Role::Slider, "Clip effects gain (dB)");
    ASSERT_NE(gain, nullptr);
    // A copy, because the drag goes on using these bounds while further frames rebuild the nodes.
    const imx::Rect r = gain->bounds;
    // The grab at 0 dB sits at 60 % of the range; the middle is -6 dB.
    const float y = r.center().y;
    const float from = r.min.x + r.width() * 0.6f;
    send(f.h, imx::event::PointerMoved{{from, y}});
    f.frame();
    send(f.h, imx::event::PointerButton{{from, y}, imx::PointerButton::Primary, true, {}});
    f.frame();
    for (int i = 1; i <= 5; ++i) {
        // Moves from the grab to the middle in five equal steps, ending exactly on the centre. On
        // a slider 300 wide that starts at 0, the grab is at 180 and the steps land on 174, 168,
        // 162, 156 and 150.
        send(f.h, imx::event::PointerMoved{{from + (r.center().x - from) * static_cast<float>(i) / 5.0f, y}});
        f.frame();
    }
    send(f.h, imx::event::PointerButton{{r.center().x, y}, imx::PointerButton::Primary, false, {}});
    f.frame();
    f.frame();

    const auto calls = f.port->calls_of("clip.effects_set");
    // More than one command must have been sent, or the single undo step checked below would prove
    // nothing about merging.
    ASSERT_GE(calls.size(), 2u);
    for (const auto& c : calls) {
        // Each command of the drag carries the same key, made from the clip and the parameter, and
        // sends just the changed parameter, so the other 34 are not written at their defaults.
        EXPECT_EQ(c.key, fmt::format("cfx:{}:gain", f.audio_clip.value));
        EXPECT_EQ(c.params["clips"], J::array({f.audio_clip.value}));
        ASSERT_TRUE(c.params["params"].is_object());
        EXPECT_EQ(c.params["params"].size(), 1u);
        EXPECT_TRUE(c.params["params"].contains("gain")) << c.params.dump();
    }
    EXPECT_EQ(f.app->engine->undo_entries().size(), undo + 1) << "the whole drag undoes as one step";
    const auto stored = f.app->engine->session().edit.value(fmt::format("clip_fx.{}.gain", f.audio_clip.value));
    ASSERT_TRUE(stored);
    // The middle of the range is -36 + 60/2 = -6 dB; the tolerance allows for rounding in the
    // pointer position.
    EXPECT_NEAR(*stored, -6.0, 0.01);
    // The slider works in single precision, so the stored double is narrowed and widened again to
    // make the exact comparison fair.
    EXPECT_EQ(f.h.node(imx::Role::Slider, "Clip effects gain (dB)")->value, static_cast<double>(static_cast<float>(*stored)));
}

TEST(AuxClipEffects, BypassShowsTheFlagAndTogglesWithoutAValue) {
    ClipEffectsFixture f;
    f.session().edit.selected_clips = {f.audio_clip};
    // Set before the first frame and without a command, so the pressed look can only come from the
    // session's flag.
    f.session().edit.set_flag(fmt::format("clip_fx.bypass.{}", f.audio_clip.value), true);
    f.frames(2);
    const auto* bypass = f.h.node(imx::Role::Button, "Bypass");
    ASSERT_NE(bypass, nullptr);
    EXPECT_TRUE(bypass->selected);
    f.click(imx::Role::Button, "Bypass");
    const auto calls = f.port->calls_of("clip.effects_bypass");
    ASSERT_EQ(calls.size(), 1u);
    J expected = J::object();
    // The command names the clips and carries no on or off value; the engine flips what is stored,
    // which is why the flag reads false afterwards.
    expected["clips"] = J::array({f.audio_clip.value});
    EXPECT_EQ(calls[0].params, expected);
    EXPECT_FALSE(f.app->engine->session().edit.flag(fmt::format("clip_fx.bypass.{}", f.audio_clip.value)));
    EXPECT_FALSE(f.h.node(imx::Role::Button, "Bypass")->selected);
}

// ---- Color palette ------------------------------------------------------------------------------

TEST(AuxPalette, SwatchColoursTracksOrWithShiftClips) {
    ClipEffectsFixture f;
    // Closed so that its Bypass button is not counted among the 16 swatches.
    f.app->ui_state.show_clip_effects = false;
    f.app->ui_state.show_color_palette = true;
    // Both a track and a clip are selected, so the modifier alone decides which one gets the
    // colour.
    f.session().edit.selected_tracks = {f.audio_track};
    f.session().edit.selected_clips = {f.audio_clip};
    f.frames(2);
    EXPECT_EQ(f.h.names(imx::Role::Button).size(), 16u);
    f.click(imx::Role::Button, "color 3", imx::Modifiers{false, false, true, false, false});
    ASSERT_EQ(f.port->ids(), std::vector<std::string>{"clip.color"});
    // The clip command carries the red, green and blue values, while the track command below
    // carries the swatch's index, 3. Both have to end in the same stored colour.
    EXPECT_EQ(f.port->calls[0].params, parse(R"({"color": [104, 186, 98]})"));
    const auto found = f.app->engine->session().find_clip(f.audio_clip);
    ASSERT_TRUE(found && found->clip->color);
    EXPECT_EQ(*found->clip->color, (model::Rgb{104, 186, 98}));

    f.click(imx::Role::Button, "color 3");
    ASSERT_EQ(f.port->ids(), (std::vector<std::string>{"clip.color", "track.color"}));
    EXPECT_EQ(f.port->calls[1].params, parse(R"({"color": 3})"));
    EXPECT_EQ(f.app->engine->session().track(f.audio_track)->color, (model::Rgb{104, 186, 98}));
}

// ---- Window configurations ----------------------------------------------------------------------

struct ConfigFixture : WindowsFixture {
    ConfigFixture() { app->ui_state.show_configurations = true; }
    // Names in list order, duplicates included.
    std::vector<std::string> saved_names() const {
        std::vector<std::string> out;
        for (const auto& c : app->ui_state.configurations) out.push_back(c.name);
        return out;
    }
};

TEST(AuxConfigurations, SavingNumbersByListLengthAndNeverNests) {
    ConfigFixture f;
    f.frames(2);
    f.click(imx::Role::Button, "New Configuration\u2026");
    ASSERT_EQ(f.saved_names(), std::vector<std::string>{"Configuration 1"});
    // The snapshot must equal the current state with its configuration list emptied. Copying after
    // the click works because saving changes nothing but that list.
    UiState copy = f.app->ui_state;
    copy.configurations.clear();
    EXPECT_EQ(f.app->ui_state.configurations[0].snapshot.value(), to_value(copy));
    EXPECT_EQ(f.app->ui_state.configurations[0].snapshot.value()["configurations"], J::array());

    f.click(imx::Role::Button, "New Configuration\u2026");
    // Checked again on the second save, the first one made with an entry already in the list;
    // copying the list into the snapshot would make each save contain the ones before it.
    EXPECT_EQ(f.app->ui_state.configurations[1].snapshot.value()["configurations"], J::array());
    f.click(imx::Role::Button, "New Configuration\u2026");
    EXPECT_EQ(f.saved_names(), (std::vector<std::string>{"Configuration 1", "Configuration 2", "Configuration 3"}));
    EXPECT_TRUE(f.port->calls.empty()) << "no command runs";
}

TEST(AuxConfigurations, DeletingThenSavingRepeatsAName) {
    ConfigFixture f;
    f.frames(2);
    f.click(imx::Role::Button, "New Configuration\u2026");
    f.click(imx::Role::Button, "New Configuration\u2026");
    f.click(imx::Role::Button, "remove 1");
    // The number on the remove button is the position counted from one, and the remaining entry
    // keeps its name instead of being renumbered.
    ASSERT_EQ(f.saved_names(), std::vector<std::string>{"Configuration 2"});
    f.click(imx::Role::Button, "New Configuration\u2026");
    // The new name is the list length plus one. One entry is left after the removal, so 1 + 1
    // gives "Configuration 2" a second time.
    EXPECT_EQ(f.saved_names(), (std::vector<std::string>{"Configuration 2", "Configuration 2"}));
    // The button text starts with the position, which tells two entries of the same name apart.
    EXPECT_NE(f.h.node(imx::Role::Button, "2  Configuration 2"), nullptr);
}

TEST(AuxConfigurations, RestoreKeepsThemeListAndItsOwnWindow) {
    ConfigFixture f;
    // The saved state differs from the one it is restored over in theme, main window, mix views
    // and the configurations window's own flag, so each kept or replaced value can be told apart.
    f.app->ui_state.theme = ThemeMode::Light;
    f.app->ui_state.show_configurations = false;
    f.app->ui_state.window = MainWindow::Mix;
    f.app->ui_state.mix_views = {"io"};
    ASSERT_TRUE(f.app->ui_state.save_configuration(true));
    const auto saved = f.app->ui_state.configurations;
    // Wipes the state back to defaults and puts just the list back, so the mix window and its
    // views can only return through the restore.
    f.app->ui_state = UiState{};
    f.app->ui_state.configurations = saved;
    // Added after the save. The snapshot's own list is empty, so a restore that replaced the list
    // would lose both entries.
    f.app->ui_state.configurations.push_back({"Later", JsonSnapshot(to_value(UiState{}))});
    f.app->ui_state.theme = ThemeMode::Dark;
    // The snapshot was taken with this window closed; taking that flag over would shut the window
    // the user has just clicked in.
    f.app->ui_state.show_configurations = true;
    const auto list = f.app->ui_state.configurations;
    f.frames(2);
    f.click(imx::Role::Button, "1  Configuration 1");
    EXPECT_EQ(f.app->ui_state.window, MainWindow::Mix);
    EXPECT_EQ(f.app->ui_state.mix_views, std::vector<std::string>{"io"});
    EXPECT_EQ(f.app->ui_state.theme, ThemeMode::Dark);
    EXPECT_TRUE(f.app->ui_state.show_configurations);
    EXPECT_EQ(f.app->ui_state.configurations, list);
}

TEST(AuxConfigurations, UnreadableOrInvalidStatesChangeNothing) {
    ConfigFixture f;
    J bad_layout = to_value(UiState{});
    // The Edit window's layout shows panels the Mix window may not.
    bad_layout["mix_docking"] = to_value(UiState{})["docking"];
    // Array form reads; a number and a wrongly typed key do not.
    J wrong = to_value(UiState{});
    wrong["window_size"] = "big";
    f.app->ui_state.configurations = {{"number", JsonSnapshot(J(7))}, {"wrong", JsonSnapshot(wrong)},
                                      {"layout", JsonSnapshot(bad_layout)}};
    const UiState before = f.app->ui_state;
    tool_windows::restore_configuration(*f.app, 0);
    tool_windows::restore_configuration(*f.app, 1);
    // The status line is part of the compared state, so these two entries must fail without a
    // message.
    EXPECT_EQ(f.app->ui_state, before);
    tool_windows::restore_configuration(*f.app, 2);
    // This entry has readable values but a layout the rules reject, so it is the one that gives a
    // reason. Nothing of it may be applied, and the status is the sole difference from before.
    EXPECT_EQ(f.app->ui_state.status,
              "Window configuration could not be restored: Clips and MIDI panels belong to the Edit window");
    UiState expected = before;
    expected.status = f.app->ui_state.status;
    EXPECT_EQ(f.app->ui_state, expected);
}

TEST(AuxConfigurations, ArrayFormRestores) {
    ConfigFixture f;
    UiState saved;
    saved.show_transport = true;
    saved.mix_views = {"comments"};
    // The positional form: the values in declaration order, which the file form keeps.
    const auto file_form = nlohmann::ordered_json::parse(to_pretty_text(saved));
    J array = J::array();
    // Goes through text because the two JSON types differ.
    for (const auto& value : file_form) array.push_back(J::parse(value.dump()));
    // Positions have meaning in this form, so there must be one value for each key, with none left
    // out.
    ASSERT_EQ(array.size(), kUiKeyCount);
    f.app->ui_state.configurations = {{"positional", JsonSnapshot(array)}};
    tool_windows::restore_configuration(*f.app, 0);
    EXPECT_TRUE(f.app->ui_state.show_transport);
    EXPECT_EQ(f.app->ui_state.mix_views, std::vector<std::string>{"comments"});
    // The saved state did not set this flag and holds no configurations, so the open window and
    // the list of one are kept from the current state, as with the keyed form.
    EXPECT_TRUE(f.app->ui_state.show_configurations);
    ASSERT_EQ(f.app->ui_state.configurations.size(), 1u);
}

}  // namespace
}  // namespace quorvane::gui
