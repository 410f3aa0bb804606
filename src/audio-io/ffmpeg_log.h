#pragma once
// FFmpeg's messages go to our log at their own levels instead of to standard
// error, under the target "ffmpeg".
#include <optional>
#include <string_view>

#include "log/log.h"

namespace quorvane::audio_io {

inline constexpr std::string_view kFfmpegTarget = "ffmpeg";

// Installs the log callback (again on every call). The decoder calls it
// before it runs FFmpeg.
void route_ffmpeg_log();

// Our level for one of FFmpeg's (AV_LOG_PANIC 0 … AV_LOG_TRACE 56); nothing
// for AV_LOG_QUIET and below.
std::optional<log::Level> ffmpeg_level(int av_level);

// One piece of an FFmpeg message as its callback formats it: pieces are
// gathered per thread until a newline ends the line, which is then logged.
void ffmpeg_log_piece(int av_level, std::string_view piece);

}  // namespace quorvane::audio_io
