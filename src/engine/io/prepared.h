#pragma once
// Work done ahead of a command on a worker thread (see import_job.h) and
// handed to that command's run as an argument (Engine::execute with prepared
// work): the command takes it instead of doing the work again on the engine's
// thread, when it belongs to the run (see belongs). Nothing is kept once the
// run is over.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/engine.h"
#include "json/value.h"

namespace quorvane::engine::io {

// What a command's work ahead depends on: the command, what it reads (the
// parameters' JSON text; for a revert, the session's path) and the session
// rate it converts to (0 when it converts to none).
struct PreparedFor {
    std::string command;
    std::string input;
    std::uint32_t rate = 0;

    friend bool operator==(const PreparedFor&, const PreparedFor&) = default;
};

// The key of running command `id` with `params` on `engine` as it is now.
PreparedFor prepared_for(const Engine& engine, std::string_view id, const json::Value& params);

// The result of the work; each command has a kind of its own.
struct Prepared {
    virtual ~Prepared() = default;
};

// Work done ahead of one run, with the key it was done for.
struct PreparedWork {
    PreparedFor made_for;
    std::shared_ptr<const Prepared> work;
};

// The one rule: whether `prepared` belongs to running `id` with `params` on
// `engine` now, i.e. holds work and was made under the same key. Anything else
// (another file, other parameters, another rate) is refused, and the command
// does the work itself.
bool belongs(const PreparedWork& prepared, const Engine& engine, std::string_view id, const json::Value& params);

// What the running command was handed, as a T, when it belongs to this run of
// `id` with `params`; null otherwise.
template <typename T>
const T* prepared_work(const Engine& engine, std::string_view id, const json::Value& params) {
    const PreparedWork* prepared = engine.prepared_work();
    if (prepared == nullptr || !belongs(*prepared, engine, id, params)) return nullptr;
    return dynamic_cast<const T*>(prepared->work.get());
}

}  // namespace quorvane::engine::io
