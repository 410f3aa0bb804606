#pragma once
// A seam for the engine's own tests of saving; not part of the area's front
// door.
#include <cstdint>
#include <functional>

namespace quorvane::engine::io {

// Told of every piece of audio a save encodes and of every piece it reads
// back from a stored file to compare, by its length in bytes (an empty
// function: nothing).
void set_audio_bytes_hook(std::function<void(std::uint64_t encoded, std::uint64_t read)> hook);

}  // namespace quorvane::engine::io
