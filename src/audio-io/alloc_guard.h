#pragma once
// Running out of memory on a huge file must become an error value, never an
// exception leaving the library.
#include <expected>
#include <new>
#include <stdexcept>
#include <string>

#include "audio-io/types.h"

namespace quorvane::audio_io::detail {

template <class F>
auto guard_alloc(const char* what, F&& f) -> decltype(f()) {
    try {
        return f();
    } catch (const std::bad_alloc&) {
        return std::unexpected(AudioError::too_large(std::string("out of memory ") + what));
    } catch (const std::length_error&) {
        return std::unexpected(AudioError::too_large(std::string("out of memory ") + what));
    }
}

}  // namespace quorvane::audio_io::detail
