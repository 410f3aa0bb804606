/*
 * Checks JSON values against the C++ types they are read into and words the error when they do not
 * match. Scalar readers test the node type themselves, so nothing is converted silently, and they
 * build failures through invalid_type and invalid_value. Records go through read_record_erased,
 * which matches keys or array positions to a table of FieldSpec entries and calls each entry's
 * reader on the untyped record pointer. Enumerations go through read_variant first, then
 * find_variant for the index and variant_data for the payload. The first error ends a read and is
 * handed back unchanged, and output written before it is not rolled back.
 */
#include "json/record.h"

#include <cmath>
#include <limits>
#include <memory>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "json/number_text.h"
#include "json/text.h"

namespace quorvane::json {

namespace {

Error make(std::string message) { return Error{std::move(message)}; }

// A string as a debugging literal: quoted, with quote, backslash and control
// characters escaped.
std::string debug_literal(std::string_view s) {
    std::string out = "\"";
    for (const char ch : s) {
        // The cast matters where char is signed: bytes from 0x80 up would be negative, pass the c
        // < 0x20 test and be escaped. As unsigned values they are copied as they are, so UTF-8
        // text stays readable.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out.append("\\\""); break;
            case '\\': out.append("\\\\"); break;
            case '\n': out.append("\\n"); break;
            case '\r': out.append("\\r"); break;
            case '\t': out.append("\\t"); break;
            case '\0': out.append("\\0"); break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    out.append(fmt::format("\\u{{{:x}}}", c));
                } else {
                    out.push_back(ch);
                }
        }
    }
    out.push_back('"');
    return out;
}

// Reads an integer into Int without wrapping or truncating. A number of the right kind that does
// not fit is an invalid value (300 for u8 gives integer `300`, expected u8), while any other node,
// including a float such as 1.0, is an invalid type.
template <class Int>
Result<void> read_integer(const Value& v, Int& out, std::string_view expected) {
    // This test has to come first, because is_number_integer is also true for unsigned nodes, and
    // a value above the int64_t maximum would be misread by the signed branch.
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) {
            return std::unexpected(invalid_value(fmt::format("integer `{}`", u), expected));
        }
        out = static_cast<Int>(u);
        return {};
    }
    if (v.is_number_integer()) {
        const auto i = v.get<std::int64_t>();
        // For an unsigned Int the sign is tested before the cast to uint64_t; otherwise -1 would
        // turn into the largest uint64_t and pass as in range for u64.
        const bool fits = std::is_signed_v<Int>
                              ? (i >= static_cast<std::int64_t>(std::numeric_limits<Int>::min()) &&
                                 i <= static_cast<std::int64_t>(std::numeric_limits<Int>::max()))
                              : (i >= 0 && static_cast<std::uint64_t>(i) <=
                                               static_cast<std::uint64_t>(std::numeric_limits<Int>::max()));
        if (!fits) return std::unexpected(invalid_value(fmt::format("integer `{}`", i), expected));
        out = static_cast<Int>(i);
        return {};
    }
    return std::unexpected(invalid_type(v, expected));
}

// Nearest float of a double; beyond the float range rounds to infinity as the
// IEEE conversion does (a plain cast of such a double is undefined).
float nearest_float(double d) {
    constexpr double kOverflow = 0x1.ffffffp127;  // FLT_MAX plus half an ulp
    // A value exactly on the limit is a tie that IEEE rounding to even sends to infinity, hence >=
    // and not >. NaN and infinities skip this branch and keep their kind in the cast.
    if (std::isfinite(d) && std::fabs(d) >= kOverflow) {
        return d < 0 ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
    }
    return static_cast<float>(d);
}

// Reads an object key as an integer by parsing its text as JSON and passing the result to
// read_json. Text that is no number gets the "number in quotes" message; a number that is of the
// wrong kind or does not fit Int gets the message of read_integer instead.
template <class Int>
Result<void> read_key_as(std::string_view key, Int& out) {
    const auto numeric_key = [] {
        return std::unexpected(make("invalid value: expected key to be a number in quotes"));
    };
    if (key.empty()) return numeric_key();
    const char first = key.front();
    const char last = key.back();
    // Looking at both ends rejects keys with surrounding whitespace, which JSON syntax would
    // otherwise allow around a number. A lone minus passes the first test and fails the second.
    if (!(first == '-' || (first >= '0' && first <= '9')) || !(last >= '0' && last <= '9')) {
        return numeric_key();
    }
    auto parsed = parse(key, ParseOptions{0, false});
    if (!parsed || !parsed->is_number()) return numeric_key();
    return read_json(*parsed, out);
}

// Stands in for the value of a missing optional field. Being static, it can be returned by
// reference and outlives every read.
const Value& null_value() {
    static const Value v(nullptr);
    return v;
}

}  // namespace

// ---- Messages ------------------------------------------------------------------

std::string describe(const Value& found) {
    switch (found.type()) {
        case Value::value_t::null: return "null";
        case Value::value_t::boolean: return found.get<bool>() ? "boolean `true`" : "boolean `false`";
        case Value::value_t::number_integer: return fmt::format("integer `{}`", found.get<std::int64_t>());
        case Value::value_t::number_unsigned: return fmt::format("integer `{}`", found.get<std::uint64_t>());
        // plain_decimal keeps .0 on whole values, so a message shows `2.0` and the reader can tell
        // it from the integer `2`.
        case Value::value_t::number_float:
            return fmt::format("floating point `{}`", plain_decimal(found.get<double>()));
        case Value::value_t::string: return "string " + debug_literal(found.get_ref<const Value::string_t&>());
        case Value::value_t::array: return "sequence";
        case Value::value_t::object: return "map";
        case Value::value_t::binary: return "byte array";
        case Value::value_t::discarded: return "null";
    }
    return "null";
}

Error missing_field(std::string_view name) { return make(fmt::format("missing field `{}`", name)); }

Error duplicate_field(std::string_view name) { return make(fmt::format("duplicate field `{}`", name)); }

Error invalid_length(std::size_t length, std::string_view expected) {
    return make(fmt::format("invalid length {}, expected {}", length, expected));
}

Error invalid_value(std::string_view unexpected, std::string_view expected) {
    return make(fmt::format("invalid value: {}, expected {}", unexpected, expected));
}

Error invalid_type(const Value& found, std::string_view expected) {
    return make(fmt::format("invalid type: {}, expected {}", describe(found), expected));
}

Error unknown_variant(std::string_view name, std::span<const std::string_view> names) {
    // Without this case the message would end in "expected one of" with nothing after it.
    if (names.empty()) return make(fmt::format("unknown variant `{}`, there are no variants", name));
    std::string list;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) list.append(", ");
        list.append("`").append(names[i]).append("`");
    }
    return make(fmt::format("unknown variant `{}`, expected one of {}", name, list));
}

// ---- Standard types --------------------------------------------------------------

Result<void> read_json(const Value& v, bool& out) {
    if (!v.is_boolean()) return std::unexpected(invalid_type(v, "a boolean"));
    out = v.get<bool>();
    return {};
}

Result<void> read_json(const Value& v, std::int8_t& out) { return read_integer(v, out, "i8"); }
Result<void> read_json(const Value& v, std::int16_t& out) { return read_integer(v, out, "i16"); }
Result<void> read_json(const Value& v, std::int32_t& out) { return read_integer(v, out, "i32"); }
Result<void> read_json(const Value& v, std::int64_t& out) { return read_integer(v, out, "i64"); }
Result<void> read_json(const Value& v, std::uint8_t& out) { return read_integer(v, out, "u8"); }
Result<void> read_json(const Value& v, std::uint16_t& out) { return read_integer(v, out, "u16"); }
Result<void> read_json(const Value& v, std::uint32_t& out) { return read_integer(v, out, "u32"); }
Result<void> read_json(const Value& v, std::uint64_t& out) { return read_integer(v, out, "u64"); }

Result<void> read_json(const Value& v, float& out) {
    if (v.is_number_float()) {
        // The node holds a double, which may lie outside the float range, so it goes through
        // nearest_float and not a plain cast.
        out = nearest_float(v.get<double>());
    } else if (v.is_number_unsigned()) {
        // Even the largest uint64_t is far inside the float range, so integers need no overflow
        // check. They can still lose precision: 16777217 becomes 16777216.
        out = static_cast<float>(v.get<std::uint64_t>());
    } else if (v.is_number_integer()) {
        out = static_cast<float>(v.get<std::int64_t>());
    } else {
        return std::unexpected(invalid_type(v, "f32"));
    }
    return {};
}

Result<void> read_json(const Value& v, double& out) {
    if (v.is_number_float()) {
        out = v.get<double>();
    } else if (v.is_number_unsigned()) {
        // Integers beyond 2^53 may be rounded to a neighbouring double; this is not reported as an
        // error.
        out = static_cast<double>(v.get<std::uint64_t>());
    } else if (v.is_number_integer()) {
        out = static_cast<double>(v.get<std::int64_t>());
    } else {
        return std::unexpected(invalid_type(v, "f64"));
    }
    return {};
}

Result<void> read_json(const Value& v, std::string& out) {
    if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
    out = v.get_ref<const Value::string_t&>();
    return {};
}

Result<void> read_json(const Value& v, Value& out) {
    out = v;
    return {};
}

// ---- Node access -------------------------------------------------------------------

bool is_null(const Value& v) { return v.is_null(); }
bool is_array(const Value& v) { return v.is_array(); }
bool is_object(const Value& v) { return v.is_object(); }
// A node that is not an array counts as empty, so a loop bounded by this size never reaches
// array_at for it.
std::size_t array_size(const Value& v) { return v.is_array() ? v.get_ref<const Value::array_t&>().size() : 0; }
// The index is not checked: i must be below array_size(v). The reference points into v and lives
// no longer than that array does.
const Value& array_at(const Value& v, std::size_t i) { return v.get_ref<const Value::array_t&>()[i]; }

// A plain function pointer with a context pointer lets the header's templates walk an object
// without seeing the nlohmann types. The key passed to fn is a view into v, so fn must copy it if
// it is to be kept.
Result<void> for_each_member(const Value& v,
                             Result<void> (*fn)(void* ctx, std::string_view key, const Value& value),
                             void* ctx) {
    if (!v.is_object()) return std::unexpected(invalid_type(v, "a map"));
    for (const auto& [k, member] : v.get_ref<const Value::object_t&>()) {
        if (auto r = fn(ctx, k, member); !r) return r;
    }
    return {};
}

Result<void> read_key(std::string_view key, std::int64_t& out) { return read_key_as(key, out); }
Result<void> read_key(std::string_view key, std::uint64_t& out) { return read_key_as(key, out); }
Result<void> read_key(std::string_view key, std::int32_t& out) { return read_key_as(key, out); }
Result<void> read_key(std::string_view key, std::uint32_t& out) { return read_key_as(key, out); }

Result<void> check_pair(const Value& v) {
    if (!v.is_array()) return std::unexpected(invalid_type(v, "a tuple of size 2"));
    const std::size_t n = array_size(v);
    // The two length errors differ in wording: [1] gives "invalid length 1, expected a tuple of
    // size 2", and [1,2,3] gives "invalid length 3, expected fewer elements in array".
    if (n < 2) return std::unexpected(invalid_length(n, "a tuple of size 2"));
    if (n > 2) return std::unexpected(invalid_length(n, "fewer elements in array"));
    return {};
}

// ---- Records -------------------------------------------------------------------------

Result<void> read_record_erased(const Value& v, void* record, std::string_view struct_name,
                                std::span<const FieldSpec> fields) {
    // Each FieldSpec reader casts record back to its own record type, so the table and the object
    // must belong to the same type. Fields are written in place, which means a failed read can
    // leave some of them already changed.
    const std::size_t count = fields.size();
    if (v.is_object()) {
        // Which fields were given; small records (nearly all) need no allocation.
        unsigned char small[64] = {};
        std::unique_ptr<unsigned char[]> big;
        unsigned char* seen = small;
        // make_unique zeroes the array just as the initializer zeroes the small one, so every
        // field starts as not seen whichever buffer is used.
        if (count > sizeof small) {
            big = std::make_unique<unsigned char[]>(count);
            seen = big.get();
        }
        for (const auto& [k, member] : v.get_ref<const Value::object_t&>()) {
            for (std::size_t f = 0; f < count; ++f) {
                // The first entry with this name takes the value. A key that matches no entry runs
                // the loop to its end and has no effect.
                if (fields[f].name == k) {
                    // A null that is present still goes to the field's reader, so for a required
                    // bool it is an invalid type and not a missing field.
                    if (auto r = fields[f].read(member, record); !r) return r;
                    seen[f] = 1;
                    break;
                }
            }
        }
        for (std::size_t f = 0; f < count; ++f) {
            if (seen[f]) continue;
            switch (fields[f].presence) {
                case Presence::Required: return std::unexpected(missing_field(fields[f].name));
                case Presence::Defaulted: break;
                case Presence::Optional:
                    // Reading null resets the std::optional, so a missing key clears even a value
                    // that the record held on entry.
                    if (auto r = fields[f].read(null_value(), record); !r) return r;
                    break;
            }
        }
        return {};
    }
    if (v.is_array()) {
        const auto& items = v.get_ref<const Value::array_t&>();
        const std::size_t n = items.size();
        const std::size_t given = n < count ? n : count;
        // Array items are matched by position alone, so the order of the table is part of the
        // format: moving an entry changes how arrays are read.
        for (std::size_t f = 0; f < given; ++f) {
            if (auto r = fields[f].read(items[f], record); !r) return r;
        }
        for (std::size_t f = given; f < count; ++f) {
            // Unlike in the object form, an Optional field may not be left out here. The length
            // reported is the index of the first absent field that is not Defaulted: with two
            // items, a Defaulted third field and a Required fourth, it is 3.
            if (fields[f].presence != Presence::Defaulted) {
                return std::unexpected(
                    invalid_length(f, fmt::format("struct {} with {} elements", struct_name, count)));
            }
        }
        // Surplus items are rejected only after the known ones were read, so a bad item among
        // those is reported first.
        if (n > count) return std::unexpected(invalid_length(n, "fewer elements in array"));
        return {};
    }
    return std::unexpected(invalid_type(v, fmt::format("struct {}", struct_name)));
}

// ---- Enumerations ----------------------------------------------------------------------

Result<VariantRef> read_variant(const Value& v) {
    // The name is a view into v, as is the data pointer below, so a VariantRef must not outlive
    // the value it was read from.
    if (v.is_string()) return VariantRef{v.get_ref<const Value::string_t&>(), nullptr};
    if (v.is_object()) {
        const auto& members = v.get_ref<const Value::object_t&>();
        // An empty object fails here as well, which makes the dereference of begin() below valid.
        if (members.size() != 1) return std::unexpected(invalid_value("map", "map with a single key"));
        const auto& [k, data] = *members.begin();
        return VariantRef{k, &data};
    }
    return std::unexpected(invalid_type(v, "string or map"));
}

Result<std::size_t> find_variant(std::string_view name, std::span<const std::string_view> names) {
    // Names are tried in table order, and the index returned is what callers map to their
    // enumerator, so the order of names has to match theirs.
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == name) return i;
    }
    return std::unexpected(unknown_variant(name, names));
}

Result<std::size_t> read_unit_variant(const Value& v, std::span<const std::string_view> names) {
    auto variant = read_variant(v);
    // The error is wrapped anew because the two Result types hold different values; the message
    // itself stays the same.
    if (!variant) return std::unexpected(variant.error());
    auto index = find_variant(variant->name, names);
    if (!index) return index;
    // {"Slip": null} is therefore accepted just like the plain string "Slip". The name was looked
    // up before this, so an unknown name is reported even when data is present too.
    if (variant->data != nullptr && !variant->data->is_null()) {
        return std::unexpected(invalid_type(*variant->data, "unit variant"));
    }
    return index;
}

Result<const Value*> variant_data(const VariantRef& variant) {
    // Only the string form has a null pointer. An object member holding JSON null passes, and the
    // caller's reader decides whether null is acceptable.
    if (variant.data == nullptr) {
        return std::unexpected(make(fmt::format("invalid type: unit variant, expected variant `{}` with data",
                                                variant.name)));
    }
    return variant.data;
}

}  // namespace quorvane::json
