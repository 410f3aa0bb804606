#pragma once
// Commands whose files are read and converted on a worker thread: a long
// sample-rate conversion would otherwise hold the GUI thread for as long as it
// runs. A job does everything its command does before it touches the
// session ("file.import_audio", "session.open", "session.revert",
// "file.import_clip_groups", "file.import_session_data"); the command then
// runs as always on the engine's thread, handed what was prepared (see
// prepared.h) instead of reading the files again, so it is one step with the
// same answers and errors.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/io/prepared.h"
#include "json/value.h"

namespace quorvane::engine {

class Engine;

namespace io {

class LoadProgress;

// The work a command needs done before it touches the session, running on a
// thread of its own. Dropping a job cancels it without waiting for its thread:
// the thread owns what it works on and ends on its own within a block of
// decoding or converting (end_dropped_jobs waits for the last ones).
class PrepareJob {
public:
    virtual ~PrepareJob() = default;
    // What the work is, for the status line: "Importing Long.wav (1 of 2)",
    // "Opening Song.swexel".
    virtual std::string label() const = 0;
    // How far the work got, 0 to 1.
    virtual double progress() const = 0;
    // Done, or cancelled.
    virtual bool finished() const = 0;
    // Stops the work soon; nothing is handed over afterwards.
    virtual void cancel() = 0;
    // Once finished and not cancelled, what was prepared, for the command's
    // run (Engine::execute with prepared work); no work before that.
    virtual PreparedWork result() const = 0;
    // The session rate the work was done for; 0 when it depends on none.
    std::uint32_t rate() const noexcept { return made_for_.rate; }
    // The run the work is for.
    const PreparedFor& made_for() const noexcept { return made_for_; }

protected:
    explicit PrepareJob(PreparedFor made_for) : made_for_(std::move(made_for)) {}

private:
    PreparedFor made_for_;
};

// Whether command `id` is one whose files a job can read first.
bool prepares(std::string_view id);
// Starts the work of command `id` with `params` for the engine's current
// session (what the work needs of it is taken now, on the calling thread, and
// the work is for prepared_for(engine, id, params)).
// Null when there is nothing to prepare (the command fails at once, for
// example for want of a path).
std::shared_ptr<PrepareJob> start_prepare(const Engine& engine, std::string_view id, const json::Value& params);

// Waits for the threads of dropped jobs that are still ending. The program
// calls it once its window is gone, before it exits: a thread must not run
// on while the process tears down what it may use.
void end_dropped_jobs();
// The threads of dropped jobs that have not yet been waited for.
std::size_t dropped_jobs();

// The files a "file.import_audio" parameter object names, in the order the
// command imports them ("paths", then "path").
std::vector<std::string> import_paths(const json::Value& params);
// The name an imported file's source and track take from its path: the last
// component when it is a normal file name in UTF-8, else "Audio".
std::string import_name(std::string_view path);

// The audio import's job.
class ImportJob : public PrepareJob {
public:
    // Starts preparing `paths` for the run `made_for` (a session at its rate)
    // on a thread of its own.
    ImportJob(PreparedFor made_for, std::vector<std::string> paths);
    // Cancels the work; the thread ends on its own.
    ~ImportJob() override;
    ImportJob(const ImportJob&) = delete;
    ImportJob& operator=(const ImportJob&) = delete;

    const std::vector<std::string>& paths() const noexcept { return paths_; }
    // "Importing {name}", with " ({n} of {count})" when there are several files.
    std::string label() const override;
    // How far the work got, 0 to 1: the files done and the converted part of
    // the current one.
    double progress() const override;
    // The index in paths() of the file being worked on.
    std::size_t current() const;
    // Every file prepared, or the work cancelled.
    bool finished() const override;
    void cancel() override;
    // Once finished and not cancelled, the prepared files (a PreparedImport).
    PreparedWork result() const override;

private:
    struct State;
    // The worker thread's body.
    static void prepare_all(const std::vector<std::string>& paths, std::uint32_t rate, State& state);
    std::vector<std::string> paths_;
    std::shared_ptr<State> state_;
    std::thread thread_;
};

// The job of the commands that load a whole set of sources (opening a
// session, importing a clip group or another session's tracks): `work` runs
// on the job's thread and makes what the command takes.
class LoadJob : public PrepareJob {
public:
    using Work = std::function<std::shared_ptr<const Prepared>(LoadProgress& progress)>;
    LoadJob(std::string label, PreparedFor made_for, Work work);
    ~LoadJob() override;
    LoadJob(const LoadJob&) = delete;
    LoadJob& operator=(const LoadJob&) = delete;

    std::string label() const override { return label_; }
    double progress() const override;
    bool finished() const override;
    void cancel() override;
    // Once finished and not cancelled, what `work` made.
    PreparedWork result() const override;

private:
    struct State;
    std::string label_;
    std::shared_ptr<State> state_;
    std::thread thread_;
};

}  // namespace io
}  // namespace quorvane::engine
