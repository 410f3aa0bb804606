/*
 * Converts routes to and from JSON and finds the input channel a hardware route's name selects. A
 * route without data is a bare string, while a bus or hardware route is an object with one key.
 * Reading turns the variant's name into an index and that index into a Kind, which decides how the
 * data is read.
 */
#include "model/route.h"

#include <array>
#include <cstdint>
#include <limits>
#include <string_view>

#include "json/record.h"
#include "json/writer.h"
#include "model/variant_json.h"

namespace quorvane::model {

namespace {
// The order must match Route::Kind and the alternatives of Route::value, because read_json casts
// an index in this list straight to a Kind.
constexpr std::array<std::string_view, 4> kRouteNames = {"None", "Main", "Bus", "Hardware"};
}  // namespace

void write_json(json::Writer& w, const Route& v) {
    switch (v.kind()) {
        case Route::Kind::None: w.string("None"); return;
        case Route::Kind::Main: w.string("Main"); return;
        case Route::Kind::Bus:
            w.begin_object();
            // bus() cannot be null here: kind() and bus() both go by the alternative the variant
            // holds.
            w.field("Bus", v.bus()->id);
            w.end_object();
            return;
        case Route::Kind::Hardware:
            w.begin_object();
            w.field("Hardware", v.hardware()->name);
            w.end_object();
            return;
    }
}

json::Result<void> read_json(const json::Value& v, Route& out) {
    auto variant = json::read_variant(v);
    if (!variant) return std::unexpected(variant.error());
    auto index = json::find_variant(variant->name, kRouteNames);
    if (!index) return std::unexpected(index.error());
    const auto kind = static_cast<Route::Kind>(*index);
    if (kind == Route::Kind::None || kind == Route::Kind::Main) {
        // None and Main accept absent or null data; {"Main": 3} is an error.
        if (variant->data != nullptr && !json::is_null(*variant->data)) {
            return std::unexpected(json::invalid_type(*variant->data, "unit variant"));
        }
        out = kind == Route::Kind::None ? Route(Route::None{}) : Route(Route::Main{});
        return {};
    }
    auto data = newtype_data(*variant);
    if (!data) return std::unexpected(data.error());
    if (kind == Route::Kind::Bus) {
        Route::Bus bus;
        if (auto r = read_json(**data, bus.id); !r) return r;
        out = bus;
        return {};
    }
    Route::Hardware hardware;
    if (auto r = json::read_json(**data, hardware.name); !r) return r;
    out = std::move(hardware);
    return {};
}

std::size_t first_input_channel(const Route& route) noexcept {
    const auto* hw = route.hardware();
    if (hw == nullptr) return 0;
    std::string_view name = hw->name;
    while (name.starts_with("In ")) name.remove_prefix(3);
    const std::size_t stop = name.find_first_of("- ");
    // Without a dash or space, stop is npos and the whole rest is taken. "In 12-13" leaves "12",
    // which gives channel 11.
    std::string_view digits = name.substr(0, stop);
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) return 0;
    std::uint64_t n = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return 0;
        const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, so n never wraps. With n at 1844674407370955161, a next digit
        // of 5 still fits and 6 gives 0.
        if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return 0;
        n = n * 10 + d;
    }
    // Names count from 1 and channels from 0; the zero test keeps "In 0" from wrapping to a huge
    // index.
    return n == 0 ? 0 : static_cast<std::size_t>(n - 1);
}

}  // namespace quorvane::model
