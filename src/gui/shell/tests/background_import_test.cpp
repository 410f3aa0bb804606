// Audio imports, clip-group and session-data imports and openings run off the
// GUI thread: the call returns at once, the status line follows the work, and
// the command reaches the engine once, when the audio is ready, as one step;
// failures and work overtaken by another session (or by edits, for an
// opening) are answered, and commands asked for meanwhile wait their turn.
#include <chrono>
#include <fstream>
#include <tuple>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/engine.h"
#include "gui/shell/app.h"
#include "model/session.h"
#include "gui/tests/app_fakes.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace quorvane::gui {
namespace {

using testing::AppFixture;
using J = json::Value;
namespace fs = std::filesystem;

// A sine file made by sox at `rate`.
fs::path sox_file(const quorvane::test::TempDir& dir, const char* name, int rate, const char* seconds) {
    const fs::path p = dir.path() / name;
    const auto run = quorvane::test::run_tool(
        {"sox", "-n", "-r", std::to_string(rate), "-c", "2", "-b", "16", p.string(), "synth", seconds, "sine", "440"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return p;
}

struct Answers {
    std::vector<std::expected<J, std::string>> got;
    int still_working = 0;
};

CommandWaiter waiter(Answers& a) {
    return CommandWaiter{[&a](std::expected<J, std::string> r) { a.got.push_back(std::move(r)); },
                         [&a] { ++a.still_working; }};
}

// Runs the frame's import step until no import is left; the test fails
// rather than hang.
void until_done(QuorvaneApp& app, std::vector<std::string>* statuses = nullptr) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!app.imports.empty() && std::chrono::steady_clock::now() < until) {
        app.import_step();
        if (statuses != nullptr && (statuses->empty() || statuses->back() != app.ui_state.status))
            statuses->push_back(app.ui_state.status);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(app.imports.empty());
}

struct ImportFixture : AppFixture {
    ImportFixture() : AppFixture(false) { app->background_imports = true; }
    quorvane::test::TempDir dir{"quorvane-background-import"};
};

TEST(BackgroundImport, ReturnsAtOnceShowsProgressAndAppliesOnceAsOneStep) {
    ImportFixture f;
    const fs::path file = sox_file(f.dir, "Long Take.wav", 44100, "20");
    f.app->ui_state.status = "earlier message";
    J params = J::object();
    params["path"] = file.string();
    params["at"] = 4800;

    const auto started = f.app->run("file.import_audio", params);
    ASSERT_TRUE(started);
    EXPECT_EQ(*started, J::parse(R"({"importing": true})"));
    // Nothing reached the engine yet; the status line says what is going on.
    EXPECT_TRUE(f.port->calls_of("file.import_audio").empty());
    EXPECT_TRUE(f.app->engine->undo_history().empty());
    EXPECT_TRUE(f.app->ui_state.status.starts_with("Importing Long Take.wav: ")) << f.app->ui_state.status;

    std::vector<std::string> statuses;
    until_done(*f.app, &statuses);
    const auto calls = f.port->calls_of("file.import_audio");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].params, params);
    EXPECT_EQ(f.app->engine->undo_history(), std::vector<std::string>{"Audio..."});
    ASSERT_EQ(f.app->engine->session().sources->size(), 1u);
    EXPECT_EQ(f.app->engine->session().sources->front().frames, 960'000u);
    // The command was handed what was prepared, and nothing of it is held
    // once it ran: the session's pool is the converted audio's only owner.
    EXPECT_TRUE(calls[0].prepared);
    EXPECT_EQ(f.app->engine->prepared_work(), nullptr);
    const auto audio = f.app->engine->session().pool.shared(f.app->engine->session().sources->front().id);
    ASSERT_TRUE(audio);
    EXPECT_EQ(audio.use_count(), 2);  // the pool's and this one
    // The progress went; the status line keeps the message it had.
    EXPECT_EQ(f.app->ui_state.status, "earlier message");
    for (const auto& s : statuses) {
        if (s == "earlier message") continue;
        EXPECT_TRUE(s.starts_with("Importing Long Take.wav: ") && s.ends_with("%")) << s;
    }
}

TEST(BackgroundImport, WaitersGetTheCommandsAnswerOrItsErrorAndImportsTakeTurns) {
    ImportFixture f;
    const fs::path a = sox_file(f.dir, "a.wav", 44100, "5");
    const fs::path b = sox_file(f.dir, "b.wav", 48000, "1");
    Answers first, second, third;
    f.app->run_then("file.import_audio", J{{"path", a.string()}}, waiter(first));
    f.app->run_then("file.import_audio", J{{"paths", {b.string(), (f.dir.path() / "gone.wav").string()}}},
                    waiter(second));
    f.app->run_then("file.import_audio", J{{"path", b.string()}}, waiter(third));
    ASSERT_EQ(f.app->imports.size(), 3u);
    // Only the first one works; the others wait their turn.
    EXPECT_TRUE(f.app->imports[0].job);
    EXPECT_FALSE(f.app->imports[1].job);
    EXPECT_TRUE(f.app->ui_state.status.ends_with("(2 more waiting)")) << f.app->ui_state.status;

    until_done(*f.app);
    ASSERT_EQ(first.got.size(), 1u);
    ASSERT_TRUE(first.got[0]);
    EXPECT_EQ(first.got[0]->at("imported")[0]["frames"], 240'000);
    EXPECT_GE(first.still_working, 1);
    // The second failed at its missing file: the command's own error, nothing of it kept.
    ASSERT_EQ(second.got.size(), 1u);
    ASSERT_FALSE(second.got[0]);
    EXPECT_TRUE(second.got[0].error().starts_with((f.dir.path() / "gone.wav").string() + ": ")) << second.got[0].error();
    ASSERT_EQ(third.got.size(), 1u);
    ASSERT_TRUE(third.got[0]);
    // The last one's progress gave the status line back to the error before
    // it, and its success then ended that refusal's message.
    EXPECT_EQ(f.app->ui_state.status, "");
    EXPECT_EQ(f.app->engine->undo_history(), (std::vector<std::string>{"Audio...", "Audio..."}));
    EXPECT_EQ(f.port->calls_of("file.import_audio").size(), 3u);
}

TEST(BackgroundImport, AFailureShowsTheErrorInTheStatusLine) {
    ImportFixture f;
    Answers got;
    const std::string missing = (f.dir.path() / "missing.wav").string();
    f.app->run_then("file.import_audio", J{{"path", missing}}, waiter(got));
    until_done(*f.app);
    ASSERT_EQ(got.got.size(), 1u);
    ASSERT_FALSE(got.got[0]);
    EXPECT_EQ(f.app->ui_state.status, got.got[0].error());
    EXPECT_TRUE(f.app->engine->undo_history().empty());
}

TEST(BackgroundImport, AnImportOvertakenByAnotherSessionIsCancelledUnapplied) {
    ImportFixture f;
    const fs::path file = sox_file(f.dir, "a.wav", 44100, "30");
    Answers got, queued;
    f.app->run_then("file.import_audio", J{{"path", file.string()}}, waiter(got));
    f.app->run_then("file.import_audio", J{{"path", file.string()}}, waiter(queued));
    ASSERT_TRUE(f.app->run("session.new", J{{"name", "Other"}}));
    until_done(*f.app);
    for (const Answers* a : {&got, &queued}) {
        ASSERT_EQ(a->got.size(), 1u);
        ASSERT_FALSE(a->got[0]);
        EXPECT_EQ(a->got[0].error(), "import cancelled: another session was opened");
    }
    EXPECT_TRUE(f.port->calls_of("file.import_audio").empty());
    EXPECT_EQ(f.app->engine->session().name, "Other");
    EXPECT_TRUE(f.app->engine->session().sources->empty());
}

TEST(BackgroundImport, OffItRunsWithinTheCallAndOtherCommandsAnswerAtOnce) {
    ImportFixture f;
    const fs::path file = sox_file(f.dir, "a.wav", 48000, "1");
    Answers now;
    f.app->run_then("edit.undo", J::object(), waiter(now));
    ASSERT_EQ(now.got.size(), 1u);
    EXPECT_TRUE(f.app->imports.empty());

    f.app->background_imports = false;
    const auto r = f.app->run("file.import_audio", J{{"path", file.string()}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->at("imported")[0]["frames"], 48'000);
    EXPECT_TRUE(f.app->imports.empty());
}

// A session file at 48 kHz whose one track plays a 20-second 44.1 kHz take:
// opening it converts the take.
fs::path session_file(const quorvane::test::TempDir& dir) {
    const fs::path take = sox_file(dir, "Take.wav", 44100, "20");
    model::Session s = model::Session::make("Other", 48000);
    const model::TrackId track = s.add_track(model::TrackKind::Audio, model::ChannelFormat::Stereo, "Take");
    model::Source src;
    src.id = model::SourceId{s.alloc_id()};
    src.name = "Take";
    src.path = take.filename().string();
    src.channels = 2;
    src.frames = 882'000;
    src.sample_rate = 44100;
    s.sources.mut().push_back(src);
    model::Clip clip;
    clip.id = model::ClipId{s.alloc_id()};
    clip.name = "Take";
    clip.length = 960'000;
    clip.content = model::AudioContent{src.id, 0};
    for (auto& h : s.tracks.mut_range())
        if (h->id == track) h.mut().active_mut()->clips.push_back(clip);
    const fs::path path = dir.path() / "Other.swexel";
    std::ofstream(path) << *s.to_json();
    return path;
}

TEST(BackgroundOpen, ReturnsAtOnceShowsProgressAndOpensOnce) {
    ImportFixture f;
    const fs::path path = session_file(f.dir);
    f.app->ui_state.status = "earlier message";
    const J params{{"path", path.string()}};

    const auto started = f.app->run("session.open", params);
    ASSERT_TRUE(started);
    EXPECT_EQ(*started, J::parse(R"({"opening": true})"));
    // The window's session is still the old one while the file is read.
    EXPECT_TRUE(f.port->calls_of("session.open").empty());
    EXPECT_EQ(f.app->engine->session().name, "Song");
    EXPECT_TRUE(f.app->ui_state.status.starts_with("Opening Other.swexel: ")) << f.app->ui_state.status;

    std::vector<std::string> statuses;
    until_done(*f.app, &statuses);
    const auto calls = f.port->calls_of("session.open");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].params, params);
    const model::Session& opened = f.app->engine->session();
    EXPECT_EQ(opened.name, "Other");
    ASSERT_EQ(opened.pool.size(), 1u);
    EXPECT_EQ(opened.pool.begin()->second->audio().frames(), 960'000u);
    EXPECT_TRUE(calls[0].prepared);
    EXPECT_EQ(f.app->engine->prepared_work(), nullptr);
    EXPECT_EQ(f.app->ui_state.status, "earlier message");
    int percent = -1;
    for (const auto& st : statuses) {
        if (st == "earlier message") continue;
        ASSERT_TRUE(st.starts_with("Opening Other.swexel: ") && st.ends_with("%")) << st;
        const int now = std::stoi(st.substr(std::string("Opening Other.swexel: ").size()));
        EXPECT_GE(now, percent) << st;
        percent = now;
    }
}

// An opening that needed a repair says so on the status line once it lands,
// as an opening run at once does.
TEST(BackgroundOpen, RepairsOfTheOpenedFileReachTheStatusLine) {
    ImportFixture f;
    model::Session crafted = model::Session::make("Crafted", 48000);
    crafted.tempo.tempos = {{0, 120.0}, {-1, 100.0}};
    const fs::path path = f.dir.path() / "Crafted.swexel";
    std::ofstream(path) << *crafted.to_json();
    f.app->ui_state.status = "earlier message";

    Answers opened;
    f.app->run_then("session.open", J{{"path", path.string()}}, waiter(opened));
    until_done(*f.app);
    ASSERT_EQ(opened.got.size(), 1u);
    ASSERT_TRUE(opened.got[0]) << opened.got[0].error();
    EXPECT_EQ((*opened.got[0])["repaired"], J::array({"tempo changes put in tick order", "1 tempo change before tick 0 left out"}));
    EXPECT_EQ(f.app->engine->session().name, "Crafted");
    EXPECT_EQ(f.app->ui_state.status,
              "Session repaired: tempo changes put in tick order; 1 tempo change before tick 0 left out");
}

TEST(BackgroundOpen, EditsMadeMeanwhileOrAnotherSessionCancelIt) {
    ImportFixture f;
    const fs::path path = session_file(f.dir);
    const J params{{"path", path.string()}};

    // Work done in the window while the file was read is not thrown away unasked.
    Answers edited;
    f.app->run_then("session.open", params, waiter(edited));
    ASSERT_TRUE(f.app->run("track.new", J::object()));
    until_done(*f.app);
    ASSERT_EQ(edited.got.size(), 1u);
    ASSERT_FALSE(edited.got[0]);
    EXPECT_EQ(edited.got[0].error(), "open cancelled: the session was changed while the file was read");
    EXPECT_EQ(f.app->ui_state.status, edited.got[0].error());
    EXPECT_EQ(f.app->engine->session().name, "Song");
    EXPECT_TRUE(f.port->calls_of("session.open").empty());

    // A change that is no edit (the selection) lets it through.
    Answers selected;
    f.app->run_then("session.open", params, waiter(selected));
    ASSERT_TRUE(f.app->run("edit.select_all", J::object()));
    until_done(*f.app);
    ASSERT_EQ(selected.got.size(), 1u);
    ASSERT_TRUE(selected.got[0]) << selected.got[0].error();
    EXPECT_EQ(f.app->engine->session().name, "Other");

    Answers replaced;
    f.app->run_then("session.open", params, waiter(replaced));
    ASSERT_TRUE(f.app->run("session.new", J{{"name", "Newer"}}));
    until_done(*f.app);
    ASSERT_EQ(replaced.got.size(), 1u);
    ASSERT_FALSE(replaced.got[0]);
    EXPECT_EQ(replaced.got[0].error(), "open cancelled: another session was opened");
    EXPECT_EQ(f.app->engine->session().name, "Newer");
}

TEST(BackgroundOpen, ClipGroupAndSessionDataImportsAnswerTheirWaitersAsOneStep) {
    ImportFixture f;
    const fs::path other = session_file(f.dir);
    // A clip group of the other session's take, written by its own engine.
    {
        engine::Engine e(model::Session::make("S", 48000));
        ASSERT_TRUE(e.execute("session.open", J{{"path", other.string()}}));
        const auto clip = e.session().tracks.front()->active()->clips.front().id;
        ASSERT_TRUE(e.execute("file.export_clip_groups",
                              J{{"path", (f.dir.path() / "Take.swgrp").string()}, {"clips", J::array({clip.value})}}));
    }
    const std::vector<std::tuple<const char*, J, const char*>> cases = {
        {"file.import_clip_groups", J{{"path", (f.dir.path() / "Take.swgrp").string()}}, "Clip Groups..."},
        {"file.import_session_data", J{{"path", other.string()}}, "Session Data..."},
    };
    for (const auto& [id, params, label] : cases) {
        Answers got;
        f.app->run_then(id, params, waiter(got));
        EXPECT_TRUE(f.app->ui_state.status.starts_with("Importing ")) << f.app->ui_state.status;
        EXPECT_TRUE(f.port->calls_of(id).empty());
        until_done(*f.app);
        ASSERT_EQ(got.got.size(), 1u) << id;
        ASSERT_TRUE(got.got[0]) << id << ": " << got.got[0].error();
        EXPECT_EQ(f.port->calls_of(id).size(), 1u) << id;
        EXPECT_EQ(f.app->engine->undo_history().back(), label);
    }
    EXPECT_EQ(f.app->engine->undo_history().size(), 2u);
    EXPECT_EQ(f.app->engine->session().pool.size(), 2u);
}

}  // namespace
}  // namespace quorvane::gui
