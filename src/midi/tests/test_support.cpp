/*
 * Builds raw MIDI bytes for tests and passes file access and program runs on to the shared test
 * support. The builders nest: `bytes` and `text` make small pieces, `cat` joins them, and
 * `header`, `chunk` and `mtrk` assemble whole chunks from those. No builder checks its input, so
 * malformed files can be made as easily as valid ones.
 */
#include "test_support.h"

#include <span>

#include "support/files.h"
#include "support/run_tool.h"

namespace quorvane::midi::test {

Bytes bytes(std::initializer_list<int> values) {
    Bytes out;
    // The cast keeps the low eight bits: 0x1FF and -1 are both stored as 0xFF.
    for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes header(int format, int tracks, int division_hi, int division_lo) {
    return cat({text("MThd"), bytes({0, 0, 0, 6, format >> 8, format & 0xFF, tracks >> 8, tracks & 0xFF,
                                     division_hi, division_lo})});
}

Bytes chunk(const std::string& type, const Bytes& data) {
    // The length is taken from `data`, so the two agree: 300 bytes give 0, 0, 1, 44.
    const auto n = static_cast<std::uint32_t>(data.size());
    return cat({text(type),
                bytes({static_cast<int>(n >> 24), static_cast<int>((n >> 16) & 0xFF),
                       static_cast<int>((n >> 8) & 0xFF), static_cast<int>(n & 0xFF)}),
                data});
}

Bytes mtrk(const Bytes& data) { return chunk("MTrk", data); }

void write_file(const std::filesystem::path& p, const Bytes& data) {
    quorvane::test::write_file(p, std::span<const std::uint8_t>(data));
}

void write_text(const std::filesystem::path& p, const std::string& data) { quorvane::test::write_file(p, data); }

Bytes read_file(const std::filesystem::path& p) { return quorvane::test::read_bytes(p); }

std::string read_text(const std::filesystem::path& p) { return quorvane::test::read_text(p); }

int run_program(const std::vector<std::string>& argv, const std::filesystem::path& stdout_file,
                const std::filesystem::path& stderr_file) {
    return quorvane::test::run_tool_to_files(argv, stdout_file, stderr_file);
}

}  // namespace quorvane::midi::test
