/*
 * Converts markers, stored selections and track groups to and from JSON. Each record has a writer
 * that puts out its keys in a fixed order and a reader driven by a table of the same keys. The
 * kind travels as a name looked up in one array, and a group's letter as a short UTF-8 text that
 * must decode to a single character. Readers assign their result only after the whole record was
 * read, so on an error the caller's object keeps its old content.
 */
#include "model/markers.h"

#include <array>

#include <nlohmann/json.hpp>

#include "base/utf8.h"
#include "json/record.h"
#include "json/writer.h"
#include "model/text_utf8.h"

namespace quorvane::model {

namespace {

// Order must match the enumerators of MarkerKind: the position is the enum value, in writing as in
// reading. Swapping two names would change the meaning of saved files.
constexpr std::array<std::string_view, 3> kKindNames = {"Marker", "Selection", "None"};

// A group letter: a string holding exactly one character.
struct Letter {
    char32_t value = 0;
};

json::Result<void> read_json(const json::Value& v, Letter& out) {
    if (!v.is_string()) return std::unexpected(json::invalid_type(v, "a character"));
    const auto& s = v.get_ref<const std::string&>();
    const auto decoded = single_scalar(s);
    // Separate from the type error above: a number is the wrong type, while a text like "ab" is
    // the right type with a bad value.
    if (!decoded) return std::unexpected(json::invalid_value(json::describe(v), "a character"));
    out.value = *decoded;
    return {};
}

// Bridges the field table, which hands over an untyped record, to the Letter reader. The record
// must be a Group, as the cast is unchecked.
struct GroupFields {
    static json::Result<void> read_letter(const json::Value& v, void* record) {
        Letter l;
        if (auto r = read_json(v, l); !r) return r;
        static_cast<Group*>(record)->letter = l.value;
        return {};
    }
};

}  // namespace

// There is no range check, so the kind must be one of the three enumerators; a value cast from
// another number would index past the array.
std::string_view name(MarkerKind kind) { return kKindNames[static_cast<std::size_t>(kind)]; }

std::string Group::letter_text() const {
    std::string text;
    base::append_utf8(text, letter);
    return text;
}

void write_json(json::Writer& w, MarkerKind v) { w.string(name(v)); }

json::Result<void> read_json(const json::Value& v, MarkerKind& out) {
    auto index = json::read_unit_variant(v, kKindNames);
    if (!index) return std::unexpected(index.error());
    // The index comes from a match in kKindNames, so the cast yields a declared enumerator:
    // "Selection" gives 1, which is MarkerKind::Selection.
    out = static_cast<MarkerKind>(*index);
    return {};
}

void write_json(json::Writer& w, const MemoryLocation& v) {
    w.begin_object();
    w.field("id", v.id);
    w.field("number", v.number);
    w.field("name", v.name);
    w.field("kind", v.kind);
    w.field("start", v.start);
    w.field("end", v.end);
    w.field("comments", v.comments);
    // Written without a test for presence, as is the track below, so the set of keys does not
    // depend on the content.
    w.field("color", v.color);
    w.field("ruler", v.ruler);
    w.field("track", v.track);
    w.end_object();
}

json::Result<void> read_json(const json::Value& v, MemoryLocation& out) {
    using json::Presence;
    static constexpr json::FieldSpec kFields[] = {
        json::field<&MemoryLocation::id>("id"),
        json::field<&MemoryLocation::number>("number"),
        json::field<&MemoryLocation::name>("name"),
        json::field<&MemoryLocation::kind>("kind"),
        json::field<&MemoryLocation::start>("start"),
        json::field<&MemoryLocation::end>("end"),
        json::field<&MemoryLocation::comments>("comments", Presence::Defaulted),
        json::field<&MemoryLocation::color>("color", Presence::Defaulted),
        json::field<&MemoryLocation::ruler>("ruler", Presence::Defaulted),
        json::field<&MemoryLocation::track>("track", Presence::Defaulted),
    };
    MemoryLocation m;
    if (auto r = json::read_record(v, m, "MemoryLocation", kFields); !r) return r;
    out = std::move(m);
    return {};
}

void write_json(json::Writer& w, const Group& v) {
    w.begin_object();
    w.field("id", v.id);
    w.field("name", v.name);
    // Goes out as text, not as the code point's number: U'a' is written as "a", the form
    // read_letter takes back.
    w.field("letter", v.letter_text());
    w.field("members", v.members);
    w.field("edit", v.edit);
    w.field("mix", v.mix);
    w.field("active", v.active);
    w.field("color", v.color);
    w.field("attributes", v.attributes);
    w.end_object();
}

json::Result<void> read_json(const json::Value& v, Group& out) {
    using json::Presence;
    // The letter has its own reader because its member is a bare char32_t, which alone does not
    // say that the JSON form is a one-character string.
    static constexpr json::FieldSpec kFields[] = {
        json::field<&Group::id>("id"),
        json::field<&Group::name>("name"),
        json::FieldSpec{"letter", Presence::Required, &GroupFields::read_letter},
        json::field<&Group::members>("members"),
        json::field<&Group::edit>("edit"),
        json::field<&Group::mix>("mix"),
        json::field<&Group::active>("active"),
        json::field<&Group::color>("color"),
        json::field<&Group::attributes>("attributes", Presence::Defaulted),
    };
    Group g;
    if (auto r = json::read_record(v, g, "Group", kFields); !r) return r;
    out = std::move(g);
    return {};
}

}  // namespace quorvane::model
