/*
 * Reads and converts a list of audio files on one worker thread while the owner polls progress.
 * The worker and the job share a State: atomics carry the counters and flags, and a mutex guards
 * the list of results. The worker works through the files in order and sets `finished` last; only
 * then does hand_over move the results to the engine.
 */
#include "engine/import_job.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "engine/engine.h"
#include "engine/import.h"
#include "engine/save.h"
#include "log/log.h"

namespace quorvane::engine::io {

struct ImportJob::State {
    ConversionProgress progress;
    std::atomic<std::size_t> current{0};
    std::atomic<bool> finished{false};
    std::mutex lock;  // guards prepared
    // One entry for each file started, in path order, including one whose conversion failed.
    std::vector<std::shared_ptr<const PreparedAudio>> prepared;
};

std::vector<std::string> import_paths(const json::Value& params) {
    std::vector<std::string> paths;
    if (!params.is_object()) return paths;
    if (auto it = params.find("paths"); it != params.end() && it->is_array())
        for (const auto& p : *it)
            if (p.is_string()) paths.push_back(p.get<std::string>());
    if (auto it = params.find("path"); it != params.end() && it->is_string()) paths.push_back(it->get<std::string>());
    return paths;
}

// "takes/kick.wav" gives "kick.wav"; "takes/" has an empty last component and gives "Audio".
std::string import_name(std::string_view path) {
    const fs::path last = fs::path(std::string(path)).filename();
    if (!last.empty() && last != "." && last != ".." && path_text(last) == last.native()) return last.native();
    return "Audio";
}

ImportJob::ImportJob(std::vector<std::string> paths, std::uint32_t rate)
    : paths_(std::move(paths)), rate_(rate), state_(std::make_shared<State>()) {
    // The thread gets its own copy of the paths and its own reference to the state, so it reads no
    // member of the job.
    thread_ = std::thread([paths = paths_, rate, state = state_] {
        log::set_thread_name("quorvane-import");
        prepare_all(paths, rate, *state);
    });
}

ImportJob::~ImportJob() {
    cancel();
    if (thread_.joinable()) thread_.join();
}

// With four files, the second in work and 500 of its 1000 samples made, this gives (1 + 0.5) / 4 =
// 0.375. A total of zero means the length is not known yet and counts as no part done.
double ImportJob::progress() const {
    if (paths_.empty()) return 1.0;
    const std::size_t done = std::min(state_->current.load(), paths_.size());
    double part = 0.0;
    if (done < paths_.size()) {
        const std::uint64_t total = state_->progress.total.load();
        const std::uint64_t made = state_->progress.samples.done.load();
        if (total > 0) part = std::min(static_cast<double>(made) / static_cast<double>(total), 1.0);
    }
    return (static_cast<double>(done) + part) / static_cast<double>(paths_.size());
}

// The worker leaves the counter at paths_.size() when it ends, so it is held to the last index
// here.
std::size_t ImportJob::current() const { return std::min(state_->current.load(), paths_.size() - 1); }

bool ImportJob::finished() const { return state_->finished.load(); }

void ImportJob::cancel() { state_->progress.samples.cancel.store(true); }

// A second call after a successful one still returns true but adds nothing, because the list has
// been emptied.
bool ImportJob::hand_over(Engine& engine) {
    if (!finished() || state_->progress.samples.cancel.load()) return false;
    std::lock_guard g(state_->lock);
    for (auto& p : state_->prepared) engine.prepared_audio.push_back(std::move(p));
    state_->prepared.clear();
    return true;
}

void ImportJob::prepare_all(const std::vector<std::string>& paths, std::uint32_t rate, State& state) {
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (state.progress.samples.cancel.load()) break;
        // The counts are cleared before the index moves on; otherwise progress() could pair the
        // new file with the finished counts of the last one.
        state.progress.total.store(0);
        state.progress.samples.done.store(0);
        state.current.store(i);
        const std::string name = import_name(paths[i]);
        auto prepared = std::make_shared<PreparedAudio>();
        prepared->path = paths[i];
        prepared->rate = rate;
        try {
            prepared->converted = convert_audio_file(paths[i], name, rate, &state.progress);
        } catch (const std::exception& e) {
            // Out of memory for a long file, most likely: the import fails with it.
            prepared->converted = std::unexpected(EngineError::io(fmt::format("{}: {}", name, e.what())));
        }
        // Read before the move below, which leaves `prepared` null.
        const bool failed = !prepared->converted;
        {
            // A failed file is stored as well, so that its error is handed over with the rest.
            std::lock_guard g(state.lock);
            state.prepared.push_back(std::move(prepared));
        }
        // The command stops at the first file that fails: the rest need no work.
        if (failed) break;
    }
    // Also runs after a break, so progress() reads 1 for a cancelled or failed run. `finished`
    // must come last: hand_over takes it to mean that no more results will be added.
    state.current.store(paths.size());
    state.finished.store(true);
}

}  // namespace quorvane::engine::io
