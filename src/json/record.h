#pragma once
// Reading records from a JSON value, with the reader's standard messages:
//   "missing field `{}`", "duplicate field `{}`", "invalid length {}, expected {}",
//   "unknown variant `{}`, expected {}", "invalid value: {}, expected {}",
//   "invalid type: {}, expected {}"
// Never use nlohmann's get<T>() for record fields: it converts silently.
//
// Every readable type has `Result<void> read_json(const Value&, T& out)`; the
// standard types are below, records declare theirs in their own namespace (found by
// argument-dependent lookup). `out` is only meaningful when the result is a value.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "json/error.h"
#include "json/value.h"

namespace quorvane::json {

// ---- Message helpers -------------------------------------------------------

// How the reader names a value it did not expect: "integer `-1`",
// "floating point `1.5`" (whole values keep ".0"), "string \"abc\"",
// "boolean `true`", "null", "sequence", "map".
std::string describe(const Value& found);

Error missing_field(std::string_view name);
Error duplicate_field(std::string_view name);
Error invalid_length(std::size_t length, std::string_view expected);
// `unexpected` is already in described form ("integer `-1`").
Error invalid_value(std::string_view unexpected, std::string_view expected);
Error invalid_type(const Value& found, std::string_view expected);
// "unknown variant `Int20`, expected one of `Int16`, `Int24`, `Float32`"
Error unknown_variant(std::string_view name, std::span<const std::string_view> names);

// ---- Standard types --------------------------------------------------------

Result<void> read_json(const Value& v, bool& out);
Result<void> read_json(const Value& v, std::int8_t& out);
Result<void> read_json(const Value& v, std::int16_t& out);
Result<void> read_json(const Value& v, std::int32_t& out);
Result<void> read_json(const Value& v, std::int64_t& out);
Result<void> read_json(const Value& v, std::uint8_t& out);
Result<void> read_json(const Value& v, std::uint16_t& out);
Result<void> read_json(const Value& v, std::uint32_t& out);
Result<void> read_json(const Value& v, std::uint64_t& out);
// Any JSON number; a float takes the nearest 32-bit value. null is an invalid type.
Result<void> read_json(const Value& v, float& out);
Result<void> read_json(const Value& v, double& out);
Result<void> read_json(const Value& v, std::string& out);
// Any value, copied.
Result<void> read_json(const Value& v, Value& out);

// Node access without the full nlohmann header (for the templates below).
bool is_null(const Value& v);
bool is_array(const Value& v);
bool is_object(const Value& v);
std::size_t array_size(const Value& v);
const Value& array_at(const Value& v, std::size_t i);
// Calls fn(key, value) for each member in sorted key order; stops at the first error.
Result<void> for_each_member(const Value& v,
                             Result<void> (*fn)(void* ctx, std::string_view key, const Value& value),
                             void* ctx);
// Parses an integer map key: the whole key must be a JSON number fitting the type
// ("invalid value: expected key to be a number in quotes" otherwise).
Result<void> read_key(std::string_view key, std::int64_t& out);
Result<void> read_key(std::string_view key, std::uint64_t& out);
Result<void> read_key(std::string_view key, std::int32_t& out);
Result<void> read_key(std::string_view key, std::uint32_t& out);

// The container readers call each other (a vector of pairs, an optional map…), so
// all of them are declared before any is defined.
template <class T>
Result<void> read_json(const Value& v, std::optional<T>& out);
template <class T>
Result<void> read_json(const Value& v, std::vector<T>& out);
template <class A, class B>
Result<void> read_json(const Value& v, std::pair<A, B>& out);
template <class K, class V, class C>
Result<void> read_json(const Value& v, std::map<K, V, C>& out);

// An absent optional is null (or a missing key; see RecordReader).
template <class T>
Result<void> read_json(const Value& v, std::optional<T>& out) {
    if (is_null(v)) {
        out.reset();
        return {};
    }
    T inner{};
    if (auto r = read_json(v, inner); !r) return r;
    out = std::move(inner);
    return {};
}

template <class T>
Result<void> read_json(const Value& v, std::vector<T>& out) {
    if (!is_array(v)) return std::unexpected(invalid_type(v, "a sequence"));
    const std::size_t n = array_size(v);
    std::vector<T> items;
    items.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        T item{};
        if (auto r = read_json(array_at(v, i), item); !r) return r;
        items.push_back(std::move(item));
    }
    out = std::move(items);
    return {};
}

// Pairs: exactly two elements ("a tuple of size 2" / "fewer elements in array").
Result<void> check_pair(const Value& v);

template <class A, class B>
Result<void> read_json(const Value& v, std::pair<A, B>& out) {
    if (auto r = check_pair(v); !r) return r;
    if (auto r = read_json(array_at(v, 0), out.first); !r) return r;
    return read_json(array_at(v, 1), out.second);
}

template <class K, class V, class C>
Result<void> read_json(const Value& v, std::map<K, V, C>& out) {
    if (!is_object(v)) return std::unexpected(invalid_type(v, "a map"));
    std::map<K, V, C> items;
    struct Ctx {
        std::map<K, V, C>* items;
    } ctx{&items};
    auto fn = [](void* c, std::string_view key, const Value& value) -> Result<void> {
        auto& m = *static_cast<Ctx*>(c)->items;
        K k{};
        if constexpr (std::is_integral_v<K>) {
            if (auto r = read_key(key, k); !r) return r;
        } else {
            k = K(key);
        }
        V item{};
        if (auto r = read_json(value, item); !r) return r;
        m.insert_or_assign(std::move(k), std::move(item));
        return {};
    };
    if (auto r = for_each_member(v, fn, &ctx); !r) return r;
    out = std::move(items);
    return {};
}

// ---- Records ---------------------------------------------------------------

enum class Presence {
    Required,   // a missing key is "missing field `{}`"
    Defaulted,  // a missing key keeps the value already in the record
    Optional,   // a missing key or null is absent (the field is a std::optional)
};

// One field of a record: its key, whether it may be missing, and how to read it
// into the record (type-erased so the matching logic lives in one .cpp).
struct FieldSpec {
    std::string_view name;
    Presence presence;
    Result<void> (*read)(const Value& v, void* record);
};

template <auto Member>
struct MemberReader;
template <class R, class F, F R::*Member>
struct MemberReader<Member> {
    static Result<void> read(const Value& v, void* record) {
        return read_json(v, static_cast<R*>(record)->*Member);
    }
};

// json::field<&Clip::id>("id"), json::field<&Clip::gain>("gain", Presence::Defaulted)
template <auto Member>
constexpr FieldSpec field(std::string_view name, Presence presence = Presence::Required) {
    return FieldSpec{name, presence, &MemberReader<Member>::read};
}

// Reads a record given as an object (keys in any order, unknown keys ignored,
// members met in sorted key order, missing required keys reported afterwards in
// declaration order) or as an array of field values in declaration order
// (defaulted values may be left off at the end). `record` must hold the record's
// defaults on entry. `struct_name` is the type's name ("Clip"): a wrong JSON type
// expects "struct Clip", a short array "struct Clip with 17 elements".
Result<void> read_record_erased(const Value& v, void* record, std::string_view struct_name,
                                std::span<const FieldSpec> fields);

template <class R>
Result<void> read_record(const Value& v, R& record, std::string_view struct_name,
                         std::span<const FieldSpec> fields) {
    return read_record_erased(v, &record, struct_name, fields);
}

// ---- Enumerations ----------------------------------------------------------

// The variant named by a value: a string, or an object with exactly one member
// (its value is the variant's data; {"Slip": null} names Slip with null data).
// Errors: "map with a single key" (invalid value), "string or map" (invalid type).
struct VariantRef {
    std::string_view name;
    const Value* data = nullptr;  // nullptr for the string form
};
Result<VariantRef> read_variant(const Value& v);

// A variant without data, by exact name; returns its index in `names`. Non-null
// data fails with "invalid type: {data}, expected unit variant".
Result<std::size_t> read_unit_variant(const Value& v, std::span<const std::string_view> names);

// The index of `name` in `names` (compared exactly), else the unknown-variant error.
Result<std::size_t> find_variant(std::string_view name, std::span<const std::string_view> names);

// The data of a variant that must carry some; the bare string form fails with
// "invalid type: unit variant, expected variant `{name}` with data".
Result<const Value*> variant_data(const VariantRef& variant);

}  // namespace quorvane::json
