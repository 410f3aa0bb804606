/*
 * Puts sequences in canonical order, merges duplicate notes and controller events, and converts
 * the types to and from JSON. Duplicate removal does its own sorting, so it accepts lists in any
 * order. The writers and the readers' field tables share the same key names and have to change
 * together. Each reader fills a local value and assigns `out` only after success, so a failed read
 * leaves the target untouched.
 */
#include "midi/sequence.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <tuple>

#include <nlohmann/json.hpp>

#include "json/record.h"
#include "json/writer.h"

namespace quorvane::midi {

namespace {

// Function objects rather than functions so the sorts inline the comparison.
constexpr auto note_order = [](const Note& a, const Note& b) {
    // release_velocity takes no part, so notes that differ only there count as equal and keep
    // their relative order under the stable sort.
    return std::tie(a.start, a.pitch, a.channel, a.length, a.velocity) <
           std::tie(b.start, b.pitch, b.channel, b.length, b.velocity);
};

// Only the tick counts. Events of one tick keep their list order, which matters where one prepares
// the next, such as a bank select before a program change.
constexpr auto ctrl_order = [](const CtrlEvent& a, const CtrlEvent& b) { return a.tick < b.tick; };

}  // namespace

void Sequence::sort() {
    // A list already in order stays as it is under a stable sort; files and
    // earlier edits usually leave it so, and the check is linear.
    if (!std::is_sorted(notes.begin(), notes.end(), note_order)) {
        std::stable_sort(notes.begin(), notes.end(), note_order);
    }
    if (!std::is_sorted(ctrls.begin(), ctrls.end(), ctrl_order)) {
        std::stable_sort(ctrls.begin(), ctrls.end(), ctrl_order);
    }
}

std::size_t Sequence::remove_duplicates() {
    const std::size_t before = notes.size() + ctrls.size();

    // Longest first within one (start, pitch, channel) so the survivor is the
    // longest, and the earliest among equally long ones.
    std::stable_sort(notes.begin(), notes.end(), [](const Note& a, const Note& b) {
        if (a.start != b.start) return a.start < b.start;
        if (a.pitch != b.pitch) return a.pitch < b.pitch;
        if (a.channel != b.channel) return a.channel < b.channel;
        return a.length > b.length;
    });
    // std::unique keeps the first of each group, which the sort above made the longest. Velocities
    // are not compared, so the survivor's own velocity stays and those of the others are lost.
    auto note_end = std::unique(notes.begin(), notes.end(), [](const Note& kept, const Note& n) {
        return kept.start == n.start && kept.pitch == n.pitch && kept.channel == n.channel;
    });
    notes.erase(note_end, notes.end());

    // The sort must be stable: which of two values at one tick is the later one is known only from
    // their list order.
    std::stable_sort(ctrls.begin(), ctrls.end(), ctrl_order);
    std::vector<CtrlEvent> kept;
    kept.reserve(ctrls.size());
    std::size_t tick_begin = 0;  // first kept event of the current tick
    for (const CtrlEvent& e : ctrls) {
        if (kept.empty() || kept.back().tick != e.tick) tick_begin = kept.size();
        bool merged = false;
        // Searches back through the kept events of this tick only. For Cc 7 = 10, Program = 5, Cc
        // 7 = 90 at one tick, the third event finds the first and overwrites it, leaving Cc 7 =
        // 90, Program = 5.
        for (std::size_t i = kept.size(); i > tick_begin; --i) {
            CtrlEvent& k = kept[i - 1];
            if (k.channel == e.channel && k.kind == e.kind) {
                // The later value wins, at the place of the first event.
                k = e;
                merged = true;
                break;
            }
        }
        if (!merged) kept.push_back(e);
    }
    ctrls = std::move(kept);

    // Both lists are already in order here: no two notes still share start, pitch and channel, so
    // length no longer decides. The call therefore costs just its linear checks.
    sort();
    return before - (notes.size() + ctrls.size());
}

// ---- JSON ----------------------------------------------------------------------

namespace {

// Indexed by the numeric value of CtrlKind::Type when writing, and searched for that value when
// reading. The names must stay in the order of the enumerators, or kinds would be swapped without
// an error.
constexpr std::array<std::string_view, 5> kKindNames = {"Cc", "PitchBend", "ChannelPressure", "PolyPressure",
                                                        "Program"};

}  // namespace

void write_json(json::Writer& w, const Note& v) {
    w.begin_object();
    w.field("pitch", v.pitch);
    w.field("velocity", v.velocity);
    w.field("release_velocity", v.release_velocity);
    w.field("channel", v.channel);
    w.field("start", v.start);
    w.field("length", v.length);
    w.end_object();
}

void write_json(json::Writer& w, const CtrlKind& v) {
    const std::string_view name = kKindNames[static_cast<std::size_t>(v.type)];
    // Kinds without a number become a bare string; a leftover `number` in them is not written, in
    // line with their equality, which ignores it.
    if (!v.has_number()) {
        w.string(name);
        return;
    }
    w.begin_object();
    w.field(name, v.number);
    w.end_object();
}

void write_json(json::Writer& w, const CtrlEvent& v) {
    w.begin_object();
    w.field("tick", v.tick);
    w.field("channel", v.channel);
    w.field("kind", v.kind);
    w.field("value", v.value);
    w.end_object();
}

void write_json(json::Writer& w, const Sequence& v) {
    w.begin_object();
    w.field("notes", v.notes);
    w.field("ctrls", v.ctrls);
    w.end_object();
}

json::Result<void> read_json(const json::Value& v, Note& out) {
    // The entries follow the declaration order of the struct, since a record may also arrive as an
    // array of its values.
    static constexpr json::FieldSpec fields[] = {
        json::field<&Note::pitch>("pitch"),
        json::field<&Note::velocity>("velocity"),
        json::field<&Note::release_velocity>("release_velocity"),
        json::field<&Note::channel>("channel"),
        json::field<&Note::start>("start"),
        json::field<&Note::length>("length"),
    };
    Note n;
    if (auto r = json::read_record(v, n, "Note", fields); !r) return r;
    out = n;
    return {};
}

json::Result<void> read_json(const json::Value& v, CtrlKind& out) {
    auto ref = json::read_variant(v);
    if (!ref) return std::unexpected(ref.error());
    auto index = json::find_variant(ref->name, kKindNames);
    if (!index) return std::unexpected(index.error());
    // The cast is valid because the index comes from a search in kKindNames, which has one name
    // per enumerator.
    CtrlKind kind{static_cast<CtrlKind::Type>(*index), 0};
    if (kind.has_number()) {
        // The controller or note number is required: a bare name is refused.
        auto data = json::variant_data(*ref);
        if (!data) return std::unexpected(data.error());
        if (auto r = json::read_json(**data, kind.number); !r) return r;
    } else if (ref->data != nullptr && !json::is_null(*ref->data)) {
        return std::unexpected(json::invalid_type(*ref->data, "unit variant"));
    }
    out = kind;
    return {};
}

json::Result<void> read_json(const json::Value& v, CtrlEvent& out) {
    static constexpr json::FieldSpec fields[] = {
        json::field<&CtrlEvent::tick>("tick"),
        json::field<&CtrlEvent::channel>("channel"),
        json::field<&CtrlEvent::kind>("kind"),
        json::field<&CtrlEvent::value>("value"),
    };
    CtrlEvent e;
    if (auto r = json::read_record(v, e, "CtrlEvent", fields); !r) return r;
    out = e;
    return {};
}

json::Result<void> read_json(const json::Value& v, Sequence& out) {
    static constexpr json::FieldSpec fields[] = {
        json::field<&Sequence::notes>("notes"),
        json::field<&Sequence::ctrls>("ctrls"),
    };
    Sequence s;
    if (auto r = json::read_record(v, s, "Sequence", fields); !r) return r;
    // Moved, so that the two lists change owner without copying their elements.
    out = std::move(s);
    return {};
}

}  // namespace quorvane::midi
