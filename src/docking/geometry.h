#pragma once
// The two split types of a docking layout, the floating-window rectangle, and
// the value tests every rectangle, split size and stack height must pass before
// a layout may be used. Geometry is in the GUI toolkit's points.
#include <cstdint>
#include <optional>

#include "json/error.h"
#include "json/value.h"

namespace quorvane::json {
class Writer;
}

namespace wexel_ui {

// Largest extent and coordinate magnitude a layout may hold, in points.
inline constexpr float kMaxExtent = 1'000'000.0f;

// Horizontal: children side by side, `first` on the left.
// Vertical: children one above the other, `first` on top.
enum class SplitAxis : std::uint8_t { Horizontal, Vertical };

// How a split shares its extent between its children.
struct SplitSize {
    enum class Kind : std::uint8_t {
        Ratio,        // share of the extent given to `first`, 0 to 1
        FixedFirst,   // fixed extent of `first` in points
        FixedSecond,  // fixed extent of `second` in points
    };
    Kind kind = Kind::Ratio;
    float value = 0.5f;

    static constexpr SplitSize ratio(float v) { return {Kind::Ratio, v}; }
    static constexpr SplitSize fixed_first(float v) { return {Kind::FixedFirst, v}; }
    static constexpr SplitSize fixed_second(float v) { return {Kind::FixedSecond, v}; }

    friend bool operator==(const SplitSize&, const SplitSize&) = default;
};

// A floating window's rectangle: x, y, width, height.
struct Rect {
    float x = 0.0f;
    float y = 0.0f;
    float width = 0.0f;
    float height = 0.0f;

    friend bool operator==(const Rect&, const Rect&) = default;
};

// All four finite; x and y within ±1,000,000; width and height above 0 and at
// most 1,000,000.
bool rect_ok(const Rect& r);
// Finite, not below 0 (negative zero passes), at most 1 for a ratio and at most
// 1,000,000 for a fixed extent.
bool split_size_ok(const SplitSize& s);
// Absent passes; a present height is finite, not below 0, at most 1,000,000.
bool height_ok(const std::optional<float>& h);

// JSON: "Horizontal" / "Vertical"; {"Ratio": n}, {"FixedFirst": n},
// {"FixedSecond": n}; a rectangle is [x, y, width, height].
void write_json(quorvane::json::Writer& w, SplitAxis axis);
void write_json(quorvane::json::Writer& w, const SplitSize& size);
void write_json(quorvane::json::Writer& w, const Rect& rect);
quorvane::json::Result<void> read_json(const quorvane::json::Value& v, SplitAxis& out);
quorvane::json::Result<void> read_json(const quorvane::json::Value& v, SplitSize& out);
quorvane::json::Result<void> read_json(const quorvane::json::Value& v, Rect& out);

}  // namespace wexel_ui
