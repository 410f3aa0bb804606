// Audio imports prepared on a worker thread: the command then adds what the
// worker made (not a second reading of the file) as one undo step, with the
// answers and errors of an import done in one go; a cancelled job hands
// nothing over, and work serves only the run it was made for.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "engine/io/clip_group_file.h"
#include "engine/engine.h"
#include "engine/io/import.h"
#include "engine/io/import_job.h"
#include "engine/io/prepared.h"
#include "engine/io/source_loader.h"
#include "files_support.h"
#include "model/session.h"
#include "support/patience.h"

namespace quorvane::engine::test {
namespace {

json::Value import_params(const std::vector<fs::path>& paths) {
    json::Value list = json::Value::array();
    for (const auto& p : paths) list.push_back(p.string());
    json::Value params = json::Value::object();
    params["paths"] = std::move(list);
    return params;
}

// The key of importing with `params` into a session at `rate`.
io::PreparedFor import_key(const json::Value& params, std::uint32_t rate) {
    return io::prepared_for(Engine(model::Session::make("S", rate)), "file.import_audio", params);
}

// Waits for the job's thread; the test fails rather than hang.
void wait_finished(const io::PrepareJob& job) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!job.finished() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(job.finished());
}

TEST(ImportJob, PathsComeInTheCommandsOrder) {
    EXPECT_EQ(io::import_paths(json::Value::parse(R"({"path": "c.wav", "paths": ["a.wav", 3, "b.wav"]})")),
              (std::vector<std::string>{"a.wav", "b.wav", "c.wav"}));
    EXPECT_TRUE(io::import_paths(json::Value::parse(R"({"path": 1, "paths": "a.wav"})")).empty());
    EXPECT_TRUE(io::import_paths(json::Value::parse("[]")).empty());
}

TEST(ImportJob, PreparedFilesAreAddedOnceAsOneUndoStepLikeADirectImport) {
    TempDir dir;
    write_wav(dir / "Long.wav", sine(2, 441'000, 44100, 300.0));
    write_wav(dir / "Short.wav", sine(1, 4'410, 44100, 500.0));
    const json::Value params = import_params({dir / "Long.wav", dir / "Short.wav"});

    Engine engine(model::Session::make("S", 48000));
    io::ImportJob job(import_key(params, 48000), io::import_paths(params));
    wait_finished(job);
    EXPECT_EQ(job.progress(), 1.0);
    const io::PreparedWork prepared = job.result();
    const auto* files = dynamic_cast<const io::PreparedImport*>(prepared.work.get());
    ASSERT_NE(files, nullptr);
    ASSERT_EQ(files->files.size(), 2u);

    // The files are gone: the command can only have used what was prepared.
    fs::remove(dir / "Long.wav");
    fs::remove(dir / "Short.wav");
    const auto answer = engine.execute("file.import_audio", params, prepared);
    ASSERT_TRUE(answer) << answer.error().message();
    ASSERT_EQ(engine.undo_history(), std::vector<std::string>{"Audio..."});
    const json::Value& imported = (*answer)["imported"];
    ASSERT_EQ(imported.size(), 2u);
    EXPECT_EQ(imported[0]["frames"], 480'000);
    EXPECT_EQ(imported[0]["channels"], 2);
    EXPECT_EQ(imported[1]["frames"], 4'800);
    const model::SourceId long_id{imported[0]["source"].get<std::uint64_t>()};
    EXPECT_EQ(engine.session().pool.shared(long_id), files->files[0]->converted->audio);

    // The same files imported in one go on the engine's thread give the same answer and samples.
    write_wav(dir / "Long.wav", sine(2, 441'000, 44100, 300.0));
    write_wav(dir / "Short.wav", sine(1, 4'410, 44100, 500.0));
    Engine direct(model::Session::make("S", 48000));
    const auto expected = direct.execute("file.import_audio", params);
    ASSERT_TRUE(expected);
    EXPECT_EQ(*answer, *expected);
    EXPECT_EQ(engine.session().pool.find(long_id)->audio(), direct.session().pool.find(long_id)->audio());
}

TEST(ImportJob, AFailureIsTheCommandsOwnErrorAndChangesNothing) {
    TempDir dir;
    write_wav(dir / "Good.wav", sine(1, 4'800, 48000));
    write_text(dir / "Bad.wav", "not a wave file");
    for (const auto& paths : std::vector<std::vector<fs::path>>{
             {dir / "Good.wav", dir / "Missing.wav"}, {dir / "Good.wav", dir / "Bad.wav", dir / "Good.wav"}}) {
        const json::Value params = import_params(paths);
        Engine direct(model::Session::make("S", 48000));
        const auto expected = direct.execute("file.import_audio", params);
        ASSERT_FALSE(expected);

        Engine engine(model::Session::make("S", 48000));
        const Snapshot before = engine.snapshot();
        io::ImportJob job(import_key(params, 48000), io::import_paths(params));
        wait_finished(job);
        const io::PreparedWork prepared = job.result();
        ASSERT_TRUE(prepared.work);
        const auto answer = engine.execute("file.import_audio", params, prepared);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().message(), expected.error().message());
        EXPECT_EQ(engine.snapshot(), before);
        EXPECT_TRUE(engine.undo_history().empty());
    }
}

TEST(ImportJob, AFilePreparedForAnotherRateIsConvertedAgain) {
    TempDir dir;
    write_wav(dir / "a.wav", sine(1, 44'100, 44100));
    const json::Value params = import_params({dir / "a.wav"});
    Engine engine(model::Session::make("S", 48000));
    io::ImportJob job(import_key(params, 44100), io::import_paths(params));
    wait_finished(job);
    const io::PreparedWork prepared = job.result();
    const auto* files = dynamic_cast<const io::PreparedImport*>(prepared.work.get());
    ASSERT_NE(files, nullptr);
    ASSERT_EQ(files->files.size(), 1u);
    const auto answer = engine.execute("file.import_audio", params, prepared);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->at("imported")[0]["frames"], 48'000);
    const model::SourceId id{answer->at("imported")[0]["source"].get<std::uint64_t>()};
    EXPECT_NE(engine.session().pool.shared(id), files->files[0]->converted->audio);
}

TEST(ImportJob, ACancelledJobEndsSoonAndHandsNothingOver) {
    TempDir dir;
    // Long enough that the conversion is still running when it is cancelled.
    write_wav(dir / "Long.wav", sine(2, 44100 * 60, 44100));
    Engine engine(model::Session::make("S", 48000));
    const json::Value params{{"path", (dir / "Long.wav").string()}};
    {
        io::ImportJob job(import_key(params, 48000), io::import_paths(params));
        job.cancel();
        wait_finished(job);
        EXPECT_FALSE(job.result().work);
    }
    // Dropping a job that is still at work cancels it; its thread ends on its own.
    { io::ImportJob dropped(import_key(params, 48000), io::import_paths(params)); }
    io::end_dropped_jobs();
    EXPECT_EQ(io::dropped_jobs(), 0u);
    EXPECT_TRUE(engine.undo_history().empty());
}

// Dropping a job never waits for its thread, even one that pays no heed to
// the cancel (a read stuck in one block): the thread goes on alone with what
// it owns, and end_dropped_jobs waits for it.
TEST(PrepareJob, DroppingAJobDoesNotWaitForItsThread) {
    const auto gate = std::make_shared<std::atomic<bool>>(false);
    const auto ended = std::make_shared<std::atomic<bool>>(false);
    {
        io::LoadJob job("Opening Song.swexel", io::PreparedFor{"session.open", "{}", 0},
                        [gate, ended](io::LoadProgress& progress) -> std::shared_ptr<const io::Prepared> {
                            const auto until = std::chrono::steady_clock::now() + quorvane::test::kPatience;
                            while (!gate->load() && std::chrono::steady_clock::now() < until)
                                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                            // The job is gone by now: what is written here is the thread's own.
                            progress.converted.store(1);
                            ended->store(true);
                            return std::make_shared<io::Prepared>();
                        });
    }
    EXPECT_FALSE(ended->load()) << "the job waited for its thread";
    EXPECT_EQ(io::dropped_jobs(), 1u);
    gate->store(true);
    io::end_dropped_jobs();
    EXPECT_TRUE(ended->load());
    EXPECT_EQ(io::dropped_jobs(), 0u);
}

// A session at 48 kHz whose one track plays take.wav, and a clip-group file
// that plays it too, beside it in `dir`.
void write_files(const TempDir& dir) {
    write_wav(dir / "take.wav", sine(1, 44'100, 44100, 300.0));
    model::Session s = model::Session::make("Other", 48000);
    const model::TrackId track = s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono, "Take");
    model::Source src;
    src.id = model::SourceId{s.alloc_id()};
    src.name = "take";
    src.path = "take.wav";
    src.channels = 1;
    src.frames = 44'100;
    src.sample_rate = 44100;
    s.sources.mut().push_back(src);
    model::Clip clip;
    clip.id = model::ClipId{s.alloc_id()};
    clip.name = "take";
    clip.length = 48'000;
    clip.content = model::AudioContent{src.id, 0};
    for (auto& h : s.tracks.mut_range())
        if (h->id == track) h.mut().active_mut()->clips.push_back(clip);
    write_text(dir / "Other.swexel", *s.to_json());
    io::clip_group_file::GroupFile g;
    g.sample_rate = 48000;
    g.length = 48'000;
    g.lanes = {{clip}};
    g.audio[src.id.value] = "take.wav";
    write_text(dir / "Take.swgrp", io::clip_group_file::to_text(g));
}

TEST(PrepareJob, OpeningAndImportingTakeWhatTheWorkerReadAsTheCommandsOwnStep) {
    TempDir dir;
    write_files(dir);
    const std::string session = (dir / "Other.swexel").string();
    struct Case {
        const char* id;
        std::string path;
        const char* label;
        std::vector<std::string> undo;  // the history after the command
    };
    const std::vector<Case> cases = {
        {"session.open", session, "Opening Other.swexel", {}},
        {"session.revert", "", "Opening Other.swexel", {}},
        {"file.import_clip_groups", (dir / "Take.swgrp").string(), "Importing Take.swgrp", {"Clip Groups..."}},
        {"file.import_session_data", session, "Importing Other.swexel", {"Session Data..."}},
    };
    for (const auto& c : cases) {
        json::Value params = json::Value::object();
        if (!c.path.empty()) params["path"] = c.path;
        const auto fresh = [&] {
            auto e = std::make_unique<Engine>(model::Session::make("Here", 48000));
            // Reverting needs a session that came from the file.
            if (std::string_view(c.id) == "session.revert") {
                EXPECT_TRUE(e->execute("session.open", json::Value{{"path", session}}));
                e->session_mut().comments = "changed";
            }
            return e;
        };
        const auto direct_engine = fresh();
        const auto expected = direct_engine->execute(c.id, params);
        ASSERT_TRUE(expected) << c.id << ": " << expected.error().message();

        const auto engine = fresh();
        const auto job = io::start_prepare(*engine, c.id, params);
        ASSERT_TRUE(job) << c.id;
        wait_finished(*job);
        EXPECT_EQ(job->progress(), 1.0) << c.id;
        EXPECT_EQ(job->label(), c.label);
        // The audio file is gone: the command can only have used what was read.
        fs::rename(dir / "take.wav", dir / "gone.wav");
        const io::PreparedWork prepared = job->result();
        ASSERT_TRUE(prepared.work) << c.id;
        const auto answer = engine->execute(c.id, params, prepared);
        fs::rename(dir / "gone.wav", dir / "take.wav");
        ASSERT_TRUE(answer) << c.id << ": " << answer.error().message();
        EXPECT_EQ(*answer, *expected) << c.id;
        EXPECT_EQ(engine->undo_history(), c.undo) << c.id;
        const model::Session& got = engine->session();
        ASSERT_EQ(got.pool.size(), 1u) << c.id;
        const auto& audio = got.pool.begin()->second->audio();
        EXPECT_EQ(audio.sample_rate, 48000u) << c.id;
        EXPECT_EQ(audio.frames(), 48'000u) << c.id;
        EXPECT_EQ(audio, direct_engine->session().pool.begin()->second->audio()) << c.id;
    }
}

TEST(PrepareJob, WorkForAnotherFileOrRateIsNotTakenAndACancelledJobHandsNothingOver) {
    TempDir dir;
    write_files(dir);
    Engine engine(model::Session::make("Here", 48000));
    // Read for a session at 44.1 kHz, taken by none at 48 kHz.
    const json::Value group{{"path", (dir / "Take.swgrp").string()}};
    Engine slower(model::Session::make("Slower", 44100));
    const auto job = io::start_prepare(slower, "file.import_clip_groups", group);
    wait_finished(*job);
    EXPECT_EQ(job->rate(), 44100u);
    ASSERT_TRUE(job->result().work);
    ASSERT_TRUE(engine.execute("file.import_clip_groups", group, job->result()));
    EXPECT_EQ(engine.session().pool.begin()->second->audio().frames(), 48'000u);

    // An opening read for one file opens no other.
    const auto open = io::start_prepare(engine, "session.open", json::Value{{"path", (dir / "Other.swexel").string()}});
    wait_finished(*open);
    ASSERT_TRUE(open->result().work);
    const auto r =
        engine.execute("session.open", json::Value{{"path", (dir / "Missing.swexel").string()}}, open->result());
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message().starts_with((dir / "Missing.swexel").string() + ": ")) << r.error().message();
    EXPECT_EQ(engine.session().name, "Here");

    // Nothing to read first: no job, the command fails on its own.
    EXPECT_FALSE(io::start_prepare(engine, "session.open", json::Value::object()));
    EXPECT_FALSE(io::start_prepare(engine, "session.revert", json::Value::object()));
    EXPECT_FALSE(io::start_prepare(engine, "edit.undo", json::Value::object()));

    const auto cancelled = io::start_prepare(engine, "session.open", json::Value{{"path", (dir / "Other.swexel").string()}});
    cancelled->cancel();
    wait_finished(*cancelled);
    EXPECT_FALSE(cancelled->result().work);
}

// The one rule: prepared work serves only the command, parameters and
// session rate (for a revert, the session's path) it was made for.
TEST(PreparedWork, BelongsOnlyToTheRunItWasMadeFor) {
    const json::Value a{{"path", "a.wav"}};
    const json::Value b{{"path", "b.wav"}};
    Engine at48(model::Session::make("S", 48000));
    Engine at44(model::Session::make("S", 44100));
    const auto work = std::make_shared<io::Prepared>();
    const io::PreparedWork import_a{io::prepared_for(at48, "file.import_audio", a), work};
    const io::PreparedWork open_a{io::prepared_for(at48, "session.open", a), work};
    struct Case {
        const char* what;
        const io::PreparedWork& prepared;
        const Engine& engine;
        const char* id;
        const json::Value& params;
        bool belongs;
    };
    const io::PreparedWork empty{import_a.made_for, nullptr};
    const std::vector<Case> cases = {
        {"the same run", import_a, at48, "file.import_audio", a, true},
        {"other parameters", import_a, at48, "file.import_audio", b, false},
        {"another session rate", import_a, at44, "file.import_audio", a, false},
        {"another command", import_a, at48, "file.import_clip_groups", a, false},
        {"no work", empty, at48, "file.import_audio", a, false},
        // An opening reads the file at the file's own rate.
        {"an opening at another rate", open_a, at44, "session.open", a, true},
        {"an opening of another file", open_a, at48, "session.open", b, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(io::belongs(c.prepared, c.engine, c.id, c.params), c.belongs) << c.what;

    // A revert reads the file the session came from, whatever its parameters.
    Engine reverting(model::Session::make("S", 48000));
    reverting.path = "/songs/One.swexel";
    const io::PreparedWork revert_one{io::prepared_for(reverting, "session.revert", json::Value::object()), work};
    EXPECT_TRUE(io::belongs(revert_one, reverting, "session.revert", json::Value::object()));
    reverting.path = "/songs/Two.swexel";
    EXPECT_FALSE(io::belongs(revert_one, reverting, "session.revert", json::Value::object()));
}

// Work handed to one run is that run's alone: a run with other parameters
// reads its own file, and a later plain run of the same command finds
// nothing left behind.
TEST(PreparedWork, ServesItsOwnRunOnlyAndNothingLingers) {
    TempDir dir;
    write_wav(dir / "a.wav", sine(1, 4'800, 48000));
    write_wav(dir / "b.wav", sine(1, 9'600, 48000));
    const json::Value a{{"path", (dir / "a.wav").string()}};
    const json::Value b{{"path", (dir / "b.wav").string()}};
    Engine engine(model::Session::make("S", 48000));
    const auto job = io::start_prepare(engine, "file.import_audio", a);
    ASSERT_TRUE(job);
    wait_finished(*job);
    const io::PreparedWork prepared = job->result();
    ASSERT_TRUE(prepared.work);

    // Handed to an import of another file, the work is refused: b is read.
    const auto other = engine.execute("file.import_audio", b, prepared);
    ASSERT_TRUE(other) << other.error().message();
    EXPECT_EQ(other->at("imported")[0]["frames"], 9'600);
    EXPECT_EQ(engine.prepared_work(), nullptr);

    // With a gone, only the work can give it; afterwards the engine holds none.
    fs::remove(dir / "a.wav");
    const auto taken = engine.execute("file.import_audio", a, prepared);
    ASSERT_TRUE(taken) << taken.error().message();
    EXPECT_EQ(taken->at("imported")[0]["frames"], 4'800);
    EXPECT_EQ(engine.prepared_work(), nullptr);
    const auto plain = engine.execute("file.import_audio", a);
    ASSERT_FALSE(plain);
    EXPECT_EQ(engine.undo_history(), (std::vector<std::string>{"Audio...", "Audio..."}));
}

}  // namespace
}  // namespace quorvane::engine::test
