#include "json/writer.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/utf8.h"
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

// Text is written straight into the target string's storage through a raw
// pointer: the string is kept at its full capacity while writing (the tail not yet
// written is never read) and cut to the written length by finish(). Many tiny
// appends to a growing string cost more than the formatting itself.
class TextOut {
public:
    explicit TextOut(std::string& target) : target_(target) {}
    TextOut(const TextOut&) = delete;
    TextOut& operator=(const TextOut&) = delete;
    ~TextOut() { finish(); }

    void put(char c) {
        if (p_ == end_) grow(1);
        *p_++ = c;
    }
    void put(const char* data, std::size_t n) {
        if (static_cast<std::size_t>(end_ - p_) < n) grow(n);
        std::memcpy(p_, data, n);
        p_ += n;
    }
    // Room for `n` bytes written through the returned pointer; commit() with the
    // end of what was written.
    char* room(std::size_t n) {
        if (static_cast<std::size_t>(end_ - p_) < n) grow(n);
        return p_;
    }
    void commit(char* end) { p_ = end; }
    // Leaves the target holding exactly the text written so far.
    void finish() {
        if (!open_) return;
        target_.resize(static_cast<std::size_t>(p_ - target_.data()));
        open_ = false;
        p_ = end_ = nullptr;
    }

private:
    void grow(std::size_t n) {
        const std::size_t used = open_ ? static_cast<std::size_t>(p_ - target_.data()) : target_.size();
        target_.resize(used);  // a reallocation then copies only written text
        std::size_t cap = target_.capacity();
        if (cap - used < n + kMinRoom) {
            target_.reserve(std::max(cap * 2, used + n + kMinRoom));
            cap = target_.capacity();
        }
        target_.resize_and_overwrite(cap, [](char*, std::size_t k) { return k; });
        open_ = true;
        p_ = target_.data() + used;
        end_ = target_.data() + target_.size();
    }

    static constexpr std::size_t kMinRoom = 4096;
    std::string& target_;
    char* p_ = nullptr;
    char* end_ = nullptr;
    bool open_ = false;
};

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

// A JSON string literal. Bytes that are not valid UTF-8 become U+FFFD: the reader
// refuses invalid UTF-8, so writing them as they are would make the whole document
// unreadable.
void put_escaped(TextOut& out, std::string_view v) {
    const auto* s = reinterpret_cast<const unsigned char*>(v.data());
    const std::size_t n = v.size();
    out.put('"');
    std::size_t i = 0;
    while (i < n) {
        const std::size_t run = i;
        while (i < n && kPlain.plain[s[i]]) ++i;
        out.put(v.data() + run, i - run);
        if (i >= n) break;
        const unsigned char c = s[i];
        if (c >= 0x80) {
            // Each byte that does not belong to a character becomes its own U+FFFD.
            const std::size_t len = base::decode_utf8(v, i).length;
            if (len == 0) {
                out.put("\xEF\xBF\xBD", 3);
                ++i;
            } else {
                out.put(v.data() + i, len);
                i += len;
            }
            continue;
        }
        ++i;
        switch (c) {
            case '"': out.put("\\\"", 2); break;
            case '\\': out.put("\\\\", 2); break;
            case '\b': out.put("\\b", 2); break;
            case '\f': out.put("\\f", 2); break;
            case '\n': out.put("\\n", 2); break;
            case '\r': out.put("\\r", 2); break;
            case '\t': out.put("\\t", 2); break;
            default: {
                const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
                out.put(esc, 6);
            }
        }
    }
    out.put('"');
}

// A line break and the indentation of `depth` levels. Copied in fixed 16-byte
// blocks from a padded run of blanks: a variable-length copy of a few bytes
// compiles to a string instruction whose start-up cost dominates pretty output.
void put_newline_indent(TextOut& out, std::size_t depth) {
    static constexpr std::size_t kMax = 64;
    static constexpr struct Blanks {
        char text[1 + kMax * 2 + 16];
        constexpr Blanks() : text{} {
            text[0] = '\n';
            for (std::size_t i = 1; i < sizeof text; ++i) text[i] = ' ';
        }
    } blanks;
    if (depth > kMax) {
        out.put('\n');
        for (std::size_t i = 0; i < depth; ++i) out.put("  ", 2);
        return;
    }
    const std::size_t n = 1 + depth * 2;
    char* o = out.room(n + 16);
    for (std::size_t i = 0; i < n; i += 16) std::memcpy(o + i, blanks.text + i, 16);
    out.commit(o + n);
}

void put_unsigned(TextOut& out, std::uint64_t v) {
    char buf[24];
    char* e = buf + sizeof buf;
    char* p = e;
    do {
        *--p = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    out.put(p, static_cast<std::size_t>(e - p));
}

void put_signed(TextOut& out, std::int64_t v) {
    if (v < 0) {
        out.put('-');
        put_unsigned(out, std::uint64_t{0} - static_cast<std::uint64_t>(v));
    } else {
        put_unsigned(out, static_cast<std::uint64_t>(v));
    }
}

template <class F>
void put_number(TextOut& out, F v) {
    out.commit(write_number(out.room(kNumberRoom), v));
}

// The text of a JSON value whose first line is at `depth` (the fast path of
// Writer::value and to_text: no frame bookkeeping per node).
void put_value(TextOut& out, const Value& v, bool pretty, std::size_t depth) {
    switch (v.type()) {
        case Value::value_t::object: {
            const auto& members = *v.get_ptr<const Value::object_t*>();
            if (members.empty()) {
                out.put("{}", 2);
                return;
            }
            out.put('{');
            bool first = true;
            for (const auto& [k, member] : members) {
                if (!first) out.put(',');
                first = false;
                if (pretty) put_newline_indent(out, depth + 1);
                put_escaped(out, k);
                if (pretty) {
                    out.put(": ", 2);
                } else {
                    out.put(':');
                }
                put_value(out, member, pretty, depth + 1);
            }
            if (pretty) put_newline_indent(out, depth);
            out.put('}');
            return;
        }
        case Value::value_t::array: {
            const auto& items = *v.get_ptr<const Value::array_t*>();
            if (items.empty()) {
                out.put("[]", 2);
                return;
            }
            out.put('[');
            bool first = true;
            for (const auto& item : items) {
                if (!first) out.put(',');
                first = false;
                if (pretty) put_newline_indent(out, depth + 1);
                put_value(out, item, pretty, depth + 1);
            }
            if (pretty) put_newline_indent(out, depth);
            out.put(']');
            return;
        }
        case Value::value_t::string: put_escaped(out, *v.get_ptr<const Value::string_t*>()); return;
        case Value::value_t::boolean:
            if (*v.get_ptr<const bool*>()) {
                out.put("true", 4);
            } else {
                out.put("false", 5);
            }
            return;
        case Value::value_t::number_integer: put_signed(out, *v.get_ptr<const std::int64_t*>()); return;
        case Value::value_t::number_unsigned: put_unsigned(out, *v.get_ptr<const std::uint64_t*>()); return;
        case Value::value_t::number_float: put_number(out, *v.get_ptr<const double*>()); return;
        case Value::value_t::binary:
        case Value::value_t::discarded:
        case Value::value_t::null: out.put("null", 4); return;
    }
}

// A non-finite number cannot come out of this writer as anything but null, in
// value mode as in text.
void null_non_finite(Value& v) {
    switch (v.type()) {
        case Value::value_t::number_float:
            if (!std::isfinite(*v.get_ptr<const double*>())) v = nullptr;
            return;
        case Value::value_t::array:
            for (auto& item : *v.get_ptr<Value::array_t*>()) null_non_finite(item);
            return;
        case Value::value_t::object:
            for (auto& [k, member] : *v.get_ptr<Value::object_t*>()) null_non_finite(member);
            return;
        default: return;
    }
}

}  // namespace

struct Writer::TextBuffer : TextOut {
    using TextOut::TextOut;
};

Writer::Writer(std::string& out, Style style)
    : text_out_(&out), style_(style), frames_(new std::vector<Frame>()), text_(new TextBuffer(out)) {
    frames_->reserve(16);
}

Writer::Writer(Value& out) : value_out_(&out), frames_(new std::vector<Frame>()) { frames_->reserve(16); }

Writer::~Writer() {
    delete text_;  // leaves `out` holding what was written
    delete frames_;
}

void Writer::flush_if_complete() {
    if (frames_->empty()) text_->finish();
}

void Writer::text_newline_indent() { put_newline_indent(*text_, frames_->size()); }

// Text mode: the separator and line break before a value (none after a key).
void Writer::before_value() {
    if (frames_->empty()) return;
    Frame& f = frames_->back();
    if (f.after_key) {
        f.after_key = false;
        return;
    }
    assert(!f.object && "a member needs a key first");
    if (f.count++ > 0) text_->put(',');
    if (style_ == Style::Pretty) text_newline_indent();
}

// Value mode: stores `v` where the next value goes and gives its place.
Value* Writer::place(Value&& v) {
    if (frames_->empty()) {
        *value_out_ = std::move(v);
        return value_out_;
    }
    Frame& f = frames_->back();
    ++f.count;
    if (!f.object) {
        f.node->push_back(std::move(v));
        return &f.node->back();
    }
    f.after_key = false;
    return &((*f.node)[f.key] = std::move(v));
}

void Writer::value_put(Value&& v) {
    assert((frames_->empty() || !frames_->back().object || frames_->back().after_key) &&
           "a member needs a key first");
    place(std::move(v));
}

void Writer::begin_container(bool object) {
    if (value_mode()) {
        Value* node = place(object ? Value::object() : Value::array());
        frames_->push_back(Frame{node, object, 0, false, {}});
        return;
    }
    before_value();
    text_->put(object ? '{' : '[');
    frames_->push_back(Frame{nullptr, object, 0, false, {}});
}

void Writer::end_container(bool object) {
    assert(!frames_->empty() && frames_->back().object == object);
    const std::size_t count = frames_->back().count;
    frames_->pop_back();
    if (value_mode()) return;
    if (count > 0 && style_ == Style::Pretty) text_newline_indent();
    text_->put(object ? '}' : ']');
    flush_if_complete();
}

void Writer::begin_object() { begin_container(true); }
void Writer::end_object() { end_container(true); }
void Writer::begin_array() { begin_container(false); }
void Writer::end_array() { end_container(false); }

void Writer::key(std::string_view k) {
    assert(!frames_->empty() && frames_->back().object);
    Frame& f = frames_->back();
    if (value_mode()) {
        f.key.assign(k);
        f.after_key = true;
        return;
    }
    if (f.count++ > 0) text_->put(',');
    if (style_ == Style::Pretty) text_newline_indent();
    put_escaped(*text_, k);
    if (style_ == Style::Pretty) {
        text_->put(": ", 2);
    } else {
        text_->put(':');
    }
    f.after_key = true;
}

void Writer::null() {
    if (value_mode()) return value_put(Value(nullptr));
    before_value();
    text_->put("null", 4);
    flush_if_complete();
}

void Writer::boolean(bool v) {
    if (value_mode()) return value_put(Value(v));
    before_value();
    if (v) {
        text_->put("true", 4);
    } else {
        text_->put("false", 5);
    }
    flush_if_complete();
}

void Writer::integer(std::int64_t v) {
    if (value_mode()) return value_put(Value(v));
    before_value();
    put_signed(*text_, v);
    flush_if_complete();
}

void Writer::unsigned_integer(std::uint64_t v) {
    if (value_mode()) return value_put(Value(v));
    before_value();
    put_unsigned(*text_, v);
    flush_if_complete();
}

void Writer::number(double v) {
    if (value_mode()) return value_put(std::isfinite(v) ? Value(v) : Value(nullptr));
    before_value();
    put_number(*text_, v);
    flush_if_complete();
}

void Writer::number(float v) {
    if (value_mode()) {
        return value_put(std::isfinite(v) ? Value(static_cast<double>(v)) : Value(nullptr));
    }
    before_value();
    put_number(*text_, v);
    flush_if_complete();
}

void Writer::string(std::string_view v) {
    if (value_mode()) return value_put(Value(std::string(v)));
    before_value();
    put_escaped(*text_, v);
    flush_if_complete();
}

void Writer::value(const Value& v) {
    if (value_mode()) {
        Value copy(v);
        null_non_finite(copy);
        return value_put(std::move(copy));
    }
    before_value();
    put_value(*text_, v, style_ == Style::Pretty, frames_->size());
    flush_if_complete();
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
    {
        TextOut text(out);
        put_value(text, v, style == Style::Pretty, 0);
    }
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
