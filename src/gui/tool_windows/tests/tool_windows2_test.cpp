// The information, MIDI, playback, shortcut, I/O and workspace tool windows
// driven through a headless toolkit: what they show for a session, and the
// commands their gestures send, observed at the command seam and run on a
// real engine.
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <nlohmann/json.hpp>

#include "engine/cmd/registry.h"
#include "engine/engine.h"
#include "gui/shell/app.h"
#include "gui/commands/menus.h"
#include "gui/tests/app_fakes.h"
#include "gui/tool_windows/tool_windows.h"
#include "imx/harness.h"
#include "model/session.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"
#include "time/format.h"

namespace quorvane::gui {
namespace {

using testing::AppFixture;
using J = json::Value;
namespace fs = std::filesystem;

[[gnu::noinline]] void send(imx::Harness& h, imx::Event e) { h.push(std::move(e)); }

// Start and length are in ticks, counted from the clip's start. The default velocity of 100 lies
// inside the range of 1 to 127, so a test that does not care about it can leave it out.
midi::Note note(std::uint8_t pitch, std::int64_t start, std::int64_t length, std::uint8_t velocity = 100) {
    midi::Note n;
    n.pitch = pitch;
    n.start = start;
    n.length = length;
    n.velocity = velocity;
    return n;
}

// Drives all tool windows through one headless toolkit. Gestures are queued as events and take
// effect frame by frame; the session is reached directly for set-up and through the port's
// recorded calls for checks.
struct Win : AppFixture {
    imx::Harness h{{1400.0f, 900.0f}};

    // Without a player the app starts as if no output device had opened, which the usage and
    // playback windows must be able to show.
    explicit Win(bool with_player = true) : AppFixture(with_player) { h.ctx().set_recording(true); }
    void frame() {
        h.frame([&](imx::Ui& ui) { tool_windows::show(*app, ui.ctx()); });
    }
    void frames(int n) {
        for (int i = 0; i < n; ++i) frame();
    }
    bool has_label(std::string_view text) { return h.node(imx::Role::Label, text) != nullptr; }
    // A missing widget fails the test but does not stop it; the point returned then is the origin.
    imx::Vec2 at(imx::Role role, std::string_view name) {
        const auto* n = h.node(role, name);
        EXPECT_NE(n, nullptr) << name;
        return n ? n->bounds.center() : imx::Vec2{};
    }
    // Press and release get a frame each, since a widget has to see the button down before it can
    // see it go up. A double click is two such pairs without a pause, and the last frame draws
    // what the click changed.
    void click_at(imx::Vec2 p, bool twice = false) {
        send(h, imx::event::PointerMoved{p});
        frame();
        for (int i = 0; i < (twice ? 2 : 1); ++i) {
            send(h, imx::event::PointerButton{p, imx::PointerButton::Primary, true, {}});
            frame();
            send(h, imx::event::PointerButton{p, imx::PointerButton::Primary, false, {}});
            frame();
        }
        frame();
    }
    void click(imx::Role role, std::string_view name) { click_at(at(role, name)); }
    void drag(imx::Vec2 from, imx::Vec2 to) {
        send(h, imx::event::PointerMoved{from});
        frame();
        send(h, imx::event::PointerButton{from, imx::PointerButton::Primary, true, {}});
        frame();
        // Moves in eight equal steps with a frame each, so a widget sees a drag and not one jump:
        // a drag of 900 points advances 112.5 per frame.
        for (int i = 1; i <= 8; ++i) {
            send(h, imx::event::PointerMoved{from + (to - from) * (static_cast<float>(i) / 8.0f)});
            frame();
        }
        send(h, imx::event::PointerButton{to, imx::PointerButton::Primary, false, {}});
        frame();
        frame();
    }
    // The whole text arrives in one frame as one edit; a test that counts edits has to call this
    // once per character.
    void type(std::string_view text) {
        send(h, imx::event::Text{std::string(text)});
        frame();
    }
    // Down and up are drawn in separate frames, both with the same modifiers.
    void key(imx::Key k, imx::Modifiers m = {}) {
        h.key(k, true, m);
        frame();
        h.key(k, false, m);
        frame();
    }
    // Added to the session directly, so it leaves neither a recorded command nor an undo step
    // behind.
    model::TrackId midi_track() {
        return session().add_track(model::TrackKind::Midi, model::ChannelFormat::Mono, "Keys");
    }
    // Puts the clip on the track's active playlist and returns its new id. `start` is in samples,
    // while the notes inside count in ticks from the clip's start.
    model::ClipId midi_clip(model::TrackId track, std::vector<midi::Note> notes, std::int64_t start = 0) {
        midi::Sequence seq;
        seq.notes = std::move(notes);
        model::Clip c = model::Clip::midi("Keys", 96000, std::move(seq));
        c.id = model::ClipId{session().alloc_id()};
        c.start = start;
        // `this->` is needed because the parameter hides the fixture's method of the same name.
        this->track(track).active_mut()->clips.push_back(c);
        return c.id;
    }
    const std::vector<midi::Note>& notes(model::ClipId id) {
        // Follows the clip to its notes without checks, so the id must belong to a MIDI clip in
        // the session.
        return app->engine->session().find_clip(id)->clip->content.midi()->sequence->notes;
    }
    // Adds just the description of a source, without any audio, which is enough for windows that
    // count files and work out sizes.
    void add_source(std::uint64_t frames, std::uint16_t channels) {
        model::Source s;
        s.id = model::SourceId{session().alloc_id()};
        s.name = "src";
        s.frames = frames;
        s.channels = channels;
        s.sample_rate = 48000;
        session().sources.mut().push_back(s);
    }
};

// ---- Disk usage, system usage, task manager -----------------------------------------------------

TEST(AuxUsage, DiskUsageLines) {
    {
        // No path and no media: the line for the session file is left out, not shown empty. The
        // recording rate is 48000 samples of 3 bytes for 60 seconds, 8,640,000 bytes, which is 8.2
        // when divided by 1024 twice.
        Win f;
        f.app->engine->path.reset();
        EXPECT_EQ(tool_windows::disk_usage_lines(*f.app->engine),
                  (std::vector<std::string>{"Session media: 0 files, 0.0 MB in memory (32-bit float)",
                                            "Recording at 24-bit uses 8.2 MB per mono track-minute"}));
    }
    {
        Win f;
        // 48000 frames in 2 channels at 4 bytes a sample are 384,000 bytes, shown as 0.4 MB.
        f.add_source(48000, 2);
        f.app->engine->path = "/music/Song/Song.swexel";
        EXPECT_EQ(tool_windows::disk_usage_lines(*f.app->engine),
                  (std::vector<std::string>{"Session media: 1 files, 0.4 MB in memory (32-bit float)",
                                            "Recording at 24-bit uses 8.2 MB per mono track-minute",
                                            "Session file: /music/Song/Song.swexel"}));
        // Counts that would wrap a 64-bit product stay finite.
        f.add_source(std::numeric_limits<std::uint64_t>::max(), 65535);
        EXPECT_NE(tool_windows::disk_usage_lines(*f.app->engine)[0].find("2 files, "), std::string::npos);
    }
    // The recording estimate follows the session rate: 44100 samples of 3 bytes for 60 seconds are
    // 7,938,000 bytes, or 7.6 MB.
    AppFixture slow(true, 44100);
    EXPECT_EQ(tool_windows::disk_usage_lines(*slow.app->engine)[1], "Recording at 24-bit uses 7.6 MB per mono track-minute");
}

TEST(AuxUsage, SystemUsageLines) {
    Win f;
    // Differs from the session's 48000 Hz, so the audio line can be seen to show the device's
    // rate.
    f.player_state->device_rate = 44100;
    const auto t = f.add_track();
    auto& inserts = f.track(t).mixer.inserts;
    model::Insert gain;
    gain.plugin = "gain";
    // Leaves gaps between the filled slots, so the count has to pass over empty ones instead of
    // stopping at the first.
    for (std::size_t i : {0u, 2u, 4u}) inserts[i] = gain;
    inserts[2]->bypass = true;
    inserts[4]->active = false;
    // The instrument sits outside the inserts and has to be counted as well. With it the track
    // holds four plug-ins, one of them bypassed and one inactive, and three are expected.
    model::Insert sampler;
    sampler.plugin = "sampler";
    f.track(t).instrument = sampler;
    f.add_track();
    // Two tracks were added straight to the session and this one by a command. That gives three
    // tracks but one undo step, because only the command is recorded.
    ASSERT_TRUE(f.app->run("track.new", J::parse(R"({"count": 1})")));
    EXPECT_EQ(tool_windows::system_usage_lines(*f.app->engine, f.app->player.get(), 16.666f),
              (std::vector<std::string>{"UI frame time: 16.7 ms", "Audio: Fake Out @ 44100 Hz",
                                        "Active plugin instances: 3", "Tracks: 3", "Undo steps: 1"}));
    // A null player is allowed and changes the audio line instead of failing.
    EXPECT_EQ(tool_windows::system_usage_lines(*f.app->engine, nullptr, 0.0f)[1], "Audio: no engine");
}

TEST(AuxUsage, WindowsDrawTheirLines) {
    // Opens three windows at once and without a player; the empty call list at the end shows that
    // drawing them sends no command.
    Win f(false);
    f.app->ui_state.show_disk_usage = f.app->ui_state.show_system_usage = f.app->ui_state.show_task_manager = true;
    f.frames(2);
    EXPECT_TRUE(f.has_label("Session media: 0 files, 0.0 MB in memory (32-bit float)"));
    EXPECT_TRUE(f.has_label("Audio: no engine"));
    EXPECT_TRUE(f.has_label("No background tasks are running."));
    EXPECT_TRUE(f.has_label("Renders, bounces and Renderbay processes run to completion before returning."));
    EXPECT_TRUE(f.port->calls.empty());
}

// ---- Metadata inspector -------------------------------------------------------------------------

TEST(AuxMetadata, RowsSummariseTheSession) {
    Win f;
    f.app->ui_state.show_metadata = true;
    f.frames(2);
    for (const char* l : {"Song", "Sample rate", "48000 Hz", "Int24", "30", "Clips", "Audio files", "Markers"})
        EXPECT_TRUE(f.has_label(l)) << l;
    const auto& s = f.app->engine->session();
    // The expected length is formatted with the same function and the session's own tempo and
    // frame rate, so the test does not fix the layout of the text.
    EXPECT_TRUE(f.has_label(time::format_position(0, time::TimeFormat::MinSecs, 48000, s.tempo, s.frame_rate, 0)));

    f.session().frame_rate = time::FrameRate::Fps29_97Drop;
    const auto t = f.midi_track();
    f.midi_clip(t, {});
    // A clip on an alternate playlist is not counted.
    auto alt = *f.track(t).playlists.front();
    // The copied playlist now holds two clips while the active one holds one, so counting every
    // playlist would give three instead of the expected 1.
    alt.clips.push_back(alt.clips.front());
    f.track(t).playlists.push_back(model::Cow<model::Playlist>(alt));
    f.add_source(10, 1);
    f.add_source(10, 1);
    EXPECT_EQ(tool_windows::active_clip_count(f.app->engine->session()), 1u);
    // The track has two playlists, so index 7 points at none of them. The count must cope with
    // that instead of reading past the end.
    f.track(t).active_playlist = 7;
    EXPECT_EQ(tool_windows::active_clip_count(f.app->engine->session()), 0u) << "an index past the playlists adds 0";
    f.track(t).active_playlist = 0;
    f.frames(2);
    EXPECT_TRUE(f.has_label("29.97 Drop"));
    // Both sources count although no clip uses them.
    EXPECT_TRUE(f.has_label("2")) << "two audio files";
}

TEST(AuxMetadata, TypingWritesTheSessionWithoutUndo) {
    Win f;
    f.app->ui_state.show_metadata = true;
    f.frames(2);
    f.click(imx::Role::TextInput, "Session comments");
    // Revision and undo count are taken after the click, so that focusing the field is not counted
    // as an edit.
    const auto revision = f.app->engine->revision();
    const auto undo = f.app->engine->undo_entries().size();
    // Three separate edits, so the revision rises by three. The text is written to the session as
    // it is typed and not when the field is left.
    for (const char* c : {"a", "b", "c"}) f.type(c);
    EXPECT_EQ(f.app->engine->session().comments, "abc");
    EXPECT_EQ(f.app->engine->revision(), revision + 3);
    EXPECT_TRUE(f.app->engine->changed());
    EXPECT_EQ(f.app->engine->undo_entries().size(), undo);
    EXPECT_TRUE(f.port->calls.empty()) << "no command";

    // Another session while the field keeps the focus: the next key lands in its text.
    auto other = model::Session::make("Other", 48000);
    other.comments = "from disk";
    // The focused field holds its own editing buffer. If it kept "abc" after the change of
    // session, the next key would write the old text into the new one.
    f.app->engine->replace_session(std::move(other));
    f.frame();
    // Moves the caret behind the new text, so the typed character goes to its end.
    f.key(imx::Key::End);
    f.type("!");
    EXPECT_EQ(f.app->engine->session().comments, "from disk!");

    // Cleared text is stored empty.
    imx::Modifiers cmd;
    // Both flags are set, so select-all works whichever of the two the toolkit takes for this
    // shortcut.
    cmd.command = cmd.ctrl = true;
    f.h.hold(cmd);
    f.key(imx::Key::A, cmd);
    f.h.hold({});
    f.key(imx::Key::Backspace);
    EXPECT_EQ(f.app->engine->session().comments, "");
}

// ---- MIDI event list ----------------------------------------------------------------------------

TEST(AuxMidi, NoteNames) {
    // The octave is the pitch divided by 12, less 2: 60 gives 5 - 2, so "C3". For 127 the quotient
    // is 10 and the remainder 7, which makes "G8".
    const std::pair<int, const char*> cases[] = {{0, "C-2"},  {60, "C3"},  {61, "C#3"}, {73, "C#4"},
                                                 {11, "B-2"}, {127, "G8"}, {48, "C2"},  {95, "B5"}};
    for (const auto& [pitch, name] : cases) EXPECT_EQ(tool_windows::note_name(pitch), name) << pitch;
}

TEST(AuxMidi, EventListShowsAndEditsTheTargetClip) {
    Win f;
    f.app->ui_state.show_event_list = true;
    f.frames(2);
    EXPECT_TRUE(f.has_label("Select a MIDI clip."));

    const auto t = f.midi_track();
    const auto empty = f.midi_clip(t, {}, 0);
    // An empty clip is still a target: the hint goes away and the header appears, with no velocity
    // field below it.
    f.session().edit.selected_clips = {empty};
    f.frames(2);
    EXPECT_FALSE(f.has_label("Select a MIDI clip."));
    EXPECT_TRUE(f.has_label("Start (ticks)") && f.has_label("Vel") && f.has_label("Length"));
    EXPECT_TRUE(f.h.names(imx::Role::Slider).empty()) << "only the header row";

    // The clip starts at sample 96000 but the list must still show 480 and 960, since note
    // positions count from the clip's start.
    const auto clip = f.midi_clip(t, {note(60, 0, 240, 90), note(61, 480, 120, 100), note(73, 960, 60, 110)}, 96000);
    f.session().edit.selected_clips = {clip};
    f.frames(2);
    for (const char* l : {"C3", "C#3", "C#4", "480", "960", "240", "120"}) EXPECT_TRUE(f.has_label(l)) << l;

    // Velocity drags stop at 1 and 127, each changed frame one command of its own.
    std::vector<imx::Vec2> fields;
    for (const auto& n : f.h.ctx().access().nodes())
        if (n.role == imx::Role::Slider) fields.push_back(n.bounds.center());
    ASSERT_EQ(fields.size(), 3u);
    // 900 points to the left is far more than the range needs, so the value of 90 has to be held
    // at 1. The last command carries the end value, and the clip must agree with it.
    f.drag(fields[0], fields[0] + imx::Vec2{-900.0f, 0.0f});
    auto edits = f.port->calls_of("midi.note_edit");
    ASSERT_FALSE(edits.empty());
    EXPECT_EQ(edits.back().params, J::parse(fmt::format(R"({{"clip": {}, "index": 0, "velocity": 1}})", clip.value)));
    EXPECT_EQ(f.notes(clip)[0].velocity, 1);
    // Clears the log so the checks on the upper end do not see the calls of the first drag.
    f.port->calls.clear();
    f.drag(fields[2], fields[2] + imx::Vec2{900.0f, 0.0f});
    edits = f.port->calls_of("midi.note_edit");
    ASSERT_FALSE(edits.empty());
    EXPECT_EQ(edits.back().params["velocity"], 127);
    EXPECT_EQ(edits.back().params["index"], 2);
    EXPECT_EQ(f.notes(clip)[2].velocity, 127);
    // A key would mark calls that may be joined into one; every edit here must come without it.
    for (const auto& e : edits) EXPECT_FALSE(e.key.has_value()) << "not merged";

    f.port->calls.clear();
    // Each row has such a button and the first one found belongs to the first note, hence index 0
    // in the command.
    f.click(imx::Role::Button, "\u2715");
    const auto del = f.port->calls_of("midi.note_delete");
    ASSERT_EQ(del.size(), 1u);
    EXPECT_EQ(del[0].params, J::parse(fmt::format(R"({{"clip": {}, "indices": [0]}})", clip.value)));
    f.frames(2);
    // The list follows the clip: the note's name is gone and two velocity fields remain.
    ASSERT_EQ(f.notes(clip).size(), 2u);
    EXPECT_FALSE(f.has_label("C3"));
    EXPECT_EQ(f.h.names(imx::Role::Slider).size(), 2u);
}

// ---- MIDI keyboard ------------------------------------------------------------------------------

TEST(AuxKeyboard, KeysAndHits) {
    // 560 points for 28 white keys. Four octaves of 12 make the 48 keys: 7 white and 5 black in
    // each, so 28 and 20.
    const imx::Rect area{{100.0f, 50.0f}, {660.0f, 130.0f}};  // 20 points a white key
    const auto keys = tool_windows::keyboard_keys(area);
    ASSERT_EQ(keys.size(), 48u);
    EXPECT_EQ(std::count_if(keys.begin(), keys.end(), [](const auto& k) { return k.black; }), 20);
    // The white keys come first and the black ones after them, so index 27 is the last white key,
    // B at 95, and not the 28th pitch. Drawing in this order puts the black keys on top.
    EXPECT_EQ(keys.front().pitch, 48);
    EXPECT_EQ(keys[27].pitch, 95);
    // C3 (60) is white key 7: x 240..259.
    const float c3 = 100.0f + 7 * 20.0f;
    struct Case {
        imx::Vec2 p;
        std::optional<int> pitch;
    };
    // At 17 of 20 points a click is in the part a black key overlaps, so the height decides: 0.7
    // of the way down still hits the white key, 0.3 hits C#. A white key is drawn 19 wide, which
    // leaves a gap of one point that hits nothing. At the far left there is no black key before C,
    // so a high click gives 48.
    const Case cases[] = {
        {{c3 + 5.0f, 120.0f}, 60},
        {{c3 + 17.0f, 50.0f + 0.7f * 80.0f}, 60},  // right 0.3, lower 40 %
        {{c3 + 17.0f, 50.0f + 0.3f * 80.0f}, 61},  // right 0.3, upper 60 %
        {{c3 + 19.5f, 120.0f}, std::nullopt},      // the gap below the black keys
        {{299.5f, 60.0f}, std::nullopt},            // between E3 and F3 there is no black key
        {{99.0f, 60.0f}, std::nullopt},
        {{101.0f, 60.0f}, 48},
    };
    for (const auto& c : cases) EXPECT_EQ(tool_windows::key_at(area, c.p), c.pitch) << c.p.x << "," << c.p.y;
}

TEST(AuxKeyboard, StepsFollowTheTempoMap) {
    Win f;
    const auto t = f.midi_track();
    // One clip at the start and one at 24000 samples, to tell positions within the clip from
    // positions in the session.
    const auto at0 = f.midi_clip(t, {}, 0);
    const auto later = f.midi_clip(t, {}, 24000);
    const auto& s = f.app->engine->session();
    struct Case {
        model::ClipId clip;
        std::int64_t insertion;
        std::int64_t start;
        std::int64_t locate;
    };
    // A step is 480 ticks, which at this session's tempo and 48000 Hz is 12000 samples. For the
    // later clip with the insertion point at 36000, the note starts 12000 samples into the clip,
    // at tick 480, and the next position is 48000. Before the clip's start the tick is held at 0,
    // but the position still moves on by one step.
    const Case cases[] = {
        {at0, 0, 0, 12000},
        {at0, 12000, 480, 24000},
        {later, 12000, 0, 24000},      // before the clip's start
        {later, 36000, 480, 48000},
        {model::ClipId{999}, 12000, 480, 24000},  // not found: the clip counts as starting at 0
    };
    for (const auto& c : cases) {
        const auto step = tool_windows::keyboard_step(s, c.clip, c.insertion);
        EXPECT_EQ(step.start_ticks, c.start) << c.insertion;
        EXPECT_EQ(step.locate, c.locate) << c.insertion;
    }
    // One step past the largest position would overflow, so the result has to stay at the maximum.
    const auto far = tool_windows::keyboard_step(s, at0, std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(far.locate, std::numeric_limits<std::int64_t>::max()) << "saturates";
}

TEST(AuxKeyboard, ClicksStepEnterNotes) {
    Win f;
    f.app->ui_state.show_midi_keyboard = true;
    f.frames(2);
    const auto* kb = f.h.node(imx::Role::Generic, "MIDI keyboard");
    ASSERT_NE(kb, nullptr);
    EXPECT_GE(kb->bounds.width(), 400.0f);
    const float w = kb->bounds.width() / 28.0f;
    // Works out the white key for C3 from the drawn width: seven keys in, then 0.3 into the key
    // and close to the bottom edge, away from the black keys.
    const imx::Vec2 c3{kb->bounds.min.x + 7.0f * w + 0.3f * w, kb->bounds.max.y - 5.0f};
    f.click_at(c3);
    EXPECT_TRUE(f.port->calls.empty()) << "no target clip, no command";

    const auto t = f.midi_track();
    const auto clip = f.midi_clip(t, {}, 0);
    f.session().edit.selected_clips = {clip};
    // The same point now has a target clip. The note is added first and the insertion point moves
    // after it; the other order would put the note one step too late.
    f.click_at(c3);
    ASSERT_EQ(f.port->ids(), (std::vector<std::string>{"midi.note_add", "transport.locate"}));
    EXPECT_EQ(f.port->calls[0].params,
              J::parse(fmt::format(R"({{"clip": {}, "pitch": 60, "start_ticks": 0, "length_ticks": 480}})", clip.value)));
    EXPECT_EQ(f.port->calls[1].params, J::parse(R"({"at": 12000})"));
    // The second click starts where the first one left the insertion point: tick 480, and then on
    // to sample 24000. This needs the commands to have run on the engine and not just to have been
    // recorded.
    f.click_at(c3);
    ASSERT_EQ(f.notes(clip).size(), 2u);
    EXPECT_EQ(f.notes(clip)[1].start, 480);
    EXPECT_EQ(f.notes(clip)[1].length, 480);
    EXPECT_EQ(f.app->engine->session().edit.selection.start, 24000);
}

TEST(AuxKeyboard, NarrowWindowKeepsFourHundredPoints) {
    Win f;
    f.app->ui_state.show_midi_keyboard = true;
    // The window must have been drawn once before it can be resized by name.
    f.frame();
    ImGui::SetCurrentContext(f.h.ctx().imgui());
    ImGui::SetWindowSize("MIDI Keyboard", {200.0f, 110.0f});
    f.frames(2);
    const auto* kb = f.h.node(imx::Role::Generic, "MIDI keyboard");
    ASSERT_NE(kb, nullptr);
    // The keys do not shrink with the 200-point window, so they are wider than the part in view
    // and stay large enough to hit.
    EXPECT_FLOAT_EQ(kb->bounds.width(), 400.0f);
}

TEST(AuxKeyboard, TheHintWrapsAtTheWindowsEdge) {
    Win f;
    f.app->ui_state.show_midi_keyboard = true;
    f.frame();
    ImGui::SetCurrentContext(f.h.ctx().imgui());
    const char* hint = "Click keys to step-enter notes into the selected MIDI clip at the insertion point.";
    // Wide enough for one line, then narrower than the keyboard itself.
    float one_line = 0.0f;
    // The order matters: the wide pass measures the height of one line, which the narrow pass uses
    // as its measure for wrapping.
    for (const float width : {900.0f, 300.0f}) {
        SCOPED_TRACE(width);
        ImGui::SetWindowSize("MIDI Keyboard", {width, 200.0f});
        f.frames(2);
        const auto* label = f.h.node(imx::Role::Label, hint);
        ASSERT_NE(label, nullptr);
        const ImGuiWindow* window = ImGui::FindWindowByName("MIDI Keyboard");
        ASSERT_NE(window, nullptr);
        EXPECT_LE(label->bounds.max.x, window->Pos.x + window->Size.x - ImGui::GetStyle().WindowPadding.x + 0.5f);
        // The first pass has no height to compare with and stores its own.
        if (one_line == 0.0f) one_line = label->bounds.height();
        else EXPECT_GE(label->bounds.height(), 2.0f * one_line) << "wrapped onto more lines";
    }
}

TEST(AuxKeyboard, TheWindowHoldsTheKeysAndTheWholeHint) {
    Win f;
    f.app->ui_state.show_midi_keyboard = true;
    const char* hint = "Click keys to step-enter notes into the selected MIDI clip at the insertion point.";
    // At its size on first use, then shrunk to its default height (as a saved
    // size may hold it) at a wide and a narrow width: the window grows to
    // what its body needs instead of cutting the hint off.
    struct Case {
        float width, height;
    };
    // A width of 0 means "leave the size alone" and tests the first use. The other cases force a
    // size that is too low for keys and hint together.
    for (const Case c : {Case{0.0f, 0.0f}, Case{640.0f, 110.0f}, Case{900.0f, 60.0f}, Case{300.0f, 110.0f}}) {
        SCOPED_TRACE(c.width);
        if (c.width > 0.0f) {
            ImGui::SetCurrentContext(f.h.ctx().imgui());
            ImGui::SetWindowSize("MIDI Keyboard", {c.width, c.height});
        }
        // Resizing to fit takes more than one frame, since the height needed is known only after
        // the body has been laid out.
        f.frames(3);
        const ImGuiWindow* window = ImGui::FindWindowByName("MIDI Keyboard");
        ASSERT_NE(window, nullptr);
        if (c.width == 0.0f) {
            EXPECT_FLOAT_EQ(window->Size.x, 640.0f) << "the default width";
        }
        const auto* keys = f.h.node(imx::Role::Generic, "MIDI keyboard");
        const auto* label = f.h.node(imx::Role::Label, hint);
        ASSERT_NE(keys, nullptr);
        ASSERT_NE(label, nullptr);
        EXPECT_FLOAT_EQ(keys->bounds.height(), 80.0f);
        EXPECT_GE(label->bounds.min.y, keys->bounds.max.y) << "under the keys";
        // Inside the part of the window its body draws in (its clip).
        const ImRect clip = window->InnerClipRect;
        EXPECT_LE(label->bounds.max.y, clip.Max.y + 0.5f) << "the hint's last line is not cut off";
        EXPECT_LE(label->bounds.max.x, clip.Max.x + 0.5f);
        // A scroll bar would mean that the window had kept its low height and hidden part of the
        // body.
        EXPECT_FALSE(window->ScrollbarY) << "nothing to scroll to";
    }
}

// ---- Playback engine ----------------------------------------------------------------------------

struct CountedPlayer : testing::FakePlayer {
    // Raises the counter when built and lowers it when destroyed, so a test can see how many
    // players exist at any moment.
    CountedPlayer(std::shared_ptr<State> s, int& alive) : FakePlayer(std::move(s)), alive_(alive) { ++alive_; }
    ~CountedPlayer() override { --alive_; }
    int& alive_;
};

TEST(AuxPlayback, ReconnectBuildsTheNewPlayerFirst) {
    Win f(false);
    int alive = 0, built = 0;
    std::vector<int> alive_at_build;
    auto state = std::make_shared<testing::FakePlayer::State>();
    state->device_rate = 44100;
    // Stands in for the app's way of making a player. It notes how many are alive when it is
    // called, which shows the order of building and letting go.
    f.app->make_player = [&](engine::Snapshot s) -> std::unique_ptr<Player> {
        // The new player must start from the engine's current state.
        EXPECT_EQ(s, f.app->engine->snapshot());
        alive_at_build.push_back(alive);
        ++built;
        return std::make_unique<CountedPlayer>(state, alive);
    };
    f.app->ui_state.show_playback_engine = true;
    f.frames(2);
    // Without a player the device rows fall back to "none" and "-", while the session's rate is
    // known all the same.
    for (const char* l : {"none", "-", "48000 Hz", "opened on first record",
                          "512 samples (resampled to the device rate when they differ)"})
        EXPECT_TRUE(f.has_label(l)) << l;
    f.click(imx::Role::Button, "Reconnect audio device");
    ASSERT_EQ(built, 1);
    // The app started without a player, so the one just built is the only one.
    EXPECT_EQ(alive, 1);
    EXPECT_TRUE(f.has_label("Fake Out"));
    EXPECT_TRUE(f.has_label("44100 Hz"));
    EXPECT_TRUE(f.has_label("48000 Hz")) << "the session's rate beside the device's";
    f.click(imx::Role::Button, "Reconnect audio device");
    EXPECT_EQ(built, 2);
    EXPECT_EQ(alive, 1) << "the first rebuilt player went when the second was stored";
    // At the second build the first player was still alive. Had it been let go before the build,
    // the second number would be 0, and a failed build would leave the app silent.
    EXPECT_EQ(alive_at_build, (std::vector<int>{0, 1}));
    // Reconnecting concerns the device and not the session, so it does not go through a command.
    EXPECT_TRUE(f.port->calls.empty());
}

TEST(AuxPlayback, DelayCompensationAndInputRows) {
    Win f;
    f.app->ui_state.show_playback_engine = true;
    f.frames(2);
    // The starting value matters: the click must send its opposite, false.
    ASSERT_TRUE(f.app->engine->session().edit.delay_compensation);
    f.click(imx::Role::CheckBox, "Delay compensation");
    const auto calls = f.port->calls_of("options.delay_compensation");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].params, J::parse(R"({"value": false})"));
    EXPECT_FALSE(f.app->engine->session().edit.delay_compensation);

    // Opens the fake input as a first recording would; until then the row shows its waiting text.
    f.app->ensure_input();
    ASSERT_TRUE(f.app->recorder);
    f.frames(2);
    EXPECT_TRUE(f.has_label("Fake In (2 ch @ 44100 Hz)"));
    EXPECT_FALSE(f.has_label("opened on first record"));
}

TEST(AuxPlayback, ALongValueEndsInAnEllipsisInsideTheWindow) {
    Win f;
    f.app->ui_state.show_playback_engine = true;
    f.frames(3);
    const std::string text = "512 samples (resampled to the device rate when they differ)";
    // The label is found by its full text even though it is drawn shortened, so the name stays
    // complete for whoever looks it up.
    const auto* row = f.h.node(imx::Role::Label, text);
    const auto* window = f.h.node(imx::Role::Window, "Playback Engine");
    ASSERT_TRUE(row && window);
    EXPECT_LE(row->bounds.max.x, window->bounds.max.x) << "the 380-point window holds the shown text";
    ImGui::SetCurrentContext(f.h.ctx().imgui());
    // Compares the drawn width with the width the whole text would need; without a cut the two
    // would be equal.
    EXPECT_LT(row->bounds.width(), ImGui::CalcTextSize(text.c_str()).x) << "cut, with an ellipsis";
    // A short value is shown whole.
    EXPECT_TRUE(f.has_label("48000 Hz"));
}

// ---- Keyboard shortcuts -------------------------------------------------------------------------

TEST(AuxShortcuts, RowsComeFromTheRegistryThenTheShell) {
    // Counts the expected rows from the two source tables, so the test keeps up when commands are
    // added or removed.
    std::size_t registry = 0, shell = 0;
    const engine::cmd::CommandSpec* cmd_shift_i = nullptr;
    bool menu_without_shortcut = false;
    for (const auto& s : engine::cmd::command_specs()) {
        if (s.shortcut) ++registry;
        // Keeps the first match, because the searches by label further down also stop at the first
        // row they find.
        if (s.shortcut && *s.shortcut == "Cmd+Shift+I" && !cmd_shift_i) cmd_shift_i = &s;
        if (!s.shortcut && !s.menu.empty()) menu_without_shortcut = true;
    }
    for (const auto& c : menus::GUI_COMMANDS)
        if (!c.shortcut.empty()) ++shell;
    const auto rows = tool_windows::shortcut_rows(false);
    // The sum proves that no command with a key is dropped or joined with another.
    ASSERT_EQ(rows.size(), registry + shell);
    ASSERT_GT(registry, 0u);
    EXPECT_TRUE(menu_without_shortcut) << "the registry has commands that must be left out";
    // The shell's rows close the list, in table order.
    std::vector<std::string> tail;
    // Everything behind the registry's rows, compared below with the shell's table in order and
    // not just in number.
    for (std::size_t i = registry; i < rows.size(); ++i) tail.push_back(rows[i].label);
    std::vector<std::string> expected;
    for (const auto& c : menus::GUI_COMMANDS)
        if (!c.shortcut.empty()) expected.emplace_back(c.label);
    EXPECT_EQ(tail, expected);
    const auto mix = std::find_if(rows.begin(), rows.end(), [](const auto& r) { return r.label == "Mix"; });
    ASSERT_NE(mix, rows.end());
    // The shell's table writes its menus with " > ", so this also checks that the separator was
    // replaced.
    EXPECT_EQ(mix->path, "Window \u203a Mix");
    // Several commands may share one key, and the card must list each of them.
    EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](const auto& r) { return r.shortcut == "Ctrl+="; }), 3);
    const auto toggle = std::find_if(rows.begin(), rows.end(), [](const auto& r) { return r.label == "Toggle Mix/Edit"; });
    ASSERT_NE(toggle, rows.end());
    EXPECT_EQ(toggle->path, "") << "no menu, empty third column";

    ASSERT_NE(cmd_shift_i, nullptr);
    const auto mac = tool_windows::shortcut_rows(true);
    const auto find = [&](const std::vector<tool_windows::ShortcutRow>& list) {
        return std::find_if(list.begin(), list.end(), [&](const auto& r) { return r.label == cmd_shift_i->label; });
    };
    // One command in both notations: "Cmd" stays on a Mac and reads "Ctrl" elsewhere.
    EXPECT_EQ(find(mac)->shortcut, "Cmd+Shift+I");
    EXPECT_EQ(find(rows)->shortcut, "Ctrl+Shift+I");
    // Builds the path from the registry's parts with the separator written out, independently of
    // the code under test.
    std::string joined;
    for (std::size_t i = 0; i < cmd_shift_i->menu.size(); ++i)
        joined += (i ? " \u203a " : "") + std::string(cmd_shift_i->menu[i]);
    EXPECT_EQ(find(rows)->path, joined);
}

TEST(AuxShortcuts, WindowShowsTheFirstRows) {
    Win f;
    f.app->ui_state.show_shortcuts = true;
    f.frames(2);
    const auto rows = tool_windows::shortcut_rows(false);
    EXPECT_TRUE(f.has_label(rows.front().label));
    EXPECT_TRUE(f.has_label(rows.front().shortcut));
    // The last row is far below the visible part. Drawing it would mean that the clipper had been
    // bypassed.
    EXPECT_FALSE(f.has_label(rows.back().label)) << "rows out of view are not drawn";
}

// ---- I/O setup ----------------------------------------------------------------------------------

TEST(AuxIo, MainFormatChoices) {
    // Fixes both the choices and their order. Mono is not offered, and ambisonics stop at the
    // third order, which matters for the fallback in the main output test.
    std::vector<std::string> labels;
    for (const auto& f : tool_windows::main_format_choices()) labels.emplace_back(f.label());
    EXPECT_EQ(labels, (std::vector<std::string>{
                          "Stereo", "LCR", "Quad", "LCRS", "5.0", "5.1", "6.0", "6.1", "7.0 SDDS", "7.1 SDDS",
                          "7.0", "7.1", "7.0.2", "7.1.2", "1st Order Ambisonics", "2nd Order Ambisonics",
                          "3rd Order Ambisonics", "5.0.2", "5.1.2", "5.0.4", "5.1.4", "7.0.4", "7.1.4", "7.0.6",
                          "7.1.6", "9.0.4", "9.1.4", "9.0.6", "9.1.6"}));
}

TEST(AuxIo, BusRowsRunTheirCommands) {
    Win f;
    f.app->ui_state.show_io_setup = true;
    f.frames(2);
    EXPECT_TRUE(f.has_label("Busses"));
    // The main output's channel count; there is no bus in the session yet.
    EXPECT_TRUE(f.has_label("2 ch"));
    // The proposed name comes from the number of busses: none so far, so "Bus 1".
    f.click(imx::Role::Button, "New Bus");
    ASSERT_EQ(f.port->calls_of("mix.new_bus").size(), 1u);
    EXPECT_EQ(f.port->calls_of("mix.new_bus")[0].params, J::parse(R"({"name": "Bus 1"})"));
    f.click(imx::Role::Button, "New Bus");
    ASSERT_EQ(f.app->engine->session().busses.size(), 2u);

    f.port->calls.clear();
    f.frames(2);
    // The first row's Delete: Bus 1 goes, and the next proposal is Bus 2 again.
    const imx::AccessNode* del = nullptr;
    for (const auto& n : f.h.ctx().access().nodes())
        if (n.role == imx::Role::Button && n.name == "Delete" && (!del || n.bounds.min.y < del->bounds.min.y)) del = &n;
    ASSERT_NE(del, nullptr);
    f.click_at(del->bounds.center());
    ASSERT_EQ(f.port->calls_of("setup.io").size(), 1u);
    EXPECT_EQ(f.port->calls_of("setup.io")[0].params, J::parse(R"({"action": "delete_bus", "name": "Bus 1"})"));
    // One bus is left after the deletion, so the proposed number is 2.
    f.click(imx::Role::Button, "New Bus");
    EXPECT_EQ(f.port->calls_of("mix.new_bus").back().params, J::parse(R"({"name": "Bus 2"})"));

}

TEST(AuxIo, RenameRunsWhenTheFieldIsLeftChanged) {
    Win f;
    // Added directly, so the call list is empty before the typing starts.
    f.session().add_bus("Bus 2", model::ChannelFormat::Stereo);
    f.app->ui_state.show_io_setup = true;
    f.frames(2);
    // Typing without leaving issues nothing; leaving with the text as it was neither.
    const imx::Vec2 field = f.at(imx::Role::TextInput, "Bus name");
    // Types a letter and takes it back. The field has been edited but its text is the same, and
    // leaving it must not send a rename.
    f.click_at(field);
    f.type("x");
    EXPECT_TRUE(f.port->calls.empty());
    f.key(imx::Key::Backspace);
    f.key(imx::Key::Enter);
    // A click near the corner of the 1400 by 900 area, away from the window, takes the focus from
    // the field.
    f.click_at({1390.0f, 890.0f});
    EXPECT_TRUE(f.port->calls.empty()) << "unchanged text";
    f.click_at(field);
    f.key(imx::Key::End);
    // Appended to "Bus 2", which gives "Bus 29". The command needs the old name as well, as that
    // is how the bus is found.
    f.type("9");
    f.click_at({1390.0f, 890.0f});
    ASSERT_EQ(f.port->calls_of("setup.io").size(), 1u);
    EXPECT_EQ(f.port->calls_of("setup.io")[0].params,
              J::parse(R"({"action": "rename_bus", "name": "Bus 2", "new_name": "Bus 29"})"));
    ASSERT_EQ(f.app->engine->session().busses.size(), 1u);
    EXPECT_EQ(f.app->engine->session().busses[0].name, "Bus 29");
}

TEST(AuxIo, MainOutputFollowsTheFirstPath) {
    struct Case {
        std::optional<model::ChannelFormat> first;
        const char* shown;
        const char* channels;
    };
    // No path, mono and fifth-order ambisonics are not among the choices, so all three show as
    // "Stereo" with 2 channels. Third-order ambisonics is offered and has (3 + 1) squared, so 16
    // channels.
    const Case cases[] = {
        {std::nullopt, "Stereo", "2 ch"},
        {model::ChannelFormat::Mono, "Stereo", "2 ch"},
        {model::ChannelFormat::ambisonics(5), "Stereo", "2 ch"},
        {model::ChannelFormat::Surround51, "5.1", "6 ch"},
        {model::ChannelFormat::ambisonics(3), "3rd Order Ambisonics", "16 ch"},
    };
    for (const auto& c : cases) {
        Win f;
        f.session().outputs.clear();
        if (c.first) f.session().outputs.push_back({"Main", 0, *c.first});
        f.app->ui_state.show_io_setup = true;
        f.frames(2);
        EXPECT_TRUE(f.has_label(c.channels)) << c.shown;
        // The combo's list marks the current entry.
        f.click(imx::Role::Menu, "Main output");
        f.frames(2);
        ASSERT_NE(f.h.node(imx::Role::MenuItem, c.shown), nullptr) << c.shown;
        // The same number as in the list of choices above, so the menu leaves none out.
        EXPECT_EQ(f.h.names(imx::Role::MenuItem).size(), 29u);
        // Picks the entry that is already shown: the list must close, but no command may be sent.
        f.click(imx::Role::MenuItem, c.shown);
        EXPECT_TRUE(f.h.names(imx::Role::MenuItem).empty()) << "the click closed the list: " << c.shown;
        EXPECT_TRUE(f.port->calls_of("setup.main_format").empty()) << "already the main format: " << c.shown;
    }
    Win f;
    f.session().outputs.clear();
    f.session().outputs.push_back({"Main", 0, model::ChannelFormat::Surround51});
    // The path starts at channel index 6 and is shown as channel 7, since the window counts from
    // 1.
    f.session().outputs.push_back({"Cue", 6, model::ChannelFormat::Stereo});
    f.app->ui_state.show_io_setup = true;
    f.frames(2);
    EXPECT_TRUE(f.has_label("Main \u2014 5.1 from channel 1"));
    EXPECT_TRUE(f.has_label("Cue \u2014 Stereo from channel 7"));
    f.click(imx::Role::Menu, "Main output");
    f.frames(2);
    // The command carries the label itself as the format.
    f.click(imx::Role::MenuItem, "7.1");
    ASSERT_EQ(f.port->calls_of("setup.main_format").size(), 1u);
    EXPECT_EQ(f.port->calls_of("setup.main_format")[0].params, J::parse(R"({"format": "7.1"})"));
}

// ---- Workspace browser --------------------------------------------------------------------------

// A folder of entries the browser must list, hide or refuse, and the order
// /usr/bin/python3 gives the listable ones.
struct Tree {
    test::TempDir dir{"quorvane-workspace"};

    fs::path root() const { return dir.path(); }
    // One byte of content is enough: the listing goes by name and kind, and no test here needs
    // real audio from the file.
    void file(const std::string& name) { std::ofstream(root() / name) << "x"; }
    std::vector<std::string> python_order() const {
        // Lists the folder independently of the code under test. Names are read as bytes and
        // repaired when they are not valid UTF-8, links are not followed, and extensions are
        // lowered in ASCII alone. Folders sort first because False comes before True, then the
        // lowered names by their bytes.
        const std::string script = R"(
import os, sys
ext = {"wav","aif","aiff","mp3","ogg","m4a","caf","flac","mid","midi","swexel"}
rows = []
for e in os.scandir(os.fsencode(sys.argv[1])):
    name = e.name.decode("utf-8", "replace")
    if name.startswith("."):
        continue
    folder = e.is_dir(follow_symlinks=False)
    if not folder:
        dot = name.rfind(".")
        if dot < 0 or "".join(c.lower() if c.isascii() else c for c in name[dot + 1:]) not in ext:
            continue
    rows.append((not folder, name.lower().encode(), name))
for r in sorted(rows, key=lambda r: (r[0], r[1])):
    sys.stdout.buffer.write(r[2].encode() + b"\n")
)";
        // The folder is passed as an argument and not written into the script, so its name needs
        // no quoting.
        const auto out = test::run_tool({"/usr/bin/python3", "-c", script, root().string()});
        std::vector<std::string> names;
        std::string line;
        // One name per line, so no test may create a file with a line break in its name.
        for (char c : out.out) {
            if (c == '\n') {
                names.push_back(line);
                line.clear();
            } else {
                line += c;
            }
        }
        return names;
    }
};

TEST(AuxWorkspace, ListsInPythonsOrderAndShowsTheFirstTwoThousand) {
    Tree t;
    // Names picked for the hard cases: upper-case extensions, letters whose lower case is longer
    // or depends on their place, a broken byte, a hidden file, an unlisted extension and a name
    // with no dot.
    for (const char* n : {".hidden.wav", "Take.WAV", "Song.MID", "notes.txt", "b.wav", "A.aif", "\xc4\xb0stanbul.wav",
                          "\xe1\xba\x9e.flac", "\xce\xa3\xce\xbf\xcf\x82.mp3", "sigma\xcf\x82.ogg", "bad\xff.wav",
                          "x", "plain.swexel"})
        t.file(n);
    for (const char* n : {"Drums.wav", "b", "A", ".git"}) fs::create_directory(t.root() / n);
    // A link to a folder is not followed, so it counts as a file and is listed for its extension.
    fs::create_directory_symlink(t.root() / "A", t.root() / "link.wav");
    ASSERT_EQ(::mkfifo((t.root() / "x.wav").c_str(), 0600), 0);
    // More than the window shows, so that the limit of two thousand can be checked at the end of
    // the list.
    for (int i = 0; i < 2500; ++i) t.file(fmt::format("n{:04}.wav", i));
    const auto expected = t.python_order();
    // Fifteen of the special entries remain: three folders, ten ordinary files, the link and the
    // pipe. This guards against a script that fails and returns nothing.
    ASSERT_EQ(expected.size(), 2500u + 15u);
    std::vector<std::string> got;
    for (const auto& e : list_folder(t.root(), kListableExtensions)) got.push_back(e.name);
    EXPECT_EQ(got, expected);

    Win f;
    f.app->ui_state.workspace_dir = t.root().string();
    f.app->ui_state.show_workspace = true;
    f.frames(2);
    EXPECT_TRUE(f.h.node(imx::Role::MenuItem, "\U0001F4C1 A"));
    EXPECT_TRUE(f.h.node(imx::Role::MenuItem, "\U0001F4C1 Drums.wav"));
    EXPECT_TRUE(f.h.node(imx::Role::MenuItem, "\U0001F50A link.wav")) << "a link to a folder is a file";
    EXPECT_FALSE(f.h.node(imx::Role::MenuItem, "\U0001F50A notes.txt"));
    EXPECT_TRUE(f.has_label(t.root().string()));
    EXPECT_TRUE(f.has_label("Double-click to import audio/MIDI at the insertion point or open a session."));
    // Scrolled to the end: the 2000th entry is the last one drawn.
    ImGui::SetCurrentContext(f.h.ctx().imgui());
    ImGuiWindow* list = nullptr;
    // The scrolled list is a child window whose full name holds more than its own id, hence the
    // search for a part of it.
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
        if (std::string_view(w->Name).find("workspace_entries") != std::string_view::npos) list = w;
    ASSERT_NE(list, nullptr);
    for (int i = 0; i < 4; ++i) {
        // The toolkit holds a huge offset at the end of the list. It is set again in each frame
        // because the end can move while the list is being laid out.
        ImGui::SetScrollY(list, 1e9f);
        f.frame();
    }
    // Index 1999 is the 2000th entry in the full order and index 2000 the first one left out. Both
    // are files, since the three folders sort to the front.
    EXPECT_TRUE(f.h.node(imx::Role::MenuItem, "\U0001F50A " + expected[1999]));
    EXPECT_FALSE(f.h.node(imx::Role::MenuItem, "\U0001F50A " + expected[2000]));
}

TEST(AuxWorkspace, DoubleClicksDispatchByKind) {
    Tree t;
    for (const char* n : {"Take.WAV", "Song.MID", "Other.swexel"}) t.file(n);
    fs::create_directory(t.root() / "Drums.wav");
    ASSERT_EQ(::mkfifo((t.root() / "x.wav").c_str(), 0600), 0);

    Win f;
    // Set answers let these commands succeed, as the files hold a single byte and could not be
    // read as MIDI or as a session.
    f.port->answers["file.import_midi"] = J::object();
    f.port->answers["session.open"] = J::object();
    // The start of the selection is the insertion point and must turn up as "at" in the audio
    // import.
    f.session().edit.selection = {4800, 9600};
    f.app->ui_state.workspace_dir = t.root().string();
    f.app->ui_state.show_workspace = true;
    f.frames(2);
    const auto open = [&](const std::string& item) {
        // Lets a second pass on the toolkit's clock, so that this double click is not joined with
        // the clicks of the one before.
        f.h.advance(1.0);
        f.click_at(f.at(imx::Role::MenuItem, item), true);
    };

    // The import refuses a pipe named like a sound file; nothing waits on it.
    open("\U0001F50A x.wav");
    // No answer is set for the audio import yet, so the real command runs and its refusal reaches
    // the status line.
    auto imports = f.port->calls_of("file.import_audio");
    ASSERT_EQ(imports.size(), 1u);
    EXPECT_FALSE(f.app->ui_state.status.empty());
    f.port->answers["file.import_audio"] = J::object();
    open("\U0001F50A Take.WAV");
    imports = f.port->calls_of("file.import_audio");
    ASSERT_EQ(imports.size(), 2u);
    // The upper-case extension still leads to the audio import. The MIDI import below gets the
    // path alone, without a position.
    EXPECT_EQ(imports[1].params, J({{"path", (t.root() / "Take.WAV").string()}, {"at", 4800}}));
    open("\U0001F50A Song.MID");
    ASSERT_EQ(f.port->calls_of("file.import_midi").size(), 1u);
    EXPECT_EQ(f.port->calls_of("file.import_midi")[0].params, J({{"path", (t.root() / "Song.MID").string()}}));

    // With unsaved changes the prompt comes first; without, the session opens.
    f.add_track();
    // The track was added behind the commands' back; this makes sure that the engine still sees
    // the session as changed.
    ASSERT_TRUE(f.app->engine->is_dirty());
    open("\U0001F50A Other.swexel");
    EXPECT_TRUE(f.port->calls_of("session.open").empty());
    ASSERT_TRUE(f.app->dialogs.dialog);
    EXPECT_EQ(kind_of(*f.app->dialogs.dialog), DialogKind::SaveChanges);
    // Closes the prompt without an answer, then marks the session as saved, so the same double
    // click can take the direct way.
    f.app->dialogs.dialog.reset();
    f.app->engine->mark_saved();
    open("\U0001F50A Other.swexel");
    ASSERT_EQ(f.port->calls_of("session.open").size(), 1u);
    EXPECT_EQ(f.port->calls_of("session.open")[0].params, J({{"path", (t.root() / "Other.swexel").string()}}));

    // A folder named like a sound file must be entered and not imported: the kind of entry counts
    // before the extension.
    open("\U0001F4C1 Drums.wav");
    EXPECT_EQ(f.app->ui_state.workspace_dir, (t.root() / "Drums.wav").string());
    f.frames(2);
    f.click(imx::Role::Button, "Parent folder");
    f.frame();
    EXPECT_EQ(f.app->ui_state.workspace_dir, t.root().string());
}

TEST(AuxWorkspace, FolderChoiceParentAndCache) {
    const char* home = std::getenv("HOME");
    // Copied at once, since the pointer from getenv may no longer be good after setenv.
    const std::string saved = home ? home : "";
    UiState state;
    ::setenv("HOME", "/tmp/some home", 1);
    EXPECT_EQ(tool_windows::workspace_folder(state), "/tmp/some home");
    ::setenv("HOME", "bad\xff", 1);
    // A home path that is not valid UTF-8 is treated like a missing one and gives the current
    // folder.
    EXPECT_EQ(tool_windows::workspace_folder(state), ".");
    ::unsetenv("HOME");
    EXPECT_EQ(tool_windows::workspace_folder(state), ".");
    // A folder chosen earlier comes before the home folder, which is still unset at this point.
    state.workspace_dir = "/music";
    EXPECT_EQ(tool_windows::workspace_folder(state), "/music");
    // If the variable was not set at the start, the unsetenv above has already left it that way.
    if (home) ::setenv("HOME", saved.c_str(), 1);

    Win f;
    f.app->ui_state.workspace_dir = "/";
    f.app->ui_state.show_workspace = true;
    f.frames(2);
    f.click(imx::Role::Button, "Parent folder");
    EXPECT_EQ(f.app->ui_state.workspace_dir, "/") << "the root has no parent";

    // A missing folder lists nothing; its parent is still reachable.
    Tree t;
    // The parent is worked out from the path and not from the disk, so a user can leave a folder
    // that has been deleted.
    f.app->ui_state.workspace_dir = (t.root() / "gone").string();
    f.frames(2);
    EXPECT_TRUE(f.h.names(imx::Role::MenuItem).empty());
    f.click(imx::Role::Button, "Parent folder");
    EXPECT_EQ(f.app->ui_state.workspace_dir, t.root().string());

    // Kept for half a second, then read again.
    auto clock = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    // Captures the clock by reference, so moving it below moves the app's time without any
    // waiting.
    f.app->now = [&] { return clock; };
    f.frames(2);
    // Created after the folder was read, so it can appear only when the folder is read again.
    t.file("late.wav");
    // 400 ms is inside the half second, so the old list stays. The next 200 make it 600 ms since
    // the reading, and the folder is read again.
    clock += std::chrono::milliseconds(400);
    f.frames(2);
    EXPECT_FALSE(f.h.node(imx::Role::MenuItem, "\U0001F50A late.wav"));
    clock += std::chrono::milliseconds(200);
    f.frames(2);
    EXPECT_TRUE(f.h.node(imx::Role::MenuItem, "\U0001F50A late.wav"));
}

}  // namespace
}  // namespace quorvane::gui
