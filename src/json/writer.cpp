#include "json/writer.h"

#include <cassert>
#include <cmath>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/number_text.h"

namespace quorvane::json {

struct Writer::Frame {
    Value* node = nullptr;  // value mode: the open container
    bool object = false;
    std::size_t count = 0;  // members or elements written so far
    bool after_key = false;
    std::string key;        // value mode: the key of the next member
};

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Bytes a JSON string can carry as they are: printable ASCII other than quote
// and backslash (non-ASCII goes through the UTF-8 check).
struct PlainTable {
    bool plain[256];
    constexpr PlainTable() : plain{} {
        for (int c = 0; c < 256; ++c) plain[c] = c >= 0x20 && c < 0x80 && c != '"' && c != '\\';
    }
};
constexpr PlainTable kPlain;

// Length of a valid UTF-8 sequence at s[i] (first byte >= 0x80), or 0.
std::size_t utf8_length(const unsigned char* s, std::size_t i, std::size_t n) {
    const unsigned char c = s[i];
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    if (n - i < len) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        const unsigned char d = s[i + k];
        if (k == 1 ? (d < lo || d > hi) : (d < 0x80 || d > 0xBF)) return 0;
    }
    return len;
}

// A JSON string literal. Bytes that are not valid UTF-8 become U+FFFD: the reader
// refuses invalid UTF-8, so writing them as they are would make the whole document
// unreadable.
void append_escaped(std::string& out, std::string_view v) {
    const auto* s = reinterpret_cast<const unsigned char*>(v.data());
    const std::size_t n = v.size();
    out.push_back('"');
    std::size_t i = 0;
    while (i < n) {
        const std::size_t run = i;
        while (i < n && kPlain.plain[s[i]]) ++i;
        out.append(v.data() + run, i - run);
        if (i >= n) break;
        const unsigned char c = s[i];
        if (c >= 0x80) {
            const std::size_t len = utf8_length(s, i, n);
            if (len == 0) {
                out.append("\xEF\xBF\xBD");
                ++i;
            } else {
                out.append(v.data() + i, len);
                i += len;
            }
            continue;
        }
        ++i;
        switch (c) {
            case '"': out.append("\\\""); break;
            case '\\': out.append("\\\\"); break;
            case '\b': out.append("\\b"); break;
            case '\f': out.append("\\f"); break;
            case '\n': out.append("\\n"); break;
            case '\r': out.append("\\r"); break;
            case '\t': out.append("\\t"); break;
            default: {
                const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
                out.append(esc, 6);
            }
        }
    }
    out.push_back('"');
}

void append_unsigned(std::string& out, std::uint64_t v) {
    char buf[24];
    char* e = buf + sizeof buf;
    char* p = e;
    do {
        *--p = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    out.append(p, static_cast<std::size_t>(e - p));
}

void append_signed(std::string& out, std::int64_t v) {
    if (v < 0) {
        out.push_back('-');
        append_unsigned(out, std::uint64_t{0} - static_cast<std::uint64_t>(v));
    } else {
        append_unsigned(out, static_cast<std::uint64_t>(v));
    }
}

}  // namespace

Writer::Writer(std::string& out, Style style)
    : text_out_(&out), style_(style), frames_(new std::vector<Frame>()) {
    frames_->reserve(16);
}

Writer::Writer(Value& out) : value_out_(&out), frames_(new std::vector<Frame>()) {
    frames_->reserve(16);
}

Writer::~Writer() { delete frames_; }

void Writer::text_newline_indent() {
    std::string& out = *text_out_;
    out.push_back('\n');
    out.append(frames_->size() * 2, ' ');
}

// Text mode: the separator and line break before a value or a key.
void Writer::before_value() {
    if (frames_->empty()) return;
    Frame& f = frames_->back();
    if (f.after_key) {
        f.after_key = false;
        return;
    }
    assert(!f.object && "a member needs a key first");
    if (f.count++ > 0) text_out_->push_back(',');
    if (style_ == Style::Pretty) text_newline_indent();
}

void Writer::value_put(Value&& v) {
    if (frames_->empty()) {
        *value_out_ = std::move(v);
        return;
    }
    Frame& f = frames_->back();
    ++f.count;
    if (f.object) {
        assert(f.after_key && "a member needs a key first");
        f.after_key = false;
        (*f.node)[f.key] = std::move(v);
    } else {
        f.node->push_back(std::move(v));
    }
}

void Writer::begin_object() {
    if (value_mode()) {
        Value* node = nullptr;
        if (frames_->empty()) {
            *value_out_ = Value::object();
            node = value_out_;
        } else {
            Frame& f = frames_->back();
            ++f.count;
            if (f.object) {
                f.after_key = false;
                node = &((*f.node)[f.key] = Value::object());
            } else {
                f.node->push_back(Value::object());
                node = &f.node->back();
            }
        }
        frames_->push_back(Frame{node, true, 0, false, {}});
        return;
    }
    before_value();
    text_out_->push_back('{');
    frames_->push_back(Frame{nullptr, true, 0, false, {}});
}

void Writer::end_object() {
    assert(!frames_->empty() && frames_->back().object);
    const std::size_t count = frames_->back().count;
    frames_->pop_back();
    if (value_mode()) return;
    if (count > 0 && style_ == Style::Pretty) text_newline_indent();
    text_out_->push_back('}');
}

void Writer::begin_array() {
    if (value_mode()) {
        Value* node = nullptr;
        if (frames_->empty()) {
            *value_out_ = Value::array();
            node = value_out_;
        } else {
            Frame& f = frames_->back();
            ++f.count;
            if (f.object) {
                f.after_key = false;
                node = &((*f.node)[f.key] = Value::array());
            } else {
                f.node->push_back(Value::array());
                node = &f.node->back();
            }
        }
        frames_->push_back(Frame{node, false, 0, false, {}});
        return;
    }
    before_value();
    text_out_->push_back('[');
    frames_->push_back(Frame{nullptr, false, 0, false, {}});
}

void Writer::end_array() {
    assert(!frames_->empty() && !frames_->back().object);
    const std::size_t count = frames_->back().count;
    frames_->pop_back();
    if (value_mode()) return;
    if (count > 0 && style_ == Style::Pretty) text_newline_indent();
    text_out_->push_back(']');
}

void Writer::key(std::string_view k) {
    assert(!frames_->empty() && frames_->back().object);
    Frame& f = frames_->back();
    if (value_mode()) {
        f.key.assign(k);
        f.after_key = true;
        return;
    }
    if (f.count++ > 0) text_out_->push_back(',');
    if (style_ == Style::Pretty) text_newline_indent();
    append_escaped(*text_out_, k);
    text_out_->append(style_ == Style::Pretty ? ": " : ":");
    f.after_key = true;
}

void Writer::null() {
    if (value_mode()) return value_put(Value(nullptr));
    before_value();
    text_out_->append("null");
}

void Writer::boolean(bool v) {
    if (value_mode()) return value_put(Value(v));
    before_value();
    text_out_->append(v ? "true" : "false");
}

void Writer::integer(std::int64_t v) {
    if (value_mode()) return value_put(Value(v));
    before_value();
    append_signed(*text_out_, v);
}

void Writer::unsigned_integer(std::uint64_t v) {
    if (value_mode()) return value_put(Value(v));
    before_value();
    append_unsigned(*text_out_, v);
}

void Writer::number(double v) {
    if (value_mode()) return value_put(std::isfinite(v) ? Value(v) : Value(nullptr));
    before_value();
    append_number(*text_out_, v);
}

void Writer::number(float v) {
    if (value_mode()) {
        return value_put(std::isfinite(v) ? Value(static_cast<double>(v)) : Value(nullptr));
    }
    before_value();
    append_number(*text_out_, v);
}

void Writer::string(std::string_view v) {
    if (value_mode()) return value_put(Value(std::string(v)));
    before_value();
    append_escaped(*text_out_, v);
}

void Writer::value(const Value& v) {
    if (value_mode()) {
        // A non-finite float cannot come out of this writer as anything but null.
        if (v.is_number_float() && !std::isfinite(v.get<double>())) return value_put(Value(nullptr));
        return value_put(Value(v));
    }
    switch (v.type()) {
        case Value::value_t::object:
            begin_object();
            for (const auto& [k, member] : v.get_ref<const Value::object_t&>()) {
                key(k);
                value(member);
            }
            end_object();
            return;
        case Value::value_t::array:
            begin_array();
            for (const auto& e : v.get_ref<const Value::array_t&>()) value(e);
            end_array();
            return;
        case Value::value_t::string: return string(v.get_ref<const Value::string_t&>());
        case Value::value_t::boolean: return boolean(v.get<bool>());
        case Value::value_t::number_integer: return integer(v.get<std::int64_t>());
        case Value::value_t::number_unsigned: return unsigned_integer(v.get<std::uint64_t>());
        case Value::value_t::number_float: return number(v.get<double>());
        case Value::value_t::binary:
        case Value::value_t::discarded:
        case Value::value_t::null: return null();
    }
}

std::string format_number(double v) {
    std::string out;
    append_number(out, v);
    return out;
}

std::string format_number(float v) {
    std::string out;
    append_number(out, v);
    return out;
}

std::string to_text(const Value& v, Style style) {
    std::string out;
    Writer w(out, style);
    w.value(v);
    return out;
}

void write_json(Writer& w, bool v) { w.boolean(v); }
void write_json(Writer& w, std::int8_t v) { w.integer(v); }
void write_json(Writer& w, std::int16_t v) { w.integer(v); }
void write_json(Writer& w, std::int32_t v) { w.integer(v); }
void write_json(Writer& w, std::int64_t v) { w.integer(v); }
void write_json(Writer& w, std::uint8_t v) { w.unsigned_integer(v); }
void write_json(Writer& w, std::uint16_t v) { w.unsigned_integer(v); }
void write_json(Writer& w, std::uint32_t v) { w.unsigned_integer(v); }
void write_json(Writer& w, std::uint64_t v) { w.unsigned_integer(v); }
void write_json(Writer& w, float v) { w.number(v); }
void write_json(Writer& w, double v) { w.number(v); }
void write_json(Writer& w, std::string_view v) { w.string(v); }
void write_json(Writer& w, const std::string& v) { w.string(v); }
void write_json(Writer& w, const char* v) { w.string(v ? std::string_view(v) : std::string_view()); }
void write_json(Writer& w, const Value& v) { w.value(v); }

}  // namespace quorvane::json
