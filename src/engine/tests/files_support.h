#pragma once
// Helpers for the tests of saving, opening and import: a temporary folder,
// running the oracle tools without a shell, and small audio buffers.
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio-io/encode.h"
#include "audio-io/types.h"

namespace quorvane::engine::test {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed afterwards.
class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "quorvane-files-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }

private:
    fs::path path_;
};

// Runs a program with its arguments (no shell), standard input from `input`
// when given; answers its exit status. A missing program fails the test.
inline int run_tool(const std::vector<std::string>& argv, const std::string* input = nullptr) {
    int pipefd[2] = {-1, -1};
    if (input != nullptr && ::pipe(pipefd) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (input != nullptr) {
            ::dup2(pipefd[0], 0);
            ::close(pipefd[0]);
            ::close(pipefd[1]);
        }
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    if (input != nullptr) {
        ::close(pipefd[0]);
        std::size_t done = 0;
        while (done < input->size()) {
            const ssize_t n = ::write(pipefd[1], input->data() + done, input->size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::close(pipefd[1]);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs an oracle tool and fails the test when it is missing or fails.
inline void tool(const std::vector<std::string>& argv, const std::string* input = nullptr) {
    const int status = run_tool(argv, input);
    ASSERT_NE(status, 127) << argv[0] << " is not installed; the tests need it";
    ASSERT_EQ(status, 0) << argv[0] << " failed";
}

inline std::vector<std::uint8_t> file_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::string file_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_text(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary);
    out << text;
}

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
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
}

}  // namespace quorvane::engine::test
