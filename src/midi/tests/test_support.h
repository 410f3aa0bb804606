#pragma once
// Helpers shared by the MIDI tests: byte builders for hand-made files, a
// temporary folder, and running the command-line oracles without a shell.
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace quorvane::midi::test {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes(std::initializer_list<int> values);
Bytes cat(std::initializer_list<Bytes> parts);
Bytes text(const std::string& s);
// "MThd" chunk with length 6.
Bytes header(int format, int tracks, int division_hi, int division_lo);
// A chunk of the given type with its big-endian length.
Bytes chunk(const std::string& type, const Bytes& data);
Bytes mtrk(const Bytes& data);

// The shared temporary folder, named for these tests.
class TempDir : public quorvane::test::TempDir {
public:
    TempDir() : quorvane::test::TempDir("quorvane-midi") {}
};

void write_file(const std::filesystem::path& p, const Bytes& data);
void write_text(const std::filesystem::path& p, const std::string& data);
Bytes read_file(const std::filesystem::path& p);
std::string read_text(const std::filesystem::path& p);

// Runs argv[0] (looked up on PATH when it has no slash) with its arguments,
// standard output and error into the given files; returns the exit status
// (-1 when the program could not be started).
int run_program(const std::vector<std::string>& argv, const std::filesystem::path& stdout_file,
                const std::filesystem::path& stderr_file);

}  // namespace quorvane::midi::test
