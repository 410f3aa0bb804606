// The application object's command entry, plug-in state capture, inspection
// snapshot and preset folder names.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "gui/shell/app.h"
#include "gui/tests/app_fakes.h"

namespace quorvane::gui {
namespace {

using testing::AppFixture;
using J = json::Value;

// Runs the application object against a fake player and an engine port that logs the calls it gets
// and can be given prepared answers. The command tests put a known text in the status line, run a
// command by its id, then compare what reached the port, what came back and which GUI state moved.
// A command is offered to the GUI's own table first and goes to the engine if unclaimed; its
// after-effects follow only a success. The remaining tests compare whole JSON values or tables of
// names, so an extra or missing key fails too.
TEST(AppConstruction, StartsEmptyAndRefusesNoEngine) {
    AppFixture f;
    const QuorvaneApp& app = *f.app;
    EXPECT_FALSE(app.recorder);
    EXPECT_EQ(app.ui_state, UiState{});
    EXPECT_FALSE(app.dialogs.dialog);
    EXPECT_FALSE(app.silent_transport);
    // The sign is checked as well because isinf accepts both infinities; minus infinity lies
    // before every finite time.
    EXPECT_TRUE(std::isinf(app.meters.last_copy) && app.meters.last_copy < 0);
    EXPECT_EQ(app.last_revision, 0u);
    EXPECT_FALSE(app.applied_light);
    EXPECT_TRUE(f.player_state->log.empty());
    EXPECT_THROW(QuorvaneApp(nullptr, nullptr, Services{}), std::invalid_argument);
}

TEST(AppRun, SaveAndBounceCaptureProcessorStatesFirst) {
    struct Case {
        const char* id;
        bool captures;
    };
    // The last two ids are capturing ids cut one letter short, and session.revert shares their
    // group, so matching on a prefix would fail here.
    const Case cases[] = {
        {"session.save_as", true}, {"session.save", true}, {"file.bounce_stems", true},
        {"session.revert", false}, {"file.bounc", false},  {"session.sav", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        AppFixture f;
        // One state sits in a numbered slot and one in the instrument slot, since the two are
        // written differently in the command. The byte 0xff is not valid text on its own, so the
        // state has to travel encoded.
        f.player_state->states = {{model::TrackId{3}, 2, {'a', 'b', 'c'}},
                                  {model::TrackId{4}, kInstrumentSlot, {0xff}}};
        // Only the command under test gets a prepared answer. The mix.insert_state calls have
        // none, which is how their failure comes about.
        f.port->answers.emplace(c.id, J::object());
        f.app->ui_state.status = "before";
        ASSERT_TRUE(f.app->run(c.id, J::object()));
        if (!c.captures) {
            EXPECT_EQ(f.port->ids(), std::vector<std::string>{c.id});
            continue;
        }
        // The states go straight to the engine, in the player's order, before the save.
        ASSERT_EQ(f.port->ids(), (std::vector<std::string>{"mix.insert_state", "mix.insert_state", c.id}));
        // The state bytes are sent as base64: the three bytes of abc fill four characters exactly,
        // giving YWJj without padding.
        EXPECT_EQ(f.port->calls[0].params, J::parse(R"({"track": 3, "slot": 2, "state": "YWJj"})"));
        // A single 0xff splits into the six-bit values 63 and 48, which are / and w, and two =
        // signs pad it to four. The instrument slot goes out as a word instead of a number.
        EXPECT_EQ(f.port->calls[1].params, J::parse(R"({"track": 4, "slot": "instrument", "state": "/w=="})"));
        // The engine refused both stores; that is logged, not shown.
        EXPECT_EQ(f.app->ui_state.status, "before");
    }
}

TEST(AppRun, CaptureWithoutPlayerDoesNothing) {
    AppFixture f(false);
    f.app->capture_plugin_states();
    EXPECT_TRUE(f.port->calls.empty());
}

TEST(AppRun, GuiTableResultsPassUnchanged) {
    AppFixture f;
    int claimed = 0;
    // The hook has three outcomes: nullopt leaves the id to the engine, a value is the command's
    // result, and an error is a refusal that must not be retried on the engine.
    f.app->ui_commands = [&](QuorvaneApp&, std::string_view id,
                             const J& params) -> std::optional<std::expected<J, std::string>> {
        if (!id.starts_with("window.")) return std::nullopt;
        ++claimed;
        if (params.contains("fail")) return std::unexpected(std::string("window refused"));
        return J::parse(R"({"window": "Mix"})");
    };
    f.app->ui_state.status = "kept";
    EXPECT_EQ(f.app->run("window.mix", J::object()), J::parse(R"({"window": "Mix"})"));
    const auto refused = f.app->run("window.mix", J::parse(R"({"fail": true})"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "window refused");
    EXPECT_EQ(claimed, 2);
    EXPECT_TRUE(f.port->calls.empty());
    // This holds after the refusal too: an error from the GUI table goes to the caller alone,
    // while an engine error also replaces the status.
    EXPECT_EQ(f.app->ui_state.status, "kept");
    // Ids it does not claim reach the engine.
    (void)f.app->run("session.inspect", J::object());
    EXPECT_EQ(f.port->ids(), std::vector<std::string>{"session.inspect"});
}

TEST(AppRun, ErrorsReplaceTheStatusAndSuccessLeavesIt) {
    AppFixture f;
    f.app->ui_state.status = "old notice";
    auto ok = f.app->run("session.inspect", J::object());
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(f.app->ui_state.status, "old notice");

    auto bad = f.app->run("no.such_command", J::object());
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "unknown command `no.such_command`");
    EXPECT_EQ(f.app->ui_state.status, "unknown command `no.such_command`");
}

// What the repair after loading changed reaches the status line, where the
// user reads it; an open that needed none leaves the status as it was.
TEST(AppRun, RepairNotesOfAnOpenGoToTheStatusLine) {
    AppFixture f;
    f.app->ui_state.status = "old notice";
    f.port->answers.emplace("session.open", J::parse(R"({"name": "S", "tracks": 0, "missing": []})"));
    ASSERT_TRUE(f.app->run("session.open", J::object()));
    EXPECT_EQ(f.app->ui_state.status, "old notice");

    // emplace would keep the answer already stored under this id, so the second opening needs
    // insert_or_assign to see the repair notes.
    f.port->answers.insert_or_assign(
        "session.open", J::parse(R"({"name": "S", "tracks": 0, "missing": [],
            "repaired": ["tempo changes put in tick order", "2 tempo changes before tick 0 left out"]})"));
    ASSERT_TRUE(f.app->run("session.open", J::object()));
    EXPECT_EQ(f.app->ui_state.status,
              "Session repaired: tempo changes put in tick order; 2 tempo changes before tick 0 left out");
}

TEST(AppRun, AfterEffectsOnlyOnSuccess) {
    AppFixture f;
    const model::TrackId t{7};
    // No track 7 is added to the session; the meters are keyed by id and hold their clip flags
    // independently of it.
    f.app->meters.tracks[t].clip = true;
    f.app->meters.master.clip = true;
    f.app->edit_window.layout.follow_hold = true;

    // A refused clearing of the clip indicators leaves them lit.
    f.port->answers.emplace("track.clear_clip_indicators",
                            std::unexpected(engine::EngineError::failed("refused for the test")));
    ASSERT_FALSE(f.app->run("track.clear_clip_indicators", J::object()));
    EXPECT_TRUE(f.app->meters.tracks[t].clip);
    EXPECT_TRUE(f.app->meters.master.clip);

    f.port->answers.insert_or_assign("track.clear_clip_indicators", J::object());
    f.port->answers.emplace("options.scrolling", J::object());
    ASSERT_TRUE(f.app->run("track.clear_clip_indicators", J::object()));
    EXPECT_FALSE(f.app->meters.tracks[t].clip);
    EXPECT_FALSE(f.app->meters.master.clip);
    // Clearing the clip indicators must not release the follow hold; that effect belongs to
    // options.scrolling, run next.
    EXPECT_TRUE(f.app->edit_window.layout.follow_hold);
    ASSERT_TRUE(f.app->run("options.scrolling", J::object()));
    EXPECT_FALSE(f.app->edit_window.layout.follow_hold);

    EXPECT_FALSE(f.app->quit_requested);
    // Quitting only raises a flag, so the call still returns its result to the caller.
    ASSERT_TRUE(f.app->run("app.quit", J::object()));
    EXPECT_TRUE(f.app->quit_requested);
}

TEST(AppInspect, ReportsTheGuiState) {
    AppFixture f;
    testing::FakeFrame frame;
    // The selection start and the transport position differ, so the reported position shows which
    // of them was used.
    f.session().edit.selection = {500, 800};
    f.app->engine->transport.position = 9000;
    f.app->ui_state.status = "Recorded 2 clip(s)";
    // 16.5 has an exact binary form, so the float compares equal to the double read back from the
    // JSON.
    f.app->frame_ms = 16.5f;

    J got = f.app->inspect(frame);
    std::vector<std::string> keys;
    for (const auto& [k, v] : got.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"audio_device", "dialog", "frame_ms", "notice", "playing", "position",
                                              "status", "ui", "window_size"}));
    // Stopped: the insertion point, not where the transport last stood.
    EXPECT_EQ(got["position"], 500);
    EXPECT_EQ(got["playing"], false);
    EXPECT_EQ(got["dialog"], nullptr);
    EXPECT_EQ(got["window_size"], J::parse("[1600.0, 1000.0]"));
    EXPECT_EQ(got["frame_ms"], 16.5);
    EXPECT_EQ(got["audio_device"], "Fake Out");
    EXPECT_EQ(got["status"], "Recorded 2 clip(s)");
    EXPECT_EQ(got["notice"], nullptr);
    EXPECT_EQ(got["ui"], to_value(f.app->ui_state));

    // While playing, the position comes from the transport: the same two values now give 9000
    // instead of 500.
    f.app->engine->transport.playing = true;
    f.app->dialogs.dialog = TempoChange{};
    // JSON has no infinity or NaN, so such a number becomes null. Only the width is affected here;
    // the height beside it keeps its value.
    frame.content.max.x = std::numeric_limits<float>::infinity();
    f.app->frame_ms = std::numeric_limits<float>::quiet_NaN();
    got = f.app->inspect(frame);
    EXPECT_EQ(got["position"], 9000);
    EXPECT_EQ(got["dialog"], "tempo_change");
    EXPECT_EQ(got["window_size"], J::parse("[null, 1000.0]"));
    EXPECT_EQ(got["frame_ms"], nullptr);

    AppFixture silent(false);
    EXPECT_EQ(silent.app->inspect(frame)["audio_device"], nullptr);
}

TEST(AppInspect, DialogNames) {
    const char* want[] = {"new_tracks", "new_session", "bounce",       "rename_track", "rename_clip",
                          "clear_clips", "path",       "number",       "tempo_change", "fades",
                          "strip_silence", "group",    "session",      "score_setup",  "save_changes"};
    // A new dialog kind stops the build here until its name is added to the table.
    static_assert(std::size(want) == kDialogKinds);
    // The index is cast straight to the kind, so the table must stay in the enum's order.
    for (std::size_t i = 0; i < kDialogKinds; ++i) EXPECT_EQ(dialog_name(static_cast<DialogKind>(i)), want[i]);
}

TEST(PresetFolderName, KeepsSafeCharactersOnly) {
    struct Case {
        const char* id;
        const char* want;
    };
    // Each character outside the kept set becomes one underscore, however many bytes it takes: in
    // the first id the colon, the space, the slash and the two-byte é give one each. Dots are kept
    // unless the whole name is one or two of them.
    const Case cases[] = {
        {"clap:com.vendor Comp/Zé-2", "clap_com.vendor_Comp_Z_-2"},
        {"vst3:ABCdef0123", "vst3_ABCdef0123"},
        {"builtin.eq-7", "builtin.eq-7"},
        {"a..b", "a..b"},
        {"\xe6\x97\xa5\xe6\x9c\xac", "__"},  // two CJK characters
        {"x\xff" "y", "x_y"},                 // a stray byte counts as one character
        {"tab\there", "tab_here"},
        // Never the presets folder itself or its parent.
        {"", "_"},
        {".", "_"},
        {"..", "__"},
        {"...", "..."},  // an ordinary name
    };
    for (const auto& c : cases) EXPECT_EQ(preset_folder_name(c.id), c.want) << c.id;
}

TEST(EditLayoutJson, SevenKeysWithNulls) {
    EditLayout layout;
    // The rectangle is written as its two corners, left, top, right, bottom, and not as a width
    // and height.
    layout.timeline = {{200.0f, 40.0f}, {1200.0f, 700.0f}};
    layout.rows = {{5, {{0.0f, 40.0f}, {1200.0f, 128.0f}}}};
    layout.scroll_y = 12.0f;
    layout.content_h = std::numeric_limits<float>::infinity();
    layout.last_scroll = -3;
    // Set to a non-zero value although the expected JSON has no key for it: the remainder stays
    // out of the output.
    layout.pan_remainder = 0.5;
    EXPECT_EQ(to_json(layout), J::parse(R"({"content_h": null, "follow_hold": false, "last_follow_to": null,
        "last_scroll": -3, "rows": [[5, [0.0, 40.0, 1200.0, 128.0]]], "scroll_y": 12.0,
        "timeline": [200.0, 40.0, 1200.0, 700.0]})"));
    layout.last_follow_to = 480000;
    EXPECT_EQ(to_json(layout)["last_follow_to"], 480000);
}

}  // namespace
}  // namespace quorvane::gui
