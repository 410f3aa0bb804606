/*
 * Starts the slow reading and converting of five commands on worker threads and keeps the outcome
 * until the command asks for it. start_prepare picks the job by command id and copies what the
 * worker needs from the session, so the thread works without the engine. Job and thread share one
 * State: the worker stores its outcome under the mutex and sets `finished` last, and result()
 * looks at the outcome only once that flag is set. Destroying a job cancels it and passes its
 * thread to a process-wide list, which end_dropped_jobs empties by joining.
 */
#include "engine/io/import_job.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/ascii.h"
#include "engine/engine.h"
#include "engine/io/clip_group_file.h"
#include "engine/io/import.h"
#include "engine/io/open.h"
#include "engine/io/save.h"
#include "engine/io/session_data.h"
#include "engine/io/source_loader.h"
#include "log/log.h"
#include "model/session.h"

namespace quorvane::engine::io {

namespace {

// The threads of dropped jobs, each with the flag it sets when its work is
// done. Cancelled, they end within a block of decoding or converting; the
// ones that have ended are joined whenever another is dropped, the rest by
// end_dropped_jobs.
class DroppedThreads {
public:
    ~DroppedThreads() { join_all(); }

    void add(std::thread thread, std::shared_ptr<const std::atomic<bool>> done) {
        // Held over both the sweep and the append. Entries whose flag is still false stay listed,
        // so adding doesn't wait for a thread that is still decoding.
        std::lock_guard g(lock_);
        // A thread whose work is done only has to return: joining it costs nothing.
        std::erase_if(threads_, [](Entry& e) {
            if (!e.done->load()) return false;
            // Joining has to come before the erase: destroying a std::thread that is still
            // joinable terminates the process.
            e.thread.join();
            return true;
        });
        threads_.push_back({std::move(thread), std::move(done)});
    }

    // Takes the whole list out under the lock and joins outside it, so add and count don't block
    // for as long as the slowest thread needs. Threads being joined here are already gone from
    // count(). With an empty list it returns at once.
    void join_all() {
        std::vector<Entry> all;
        {
            std::lock_guard g(lock_);
            all.swap(threads_);
        }
        for (auto& e : all) e.thread.join();
    }

    std::size_t count() {
        std::lock_guard g(lock_);
        return threads_.size();
    }

private:
    struct Entry {
        std::thread thread;
        // Points into the job's State and shares ownership of it, so the flag stays readable after
        // the job itself is destroyed.
        std::shared_ptr<const std::atomic<bool>> done;
    };
    std::mutex lock_;
    std::vector<Entry> threads_;
};

// Built on first use and destroyed at program exit, where its destructor joins whatever is still
// listed.
DroppedThreads& dropped() {
    static DroppedThreads threads;
    return threads;
}

// Hands a dropped job's thread over; `state` holds the flag `done`.
template <typename State>
void drop(std::thread& thread, const std::shared_ptr<State>& state, const std::atomic<bool>& done) {
    // A thread that was never started or has been moved away leaves nothing to join.
    if (!thread.joinable()) return;
    // With the flag set only the thread's return remains, so the join is short. Otherwise the
    // aliasing shared_ptr points at the flag while counting as an owner of the whole `state`.
    if (done.load()) thread.join();
    else dropped().add(std::move(thread), std::shared_ptr<const std::atomic<bool>>(state, &done));
}

}  // namespace

void end_dropped_jobs() { dropped().join_all(); }

std::size_t dropped_jobs() { return dropped().count(); }

struct ImportJob::State {
    ConversionProgress progress;
    // Index of the file in work; it becomes paths.size() when the worker stops, whether it got
    // through the list or broke off.
    std::atomic<std::size_t> current{0};
    std::atomic<bool> finished{false};
    std::mutex lock;  // guards prepared
    std::vector<std::shared_ptr<const PreparedAudio>> prepared;
};

// Entries that aren't strings are skipped and duplicates are kept: {"paths": ["a.wav", 3], "path":
// "b.wav"} gives a.wav, b.wav. Parameters that are no object, or name no path, give an empty list,
// for which start_prepare starts no job.
std::vector<std::string> import_paths(const json::Value& params) {
    std::vector<std::string> paths;
    if (!params.is_object()) return paths;
    if (auto it = params.find("paths"); it != params.end() && it->is_array())
        for (const auto& p : *it)
            if (p.is_string()) paths.push_back(p.get<std::string>());
    if (auto it = params.find("path"); it != params.end() && it->is_string()) paths.push_back(it->get<std::string>());
    return paths;
}

// "/music/Take 1.wav" gives "Take 1.wav"; "/music/" has an empty last component and gives "Audio",
// as do "." and "..". A name that path_text would alter is refused too, by comparing its text with
// the native bytes.
std::string import_name(std::string_view path) {
    const fs::path last = fs::path(std::string(path)).filename();
    if (!last.empty() && last != "." && last != ".." && path_text(last) == last.native()) return last.native();
    return "Audio";
}

ImportJob::ImportJob(PreparedFor made_for, std::vector<std::string> paths)
    : PrepareJob(std::move(made_for)), paths_(std::move(paths)), state_(std::make_shared<State>()) {
    // The lambda captures copies and the shared State but never `this`, so the job may be
    // destroyed while the thread runs. The thread starts in the body, after the members it copies
    // from are initialized.
    thread_ = std::thread([paths = paths_, rate = rate(), state = state_] {
        log::set_thread_name("quorvane-import");
        prepare_all(paths, rate, *state);
    });
}

ImportJob::~ImportJob() {
    cancel();
    drop(thread_, state_, state_->finished);
}

// Each file weighs the same, whatever its length. With 4 files, index 1 in work and 50 of 200
// samples made, this gives (1 + 0.25) / 4 = 0.3125. A total of 0 means the length isn't known yet
// and adds nothing; the part is capped at 1 so that a file never counts for more than itself.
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

std::string ImportJob::label() const {
    if (paths_.empty()) return "Importing";
    std::string text = fmt::format("Importing {}", import_name(paths_[current()]));
    if (paths_.size() > 1) text += fmt::format(" ({} of {})", current() + 1, paths_.size());
    return text;
}

// Clamped because the worker leaves paths.size() behind when it stops; the label then goes on
// naming the last file. With no paths the result is 0, which must not be used as an index; label()
// returns before that.
std::size_t ImportJob::current() const { return std::min(state_->current.load(), paths_.size() - 1); }

bool ImportJob::finished() const { return state_->finished.load(); }

// Only raises the flag: finished() turns true later, when the worker has noticed it and left its
// loop.
void ImportJob::cancel() { state_->progress.samples.cancel.store(true); }

PreparedWork ImportJob::result() const {
    // The cancel flag is checked as well as `finished`, since a cancelled worker also finishes but
    // may have only some of the files. Null work makes belongs() answer false.
    if (!finished() || state_->progress.samples.cancel.load()) return {made_for(), nullptr};
    auto files = std::make_shared<PreparedImport>();
    std::lock_guard g(state_->lock);
    files->files = state_->prepared;
    return {made_for(), std::move(files)};
}

void ImportJob::prepare_all(const std::vector<std::string>& paths, std::uint32_t rate, State& state) {
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (state.progress.samples.cancel.load()) break;
        // Total and done are cleared before the index moves on. The other way round, progress()
        // could add the previous file's full part to the new index and jump ahead.
        state.progress.total.store(0);
        state.progress.samples.done.store(0);
        state.current.store(i);
        const std::string name = import_name(paths[i]);
        auto prepared = std::make_shared<PreparedAudio>();
        prepared->path = paths[i];
        // An exception leaving the thread's function would terminate the process, so it is turned
        // into the same kind of failed entry that a returned error makes.
        try {
            prepared->converted = convert_audio_file(paths[i], name, rate, &state.progress);
        } catch (const std::exception& e) {
            // Out of memory for a long file, most likely: the import fails with it.
            prepared->converted = std::unexpected(EngineError::io(fmt::format("{}: {}", name, e.what())));
        }
        const bool failed = !prepared->converted;
        {
            std::lock_guard g(state.lock);
            state.prepared.push_back(std::move(prepared));
        }
        // The command stops at the first file that fails: the rest need no work.
        if (failed) break;
    }
    // Set on every way out, so progress() reads 1 after a failure or a cancel too. `finished`
    // follows last, as it tells result() that the list is complete.
    state.current.store(paths.size());
    state.finished.store(true);
}

struct LoadJob::State {
    LoadProgress progress;
    std::atomic<bool> finished{false};
    std::mutex lock;  // guards result
    std::shared_ptr<const Prepared> result;
};

LoadJob::LoadJob(std::string label, PreparedFor made_for, Work work)
    : PrepareJob(std::move(made_for)), label_(std::move(label)), state_(std::make_shared<State>()) {
    thread_ = std::thread([work = std::move(work), state = state_] {
        log::set_thread_name("quorvane-import");
        std::shared_ptr<const Prepared> result;
        try {
            // If this throws, `result` stays null and the job still finishes; belongs() then
            // rejects the work.
            result = work(state->progress);
        } catch (const std::exception& e) {
            // Out of memory for a long file, most likely: the command does the
            // work itself and fails with it there.
            log::warn("quorvane_engine", "reading ahead failed: {}", e.what());
        }
        {
            std::lock_guard g(state->lock);
            state->result = std::move(result);
        }
        state->finished.store(true);
    });
}

LoadJob::~LoadJob() {
    cancel();
    drop(thread_, state_, state_->finished);
}

// A finished job reads 1 even if its work broke off before the fraction got there.
double LoadJob::progress() const { return finished() ? 1.0 : state_->progress.fraction(); }

bool LoadJob::finished() const { return state_->finished.load(); }

void LoadJob::cancel() { state_->progress.cancel(); }

PreparedWork LoadJob::result() const {
    if (!finished() || state_->progress.cancelled()) return {made_for(), nullptr};
    std::lock_guard g(state_->lock);
    return {made_for(), state_->result};
}

namespace {

// Both prepares and start_prepare choose by these ids: a new command needs its constant, a place
// in prepares and a branch in start_prepare.
constexpr std::string_view kImportAudio = "file.import_audio";
constexpr std::string_view kOpen = "session.open";
constexpr std::string_view kRevert = "session.revert";
constexpr std::string_view kClipGroups = "file.import_clip_groups";
constexpr std::string_view kSessionData = "file.import_session_data";

std::optional<std::string> string_param(const json::Value& params, std::string_view key) {
    if (!params.is_object()) return std::nullopt;
    const auto it = params.find(std::string(key));
    if (it == params.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// An error from read_session is kept inside the PreparedOpen rather than dropped, so open_session
// can answer it without reading the file again.
std::shared_ptr<PrepareJob> open_job(std::string path, PreparedFor made_for) {
    return std::make_shared<LoadJob>(fmt::format("Opening {}", import_name(path)), std::move(made_for),
                                     [path](LoadProgress& progress) -> std::shared_ptr<const Prepared> {
                                         auto prepared = std::make_shared<PreparedOpen>();
                                         prepared->opened = read_session(fs::path(path), &progress);
                                         return prepared;
                                     });
}

}  // namespace

bool prepares(std::string_view id) {
    return id == kImportAudio || id == kOpen || id == kRevert || id == kClipGroups || id == kSessionData;
}

std::shared_ptr<PrepareJob> start_prepare(const Engine& engine, std::string_view id, const json::Value& params) {
    const model::Session& session = engine.session();
    // Rate and held samples are taken here as plain values; the workers capture those and no
    // reference to the session, which may change while they run.
    const std::uint32_t rate = session.sample_rate.hz;
    PreparedFor made_for = prepared_for(engine, id, params);
    if (id == kImportAudio) {
        auto paths = import_paths(params);
        if (paths.empty()) return nullptr;
        return std::make_shared<ImportJob>(std::move(made_for), std::move(paths));
    }
    if (id == kOpen) {
        auto path = string_param(params, "path");
        if (!path) return nullptr;
        return open_job(std::move(*path), std::move(made_for));
    }
    if (id == kRevert) {
        if (!engine.path) return nullptr;
        return open_job(*engine.path, std::move(made_for));
    }
    const std::uint64_t held = held_samples(session.pool);
    if (id == kClipGroups) {
        auto path = string_param(params, "path");
        if (!path) return nullptr;
        return std::make_shared<LoadJob>(
            fmt::format("Importing {}", import_name(*path)), std::move(made_for),
            [path = *path, rate, held](LoadProgress& progress) -> std::shared_ptr<const Prepared> {
                auto prepared = std::make_shared<io::clip_group_file::PreparedGroup>();
                prepared->read = io::clip_group_file::read_group(fs::path(path), rate, held, &progress);
                return prepared;
            });
    }
    if (id == kSessionData) {
        auto path = string_param(params, "path");
        if (!path || base::ascii_trim(*path).empty()) return nullptr;
        // The label shows the trimmed path, while the worker gets a copy of the whole parameter
        // object for read_session_data to interpret.
        return std::make_shared<LoadJob>(
            fmt::format("Importing {}", import_name(base::ascii_trim(*path))), std::move(made_for),
            [params, rate, held](LoadProgress& progress) -> std::shared_ptr<const Prepared> {
                auto prepared = std::make_shared<PreparedSessionData>();
                prepared->read = read_session_data(kSessionData, params, rate, held, &progress);
                return prepared;
            });
    }
    return nullptr;
}

}  // namespace quorvane::engine::io
