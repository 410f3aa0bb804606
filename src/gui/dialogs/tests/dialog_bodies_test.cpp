// The path, number, tempo, fades, strip-silence, rename, group and clear
// dialogs: the parameters they send (as JSON text), the replace question, the
// chooser each command gets, the in-window browser on a temporary tree, and
// the Clear question on sessions made by commands.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "gui/commands/shortcuts.h"
#include "gui/shell/app.h"
#include "gui/dialogs/dialogs.h"
#include "gui/dialogs/folder_listing.h"
#include "gui/tests/app_fakes.h"
#include "gui/tests/dialog_fixture.h"
#include "imx/keys.h"
#include "model/session.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace quorvane::gui {
namespace {

namespace fs = std::filesystem;
using testing::AppFixture;
using testing::DialogFixture;
using testing::Env;
using testing::open_as;
using testing::send;
using testing::type_keys;
using J = json::Value;
using imx::Key;
using imx::Role;

// A mono 16-bit WAV of silence at 48 kHz.
void silent_wav(const fs::path& p, std::uint32_t frames) {
    // The bytes are gathered in memory and written in one go at the end. The size fields are
    // worked out from `frames`, so any change to the header layout must change the 36 below as
    // well.
    std::string b;
    // Shifts out the lowest byte first, because RIFF numbers are little-endian whatever the host:
    // 48000 is 0xBB80 and becomes 80 BB 00 00.
    auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>(v >> (8 * i)));
    };
    auto u16 = [&](std::uint16_t v) {
        b.push_back(static_cast<char>(v));
        b.push_back(static_cast<char>(v >> 8));
    };
    b += "RIFF";
    // The RIFF size counts what follows this field: 4 bytes of "WAVE", 24 of the format chunk, 8
    // of the data chunk's header, then two bytes a frame. With 4800 frames that is 36 + 9600 =
    // 9636.
    u32(36 + frames * 2);
    b += "WAVEfmt ";
    // The format chunk has 16 bytes: PCM, one channel, 48000 frames a second, 48000 * 2 = 96000
    // bytes a second, 2 bytes a frame and 16 bits a sample. The rate, byte rate and frame size
    // depend on one another and must be changed together.
    u32(16);
    u16(1);
    u16(1);
    u32(48000);
    u32(96000);
    u16(2);
    u16(16);
    b += "data";
    u32(frames * 2);
    // Samples of 16 bits are signed, so zero bytes are silence.
    b.append(frames * 2, '\0');
    test::write_file(p, b);
}

// Runs a command on the engine directly, past the port, so set-up steps leave no trace in
// `port->calls`. A refused command is recorded as a test failure with its id, parameters and
// message, but the test goes on with an empty value; callers that index the result must expect
// that.
J run(engine::Engine& e, std::string_view id, const J& params) {
    auto r = e.execute(id, params);
    EXPECT_TRUE(r.has_value()) << id << " " << params.dump() << ": " << (r ? "" : r.error().message());
    return r ? *r : J();
}

// ---- Sent parameters ---------------------------------------------------------------------------

TEST(ValueDialogs, SendTheirParametersAsExactJsonText) {
    // The last two strings before the unit show that a prompt's key is not always the name sent:
    // "by_seconds" goes out as the nested `{"by":{"seconds":0.5}}`, while "count" and "strength"
    // are sent as they are.
    NumberPrompt shift{0.5, "edit.shift", "Shift (seconds)", "by_seconds", "s"};
    NumberPrompt repeat{2.0, "edit.repeat", "Repeat", "count", "times"};
    NumberPrompt strength{150.0, "event.quantize", "Quantize strength", "strength", "%"};
    NumberPrompt nan{std::nan(""), "event.transpose", "Transpose", "semitones", "semitones"};
    NumberPrompt back{-1.25, "edit.shift", "Shift (seconds)", "by_seconds", "s"};
    // Each row holds a dialog, the command it sends and the exact text of the parameters.
    // Out-of-range values are brought to the nearest limit on sending: a tempo of 4000 goes out as
    // 1000.0 and 1 as 5.0, and a strip threshold of -120 as -96.0, a length of 5000 as 2000.0, a
    // start pad of -3 as 0.0. The quantize strength has no such limit, and a value that is not a
    // number becomes null.
    const std::tuple<Dialog, const char*, const char*> cases[] = {
        {shift, "edit.shift", R"({"by":{"seconds":0.5}})"},
        {repeat, "edit.repeat", R"({"count":2.0})"},
        {strength, "event.quantize", R"({"strength":150.0})"},  // not limited to 100
        {nan, "event.transpose", R"({"semitones":null})"},
        {back, "edit.shift", R"({"by":{"seconds":-1.25}})"},
        {TempoChange{-480, 96.0}, "event.tempo", R"({"at":-480,"bpm":96.0})"},
        {TempoChange{0, 4000.0}, "event.tempo", R"({"at":0,"bpm":1000.0})"},
        {TempoChange{7, 1.0}, "event.tempo", R"({"at":7,"bpm":5.0})"},
        {Fades{"equal power"}, "edit.fades_create", R"({"shape":"equal power"})"},
        {StripSilence{}, "edit.strip_silence",
         R"({"min_length_ms":50.0,"pad_after_ms":20.0,"pad_before_ms":5.0,"threshold_db":-48.0})"},
        {StripSilence{-120.0, 5000.0, -3.0, 20.0}, "edit.strip_silence",
         R"({"min_length_ms":2000.0,"pad_after_ms":20.0,"pad_before_ms":0.0,"threshold_db":-96.0})"},
        {RenameTrack{model::TrackId{7}, "%s ## x"}, "track.rename", R"({"name":"%s ## x","track":7})"},
        {RenameClip{model::ClipId{9}, ""}, "clip.rename", R"({"clip":9,"name":""})"},
        {ClearClips{{model::ClipId{3}, model::ClipId{99}}, {model::SourceId{4}}, "Remove?"}, "clip.clear",
         R"({"clips":[3,99],"sources":[4],"with_clips":true})"},
    };
    // A new fixture for each row keeps the calls of one dialog out of the next one's list. The
    // answer is set beforehand because rows name ids such as track 7 that were not made in this
    // session; what counts here is what was sent.
    for (const auto& [dialog, id, text] : cases) {
        DialogFixture f;
        f.port->answers.emplace(id, J::object());
        f.app->dialogs.dialog = dialog;
        // The first frame is the opening one, in which the first field claims the keys. Enter
        // comes after a second frame, so it reaches a dialog that is already open, and the values
        // must go out unchanged by that opening.
        f.frame();
        f.frame();
        f.tap(Key::Enter);
        // An ASSERT, because the next line indexes the first call and must not run when there is
        // none.
        ASSERT_EQ(f.port->ids(), std::vector<std::string>{id}) << text;
        // Text is compared, not values, so a count sent as 2 instead of 2.0 fails, and so does a
        // different order of the keys.
        EXPECT_EQ(f.port->calls[0].params.dump(), text);
        EXPECT_FALSE(f.is_open()) << text;
    }
}

// The tempo is typed straight away: the field has the keys and its text
// selected when the dialog opens; Enter sends what was typed.
TEST(ValueDialogs, TempoIsTypedOverAtOnce) {
    // Two tempo changes are set up so that the end of the test can tell an edit of the one at 0
    // from a wider one: the change at 1920 has to keep its 90.
    DialogFixture f;
    f.session().tempo.tempos = {{0, 120.0}, {1920, 90.0}};
    f.app->dialogs.dialog = TempoChange{0, 120.0};
    f.frame();
    // In the very next frame: nothing typed right after the opening is lost.
    send(f.h, imx::event::Text{"100"});
    f.frame();
    // The dialog already holds the number before Enter. Had the old text not been selected, the
    // typed digits would have joined "120" instead of replacing it.
    EXPECT_EQ(open_as<TempoChange>(f.app->dialogs).bpm, 100.0);
    f.tap(Key::Enter);
    ASSERT_EQ(f.port->ids(), std::vector<std::string>{"event.tempo"});
    EXPECT_EQ(f.port->calls[0].params.dump(), R"({"at":0,"bpm":100.0})");
    EXPECT_FALSE(f.is_open());
    // It ran on the engine: the change at the start took the new tempo.
    EXPECT_EQ(f.app->engine->session().tempo.tempos, (std::vector<time::TempoEvent>{{0, 100.0}, {1920, 90.0}}));
}

TEST(ValueDialogs, StripSilenceNumbersStandBesideTheirSliders) {
    DialogFixture f;
    f.open("edit.strip_silence");
    // A slider and the number beside it carry the same name in the accessibility tree, so each is
    // looked up by role as well. The number has to begin at or after the slider's right edge, with
    // the two centre lines at most 3 points apart.
    for (const char* text : {"Threshold dB", "Min strip duration ms", "Clip start pad ms", "Clip end pad ms"}) {
        const auto* slider = f.h.node(imx::Role::Slider, text);
        const auto* number = f.h.node(imx::Role::Label, text);
        ASSERT_TRUE(slider && number) << text;
        EXPECT_GE(number->bounds.min.x, slider->bounds.max.x) << text << ": the knob cannot cover the number";
        EXPECT_NEAR(number->bounds.center().y, slider->bounds.center().y, 3.0f) << text;
    }
}

// The names on screen and the value sent differ in case: "S-Curve" is stored and sent as
// "s-curve". The stored shape is checked before OK, so a failure shows whether the click or the
// sending went wrong.
TEST(ValueDialogs, FadesShowTheShapeAndAClickPicksAnother) {
    DialogFixture f;
    f.port->answers.emplace("edit.fades_create", J::object());
    f.open("edit.fades_create");
    for (const char* text : {"Linear", "Equal Power", "S-Curve", "Exponential", "Logarithmic"})
        EXPECT_NE(f.h.node(Role::CheckBox, text), nullptr) << text;
    f.click(Role::CheckBox, "S-Curve");
    EXPECT_EQ(open_as<Fades>(f.app->dialogs).shape, "s-curve");
    f.click(Role::Button, "OK");
    ASSERT_EQ(f.port->calls.size(), 1u);
    EXPECT_EQ(f.port->calls[0].params.dump(), R"({"shape":"s-curve"})");
}

// No answer is prepared for the port here, so the command has to take effect on the engine, and
// the last check reads the track's name from the session itself.
TEST(ValueDialogs, RenameTypesOverTheNameAndRunsOnTheEngine) {
    DialogFixture f;
    const auto t = f.add_track();
    f.track(t).name = "Vox";
    f.app->dialogs.dialog = RenameTrack{t, "Vox"};
    f.frame();
    f.frame();
    f.frame();
    // The text arrives as one event, with no click on the field before it. Without the selection
    // made at the opening, the result would hold "Vox" as well as "Lead".
    send(f.h, imx::event::Text{"Lead"});
    f.frame();
    EXPECT_EQ(open_as<RenameTrack>(f.app->dialogs).name, "Lead") << "the old name was selected";
    f.tap(Key::Enter);
    EXPECT_EQ(f.app->engine->session().track(t)->name, "Lead");
}

TEST(ValueDialogs, CreateGroupSendsCheckedTracksAndAnEmptyListFails) {
    DialogFixture f;
    const auto a = f.add_track();
    const auto b = f.add_track();
    // A name with "##" and "%s" is chosen because ImGui hides what follows "##" in a label and
    // reads "%s" as a placeholder in format text. A checkbox that passed the name straight on
    // would not show it whole.
    f.track(a).name = "Kick ## %s";
    f.track(b).name = "Snare";
    // The selected track starts out checked, so clicking "Snare" below adds the second one. "Mix
    // group" starts checked too, and the click on it clears it, which is why the expected
    // parameters have `edit` true and `mix` false.
    f.session().edit.selected_tracks = {a};
    f.open("track.group");
    ASSERT_NE(f.h.node(Role::CheckBox, "Kick ## %s"), nullptr) << "names show as typed";
    f.click(Role::CheckBox, "Snare");
    f.click(Role::CheckBox, "Mix group");
    f.tap(Key::Enter);
    ASSERT_EQ(f.port->ids(), std::vector<std::string>{"track.group"});
    // Parsed values are compared here, not text, so the order of the keys in the literal does not
    // matter. The ids come from the tracks just made, and the doubled braces are how fmt writes a
    // single one.
    EXPECT_EQ(f.port->calls[0].params,
              J::parse(fmt::format(R"({{"name":"Group 1","edit":true,"mix":false,"tracks":[{},{}]}})", a.value,
                                   b.value)));
    ASSERT_EQ(f.app->engine->session().groups.size(), 1u);

    // Nothing checked: the empty list goes as it is and the command refuses it.
    f.port->calls.clear();
    // The selection still holds only the first track, so the new dialog opens with that one
    // checked, and a single click empties the list.
    f.open("track.group");
    f.click(Role::CheckBox, "Kick ## %s");
    f.tap(Key::Enter);
    ASSERT_EQ(f.port->calls.size(), 1u);
    // The dialog does not hold back an empty list. The engine turns it down: the group count stays
    // at 1, the reason goes to the status text, and the dialog closes all the same.
    EXPECT_EQ(f.port->calls[0].params["tracks"], J::array());
    EXPECT_EQ(f.app->engine->session().groups.size(), 1u);
    EXPECT_FALSE(f.app->ui_state.status.empty());
    EXPECT_FALSE(f.is_open());
}

TEST(ValueDialogs, CreateGroupListIsSizedFromItsRows) {
    // With many tracks the list stops at 180 points and the buttons stay in view.
    DialogFixture f;
    // Thirty rows are far more than fit into 180 points, so the list has to reach its limit and
    // scroll.
    for (int i = 0; i < 30; ++i) f.add_track();
    f.open("track.group");
    const auto* ok = f.h.node(Role::Button, "OK");
    const auto* first = f.h.node(Role::CheckBox, "Edit group");
    ASSERT_NE(ok, nullptr);
    ASSERT_NE(first, nullptr);
    // The distance from "Edit group" to OK stands for the list's height plus the widgets around
    // it. Above 180 shows that the list takes its full height, below 320 that it stops growing
    // there.
    EXPECT_LT(ok->bounds.center().y - first->bounds.center().y, 320.0f);
    EXPECT_GT(ok->bounds.center().y - first->bounds.center().y, 180.0f);
    // With one track the list is one row high.
    DialogFixture g;
    g.add_track();
    g.open("track.group");
    // The same distance in a second fixture with one track. Staying under 140 rules out a list of
    // fixed height, since 180 points alone would exceed it.
    const float one = g.h.node(Role::Button, "OK")->bounds.center().y - g.h.node(Role::CheckBox, "Edit group")->bounds.center().y;
    EXPECT_LT(one, 140.0f);
}

TEST(ValueDialogs, ARowEndsItsLine) {
    // What follows a horizontal row starts below it, not beside it.
    DialogFixture f;
    f.open("session.new");
    const auto* name = f.h.node(Role::TextInput, "Name");
    const auto* rate = f.h.node(Role::Button, "Sample Rate");
    ASSERT_NE(name, nullptr);
    ASSERT_NE(rate, nullptr);
    // The button's top must not lie above the field's bottom. `Row` sees to this with the
    // `NewLine` in its destructor; without it the next widget would be placed beside the row's
    // last item.
    EXPECT_GE(rate->bounds.min.y, name->bounds.max.y);
    f.open("track.new");
    EXPECT_GE(f.h.node(Role::Button, "Create")->bounds.min.y, f.h.node(Role::TextInput, "Name:")->bounds.max.y);
}

// ---- The path dialog ---------------------------------------------------------------------------

struct PathFixture : DialogFixture {
    // Each test gets its own folder, so files saved by one cannot raise the replace question in
    // another. The `at` helper gives a path inside it as the text a user would type.
    test::TempDir dir{"quorvane-path-dialog"};
    std::string at(const std::string& name) const { return (dir / name).string(); }
    void type_path(const std::string& path) { type_over(path); }
};

TEST(PathDialog, ReplaceQuestionFollowsTheTypedPath) {
    PathFixture f;
    // Saving as makes Song.swexel the session's own file, while the two copies merely put files on
    // disk. The first case below relies on that difference: saving over its own file asks nothing,
    // saving over a copy does.
    run(*f.app->engine, "session.save_as", J{{"path", f.at("Song.swexel")}});
    run(*f.app->engine, "session.save_copy", J{{"path", f.at("Other.swexel")}});
    run(*f.app->engine, "session.save_copy", J{{"path", f.at("x.swexel")}});
    test::write_file(f.dir / "take.mid", "MThd");
    const auto& engine = *f.app->engine;
    // The question depends on the command as well as on the file. The typed "x" is completed to
    // "x.swexel" before the test, and the question shows the completed name. Saving a template
    // asks even for the session's own file, while opening, importing and the MIDI export ask
    // nothing about files that exist.
    const std::tuple<const char*, std::string, std::optional<std::string>> cases[] = {
        {"session.save_as", f.at("Song.swexel"), std::nullopt},  // its own file
        {"session.save_as", f.at("Other.swexel"), "\u201cOther.swexel\u201d already exists. Do you want to replace it?"},
        {"session.save_copy", f.at("x"), "\u201cx.swexel\u201d already exists. Do you want to replace it?"},
        {"session.save_template", f.at("Song.swexel"), "\u201cSong.swexel\u201d already exists. Do you want to replace it?"},
        {"session.save_as", f.at("New"), std::nullopt},
        {"session.open", f.at("Other.swexel"), std::nullopt},
        {"file.import_audio", f.at("Other.swexel"), std::nullopt},
        {"file.export_midi", f.at("take.mid"), std::nullopt},
    };
    for (const auto& [command, path, question] : cases)
        EXPECT_EQ(dialogs::replace_question(engine, command, path), question) << command << " " << path;
    // Without a session file any existing file counts; a final "/" names nothing.
    AppFixture g;
    // This engine has saved nothing, so Song.swexel is not its own file and the question comes up,
    // unlike in the first case above.
    EXPECT_EQ(dialogs::replace_question(*g.app->engine, "session.save_as", f.at("Song.swexel")),
              "\u201cSong.swexel\u201d already exists. Do you want to replace it?");
    EXPECT_EQ(dialogs::replace_question(*g.app->engine, "session.save_as", f.dir.path().string() + "/"), std::nullopt);
}

TEST(PathDialog, ReplaceTakesAClickAndSendsThePathAsTyped) {
    PathFixture f;
    run(*f.app->engine, "session.save_as", J{{"path", f.at("Song.swexel")}});
    run(*f.app->engine, "session.save_copy", J{{"path", f.at("x.swexel")}});
    f.open("session.save_as");
    // The typed path is the file the session was last saved to, so no question is due and the
    // button must still read OK.
    f.type_path(f.at("Song.swexel"));
    f.frame();
    EXPECT_NE(f.h.node(Role::Button, "OK"), nullptr) << "its own file";
    EXPECT_EQ(f.h.node(Role::Button, "Replace"), nullptr);

    f.type_path(f.at("x"));
    f.frame();
    ASSERT_NE(f.h.node(Role::Button, "Replace"), nullptr);
    // With the question showing, `path_prompt` passes Enter to the buttons as false, so the key
    // neither sends the command nor closes the dialog.
    f.tap(Key::Enter);
    EXPECT_TRUE(f.is_open()) << "Enter never replaces";
    EXPECT_TRUE(f.port->calls.empty());
    f.click(Role::Button, "Replace");
    ASSERT_EQ(f.port->ids(), std::vector<std::string>{"session.save_as"});
    // The path goes out as typed, without the extension, together with the flag that allows
    // replacing. The engine completes the name itself, which the next check shows.
    EXPECT_EQ(f.port->calls[0].params, (J{{"path", f.at("x")}, {"replace", true}}));
    EXPECT_EQ(f.app->engine->path, f.at("x.swexel"));

    // An export writes over its file unasked: the command has no question.
    f.port->calls.clear();
    f.port->answers.emplace("file.export_midi", J::object());
    test::write_file(f.dir / "take.mid", "MThd");
    f.open("file.export_midi");
    f.type_path(f.at("take.mid"));
    f.tap(Key::Enter);
    // Enter is enough here although take.mid exists, and the parameters hold the path alone:
    // `replace` is added only when a question was shown.
    ASSERT_EQ(f.port->ids(), std::vector<std::string>{"file.export_midi"});
    EXPECT_EQ(f.port->calls[0].params.dump(), (J{{"path", f.at("take.mid")}}).dump());
}

// The shell's order within a frame: the shortcuts and the widgets below, then
// the dialog on top.
struct TypingFixture : PathFixture {
    // The proposed paths lie in the temporary folder too: a path that never
    // reached the field is saved there, not in the real home.
    Env env{dir.path().c_str(), nullptr};
    // With trickling on, queued input is spread over several frames instead of being taken at
    // once, which is why these tests use `drain` and not a fixed number of frames.
    TypingFixture() { h.set_trickle(true); }
    std::function<void(imx::Ui&)> below;
    void shell_frame() {
        // The order matters: a shortcut or a click below that opens a dialog in this frame has it
        // drawn by `show` in the same frame, so its first field can claim the keys before the next
        // piece of typing arrives.
        h.frame([&](imx::Ui& ui) {
            shortcuts::handle(*app, ui.ctx());
            if (below) below(ui);
            dialogs::show(*app, ui.ctx());
        });
    }
    // Frames until every queued event has been taken, and two more for the
    // keys to go up.
    void drain() {
        // The limit of 200 frames ends the loop if events are never taken; the checks after it
        // then fail instead of the test hanging.
        for (int i = 0; i < 200 && h.queued() > 0; ++i) shell_frame();
        shell_frame();
        shell_frame();
    }
};

// The path field has the keys as soon as the dialog is open, its proposed
// text selected: what is typed replaces it and Enter acts on it. All of it is
// queued at once, as a slow frame finds it; the window's frames take it in
// the pieces the toolkit can take whole.
TEST(PathDialog, TypingRightAfterTheShortcutGoesToThePathAndEnterUsesIt) {
    constexpr imx::Modifiers kCtrl{false, true, false, false, true};
    constexpr imx::Modifiers kCtrlShift{false, true, true, false, true};
    TypingFixture f;
    const std::string saved = f.at("typed.swexel");
    // Everything from the shortcut to Enter is queued before a single frame is drawn. If the field
    // claimed the keys a frame late, the first characters would be lost and the path sent would be
    // shorter than the one typed.
    f.h.key(Key::S, true, kCtrlShift);
    f.h.key(Key::S, false, kCtrlShift);
    type_keys(f.h, saved);
    f.h.key(Key::Enter, true);
    f.h.key(Key::Enter, false);
    f.drain();
    ASSERT_EQ(f.port->ids(), std::vector<std::string>{"session.save_as"});
    EXPECT_EQ(f.port->calls[0].params, (J{{"path", saved}}));
    // The command ran on the engine, so the file must really exist. The check after it looks in
    // the same folder for the proposed path, since the fixture's environment puts the proposals
    // there too.
    EXPECT_TRUE(fs::exists(saved)) << saved;
    EXPECT_FALSE(fs::exists(f.dir / "Song")) << "nothing at the proposed path";
    EXPECT_FALSE(f.is_open());

    // Open Session (Ctrl+O) reads the file typed over the proposed folder.
    f.port->calls.clear();
    // Another session takes the saved one's place first, so that the engine's path can match the
    // typed file at the end only if the file was really opened.
    run(*f.app->engine, "session.new", J{{"name", "Elsewhere"}});
    f.h.key(Key::O, true, kCtrl);
    f.h.key(Key::O, false, kCtrl);
    type_keys(f.h, saved);
    f.h.key(Key::Enter, true);
    f.h.key(Key::Enter, false);
    f.drain();
    ASSERT_EQ(f.port->ids(), std::vector<std::string>{"session.open"});
    EXPECT_EQ(f.port->calls[0].params, (J{{"path", saved}}));
    EXPECT_EQ(f.app->engine->path, saved);
}

// A dialog opened by a click (a menu item, a double click on a tempo) takes
// the keys as one opened by a key: the end of the press on the widget that
// opened it leaves the dialog's field its keys.
TEST(PathDialog, ADialogOpenedByAClickTakesWhatIsTypedNext) {
    using Open = std::function<void(QuorvaneApp&)>;
    using Sent = std::function<J(TypingFixture&)>;
    // Each row has the function that opens the dialog, the command, the text to type and a
    // function for the expected parameters. The last one takes the fixture because the expected
    // path lies in its temporary folder, which does not exist yet when the table is built.
    const std::tuple<Open, const char*, const char*, Sent> cases[] = {
        {[](QuorvaneApp& app) { app.dialogs.open_for_command(*app.engine, "session.save_as"); }, "session.save_as", "",
         [](TypingFixture& f) { return J{{"path", f.at("clicked.swexel")}}; }},
        {[](QuorvaneApp& app) { app.dialogs.dialog = TempoChange{0, 120.0}; }, "event.tempo", "96",
         [](TypingFixture&) { return J{{"at", 0}, {"bpm", 96.0}}; }},
    };
    for (const auto& [open, id, text, sent] : cases) {
        TypingFixture f;
        f.port->answers.emplace(id, J::object());
        // Puts a clickable area from (10, 10) to (110, 40) beneath the dialogs. The dialog is
        // opened in the middle of the frame, at the moment the click is recognised, as a menu item
        // would do it.
        f.below = [&, open = open](imx::Ui& ui) {
            if (ui.interact({{10.0f, 10.0f}, {110.0f, 40.0f}}, imx::Id::of("opener"), imx::Sense::clicks()).clicked)
                open(*f.app);
        };
        // The pointer is brought over the area and the frames are run first, so the press that
        // follows lands on a widget that is already hovered.
        f.h.move_to({50.0f, 25.0f});
        f.drain();
        f.h.press({50.0f, 25.0f});
        f.h.release({50.0f, 25.0f});
        // Press, release, text and Enter are all in the queue before the next frame, so the end of
        // the click and the first characters come as close together as they can. A row without
        // text of its own types the path in the temporary folder.
        type_keys(f.h, std::string_view(text).empty() ? f.at("clicked.swexel") : std::string(text));
        f.h.key(Key::Enter, true);
        f.h.key(Key::Enter, false);
        f.drain();
        ASSERT_EQ(f.port->ids(), std::vector<std::string>{id});
        EXPECT_EQ(f.port->calls[0].params, sent(f)) << id;
    }
}

// Every command's path dialog, whatever its proposal (a folder, a file name,
// a folder for "dir"), and the Bounce Mix file field.
TEST(PathDialog, EachPathDialogTakesTheTypedPath) {
    // The second column is the parameter the path is sent under: "dir" for the two commands that
    // write into a folder, "path" for the others. The Bounce Mix row expects ".wav" after the
    // typed name.
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"session.save_as", "path", ""},   {"session.save_copy", "path", ""},  {"session.open", "path", ""},
        {"file.import_audio", "path", ""}, {"file.import_midi", "path", ""},   {"file.export_midi", "path", ""},
        {"file.export_clips", "dir", ""},  {"file.bounce_stems", "dir", ""},   {"file.bounce_mix", "path", ".wav"},
    };
    for (const auto& [id, key, extension] : cases) {
        TypingFixture f;
        f.port->answers.emplace(id, J::object());
        f.open(id);
        const std::string typed = f.at("typed");
        type_keys(f.h, typed);
        f.drain();
        f.tap(Key::Enter);
        ASSERT_EQ(f.port->ids(), std::vector<std::string>{id}) << id;
        // The whole value is compared, so a proposal that was not selected shows up as extra text
        // around the typed path.
        EXPECT_EQ(f.port->calls[0].params[key], J(typed + extension)) << id << ": the proposal was selected";
    }
}

// The unsaved-changes prompt's Save puts Save Session As in its place, in the
// same window: the path field takes the keys there too.
TEST(PathDialog, SaveSessionAsOpenedFromThePromptTakesTheTypedPath) {
    TypingFixture f;
    // A new track gives the session unsaved changes; without any, `ask_to_save` would have nothing
    // to ask and the assertion below would fail.
    run(*f.app->engine, "track.new", J{{"name", "Zither"}});
    ASSERT_TRUE(dialogs::ask_to_save(*f.app, "session.close", J::object()));
    f.drain();
    // The session has no file yet, so Save cannot write at once and puts the path dialog in the
    // prompt's place. The command that raised the prompt has to be kept until that dialog is
    // confirmed.
    f.click(Role::Button, "Save");
    ASSERT_EQ(dialog_title(*f.app->dialogs.dialog), "Save Session As");
    const std::string saved = f.at("from prompt.swexel");
    type_keys(f.h, saved);
    f.h.key(Key::Enter, true);
    f.h.key(Key::Enter, false);
    f.drain();
    // The order is part of the check: the session is saved first and closed afterwards, with no
    // further click.
    ASSERT_EQ(f.port->ids(), (std::vector<std::string>{"session.save_as", "session.close"}));
    EXPECT_EQ(f.port->calls[0].params, (J{{"path", saved}}));
    EXPECT_TRUE(fs::exists(saved)) << saved;
}

// Stands in for the native choosers: each call is written down as one line of text and answered
// with `answer`. The functions keep a pointer to this object and read `answer` when they are
// called, so a test can change the reply after installing them, and the object has to live as long
// as they may be called.
struct Chooser {
    std::vector<std::string> calls;
    std::optional<std::string> answer;
    Services services() {
        Services s;
        s.pick_file = [this](std::string_view purpose, const std::vector<std::string>&) {
            calls.push_back(fmt::format("open {}", purpose));
            return answer;
        };
        s.save_path = [this](std::string_view purpose, std::string_view path) {
            calls.push_back(fmt::format("save {} {}", purpose, path));
            return answer;
        };
        s.pick_folder = [this](std::string_view start) {
            calls.push_back(fmt::format("folder {}", start));
            return answer;
        };
        return s;
    }
};

TEST(PathDialog, BrowseUsesTheChooserThatFitsTheCommand) {
    Env env("/Users/a", nullptr);
    // Each row has a command and the one call expected from Browse. Save choosers are handed the
    // proposed path and folder choosers the proposed folder, while the open chooser gets the
    // command alone. The proposals come from the home set above and the session's name: Save
    // Session As puts "Song" into a folder of its own, a template lies directly in the home.
    const std::pair<const char*, const char*> cases[] = {
        {"session.save_as", "save session.save_as /Users/a/Song/Song.swexel"},
        {"session.save_copy", "save session.save_copy /Users/a/Song/Song.swexel"},
        {"session.save_template", "save session.save_template /Users/a/Song.swexel"},
        {"file.export_midi", "save file.export_midi /Users/a/Song.mid"},
        {"file.export_notaveo", "save file.export_notaveo /Users/a/Song.musicxml"},
        {"file.export_clip_groups", "save file.export_clip_groups /Users/a/Song.swgrp"},
        {"file.export_selected_tracks_as_session", "save file.export_selected_tracks_as_session /Users/a/Song.swexel"},
        {"file.print_score", "save file.print_score /Users/a/Song.svg"},
        {"track.save_preset", "save track.save_preset "},  // no path proposed
        {"session.open", "open session.open"},
        {"file.import_audio", "open file.import_audio"},
        {"file.import_video", "open file.import_video"},
        {"track.load_preset", "open track.load_preset"},
        {"file.export_clips", "folder /Users/a/"},
        {"file.bounce_stems", "folder /Users/a/"},
    };
    for (const auto& [id, call] : cases) {
        DialogFixture f;
        Chooser chooser;
        chooser.answer = "/picked/it";
        f.app->services = chooser.services();
        f.session().name = "Song";
        f.open(id);
        f.click(Role::Button, "Browse\u2026");
        // Comparing the whole list shows that exactly one chooser was called, and the right kind.
        EXPECT_EQ(chooser.calls, std::vector<std::string>{call}) << id;
        EXPECT_EQ(open_as<PathPrompt>(f.app->dialogs).path, "/picked/it") << id;
        // A cancelled chooser leaves the path.
        chooser.answer.reset();
        // The chooser now answers with nothing. `path_prompt` takes over a path only when there is
        // one, so the earlier pick must still stand.
        f.click(Role::Button, "Browse\u2026");
        EXPECT_EQ(open_as<PathPrompt>(f.app->dialogs).path, "/picked/it") << id;
    }
}

TEST(PathDialog, AMissingChooserHidesBrowse) {
    DialogFixture f;
    Chooser chooser;
    f.app->services = chooser.services();
    // Only the save chooser is taken away. Browse must go from the export dialog and stay in the
    // open dialog, as each dialog looks just at the chooser its own command needs.
    f.app->services.save_path = nullptr;
    f.open("file.export_midi");
    EXPECT_EQ(f.h.node(Role::Button, "Browse\u2026"), nullptr);
    f.open("session.open");
    EXPECT_NE(f.h.node(Role::Button, "Browse\u2026"), nullptr);
    // With no native chooser and `browse_in_window` not set either, there is nothing for Browse to
    // open.
    f.app->services = Services{};
    f.open("session.open");
    EXPECT_EQ(f.h.node(Role::Button, "Browse\u2026"), nullptr);
    EXPECT_NE(f.h.node(Role::TextInput, "path"), nullptr) << "the path can still be typed";
}

// ---- The in-window browser ---------------------------------------------------------------------

struct TreeFixture : DialogFixture {
    test::TempDir dir{"quorvane-browse"};
    TreeFixture() {
        // The tree has something for each rule of the listing: a folder within a folder, names
        // beginning with "." of both kinds, an audio file, a session and a text file that no
        // filter offers.
        fs::create_directories(dir / "Drums" / "Kit");
        fs::create_directories(dir / ".cache");
        test::write_file(dir / "a.wav", "x");
        test::write_file(dir / "Drums" / "kick.wav", "x");
        test::write_file(dir / "notes.txt", "x");
        test::write_file(dir / ".hidden.wav", "x");
        test::write_file(dir / "song.swexel", "{}");
        // No native chooser is installed and the in-window browser is allowed, so Browse opens the
        // pane.
        app->services = Services{};
        app->services.browse_in_window = true;
    }
    std::string root() const { return dir.path().string(); }
    const PathPrompt& prompt() { return open_as<PathPrompt>(app->dialogs); }
    // The path has to be typed before the click, because the pane's starting folder is worked out
    // from it at the moment Browse is pressed.
    void start(std::string_view id, std::string path) {
        open(id);
        type_over(path);
        click(Role::Button, "Browse\u2026");
    }
    std::vector<std::string> listed() { return h.names(Role::MenuItem); }
    void double_click(std::string_view name) {
        // The place is looked up once, before the first press, so both clicks land on the same
        // spot. The folder changes only after the list has been drawn, so one more frame is needed
        // before the new entries can be read.
        const auto p = at(Role::MenuItem, name);
        for (int i = 0; i < 2; ++i) {
            press_on(p);
            release_on(p);
            frame();
        }
        frame();
    }
};

const std::string kFolder = "\U0001F4C1 ";
const std::string kFile = "\U0001F50A ";

TEST(InWindowBrowser, OpenListsFoldersThenTheFilterAndAClickSetsThePath) {
    TreeFixture f;
    f.start("file.import_audio", f.root() + "/");
    ASSERT_TRUE(f.prompt().browsing);
    // The typed path is itself a folder, so the pane takes it as it stands, with the final "/".
    EXPECT_EQ(*f.prompt().browsing, f.root() + "/");
    EXPECT_EQ(f.listed(), (std::vector<std::string>{kFolder + "Drums", kFile + "a.wav"}));
    // When a file is to be opened, a single click on a folder changes nothing; the double click
    // further down enters it.
    f.click(Role::MenuItem, kFolder + "Drums");
    EXPECT_EQ(f.prompt().path, f.root() + "/") << "a folder is no file to open";
    f.click(Role::MenuItem, kFile + "a.wav");
    EXPECT_EQ(f.prompt().path, f.root() + "/a.wav");

    f.double_click(kFolder + "Drums");
    EXPECT_EQ(*f.prompt().browsing, f.root() + "/Drums");
    EXPECT_EQ(f.listed(), (std::vector<std::string>{kFolder + "Kit", kFile + "kick.wav"}));
    f.click(Role::Button, "Parent folder");
    EXPECT_EQ(*f.prompt().browsing, f.root());
    f.click(Role::Button, "Browse\u2026");
    EXPECT_FALSE(f.prompt().browsing) << "Browse… closes the pane again";

    // Opening a session offers sessions.
    f.start("session.open", f.root() + "/nothing-here");
    // The typed file does not exist, so `browse_start` falls back on its parent, which does.
    EXPECT_EQ(*f.prompt().browsing, f.root()) << "starts in the typed path's folder";
    EXPECT_EQ(f.listed(), (std::vector<std::string>{kFolder + "Drums", kFile + "song.swexel"}));
}

TEST(InWindowBrowser, SavingListsEveryFileAndAFolderKeepsTheTypedName) {
    TreeFixture f;
    f.start("file.export_midi", f.root() + "/Song.mid");
    // A save lists files of every kind, so the user can see which names are taken. Names beginning
    // with "." are still left out.
    EXPECT_EQ(f.listed(), (std::vector<std::string>{kFolder + "Drums", kFile + "a.wav", kFile + "notes.txt",
                                                    kFile + "song.swexel"}));
    f.click(Role::MenuItem, kFolder + "Drums");
    // The click joins the folder with the last part of the path typed so far: "Song.mid" moves
    // from the root into Drums. The pane itself stays in the root, which is why notes.txt can be
    // clicked next, and a click on a file replaces the name too.
    EXPECT_EQ(f.prompt().path, f.root() + "/Drums/Song.mid");
    f.click(Role::MenuItem, kFile + "notes.txt");
    EXPECT_EQ(f.prompt().path, f.root() + "/notes.txt");
}

TEST(InWindowBrowser, FolderChooserListsOnlyFolders) {
    TreeFixture f;
    f.start("file.export_clips", f.root() + "/");
    // The listing is asked for with no extensions and without all files, so a.wav and the others
    // drop out and only folders remain.
    EXPECT_EQ(f.listed(), std::vector<std::string>{kFolder + "Drums"});
    f.click(Role::MenuItem, kFolder + "Drums");
    // For a folder chooser a single click is already the choice, so the path becomes the folder
    // itself with no file name added.
    EXPECT_EQ(f.prompt().path, f.root() + "/Drums");
    f.port->answers.emplace("file.export_clips", J::object());
    f.tap(Key::Enter);
    ASSERT_EQ(f.port->calls.size(), 1u);
    EXPECT_EQ(f.port->calls[0].params, (J{{"dir", f.root() + "/Drums"}}));
}

TEST(InWindowBrowser, ParentAndJoin) {
    // "/a/b/" loses its final "/" first, or its parent would come out as "/a/b" again. The root,
    // an empty path and a single relative name have no parent to go to, so the arrow leaves the
    // pane where it is.
    const std::pair<const char*, std::optional<std::string>> parents[] = {
        {"/a/b", "/a"}, {"/a/b/", "/a"}, {"/a", "/"}, {"/", std::nullopt}, {"", std::nullopt},
        {"rel", std::nullopt}, {"x/y", "x"},
    };
    for (const auto& [in, out] : parents) EXPECT_EQ(dialogs::parent_folder(in), out) << in;
    EXPECT_EQ(dialogs::join_path("/a/", "b"), "/a/b");
    EXPECT_EQ(dialogs::join_path("/a", "b"), "/a/b");
    Env env("/Users/a", nullptr);
    // Neither the path nor its parent is a folder on disk, so the default folder is used, here the
    // home set above.
    EXPECT_EQ(dialogs::browse_start("/no/such/place/x.wav"), "/Users/a");
    EXPECT_EQ(dialogs::browse_start(""), "/Users/a");
}

// ---- Folder listing ----------------------------------------------------------------------------

TEST(FolderListing, FoldersFirstCaseBlindFilteredAndHiddenSkipped) {
    test::TempDir dir{"quorvane-listing"};
    // "Drums.wav" is a folder with a file's extension: it has to be listed among the folders, and
    // it appears even when no extension is given.
    for (const char* d : {"b", "A", "Drums.wav", ".git"}) fs::create_directories(dir / d);
    for (const char* name : {"c.wav", "B.wav", "Take.WAV", "Song.MID", "notes.txt", ".hidden.wav", "noext", "a.b.SWEXEL"})
        test::write_file(dir / name, "x");
    // The link points to a folder but is not followed, so it counts as a file. Its ".flac" ending
    // is what lets it through the filter.
    fs::create_directory_symlink(dir / "A", dir / "link.flac");
    const auto names = [](const std::vector<FolderEntry>& entries) {
        std::vector<std::string> out;
        for (const auto& e : entries) out.push_back((e.is_folder ? "/" : "") + e.name);
        return out;
    };
    // The names are sorted by their lower-cased form: "B.wav" stands between "a.b.SWEXEL" and
    // "c.wav", where plain byte order would put the capitals first. "Take.WAV" and "Song.MID" show
    // that the filter ignores case as well.
    EXPECT_EQ(names(list_folder(dir.path(), kListableExtensions)),
              (std::vector<std::string>{"/A", "/b", "/Drums.wav", "a.b.SWEXEL", "B.wav", "c.wav", "link.flac",
                                        "Song.MID", "Take.WAV"}));
    // Three folders, seven files and the link make 11; ".git" and ".hidden.wav" stay out even when
    // every file is asked for.
    EXPECT_EQ(names(list_folder(dir.path(), {}, true)).size(), 11u) << "every file when asked";
    EXPECT_EQ(names(list_folder(dir.path(), {})), (std::vector<std::string>{"/A", "/b", "/Drums.wav"}));
    EXPECT_TRUE(list_folder(dir / "missing", kListableExtensions).empty());
    // A file cannot be opened as a folder, so the result is empty, the same as for a missing one.
    EXPECT_TRUE(list_folder(dir / "c.wav", kListableExtensions).empty());
    EXPECT_EQ(lower_extension("x.Tar.GZ"), "gz");
    EXPECT_EQ(lower_extension("noext"), "");
}

// ---- Clear -------------------------------------------------------------------------------------

// A session made by commands: files imported onto one track, some clips split.
struct ClearFixture : AppFixture {
    test::TempDir dir{"quorvane-clear"};
    model::TrackId track;

    // Imports the file (made here) onto the track; answers (clip, source).
    std::pair<model::ClipId, model::SourceId> import(const std::string& name, std::int64_t at) {
        // Makes a tenth of a second of silence: 4800 frames at 48000 a second.
        silent_wav(dir / name, 4800);
        J p{{"path", (dir / name).string()}, {"at", at}, {"track", track.value}};
        const J r = run(*app->engine, "file.import_audio", p);
        // If the import failed, `run` has already recorded it; empty ids are returned so that the
        // missing entry is not indexed.
        if (!r.contains("imported")) return {};
        const J& i = r["imported"][0];
        return {model::ClipId{i["clip"].get<std::uint64_t>()}, model::SourceId{i["source"].get<std::uint64_t>()}};
    }
    ClearFixture() {
        run(*app->engine, "track.new", J{{"name", "T"}});
        // The track made just before is the last in the list. Every import names it, so all clips
        // end up on one track where `split` can reach them.
        track = app->engine->session().tracks.back()->id;
    }
    void split(std::int64_t at) { run(*app->engine, "edit.separate", J{{"tracks", J::array({track.value})}, {"at", at}}); }
    void save() { run(*app->engine, "session.save_as", J{{"path", (dir / "S.swexel").string()}}); }
    std::optional<std::string> message(std::vector<model::ClipId> clips, std::vector<model::SourceId> sources) {
        return dialogs::clear_message(app->engine->session(), clips, sources);
    }
    std::vector<model::ClipId> clips_of(model::SourceId s) {
        std::vector<model::ClipId> out;
        for (const auto* c : app->engine->session().clips_using(s)) out.push_back(c->id);
        return out;
    }
};

TEST(ClearDialog, TheWorkedExamples) {
    ClearFixture f;
    const auto [vox_clip, vox] = f.import("Vox.wav", 0);
    // The clip gets a name that differs from its file's, so the messages below show which of the
    // two they use.
    run(*f.app->engine, "clip.rename", J{{"clip", vox_clip.value}, {"name", "Vox 1"}});
    EXPECT_EQ(f.message({vox_clip}, {}), "Remove the clip \"Vox 1\" from the session?");

    f.split(1200);
    f.split(2400);
    const auto [bass_clip, bass] = f.import("Bass.wav", 100000);
    const auto [pad_clip, pad] = f.import("Pad.wav", 200000);
    const auto [kick_clip, kick] = f.import("Kick.wav", 300000);
    // Two cuts through the one clip leave three, all playing the same file. The counts in the
    // messages below build on this.
    ASSERT_EQ(f.clips_of(vox).size(), 3u);
    f.save();
    // The pad's only clip goes; the file stays in the session, played by nothing.
    run(*f.app->engine, "clip.clear", J{{"clips", J::array({pad_clip.value})}});
    ASSERT_TRUE(f.clips_of(pad).empty());

    EXPECT_EQ(f.message({}, {vox}),
              "Remove the file \"Vox\" from the session? It is used by 3 clips on the timeline, which are removed "
              "too. The file stays on disk.");
    EXPECT_EQ(f.message({}, {pad, bass}),
              "Remove 2 files from the session? \"Bass\" is used by a clip on the timeline, which is removed too. "
              "The files stay on disk.");
    // The file's only clip is itself among those to be removed, so it is not mentioned a second
    // time as a clip that goes along with the file.
    EXPECT_EQ(f.message({kick_clip}, {kick}), "Remove 1 clip and 1 file from the session? The file stays on disk.");

    // Every row of the tables.
    const auto vox_clips = f.clips_of(vox);
    EXPECT_EQ(f.message(vox_clips, {}), "Remove 3 clips from the session?");
    EXPECT_EQ(f.message({}, {pad}), "Remove the file \"Pad\" from the session? The file stays on disk.");
    // Two of the three Vox clips are chosen already, so one is left, and the Bass clip makes two:
    // just the clips that were not picked are counted as going along.
    EXPECT_EQ(f.message({vox_clips[0], vox_clips[1]}, {vox, bass}),
              "Remove 2 clips and 2 files from the session? They are used by 2 clips on the timeline, which are "
              "removed too. The files stay on disk.");
    // Vox brings three clips and Kick one, which makes four clips from two files. Pad is played by
    // nothing, so it counts among the three files but not among those in use.
    EXPECT_EQ(f.message({bass_clip}, {vox, pad, kick}),
              "Remove 1 clip and 3 files from the session? 2 of the files are used by 4 clips on the timeline, "
              "which are removed too. The files stay on disk.");
    EXPECT_EQ(f.message({kick_clip}, {bass, kick}),
              "Remove 1 clip and 2 files from the session? \"Bass\" is used by a clip on the timeline, which is "
              "removed too. The files stay on disk.");

    // A file imported since the save exists only in memory: no disk note.
    const auto [late_clip, late] = f.import("Late.wav", 400000);
    EXPECT_EQ(f.message({}, {late}),
              "Remove the file \"Late\" from the session? It is used by a clip on the timeline, which is removed too.");
    // One file that is in memory only is enough to drop the note about the disk, even though Pad
    // was there when the session was saved.
    EXPECT_EQ(f.message({}, {late, pad}),
              "Remove 2 files from the session? \"Late\" is used by a clip on the timeline, which is removed too.");
    // Ids that match nothing in the session leave nothing to ask about, so there is no message at
    // all.
    EXPECT_EQ(f.message({model::ClipId{987654}}, {model::SourceId{987655}}), std::nullopt);
}

TEST(ClearDialog, OpensFromTheSelectionKeepsUnknownIdsAndRemoves) {
    ClearFixture f;
    const auto [clip, source] = f.import("Vox.wav", 0);
    auto& d = f.app->dialogs;
    const model::ClipId unknown{424242};
    // The dialog keeps the ids it was given, known or not, but its message speaks of the one clip
    // that is found.
    ASSERT_TRUE(d.open_clear(*f.app->engine, {clip, unknown}, {model::SourceId{434343}}));
    const auto& c = open_as<ClearClips>(d);
    EXPECT_EQ(c.clips, (std::vector<model::ClipId>{clip, unknown}));
    EXPECT_EQ(c.sources, std::vector<model::SourceId>{model::SourceId{434343}});
    EXPECT_EQ(c.message, "Remove the clip \"Vox\" from the session?");

    // From the menu: the Clip List selection.
    f.session().edit.selected_clips = {};
    f.session().edit.selected_sources = {source};
    ASSERT_TRUE(d.open_for_command(*f.app->engine, "clip.clear"));
    EXPECT_EQ(open_as<ClearClips>(d).sources, std::vector<model::SourceId>{source});
    // With nothing selected and the old dialog cleared away, the command must decline and leave no
    // dialog behind.
    f.session().edit.selected_sources.clear();
    d.dialog.reset();
    EXPECT_FALSE(d.open_for_command(*f.app->engine, "clip.clear"));
    EXPECT_FALSE(d.dialog);

    // A clip only on an inactive playlist opens nothing.
    run(*f.app->engine, "track.playlist_new", J{{"track", f.track.value}});
    ASSERT_FALSE(f.app->engine->session().find_clip(clip)) << "the new playlist is the main one";
    EXPECT_FALSE(d.open_clear(*f.app->engine, {clip}, {}));
    EXPECT_FALSE(d.dialog);
}

TEST(ClearDialog, RemoveRunsTheCommandOnTheEngine) {
    DialogFixture f;
    test::TempDir dir{"quorvane-clear-run"};
    silent_wav(dir / "Vox.wav", 4800);
    run(*f.app->engine, "track.new", J{{"name", "T"}});
    const J r = run(*f.app->engine, "file.import_audio", J{{"path", (dir / "Vox.wav").string()}, {"at", 0}});
    const model::SourceId source{r["imported"][0]["source"].get<std::uint64_t>()};
    // Only the file is passed, not its clip. The checks at the end find both gone, since removing
    // a file takes the clips that play it along.
    ASSERT_TRUE(f.app->dialogs.open_clear(*f.app->engine, {}, {source}));
    f.frame();
    f.frame();
    EXPECT_NE(f.h.node(Role::Button, "Remove"), nullptr);
    // Enter is enough to confirm here, unlike in the path dialog when it asks about replacing a
    // file.
    f.tap(Key::Enter);
    ASSERT_EQ(f.port->ids(), std::vector<std::string>{"clip.clear"});
    EXPECT_TRUE(f.app->engine->session().sources->empty());
    EXPECT_TRUE(f.app->engine->session().all_clips().empty());
}

// ---- Sessions: the never-saved save and opening with changes -----------------------------------------

TEST(PathDialog, NeverSavedQuitSavesWhereConfirmedThenQuits) {
    test::TempDir home{"quorvane-home"};
    // The home is redirected before the dialog works out its proposal, because this test confirms
    // the proposed path unchanged and the file is really written.
    Env env(home.path().c_str(), nullptr);
    DialogFixture f;
    run(*f.app->engine, "track.new", J{{"name", "Zither"}});
    ASSERT_TRUE(dialogs::ask_to_save(*f.app, "app.quit", J::object()));
    f.frame();
    f.frame();
    f.click(Role::Button, "Save");
    EXPECT_EQ(dialog_title(*f.app->dialogs.dialog), "Save Session As");
    f.frame();
    f.tap(Key::Enter);
    // Quitting has to wait for the save: the path dialog's command goes first, and the command
    // that raised the prompt follows.
    EXPECT_EQ(f.port->ids(), (std::vector<std::string>{"session.save_as", "app.quit"}));
    EXPECT_TRUE(f.app->quit_requested);
    const std::string name = f.app->engine->session().name;
    // The proposal gives the session a folder of its own name, so the file lies at
    // name/name.swexel below the home.
    EXPECT_TRUE(fs::exists(home / name / (name + ".swexel")));
}

TEST(PathDialog, OpenSessionWithChangesPromptsAndDontSaveOpensThePath) {
    DialogFixture f;
    test::TempDir dir{"quorvane-open"};
    const auto file = (dir / "Other.swexel").string();
    // The file to open is made first. Then a different session with a new track takes its place,
    // so there are unsaved changes when the open command is given.
    run(*f.app->engine, "session.new", J{{"name", "Other"}});
    run(*f.app->engine, "session.save_as", J{{"path", file}});
    run(*f.app->engine, "session.new", J{{"name", "Mine"}});
    run(*f.app->engine, "track.new", J{{"name", "Zither"}});
    ASSERT_TRUE(f.app->engine->is_dirty());
    f.port->calls.clear();
    f.open("session.open");
    f.type_over(file);
    f.tap(Key::Enter);
    // Confirming the path sends nothing yet; the prompt takes the dialog's place and holds the
    // command with its path.
    EXPECT_TRUE(f.port->calls.empty());
    ASSERT_EQ(kind_of(*f.app->dialogs.dialog), DialogKind::SaveChanges);
    f.frame();
    f.click(Role::Button, "Don't Save");
    ASSERT_EQ(f.port->ids(), std::vector<std::string>{"session.open"});
    EXPECT_EQ(f.port->calls[0].params, (J{{"path", file}}));
    // The name comes from the opened file, which shows that "Mine" was given up and the command
    // ran on the engine.
    EXPECT_EQ(f.app->engine->session().name, "Other");
}

}  // namespace
}  // namespace quorvane::gui
