// FFmpeg's messages reach our log, whole lines at FFmpeg's own levels, and
// nothing of them goes to standard error.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include "audio-io/ffmpeg_log.h"
#include "support/log_capture.h"

namespace quorvane::audio_io {
namespace {

TEST(FfmpegLog, LevelsMapToOurs) {
    const std::pair<int, std::optional<log::Level>> cases[] = {
        {AV_LOG_QUIET, std::nullopt},          {AV_LOG_PANIC, log::Level::Error},
        {AV_LOG_FATAL, log::Level::Error},     {AV_LOG_ERROR, log::Level::Error},
        {AV_LOG_WARNING, log::Level::Warn},    {AV_LOG_INFO, log::Level::Info},
        {AV_LOG_VERBOSE, log::Level::Debug},   {AV_LOG_DEBUG, log::Level::Debug},
        {AV_LOG_TRACE, log::Level::Trace},
    };
    for (const auto& [av, ours] : cases) EXPECT_EQ(ffmpeg_level(av), ours) << av;
}

// The process-wide logger is registered in a child process of its own, so
// the other tests of this program keep theirs.
bool routed_as_whole_lines() {
    auto& capture = test::capture();
    route_ffmpeg_log();
    capture.take();
    ::testing::internal::CaptureStderr();
    // As a demuxer writes one warning in two calls.
    av_log(nullptr, AV_LOG_WARNING, "Estimating duration from bitrate, ");
    av_log(nullptr, AV_LOG_WARNING, "this may be inaccurate\n");
    av_log(nullptr, AV_LOG_ERROR, "Invalid data found when processing input\n");
    av_log(nullptr, AV_LOG_QUIET, "never shown\n");
    const std::string stderr_text = ::testing::internal::GetCapturedStderr();
    const auto lines = capture.take();
    bool ok = stderr_text.empty() && lines.size() == 2 && lines[0].level == log::Level::Warn &&
              lines[0].target == "ffmpeg" && lines[0].text == "Estimating duration from bitrate, this may be inaccurate" &&
              lines[1].level == log::Level::Error && lines[1].text == "Invalid data found when processing input";
    // A line that never ends is logged in bounded parts.
    ffmpeg_log_piece(AV_LOG_INFO, std::string(5000, 'x'));
    const auto long_lines = capture.take();
    ok = ok && long_lines.size() == 1 && long_lines[0].text.size() == 4096u;
    ffmpeg_log_piece(AV_LOG_INFO, "\n");
    const auto rest = capture.take();
    return ok && rest.size() == 1 && rest[0].text == std::string(904, 'x');
}

TEST(FfmpegLog, MessagesGoToTheLogAsWholeLines) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(routed_as_whole_lines() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quorvane::audio_io
