#pragma once
// Audio imports whose files are read and converted on a worker thread: a long
// sample-rate conversion would otherwise hold the GUI thread for as long as it
// runs. The job does everything "file.import_audio" does before it touches the
// session; the command then runs as always on the engine's thread, taking
// the prepared audio instead of reading the files again, so it is one undo
// step with the same answers and errors.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "json/value.h"

namespace quorvane::engine {

class Engine;

namespace io {

// The files a "file.import_audio" parameter object names, in the order the
// command imports them ("paths", then "path").
std::vector<std::string> import_paths(const json::Value& params);
// The name an imported file's source and track take from its path: the last
// component when it is a normal file name in UTF-8, else "Audio".
std::string import_name(std::string_view path);

class ImportJob {
public:
    // Starts preparing `paths` for a session at `rate` on a thread of its own.
    ImportJob(std::vector<std::string> paths, std::uint32_t rate);
    // Cancels the work and waits for the thread.
    ~ImportJob();
    ImportJob(const ImportJob&) = delete;
    ImportJob& operator=(const ImportJob&) = delete;

    std::uint32_t rate() const noexcept { return rate_; }
    const std::vector<std::string>& paths() const noexcept { return paths_; }
    // How far the work got, 0 to 1: the files done and the converted part of
    // the current one.
    double progress() const;
    // The index in paths() of the file being worked on.
    std::size_t current() const;
    // Every file prepared, or the work cancelled.
    bool finished() const;
    // Stops the work soon; nothing is handed over afterwards.
    void cancel();
    // Once finished and not cancelled, hands the prepared files to `engine`
    // (Engine::prepared_audio), where the next import of them takes them;
    // false, handing nothing, before that.
    bool hand_over(Engine& engine);

private:
    struct State;
    // The worker thread's body.
    static void prepare_all(const std::vector<std::string>& paths, std::uint32_t rate, State& state);
    std::vector<std::string> paths_;
    std::uint32_t rate_;
    std::shared_ptr<State> state_;
    std::thread thread_;
};

}  // namespace io
}  // namespace quorvane::engine
