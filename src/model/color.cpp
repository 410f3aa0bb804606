/*
 * Turns a colour into a JSON array of red, green and blue, in that order, and back. Type and
 * length are checked before any element is read, and the caller's colour is assigned only once all
 * three parts have been read.
 */
#include "model/color.h"

#include "json/record.h"
#include "json/writer.h"

namespace quorvane::model {

void write_json(json::Writer& w, const Rgb& v) {
    w.begin_array();
    w.unsigned_integer(v.r);
    w.unsigned_integer(v.g);
    w.unsigned_integer(v.b);
    w.end_array();
}

json::Result<void> read_json(const json::Value& v, Rgb& out) {
    constexpr std::string_view kExpected = "an array of length 3";
    if (!json::is_array(v)) return std::unexpected(json::invalid_type(v, kExpected));
    const std::size_t n = json::array_size(v);
    if (n < 3) return std::unexpected(json::invalid_length(n, kExpected));
    // Too many elements is an error of its own, with its own wording: [1, 2, 3, 4] is refused, not
    // cut to three.
    if (n > 3) return std::unexpected(json::invalid_length(n, "fewer elements in array"));
    Rgb c;
    if (auto r = json::read_json(json::array_at(v, 0), c.r); !r) return r;
    if (auto r = json::read_json(json::array_at(v, 1), c.g); !r) return r;
    if (auto r = json::read_json(json::array_at(v, 2), c.b); !r) return r;
    out = c;
    return {};
}

}  // namespace quorvane::model
