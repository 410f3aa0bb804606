#pragma once
// Work done ahead of a command on a worker thread (see import_job.h) and
// handed to the engine: the command takes what was prepared for its own
// parameters instead of doing the work again on the engine's thread.
namespace quorvane::engine::io {

struct Prepared {
    virtual ~Prepared() = default;
};

}  // namespace quorvane::engine::io
