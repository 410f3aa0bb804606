// The event operations' shared readers, the operation windows' state, input
// quantize, per-track MIDI offsets and real-time properties, and stored
// performances. The settings live in the session's settings store, so they
// are saved and undone with it.
#include "engine/cmd/event_more/event_more.h"

#include <algorithm>
#include <cmath>
#include <map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/ascii.h"
#include "base/numeric.h"
#include "engine/cmd/notes.h"
#include "engine/cmd/more_util.h"
#include "engine/engine.h"
#include "engine/session_access.h"

namespace quorvane::engine::cmd::event_more {

namespace {

// Upper limit for note lengths and for the input quantize grid, in ticks. It is 16 times the 3840
// ticks the table below gives a bar.
constexpr std::int64_t kLongestNote = 61440;

std::optional<std::int64_t> note_value_ticks(std::string_view text) {
    struct Entry {
        std::string_view text;
        std::int64_t ticks;
    };
    // A quarter note is 960 ticks. The "t" entries are triplets, two thirds of the plain value:
    // 960 * 2 / 3 = 640 for "1/4t".
    static constexpr Entry table[] = {
        {"1", 3840},  {"1/1", 3840}, {"bar", 3840},  {"1/2", 1920},  {"1/4", 960},  {"1/4t", 640},
        {"1/8", 480}, {"1/8t", 320}, {"1/16", 240},  {"1/16t", 160}, {"1/32", 120}, {"1/64", 60},
    };
    // Only the space around the text is forgiven; the rest must match an entry exactly. Unknown
    // text gives an empty result, so the caller picks the fallback.
    const auto key = base::ascii_trim(text);
    for (const auto& e : table)
        if (e.text == key) return e.ticks;
    return std::nullopt;
}

bool is_midi_track(const model::Track& track) {
    return track.kind == model::TrackKind::Midi || track.kind == model::TrackKind::Instrument;
}

json::Value tempo_json(const time::TempoEvent& e) {
    json::Value out = json::Value::object();
    out["tick"] = e.tick;
    out["bpm"] = e.bpm;
    return out;
}

json::Value meter_json(const time::MeterEvent& e) {
    json::Value out = json::Value::object();
    out["tick"] = e.tick;
    out["numerator"] = e.numerator;
    out["denominator"] = e.denominator;
    return out;
}

// The one place that builds this key, so midi_offsets writes and reads the same entry. Track 7
// gives "midi.offset.7".
std::string offset_key(model::TrackId track) { return fmt::format("midi.offset.{}", track.value); }

CommandResult time_window(Engine& engine, std::string_view, const json::Value&) { return time_state(engine); }

CommandResult midi_window(Engine& engine, std::string_view, const json::Value&) {
    const auto& session = engine.session();
    json::Value out = json::Value::object();
    out["input_quantize"] = input_quantize_state(engine);
    // Counts the entries in the store that flatten_performance writes and restore_performance
    // reads.
    out["performances"] = session.midi_originals->size();
    out["rtp"] = more_util::values_with_prefix(edit_of(session), "rtp.");
    return out;
}

CommandResult input_quantize(Engine& engine, std::string_view, const json::Value& params) {
    auto& edit = edit_mut(engine.session_mut());
    if (params.is_object()) {
        // A value that is not a boolean is ignored and the stored flag stays.
        if (auto it = params.find("enabled"); it != params.end() && it->is_boolean())
            edit.set_flag("midi.input_quantize", it->get<bool>());
        // A missing `grid` leaves the stored one alone, but one that is present and unreadable
        // sets 240. "1/8t" stores 320.
        if (auto it = params.find("grid"); it != params.end())
            edit.set_value("midi.input_quantize.grid_ticks", static_cast<double>(note_ticks(&*it, 240)), 1.0,
                           static_cast<double>(kLongestNote));
    }
    more_util::store_value(edit, params, "strength", "midi.input_quantize.strength", 0.0, 100.0);
    more_util::store_value(edit, params, "swing", "midi.input_quantize.swing", 0.0, 100.0);
    // Read back from the store, so the reply shows what was kept and not what was asked for.
    return input_quantize_state(engine);
}

CommandResult midi_offsets(Engine& engine, std::string_view id, const json::Value& params) {
    auto track = track_param(engine, id, params, "track");
    if (!track) return std::unexpected(track.error());
    auto offset = position_param(engine, id, params, "offset");
    if (!offset) return std::unexpected(offset.error());

    // Taken also when only listing: the row is journalled either way.
    auto& session = engine.session_mut();
    // Both keys are needed to store an offset. With only one of them the command just lists.
    if (*track && *offset) {
        // Ten seconds' worth of samples in either direction: 480000 at a sample rate of 48000.
        const double limit = std::round(static_cast<double>(sample_rate_of(session)) * 10.0);
        edit_mut(session).set_value(offset_key(**track), static_cast<double>(**offset), -limit, limit);
    }
    json::Value list = json::Value::array();
    // The reply covers every MIDI and instrument track, not just the one changed. A track with no
    // stored offset is reported as 0.
    for_each_track(session, [&](const model::Track& t) {
        if (!is_midi_track(t)) return;
        json::Value row = json::Value::object();
        row["track"] = t.id.value;
        row["name"] = t.name;
        row["offset"] = edit_of(session).value(offset_key(t.id)).value_or(0.0);
        list.push_back(std::move(row));
    });
    json::Value out = json::Value::object();
    out["offsets"] = std::move(list);
    return out;
}

CommandResult midi_rtp(Engine& engine, std::string_view id, const json::Value& params) {
    auto tracks = tracks_param(engine, id, params);
    if (!tracks) return std::unexpected(tracks.error());

    auto& edit = edit_mut(engine.session_mut());
    // `clear` takes the whole call: property values sent along with it are not stored.
    if (bool_or(params, "clear", false)) {
        auto& values = edit.values.mut();
        for (auto track : *tracks) {
            // The closing dot matters. Without it, clearing track 1 would also match the keys of
            // track 12, such as "rtp.12.velocity".
            const std::string prefix = fmt::format("rtp.{}.", track.value);
            std::erase_if(values, [&](const auto& entry) { return entry.first.starts_with(prefix); });
        }
    } else {
        struct Property {
            std::string_view name;
            double low;
            double high;
        };
        // Each name serves as the parameter key and as the last part of the stored key, for
        // example "rtp.5.velocity". The two numbers are the limits passed on for it.
        static constexpr Property properties[] = {
            {"velocity", -127.0, 127.0},
            {"transpose", -127.0, 127.0},
            {"duration", 1.0, 1000.0},
            {"delay", -10000000.0, 10000000.0},
        };
        for (auto track : *tracks)
            for (const auto& p : properties)
                more_util::store_value(edit, params, p.name, fmt::format("rtp.{}.{}", track.value, p.name), p.low,
                                      p.high);
    }
    json::Value out = json::Value::object();
    // Lists the stored values of all tracks, including those this call did not name.
    out["rtp"] = more_util::values_with_prefix(edit, "rtp.");
    return out;
}

// Restore puts the stored notes back where they differ; flatten stores the
// current notes. Both take the session as one step once a listed id names a
// clip, even when none of the clips is MIDI.
CommandResult performance(Engine& engine, std::string_view id, const json::Value& params, bool flatten) {
    auto listed = listed_clips(engine, id, params);
    if (!listed) return std::unexpected(listed.error());
    const auto& ids = listed->ids;
    auto& session = engine.session_mut();
    std::size_t count = 0;
    // The settings store written below is apart from the tracks, so these stay valid.
    const auto found = clips_mut(session, listed->places);
    // `found` runs parallel to `ids`: entry i is the clip for id i. Null entries and clips without
    // MIDI content are passed over and not counted.
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const model::ClipId clip_id = ids[i];
        model::Clip* clip = found[i];
        if (clip == nullptr || clip->content.midi() == nullptr) continue;
        // A reference to the clip's own handle, so the assignment in the restore branch makes the
        // clip use the stored notes.
        auto& sequence = clip->content.midi()->sequence;
        // Flatten replaces notes stored earlier for the same clip and counts every MIDI clip, even
        // one whose notes were already stored unchanged.
        if (flatten) {
            // Sharing the handle is a copy: neither side is ever written in place.
            session.midi_originals.mut()[clip_id.value] = sequence;
            ++count;
            continue;
        }
        const auto& stored = *session.midi_originals;
        auto it = stored.find(clip_id.value);
        // Compares the notes themselves, not the handles, so a clip that already matches is
        // neither written nor counted. The stored entry stays, which lets the same notes be
        // restored again later.
        if (it == stored.end() || *it->second == *sequence) continue;
        sequence = it->second;
        ++count;
    }
    json::Value out = json::Value::object();
    out["clips"] = count;
    return out;
}

CommandResult restore_performance(Engine& engine, std::string_view id, const json::Value& params) {
    return performance(engine, id, params, false);
}

CommandResult flatten_performance(Engine& engine, std::string_view id, const json::Value& params) {
    return performance(engine, id, params, true);
}

}  // namespace

// Text goes through the note table, so "480" in quotes gives the fallback while the number 480 is
// taken as ticks. Values that are neither text nor number give the fallback too. These early
// returns hand it back as it is; only the numeric path applies the limits.
std::int64_t note_ticks(const json::Value* value, std::int64_t fallback) {
    if (value == nullptr) return fallback;
    if (value->is_string()) return note_value_ticks(value->get_ref<const std::string&>()).value_or(fallback);
    if (!value->is_number()) return fallback;
    std::int64_t ticks = fallback;
    // Must be tested first, because the JSON library also reports unsigned values as integers. A
    // value above the signed 64-bit maximum would turn negative when converted, so it keeps the
    // fallback.
    if (value->is_number_unsigned()) {
        const auto u = value->get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(base::kI64Max)) ticks = static_cast<std::int64_t>(u);
    } else if (value->is_number_integer()) {
        ticks = value->get<std::int64_t>();
    }
    // 0 and negative numbers become 1, and 100000 becomes 61440. A fractional number such as 240.5
    // matched neither branch above, so it arrives here as the fallback.
    return std::clamp<std::int64_t>(ticks, 1, kLongestNote);
}

// Lets callers name a key without checking for it: a missing key, or parameters that are not an
// object, give the fallback.
std::int64_t note_ticks(const json::Value& params, std::string_view key, std::int64_t fallback) {
    if (!params.is_object()) return fallback;
    auto it = params.find(key);
    return note_ticks(it == params.end() ? nullptr : &*it, fallback);
}

Read<SelectionTicks> selection_ticks(const Engine& engine, const json::Value& params, std::string_view id) {
    auto range = range_param(engine, id, params);
    if (!range) return std::unexpected(range.error());
    if (range->start >= range->end) return std::unexpected(bad(id, "select a range on the timeline"));
    const auto& session = engine.session();
    const auto rate = sample_rate_of(session);
    SelectionTicks out{range->start, range->end, tempo_of(session).samples_to_ticks(range->start, rate),
                       tempo_of(session).samples_to_ticks(range->end, rate)};
    // A range with samples in it can still be empty in ticks. At 120 bpm and 48000 samples per
    // second a tick lasts 25 samples, so a selection from sample 1 to 5 can start and end on the
    // same tick.
    if (out.start_tick >= out.end_tick) return std::unexpected(bad(id, "the selection is too short"));
    return out;
}

Read<model::TrackId> midi_target(const Engine& engine, const json::Value& params, std::string_view id) {
    auto given = track_param(engine, id, params, "track");
    if (!given) return std::unexpected(given.error());
    const auto& session = engine.session();
    // A given track settles the matter: if it is of the wrong kind the command is refused, even
    // when a suitable track is selected. The lookup is used without a null test, so it relies on
    // track_param returning only tracks of this session.
    if (*given) {
        if (!is_midi_track(*find_track(session, **given)))
            return std::unexpected(bad(id, "`track` is not a MIDI or instrument track"));
        return **given;
    }
    // The first suitable track wins, in the order of the selection list. Selected ids that no
    // longer name a track are skipped.
    for (auto selected : edit_of(session).selected_tracks) {
        const model::Track* track = find_track(session, selected);
        if (track != nullptr && is_midi_track(*track)) return track->id;
    }
    return std::unexpected(bad(id, "select a MIDI or instrument track"));
}

// Keeps the order of the requested ids and silently drops those that match no clip or a clip
// without MIDI content. The result can therefore be shorter than the request, or empty, and
// callers have to allow for that.
std::vector<std::pair<model::TrackId, model::ClipId>> midi_clip_ids(const Engine& engine, const json::Value& params) {
    std::vector<std::pair<model::TrackId, model::ClipId>> out;
    const auto ids = clip_ids_param(engine, params);
    const auto hits = find_clips(engine.session(), ids);
    for (std::size_t i = 0; i < ids.size(); ++i)
        if (hits[i] && hits[i]->second->content.midi() != nullptr) out.emplace_back(hits[i]->first->id, ids[i]);
    return out;
}

// Relies on the changes being in rising tick order, since the search stops at the first later one.
// With 120 at tick 0 and 90 at tick 3840, tick 3839 gives 120 and tick 3840 gives 90. A tick
// before the first change gets the first tempo, and an empty map gives 120.
double tempo_at(const time::TempoMap& map, time::Tick tick) {
    if (map.tempos.empty()) return 120.0;
    const time::TempoEvent* found = &map.tempos.front();
    for (const auto& e : map.tempos) {
        if (e.tick > tick) break;
        found = &e;
    }
    return found->bpm;
}

json::Value time_state(const Engine& engine) {
    const auto& session = engine.session();
    const auto& edit = edit_of(session);
    json::Value tempos = json::Value::array();
    for (const auto& e : tempo_of(session).tempos) tempos.push_back(tempo_json(e));
    json::Value meters = json::Value::array();
    for (const auto& e : tempo_of(session).meters) meters.push_back(meter_json(e));
    json::Value selection = json::Value::object();
    selection["start"] = edit.selection.start;
    selection["end"] = edit.selection.end;
    json::Value out = json::Value::object();
    out["tempo"] = std::move(tempos);
    out["meter"] = std::move(meters);
    // Stored only once something sets it; until then the song starts at 0.
    out["song_start"] = edit.value("song.start").value_or(0.0);
    out["selection"] = std::move(selection);
    out["sample_rate"] = sample_rate_of(session);
    return out;
}

json::Value input_quantize_state(const Engine& engine) {
    const auto& edit = edit_of(engine.session());
    json::Value out = json::Value::object();
    out["enabled"] = edit.flag("midi.input_quantize");
    // The defaults are supplied on reading, so a session that has stored none of these reports
    // 240, 100 and 0. The 240 matches the fallback input_quantize uses for an unreadable grid;
    // change the two together.
    out["grid_ticks"] = edit.value("midi.input_quantize.grid_ticks").value_or(240.0);
    out["strength"] = edit.value("midi.input_quantize.strength").value_or(100.0);
    out["swing"] = edit.value("midi.input_quantize.swing").value_or(0.0);
    return out;
}

std::span<const Binding> handlers() {
    // The time and tempo windows share one handler and so give the same reply. The array is static
    // because the returned span points into it.
    static constexpr Binding list[] = {
        {"event.time_ops_window", time_window},
        {"event.tempo_ops_window", time_window},
        {"event.midi_ops_window", midi_window},
        {"event.move_song_start", move_song_start},
        {"event.tempo_linear", tempo_linear},
        {"event.tempo_parabolic", tempo_parabolic},
        {"event.tempo_s_curve", tempo_s_curve},
        {"event.tempo_stretch", tempo_stretch},
        {"event.select_split_notes", select_split},
        {"event.input_quantize", input_quantize},
        {"event.step_input", step_input},
        {"event.restore_performance", restore_performance},
        {"event.flatten_performance", flatten_performance},
        {"event.midi_track_offsets", midi_offsets},
        {"event.midi_rtp", midi_rtp},
        {"event.extract_chords", extract_chords},
        {"event.vevu_zudavaroz", vevu_zudavaroz},
        {"event.identify_beat", identify_beat},
        {"event.retrospective_record", retro_record},
    };
    return list;
}

}  // namespace quorvane::engine::cmd::event_more
