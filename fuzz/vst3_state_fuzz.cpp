// Feeds arbitrary bytes to the VST3 host's readers of outside input: the
// stored "SWV3" state framing and the plug-in id parser. Any crash or
// undefined behaviour is a finding, and so is a framing that gives parts
// outside the input, lengths that disagree with it, or an id that does not
// print back to its own digits.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "vst3-host/ffi.h"
#include "vst3-host/lib.h"

namespace vst3 = quorvane::vst3_host;

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

bool inside(std::span<const std::uint8_t> part, std::span<const std::uint8_t> whole) {
    if (part.empty()) return true;
    return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    if (const auto parts = vst3::unframe_state(bytes)) {
        check(inside(parts->component, bytes) && inside(parts->controller, bytes));
        const bool framed = size >= 4 && std::memcmp(data, "SWV3", 4) == 0;
        if (framed) {
            check(parts->component.size() + parts->controller.size() + 12 == size);
            // Framing the parts again gives the input back.
            const auto again = vst3::frame_state(parts->component, parts->controller);
            check(again && std::equal(again->begin(), again->end(), bytes.begin(), bytes.end()));
        } else {
            check(parts->component.size() == size && parts->controller.empty());
        }
    }
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto id = vst3::parse_id(text)) {
        check(size == 37);
        std::string upper(text.substr(5));
        std::transform(upper.begin(), upper.end(), upper.begin(),
                       [](char c) { return c >= 'a' && c <= 'f' ? static_cast<char>(c - 32) : c; });
        check(vst3::hex(*id) == upper);
    }
    return 0;
}
