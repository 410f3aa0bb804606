/*
 * Checks the ranges of docking rectangles, split sizes and heights, and converts axes, split sizes
 * and rectangles to and from JSON. The two halves are separate: the readers check only the JSON's
 * shape and types, so a ratio of 1.5 reads without error and fails only in split_size_ok. Code
 * that takes values from outside has to call both. Each reader assigns its output only after
 * everything has been read, so an error leaves the caller's value unchanged.
 */
#include "docking/geometry.h"

#include <array>
#include <cmath>
#include <string_view>

#include "docking/model_json.h"
#include "json/record.h"
#include "json/writer.h"

namespace wexel_ui {

namespace {

// Indexed by the enum's numeric value in both directions, so the order must match the enumerators;
// the same goes for the size names.
constexpr std::array<std::string_view, 2> kAxisNames = {"Horizontal", "Vertical"};
constexpr std::array<std::string_view, 3> kSizeNames = {"Ratio", "FixedFirst", "FixedSecond"};

bool coordinate_ok(float v) { return std::isfinite(v) && v >= -kMaxExtent && v <= kMaxExtent; }
// Unlike a height or a split size, a rectangle's extent may not be zero.
bool extent_ok(float v) { return std::isfinite(v) && v > 0.0f && v <= kMaxExtent; }

}  // namespace

bool rect_ok(const Rect& r) {
    return coordinate_ok(r.x) && coordinate_ok(r.y) && extent_ok(r.width) && extent_ok(r.height);
}

bool split_size_ok(const SplitSize& s) {
    // The value's meaning depends on its kind: 1.5 is too large as a ratio but valid as a fixed
    // size.
    const float limit = s.kind == SplitSize::Kind::Ratio ? 1.0f : kMaxExtent;
    // Negative zero compares equal to zero, so it passes.
    return std::isfinite(s.value) && s.value >= 0.0f && s.value <= limit;
}

// No height at all is valid too.
bool height_ok(const std::optional<float>& h) {
    return !h || (std::isfinite(*h) && *h >= 0.0f && *h <= kMaxExtent);
}

void write_json(quorvane::json::Writer& w, SplitAxis axis) { w.string(kAxisNames[static_cast<std::size_t>(axis)]); }

// Written as an object with one key, such as {"Ratio": 0.5}.
void write_json(quorvane::json::Writer& w, const SplitSize& size) {
    w.begin_object();
    w.key(kSizeNames[static_cast<std::size_t>(size.kind)]);
    w.number(size.value);
    w.end_object();
}

void write_json(quorvane::json::Writer& w, const Rect& rect) {
    w.begin_array();
    w.number(rect.x);
    w.number(rect.y);
    w.number(rect.width);
    w.number(rect.height);
    w.end_array();
}

quorvane::json::Result<void> read_json(const quorvane::json::Value& v, SplitAxis& out) {
    auto index = quorvane::json::read_unit_variant(v, kAxisNames);
    if (!index) return std::unexpected(index.error());
    out = static_cast<SplitAxis>(*index);
    return {};
}

quorvane::json::Result<void> read_json(const quorvane::json::Value& v, SplitSize& out) {
    namespace json = quorvane::json;
    auto variant = json::read_variant(v);
    if (!variant) return std::unexpected(variant.error());
    auto index = json::find_variant(variant->name, kSizeNames);
    if (!index) return std::unexpected(index.error());
    auto body = json_detail::newtype_variant_body(*variant);
    if (!body) return std::unexpected(body.error());
    float value = 0.0f;
    if (auto r = json::read_json(**body, value); !r) return r;
    out = SplitSize{static_cast<SplitSize::Kind>(*index), value};
    return {};
}

quorvane::json::Result<void> read_json(const quorvane::json::Value& v, Rect& out) {
    namespace json = quorvane::json;
    constexpr std::string_view kExpected = "an array of length 4";
    if (!json::is_array(v)) return std::unexpected(json::invalid_type(v, kExpected));
    const std::size_t n = json::array_size(v);
    if (n < 4) return std::unexpected(json::invalid_length(n, kExpected));
    // Too many elements get an error text of their own, so the message tells which way the length
    // is wrong.
    if (n > 4) return std::unexpected(json::invalid_length(n, "fewer elements in array"));
    std::array<float, 4> values{};
    for (std::size_t i = 0; i < 4; ++i) {
        if (auto r = json::read_json(json::array_at(v, i), values[i]); !r) return r;
    }
    out = Rect{values[0], values[1], values[2], values[3]};
    return {};
}

}  // namespace wexel_ui
