#pragma once
// Counts what saves encode and read back of audio, so tests can tell a
// compare that read a file whole from one that trusted its identity.
#include <cstdint>

#include "engine/io/save_hooks.h"

namespace quorvane::engine {

// What saves encoded and read back of audio while it lives.
struct AudioBytes {
    std::uint64_t encoded = 0;
    std::uint64_t read = 0;
    AudioBytes() {
        io::set_audio_bytes_hook([this](std::uint64_t e, std::uint64_t r) {
            encoded += e;
            read += r;
        });
    }
    ~AudioBytes() { io::set_audio_bytes_hook({}); }
    AudioBytes(const AudioBytes&) = delete;
    AudioBytes& operator=(const AudioBytes&) = delete;
};

}  // namespace quorvane::engine
