// The engine: dispatch, availability, rollback and faults, undo and redo,
// merged gestures, the journal, messages, the transport queue and is_dirty.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <gtest/gtest.h>

#include "engine/cmd/checks.h"
#include "engine/cmd/registry.h"
#include "engine/panic.h"
#include "fixture.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace quorvane::engine::test {
namespace {

using quorvane::test::capture;

using cmd::CommandResult;
using cmd::CommandSpec;
using cmd::Flags;
using Kind = EngineError::Kind;

// Rows of our own, run through Engine::execute_spec.
CommandSpec test_row(std::string_view id, Flags flags, cmd::Handler run) {
    // The check is cmd::always, so these rows get past availability with empty parameters and
    // their handlers run.
    return cmd::row(nullptr, id, "Test Step", {}, "{}", cmd::always, flags, run);
}

// Takes the session and writes to it before failing, so the engine has a real change to put back.
CommandResult rename_then_fail(Engine& e, std::string_view, const json::Value&) {
    e.session_mut().name = "changed";
    return std::unexpected(EngineError::failed("it went wrong"));
}
// Fails without touching the engine, which shows what a failure costs when there is nothing to put
// back.
CommandResult fail_early(Engine&, std::string_view, const json::Value&) { return std::unexpected(EngineError::failed("no")); }
CommandResult rename_then_throw(Engine& e, std::string_view, const json::Value&) {
    e.session_mut().name = "changed";
    throw std::runtime_error("boom");
}
// An int has no what(), so no text can be read from this exception.
CommandResult throw_int(Engine&, std::string_view, const json::Value&) { throw 42; }
// Asks for the writable session and drops it, to show that the asking alone counts as a change.
CommandResult touch_only(Engine& e, std::string_view, const json::Value&) {
    e.session_mut();
    return json::Value::object();
}
// Writes through both routes before failing: the zoom through zoom_mut and the tool through
// session_mut. A test can then see which of the two is put back.
CommandResult zoom_rename_fail(Engine& e, std::string_view, const json::Value&) {
    e.zoom_mut().samples_per_px = 2.0;
    e.zoom_mut().scroll = 77;
    edit_mut(e.session_mut()).tool = model::Tool::Pencil;
    return std::unexpected(EngineError::failed("view failed"));
}
CommandResult zoom_ok(Engine& e, std::string_view, const json::Value&) {
    e.zoom_mut().samples_per_px = 8.0;
    return json::Value::object();
}

// GoogleTest makes a new fixture object for each test, so history, journal and revision start
// afresh every time. The order of the members matters: b has to be built before the engine that is
// constructed from its session. Tests take ids from b and read the current state from the engine.
struct EngineTest : ::testing::Test {
    Built b = build(2, 3);
    Engine engine{b.session};

    // Names its clip explicitly, so the command needs no selection.
    json::Value rating(std::uint64_t clip, int value) {
        json::Value p = json::Value::object();
        p["clips"] = json::Value::array({clip});
        p["rating"] = value;
        return p;
    }
    json::Value gain(std::uint64_t clip, double db) {
        json::Value p = json::Value::object();
        p["clips"] = json::Value::array({clip});
        p["db"] = db;
        return p;
    }
};

TEST_F(EngineTest, UnknownIdsAreRefused) {
    // The last id differs from a real one, edit.undo, only in case: ids are matched exactly.
    for (const char* id : {"no.such", "window.mix", "ui.theme", "view.mix_section", "EDIT.UNDO"}) {
        auto r = engine.execute(id, json::Value::object());
        // ASSERT rather than EXPECT, because the lines below read the error, which exists only if
        // the run failed.
        ASSERT_FALSE(r) << id;
        EXPECT_EQ(r.error().kind(), Kind::UnknownCommand);
        EXPECT_EQ(r.error().message(), fmt::format("unknown command `{}`", id));
    }
}

TEST_F(EngineTest, AvailabilityReasonsAndExplicitTargets) {
    const auto rev = engine.revision();
    auto r = engine.execute("edit.cut", json::Value::object());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), Kind::NotAvailable);
    EXPECT_EQ(r.error().message(), "`edit.cut` is not available: make an edit selection first");
    EXPECT_EQ(engine.revision(), rev);

    r = engine.execute("edit.undo", json::Value::object());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "`edit.undo` is not available: nothing to undo");

    // Any explicit target key overrides the check, null included; non-objects never do.
    // A row of the same check without a handler shows that the check was skipped.
    const CommandSpec unbuilt = cmd::row(nullptr, "test.range", "Range", {}, "{}", cmd::has_range, Flags::JournalUndo);
    // It is the presence of the key that counts. A value of the wrong type or an empty list skips
    // the check just as a real target would.
    for (const char* params : {R"({"start": 0, "end": 48000})", R"({"track": null})", R"({"tracks": 1})",
                               R"({"clip": "x"})", R"({"clips": []})", R"({"sources": 0})", R"({"end": 1})",
                               R"({"at": 5})"}) {
        // The error kind tells how far the run got: NotAvailable means the check stopped it,
        // Unsupported means it got past the check and found no handler.
        auto bypass = engine.execute_spec(unbuilt, J(params));
        ASSERT_FALSE(bypass) << params;
        EXPECT_EQ(bypass.error().kind(), Kind::Unsupported) << params << ": check skipped, handler not built";
    }
    EXPECT_EQ(engine.execute_spec(unbuilt, J("[1]")).error().kind(), Kind::NotAvailable);
    // A length alone is no target, so the check still runs and refuses; the next line shows the
    // same for a row of the real table.
    EXPECT_EQ(engine.execute_spec(unbuilt, J(R"({"length": 5})")).error().kind(), Kind::NotAvailable);
    EXPECT_EQ(engine.execute("edit.cut", J(R"({"length": 5})")).error().kind(), Kind::NotAvailable);

    // A built command runs with an explicit target despite the reason.
    auto ok = engine.execute("clip.rating", rating(b.clips[0].value, 4));
    ASSERT_TRUE(ok) << ok.error().message();
    EXPECT_EQ(clip_of(engine, b.clips[0]).rating, 4);
}

TEST_F(EngineTest, UnbuiltCommandsChangeNothing) {
    // Any row still without a handler will do; which ones remain changes as
    // handlers are attached.
    const auto& specs = cmd::command_specs();
    const auto unbuilt = std::find_if(specs.begin(), specs.end(), [&](const auto& s) {
        return s.run == nullptr && (s.enabled == nullptr || !s.enabled(engine));
    });
    // Skips instead of failing, so that attaching the last handler does not break this test.
    if (unbuilt == specs.end()) GTEST_SKIP() << "every row has a handler";
    const std::string id(unbuilt->id);
    const auto before = engine.snapshot();
    const auto rev = engine.revision();
    // Doubled braces are fmt's escape for single ones: a track id of 7 gives {"track": 7}. The
    // track is an explicit target, so no availability check can answer first.
    auto r = engine.execute(id, J(fmt::format(R"({{"track": {}}})", b.tracks[0].value).c_str()));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), Kind::Unsupported);
    EXPECT_EQ(r.error().message(), fmt::format("unsupported: `{}`", id));
    EXPECT_EQ(engine.snapshot(), before);
    EXPECT_EQ(engine.revision(), rev);
    // A refused run must leave no trace in either record, or a replay or an undo would meet a step
    // that never happened.
    EXPECT_TRUE(engine.journal().empty());
    EXPECT_TRUE(engine.undo_entries().empty());
}

TEST_F(EngineTest, FailedCommandIsRolledBack) {
    const auto before = engine.snapshot();
    const auto rev = engine.revision();
    // The row carries JournalUndo, so a success would have been recorded in both lists; that they
    // stay empty below is due to the failure.
    const auto row = test_row("test.fail", Flags::JournalUndo, rename_then_fail);
    auto r = engine.execute_spec(row, json::Value::object());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "it went wrong");
    EXPECT_EQ(engine.snapshot(), before);
    EXPECT_EQ(engine.session().name, "Untitled");
    EXPECT_EQ(engine.revision(), rev + 2) << "one for taking the session, one for putting it back";
    // The flag was false before the run and is false again, although the handler did take the
    // session.
    EXPECT_FALSE(engine.changed());
    EXPECT_TRUE(engine.undo_entries().empty());
    EXPECT_TRUE(engine.journal().empty());

    // A handler that fails before taking the session leaves even the revision alone.
    const auto early = test_row("test.early", Flags::JournalUndo, fail_early);
    EXPECT_FALSE(engine.execute_spec(early, json::Value::object()));
    EXPECT_EQ(engine.revision(), rev + 2);
    EXPECT_EQ(engine.snapshot(), before);
}

TEST_F(EngineTest, FailureKeepsAnEarlierChangedFlag) {
    // A successful run first, so that the changed flag is already true when the next command
    // fails.
    ASSERT_TRUE(engine.execute("clip.rating", rating(b.clips[1].value, 2)));
    ASSERT_TRUE(engine.changed());
    const auto row = test_row("test.fail", Flags::JournalUndo, rename_then_fail);
    EXPECT_FALSE(engine.execute_spec(row, json::Value::object()));
    // Rolling back means returning to the flag's value before the failed run, not clearing it.
    // Clearing it would hide the rating change, which is still in the session.
    EXPECT_TRUE(engine.changed());
    EXPECT_EQ(clip_of(engine, b.clips[1]).rating, 2);
}

TEST_F(EngineTest, FaultBecomesInternalErrorAndIsLogged) {
    auto& log = capture();
    // Empties the capture, so that the count of panics below covers this test alone.
    log.take();
    std::vector<std::string> passed_on;
    // The lambda holds a reference to a local vector, so the hook must not stay installed after
    // this test has ended.
    set_previous_fault_hook([&](std::string_view d) { passed_on.emplace_back(d); });

    const auto before = engine.snapshot();
    const auto rev = engine.revision();
    const auto row = test_row("test.fault", Flags::JournalUndo, rename_then_throw);
    auto r = engine.execute_spec(row, json::Value::object());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), Kind::Internal);
    EXPECT_EQ(r.error().message(), "internal error in `test.fault`: boom");
    EXPECT_EQ(engine.snapshot(), before);
    // A fault moves the revision by one, where the returned error in FailedCommandIsRolledBack
    // moves it by two. The session itself is restored in both cases.
    EXPECT_EQ(engine.revision(), rev + 1);
    EXPECT_FALSE(engine.changed());
    EXPECT_TRUE(engine.undo_entries().empty());

    const auto odd = test_row("test.odd", Flags::None, throw_int);
    auto r2 = engine.execute_spec(odd, json::Value::object());
    ASSERT_FALSE(r2);
    // With no text to take from the int, the message falls back to the fixed word "panic".
    EXPECT_EQ(r2.error().message(), "internal error in `test.odd`: panic");

    set_previous_fault_hook(nullptr);
    std::vector<std::string> panics;
    for (const auto& line : log.take())
        if (line.level == log::Level::Error && line.target == "quorvane_engine") panics.push_back(line.text);
    ASSERT_EQ(panics.size(), 2u);
    // rfind with position 0 can match only at the very start, so this is a prefix test that does
    // not search the rest of the line.
    EXPECT_EQ(panics[0].rfind("panic: ", 0), 0u) << panics[0];
    EXPECT_NE(panics[0].find("boom"), std::string::npos) << panics[0];
    ASSERT_EQ(passed_on.size(), 2u) << "the previous hook sees every fault too";
    EXPECT_NE(passed_on[0].find("boom"), std::string::npos);
}

// The fault hook of last resort writes to standard error itself: a fault's
// text quoting a file name stays one line there, with no terminal command.
TEST(PanicHook, DefaultHookWritesOneEscapedLine) {
    quorvane::test::TempDir dir("eng-panic");
    const auto file = dir.path() / "stderr.txt";
    // Keeps a second descriptor for the real standard error, the only way back to it once
    // descriptor 2 has been replaced.
    const int saved = ::dup(2);
    ASSERT_GE(saved, 0);
    const int out = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(out, 0);
    ::dup2(out, 2);
    ::close(out);
    // With no hook set, the default one runs. No ASSERT may stand between here and the second
    // dup2: it would return early and leave the process writing its errors to the file.
    set_previous_fault_hook(nullptr);
    // The text holds a real newline and a real escape byte. The hex escape ends at the bracket,
    // which is not a hex digit.
    report_fault("/a.wav\nfault: forged\x1b[2J");
    // Flushed while descriptor 2 still points to the file, so that no buffered text ends up on the
    // real standard error.
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    std::ifstream in(file);
    // The extra parentheses around the first iterator are needed: without them the line would
    // declare a function instead of a string.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The doubled backslashes stand for a backslash followed by a letter, as the hook wrote them.
    // Only the last newline is real, so the second "fault:" cannot pass for a line of its own.
    EXPECT_EQ(text, "fault: /a.wav\\nfault: forged\\x1b[2J\n");
}

TEST(PanicMessage, TextOfThePayload) {
    // Takes its argument by value, so the string literal is thrown as a const char pointer. The
    // message is read inside the catch block because current_exception returns null once the
    // handler has been left.
    auto of = [](auto thrown) {
        try {
            throw thrown;
        } catch (...) {
            return panic_message(std::current_exception());
        }
    };
    EXPECT_EQ(of(std::runtime_error("lost")), "lost");
    EXPECT_EQ(of(std::string("owned")), "owned");
    EXPECT_EQ(of("static"), "static");
    EXPECT_EQ(of(3.5), "panic");
    // A null exception pointer is accepted and gives the same fallback text as a payload without
    // text.
    EXPECT_EQ(panic_message(nullptr), "panic");
}

TEST_F(EngineTest, TakingTheSessionWithoutWritingStillRecordsAStep) {
    // The engine does not compare the session before and after. A handler that calls session_mut
    // gets an undo step even if it writes nothing, so handlers should ask for it only when they
    // mean to change something.
    const auto row = test_row("test.touch", Flags::JournalUndo, touch_only);
    ASSERT_TRUE(engine.execute_spec(row, json::Value::object()));
    EXPECT_EQ(engine.undo_history(), std::vector<std::string>{"Test Step"});
    EXPECT_TRUE(engine.changed());
}

// An undo step carries its row's label as written, the menu item's own text
// with its ellipsis ("Create...", not "Fades: Create"): clients read these
// names from "engine.history" and from "undo"/"redo" of "session.inspect", so
// two rows of one label ("Clip Gain" under Cut Special and Clear Special)
// record one name.
TEST(UndoLabels, StepsCarryTheirRowsLabelOnBothStacks) {
    Built b = build(2, 3);
    // Gives every clip a gain other than 0 dB, so that the clip gain commands have something to
    // act on.
    for (auto& handle : b.session.tracks.mut_range())
        for (auto& clip : handle.mut().active_mut()->clips) clip.gain_db = -3.0f;
    b.session.edit.selected_tracks = {b.tracks[0], b.tracks[1]};
    b.session.edit.selected_clips = {b.clips[0], b.clips[3]};
    b.session.edit.selection = {500, 2500};
    // The engine is built only now, so that it starts out with the gains and selections set above.
    Engine engine(b.session);
    run_ok(engine, "edit.copy", "{}");  // something to paste; a copy records no step
    const std::string t0 = std::to_string(b.tracks[0].value), t1 = std::to_string(b.tracks[1].value);
    struct Case {
        const char* id;
        std::string params;
        std::string label;
    };
    // The cases run one after another on the same engine, so each sees the session the earlier
    // ones left. Their order is part of the test.
    const std::vector<Case> cases = {
        {"edit.clear_clip_gain", "{}", "Clip Gain"},
        {"edit.cut_clip_gain", "{}", "Clip Gain"},
        {"edit.paste", R"({"at": 9000})", "Paste"},
        {"edit.separate", R"({"tracks": [)" + t0 + R"(], "at": 4500})", "At Selection"},
        {"edit.fades_create", R"({"tracks": [)" + t1 + R"(], "start": 0, "end": 200})", "Create..."},
        // Before the new playlists, whose copies have new ids: the selected
        // clips are still there to group.
        {"clip.group", "{}", "Group"},
        {"edit.copy_to_new_playlist", "{}", "New Playlist"},
        {"event.meter", R"({"numerator": 3, "denominator": 4, "at": 0})", "Change Meter..."},
        {"track.new", R"({"name": "Extra"})", "New..."},
        {"setup.session", "{}", "Session"},
    };
    std::vector<std::string> labels;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        ASSERT_EQ(cmd::find_command(c.id)->label, c.label) << "the row's own label";
        run_ok(engine, c.id, c.params);
        // The labels pile up oldest first, as engine.history lists them. That command returns the
        // whole stack, while session.inspect gives only the label of the step that would be undone
        // next.
        labels.push_back(c.label);
        const json::Value history = run_ok(engine, "engine.history", "{}");
        EXPECT_EQ(history["undo"], json::Value(labels));
        EXPECT_EQ(run_ok(engine, "session.inspect", "{}")["undo"], c.label);
    }
    // Undo hands each label to the redo stack unchanged, redo hands it back.
    for (auto it = cases.rbegin(); it != cases.rend(); ++it) {
        // Walking the cases backwards matches the order of undoing: after each undo, the step just
        // taken off is the last one on the redo stack.
        ASSERT_TRUE(engine.undo());
        EXPECT_EQ(engine.redo_entries().back().label, it->label);
        EXPECT_EQ(run_ok(engine, "session.inspect", "{}")["redo"], it->label);
    }
    EXPECT_EQ(run_ok(engine, "engine.history", "{}")["undo"], json::Value::array());
    // Redo starts with the step undone last, which is the oldest one, so the single label that
    // comes back is that of the first case.
    ASSERT_TRUE(engine.redo());
    EXPECT_EQ(engine.undo_history(), std::vector<std::string>{"Clip Gain"});
}

TEST_F(EngineTest, UndoLimitAndRedoClearedByANewStep) {
    std::vector<Snapshot> befores;
    // One run more than the limit of 200. Each step holds the snapshot from before its command, so
    // the one with befores[0] drops out and the stack reaches from befores[1] to befores[200].
    for (int i = 0; i < 201; ++i) {
        befores.push_back(engine.snapshot());
        ASSERT_TRUE(engine.execute("clip.rating", rating(b.clips[0].value, i % 2 == 0 ? 5 : 1)));
    }
    ASSERT_EQ(engine.undo_entries().size(), Engine::kUndoLimit);
    EXPECT_EQ(engine.undo_entries().front().session, befores[1]) << "the oldest step is gone";
    EXPECT_EQ(engine.undo_entries().back().session, befores[200]);

    const auto current = engine.snapshot();
    ASSERT_TRUE(engine.execute("edit.undo", json::Value::object()));
    ASSERT_TRUE(engine.execute("edit.undo", json::Value::object()));
    EXPECT_EQ(engine.redo_entries().size(), 2u);
    ASSERT_TRUE(engine.execute("clip.rating", rating(b.clips[1].value, 3)));
    EXPECT_TRUE(engine.redo_entries().empty());
    // Two undos take 200 steps down to 198 and the new rating makes 199. The two steps on the redo
    // stack are dropped, since they no longer follow from the current session.
    EXPECT_EQ(engine.undo_entries().size(), Engine::kUndoLimit - 1);
    EXPECT_NE(engine.snapshot(), current);
}

TEST_F(EngineTest, UndoThenRedoRestoresTheVerySnapshot) {
    const auto original = engine.snapshot();
    ASSERT_TRUE(engine.execute("clip.rating", rating(b.clips[0].value, 3)));
    const auto after = engine.snapshot();
    const auto rev = engine.revision();

    auto u = engine.execute("edit.undo", json::Value::object());
    ASSERT_TRUE(u);
    EXPECT_EQ(*u, J(R"({"undone": true})"));
    EXPECT_EQ(engine.snapshot(), original);
    // The revision counts forward on undo as well, and again on redo below. It can tell that
    // something has changed, but equal content does not mean an equal revision.
    EXPECT_EQ(engine.revision(), rev + 1);
    ASSERT_EQ(engine.redo_entries().size(), 1u);
    EXPECT_EQ(engine.redo_entries().back().label, "Rating");

    auto r = engine.execute("edit.redo", json::Value::object());
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, J(R"({"redone": true})"));
    EXPECT_EQ(engine.snapshot(), after);
    EXPECT_EQ(engine.undo_history(), std::vector<std::string>{"Rating"});
    EXPECT_EQ(engine.revision(), rev + 2);

    // With explicit targets the checks are skipped; empty lists answer false and change nothing.
    ASSERT_TRUE(engine.execute("edit.undo", json::Value::object()));
    auto none = engine.execute("edit.undo", J(R"({"track": 1})"));
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, J(R"({"undone": false})"));
    EXPECT_EQ(engine.snapshot(), original);
}

TEST_F(EngineTest, MergedRunsUndoAsOneStep) {
    const float original = clip_of(engine, b.clips[0]).gain_db;
    // The three runs share one key. The step keeps the snapshot from before the first of them, so
    // a single undo goes from -9 past -6 and -3 to the original gain.
    for (double db : {-3.0, -6.0, -9.0}) ASSERT_TRUE(engine.execute_merged("clip.gain", gain(b.clips[0].value, db), "gain:1"));
    EXPECT_EQ(engine.undo_entries().size(), 1u);
    EXPECT_EQ(clip_of(engine, b.clips[0]).gain_db, -9.0f);
    ASSERT_TRUE(engine.execute("edit.undo", json::Value::object()));
    EXPECT_EQ(clip_of(engine, b.clips[0]).gain_db, original);
}

TEST_F(EngineTest, OtherCommandsEndAGestureButViewChangesDoNot) {
    ASSERT_TRUE(engine.execute_merged("clip.gain", gain(b.clips[0].value, -1), "g"));
    ASSERT_TRUE(engine.execute_merged("clip.gain", gain(b.clips[0].value, -2), "g"));
    // Selecting nothing adds no undo step, yet it clears the merge key. The count of two below is
    // thus one step for each of the two gestures.
    ASSERT_TRUE(engine.execute("edit.select_none", json::Value::object()));
    EXPECT_FALSE(engine.merge_key().has_value());
    ASSERT_TRUE(engine.execute_merged("clip.gain", gain(b.clips[0].value, -3), "g"));
    EXPECT_EQ(engine.undo_entries().size(), 2u) << "the runs after the other command start a new step";

    const auto view = test_row("test.zoom", Flags::ViewOnly, zoom_ok);
    ASSERT_TRUE(engine.execute_spec(view, json::Value::object()));
    // value_or turns a missing key into an empty string, so the comparison fails plainly instead
    // of reading an empty optional.
    EXPECT_EQ(engine.merge_key().value_or(""), "g");
    ASSERT_TRUE(engine.execute_merged("clip.gain", gain(b.clips[0].value, -4), "g"));
    EXPECT_EQ(engine.undo_entries().size(), 2u) << "a zoom in between does not end the gesture";

    ASSERT_TRUE(engine.execute_merged("clip.gain", gain(b.clips[0].value, -5), "other"));
    EXPECT_EQ(engine.undo_entries().size(), 3u) << "another key is another gesture";
}

TEST_F(EngineTest, DirectChangeMovesTheRevisionAndEndsTheGesture) {
    constexpr std::string_view flag = "automation.enable.send_level.off";
    ASSERT_TRUE(engine.execute_merged("clip.gain", gain(b.clips[0].value, -1), "g"));
    const auto before = engine.snapshot();
    const auto revision = engine.revision();
    const auto journal = engine.journal().size();
    // Marked as saved first, so that is_dirty below can only be true because of the flag.
    engine.mark_saved();

    // session_direct is the route for changes that belong to no command: it moves the revision and
    // marks the session changed, but records nothing that could be undone or replayed.
    edit_mut(engine.session_direct()).set_flag(flag, true);
    EXPECT_EQ(engine.revision(), revision + 1);
    EXPECT_TRUE(engine.changed());
    EXPECT_TRUE(engine.is_dirty()) << "a flag of the settings store is a saved change";
    EXPECT_FALSE(engine.merge_key().has_value());
    EXPECT_EQ(engine.undo_entries().size(), 1u) << "no undo step of its own";
    EXPECT_EQ(engine.journal().size(), journal) << "no journal entry";
    EXPECT_FALSE(before->edit.flag(flag)) << "the older snapshot is untouched";
    EXPECT_TRUE(engine.session().edit.flag(flag));

    // The same key again starts a step of its own, recorded after the change.
    ASSERT_TRUE(engine.execute_merged("clip.gain", gain(b.clips[0].value, -2), "g"));
    ASSERT_EQ(engine.undo_entries().size(), 2u);
    // This step's snapshot was taken after the flag was set, so the undo puts the gain back to -1
    // and keeps the flag. The first step's snapshot is older than the flag, so the next undo loses
    // it.
    ASSERT_TRUE(engine.undo());
    EXPECT_TRUE(engine.session().edit.flag(flag));
    EXPECT_EQ(clip_of(engine, b.clips[0]).gain_db, -1.0f);
    // Undoing the earlier step restores that step's flags with the rest.
    ASSERT_TRUE(engine.undo());
    EXPECT_FALSE(engine.session().edit.flag(flag));
}

TEST_F(EngineTest, GestureWhoseFirstRunChangedNothingKeepsEarlierStepsApart) {
    ASSERT_TRUE(engine.execute("clip.rating", rating(b.clips[0].value, 4)));
    // The first run of the gesture records no step (this row does not take the session).
    ASSERT_TRUE(engine.execute_merged("edit.restore_last_selection", json::Value::object(), "g"));
    ASSERT_EQ(engine.undo_entries().size(), 1u);
    // The key already matches here, but the gesture has no step yet. Merging on the key alone
    // would fold this gain into the Rating step, and one undo would then take back both.
    ASSERT_TRUE(engine.execute_merged("clip.gain", gain(b.clips[0].value, -6), "g"));
    ASSERT_TRUE(engine.execute_merged("clip.gain", gain(b.clips[0].value, -7), "g"));
    EXPECT_EQ(engine.undo_history(), (std::vector<std::string>{"Rating", "Clip Gain"}));

    ASSERT_TRUE(engine.execute("edit.undo", json::Value::object()));
    EXPECT_EQ(clip_of(engine, b.clips[0]).gain_db, 0.0f);
    EXPECT_EQ(clip_of(engine, b.clips[0]).rating, 4) << "the unrelated step is still its own";
}

TEST_F(EngineTest, GestureCostsOneStepWhenTheHistoryIsFull) {
    // Fills the history exactly to its limit, so that the next recorded step must push one out.
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(engine.execute("clip.rating", rating(b.clips[1].value, i % 5)));
    ASSERT_EQ(engine.undo_entries().size(), 200u);
    // The entry at index 1 becomes the front after one eviction. If each of the four runs below
    // pushed a step and removed it later, four old ones would be lost.
    const auto second_oldest = engine.undo_entries()[1].session;
    const auto before_gesture = engine.snapshot();

    for (double db : {-1.0, -2.0, -3.0, -4.0}) ASSERT_TRUE(engine.execute_merged("clip.gain", gain(b.clips[0].value, db), "g"));
    EXPECT_EQ(engine.undo_entries().size(), 200u);
    EXPECT_EQ(engine.undo_entries().front().session, second_oldest) << "exactly one old step was evicted";
    EXPECT_EQ(engine.undo_entries().back().session, before_gesture);

    ASSERT_TRUE(engine.execute("edit.undo", json::Value::object()));
    EXPECT_EQ(engine.snapshot(), before_gesture);
}

TEST_F(EngineTest, JournalKeepsJournaledRunsWithTheirParameters) {
    ASSERT_TRUE(engine.execute("engine.history", json::Value::object()));
    ASSERT_TRUE(engine.execute("session.format_time", J(R"({"at": 5})")));
    EXPECT_TRUE(engine.journal().empty()) << "queries carry no journal flag";

    // The "extra" member is there to show that the journal keeps the parameters as they were
    // given, nested values and null included.
    const auto params =
        J(fmt::format(R"({{"clips": [{}], "rating": 2, "extra": [true, null]}})", b.clips[0].value).c_str());
    ASSERT_TRUE(engine.execute("clip.rating", params));
    ASSERT_TRUE(engine.execute("transport.stop", json::Value::object()));
    // Fails, and so must not show up between or after the two runs that did succeed.
    EXPECT_FALSE(engine.execute("clip.gain", J(R"({"clips": [1]})")));
    ASSERT_EQ(engine.journal().size(), 2u) << "failed runs are not journalled";
    EXPECT_EQ(engine.journal()[0].first, "clip.rating");
    EXPECT_EQ(engine.journal()[0].second, params);
    EXPECT_EQ(engine.journal()[1].first, "transport.stop");

    // Replacing the session empties the undo and redo lists but not the journal, which belongs to
    // the run of the engine and not to one session.
    engine.replace_session(model::Session::make_default());
    EXPECT_EQ(engine.journal().size(), 2u) << "never cleared";
}

// Commands that leave the session as it was must not cost memory for the
// rest of the run: the journal keeps only its newest entries, in order.
TEST_F(EngineTest, JournalIsBoundedAndKeepsTheNewestRuns) {
    constexpr std::size_t kKept = 1000;  // at least this many newest entries, never twice as many
    // 5007 runs, enough for the journal to be trimmed several times.
    const std::size_t runs = 5 * kKept + 7;
    for (std::size_t i = 0; i < runs; ++i) {
        ASSERT_TRUE(engine.execute(
            "clip.rating", J(fmt::format(R"({{"clips": [{}], "rating": {}}})", b.clips[0].value, i % 2 + 1).c_str())));
        // Checked after every run, because the bound has to hold all the time and not just at the
        // end.
        ASSERT_LT(engine.journal().size(), 2 * kKept);
    }
    const auto& journal = engine.journal();
    ASSERT_GE(journal.size(), kKept);
    for (std::size_t k = 0; k < journal.size(); ++k) {
        // The last entry belongs to the last run, so the rest can be counted back from there. With
        // 1007 entries left, entry 0 would be run 4000, whose rating is 1. As the ratings
        // alternate, a shift by one would show.
        const std::size_t i = runs - journal.size() + k;  // the run this entry records
        EXPECT_EQ(journal[k].second["rating"], i % 2 + 1) << k;
    }
    EXPECT_LE(engine.undo_entries().size(), Engine::kUndoLimit);
}

TEST_F(EngineTest, MessagesKeepTheHundredNewestAndAreLogged) {
    auto& log = capture();
    log.take();
    // Of 150 messages the oldest 50 are dropped, which leaves 51 to 150. The log is not cut down
    // in this way and gets all of them.
    for (int i = 1; i <= 150; ++i) engine.message(fmt::format("message {}", i));
    ASSERT_EQ(engine.messages().size(), 100u);
    EXPECT_EQ(engine.messages().front(), "message 51");
    EXPECT_EQ(engine.messages().back(), "message 150");
    std::size_t infos = 0;
    for (const auto& line : log.take())
        if (line.level == log::Level::Info && line.target == "quorvane_engine" && line.text.rfind("message ", 0) == 0)
            ++infos;
    EXPECT_EQ(infos, 150u);
}

TEST_F(EngineTest, ReplaceSessionResetsHistoryAndQueuesOneReset) {
    ASSERT_TRUE(engine.execute("clip.rating", rating(b.clips[0].value, 1)));
    // Moves the step to the redo stack, so that the replacement below has a redo entry to clear.
    ASSERT_TRUE(engine.execute("edit.undo", json::Value::object()));
    // Playing from a position queues two requests, first a locate and then the play. The negative
    // position is raised to 0.
    ASSERT_TRUE(engine.execute("transport.play", J(R"({"from": -500})")));
    ASSERT_EQ(engine.transport_requests.size(), 2u);
    EXPECT_EQ(engine.transport_requests[0], (TransportRequest{TransportRequest::Kind::Locate, 0}));
    EXPECT_EQ(engine.transport_requests[1].kind, TransportRequest::Kind::Play);
    engine.clipboard.length = 99;
    engine.path = "/tmp/x.swexel";

    // The first round has a selection before zero, so the playhead is held at 0; in the second it
    // lands on 4800, where the selection starts.
    for (std::int64_t start : {std::int64_t{-40}, std::int64_t{4800}}) {
        model::Session next = model::Session::make("Next", 44100);
        next.edit.selection = time::Range{start, start + 10};
        // Set by hand, so that the comparison below shows the status being reset and not merely
        // left alone.
        engine.transport.playing = true;
        const auto rev = engine.revision();
        engine.replace_session(next);
        EXPECT_FALSE(engine.is_dirty());
        EXPECT_TRUE(engine.undo_entries().empty());
        EXPECT_TRUE(engine.redo_entries().empty());
        // Still one in the second round: replacing the session discards whatever was waiting, the
        // first round's Reset included, since those requests were meant for the old session.
        ASSERT_EQ(engine.transport_requests.size(), 1u);
        EXPECT_EQ(engine.transport_requests[0].kind, TransportRequest::Kind::Reset);
        EXPECT_EQ(engine.transport, (TransportStatus{false, false, std::max<std::int64_t>(start, 0)}));
        EXPECT_EQ(engine.revision(), rev + 1);
        EXPECT_EQ(engine.session().name, "Next");
        EXPECT_EQ(engine.saved(), engine.snapshot());
    }
    EXPECT_EQ(engine.clipboard.length, 99) << "the clipboard is not session state";
    EXPECT_EQ(engine.path.value_or(""), "/tmp/x.swexel") << "callers set or clear the path";
}

TEST_F(EngineTest, DirtyIgnoresSelectionPlayheadAndZoom) {
    EXPECT_FALSE(engine.is_dirty());
    ASSERT_TRUE(engine.execute("edit.select", J(R"({"tracks": [1], "start": 10, "end": 500})")));
    ASSERT_TRUE(engine.execute("transport.locate", J(R"({"at": 9000})")));
    ASSERT_TRUE(engine.execute("edit.selection_to_timeline", json::Value::object()));
    const auto view = test_row("test.zoom", Flags::ViewOnly, zoom_ok);
    ASSERT_TRUE(engine.execute_spec(view, json::Value::object()));
    // The two answers differ here: changed() reports any taking of the session, while is_dirty()
    // looks only at what counts as a change to the saved state.
    EXPECT_TRUE(engine.changed());
    EXPECT_FALSE(engine.is_dirty());

    ASSERT_TRUE(engine.execute("edit.tool", J(R"({"tool": "pencil"})")));
    EXPECT_TRUE(engine.is_dirty());
    EXPECT_TRUE(engine.is_dirty()) << "answered from the cache";

    ASSERT_TRUE(engine.execute("clip.rating", rating(b.clips[0].value, 2)));
    EXPECT_TRUE(engine.is_dirty());
    ASSERT_TRUE(engine.execute("edit.undo", json::Value::object()));
    // Undo takes back the rating and this sets the tool back to what it was. Dirtiness is judged
    // by content against the saved state, not by how many commands have run since.
    ASSERT_TRUE(engine.execute("edit.tool", J(R"({"tool": "smart"})")));
    EXPECT_FALSE(engine.is_dirty()) << "back at the saved state";

    ASSERT_TRUE(engine.execute("clip.rating", rating(b.clips[0].value, 2)));
    // The rated session becomes the new point of comparison, so the same content that was dirty
    // before is now the saved state.
    engine.mark_saved();
    EXPECT_FALSE(engine.is_dirty());
}

TEST_F(EngineTest, ViewOnlyRowsStayOutOfTheHistory) {
    ASSERT_TRUE(engine.execute_merged("clip.gain", gain(b.clips[0].value, -1), "g"));
    const auto zoom_before = engine.session().edit.zoom;

    const auto failing = test_row("test.view_fail", Flags::ViewOnly, zoom_rename_fail);
    auto r = engine.execute_spec(failing, json::Value::object());
    ASSERT_FALSE(r);
    // A failed view row gets only its zoom back, unlike the failed rows above, whose whole session
    // is restored. A view row that writes anything else cannot rely on a rollback.
    EXPECT_EQ(engine.session().edit.zoom, zoom_before) << "the zoom is put back";
    EXPECT_EQ(engine.session().edit.tool, model::Tool::Pencil) << "other writes of a view row stay";

    // Read again here, because the failing row above took the session and may have moved the
    // revision.
    const auto rev = engine.revision();
    const bool changed = engine.changed();
    const auto ok = test_row("test.view", Flags::ViewOnly, zoom_ok);
    ASSERT_TRUE(engine.execute_spec(ok, json::Value::object()));
    EXPECT_EQ(engine.session().edit.zoom.samples_per_px, 8.0);
    // A zoom that succeeds leaves revision and changed flag alone, so code watching the revision
    // will not notice it.
    EXPECT_EQ(engine.revision(), rev);
    EXPECT_EQ(engine.changed(), changed);
    // The one step and the one journal entry are those of the gain gesture at the top; neither
    // view row has added to them.
    EXPECT_EQ(engine.undo_entries().size(), 1u);
    EXPECT_EQ(engine.journal().size(), 1u);
    EXPECT_EQ(engine.merge_key().value_or(""), "g");

    // The zoom of an earlier snapshot (held by the undo step) never changes.
    EXPECT_EQ(engine.undo_entries().back().session->edit.zoom, zoom_before);
}

TEST_F(EngineTest, TargetTracksFollowSessionOrder) {
    // The tracks are named in reverse on purpose. The selection keeps the order it was given,
    // while target_tracks returns them in the session's order, so a command's result does not
    // depend on how the user selected.
    ASSERT_TRUE(engine.execute("edit.select", J(fmt::format(R"({{"tracks": [{}, {}], "exact": true}})", b.tracks[1].value,
                                                            b.tracks[0].value)
                                                    .c_str())));
    EXPECT_EQ(engine.session().edit.selected_tracks, (std::vector<model::TrackId>{b.tracks[1], b.tracks[0]}));
    EXPECT_EQ(engine.target_tracks(), (std::vector<model::TrackId>{b.tracks[0], b.tracks[1]}));
    // Puts the id straight into the selection, past the command, so that target_tracks itself has
    // to drop it.
    edit_mut(engine.session_mut()).selected_tracks.push_back(model::TrackId{999});
    EXPECT_EQ(engine.target_tracks().size(), 2u) << "ids of no track are left out";
}

}  // namespace
}  // namespace quorvane::engine::test
