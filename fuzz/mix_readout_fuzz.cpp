// Feeds arbitrary texts to the readers of typed levels and pan positions.
// Any crash or undefined behaviour is a finding, and so is a value that is
// not finite or lies outside its range.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "gui/mix_window/mix_window.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    namespace mw = quorvane::gui::mix_window;
    if (const auto db = mw::parse_db(text)) check(std::isfinite(*db) && *db >= -144.0f && *db <= 12.0f);
    if (const auto pan = mw::parse_pan(text)) check(std::isfinite(*pan) && *pan >= -1.0f && *pan <= 1.0f);
    return 0;
}
