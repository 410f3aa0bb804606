#pragma once
// Test support: the shared temporary folders, file helpers and tool runner
// (argument vectors, never a shell) under this library's test namespace, and
// reading raw float output of the oracle tools.
#include <filesystem>
#include <vector>

#include "support/files.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace quorvane::audio_io::test {

using ::quorvane::test::have_tool;
using ::quorvane::test::read_bytes;
using ::quorvane::test::run_tool;
using ::quorvane::test::TempDir;
using ::quorvane::test::write_file;
using RunResult = ::quorvane::test::ToolRun;

// Raw little-endian 32-bit floats (interleaved) from a file.
std::vector<float> read_f32(const std::filesystem::path& p);

}  // namespace quorvane::audio_io::test
