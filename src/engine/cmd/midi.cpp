// MIDI: note-level editing of MIDI clips and new MIDI clips. Notes are
// addressed by their index in the clip's sorted list, so every change answers
// the index or count the caller needs next. Every refusal is decided on the
// session as it stands, before it is taken for change, so a refused command
// leaves the revision where it was.
#include "engine/cmd/midi.h"

#include <algorithm>
#include <set>

#include <nlohmann/json.hpp>

#include "base/numeric.h"
#include "engine/cmd/notes.h"
#include "engine/cmd/params.h"
#include "engine/edit_ops.h"
#include "engine/engine.h"
#include "engine/session_access.h"
#include "time/grid.h"

namespace quorvane::engine::cmd::midi {

namespace {

using notes::integer;
using notes::rounded;
using notes::whole;

// The clamp runs in 64 bits before the narrowing, so a pitch of 300 becomes 127 rather than
// wrapping to 44. Both bounds must themselves fit a byte, with lo not above hi.
std::uint8_t byte_in(std::int64_t v, std::int64_t lo, std::int64_t hi) {
    return static_cast<std::uint8_t>(std::clamp<std::int64_t>(v, lo, hi));
}

// Checks only that the id was given. Whether such a clip exists, and holds MIDI, is left to the
// caller's own lookup.
Read<model::ClipId> clip_required(std::string_view id, const json::Value& params) {
    auto clip = whole(params, "clip");
    if (!clip) return std::unexpected(bad(id, "`clip` id required"));
    return model::ClipId{*clip};
}

// The MIDI clip the note commands edit: "no such clip" or "not a MIDI clip".
Read<const model::Clip*> existing_midi_clip(const Engine& engine, std::string_view id, model::ClipId clip) {
    // The lookup goes through the read-only session, so the note commands can refuse here before
    // sequence_mut() takes the session for change.
    auto hit = find_clip(engine.session(), clip);
    if (!hit) return std::unexpected(bad(id, "no such clip"));
    if (hit->second->content.midi() == nullptr) return std::unexpected(bad(id, "not a MIDI clip"));
    return hit->second;
}

// The sequence of a clip found before, for writing.
::quorvane::midi::Sequence& sequence_mut(Engine& engine, model::ClipId clip) {
    // Neither the lookup nor midi() is tested for null here: a caller must first have had
    // existing_midi_clip() succeed for the same id, with no change to the session in between.
    return find_clip_mut(engine.session_mut(), clip)->content.midi()->sequence.mut();
}

// The non-negative integers of "indices"; anything else is skipped.
std::vector<std::uint64_t> indices(const json::Value& params) {
    std::vector<std::uint64_t> out;
    if (!params.is_object()) return out;
    auto it = params.find("indices");
    if (it == params.end() || !it->is_array()) return out;
    for (const auto& element : *it) {
        // Parsed JSON holds non-negative integers as unsigned; the second branch takes those
        // stored as signed, as when a value was built from an int. So 3 is kept either way, while
        // -1, 2.0 and "3" are passed over.
        if (element.is_number_unsigned()) {
            out.push_back(element.get<std::uint64_t>());
        } else if (element.is_number_integer() && element.get<std::int64_t>() >= 0) {
            out.push_back(static_cast<std::uint64_t>(element.get<std::int64_t>()));
        }
    }
    return out;
}

CommandResult list_notes(Engine& engine, std::string_view id, const json::Value& params) {
    auto clip = clip_required(id, params);
    if (!clip) return std::unexpected(clip.error());
    const model::Clip* found = notes::midi_clip(engine.session(), *clip);
    if (found == nullptr) return std::unexpected(bad(id, "not a MIDI clip"));
    json::Value list = json::Value::array();
    // Notes are listed in sequence order, so a note's place in this array is the index that the
    // edit, delete and move commands take.
    for (const auto& note : found->content.midi()->sequence->notes) list.push_back(notes::note_json(note));
    json::Value out = json::Value::object();
    out["notes"] = std::move(list);
    return out;
}

// Makes an empty MIDI clip on the first target track only; further targets are ignored. The clip
// spans the given range, or a whole bar when that range is empty.
CommandResult new_clip(Engine& engine, std::string_view id, const json::Value& params) {
    auto tracks = tracks_required(engine, id, params);
    if (!tracks) return std::unexpected(tracks.error());
    const model::Track* track = find_track(engine.session(), tracks->front());
    if (track == nullptr || (track->kind != model::TrackKind::Midi && track->kind != model::TrackKind::Instrument))
        return std::unexpected(bad(id, "not a MIDI or instrument track"));
    auto range = range_param(engine, id, params);
    if (!range) return std::unexpected(range.error());
    time::Range span = *range;
    // An empty or reversed range becomes the bar around its start. In 4/4 at 120 bpm from zero and
    // 48000 Hz a bar is 96000 samples, so a start of 100000 gives the span 96000 to 192000.
    if (span.end <= span.start) {
        const auto& session = engine.session();
        const time::GridValue bar{time::GridValue::Note{time::NoteValue::Bar, false, false}};
        const auto rate = sample_rate_of(session);
        span.start = bar.line_at_or_before(span.start, rate, tempo_of(session), frame_rate_of(session));
        span.end = bar.next_line(span.start, rate, tempo_of(session), frame_rate_of(session));
    }
    // Id and name are copied out first, so nothing below uses the pointer into the read-only
    // session once the session is taken for change.
    const model::TrackId target = track->id;
    std::string name = track->name;

    auto& session = engine.session_mut();
    model::Clip clip = model::Clip::midi(std::move(name), base::sat_sub(span.end, span.start), {});
    clip.id = model::ClipId{session.alloc_id()};
    clip.start = span.start;
    // Kept for the answer because the clip is moved into land_clip() below.
    const model::ClipId made = clip.id;
    if (auto landed = edit::land_clip(session, target, std::move(clip)); !landed)
        return std::unexpected(edit::refused(landed.error()));

    json::Value out = json::Value::object();
    out["clip"] = made.value;
    out["start"] = span.start;
    out["end"] = span.end;
    return out;
}

// Every field of the new note has a default, so only the clip id is required. Out-of-range values
// are pulled to the nearest limit instead of being refused.
CommandResult add_note(Engine& engine, std::string_view id, const json::Value& params) {
    auto clip = clip_required(id, params);
    if (!clip) return std::unexpected(clip.error());
    ::quorvane::midi::Note note;
    note.pitch = byte_in(rounded(params, "pitch").value_or(60), 0, 127);
    // The lowest velocity is 1 because MIDI treats a note-on with velocity 0 as a note-off.
    note.velocity = byte_in(rounded(params, "velocity").value_or(100), 1, 127);
    note.channel = byte_in(rounded(params, "channel").value_or(0), 0, 15);
    note.release_velocity = 64;
    note.start = std::max<std::int64_t>(rounded(params, "start_ticks").value_or(0), 0);
    note.length = std::max<std::int64_t>(rounded(params, "length_ticks").value_or(480), 1);
    if (auto found = existing_midi_clip(engine, id, *clip); !found) return std::unexpected(found.error());

    auto& sequence = sequence_mut(engine, *clip);
    sequence.notes.push_back(note);
    // Sorting can carry the new note away from the end, so its index is looked up afterwards
    // instead of being taken as size - 1.
    sequence.sort();
    json::Value out = json::Value::object();
    out["index"] = notes::index_of(sequence, note);
    out["notes"] = sequence.notes.size();
    return out;
}

CommandResult edit_note(Engine& engine, std::string_view id, const json::Value& params) {
    auto clip = clip_required(id, params);
    if (!clip) return std::unexpected(clip.error());
    auto index = whole(params, "index");
    if (!index) return std::unexpected(bad(id, "`index` required"));
    auto found = existing_midi_clip(engine, id, *clip);
    if (!found) return std::unexpected(found.error());
    // Must hold before the unchecked notes[*index] below. In a clip without notes it refuses every
    // index.
    if (*index >= (*found)->content.midi()->sequence->notes.size()) return std::unexpected(bad(id, "index out of range"));

    auto& sequence = sequence_mut(engine, *clip);
    ::quorvane::midi::Note& note = sequence.notes[*index];
    // Only integers count here: a float leaves its field as it is.
    if (auto v = integer(params, "pitch")) note.pitch = byte_in(*v, 0, 127);
    // A negative start becomes 0, and a length below 1 becomes 1, so the edited note keeps a
    // positive length.
    if (auto v = integer(params, "start_ticks")) note.start = std::max<std::int64_t>(*v, 0);
    if (auto v = integer(params, "length_ticks")) note.length = std::max<std::int64_t>(*v, 1);
    if (auto v = integer(params, "velocity")) note.velocity = byte_in(*v, 1, 127);
    // `note` refers to a slot in the list, and after sort() that slot may hold another note. The
    // copy keeps the edited values for the answer and for finding the new index.
    const ::quorvane::midi::Note edited = note;
    sequence.sort();
    json::Value out = json::Value::object();
    out["note"] = notes::note_json(edited);
    out["index"] = notes::index_of(sequence, edited);
    return out;
}

CommandResult delete_notes(Engine& engine, std::string_view id, const json::Value& params) {
    auto clip = clip_required(id, params);
    if (!clip) return std::unexpected(clip.error());
    const auto listed = indices(params);
    if (auto found = existing_midi_clip(engine, id, *clip); !found) return std::unexpected(found.error());

    auto& list = sequence_mut(engine, *clip).notes;
    // The indices mean positions before anything is removed. The set makes a repeated index
    // harmless and the lookup per note quick.
    const std::set<std::uint64_t> doomed(listed.begin(), listed.end());
    std::size_t position = 0;
    // The counter is captured by reference, so copies of the predicate share it, and it relies on
    // notes being visited in order. With indices 0 and 2 on four notes, the second and fourth
    // remain in their old order, so no sort is needed. An index past the end matches nothing and
    // is not counted.
    const auto kept = std::remove_if(list.begin(), list.end(),
                                     [&](const ::quorvane::midi::Note&) { return doomed.contains(position++); });
    const auto deleted = static_cast<std::size_t>(list.end() - kept);
    list.erase(kept, list.end());
    json::Value out = json::Value::object();
    out["deleted"] = deleted;
    return out;
}

CommandResult move_notes(Engine& engine, std::string_view id, const json::Value& params) {
    auto clip = clip_required(id, params);
    if (!clip) return std::unexpected(clip.error());
    const auto listed = indices(params);
    const std::int64_t ticks = rounded(params, "ticks").value_or(0);
    const std::int64_t semitones = rounded(params, "semitones").value_or(0);
    if (auto found = existing_midi_clip(engine, id, *clip); !found) return std::unexpected(found.error());

    auto& sequence = sequence_mut(engine, *clip);
    // A note listed twice moves once.
    const std::set<std::uint64_t> chosen(listed.begin(), listed.end());
    // The set runs upward, so the first index past the end means the rest are too, and the loop
    // can stop.
    for (std::uint64_t i : chosen) {
        if (i >= sequence.notes.size()) break;
        auto& note = sequence.notes[i];
        // The sum saturates before it is clamped, so a huge shift cannot wrap around. Each note is
        // limited by itself: starts 100 and 200 moved by -240 both land on 0. Likewise pitch 120
        // raised by 12 stops at 127.
        note.start = std::max<std::int64_t>(base::sat_add(note.start, ticks), 0);
        note.pitch = byte_in(base::sat_add(note.pitch, semitones), 0, 127);
    }
    // Sorted only after the loop; sorting between moves would make the remaining indices point at
    // other notes.
    sequence.sort();
    json::Value out = json::Value::object();
    out["moved"] = listed.size();
    return out;
}

}  // namespace

std::span<const Binding> handlers() {
    // Static storage keeps the returned span valid after the function ends.
    static constexpr Binding list[] = {
        {"midi.notes", list_notes},
        {"midi.new_clip", new_clip},
        {"midi.note_add", add_note},
        {"midi.note_edit", edit_note},
        {"midi.note_delete", delete_notes},
        {"midi.notes_move", move_notes},
    };
    return list;
}

}  // namespace quorvane::engine::cmd::midi
