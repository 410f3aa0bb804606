#pragma once
// Test support: temporary folders, files, and running the oracle tools
// (sox, ffmpeg, ffprobe, flac) with an argument vector, never through a shell.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quorvane::audio_io::test {

struct TempDir {
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::filesystem::path path;
    std::filesystem::path operator/(const std::string& name) const { return path / name; }
};

struct RunResult {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// Runs argv[0] found on PATH; output is captured.
RunResult run_tool(const std::vector<std::string>& argv);

// True when the tool is on PATH. Tests that need an oracle assert this, so a
// missing tool fails the test instead of skipping it.
bool have_tool(const std::string& name);

std::vector<std::uint8_t> read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, const std::vector<std::uint8_t>& bytes);

// Raw little-endian 32-bit floats (interleaved) from a file.
std::vector<float> read_f32(const std::filesystem::path& p);

}  // namespace quorvane::audio_io::test
