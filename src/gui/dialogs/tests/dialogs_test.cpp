// The modal dialogs: what opens for which command, the unsaved-changes
// prompt, and the per-frame cycle driven through a headless toolkit with the
// commands observed at the command seam and run on a real engine.
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <nlohmann/json.hpp>

#include "engine/cmd/registry.h"
#include "gui/shell/app.h"
#include "gui/dialogs/dialogs.h"
#include "gui/tests/app_fakes.h"
#include "gui/tests/dialog_fixture.h"
#include "imx/harness.h"
#include "imx/keys.h"
#include "model/session.h"
#include "support/temp_dir.h"

namespace quorvane::gui {
namespace {

using testing::AppFixture;
using testing::DialogFixture;
using testing::Env;
using testing::open_as;
using testing::send;
using J = json::Value;
using imx::Key;

// An undo step that renames the session, as a command would record it.
void change(QuorvaneApp& app, std::string name = "Changed") {
    // The snapshot has to be taken before the name is touched, because push_undo is handed it as
    // the state to return to. The prompt tests below depend on this step making the session count
    // as changed.
    auto before = app.engine->snapshot();
    app.engine->session_mut().name = std::move(name);
    app.engine->push_undo("Rename Session", before);
}

// ---- Openers -----------------------------------------------------------------------------------

TEST(OpenForCommand, ProposedPathsUseHomeAndTheSessionName) {
    // The first argument is the home folder that the expected paths start with. It is set before
    // the openers run, since they work out the proposed path at the moment a dialog opens.
    Env env("/Users/a", nullptr);
    AppFixture f;
    Dialogs& d = f.app->dialogs;
    const auto& engine = *f.app->engine;

    // The mix bounce has a dialog type of its own, so it is checked apart from the path prompts.
    // Its path is the home folder, the session's name "Song", then " Bounce.wav"; the bit depth is
    // held as text, not as a number.
    ASSERT_TRUE(d.open_for_command(engine, "file.bounce_mix"));
    const auto& b = open_as<Bounce>(d);
    EXPECT_EQ(b.path, "/Users/a/Song Bounce.wav");
    EXPECT_EQ(b.format, "wav");
    EXPECT_EQ(b.bit_depth, "24");
    EXPECT_FALSE(b.normalize);

    // One row of the path prompt table. The id is what is asked for and the command is what the
    // prompt will run, which differ for a session that has no file yet. A null title means the
    // wording is not fixed here, and the key names the parameter the path is sent under.
    struct Case {
        const char* id;
        const char* command;
        const char* title;
        const char* path;
        const char* key;
    };
    // Saving an unsaved session is turned into saving under a name, so its row expects
    // session.save_as. A session is proposed inside a folder of its own name, giving
    // Song/Song.swexel, while exports lie directly in the home folder. Rows that name a folder for
    // "dir" or a video end in a slash, unlike the open and import rows.
    const Case cases[] = {
        {"session.save_as", "session.save_as", "Save Session As", "/Users/a/Song/Song.swexel", "path"},
        {"session.save", "session.save_as", "Save Session As", "/Users/a/Song/Song.swexel", "path"},
        {"session.save_copy", "session.save_copy", "Save Session As", "/Users/a/Song/Song.swexel", "path"},
        {"session.open", "session.open", "Open Session", "/Users/a", "path"},
        {"file.import_audio", "file.import_audio", "Import Audio", "/Users/a", "path"},
        {"file.import_midi", "file.import_midi", "Import MIDI", "/Users/a", "path"},
        {"file.export_midi", "file.export_midi", "Export \u2014 MIDI", "/Users/a/Song.mid", "path"},
        {"file.import_video", "file.import_video", nullptr, "/Users/a/", "path"},
        {"file.export_clips", "file.export_clips", "File \u2014 Export Clips as Files", "/Users/a/", "dir"},
        {"file.bounce_stems", "file.bounce_stems", nullptr, "/Users/a/", "dir"},
        {"file.print_score", "file.print_score", nullptr, "/Users/a/Song.svg", "path"},
        {"file.export_notaveo", "file.export_notaveo", nullptr, "/Users/a/Song.musicxml", "path"},
        {"file.export_clip_groups", "file.export_clip_groups", nullptr, "/Users/a/Song.swgrp", "path"},
        {"session.save_template", "session.save_template", nullptr, "/Users/a/Song.swexel", "path"},
    };
    for (const auto& c : cases) {
        // Emptying the slot first makes sure that the prompt read below was opened by this row.
        // Many rows share one dialog type, so a leftover from the row before would otherwise pass
        // the type check.
        d.dialog.reset();
        ASSERT_TRUE(d.open_for_command(engine, c.id)) << c.id;
        const auto& p = open_as<PathPrompt>(d);
        EXPECT_EQ(p.command, c.command) << c.id;
        if (c.title) {
            EXPECT_EQ(p.title, c.title) << c.id;
        }
        // This also covers the rows whose title is null: whatever wording they get, it must not
        // end in the three dots of a menu entry.
        EXPECT_FALSE(p.title.ends_with("...")) << c.id;
        EXPECT_EQ(p.path, c.path) << c.id;
        EXPECT_EQ(p.key, c.key) << c.id;
        EXPECT_EQ(dialog_title(*d.dialog), p.title);
    }
}

TEST(OpenForCommand, FixedRowsGiveTheirInitialValues) {
    // The session runs at 44100 so that the 48000 expected from the new-session dialog below can't
    // have been copied from it.
    AppFixture f(true, 44100);
    // These values differ from what the dialogs would show by themselves, which tells copying from
    // ignoring. The frame rate and the name are expected to turn up in a dialog, while the 16-bit
    // depth is expected to be passed over in favour of "24".
    auto& s = f.session();
    s.frame_rate = time::FrameRate::Fps29_97Drop;
    s.bit_depth = model::BitDepthSetting::Int16;
    s.name = "Tune";
    Dialogs& d = f.app->dialogs;
    const auto& engine = *f.app->engine;

    ASSERT_TRUE(d.open_for_command(engine, "track.new"));
    const auto& nt = open_as<NewTracks>(d);
    EXPECT_EQ(nt.count, 1u);
    EXPECT_EQ(nt.format, "Mono");
    EXPECT_EQ(nt.kind, "audio");
    EXPECT_EQ(nt.timebase, "samples");
    EXPECT_EQ(nt.name, "Audio");

    ASSERT_TRUE(d.open_for_command(engine, "session.new"));
    const auto& ns = open_as<NewSession>(d);
    EXPECT_EQ(ns.name, "Untitled");
    EXPECT_EQ(ns.sample_rate, 48000u) << "not the current session's rate";
    EXPECT_FALSE(ns.demo);

    ASSERT_TRUE(d.open_for_command(engine, "setup.session"));
    const auto& ss = open_as<SessionSetup>(d);
    EXPECT_EQ(ss.frame_rate, "29.97 Drop");
    EXPECT_EQ(ss.bit_depth, "24") << "whatever the session records at";

    ASSERT_TRUE(d.open_for_command(engine, "file.score_setup"));
    // The whole setup is compared with what the engine derives from the same session, so new
    // fields are covered without a change here. The title is then checked by its text, because the
    // comparison alone would not show that it comes from the session's name.
    EXPECT_EQ(open_as<ScoreSetup>(d).setup, engine::score::ScoreSetup::from_session(engine.session()));
    EXPECT_EQ(open_as<ScoreSetup>(d).setup.title, "Tune");

    // Each row holds the command id, the starting value, the label, the parameter name and the
    // unit. The label doubles as the dialog's title, and the parameter name decides what the
    // number means to the command: edit.shift opens at 1 and sends it as by_seconds.
    const std::tuple<const char*, double, const char*, const char*, const char*> numbers[] = {
        {"edit.shift", 1, "Shift (seconds)", "by_seconds", "s"},
        {"event.quantize", 100, "Quantize strength", "strength", "%"},
        {"event.transpose", 12, "Transpose", "semitones", "semitones"},
        {"edit.repeat", 2, "Repeat", "count", "times"},
    };
    // The slot is not emptied between rows, so each opener also has to replace the prompt before
    // it. Comparing the command with the id catches a prompt that was left standing.
    for (const auto& [id, value, label, key, unit] : numbers) {
        ASSERT_TRUE(d.open_for_command(engine, id)) << id;
        const auto& n = open_as<NumberPrompt>(d);
        EXPECT_EQ(n.command, id);
        EXPECT_EQ(n.value, value) << id;
        EXPECT_EQ(n.label, label);
        EXPECT_EQ(n.key, key);
        EXPECT_EQ(n.unit, unit);
        EXPECT_EQ(dialog_title(*d.dialog), label);
    }
    ASSERT_TRUE(d.open_for_command(engine, "edit.fades_create"));
    EXPECT_EQ(open_as<Fades>(d).shape, "equal power");
    ASSERT_TRUE(d.open_for_command(engine, "edit.strip_silence"));
    const auto& sil = open_as<StripSilence>(d);
    // The four numbers are compared in one go, in the order threshold in decibels, shortest
    // length, padding before and padding after, the last three in milliseconds.
    EXPECT_EQ(std::tuple(sil.threshold_db, sil.min_length_ms, sil.pad_before_ms, sil.pad_after_ms),
              std::tuple(-48.0, 50.0, 5.0, 20.0));
}

TEST(OpenForCommand, CreateGroupListsEveryTrackWithTheSelectionChecked) {
    AppFixture f;
    const auto a = f.add_track();
    const auto b = f.add_track();
    const auto c = f.add_track();
    f.track(b).name = "Bass";
    auto& s = f.session();
    // Two groups exist already, so the proposed name counts on from them: 2 + 1 gives "Group 3".
    s.groups.resize(2);
    // The selection leaves out b. The dialog must still list all three tracks in session order,
    // with the check marks alone telling the selected ones apart.
    s.edit.selected_tracks = {c, a};
    ASSERT_TRUE(f.app->dialogs.open_for_command(*f.app->engine, "track.group"));
    const auto& g = open_as<CreateGroup>(f.app->dialogs);
    EXPECT_EQ(g.name, "Group 3");
    EXPECT_TRUE(g.edit);
    EXPECT_TRUE(g.mix);
    // The size is asserted, not just expected, because the lines after it index the list up to
    // element 2.
    ASSERT_EQ(g.tracks.size(), 3u);
    EXPECT_EQ(g.tracks[0].track, a);
    EXPECT_TRUE(g.tracks[0].checked);
    EXPECT_EQ(g.tracks[1].name, "Bass");
    EXPECT_FALSE(g.tracks[1].checked);
    EXPECT_TRUE(g.tracks[2].checked);
}

TEST(OpenForCommand, IdsThatOpenNothingLeaveTheOpenDialogButDropTheWaitingCommand) {
    AppFixture f;
    Dialogs& d = f.app->dialogs;
    auto& engine = *f.app->engine;
    ASSERT_TRUE(d.open_for_command(engine, "track.new"));
    // The ids are of different sorts: commands without a path to ask for, an unknown id, an empty
    // one, and clip.rename, which has a fixed row but opens nothing in this fixture.
    for (const char* id : {"file.export_session_text", "edit.nudge", "no.such", "", "clip.rename"}) {
        // The waiting command is set anew in each round because the refused open is expected to
        // drop it. Set once before the loop, it would be gone after the first id and the later
        // rounds would prove nothing.
        d.after_save = PendingCommand{"app.quit", nullptr};
        EXPECT_FALSE(d.open_for_command(engine, id)) << id;
        EXPECT_EQ(kind_of(*d.dialog), DialogKind::NewTracks) << id;
        EXPECT_FALSE(d.after_save) << id;
    }
    // With a session file, saving needs no dialog.
    engine.path = "/tmp/x.swexel";
    // Without a path the same id opens the save-as prompt, as the path table above shows. A false
    // return here tells the caller that the command can go ahead with no dialog.
    EXPECT_FALSE(d.open_for_command(engine, "session.save"));
    EXPECT_EQ(kind_of(*d.dialog), DialogKind::NewTracks);

    // A dialog that opens replaces the open one.
    ASSERT_TRUE(d.open_for_command(engine, "session.new"));
    EXPECT_EQ(kind_of(*d.dialog), DialogKind::NewSession);
}

TEST(PathKey, ReadsTheRegistryHints) {
    // These commands get a path prompt purely because the registry describes a path parameter for
    // them. The comparison below is exact in both directions, so registering another such command
    // fails this test until its id is added here or to the fixed set.
    const std::set<std::string> general{
        "session.save_template",   "file.import_video",   "file.import_clip_groups",
        "file.import_session_data", "file.export_midi",   "file.export_notaveo",
        "file.export_selected_tracks_as_session", "file.export_clip_groups", "file.print_score",
        "track.save_preset",       "track.load_preset",   "file.bounce_stems", "file.export_clips"};
    // The ids the fixed rows of the openers already serve.
    const std::set<std::string> fixed{"track.new", "session.new", "file.bounce_mix", "setup.session",
                                      "file.score_setup", "track.group", "clip.rename", "clip.clear",
                                      "edit.fades_create", "edit.strip_silence", "edit.shift", "event.quantize",
                                      "event.transpose", "edit.repeat", "session.open", "file.import_audio",
                                      "file.import_midi", "session.save", "session.save_as", "session.save_copy"};
    std::set<std::string> keyed;
    // Walks every registered command and keeps those with a path key that no fixed row serves. The
    // specs' ids are copied into strings because the sets hold strings.
    for (const auto& spec : engine::cmd::command_specs())
        if (dialogs::path_key(spec.id) && !fixed.contains(std::string(spec.id))) keyed.insert(std::string(spec.id));
    EXPECT_EQ(keyed, general);
    EXPECT_EQ(dialogs::path_key("file.bounce_stems"), "dir");
    EXPECT_EQ(dialogs::path_key("file.export_clips"), "dir");
    EXPECT_EQ(dialogs::path_key("file.print_score"), "path") << "optional, yet asked for";
    EXPECT_EQ(dialogs::path_key("track.load_preset"), "path");
    // A missing key is reported the same way for a command that takes no path to ask for and for
    // an id the registry does not know.
    EXPECT_EQ(dialogs::path_key("file.export_session_text"), std::nullopt);
    EXPECT_EQ(dialogs::path_key("edit.nudge"), std::nullopt);
    EXPECT_EQ(dialogs::path_key("no.such"), std::nullopt);
}

TEST(DefaultFolder, FallsBackAndKeepsSessionNamesInsideIt) {
    {
        // The second argument is the fallback for HOME. An empty HOME must not be used as it is,
        // since a file name joined to an empty folder would no longer point into the user's own
        // folder.
        Env env("", "C:/Users/b");
        EXPECT_EQ(dialogs::default_folder(), "C:/Users/b") << "an empty HOME counts as unset";
    }
    {
        // The bytes 0xff and 0xfe can't occur in UTF-8, so this folder can't be shown or sent as
        // text. The current folder "." takes its place.
        Env env("/home/\xff\xfe", nullptr);
        EXPECT_EQ(dialogs::default_folder(), ".");
    }
    {
        Env env(nullptr, nullptr);
        EXPECT_EQ(dialogs::default_folder(), ".");
    }
}

// Every file name proposed from the session's name goes through the engine's
// one file-name rule: nothing that steps out of the folder, and no control,
// bidi control or joiner in a name the user may confirm unread.
TEST(OpenForCommand, ProposedFileNamesHoldNoSeparatorControlOrBidiCharacter) {
    Env env("/Users/a", nullptr);
    // Each pair is a session name and the stem expected from it. Separators, controls, bidi
    // controls, joiners and the characters % and # each become one underscore, so "%s ## \n" gives
    // "_s __ _". In "../../etc/x" the leading dots go as well, leaving "_.._etc_x". A name with
    // nothing usable left becomes "untitled", while accented and Arabic letters stay.
    const std::pair<std::string_view, std::string_view> names[] = {
        {"Song", "Song"},
        {"", "untitled"},
        {".", "untitled"},
        {"..", "untitled"},
        {"../../etc/x", "_.._etc_x"},
        {"a/b/c", "a_b_c"},
        {"%s ## \n", "_s __ _"},
        {"Mix\nTwo\x1b\u202e" "evil\u200dx", "Mix_Two__evil_x"},
        {"\u0645\u06cc\u200c\u062e", "\u0645\u06cc_\u062e"},
        {"Caf\u00e9 Take 2", "Caf\u00e9 Take 2"},
    };
    for (const auto& [session_name, stem] : names) {
        AppFixture f;
        f.session().name = std::string(session_name);
        Dialogs& d = f.app->dialogs;
        ASSERT_TRUE(d.open_for_command(*f.app->engine, "file.bounce_mix"));
        EXPECT_EQ(open_as<Bounce>(d).path, fmt::format("/Users/a/{} Bounce.wav", stem)) << session_name;
        ASSERT_TRUE(d.open_for_command(*f.app->engine, "session.save_as"));
        // The stem is used twice, once for the folder and once for the file, so a separator that
        // slipped through would add levels in both places.
        EXPECT_EQ(open_as<PathPrompt>(d).path, fmt::format("/Users/a/{0}/{0}.swexel", stem)) << session_name;
        ASSERT_TRUE(d.open_for_command(*f.app->engine, "file.export_midi"));
        EXPECT_EQ(open_as<PathPrompt>(d).path, fmt::format("/Users/a/{}.mid", stem)) << session_name;
    }
}

TEST(BouncePath, TheFormatPicksTheExtension) {
    // Each row is the typed path, the chosen format and the path sent. Only the last extension is
    // swapped: the dot in the folder "v1.2" and the one in "mix.final" are left alone. The aiff
    // format writes ".aif", a bare name gains an extension, and a byte that is not UTF-8 becomes
    // the three bytes of U+FFFD.
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"/Users/a/Song Bounce.wav", "aiff", "/Users/a/Song Bounce.aif"},
        {"/Users/a/Song Bounce.wav", "flac", "/Users/a/Song Bounce.flac"},
        {"/Users/a/Song Bounce.wav", "wav", "/Users/a/Song Bounce.wav"},
        {"/Users/a/mix", "wav", "/Users/a/mix.wav"},
        {"/Users/a/v1.2/mix.final.WAV", "flac", "/Users/a/v1.2/mix.final.flac"},
        {"/Users/a/\xff.wav", "wav", "/Users/a/\xef\xbf\xbd.wav"},
    };
    for (const auto& [typed, format, sent] : cases) EXPECT_EQ(dialogs::bounce_path(typed, format), sent) << typed;
}

TEST(BouncePath, ChoosingAFormatRenamesTheProposedFile) {
    // This is the rule for the text shown in the field, applied when a format is chosen. It leaves
    // an empty path and a path ending in a slash as they are, because adding an extension there
    // would make up a file the user did not name.
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"/Users/a/Song Bounce.wav", "flac", "/Users/a/Song Bounce.flac"},
        {"/Users/a/Song Bounce.flac", "aiff", "/Users/a/Song Bounce.aif"},
        {"/Users/a/mix", "flac", "/Users/a/mix.flac"},
        {"/Users/a/", "flac", "/Users/a/"},  // a folder is not given a file name
        {"", "aiff", ""},
    };
    for (const auto& [typed, format, shown] : cases)
        EXPECT_EQ(dialogs::with_format_extension(typed, format), shown) << typed;

    // In the dialog: the field follows each choice, and the bounce writes what it shows.
    Env env("/Users/a", nullptr);
    DialogFixture f;
    f.session().name = "Song";
    f.open("file.bounce_mix");
    // FLAC is chosen twice with AIFF between, so the last step starts from ".aif" and not from the
    // proposed ".wav". That shows each choice working on the current text of the field.
    for (const auto& [item, path] : {std::pair{"FLAC", "/Users/a/Song Bounce.flac"},
                                     std::pair{"AIFF", "/Users/a/Song Bounce.aif"},
                                     std::pair{"FLAC", "/Users/a/Song Bounce.flac"}}) {
        // The menu items exist only once the drop-down has been clicked open. The item is asserted
        // before the click on it so that a missing entry is reported by its name.
        f.click(imx::Role::Button, "Format");
        ASSERT_NE(f.h.node(imx::Role::MenuItem, item), nullptr) << item;
        f.click(imx::Role::MenuItem, item);
        EXPECT_EQ(open_as<Bounce>(f.app->dialogs).path, path) << item;
    }
    // The port is given its answer to the bounce beforehand, so the test is about the parameters
    // sent and does not hang on audio being written to that path.
    f.port->answers.emplace("file.bounce_mix", J::object());
    f.tap(Key::Enter);
    ASSERT_EQ(f.port->ids(), std::vector<std::string>{"file.bounce_mix"});
    EXPECT_EQ(f.port->calls[0].params["path"], "/Users/a/Song Bounce.flac");
    EXPECT_EQ(f.port->calls[0].params["format"], "flac");
}

// ---- The cycle ---------------------------------------------------------------------------------

TEST(DialogCycle, EnterCreatesTheTrackWithExactParameters) {
    DialogFixture f;
    f.open("track.new");
    EXPECT_NE(f.h.node(imx::Role::Button, "Create"), nullptr);
    EXPECT_NE(f.h.node(imx::Role::Button, "Cancel"), nullptr);
    // The count is taken before the command runs, so the check below is on the difference and
    // holds whatever tracks the fixture starts with.
    const auto before = f.session().tracks.size();
    f.tap(Key::Enter);
    EXPECT_FALSE(f.is_open());
    ASSERT_EQ(f.port->ids(), std::vector<std::string>{"track.new"});
    const J& p = f.port->calls[0].params;
    EXPECT_EQ(p, J::parse(R"({"count": 1, "format": "Mono", "kind": "audio", "timebase": "samples", "name": "Audio"})"));
    // JSON numbers compare by value, so 1 and 1.0 pass the comparison above alike. The type has to
    // be checked by itself to show that the count is sent as an integer.
    EXPECT_TRUE(p["count"].is_number_integer());
    const auto& tracks = f.app->engine->session().tracks;
    ASSERT_EQ(tracks.size(), before + 1);
    EXPECT_EQ(tracks.back()->kind, model::TrackKind::Audio);
    // rfind with position 0 tests for a prefix. Whatever the engine appends to make the name its
    // own is left open.
    EXPECT_EQ(tracks.back()->name.rfind("Audio", 0), 0u) << tracks.back()->name;
}

TEST(DialogCycle, ChoosingAKindReplacesTheNameAndTypingKeepsIt) {
    DialogFixture f;
    f.open("track.new");
    f.click(imx::Role::Button, "nt_kind");
    ASSERT_NE(f.h.node(imx::Role::MenuItem, "MIDI Track"), nullptr);
    f.click(imx::Role::MenuItem, "MIDI Track");
    const auto& nt = open_as<NewTracks>(f.app->dialogs);
    EXPECT_EQ(nt.kind, "midi");
    EXPECT_EQ(nt.name, "MIDI");

    // Typing a name after the kind keeps it.
    f.click(imx::Role::TextInput, "Name:");
    // End puts the caret behind the text and four Backspace presses remove the four letters of
    // "MIDI". The field is then empty and "Keys" is not mixed with the old name.
    f.tap(Key::End);
    for (int i = 0; i < 4; ++i) f.tap(Key::Backspace);
    send(f.h, imx::event::Text{"Keys"});
    f.frame();
    EXPECT_EQ(open_as<NewTracks>(f.app->dialogs).name, "Keys");
    f.tap(Key::Enter);
    ASSERT_EQ(f.port->calls.size(), 1u);
    EXPECT_EQ(f.port->calls[0].params["kind"], "midi");
    EXPECT_EQ(f.port->calls[0].params["name"], "Keys");
}

// Choosing a kind sets the timebase the kind is made in by default; a
// timebase chosen after it is what is sent.
TEST(DialogCycle, ChoosingAKindSetsItsTimebase) {
    // The picks are applied in order through the menus, and the timebase is what the command must
    // carry after the last of them.
    struct Case {
        std::vector<const char*> picks;  // menu items chosen in order, kind or timebase
        const char* timebase;
    };
    // The third row shows that a second kind sets the timebase again: ticks from the instrument
    // track give way to samples. The fourth reaches the same value by choosing the timebase after
    // the kind, which must then stand.
    const Case cases[] = {
        {{"Instrument Track"}, "ticks"},
        {{"MIDI Track"}, "ticks"},
        {{"Instrument Track", "Audio Track"}, "samples"},
        {{"Instrument Track", "Samples"}, "samples"},
        {{"Aux Input", "Ticks"}, "ticks"},
    };
    for (const Case& c : cases) {
        DialogFixture f;
        f.open("track.new");
        for (const char* item : c.picks) {
            // Decides which of the two menus holds the item: names ending in "Track" and "Aux
            // Input" are kinds, the rest are timebases. A row using a kind with another ending,
            // such as "VCA Master", would need this test widened or it would be looked for in the
            // timebase menu.
            const bool kind = std::string_view(item).ends_with("Track") || std::string_view(item) == "Aux Input";
            f.click(imx::Role::Button, kind ? "nt_kind" : "nt_tb");
            ASSERT_NE(f.h.node(imx::Role::MenuItem, item), nullptr) << item;
            f.click(imx::Role::MenuItem, item);
        }
        f.tap(Key::Enter);
        ASSERT_EQ(f.port->calls.size(), 1u);
        EXPECT_EQ(f.port->calls[0].params["timebase"], c.timebase) << c.picks.back();
    }
}

TEST(DialogCycle, UnknownKindShowsAudioButSendsItsText) {
    DialogFixture f;
    // The dialog is put in place directly because a kind the menu does not offer can't be chosen
    // by clicking.
    NewTracks nt;
    nt.kind = "hologram";
    f.app->dialogs.dialog = nt;
    f.frame();
    f.frame();
    // The fallback concerns the label alone. The stored text stays "hologram" and is sent, so the
    // engine decides about it and the user is not quietly given an audio track.
    EXPECT_EQ(dialogs::kind_text(nt.kind), "Audio Track");
    f.tap(Key::Enter);
    ASSERT_EQ(f.port->calls.size(), 1u);
    EXPECT_EQ(f.port->calls[0].params["kind"], "hologram");
    EXPECT_FALSE(f.app->ui_state.status.empty()) << "the engine's refusal stands on the status line";
}

TEST(DialogCycle, KindTextByIdOrLabel) {
    // A kind matches by its id or by its full label, and the match is exact: " midi" with a
    // leading space is unknown. Everything unknown, the empty text included, is shown as "Audio
    // Track".
    const std::pair<const char*, const char*> cases[] = {
        {"audio", "Audio Track"}, {"midi", "MIDI Track"}, {"MIDI Track", "MIDI Track"}, {"VCA", "VCA Master"},
        {"folder", "Routing Folder Track"}, {"", "Audio Track"}, {" midi", "Audio Track"}, {"%s##", "Audio Track"},
    };
    for (const auto& [kind, text] : cases) EXPECT_EQ(dialogs::kind_text(kind), text) << kind;
}

TEST(DialogCycle, BodiesSendExactlyTheirMembers) {
    struct Case {
        Dialog dialog;
        const char* id;
        const char* params;
    };
    // Both bounces keep a path ending in ".wav" although their format is another one. The paths
    // expected in the table, ".aif" and ".flac", therefore show the extension being corrected when
    // the command is sent.
    Bounce aiff;
    aiff.path = "/nowhere/Song Bounce.wav";
    aiff.format = "aiff";
    aiff.bit_depth = "16";
    aiff.normalize = true;
    Bounce flac = aiff;
    flac.format = "flac";
    flac.normalize = false;
    NewSession demo;
    demo.demo = true;
    demo.sample_rate = 96000;
    // The name must arrive as typed, with the percent sign, the hashes and the line break. In the
    // raw string of the expected parameters the \n is a JSON escape, which parsing turns into the
    // same line break.
    demo.name = "%s ## \n";
    ScoreSetup score{{"T", "C", 7, false}};
    const Case cases[] = {
        {aiff, "file.bounce_mix",
         R"({"path": "/nowhere/Song Bounce.aif", "format": "aiff", "bit_depth": "16", "normalize": true})"},
        {flac, "file.bounce_mix",
         R"({"path": "/nowhere/Song Bounce.flac", "format": "flac", "bit_depth": "16", "normalize": false})"},
        {NewSession{}, "session.new", R"({"name": "Untitled", "sample_rate": 48000, "template": "blank"})"},
        {demo, "session.new", R"({"name": "%s ## \n", "sample_rate": 96000, "template": "demo"})"},
        {SessionSetup{"25", "24"}, "setup.session", R"({"frame_rate": "25", "bit_depth": "24"})"},
        {score, "file.score_setup",
         R"({"title": "T", "composer": "C", "bars_per_system": 7, "show_track_names": false})"},
    };
    for (const auto& c : cases) {
        DialogFixture f;
        f.port->answers.emplace(c.id, J::object());
        // Storing the dialog directly skips the opener, so the parameters sent come from the
        // members set above and not from values proposed for the session.
        f.app->dialogs.dialog = c.dialog;
        f.frame();
        f.tap(Key::Enter);
        ASSERT_EQ(f.port->ids(), std::vector<std::string>{c.id}) << c.id;
        const J& sent = f.port->calls[0].params;
        EXPECT_EQ(sent, J::parse(c.params)) << sent.dump();
        // The comparison by value would let 48000.0 pass for 48000, so the counting members are
        // also checked for their type. A body lacks most of these members, hence the test for
        // presence first.
        for (const char* member : {"count", "sample_rate", "bars_per_system"})
            if (sent.contains(member)) {
                EXPECT_TRUE(sent[member].is_number_integer()) << member;
            }
        for (const char* member : {"normalize", "show_track_names"})
            if (sent.contains(member)) {
                EXPECT_TRUE(sent[member].is_boolean()) << member;
            }
        EXPECT_FALSE(f.is_open()) << c.id;
    }
}

TEST(DialogCycle, ScoreSetupFieldsAreWideAndItsLabelsFit) {
    DialogFixture f;
    f.open("file.score_setup");
    const auto* title = f.h.node(imx::Role::TextInput, "Title");
    const auto* composer = f.h.node(imx::Role::TextInput, "Composer");
    const auto* bars = f.h.node(imx::Role::Slider, "Bars per system");
    const auto* names = f.h.node(imx::Role::CheckBox, "Show track names");
    // The four nodes are dereferenced from here on, so a missing one has to end the test.
    ASSERT_TRUE(title && composer && bars && names);
    EXPECT_GE(title->bounds.width(), 200.0f);
    EXPECT_GE(composer->bounds.width(), 200.0f);
    EXPECT_GE(bars->bounds.width(), 60.0f);
    // The label column holds its longest label whole, 10 points before the fields.
    ImGui::SetCurrentContext(f.h.ctx().imgui());
    // Text is measured with the font of the current ImGui context, which is why the harness's
    // context was made current just before.
    const float longest = ImGui::CalcTextSize("Bars per system").x;
    // The check box starts at the left edge of the labels, so the distance from it to a field is
    // the width of the label column. It must hold the longest label plus 10 points; half a point
    // is allowed for rounding.
    for (const auto* field : {title, composer, bars})
        EXPECT_GE(field->bounds.min.x - names->bounds.min.x, longest + 10.0f - 0.5f) << field->name;
    EXPECT_FLOAT_EQ(title->bounds.min.x, bars->bounds.min.x);
}

TEST(DialogCycle, SetupRunsOnTheEngine) {
    DialogFixture f;
    f.open("setup.session");
    // No answer is registered with the port here, so confirming runs the command on the real
    // engine and the session's own frame rate can be checked at the end.
    f.click(imx::Role::Button, "Timecode Rate");
    f.click(imx::Role::MenuItem, "25");
    EXPECT_EQ(open_as<SessionSetup>(f.app->dialogs).frame_rate, "25");
    f.click(imx::Role::Button, "OK");
    EXPECT_FALSE(f.is_open());
    EXPECT_EQ(f.app->engine->session().frame_rate, time::FrameRate::Fps25);
}

TEST(DialogCycle, EnterWithCancelInOneFrameConfirmsAndForgetsTheWaitingCommand) {
    DialogFixture f;
    f.open("track.new");
    f.press_on(f.at(imx::Role::Button, "Cancel"));
    f.app->dialogs.after_save = PendingCommand{"app.quit", nullptr};
    // The release that completes the click on Cancel and the Enter press are both queued before
    // the next frame, so one frame sees both. Enter wins and the track is made, but the waiting
    // quit is still dropped: had it run, "app.quit" would stand behind "track.new" in the list.
    f.release_on(f.at(imx::Role::Button, "Cancel"));
    f.h.key(Key::Enter, true);
    f.frame();
    EXPECT_EQ(f.port->ids(), std::vector<std::string>{"track.new"});
    EXPECT_FALSE(f.app->dialogs.after_save);
    EXPECT_FALSE(f.is_open());
    // The flag lives only for its frame: the next dialog is not cancelled.
    EXPECT_EQ(f.h.ctx().temp().get<bool>(imx::Id::of("dlg_cancel")), nullptr);
    f.open("session.new");
    f.frame();
    EXPECT_TRUE(f.is_open());
}

TEST(DialogCycle, CancelAndEscapeCloseWithoutRunning) {
    for (const bool escape : {false, true}) {
        DialogFixture f;
        f.open("file.bounce_mix");
        // The waiting command is set once the dialog is open, as it would be after a save prompt.
        // Cancelling has to drop it without running it, which the empty list of calls confirms.
        f.app->dialogs.after_save = PendingCommand{"app.quit", nullptr};
        if (escape) {
            f.tap(Key::Escape);
        } else {
            f.click(imx::Role::Button, "Cancel");
        }
        EXPECT_FALSE(f.is_open()) << escape;
        EXPECT_FALSE(f.app->dialogs.after_save) << escape;
        EXPECT_TRUE(f.port->calls.empty()) << escape;
    }
}

TEST(DialogCycle, EscapeWithAConfirmingClickRuns) {
    DialogFixture f;
    f.port->answers.emplace("file.bounce_mix", J::object());
    f.open("file.bounce_mix");
    const auto bounce = f.at(imx::Role::Button, "Bounce");
    f.press_on(bounce);
    // The release and the Escape press fall into the same frame. As with Enter and Cancel,
    // confirming takes precedence over closing, so the bounce is sent.
    f.release_on(bounce);
    f.h.key(Key::Escape, true);
    f.frame();
    EXPECT_EQ(f.port->ids(), std::vector<std::string>{"file.bounce_mix"});
    EXPECT_FALSE(f.is_open());
}

TEST(DialogCycle, HeldEscapeClosesOnceAndItsRepeatsDoNothing) {
    DialogFixture f;
    f.open("session.new");
    f.h.key(Key::Escape, true);
    f.frame();
    EXPECT_FALSE(f.is_open());
    // A dialog opened meanwhile is not touched by releases, and a repeat
    // arriving while nothing is open is harmless.
    f.h.key(Key::Escape, true, {}, true);
    f.frame();
    f.app->dialogs.open_for_command(*f.app->engine, "track.new");
    f.h.key(Key::Escape, false);
    f.frame();
    EXPECT_TRUE(f.is_open()) << "a key release does not count";
    // The last argument marks the press as a repeat from a key held down. A dialog opened while
    // Escape is held can thus be closed by the next repeat.
    f.h.key(Key::Escape, true, {}, true);
    f.frame();
    EXPECT_FALSE(f.is_open()) << "a repeat counts as a press";
    EXPECT_TRUE(f.port->calls.empty());
}

TEST(DialogCycle, AFailingCommandClosesWithItsTextOnTheStatusLine) {
    DialogFixture f;
    f.open("track.new");
    // The format is set in the stored dialog to one the engine refuses, which the check on the
    // direct call below confirms.
    std::get<NewTracks>(*f.app->dialogs.dialog).format = "Octophonic";
    f.tap(Key::Enter);
    EXPECT_FALSE(f.is_open());
    ASSERT_EQ(f.port->ids(), std::vector<std::string>{"track.new"});
    // The same parameters are run on the engine directly to obtain its own error text. The status
    // line is compared with that, so rewording the message needs no change here. This call
    // bypasses the port and is not counted among its calls.
    auto direct = f.app->engine->execute("track.new", f.port->calls[0].params);
    ASSERT_FALSE(direct.has_value());
    EXPECT_EQ(f.app->ui_state.status, direct.error().message());
}

TEST(DialogCycle, ExportStatusLine) {
    // The result is read without trusting its shape. A missing count is printed as "null", a
    // folder that is not text is printed as nothing, and a result that is an array is treated as
    // lacking both.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"written": 3, "dir": "/x"})", "Exported 3 clip(s) to /x"},
        {R"({"dir": "/Users/a/Clips"})", "Exported null clip(s) to /Users/a/Clips"},
        {R"({"written": 2, "dir": 5})", "Exported 2 clip(s) to "},
        {R"([1])", "Exported null clip(s) to "},
    };
    for (const auto& [result, text] : cases) EXPECT_EQ(dialogs::export_status(J::parse(result)), text) << result;
}

TEST(DialogCycle, StoredDialogsLiveAcrossFramesAndTheLastStoredWins) {
    DialogFixture f;
    f.open("track.new");
    // Not the count: the first field holds the keys and its own copy of the text.
    std::get<NewTracks>(*f.app->dialogs.dialog).format = "Stereo";
    f.frame();
    f.frame();
    EXPECT_EQ(open_as<NewTracks>(f.app->dialogs).format, "Stereo") << "edits persist between frames";
    // Storing another dialog while one is open must replace it, and the frame must not put the old
    // one back after drawing. The track id need not belong to a track, because nothing is
    // confirmed here.
    f.app->dialogs.dialog = RenameTrack{model::TrackId{1}, "x"};
    f.frame();
    EXPECT_EQ(kind_of(*f.app->dialogs.dialog), DialogKind::RenameTrack);
}

// The entry point hears in the frame a dialog opens that one is open, and in
// the frame the last one goes that none is, once each: replacing a dialog,
// or a dialog ending by its command, counts as it should.
TEST(DialogCycle, TheEntryPointHearsWhileADialogIsOpen) {
    DialogFixture f;
    std::vector<bool> told;
    // Each call is recorded in order, so the comparisons below catch a repeated message as well as
    // a missing one.
    f.app->services.modal_shown = [&](bool open) { told.push_back(open); };
    f.frame();
    EXPECT_EQ(told, std::vector<bool>{});
    ASSERT_TRUE(f.app->dialogs.open_for_command(*f.app->engine, "track.new"));
    f.frame();
    EXPECT_EQ(told, std::vector<bool>{true});
    // From one dialog to the next there is no moment without one, so the list must not grow.
    f.app->dialogs.dialog = RenameTrack{model::TrackId{1}, "x"};
    f.frame();
    EXPECT_EQ(told, std::vector<bool>{true});
    f.tap(Key::Escape);
    EXPECT_EQ(told, (std::vector<bool>{true, false}));
    f.frame();
    f.open("track.new");
    f.tap(Key::Enter);
    EXPECT_FALSE(f.is_open());
    // The second pair comes from a dialog that ended by running its command, which has to be
    // reported just like the one closed by Escape.
    EXPECT_EQ(told, (std::vector<bool>{true, false, true, false}));
}

TEST(NameField, TakesTheFocusBackWhenNoButtonIsHeld) {
    imx::Harness h{{600.0f, 400.0f}};
    std::string name = "Vox 1";
    // Draws nothing but the name field, so the focus can't be held by another control and each
    // call is exactly one frame.
    auto frame = [&] { h.frame([&](imx::Ui& ui) { dialogs::name_field(ui, name); }); };
    frame();
    frame();
    frame();
    // Typing replaces the whole name: it was selected when the field took the focus.
    send(h, imx::event::Text{"Lead"});
    frame();
    EXPECT_EQ(name, "Lead");

    // A press elsewhere takes the focus away while held; once released the
    // field has it again with the text selected.
    send(h, imx::event::PointerButton{{500.0f, 300.0f}, imx::PointerButton::Primary, true, {}});
    frame();
    // Text typed while the button is held must reach no field. If the field took the focus back
    // too early, the name would change here.
    send(h, imx::event::Text{"x"});
    frame();
    EXPECT_EQ(name, "Lead") << "no focus while the button is held";
    send(h, imx::event::PointerButton{{500.0f, 300.0f}, imx::PointerButton::Primary, false, {}});
    frame();
    frame();
    frame();
    // "Solo" standing alone proves both halves of the rule: the field has the focus again, and the
    // old name was selected. Without the selection, "Lead" would still be part of the text.
    send(h, imx::event::Text{"Solo"});
    frame();
    EXPECT_EQ(name, "Solo");
}

// ---- The unsaved-changes prompt ------------------------------------------------------------------

TEST(AskToSave, OnlySessionEndingCommandsAndOnlyWhenChanged) {
    AppFixture f;
    auto& app = *f.app;
    // A false return means that no prompt was opened and the caller can carry on with the command.
    // True means the command now waits in the prompt, together with its parameters.
    EXPECT_FALSE(dialogs::ask_to_save(app, "app.quit", J::object())) << "clean";
    change(app);
    EXPECT_FALSE(dialogs::ask_to_save(app, "edit.cut", J::object()));
    EXPECT_FALSE(dialogs::ask_to_save(app, "session.revert", J::object())) << "never saved: unavailable";
    EXPECT_FALSE(app.dialogs.dialog);
    J params = J::parse(R"({"path": "/x.swexel"})");
    ASSERT_TRUE(dialogs::ask_to_save(app, "session.open", params));
    // The caller's object is changed after the prompt has opened, to show that the prompt does not
    // share it. The command may run many frames later, when the caller's parameters could be gone.
    params["path"] = "/changed";
    const auto& prompt = open_as<SaveChanges>(app.dialogs);
    EXPECT_EQ(prompt.command, "session.open");
    ASSERT_NE(prompt.params, nullptr);
    EXPECT_EQ((*prompt.params)["path"], "/x.swexel") << "a copy, not the caller's object";
    EXPECT_EQ(dialog_title(*app.dialogs.dialog), "Unsaved Changes");
    EXPECT_TRUE(f.port->calls.empty());
}

TEST(AskToSave, ARecordingStopsFirstEvenWhenClean) {
    AppFixture f;
    auto& app = *f.app;
    // The app owns the recorder, but its state is shared with the fixture, so the number of
    // finished recordings can be read from outside.
    app.recorder = std::make_unique<testing::FakeRecorder>(f.recorder_state);
    app.engine->transport.recording = true;
    app.engine->transport.playing = true;
    // The session is clean, so there is nothing to ask and the result is false, yet the recording
    // has been ended. The stop therefore can't depend on whether the prompt opens.
    EXPECT_FALSE(dialogs::ask_to_save(app, "app.quit", J::object()));
    EXPECT_EQ(f.recorder_state->finishes, 1);
    EXPECT_FALSE(app.engine->transport.recording);

    // Plain playback is left running.
    AppFixture g;
    g.app->engine->transport.playing = true;
    change(*g.app);
    EXPECT_TRUE(dialogs::ask_to_save(*g.app, "session.close", J::object()));
    // The player's log is searched for a stop, since playback that is not recording has nothing to
    // lose and must not be interrupted by the question.
    EXPECT_EQ(std::count(g.player_state->log.begin(), g.player_state->log.end(), "stop"), 0);
}

// A dialog fixture with a temporary folder, for prompts about sessions that have a real file.
// Tests call saved_then_changed first when they need such a file, and quit to raise the prompt.
// Both helpers return nothing, so a failed ASSERT in them leaves the helper but not the test that
// called it.
struct PromptFixture : DialogFixture {
    test::TempDir dir{"quorvane-dialogs"};

    // Gives the session a file, then adds a track named Zither.
    void saved_then_changed(const std::filesystem::path& file) {
        J p = J::object();
        p["path"] = file.string();
        // The commands go straight to the engine and not through the port, so the port's list
        // later holds just what the prompt sent.
        ASSERT_TRUE(app->engine->execute("session.save_as", p).has_value());
        ASSERT_TRUE(app->engine->execute("track.new", J::parse(R"({"name": "Zither"})")).has_value());
        ASSERT_TRUE(app->engine->is_dirty());
    }
    void quit() {
        // Asks as the quit command would, then draws two frames so that the prompt's buttons are
        // laid out and can be found by the test.
        ASSERT_TRUE(dialogs::ask_to_save(*app, "app.quit", J::object()));
        frame();
        frame();
    }
};

TEST(SavePrompt, SaveSavesInPlaceThenQuits) {
    PromptFixture f;
    const auto file = f.dir / "Song.swexel";
    f.saved_then_changed(file);
    f.quit();
    EXPECT_NE(f.h.node(imx::Role::Button, "Don't Save"), nullptr);
    f.tap(Key::Enter);
    // The order matters: the quit may follow only once the save has succeeded. The save carries no
    // parameters, since the engine already knows the session's path.
    EXPECT_EQ(f.port->ids(), (std::vector<std::string>{"session.save", "app.quit"}));
    EXPECT_EQ(f.port->calls[0].params, J::object());
    EXPECT_FALSE(f.app->engine->is_dirty());
    EXPECT_TRUE(f.app->quit_requested);
    EXPECT_FALSE(f.is_open());
    // The file is read back from disk because a clean engine alone would not show that the new
    // track was written.
    std::ifstream in(file);
    EXPECT_NE(std::string(std::istreambuf_iterator<char>(in), {}).find("Zither"), std::string::npos);
}

TEST(SavePrompt, AFailingSaveKeepsTheProgramAndDropsTheQuit) {
    PromptFixture f;
    f.saved_then_changed(f.dir / "Song.swexel");
    // The session's folder has become a file: nothing can be written there.
    const auto blocked = f.dir / "blocked";
    // The unnamed stream is destroyed at the end of the statement, which writes and closes the
    // file before the path below is built on it.
    std::ofstream(blocked) << "x";
    f.app->engine->path = (blocked / "Song.swexel").string();
    f.quit();
    f.click(imx::Role::Button, "Save");
    // The list ends with the save: no quit follows a save that failed. The changes remain marked
    // as unsaved, and the waiting command is dropped so that a later, unrelated save can't end the
    // program.
    EXPECT_EQ(f.port->ids(), std::vector<std::string>{"session.save"});
    EXPECT_FALSE(f.app->quit_requested);
    EXPECT_TRUE(f.app->engine->is_dirty());
    EXPECT_FALSE(f.app->dialogs.after_save);
    EXPECT_FALSE(f.app->ui_state.status.empty());
    EXPECT_FALSE(f.is_open());
}

TEST(SavePrompt, NeverSavedSessionAsksForAPathAndTheQuitWaits) {
    Env env("/Users/a", nullptr);
    PromptFixture f;
    // This change renames the session without giving it a file, which is why the path proposed
    // below is built from "Changed".
    change(*f.app);
    f.quit();
    // Enter stands for Save. With no path to save to, nothing runs yet: the prompt gives way to
    // the path dialog, and the quit moves from the prompt into after_save.
    f.tap(Key::Enter);
    EXPECT_TRUE(f.port->calls.empty());
    const auto& p = open_as<PathPrompt>(f.app->dialogs);
    EXPECT_EQ(p.command, "session.save_as");
    EXPECT_EQ(p.path, "/Users/a/Changed/Changed.swexel");
    ASSERT_TRUE(f.app->dialogs.after_save);
    EXPECT_EQ(f.app->dialogs.after_save->id, "app.quit");
    // Cancelling the path dialog forgets the quit.
    f.tap(Key::Escape);
    EXPECT_FALSE(f.app->dialogs.after_save);
    EXPECT_FALSE(f.app->quit_requested);
}

TEST(SavePrompt, DontSaveRunsTheCommandWithItsParameters) {
    PromptFixture f;
    f.port->answers.emplace("session.open", J::object());
    change(*f.app);
    ASSERT_TRUE(dialogs::ask_to_save(*f.app, "session.open", J::parse(R"({"path": "/a/b.swexel"})")));
    f.frame();
    f.frame();
    f.click(imx::Role::Button, "Don't Save");
    // One single call shows that nothing was saved first. The parameters must be those the
    // question was asked with, or the wrong session would be opened.
    ASSERT_EQ(f.port->ids(), std::vector<std::string>{"session.open"});
    EXPECT_EQ(f.port->calls[0].params, J::parse(R"({"path": "/a/b.swexel"})"));
    EXPECT_FALSE(f.is_open());
}

TEST(SavePrompt, RevertIgnoresEnterAndEscapeCloses) {
    PromptFixture f;
    f.saved_then_changed(f.dir / "Song.swexel");
    ASSERT_TRUE(dialogs::ask_to_save(*f.app, "session.revert", J::object()));
    EXPECT_EQ(dialog_title(*f.app->dialogs.dialog), "Revert to Saved");
    f.frame();
    f.frame();
    EXPECT_EQ(f.h.node(imx::Role::Button, "Don't Save"), nullptr);
    // Reverting throws the changes away, so it needs a deliberate click. Enter must leave the
    // prompt open and run nothing, unlike in the save prompt, where it saves.
    f.tap(Key::Enter);
    EXPECT_TRUE(f.is_open());
    EXPECT_TRUE(f.port->calls.empty());
    f.tap(Key::Escape);
    EXPECT_FALSE(f.is_open());
    EXPECT_TRUE(f.port->calls.empty());

    // Escape has closed the first prompt, so the question is raised again to try the button.
    ASSERT_TRUE(dialogs::ask_to_save(*f.app, "session.revert", J::object()));
    f.frame();
    f.frame();
    f.click(imx::Role::Button, "Revert");
    EXPECT_EQ(f.port->ids(), std::vector<std::string>{"session.revert"});
    EXPECT_FALSE(f.app->engine->is_dirty());
    EXPECT_EQ(f.app->engine->session().name, "Song");
}

TEST(SavePrompt, NamesThatLookLikeFormatsOrIdsDrawAsTyped) {
    PromptFixture f;
    f.port->answers.emplace("app.quit", J::object());
    // The name holds printf conversions and the ## and ### marks that ImGui reads as part of a
    // widget's identity. Used as a format or a label it would misread its arguments or alter the
    // window's id.
    change(*f.app, "%s%n ## ###x \n");
    f.quit();
    // The window keeps its identity whatever the name holds, so its buttons
    // are laid out and answer.
    f.click(imx::Role::Button, "Don't Save");
    EXPECT_EQ(f.port->ids(), std::vector<std::string>{"app.quit"});
    EXPECT_TRUE(f.app->quit_requested);
}

TEST(SavePrompt, ConfirmedNewSessionWhileChangedOpensThePrompt) {
    DialogFixture f;
    change(*f.app);
    f.open("session.new");
    // Confirming the new-session form leads to the unsaved-changes question before anything is
    // sent. The form's values travel along as the prompt's parameters, so the user need not fill
    // it in again.
    f.tap(Key::Enter);
    EXPECT_TRUE(f.port->calls.empty());
    const auto& prompt = open_as<SaveChanges>(f.app->dialogs);
    EXPECT_EQ(prompt.command, "session.new");
    ASSERT_NE(prompt.params, nullptr);
    EXPECT_EQ((*prompt.params)["template"], "blank");
    f.frame();
    f.frame();
    f.click(imx::Role::Button, "Don't Save");
    // After the answer the command runs once, with no save before it, and the question is not
    // raised a second time.
    EXPECT_EQ(f.port->ids(), std::vector<std::string>{"session.new"});
    EXPECT_EQ(f.app->engine->session().name, "Untitled");
}

// The name field takes the keys back whenever it lacks them, but never from a
// button being clicked: the press is held across frames and the release comes
// in a frame with no button down, where taking the keys would swallow the click.
TEST(DialogCycle, TheNameFieldLeavesAClickedButtonItsClick) {
    for (const char* button : {"OK", "Cancel"}) {
        SCOPED_TRACE(button);
        DialogFixture f;
        // A real track is added because OK runs the rename on the engine.
        f.app->dialogs.dialog = RenameTrack{f.add_track(), "Old name"};
        f.frame();
        f.frame();
        ASSERT_TRUE(f.is_open());
        f.click(imx::Role::Button, button);
        EXPECT_FALSE(f.is_open());
        // The list tells the two buttons apart: OK has run the rename and Cancel has run nothing.
        // Had the field taken the click away, the dialog would still be open and the list empty
        // for both.
        EXPECT_EQ(f.port->ids(), std::string_view(button) == "OK" ? std::vector<std::string>{"track.rename"}
                                                                  : std::vector<std::string>{});
    }
}

}  // namespace
}  // namespace quorvane::gui
