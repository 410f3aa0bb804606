// The event operations on notes: selecting or splitting notes by pitch,
// naming the chord of each bar, entering notes step by step, and turning
// captured notes into a clip whose unquantized performance is kept.
#include <algorithm>
#include <array>
#include <map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/numeric.h"
#include "engine/cmd/event_more/event_more.h"
#include "engine/cmd/notes.h"
#include "engine/edit_ops.h"
#include "engine/engine.h"
#include "engine/session_access.h"
#include "midi/ops.h"

namespace quorvane::engine::cmd::event_more {

namespace {

using notes::rounded;

// Further entries of `pitches` are left unread once this many usable ones have been taken; the
// call still succeeds.
constexpr std::size_t kMostPitchesPerStep = 16;
// Notes past this count are dropped without an error, and `recorded` in the answer then reports
// the number kept.
constexpr std::size_t kMostRecordedNotes = 100000;
// Counts named chords, not bars: a bar that yields no chord does not use up the allowance.
constexpr std::size_t kMostChords = 2000;
// Without randomisation the quantizer never draws from it.
constexpr std::uint64_t kSeed = 0x5eed50dc4af70001ull;

// The fallback goes through the clamp as well, so the result lies in lo..hi whatever the caller
// sent. A velocity of 0 read with 1..127 becomes 1, and a pitch of 200 read with 0..127 becomes
// 127.
std::int64_t setting(const json::Value& params, std::string_view key, std::int64_t fallback, std::int64_t lo,
                     std::int64_t hi) {
    return std::clamp<std::int64_t>(rounded(params, key).value_or(fallback), lo, hi);
}

bool is_midi_track(const model::Track& track) {
    return track.kind == model::TrackKind::Midi || track.kind == model::TrackKind::Instrument;
}

// The tempo map gives a fractional sample position, which is rounded here. Going from samples to
// ticks and back can therefore land beside the starting sample.
std::int64_t sample_of(const model::Session& session, time::Tick tick) {
    return base::saturating_round(tempo_of(session).ticks_to_samples(tick, sample_rate_of(session)));
}

time::Tick tick_of(const model::Session& session, std::int64_t position) {
    return tempo_of(session).samples_to_ticks(position, sample_rate_of(session));
}

// Null for an unknown track and for a track without an active playlist, so callers must test the
// result before writing.
model::Playlist* playlist_mut(model::Session& session, model::TrackId id) {
    auto* handle = session.tracks.find_mut(id);
    return handle == nullptr ? nullptr : handle->mut().active_mut();
}

// The pointer reaches into playlist.clips and holds only until that list is changed; look the clip
// up again by id after adding or removing clips.
model::Clip* clip_on(model::Playlist& playlist, model::ClipId id) {
    for (auto& clip : playlist.clips)
        if (clip.id == id) return &clip;
    return nullptr;
}

// ---- Chords ---------------------------------------------------------------------------

constexpr std::array<std::string_view, 12> kNoteNames = {"C",  "C#", "D",  "Eb", "E",  "F",
                                                         "F#", "G",  "Ab", "A",  "Bb", "B"};

// Intervals are semitones above the root. Triads fill the fourth slot with 0, and `count` keeps
// that slot from being read, which would otherwise weigh the root twice.
struct ChordRow {
    std::string_view suffix;
    std::array<int, 4> intervals;
    std::size_t count;
};

// Some rows cover the same pitch classes from different roots, and then the bass decides. C, E, G
// and A held equally long give "C6" over a C and "Am7" over an A; over an E both score the same,
// the lower root wins and the name is "C6/E". Reordering rows changes how ties within one root
// fall.
constexpr ChordRow kChords[] = {
    {"", {0, 4, 7, 0}, 3},      {"m", {0, 3, 7, 0}, 3},     {"dim", {0, 3, 6, 0}, 3},
    {"aug", {0, 4, 8, 0}, 3},   {"sus2", {0, 2, 7, 0}, 3},  {"sus4", {0, 5, 7, 0}, 3},
    {"7", {0, 4, 7, 10}, 4},    {"maj7", {0, 4, 7, 11}, 4}, {"m7", {0, 3, 7, 10}, 4},
    {"m7b5", {0, 3, 6, 10}, 4}, {"6", {0, 4, 7, 9}, 4},     {"m6", {0, 3, 7, 9}, 4},
};

// Positions are session ticks, not clip ticks, and `end` is exclusive and already cut to the end
// of the clip.
struct Sounding {
    time::Tick start = 0;
    time::Tick end = 0;
    std::uint8_t pitch = 0;
};

// The best-scoring chord of the weights, or none with fewer than three
// pitch classes. Equal scores keep the lower root, then the earlier row.
std::optional<std::string> chord_name(const std::array<double, 12>& weight, int bass) {
    int classes = 0;
    double top = 0.0;
    double total = 0.0;
    for (double w : weight) {
        if (w > 0.0) ++classes;
        top = std::max(top, w);
        total += w;
    }
    // Passing this test also means that `top` is above zero, so the penalties below, which are
    // scaled by it, have an effect.
    if (classes < 3) return std::nullopt;
    double best = 0.0;
    int best_root = -1;
    const ChordRow* best_row = nullptr;
    for (int root = 0; root < 12; ++root) {
        for (const auto& row : kChords) {
            double in = 0.0;
            int missing = 0;
            for (std::size_t i = 0; i < row.count; ++i) {
                const double w = weight[static_cast<std::size_t>((root + row.intervals[i]) % 12)];
                in += w;
                if (w == 0.0) ++missing;
            }
            // Weight inside the chord counts for it and weight outside against it. Each absent
            // chord tone costs 0.6 of the heaviest class, and each tone of the row 0.01 of it,
            // which leans towards smaller chords. With C, E and G at 480 each, "C" scores 1440 -
            // 14.4 = 1425.6, while "C7" lacks its Bb and scores 1440 - 288 - 19.2 = 1132.8.
            double score = in - (total - in) - 0.6 * top * missing - 0.01 * top * static_cast<double>(row.count);
            // A small push towards root position: enough to settle near ties, but less than the
            // price of one missing tone.
            if (root == bass) score += 0.1 * top;
            // The null test admits the first candidate even with a negative score. The strict
            // comparison is what keeps the earlier candidate on a tie, so >= would reverse the tie
            // rule.
            if (best_row == nullptr || score > best) {
                best = score;
                best_root = root;
                best_row = &row;
            }
        }
    }
    std::string name = fmt::format("{}{}", kNoteNames[static_cast<std::size_t>(best_root)], best_row->suffix);
    // Slash form for an inversion: a C major chord whose lowest note is E becomes "C/E".
    if (bass != best_root) name += fmt::format("/{}", kNoteNames[static_cast<std::size_t>(bass)]);
    return name;
}

}  // namespace

// Both actions divide each clip's notes by pitch and count the matches. "select" stops there;
// "split" leaves the other notes in the source clip and puts the matches into a new clip at the
// same position, on a new MIDI track shared by the clips of one source track.
CommandResult select_split(Engine& engine, std::string_view id, const json::Value& params) {
    const auto from = setting(params, "pitch_from", 0, 0, 127);
    const auto to = setting(params, "pitch_to", 127, 0, 127);
    // The bounds may come in either order: 72 to 60 means the same inclusive range as 60 to 72.
    const auto low = static_cast<std::uint8_t>(std::min(from, to));
    const auto high = static_cast<std::uint8_t>(std::max(from, to));
    bool split = false;
    // find on anything but an object finds nothing.
    if (auto it = params.find("action"); it != params.end() && it->is_string()) {
        const auto& action = it->get_ref<const std::string&>();
        if (action == "split") {
            split = true;
        } else if (action != "select") {
            // Refused before session_mut is reached, so a misspelt action changes nothing. An
            // action that is not a string is passed over and counts as "select".
            return std::unexpected(bad(id, fmt::format("unknown action `{}`", action)));
        }
    }
    const auto clips = midi_clip_ids(engine, params);
    if (clips.empty()) return std::unexpected(bad(id, "select MIDI clips"));

    auto& session = engine.session_mut();
    std::size_t matched = 0;
    std::map<std::uint64_t, model::TrackId> made;  // by source track id, so listed in that order
    // Found in one pass. The tracks of the clips a split takes notes from are
    // cloned first, so every pointer below reads what the loop wrote before
    // (an id given twice splits nothing the second time); the tracks the
    // split adds hold only new clips.
    std::vector<model::ClipId> ids;
    // `ids`, `places`, `written`, `writable` and `at` all run parallel to `clips`; the loops below
    // rely on one index meaning the same clip in each.
    for (const auto& listed : clips) ids.push_back(listed.second);
    const auto places = clip_places(session, ids);
    // Narrowed to the clips that will really lose notes, so that clips_mut is not asked for tracks
    // that are only read. For "select" every place is cleared.
    auto written = places;
    for (auto& place : written) {
        if (!place) continue;
        const auto* midi = clip_at(session, *place).content.midi();
        if (!split || midi == nullptr ||
            ::quorvane::midi::ops::split_notes(midi->sequence->notes, low, high).first.empty())
            place.reset();
    }
    const auto writable = clips_mut(session, written);
    std::vector<const model::Clip*> at(ids.size(), nullptr);
    // Taken after clips_mut, because a pointer fetched before the cloning would go on showing the
    // old notes. Places come from the full list here, since clips that are only counted need
    // reading too.
    for (std::size_t i = 0; i < ids.size(); ++i)
        if (places[i]) at[i] = &clip_at(session, *places[i]);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const model::TrackId track = clips[i].first;
        const model::Clip* found = at[i];
        if (found == nullptr || found->content.midi() == nullptr) continue;
        auto [inside, rest] = ::quorvane::midi::ops::split_notes(found->content.midi()->sequence->notes, low, high);
        matched += inside.size();
        if (!split || inside.empty()) continue;

        // Only the first split of a clip finds notes, and its track was cloned above.
        model::Clip* source = writable[i];
        // The source keeps what lies outside the range. This write also makes a repeated id find
        // an empty `inside` on its second turn.
        source->content.midi()->sequence.mut().notes = std::move(rest);
        // Held by value because add_track and place_clip change the session, after which `source`
        // should not be relied on. Its notes are already the reduced ones; only the clip's other
        // properties are taken from it.
        const model::Clip original = *source;
        auto dest = made.find(track.value);
        if (dest == made.end()) {
            const model::Track* from_track = find_track(session, track);
            const std::string name = from_track ? fmt::format("{} MIDI", from_track->name) : std::string("MIDI");
            dest = made.emplace(track.value, session.add_track(model::TrackKind::Midi, model::ChannelFormat::Mono, name))
                       .first;
        }
        ::quorvane::midi::Sequence moved;
        moved.notes = std::move(inside);
        // Keeping the source's length and start lets the moved notes keep their clip-relative
        // ticks and still sound at the same time.
        model::Clip copy = model::Clip::midi(original.name, original.length, std::move(moved));
        copy.id = model::ClipId{session.alloc_id()};
        copy.start = original.start;
        copy.gain_db = original.gain_db;
        copy.gain_env = original.gain_env;
        copy.fade_in = original.fade_in;
        copy.fade_out = original.fade_out;
        copy.muted = original.muted;
        copy.edit_locked = original.edit_locked;
        copy.time_locked = original.time_locked;
        edit::place_clip(session, dest->second, std::move(copy));
    }
    json::Value tracks = json::Value::array();
    for (const auto& [source, created] : made) tracks.push_back(created.value);
    json::Value out = json::Value::object();
    out["matched"] = matched;
    out["split"] = split;
    out["tracks"] = std::move(tracks);
    return out;
}

// Works in three stages: collect the notes of the source tracks in session ticks, sweep them bar
// by bar to name chords, then write markers where the name changes. The session is opened for
// writing only in the last stage, after the pointers and references into `present` have done their
// work.
CommandResult extract_chords(Engine& engine, std::string_view id, const json::Value& params) {
    auto range = selection_ticks(engine, params, id);
    if (!range) return std::unexpected(range.error());
    auto listed = tracks_param(engine, id, params);
    if (!listed) return std::unexpected(listed.error());
    const auto& present = engine.session();
    std::vector<const model::Track*> sources;
    for (auto t : *listed)
        if (const model::Track* track = find_track(present, t); track != nullptr && is_midi_track(*track))
            sources.push_back(track);
    // Reached when the listed tracks include no MIDI or instrument track; the whole session is
    // then searched instead of refusing the call.
    if (sources.empty())
        for_each_track(present, [&](const model::Track& t) {
            if (is_midi_track(t)) sources.push_back(&t);
        });

    std::vector<Sounding> sounding;
    for (const auto* track : sources) {
        const auto* clips = active_clips(*track);
        if (clips == nullptr) continue;
        for (const auto& clip : *clips) {
            const auto* midi = clip.content.midi();
            if (midi == nullptr) continue;
            const time::Tick cs = tick_of(present, clip.start);
            const time::Tick ce = tick_of(present, clip.end());
            for (const auto& n : midi->sequence->notes) {
                const time::Tick start = base::sat_add(n.start, cs);
                // A note ringing past its clip is heard only up to the clip's end. In a clip from
                // tick 3840 to 5760, a note at 1800 with length 480 sounds from 5640 to 5760, and
                // one starting at 1920 or later drops out below.
                const time::Tick end = std::min(base::sat_add(base::sat_add(n.start, n.length), cs), ce);
                if (end > start) sounding.push_back(Sounding{start, end, n.pitch});
            }
        }
    }
    // Notes swept in start order: each bar looks only at the notes that
    // reach into it, and empty stretches are skipped a bar line at a time.
    std::stable_sort(sounding.begin(), sounding.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
    // Lets the sweep stop after the last sounding note instead of walking the empty bars up to the
    // end of a long selection.
    time::Tick last_end = range->start_tick;
    for (const auto& s : sounding) last_end = std::max(last_end, s.end);

    const time::TempoMap& map = tempo_of(present);
    const time::Tick T0 = range->start_tick;
    const time::Tick T1 = range->end_tick;
    json::Value chords = json::Value::array();
    std::vector<std::pair<std::int64_t, std::string>> markers;
    // The last chord named. Bars without a chord leave it alone, so C, an empty bar and C again
    // give two entries in `chords` but one marker.
    std::optional<std::string> previous;
    // Points into `sounding`, which must not grow or be re-sorted from here on.
    std::vector<const Sounding*> active;
    std::size_t next = 0;
    std::int64_t bar = map.bar_beat_at_tick(T0).bar;
    while (chords.size() < kMostChords) {
        // The first and last bars are cut to the selection, so a selection starting mid-bar weighs
        // only the part of that bar inside it.
        const time::Tick low = std::max(map.bar_start_tick(bar), T0);
        if (T1 <= low || low >= last_end) break;
        const time::Tick high = std::min(map.bar_start_tick(base::sat_add(bar, 1)), T1);
        // Notes that run on stay active, so one held over several bars counts in each of them
        // although `next` has long passed it.
        std::erase_if(active, [&](const Sounding* s) { return s->end <= low; });
        if (active.empty() && next < sounding.size() && sounding[next].start >= high) {
            // Nothing sounds until the next note: go to its bar.
            const std::int64_t jump = map.bar_beat_at_tick(std::max(sounding[next].start, T0)).bar;
            // At least one bar forward, whatever the tempo map answers; without the max, a jump to
            // the same bar would repeat forever.
            bar = std::max(jump, base::sat_add(bar, 1));
            continue;
        }
        while (next < sounding.size() && sounding[next].start < high) active.push_back(&sounding[next++]);

        std::array<double, 12> weight{};
        // One above the highest MIDI pitch, so it still reads 128 when nothing sounded in the bar.
        int lowest = 128;
        for (const Sounding* s : active) {
            const time::Tick a = std::max(s->start, low);
            const time::Tick b = std::min(s->end, high);
            if (b <= a) continue;
            // The weight is the time sounded within this bar, in ticks, with octaves folded
            // together: pitches 48 and 60 both add to class 0, which is C.
            weight[s->pitch % 12] += static_cast<double>(b - a);
            lowest = std::min<int>(lowest, s->pitch);
        }
        if (lowest < 128) {
            if (auto name = chord_name(weight, lowest % 12)) {
                const std::int64_t at = sample_of(present, low);
                json::Value entry = json::Value::object();
                entry["bar"] = bar;
                entry["chord"] = *name;
                entry["at"] = at;
                chords.push_back(std::move(entry));
                if (!previous || *previous != *name) markers.emplace_back(at, *name);
                previous = std::move(name);
            }
        }
        bar = base::sat_add(bar, 1);
    }

    auto& session = engine.session_mut();
    for (const auto& [at, name] : markers) {
        // Adding re-sorts the list, so the new marker is found by its id.
        const model::MarkerId made = session.add_marker(name, model::MarkerKind::Marker, at, at);
        for (std::size_t i = 0; i < session.markers.size(); ++i)
            if (session.markers[i].id == made) session.markers.mut(i).ruler = 2;
    }
    json::Value out = json::Value::object();
    out["chords"] = std::move(chords);
    out["markers"] = markers.size();
    return out;
}

// Writes one step at the edit cursor: finds or makes the clip there, adds the notes, lengthens the
// clip as far as the next one allows, and moves the cursor to the end of the step. A rest does all
// this except adding notes.
CommandResult step_input(Engine& engine, std::string_view id, const json::Value& params) {
    auto target = midi_target(engine, params, id);
    if (!target) return std::unexpected(target.error());
    const std::int64_t duration = note_ticks(params, "duration", 480);
    const auto velocity = static_cast<std::uint8_t>(setting(params, "velocity", 100, 1, 127));
    const bool rest = bool_or(params, "rest", false);
    // An array in `pitches` takes the place of `pitch` even when it is empty or holds nothing
    // usable; the step then adds no notes but still runs its length.
    std::vector<std::uint8_t> pitches;
    if (auto it = params.find("pitches"); it != params.end() && it->is_array()) {
        for (const auto& element : *it) {
            if (pitches.size() == kMostPitchesPerStep) break;
            // Tested first because is_number_integer is true for unsigned values too. Read as
            // signed, a value beyond the signed range would turn negative and clamp to 0 instead
            // of 127.
            if (element.is_number_unsigned()) {
                pitches.push_back(static_cast<std::uint8_t>(std::min<std::uint64_t>(element.get<std::uint64_t>(), 127)));
            } else if (element.is_number_integer()) {
                pitches.push_back(static_cast<std::uint8_t>(std::clamp<std::int64_t>(element.get<std::int64_t>(), 0, 127)));
            }
        }
    } else {
        pitches.push_back(static_cast<std::uint8_t>(setting(params, "pitch", 60, 0, 127)));
    }
    // Only a literal false holds the cursor back; absence, null or any other type advances.
    const bool advance = !(params.contains("advance") && params["advance"].is_boolean() && !params["advance"].get<bool>());

    auto& session = engine.session_mut();
    const std::int64_t pos = std::max<std::int64_t>(edit_of(session).selection.start, 0);
    const time::Tick t = tick_of(session, pos);
    // Computed through ticks, so the step's length in samples follows the tempo at the cursor.
    const std::int64_t end = sample_of(session, base::sat_add(t, duration));
    const model::Track* track = find_track(session, *target);
    const std::string track_name = track->name;
    // A clip ending exactly at the cursor qualifies as well as one covering it. That is what lets
    // successive steps extend one clip instead of starting a new one each time.
    std::optional<model::ClipId> clip_id;
    if (const auto* clips = active_clips(*track))
        for (const auto& c : *clips)
            if (c.content.midi() != nullptr && ((c.start <= pos && pos < c.end()) || c.end() == pos)) {
                clip_id = c.id;
                break;
            }
    if (!clip_id) {
        model::Clip made = model::Clip::midi(track_name, std::max<std::int64_t>(base::sat_sub(end, pos), 1), {});
        made.id = model::ClipId{session.alloc_id()};
        made.start = pos;
        clip_id = made.id;
        if (auto landed = edit::land_clip(session, *target, std::move(made)); !landed)
            return std::unexpected(edit::refused(landed.error()));
    }
    // Looked up afresh by id, since a new clip has been moved into the session and an existing one
    // was found through read-only access.
    model::Playlist* playlist = playlist_mut(session, *target);
    model::Clip* clip = playlist == nullptr ? nullptr : clip_on(*playlist, *clip_id);
    if (clip == nullptr) return std::unexpected(bad(id, "the track has no playlist to write to"));

    // The clip may not grow over the next one. For a step from 1000 to 25000 with another clip at
    // 20000 the clip stops at 20000, while the note keeps its full duration and the cursor still
    // goes to 25000.
    std::int64_t limit = end;
    for (const auto& other : playlist->clips)
        if (other.id != clip->id && other.start > pos) limit = std::min(limit, other.start);

    std::size_t added = 0;
    if (!rest) {
        // Notes are stored relative to their clip's start; every pitch of the step shares this
        // offset and so forms a chord.
        const time::Tick offset = base::sat_sub(t, tick_of(session, clip->start));
        auto& sequence = clip->content.midi()->sequence.mut();
        for (auto pitch : pitches) {
            ::quorvane::midi::Note n;
            n.start = offset;
            n.length = duration;
            n.pitch = pitch;
            n.velocity = velocity;
            n.release_velocity = 64;
            n.channel = 0;
            sequence.notes.push_back(n);
            ++added;
        }
        sequence.sort();
    }
    if (clip->end() < end) {
        // Rests come through here too, so the clip reaches the cursor and the next step can find
        // it. The fades are then held to the new length.
        clip->length = std::max<std::int64_t>(base::sat_sub(limit, clip->start), 1);
        clip->fade_in.len = std::min(clip->fade_in.len, clip->length);
        clip->fade_out.len = std::min(clip->fade_out.len, clip->length);
    }
    const model::ClipId written = clip->id;
    // An empty range at the end of the step is the new cursor, from which the next call reads its
    // position.
    if (advance) edit_mut(session).selection = time::Range{end, end};

    json::Value out = json::Value::object();
    out["clip"] = written.value;
    out["notes"] = added;
    out["next"] = end;
    return out;
}

// Reads and checks the whole list before touching the session, keeps a copy of the notes as
// played, quantizes the working copy if the edit asks for it, and lands it as a new clip starting
// on a bar line.
CommandResult retro_record(Engine& engine, std::string_view id, const json::Value& params) {
    const json::Value* list = nullptr;
    if (auto it = params.find("notes"); it != params.end() && it->is_array() && !it->empty()) list = &*it;
    // Answered before the target is looked up, so having nothing captured is no error even without
    // a MIDI track.
    if (list == nullptr) {
        json::Value out = json::Value::object();
        out["recorded"] = 0;
        return out;
    }
    auto target = midi_target(engine, params, id);
    if (!target) return std::unexpected(target.error());

    const auto& present = engine.session();
    constexpr std::string_view needs_start = "each note needs `start` or `start_ticks`";
    std::vector<::quorvane::midi::Note> recorded;
    recorded.reserve(std::min(list->size(), kMostRecordedNotes));
    for (const auto& element : *list) {
        if (recorded.size() == kMostRecordedNotes) break;
        // One malformed entry refuses the whole call rather than leaving a gap in the take.
        if (!element.is_object()) return std::unexpected(bad(id, needs_start));
        ::quorvane::midi::Note n;
        // Ticks win over `start` when both are given, and negative positions are held to 0.
        if (auto ticks = notes::integer(element, "start_ticks")) {
            n.start = std::max<std::int64_t>(*ticks, 0);
        } else if (element.contains("start")) {
            auto at = position_param(engine, id, element, "start");
            if (!at) return std::unexpected(at.error());
            n.start = *at ? tick_of(present, std::max<std::int64_t>(**at, 0)) : 0;
        } else {
            return std::unexpected(bad(id, needs_start));
        }
        n.pitch = static_cast<std::uint8_t>(setting(element, "pitch", 60, 0, 127));
        n.velocity = static_cast<std::uint8_t>(setting(element, "velocity", 100, 1, 127));
        n.channel = static_cast<std::uint8_t>(setting(element, "channel", 0, 0, 15));
        n.length = setting(element, "length_ticks", 240, 1, 983040);
        n.release_velocity = 64;
        recorded.push_back(n);
    }

    const time::TempoMap& map = tempo_of(present);
    time::Tick first = recorded.front().start;
    time::Tick last = 0;
    for (const auto& n : recorded) {
        first = std::min(first, n.start);
        last = std::max(last, base::sat_add(n.start, n.length));
    }
    // Starts the clip at the bar line at or before the earliest note. With a bar line at 3840 and
    // a first note at 4000, the clip starts at 3840 and the note is stored at 160. The upper limit
    // `first` keeps the subtraction below from giving a negative start.
    const time::Tick clip_tick =
        std::clamp<time::Tick>(map.bar_start_tick(map.bar_beat_at_tick(first).bar), 0, first);
    ::quorvane::midi::Sequence take;
    take.notes = std::move(recorded);
    for (auto& n : take.notes) n.start -= clip_tick;
    take.sort();
    // Must be copied after the shift and sort but before quantizing: it shares the clip's time
    // base and still holds the played timing.
    const ::quorvane::midi::Sequence performance = take;

    const auto& edit = edit_of(present);
    const bool quantized = edit.flag("midi.input_quantize");
    if (quantized) {
        ::quorvane::midi::QuantizeSettings q;
        q.grid = std::clamp<std::int64_t>(
            base::saturating_trunc(edit.value("midi.input_quantize.grid_ticks").value_or(240.0)), 1, 15360);
        // The stored values are percentages: 50 becomes 0.5, and anything outside 0 to 100 is held
        // to the ends.
        q.strength = static_cast<float>(std::clamp(edit.value("midi.input_quantize.strength").value_or(100.0) / 100.0, 0.0, 1.0));
        q.swing = static_cast<float>(std::clamp(edit.value("midi.input_quantize.swing").value_or(0.0) / 100.0, 0.0, 1.0));
        q.include_within = 1.0f;
        q.exclude_within = 0.0f;
        q.randomize = 0.0f;
        q.quantize_ends = false;
        q.keep_length = true;
        ::quorvane::midi::ops::quantize_with_seed(take.notes, q, kSeed);
        // Quantizing can move one note past another, so the order is restored.
        take.sort();
    }
    const std::string name = find_track(present, *target)->name;

    auto& session = engine.session_mut();
    const std::int64_t start = sample_of(session, clip_tick);
    // `last` comes from the played notes in session ticks, so quantizing does not alter the clip's
    // length.
    const std::int64_t end = sample_of(session, last);
    model::Clip clip = model::Clip::midi(name, std::max<std::int64_t>(base::sat_sub(end, start), 1), std::move(take));
    clip.id = model::ClipId{session.alloc_id()};
    clip.start = start;
    const model::ClipId made = clip.id;
    if (auto landed = edit::land_clip(session, *target, std::move(clip)); !landed)
        return std::unexpected(edit::refused(landed.error()));
    // Stored only once the clip has landed, so a refusal leaves no entry without a clip. It is
    // kept under the clip's id even when nothing was quantized.
    session.midi_originals.mut()[made.value] = model::Cow<::quorvane::midi::Sequence>(performance);

    json::Value out = json::Value::object();
    // Counted from `performance` because `recorded` and `take` have been moved from by now.
    out["recorded"] = performance.notes.size();
    out["clip"] = made.value;
    out["quantized"] = quantized;
    return out;
}

}  // namespace quorvane::engine::cmd::event_more
