/*
 * Describes the engine's current session as JSON and as a tab-separated text listing, and works
 * out which clips a command should act on. The session report is built from the track report,
 * which in turn uses the clip report, so the three share one set of field names. A `full` flag
 * passes down the same path and decides whether plug-in parameters and automation points are
 * written out or only summarised. The functions read the session and never take it for change, and
 * their results are copies that stay valid after the session moves on.
 */
#include "engine/inspect.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "engine/engine.h"
#include "engine/session_access.h"
#include "json/writer.h"
#include "model/session.h"
#include "time/format.h"
#include "time/timecode.h"

namespace quorvane::engine::inspect {

namespace {

// Indexed by the numeric value of a track's height, so the order must match that enumeration, and
// "fit to window" must stay at index 7, the limit track_json clamps to.
constexpr std::array<std::string_view, 8> kHeightLabels = {
    "micro", "mini", "small", "medium", "large", "jumbo", "extreme", "fit to window"};

// A single-precision level as stored, widened; null when it is not finite.
json::Value real(float v) {
    // JSON has no number for infinity or NaN, so null stands in for them here and in the overload
    // for double.
    if (!std::isfinite(v)) return json::Value(nullptr);
    return json::Value(static_cast<double>(v));
}

json::Value real(double v) {
    if (!std::isfinite(v)) return json::Value(nullptr);
    return json::Value(v);
}

// A model value in its serialised form.
template <class T>
json::Value serialised(const T& v) {
    json::Value out;
    json::to_value_of(v, out);
    return out;
}

// Writes bare id numbers in the order of the vector, without checking that they still name
// anything in the session.
template <class Id>
json::Value id_list(const std::vector<Id>& ids) {
    json::Value out = json::Value::array();
    for (auto id : ids) out.push_back(id.value);
    return out;
}

// Turns a sample count into minutes and seconds at the session's rate: at 48000 Hz, 96000 samples
// are two seconds. The format is fixed, whatever the user's time display is set to.
std::string position_text(const model::Session& s, std::int64_t at) {
    return time::format_position(at, time::TimeFormat::MinSecs, s.sample_rate.hz, s.tempo, s.frame_rate,
                                 s.timecode_start);
}

// Empty slots are left out, so an entry's place in the array does not tell its slot and the number
// is written with it: plug-ins in slots 0 and 3 give two entries, with "slot" 0 and 3.
json::Value insert_entries(const model::Mixer& mixer, bool full) {
    json::Value out = json::Value::array();
    for (std::size_t slot = 0; slot < mixer.inserts.size(); ++slot) {
        const auto& insert = mixer.inserts[slot];
        if (!insert) continue;
        json::Value e = json::Value::object();
        e["slot"] = slot;
        e["plugin"] = insert->plugin;
        e["bypass"] = insert->bypass;
        if (full) {
            json::Value params = json::Value::object();
            for (const auto& [name, value] : *insert->params) params[name] = real(value);
            e["params"] = std::move(params);
        } else {
            // Null means that the parameters were not asked for; a plug-in without parameters
            // gives an empty object in the full form.
            e["params"] = nullptr;
        }
        out.push_back(std::move(e));
    }
    return out;
}

// Follows the slot rule of insert_entries, but has no short form: a send is written whole in each
// report.
json::Value send_entries(const model::Mixer& mixer) {
    json::Value out = json::Value::array();
    for (std::size_t slot = 0; slot < mixer.sends.size(); ++slot) {
        const auto& send = mixer.sends[slot];
        if (!send) continue;
        json::Value e = json::Value::object();
        e["slot"] = slot;
        e["target"] = serialised(send->target);
        e["level_db"] = real(send->level_db);
        e["pan"] = real(send->pan);
        e["mute"] = send->mute;
        e["pre_fader"] = send->pre_fader;
        e["surround"] = send->surround ? serialised(*send->surround) : json::Value(nullptr);
        out.push_back(std::move(e));
    }
    return out;
}

// "points" changes its type with `full`: an array of the points when set, otherwise their number.
// A reader has to know which form it asked for.
json::Value automation_entries(const model::Track& track, bool full) {
    json::Value out = json::Value::array();
    for (const auto& lane : track.automation) {
        // A lane without points is dropped in both forms, so a count of 0 does not appear.
        if (lane.points->empty()) continue;
        json::Value e = json::Value::object();
        e["param"] = lane.param.label();
        if (full) {
            json::Value points = json::Value::array();
            for (const auto& p : *lane.points) points.push_back(serialised(p));
            e["points"] = std::move(points);
        } else {
            e["points"] = lane.points->size();
        }
        out.push_back(std::move(e));
    }
    return out;
}

}  // namespace

// Positions and lengths are plain sample counts; only "start_time" is formatted text. The session
// is needed for that text alone, since it holds the rate and tempo.
json::Value clip_json(const model::Session& s, const model::Clip& c) {
    json::Value out = json::Value::object();
    out["id"] = c.id.value;
    out["name"] = c.name;
    out["start"] = c.start;
    out["length"] = c.length;
    out["end"] = c.end();
    out["start_time"] = position_text(s, c.start);
    out["gain_db"] = real(c.gain_db);
    out["muted"] = c.muted;
    out["fade_in"] = c.fade_in.len;
    out["fade_out"] = c.fade_out.len;
    out["locked"] = c.edit_locked || c.time_locked;
    // The keys tell the kind of content: "source" with "offset" for audio, "video" with "offset"
    // for video, and "notes", a count, for MIDI. The notes themselves are added only by clip().
    if (const auto* a = c.content.audio()) {
        out["source"] = a->source.value;
        out["offset"] = a->offset;
    } else if (const auto* v = c.content.video()) {
        out["video"] = v->source.value;
        out["offset"] = v->offset;
    } else if (const auto* m = c.content.midi()) {
        out["notes"] = m->sequence->notes.size();
    }
    // The key is missing, not null, when there is no envelope. Each point is a pair of its
    // position and its level in dB, and the level is null when it is not finite.
    if (!c.gain_env.empty()) {
        json::Value env = json::Value::array();
        for (const auto& p : c.gain_env) env.push_back(json::Value::array({json::Value(p.at), real(p.db)}));
        out["gain_envelope"] = std::move(env);
    }
    return out;
}

// `full` reaches only the inserts and the automation; clips, sends and the other fields are the
// same in both forms. The track is expected to belong to the engine's current session, because
// clip times are formatted with that session's rate and tempo.
json::Value track_json(const Engine& engine, const model::Track& t, bool full) {
    const model::Session& s = engine.session();
    const model::Mixer& mixer = t.mixer;
    json::Value out = json::Value::object();
    out["id"] = t.id.value;
    out["name"] = t.name;
    out["kind"] = std::string(model::id(t.kind));
    out["format"] = std::string(t.format.label());
    out["volume_db"] = real(mixer.volume_db);
    json::Value pan = json::Value::array();
    for (float v : mixer.pan) pan.push_back(real(v));
    out["pan"] = std::move(pan);
    out["surround"] = mixer.surround ? serialised(*mixer.surround) : json::Value(nullptr);
    out["mute"] = mixer.mute;
    out["solo"] = mixer.solo;
    out["record_arm"] = mixer.record_arm;
    out["input"] = serialised(mixer.input);
    out["output"] = serialised(mixer.output);
    out["automation_mode"] = std::string(model::label(mixer.automation_mode));
    out["inserts"] = insert_entries(mixer, full);
    out["sends"] = send_entries(mixer);
    json::Value clips = json::Value::array();
    // Only the active playlist's clips are listed; the others show up just in the "playlists"
    // count. Without an active one, "clips" is an empty array and "playlist" is null.
    const model::Playlist* active = t.active();
    if (active != nullptr)
        for (const auto& c : active->clips) clips.push_back(clip_json(s, c));
    out["clips"] = std::move(clips);
    out["playlist"] = active != nullptr ? json::Value(active->name) : json::Value(nullptr);
    out["playlists"] = t.playlists.size();
    out["hidden"] = t.hidden;
    out["inactive"] = t.inactive;
    out["view"] = t.view;
    // The clamp keeps the index inside the table: a height value of 9 would read "fit to window"
    // instead of running past the end.
    out["height"] = std::string(kHeightLabels[std::min<std::size_t>(static_cast<std::size_t>(t.height), 7)]);
    out["automation"] = automation_entries(t, full);
    // These two keys are present only when there is something to say, unlike "surround" and
    // "playlist", which are written as null.
    if (t.instrument) out["instrument"] = t.instrument->plugin;
    if (!t.comments.empty()) out["comments"] = t.comments;
    return out;
}

// The report of the whole session, in the same layout for both forms. It takes the engine as
// non-const because is_dirty() is not a const method.
json::Value session(Engine& engine, bool full) {
    const bool dirty = engine.is_dirty();
    const model::Session& s = engine.session();
    json::Value out = json::Value::object();
    out["name"] = s.name;
    out["path"] = engine.path ? json::Value(*engine.path) : json::Value(nullptr);
    out["dirty"] = dirty;
    out["sample_rate"] = s.sample_rate.hz;
    out["bit_depth"] = std::string(model::name(s.bit_depth));
    out["frame_rate"] = std::string(time::label(s.frame_rate));
    json::Value tempo = json::Value::array();
    for (const auto& e : s.tempo.tempos) tempo.push_back(serialised(e));
    out["tempo"] = std::move(tempo);
    json::Value meter = json::Value::array();
    for (const auto& e : s.tempo.meters) meter.push_back(serialised(e));
    out["meter"] = std::move(meter);
    out["main_format"] = std::string(inspect::main_format(s).label());
    out["length_samples"] = s.content_end();

    json::Value tracks = json::Value::array();
    for (const auto& t : s.tracks) tracks.push_back(track_json(engine, *t, full));
    out["tracks"] = std::move(tracks);

    // Busses, markers, groups and sources are written in the order the session stores them, and
    // refer to other objects by id number, so a reader can match a group's members without relying
    // on names.
    json::Value busses = json::Value::array();
    for (const auto& b : s.busses) {
        json::Value e = json::Value::object();
        e["id"] = b.id.value;
        e["name"] = b.name;
        e["format"] = std::string(b.format.label());
        busses.push_back(std::move(e));
    }
    out["busses"] = std::move(busses);

    json::Value markers = json::Value::array();
    for (const auto& m : s.markers) {
        json::Value e = json::Value::object();
        e["id"] = m.id.value;
        e["number"] = m.number;
        e["name"] = m.name;
        e["kind"] = std::string(model::name(m.kind));
        e["start"] = m.start;
        e["end"] = m.end;
        markers.push_back(std::move(e));
    }
    out["markers"] = std::move(markers);

    json::Value groups = json::Value::array();
    for (const auto& g : s.groups) {
        json::Value e = json::Value::object();
        e["id"] = g.id.value;
        e["name"] = g.name;
        e["letter"] = g.letter_text();
        e["members"] = id_list(g.members);
        e["active"] = g.active;
        groups.push_back(std::move(e));
    }
    out["groups"] = std::move(groups);

    json::Value sources = json::Value::array();
    for (const auto& src : *s.sources) {
        json::Value e = json::Value::object();
        e["id"] = src.id.value;
        e["name"] = src.name;
        e["channels"] = src.channels;
        e["frames"] = src.frames;
        e["path"] = src.path;
        // A source can be listed while the pool has no entry for it; "loaded" is false then,
        // although its name, path and length are still reported.
        e["loaded"] = s.pool.find(src.id) != nullptr;
        sources.push_back(std::move(e));
    }
    out["sources"] = std::move(sources);

    // From here on the report covers the editing state and the engine rather than the material:
    // selection, tools and zoom come from the snapshot, while transport and history belong to the
    // engine.
    const model::EditState& edit = s.edit;
    json::Value selection = json::Value::object();
    selection["start"] = edit.selection.start;
    selection["end"] = edit.selection.end;
    selection["tracks"] = id_list(edit.selected_tracks);
    selection["clips"] = id_list(edit.selected_clips);
    out["selection"] = std::move(selection);
    out["edit_mode"] = std::string(model::name(edit.edit_mode));
    out["tool"] = std::string(model::name(edit.tool));
    out["grid"] = edit.grid.label();
    out["nudge"] = edit.nudge.label();
    json::Value zoom = json::Value::object();
    zoom["samples_per_px"] = real(edit.zoom.samples_per_px);
    zoom["scroll"] = edit.zoom.scroll;
    out["zoom"] = std::move(zoom);
    out["transport"] = to_json(engine.transport);
    // The newest entry is at the back of each list, so these are the labels of the steps that the
    // next undo() and redo() would take.
    const auto& undo = engine.undo_entries();
    const auto& redo = engine.redo_entries();
    out["undo"] = undo.empty() ? json::Value(nullptr) : json::Value(undo.back().label);
    out["redo"] = redo.empty() ? json::Value(nullptr) : json::Value(redo.back().label);
    return out;
}

// Looks through the active playlists only, so a clip on another playlist gives nullopt, just like
// an unknown id. The result is clip_json's object plus the id of the owning track and, for MIDI,
// the full notes next to their count.
std::optional<json::Value> clip(const Engine& engine, model::ClipId id) {
    const model::Session& s = engine.session();
    for (const auto& t : s.tracks) {
        const model::Playlist* p = t->active();
        if (p == nullptr) continue;
        for (const auto& c : p->clips) {
            if (c.id != id) continue;
            json::Value out = clip_json(s, c);
            out["track"] = t->id.value;
            if (const auto* m = c.content.midi()) {
                json::Value notes = json::Value::array();
                for (const auto& n : m->sequence->notes) notes.push_back(serialised(n));
                out["note_list"] = std::move(notes);
            }
            return out;
        }
    }
    return std::nullopt;
}

// An explicit clip selection wins and is returned as it stands, whatever the time selection or
// selected tracks say. Otherwise the clips come from the time selection on the selected tracks, in
// track order, and the list is empty when no track is selected or nothing meets the range.
std::vector<model::ClipId> target_clips(const Engine& engine) {
    const auto& session = engine.session();
    const auto& edit = edit_of(session);
    if (!edit.selected_clips.empty()) return edit.selected_clips;

    std::vector<model::ClipId> out;
    const auto [start, end] = edit.selection;
    for_each_track(session, [&](const model::Track& track) {
        if (std::find(edit.selected_tracks.begin(), edit.selected_tracks.end(), track.id) == edit.selected_tracks.end())
            return;
        const auto* clips = active_clips(track);
        // A track that offers no active clips is passed over, not treated as an error.
        if (clips == nullptr) return;
        for (const auto& clip : *clips) {
            const std::int64_t clip_end = clip.end();
            // Ends are exclusive. A range of 100 to 200 meets a clip at 150 to 250 but not one at
            // 200 to 300. With no range, the start acts as a cursor and picks the clip under it:
            // at 200 that is the clip from 200 to 300, not one from 100 to 200.
            const bool meets = start < end ? (clip.start < end && start < clip_end)
                                           : (clip.start <= start && start < clip_end);
            if (meets) out.push_back(clip.id);
        }
    });
    return out;
}

// Builds the listing in one string: header, files, tracks, then markers. The separators are tabs
// and each section has its own heading row, so a change to a row's columns needs the same change
// in its heading.
std::string session_text(const Engine& engine) {
    const model::Session& s = engine.session();
    // The totals are counted in a pass of their own because they are printed ahead of the track
    // listing.
    std::size_t audio_tracks = 0;
    std::size_t clips = 0;
    for (const auto& t : s.tracks) {
        if (t->kind == model::TrackKind::Audio) ++audio_tracks;
        if (const auto* p = t->active()) clips += p->clips.size();
    }
    std::string out;
    out += fmt::format("SESSION NAME:\t{}\nSAMPLE RATE:\t{}\nBIT DEPTH:\t{}\nTIMECODE FORMAT:\t{}\n", s.name,
                       s.sample_rate.hz, model::name(s.bit_depth), time::label(s.frame_rate));
    out += fmt::format("# OF AUDIO TRACKS:\t{}\n# OF AUDIO CLIPS:\t{}\n# OF AUDIO FILES:\t{}\n\n", audio_tracks, clips,
                       s.sources->size());
    out += "F I L E S  I N  S E S S I O N\nFilename\tLocation\n";
    for (const auto& src : *s.sources) out += fmt::format("{}\t{}\n", src.name, src.path);
    out += "\nT R A C K  L I S T I N G\n";
    for (const auto& t : s.tracks) {
        out += fmt::format("TRACK NAME:\t{}\nCOMMENTS:\t{}\nSTATE:\t", t->name, t->comments);
        // The states add up on one line: a track that is inactive and muted reads "Inactive Muted
        // ", and one with none of them leaves the field empty.
        if (t->inactive) out += "Inactive ";
        if (t->mixer.mute) out += "Muted ";
        if (t->mixer.solo) out += "Solo";
        out += "\nCHANNEL\tEVENT\tCLIP NAME\tSTART TIME\tEND TIME\tDURATION\tSTATE\n";
        // A track without an active playlist keeps its heading rows and simply has no events.
        if (const auto* p = t->active()) {
            // Restarts for each track and is raised before it is printed, so the first clip of
            // each track is event 1.
            std::size_t event = 0;
            for (const auto& c : p->clips) {
                out += fmt::format("1\t{}\t{}\t{}\t{}\t{}\t{}\n", ++event, c.name, position_text(s, c.start),
                                   position_text(s, c.end()), position_text(s, c.length),
                                   c.muted ? "Muted" : "Unmuted");
            }
        }
        out += "\n";
    }
    out += "M A R K E R S  L I S T I N G\n#\tLOCATION\tNAME\n";
    for (const auto& m : s.markers) out += fmt::format("{}\t{}\t{}\n", m.number, position_text(s, m.start), m.name);
    return out;
}

// The format of the session's first output, if it has 2 to 16 channels; a default-constructed
// ChannelFormat stands in when there is no output or the count is outside that range, as for a
// mono output.
model::ChannelFormat main_format(const model::Session& s) {
    if (s.outputs.empty()) return {};
    const model::ChannelFormat f = s.outputs.front().format;
    std::size_t channels = 0;
    if (f.is_ambisonic()) {
        // An ambisonic format of order n has (n + 1) squared channels: order 3 gives 4 * 4 = 16
        // and is accepted, order 4 gives 25 and falls back to the default. An order of 0 is
        // counted as 1, which gives 4 channels.
        const std::size_t side = std::clamp<std::size_t>(f.order(), 1, 7) + 1;
        channels = side * side;
    } else {
        channels = f.channels();
    }
    return channels >= 2 && channels <= 16 ? f : model::ChannelFormat{};
}

}  // namespace quorvane::engine::inspect
