// Audio imports prepared on a worker thread: the command then adds what the
// worker made (not a second reading of the file) as one undo step, with the
// answers and errors of an import done in one go; a cancelled job hands
// nothing over.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "engine/engine.h"
#include "engine/import.h"
#include "engine/import_job.h"
#include "files_support.h"
#include "model/session.h"

namespace quorvane::engine::test {
namespace {

json::Value import_params(const std::vector<fs::path>& paths) {
    json::Value list = json::Value::array();
    for (const auto& p : paths) list.push_back(p.string());
    json::Value params = json::Value::object();
    params["paths"] = std::move(list);
    return params;
}

// Waits for the job's thread; the test fails rather than hang.
void wait_finished(const io::ImportJob& job) {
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
    io::ImportJob job(io::import_paths(params), 48000);
    wait_finished(job);
    EXPECT_EQ(job.progress(), 1.0);
    ASSERT_TRUE(job.hand_over(engine));
    ASSERT_EQ(engine.prepared_audio.size(), 2u);

    // The files are gone: the command can only have used what was prepared.
    fs::remove(dir / "Long.wav");
    fs::remove(dir / "Short.wav");
    const auto answer = engine.execute("file.import_audio", params);
    ASSERT_TRUE(answer) << answer.error().message();
    ASSERT_EQ(engine.undo_history(), std::vector<std::string>{"Audio..."});
    const json::Value& imported = (*answer)["imported"];
    ASSERT_EQ(imported.size(), 2u);
    EXPECT_EQ(imported[0]["frames"], 480'000);
    EXPECT_EQ(imported[0]["channels"], 2);
    EXPECT_EQ(imported[1]["frames"], 4'800);
    const model::SourceId long_id{imported[0]["source"].get<std::uint64_t>()};
    EXPECT_EQ(engine.session().pool.shared(long_id), engine.prepared_audio[0]->converted->audio);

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
        io::ImportJob job(io::import_paths(params), 48000);
        wait_finished(job);
        ASSERT_TRUE(job.hand_over(engine));
        const auto answer = engine.execute("file.import_audio", params);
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
    io::ImportJob job(io::import_paths(params), 44100);
    wait_finished(job);
    ASSERT_TRUE(job.hand_over(engine));
    const auto answer = engine.execute("file.import_audio", params);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->at("imported")[0]["frames"], 48'000);
    const model::SourceId id{answer->at("imported")[0]["source"].get<std::uint64_t>()};
    EXPECT_NE(engine.session().pool.shared(id), engine.prepared_audio[0]->converted->audio);
}

TEST(ImportJob, ACancelledJobEndsSoonAndHandsNothingOver) {
    TempDir dir;
    // Long enough that the conversion is still running when it is cancelled.
    write_wav(dir / "Long.wav", sine(2, 44100 * 60, 44100));
    Engine engine(model::Session::make("S", 48000));
    {
        io::ImportJob job({(dir / "Long.wav").string()}, 48000);
        job.cancel();
        wait_finished(job);
        EXPECT_FALSE(job.hand_over(engine));
    }
    EXPECT_TRUE(engine.prepared_audio.empty());
    // Dropping a job that is still at work cancels it and waits for its thread.
    { io::ImportJob dropped({(dir / "Long.wav").string()}, 48000); }
    EXPECT_TRUE(engine.undo_history().empty());
}

}  // namespace
}  // namespace quorvane::engine::test
