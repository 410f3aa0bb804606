/*
 * Copies a file's bytes straight into floats in host byte order, dropping a trailing partial
 * value.
 */
#include "tool_runner.h"

#include <cstring>

namespace quorvane::audio_io::test {

std::vector<float> read_f32(const std::filesystem::path& p) {
    const auto b = read_bytes(p);
    std::vector<float> v(b.size() / 4);
    std::memcpy(v.data(), b.data(), v.size() * 4);
    return v;
}

}  // namespace quorvane::audio_io::test
