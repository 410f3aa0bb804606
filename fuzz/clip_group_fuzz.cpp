// Feeds arbitrary bytes, as text, to the clip-group record reader. Any crash,
// hang, leak or undefined behaviour is a finding, and so is a record that reads
// but whose written text reads back as another record, or whose text changes
// when written a second time.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/io/clip_group_file.h"

namespace cg = quorvane::engine::io::clip_group_file;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto file = cg::from_text(text);
    if (!file) {
        check(!file.error().empty());
        return 0;
    }
    const std::string written = cg::to_text(*file);
    const auto back = cg::from_text(written);
    check(back.has_value());
    check(*back == *file);
    check(cg::to_text(*back) == written);
    return 0;
}
