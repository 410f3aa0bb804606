// FFmpeg's messages reach our log, whole lines at FFmpeg's own levels, and
// nothing of them goes to standard error.
#include <gtest/gtest.h>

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

TEST(FfmpegLog, MessagesGoToTheLogAsWholeLines) {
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
    EXPECT_EQ(stderr_text, "");
    const auto lines = capture.take();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].level, log::Level::Warn);
    EXPECT_EQ(lines[0].target, "ffmpeg");
    EXPECT_EQ(lines[0].text, "Estimating duration from bitrate, this may be inaccurate");
    EXPECT_EQ(lines[1].level, log::Level::Error);
    EXPECT_EQ(lines[1].text, "Invalid data found when processing input");

    // A line that never ends is logged in bounded parts.
    ffmpeg_log_piece(AV_LOG_INFO, std::string(5000, 'x'));
    const auto long_lines = capture.take();
    ASSERT_EQ(long_lines.size(), 1u);
    EXPECT_EQ(long_lines[0].text.size(), 4096u);
    ffmpeg_log_piece(AV_LOG_INFO, "\n");
    EXPECT_EQ(capture.take().at(0).text, std::string(904, 'x'));
}

}  // namespace
}  // namespace quorvane::audio_io
