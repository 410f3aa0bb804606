#pragma once
// Writes JSON text straight from records (keys in the order written, which for
// records is their declaration order), or builds a Value (members sorted by key).
//
// Numbers: integers in decimal with i64 and u64 kept apart; floating-point numbers
// in the shortest form that reads back to the same value for the field's own width
// (a float holding 0.1f writes "0.1"), always with a fraction or an exponent
// ("120.0", "0.5", "1e-7"); a non-finite number writes null. In value mode a float
// is widened to double exactly as stored.
#include <cstdint>
#include <map>
#include <optional>
#include <type_traits>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"

namespace quorvane::json {

enum class Style { Pretty, Compact };

class Writer {
public:
    // Text mode: appends to `out`. Pretty is two-space indentation, one member or
    // element per line, "key": value, "[]" and "{}" for empty containers, no final
    // line break. `out` holds the text once the outermost value is complete.
    explicit Writer(std::string& out, Style style = Style::Pretty);
    // Value mode: builds `out` (which is replaced by the first value written).
    explicit Writer(Value& out);
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    // The key of the next member inside an object.
    void key(std::string_view k);

    void null();
    void boolean(bool v);
    void integer(std::int64_t v);
    void unsigned_integer(std::uint64_t v);
    void number(double v);
    void number(float v);
    void string(std::string_view v);
    // Embeds a JSON value (objects come out in their sorted key order).
    void value(const Value& v);

    // key(k) followed by write_json(*this, v).
    template <class T>
    void field(std::string_view k, const T& v);

    bool value_mode() const { return value_out_ != nullptr; }

private:
    struct Frame;
    void before_value();
    void text_newline_indent();
    void value_put(Value&& v);
    Value* place(Value&& v);
    void begin_container(bool object);
    void end_container(bool object);

    struct TextBuffer;
    void flush_if_complete();

    std::string* text_out_ = nullptr;
    Value* value_out_ = nullptr;
    Style style_ = Style::Pretty;
    std::vector<Frame>* frames_ = nullptr;  // open containers (owned)
    TextBuffer* text_ = nullptr;            // text mode: pending output (owned)
};

// Shortest round-trip text of a number for its width, in the writer's form.
std::string format_number(double v);
std::string format_number(float v);

// Text of a JSON value.
std::string to_text(const Value& v, Style style = Style::Pretty);

// write_json overloads for the standard types. Records provide their own
// `void write_json(quorvane::json::Writer&, const T&)` in their namespace (found by
// argument-dependent lookup) writing an object with keys in declaration order.
void write_json(Writer& w, bool v);
void write_json(Writer& w, std::int8_t v);
void write_json(Writer& w, std::int16_t v);
void write_json(Writer& w, std::int32_t v);
void write_json(Writer& w, std::int64_t v);
void write_json(Writer& w, std::uint8_t v);
void write_json(Writer& w, std::uint16_t v);
void write_json(Writer& w, std::uint32_t v);
void write_json(Writer& w, std::uint64_t v);
void write_json(Writer& w, float v);
void write_json(Writer& w, double v);
void write_json(Writer& w, std::string_view v);
void write_json(Writer& w, const std::string& v);
void write_json(Writer& w, const char* v);
void write_json(Writer& w, const Value& v);

// An absent optional value is null.
template <class T>
void write_json(Writer& w, const std::optional<T>& v) {
    if (v) {
        write_json(w, *v);
    } else {
        w.null();
    }
}

template <class T>
void write_json(Writer& w, const std::vector<T>& v) {
    w.begin_array();
    for (const auto& e : v) write_json(w, e);
    w.end_array();
}

// Pairs are arrays of their two elements.
template <class A, class B>
void write_json(Writer& w, const std::pair<A, B>& v) {
    w.begin_array();
    write_json(w, v.first);
    write_json(w, v.second);
    w.end_array();
}

// Maps with text keys are objects in key order; maps with integer keys are
// objects whose keys are the decimal digits, in numeric order.
template <class K, class V, class C>
void write_json(Writer& w, const std::map<K, V, C>& m) {
    w.begin_object();
    for (const auto& [k, v] : m) {
        if constexpr (std::is_integral_v<K>) {
            w.key(std::to_string(k));
        } else {
            w.key(k);
        }
        write_json(w, v);
    }
    w.end_object();
}

template <class T>
void Writer::field(std::string_view k, const T& v) {
    key(k);
    write_json(*this, v);
}

// A record as JSON text (pretty by default) or as a JSON value.
template <class T>
std::string to_text_of(const T& record, Style style = Style::Pretty) {
    std::string out;
    Writer w(out, style);
    write_json(w, record);
    return out;
}

// `out` receives the record as a JSON value (members sorted by key).
template <class T>
void to_value_of(const T& record, Value& out) {
    Writer w(out);
    write_json(w, record);
}

}  // namespace quorvane::json
