#pragma once
// A colour of three bytes (red, green, blue), as clips, tracks, memory
// locations and groups keep it.
#include <cstdint>

#include "json/error.h"
#include "json/value.h"

namespace quorvane::json {
class Writer;
}

namespace quorvane::model {

struct Rgb {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;

    friend bool operator==(const Rgb&, const Rgb&) = default;
};

// An array of exactly three integers 0..255.
void write_json(json::Writer& w, const Rgb& v);
json::Result<void> read_json(const json::Value& v, Rgb& out);

}  // namespace quorvane::model
