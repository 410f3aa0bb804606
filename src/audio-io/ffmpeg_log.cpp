#include "audio-io/ffmpeg_log.h"

#include <algorithm>
#include <cstdarg>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

namespace quorvane::audio_io {

namespace {

// FFmpeg splits some messages over several calls; a line longer than this is
// logged in parts rather than held without end.
constexpr std::size_t kMaxLine = 4096;

void callback(void* avcl, int level, const char* format, va_list args) {
    if (!ffmpeg_level(level)) return;
    const auto ours = *ffmpeg_level(level);
    if (!log::passes(ours, log::max_level())) return;
    char line[1024];
    int print_prefix = 1;
    const int n = av_log_format_line2(avcl, level, format, args, line, sizeof line, &print_prefix);
    if (n < 0) return;
    ffmpeg_log_piece(level, std::string_view(line, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof line - 1)));
}

}  // namespace

std::optional<log::Level> ffmpeg_level(int av_level) {
    if (av_level <= AV_LOG_QUIET) return std::nullopt;
    if (av_level <= AV_LOG_ERROR) return log::Level::Error;  // panic, fatal, error
    if (av_level <= AV_LOG_WARNING) return log::Level::Warn;
    if (av_level <= AV_LOG_INFO) return log::Level::Info;
    if (av_level <= AV_LOG_DEBUG) return log::Level::Debug;  // verbose, debug
    return log::Level::Trace;
}

void ffmpeg_log_piece(int av_level, std::string_view piece) {
    const auto level = ffmpeg_level(av_level);
    if (!level) return;
    thread_local std::string pending;
    try {
        pending.append(piece);
        std::size_t end;
        while ((end = pending.find('\n')) != std::string::npos || pending.size() >= kMaxLine) {
            const std::size_t cut = end == std::string::npos ? kMaxLine : end;
            const std::string_view text(pending.data(), cut);
            if (!text.empty()) log::log(*level, kFfmpegTarget, "{}", text);
            pending.erase(0, end == std::string::npos ? cut : cut + 1);
        }
    } catch (...) {
        pending.clear();  // out of memory: the message is lost
    }
}

void route_ffmpeg_log() {
    // A plain pointer store in FFmpeg: done on every call, so whatever set
    // another callback meanwhile does not keep it.
    av_log_set_callback(&callback);
}

}  // namespace quorvane::audio_io
