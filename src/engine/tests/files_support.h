#pragma once
// Helpers for the tests of saving, opening and import: the shared temporary
// folder, file and tool helpers under the names these tests use, feeding a
// tool its standard input, and small audio buffers.
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio-io/encode.h"
#include "audio-io/types.h"
#include "support/files.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace quorvane::engine::test {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed afterwards.
class TempDir : public ::quorvane::test::TempDir {
public:
    TempDir() : ::quorvane::test::TempDir("quorvane-files") {}
};

// Runs a program with its arguments (no shell) and `input` on its standard
// input, which the shared runner does not offer; answers its exit status, 127
// when it could not be started.
inline int run_tool_with_input(const std::vector<std::string>& argv, const std::string& input) {
    int pipefd[2] = {-1, -1};
    if (::pipe(pipefd) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(pipefd[0]);
        ::close(pipefd[1]);
        return -1;
    }
    if (pid == 0) {
        ::dup2(pipefd[0], 0);
        ::close(pipefd[0]);
        ::close(pipefd[1]);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(pipefd[0]);
    std::size_t done = 0;
    while (done < input.size()) {
        const ssize_t n = ::write(pipefd[1], input.data() + done, input.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::close(pipefd[1]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs an oracle tool, with `input` on its standard input when given, and
// fails the test when it is missing or fails.
inline void tool(const std::vector<std::string>& argv, const std::string* input = nullptr) {
    ASSERT_FALSE(argv.empty());
    if (argv[0].find('/') == std::string::npos) {
        ASSERT_TRUE(::quorvane::test::have_tool(argv[0])) << argv[0] << " is not installed; the tests need it";
    }
    if (input == nullptr) {
        const ::quorvane::test::ToolRun run = ::quorvane::test::run_tool(argv);
        ASSERT_EQ(run.exit_code, 0) << argv[0] << " failed: " << run.err;
        return;
    }
    const int status = run_tool_with_input(argv, *input);
    ASSERT_NE(status, 127) << argv[0] << " is not installed; the tests need it";
    ASSERT_EQ(status, 0) << argv[0] << " failed";
}

// Whole-file reads and writes; a file that cannot be read or written fails the test.
inline std::vector<std::uint8_t> file_bytes(const fs::path& p) { return ::quorvane::test::read_bytes(p); }
inline std::string file_text(const fs::path& p) { return ::quorvane::test::read_text(p); }
inline void write_text(const fs::path& p, const std::string& text) { ::quorvane::test::write_file(p, text); }

// A sine of `frames` frames on each channel (each channel its own frequency).
inline audio_io::AudioBuffer sine(std::size_t channels, std::size_t frames, std::uint32_t rate, double freq = 440.0) {
    audio_io::AudioBuffer b;
    b.sample_rate = rate;
    for (std::size_t c = 0; c < channels; ++c) {
        std::vector<float> ch(frames);
        for (std::size_t i = 0; i < frames; ++i)
            ch[i] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * freq * static_cast<double>(c + 1) *
                                                      static_cast<double>(i) / rate));
        b.channels.push_back(std::move(ch));
    }
    return b;
}

// A 32-bit float WAV file of the buffer.
inline void write_wav(const fs::path& p, const audio_io::AudioBuffer& b) {
    audio_io::EncodeOptions o;
    o.pcm = audio_io::PcmFormat::Float32;
    auto bytes = audio_io::encode(b, o);
    ASSERT_TRUE(bytes.has_value());
    ::quorvane::test::write_file(p, *bytes);
}

// A 16-bit PCM WAV of silence that declares `rate` (any value, 1 Hz included).
inline std::vector<std::uint8_t> silent_wav(std::uint32_t rate, std::uint16_t channels, std::uint32_t frames) {
    const std::uint32_t data = frames * channels * 2u;
    std::vector<std::uint8_t> b;
    b.reserve(44 + std::size_t{data});
    const auto text = [&](const char* t) { b.insert(b.end(), t, t + 4); };
    const auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    const auto u16 = [&](std::uint16_t v) {
        b.push_back(static_cast<std::uint8_t>(v));
        b.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    text("RIFF");
    u32(36 + data);
    text("WAVE");
    text("fmt ");
    u32(16);
    u16(1);
    u16(channels);
    u32(rate);
    u32(rate * channels * 2u);
    u16(static_cast<std::uint16_t>(channels * 2u));
    u16(16);
    text("data");
    u32(data);
    b.resize(b.size() + data, 0);
    return b;
}

}  // namespace quorvane::engine::test
