#pragma once
// Lossy UTF-8 decoding for text fields of files we did not write: the shared
// helper under the name callers outside this library still use.
#include "log/utf8.h"

namespace quorvane::audio_io::detail {

// The bytes as UTF-8, each invalid sequence (maximal invalid subpart) replaced by U+FFFD.
using log::utf8_lossy;

}  // namespace quorvane::audio_io::detail
