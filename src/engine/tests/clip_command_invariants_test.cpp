// What every command that can change clips must keep, whichever command it is.
// The commands come from the registry, not from a list: every row is run on a
// small session, and each one that moves, adds, removes or rewrites a clip must
// have its parameters in `kRows` below, so a row added later is checked
// without anyone remembering to name it. Each such row then runs on a session
// with a tempo change and untouched neighbour clips, once with the instrument
// track in ticks and once in samples, in slip and in shuffle mode, and must
// keep three things:
//  (a) a clip the command did not aim at keeps at least as many notes (MIDI)
//      or samples (audio) as the same command gives on the track in samples,
//      whose plain sample arithmetic is the reference;
//  (b) when the command moves what lies after a point, what sat at one place
//      (clips of both timebases, automation points, memory locations) still
//      sits at one place, and where the track in samples puts it;
//  (c) undo gives back exactly the session from before.
// QUORVANE_LIST_CLIP_ROWS=1 prints the rows found; the list is also recorded
// as the test property "clip_rows".
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/numeric.h"
#include "engine/cmd/registry.h"
#include "engine/engine.h"
#include "engine/session_access.h"
#include "fixture.h"
#include "model/session.h"
#include "render_fakes.h"

namespace quorvane::engine::test {
namespace {

constexpr std::uint32_t kRate = 48000;
// 120 bpm (25 samples a tick) up to here, tick 21120; 100 bpm (30 a tick) after.
constexpr std::int64_t kTempoAt = 528000;
// Far beyond anything the commands here write: what sits there moves only
// when a command moves everything after a point.
constexpr std::int64_t kFarAt = 3'000'000;

// Notes are told apart by pitch, so a neighbour's notes are counted wherever
// the command put the pieces of its clip.
constexpr std::uint8_t kSubjectPitch = 60;
constexpr std::uint8_t kPairPitch = 61;
constexpr std::uint8_t kRightPitch = 90;
constexpr std::uint8_t kLeftPitch = 91;
constexpr std::uint8_t kFarPitch = 100;

enum class Timebase { Ticks, Samples };

// One row's parameters. "{keys}" (the instrument track), "{audio}" (the audio
// track), "{video}" (the video track), "{a}", "{c}" (the MIDI clips aimed at),
// "{a_audio}", "{c_audio}" (the audio clips beside them) and "{take}" (their
// source) stand for ids.
struct Entry {
    std::string_view id;
    const char* params = "{}";
    // Clip C (816000, 115200 long, 4 notes) and its audio twin beside A, both
    // selected: for commands that act on several clips at once.
    bool pair = false;
    // Rows that change clips but cannot be checked here, and why: they are
    // found, and not run.
    const char* skip = nullptr;
    // Commands run first, unchecked, for rows that need something set up.
    std::vector<std::pair<const char*, const char*>> setup = {};
};

void PrintTo(const Entry& e, std::ostream* os) { *os << e.id << " " << e.params; }

// The main playlist becomes the target, then a duplicate the active one.
const std::vector<std::pair<const char*, const char*>> kTargetPlaylist = {
    {"track.designate_target_playlist", R"({"tracks": [{keys}, {audio}]})"},
    {"track.playlist_duplicate", R"({"tracks": [{keys}, {audio}]})"},
};

// A and its audio twin looped three times.
const std::vector<std::pair<const char*, const char*>> kLooped = {
    {"clip.loop", R"({"clips": [{a}, {a_audio}], "count": 3})"},
};

constexpr const char* kReplaces = "replaces the whole session (no undo step by design)";

// Every row that changes clips, with what it is run with. A row whose handler
// changes clips and has no entry here fails `EveryRowThatChangesClipsHasAnEntry`.
const Entry kRows[] = {
    // Rows that install another session.
    {"session.new", "{}", false, kReplaces},
    {"session.close", "{}", false, kReplaces},
    // Cut, copy and paste: a copy keeps its musical place on a track in ticks
    // and stops at material beyond the reach the sample arithmetic gives it.
    {"edit.cut", R"({"tracks": [{keys}, {audio}], "start": 0, "end": 384000})"},
    {"edit.clear", R"({"tracks": [{keys}, {audio}], "start": 0, "end": 384000})"},
    {"edit.paste", R"({"tracks": [{keys}, {audio}], "at": 816000})"},
    {"edit.paste_merge_midi", R"({"tracks": [{keys}, {audio}], "at": 816000})"},
    {"edit.paste_repeat_to_fill", "{}"},
    {"edit.duplicate", R"({"tracks": [{keys}, {audio}], "start": 0, "end": 384000})"},
    {"edit.duplicate_extend", R"({"tracks": [{keys}, {audio}], "start": 0, "end": 384000})"},
    {"edit.repeat", R"({"count": 3, "tracks": [{keys}, {audio}], "start": 0, "end": 384000})"},
    {"edit.copy_to_new_playlist", "{}"},
    {"edit.copy_to_duplicate_playlist", "{}"},
    {"edit.move_to_new_playlist", "{}"},
    {"edit.move_to_duplicate_playlist", "{}"},
    {"edit.copy_to_target_playlist", "{}", false, nullptr, kTargetPlaylist},
    {"edit.move_to_target_playlist", "{}", false, nullptr, kTargetPlaylist},
    {"clip.loop", R"({"clips": [{a}, {a_audio}], "count": 3})"},
    {"clip.unloop", R"({"clips": [{a}, {a_audio}], "mode": "remove"})", false, nullptr, kLooped},
    {"track.duplicate", R"({"tracks": [{keys}, {audio}]})"},
    {"track.playlist_duplicate", R"({"tracks": [{keys}, {audio}]})"},
    {"track.extract_midi", R"({"tracks": [{keys}]})"},
    {"clip.place_source", R"({"source": {take}, "track": {audio}, "at": 816000})"},
    // Moves by an amount of time, and moves that aim at a place.
    {"edit.shift", R"({"by": 48000, "clips": [{a}, {a_audio}]})"},
    {"edit.shift", R"({"by": 48000, "clips": [{a}, {c}, {a_audio}, {c_audio}]})", true},
    {"edit.move_clips", R"({"by": 48000, "clips": [{a}, {c}, {a_audio}, {c_audio}]})", true},
    {"edit.nudge", R"({"direction": 1, "clips": [{a}, {c}, {a_audio}, {c_audio}]})", true},
    {"edit.snap_next", R"({"clips": [{a}, {a_audio}]})"},
    {"edit.snap_previous", R"({"clips": [{c}, {c_audio}]})", true},
    {"edit.space_clips", R"({"clips": [{a}, {c}, {a_audio}, {c_audio}], "gap": 48000})", true},
    {"edit.insert_silence", R"({"tracks": [{keys}, {audio}], "start": 0, "end": 432000})"},
    {"event.insert_time", R"({"start": 0, "length": 432000})"},
    {"event.cut_time", R"({"start": 0, "end": 192000})"},
    // Splits and trims.
    {"edit.separate", R"({"tracks": [{keys}, {audio}], "start": 192000, "end": 288000})"},
    {"edit.separate_on_grid", R"({"tracks": [{keys}, {audio}], "start": 0, "end": 384000})"},
    {"edit.trim_to_selection", R"({"tracks": [{keys}, {audio}], "start": 192000, "end": 288000})"},
    {"edit.trim_start_to_insertion", R"({"tracks": [{keys}, {audio}], "at": 192000})"},
    {"edit.trim_end_to_insertion", R"({"tracks": [{keys}, {audio}], "at": 192000})"},
    {"edit.trim_to_file_boundaries", R"({"clips": [{a_audio}]})"},
    {"edit.trim_to_fill_selection", R"({"tracks": [{keys}, {audio}], "start": 0, "end": 480000})"},
    // Renders that replace clips with new audio.
    {"edit.consolidate", R"({"tracks": [{keys}, {audio}], "start": 0, "end": 384000})"},
    {"edit.strip_silence", R"({"tracks": [{audio}], "start": 0, "end": 384000})"},
    {"track.commit", R"({"tracks": [{keys}, {audio}]})"},
    {"track.bounce", R"({"tracks": [{keys}, {audio}]})"},
    {"clip.gain_render", R"({"clips": [{a_audio}]})"},
    {"clip.effects_render", R"({"clips": [{a_audio}]})"},
    {"options.prepare_dpe_tracks", R"({"tracks": [{audio}]})"},
    {"renderbay.process", R"({"process": "time_stretch", "params": {"factor": 1.5}, "clips": [{a_audio}]})"},
    {"renderbay.process", R"({"process": "duplicate", "clips": [{a_audio}]})"},
    // Removing clips and tracks.
    {"track.delete", R"({"tracks": [{audio}]})"},
    {"clip.clear", R"({"clips": [{a}, {a_audio}]})"},
    // Notes inside a clip.
    {"event.change_duration", R"({"set": 240, "clips": [{a}]})"},
    {"event.midi_note", R"({"clip": {a}, "pitch": 72, "start_ticks": 100, "length_ticks": 480})"},
    {"midi.new_clip", R"({"track": {keys}, "start": 400000, "length": 96000})"},
    {"midi.note_add", R"({"clip": {a}, "pitch": 72, "start_ticks": 100})"},
    {"midi.note_edit", R"({"clip": {a}, "index": 0, "start_ticks": 100})"},
    {"midi.note_delete", R"({"clip": {a}, "indices": [0]})"},
    {"event.step_input", R"({"track": {keys}, "pitch": 72})"},
    // The tempo map: clips of a track in ticks keep their musical places.
    {"event.tempo", R"({"bpm": 90, "at": 816000})"},
    {"event.tempo_constant", R"({"bpm": 90, "start": 816000})"},
    {"event.tempo_remove", R"({"at": 528000})"},
    {"event.tempo_scale", R"({"factor": 1.25})"},
    {"event.tempo_linear", R"({"start": 0, "end": 384000, "end_bpm": 90})"},
    {"event.tempo_parabolic", R"({"start": 0, "end": 384000, "end_bpm": 90})"},
    {"event.tempo_s_curve", R"({"start": 0, "end": 384000, "end_bpm": 90})"},
    {"event.tempo_stretch", R"({"start": 0, "end": 384000, "factor": 1.5})"},
    {"event.identify_beat", R"({"start": 0, "end": 384000, "bars": 5})"},
    {"event.move_song_start", R"({"to": 48000})"},
    {"video.offset", R"({"track": {video}, "at": 3048000})"},
};

// ---------------------------------------------------------------------------
// The session.

struct Ids {
    model::TrackId keys, audio, video;
    model::ClipId a, a_audio, c, c_audio;
    model::SourceId take, right_source, left_source, far_source, movie;
    model::MarkerId far_marker, right_marker;
};

// Where the neighbours sit; absent ones are left out.
struct Layout {
    bool pair = false;
    std::optional<std::int64_t> right;  // start of the neighbour after the edit
    std::optional<std::int64_t> left_end;  // end of the neighbour before it
    time::Range selection{0, 384000};
};

constexpr std::int64_t kLeftLength = 115200;

struct Built {
    model::Session session;
    Ids ids;
};

model::Playlist& playlist_mut(model::Session& s, model::TrackId t) {
    for (auto& h : s.tracks.mut_range())
        if (h->id == t) return *h.mut().active_mut();
    throw std::runtime_error("no track");
}

model::ClipId add_midi(model::Session& s, model::TrackId t, std::int64_t start, std::int64_t length, std::uint8_t pitch,
                       int notes) {
    midi::Sequence seq;
    for (int k = 0; k < notes; ++k) {
        midi::Note n;
        n.pitch = pitch;
        n.start = k * 960;
        n.length = 480;
        seq.notes.push_back(n);
    }
    model::Clip c = model::Clip::midi("m", length, std::move(seq));
    c.id = model::ClipId{s.alloc_id()};
    c.start = start;
    auto& p = playlist_mut(s, t);
    p.clips.push_back(c);
    p.sort();
    return c.id;
}

model::ClipId add_audio(model::Session& s, model::TrackId t, model::SourceId source, std::int64_t start,
                        std::int64_t length) {
    model::Clip c;
    c.id = model::ClipId{s.alloc_id()};
    c.name = "a";
    c.start = start;
    c.length = length;
    c.content = model::AudioContent{source, 0};
    auto& p = playlist_mut(s, t);
    p.clips.push_back(c);
    p.sort();
    return c.id;
}

model::SourceId add_source(model::Session& s, const char* name) {
    model::Source src;
    src.id = model::SourceId{s.alloc_id()};
    src.name = name;
    src.path = fmt::format("Audio Files/{}.wav", name);
    src.channels = 1;
    src.frames = 8'000'000;
    src.sample_rate = kRate;
    s.sources.mut().push_back(src);
    return src.id;
}

// The samples 16 beats span from `start` under the map.
std::int64_t sixteen_beats_from(const model::Session& s, std::int64_t start) {
    const auto from = s.tempo.samples_to_ticks(start, kRate);
    return base::saturating_round(s.tempo.ticks_to_samples(from + 16 * 960, kRate)) - start;
}

// An instrument track and a video track in the given timebase with an audio
// track between them, 48 kHz, 120 bpm with 100 bpm from 528000. Clip A
// (0-384000, a note on each of its 16 beats) and its audio twin are selected,
// with the edit selection over 0-384000 on the instrument and audio tracks.
// Far out at 3000000 sit a MIDI clip, an audio clip, a video clip, a volume
// point on each track and a memory location.
Built build(Timebase timebase, model::EditMode mode, const Layout& layout) {
    Built b{model::Session::make_default(), {}};
    auto& s = b.session;
    auto& ids = b.ids;
    EXPECT_TRUE(s.tempo.set_tempo(kTempoAt / 25, 100.0).has_value());
    ids.take = add_source(s, "take");
    ids.right_source = add_source(s, "right");
    ids.left_source = add_source(s, "left");
    ids.far_source = add_source(s, "far");
    ids.movie = model::SourceId{s.alloc_id()};
    s.videos.push_back(model::VideoSource{ids.movie, "movie", "movie.mov", 640, 360, 25.0, 600.0, "h264"});
    ids.keys = s.add_track(model::TrackKind::Instrument, model::ChannelFormat::Stereo);
    ids.audio = s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono);
    ids.video = s.add_track(model::TrackKind::Video, model::ChannelFormat::Mono);
    for (auto& h : s.tracks.mut_range()) {
        auto& t = h.mut();
        t.ticks_timebase = t.id != ids.audio && timebase == Timebase::Ticks;
        model::AutomationLane lane;
        lane.set_point(kFarAt, 0.5f);
        t.automation.push_back(lane);
    }
    ids.a = add_midi(s, ids.keys, 0, 384000, kSubjectPitch, 16);
    ids.a_audio = add_audio(s, ids.audio, ids.take, 0, 384000);
    if (layout.pair) {
        ids.c = add_midi(s, ids.keys, 816000, 115200, kPairPitch, 4);
        ids.c_audio = add_audio(s, ids.audio, ids.take, 816000, 115200);
    }
    if (layout.right) {
        const auto length = sixteen_beats_from(s, *layout.right);
        add_midi(s, ids.keys, *layout.right, length, kRightPitch, 16);
        add_audio(s, ids.audio, ids.right_source, *layout.right, length);
    }
    if (layout.left_end) {
        add_midi(s, ids.keys, *layout.left_end - kLeftLength, kLeftLength, kLeftPitch, 4);
        add_audio(s, ids.audio, ids.left_source, *layout.left_end - kLeftLength, kLeftLength);
    }
    add_midi(s, ids.keys, kFarAt, 96000, kFarPitch, 2);
    add_audio(s, ids.audio, ids.far_source, kFarAt, 96000);
    {
        model::Clip v;
        v.id = model::ClipId{s.alloc_id()};
        v.name = "v";
        v.start = kFarAt;
        v.length = 96000;
        v.content = model::VideoContent{ids.movie, 0};
        playlist_mut(s, ids.video).clips.push_back(v);
    }
    ids.far_marker = s.add_marker("far", model::MarkerKind::Marker, kFarAt, kFarAt);
    if (layout.right) ids.right_marker = s.add_marker("right", model::MarkerKind::Marker, *layout.right, *layout.right);
    s.edit.edit_mode = mode;
    s.edit.selection = layout.selection;
    s.edit.selected_tracks = {ids.keys, ids.audio};
    s.edit.selected_clips = {ids.a, ids.a_audio};
    if (layout.pair) {
        s.edit.selected_clips.push_back(ids.c);
        s.edit.selected_clips.push_back(ids.c_audio);
    }
    return b;
}

std::string fill(std::string text, const Ids& ids) {
    const auto put = [&](std::string_view key, std::uint64_t value) {
        for (auto at = text.find(key); at != std::string::npos; at = text.find(key))
            text.replace(at, key.size(), std::to_string(value));
    };
    put("{keys}", ids.keys.value);
    put("{audio}", ids.audio.value);
    put("{video}", ids.video.value);
    put("{a}", ids.a.value);
    put("{c}", ids.c.value);
    put("{a_audio}", ids.a_audio.value);
    put("{c_audio}", ids.c_audio.value);
    put("{take}", ids.take.value);
    return text;
}

// ---------------------------------------------------------------------------
// What a session holds, as the checks read it.

// Where every clip lies and what it holds, on every playlist of every track:
// what a clip command changes (names, colours, gains and the order clips are
// stacked in aside). A track or playlist that holds no clip counts as none.
using ClipKey = std::tuple<std::uint64_t, std::size_t, std::uint64_t>;  // track, playlist, clip

std::map<ClipKey, const model::Clip*> clip_map(const model::Session& s) {
    std::map<ClipKey, const model::Clip*> out;
    for (const auto& t : s.tracks)
        for (std::size_t p = 0; p < t->playlists.size(); ++p)
            for (const auto& c : t->playlists[p]->clips) out[{t->id.value, p, c.id.value}] = &c;
    return out;
}

bool same_clips(const model::Session& x, const model::Session& y) {
    const auto a = clip_map(x);
    const auto b = clip_map(y);
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& l, const auto& r) {
        return l.first == r.first && l.second->start == r.second->start && l.second->length == r.second->length &&
               l.second->content == r.second->content;
    });
}

const model::Playlist* active(const model::Session& s, model::TrackId t) {
    const auto* track = s.track(t);
    return track == nullptr ? nullptr : track->active();
}

// The notes of one pitch that sound on the track: each note's tick counted
// from its clip's start, placed under the map, before the clip's end.
int sounding(const model::Session& s, model::TrackId t, std::uint8_t pitch) {
    const auto* p = active(s, t);
    if (p == nullptr) return 0;
    int n = 0;
    for (const auto& c : p->clips) {
        const auto* m = c.content.midi();
        if (m == nullptr) continue;
        const auto from = s.tempo.samples_to_ticks(c.start, kRate);
        for (const auto& note : m->sequence->notes)
            if (note.pitch == pitch && note.start >= 0 &&
                base::saturating_round(s.tempo.ticks_to_samples(from + note.start, kRate)) < c.end())
                ++n;
    }
    return n;
}

// The track's clips as [start+length notes] for failure messages.
std::string picture(const model::Session& s, model::TrackId t) {
    const auto* p = active(s, t);
    if (p == nullptr) return "no track";
    std::string out;
    for (const auto& c : p->clips) {
        out += fmt::format("[{}+{}", c.start, c.length);
        if (const auto* m = c.content.midi(); m != nullptr && !m->sequence->notes.empty())
            out += fmt::format(" {}x{}", m->sequence->notes.size(), m->sequence->notes.front().pitch);
        out += "] ";
    }
    return out;
}

// The samples of a source the track's clips play.
std::int64_t samples_of(const model::Session& s, model::TrackId t, model::SourceId source) {
    const auto* p = active(s, t);
    if (p == nullptr) return 0;
    std::int64_t n = 0;
    for (const auto& c : p->clips)
        if (const auto* a = c.content.audio(); a != nullptr && a->source == source) n += c.length;
    return n;
}

std::optional<std::int64_t> first_start_of_pitch(const model::Session& s, model::TrackId t, std::uint8_t pitch) {
    const auto* p = active(s, t);
    if (p == nullptr) return std::nullopt;
    const auto holds = [&](const model::Clip& c) {
        const auto* m = c.content.midi();
        return m != nullptr && std::any_of(m->sequence->notes.begin(), m->sequence->notes.end(),
                                           [&](const midi::Note& n) { return n.pitch == pitch; });
    };
    for (const auto& c : p->clips)
        if (holds(c)) return c.start;
    return std::nullopt;
}

std::optional<std::int64_t> first_start_of_source(const model::Session& s, model::TrackId t, model::SourceId source) {
    const auto* p = active(s, t);
    if (p == nullptr) return std::nullopt;
    for (const auto& c : p->clips)
        if (const auto* a = c.content.audio(); a != nullptr && a->source == source) return c.start;
    return std::nullopt;
}

std::optional<std::int64_t> first_video(const model::Session& s, model::TrackId t) {
    const auto* p = active(s, t);
    if (p == nullptr) return std::nullopt;
    for (const auto& c : p->clips)
        if (c.content.video() != nullptr) return c.start;
    return std::nullopt;
}

std::optional<std::int64_t> far_point(const model::Session& s, model::TrackId t) {
    const auto* track = s.track(t);
    if (track == nullptr || track->automation.empty()) return std::nullopt;
    // The lane holds the far point alone; nothing here writes automation.
    const auto& points = *track->automation.front().points;
    if (points.empty()) return std::nullopt;
    return points.back().at;
}

std::optional<std::int64_t> marker_at(const model::Session& s, model::MarkerId id) {
    for (const auto& m : s.markers)
        if (m.id == id) return m.start;
    return std::nullopt;
}

// Things that sat at one place before the command, by name.
using Group = std::map<std::string, std::optional<std::int64_t>>;

Group far_group(const model::Session& s, const Ids& ids) {
    return {{"MIDI clip", first_start_of_pitch(s, ids.keys, kFarPitch)},
            {"audio clip", first_start_of_source(s, ids.audio, ids.far_source)},
            {"video clip", first_video(s, ids.video)},
            {"instrument track's volume point", far_point(s, ids.keys)},
            {"audio track's volume point", far_point(s, ids.audio)},
            {"memory location", marker_at(s, ids.far_marker)}};
}

Group right_group(const model::Session& s, const Ids& ids) {
    return {{"MIDI clip", first_start_of_pitch(s, ids.keys, kRightPitch)},
            {"audio clip", first_start_of_source(s, ids.audio, ids.right_source)},
            {"memory location", marker_at(s, ids.right_marker)}};
}

std::string show(const Group& g) {
    std::string out;
    for (const auto& [what, at] : g)
        out += fmt::format("{}{}: {}", out.empty() ? "" : ", ", what, at ? std::to_string(*at) : "gone");
    return out;
}

// ---------------------------------------------------------------------------
// Running a row.

struct Run {
    bool ok = false;
    std::string error;
    model::Session before;
    model::Session after;
};

using Setup = std::vector<std::pair<const char*, const char*>>;

// Runs the row on a fresh engine over the session, after copying the edit
// selection so the paste rows have something to paste and running the set-up.
// When the session changed, undo must give back exactly the session from
// before, as one step.
Run run_row(const Built& built, const Setup& setup, std::string_view id, const std::string& params,
            const std::string& where, bool check_undo = true) {
    Engine engine(built.session);
    // Renders come back silent, so the rows that render (consolidate, bounce,
    // strip silence...) run too.
    engine.services.mix = std::make_shared<FakeMix>();
    EXPECT_TRUE(engine.execute("edit.copy", J("{}"))) << where;
    for (const auto& [step, step_params] : setup) {
        const auto text = fill(step_params, built.ids);
        auto done = engine.execute(step, J(text.c_str()));
        EXPECT_TRUE(done) << where << ": set-up " << step << " " << text << ": "
                          << (done ? "" : done.error().message());
    }
    Run r;
    r.before = deep_copy(engine.session());
    const auto steps = engine.undo_entries().size();
    auto answer = engine.execute(id, J(params.c_str()));
    r.ok = answer.has_value();
    if (!r.ok) r.error = answer.error().message();
    r.after = deep_copy(engine.session());
    if (!check_undo || !r.ok || engine.session() == r.before) return r;
    if (engine.undo_entries().size() != steps + 1) {
        ADD_FAILURE() << where << ": the session changed but " << engine.undo_entries().size() - steps
                      << " undo steps were recorded";
        return r;
    }
    EXPECT_TRUE(engine.undo()) << where;
    EXPECT_TRUE(engine.session() == r.before) << where << ": undo does not give back the session from before";
    return r;
}

// The span of the instrument and audio tracks' clips that the command wrote,
// removed or moved (the far clips aside); none when it touched none.
std::optional<std::pair<std::int64_t, std::int64_t>> written(const Run& r, const Ids& ids) {
    std::optional<std::pair<std::int64_t, std::int64_t>> span;
    const auto take = [&](const model::Clip& c) {
        if (const auto* m = c.content.midi();
            m != nullptr && !m->sequence->notes.empty() && m->sequence->notes.front().pitch == kFarPitch)
            return;
        if (const auto* a = c.content.audio(); a != nullptr && a->source == ids.far_source) return;
        const auto lo = c.start;
        const auto hi = c.end();
        span = span ? std::pair{std::min(span->first, lo), std::max(span->second, hi)} : std::pair{lo, hi};
    };
    for (const auto t : {ids.keys, ids.audio}) {
        const auto* before = active(r.before, t);
        const auto* after = active(r.after, t);
        if (before == nullptr || after == nullptr) continue;
        const auto differs = [](const model::Clip& c, const model::Playlist& other) {
            return std::none_of(other.clips.begin(), other.clips.end(), [&](const model::Clip& o) {
                return o.id == c.id && o.start == c.start && o.length == c.length && o.content == c.content;
            });
        };
        for (const auto& c : after->clips)
            if (differs(c, *before)) take(c);
        for (const auto& c : before->clips)
            if (differs(c, *after)) take(c);
    }
    return span;
}

// ---------------------------------------------------------------------------
// Finding the rows.

// What a row is run with when it has no entry: nothing (the selection and the
// clipboard), then the parameters most clip commands read.
constexpr const char* kProbes[] = {
    "{}",
    R"({"tracks": [{keys}, {audio}], "track": {keys}, "clips": [{a}, {a_audio}], "clip": {a}, "start": 0,
        "end": 384000, "at": 816000, "by": 48000, "count": 3, "direction": 1, "to": 48000, "bpm": 90,
        "end_bpm": 90, "factor": 1.5, "source": {take}})",
};

// Edit selections the probes run under: A's span, one inside A and one over
// its end (so the commands that split, trim or fade at the selection have
// something to cut).
const time::Range kProbeSelections[] = {{0, 384000}, {192000, 288000}, {288000, 480000}};

struct Found {
    std::string id;
    std::string params;  // what changed clips; empty when nothing did
    bool entry = false;
    bool ran = false;  // succeeded at least once
    std::string refusal;  // the last refusal
};

std::vector<const Entry*> entries_of(std::string_view id) {
    std::vector<const Entry*> out;
    for (const auto& e : kRows)
        if (e.id == id) out.push_back(&e);
    return out;
}

// Every row with a handler, in registry order: whether it changed clips on the
// session, with the parameters that did it, under its entries' parameters or,
// without an entry, under every probe and probe selection in both edit modes.
std::vector<Found> probe_rows() {
    std::vector<Found> out;
    for (const auto& spec : cmd::command_specs()) {
        if (spec.run == nullptr) continue;
        const auto entries = entries_of(spec.id);
        struct Try {
            std::string params;
            bool pair = false;
            time::Range selection;
            Setup setup;
        };
        std::vector<Try> tries;
        for (const auto* e : entries) tries.push_back({e->params, e->pair, kProbeSelections[0], e->setup});
        if (entries.empty())
            for (const auto* p : kProbes)
                for (const auto& sel : kProbeSelections) tries.push_back({p, false, sel, {}});
        Found f{std::string(spec.id), {}, !entries.empty(), false, {}};
        for (const auto& t : tries) {
            for (const auto mode : {model::EditMode::Slip, model::EditMode::Shuffle}) {
                const auto built = build(Timebase::Ticks, mode, Layout{t.pair, 1200000, std::nullopt, t.selection});
                const auto text = fill(t.params, built.ids);
                const auto r = run_row(built, t.setup, spec.id, text, f.id, false);
                f.ran = f.ran || r.ok;
                if (!r.ok) f.refusal = r.error;
                if (r.ok && !same_clips(r.before, r.after)) f.params = text;
                if (!f.params.empty()) break;
            }
            if (!f.params.empty()) break;
        }
        out.push_back(std::move(f));
    }
    return out;
}

TEST(ClipCommandInvariants, EveryRowThatChangesClipsHasAnEntry) {
    const auto rows = probe_rows();
    std::string list;
    for (const auto& f : rows)
        if (!f.params.empty()) list += (list.empty() ? "" : " ") + f.id;
    RecordProperty("clip_rows", list);
    if (std::getenv("QUORVANE_LIST_CLIP_ROWS") != nullptr) {
        std::size_t changing = 0, unchanged = 0, refused = 0;
        std::printf("rows that change clips:\n");
        for (const auto& f : rows)
            if (!f.params.empty()) {
                ++changing;
                std::printf("  %-40s %s\n", f.id.c_str(), f.entry ? f.params.c_str() : "NO ENTRY");
            }
        std::printf("rows that refused every probe (whether they change clips is not known):\n");
        for (const auto& f : rows) {
            if (!f.params.empty()) continue;
            if (f.ran) {
                ++unchanged;
                continue;
            }
            ++refused;
            std::printf("  %-40s %s\n", f.id.c_str(), f.refusal.c_str());
        }
        std::printf("%zu rows with a handler: %zu change clips, %zu ran and changed none, %zu refused\n", rows.size(),
                    changing, unchanged, refused);
    }
    for (const auto& f : rows)
        if (!f.params.empty()) {
            EXPECT_TRUE(f.entry) << "`" << f.id << "` changes clips (run with " << f.params
                                 << ") but has no entry in kRows: give it parameters there so its clips are checked";
        }
    // An entry whose row no longer changes clips with its parameters checks nothing.
    std::set<std::string> changing;
    for (const auto& f : rows)
        if (!f.params.empty()) changing.insert(f.id);
    for (const auto& e : kRows) {
        EXPECT_NE(cmd::find_command(e.id), nullptr) << "`" << e.id << "` is no row";
        EXPECT_TRUE(changing.contains(std::string(e.id)))
            << "the entry for `" << e.id << "` changes no clip with " << e.params;
    }
}

// ---------------------------------------------------------------------------
// The invariants, one entry at a time.

std::vector<Entry> checked_rows() {
    std::vector<Entry> out;
    for (const auto& e : kRows)
        if (e.skip == nullptr) out.push_back(e);
    return out;
}

class ClipCommandRow : public ::testing::TestWithParam<Entry> {};

void check_neighbours(const Run& ticks, const Run& samples, const Ids& ids, const std::string& where) {
    const struct {
        const char* what;
        std::uint8_t pitch;
        model::SourceId source;
    } neighbours[] = {{"after", kRightPitch, ids.right_source},
                      {"before", kLeftPitch, ids.left_source},
                      {"far out", kFarPitch, ids.far_source}};
    for (const auto& n : neighbours) {
        const int t = sounding(ticks.after, ids.keys, n.pitch);
        const int s = sounding(samples.after, ids.keys, n.pitch);
        EXPECT_GE(t, s) << where << ": the MIDI neighbour " << n.what << " keeps " << t << " of "
                        << sounding(ticks.before, ids.keys, n.pitch) << " notes in ticks, " << s
                        << " in samples; in ticks " << picture(ticks.after, ids.keys) << "; in samples "
                        << picture(samples.after, ids.keys);
        const auto ta = samples_of(ticks.after, ids.audio, n.source);
        const auto sa = samples_of(samples.after, ids.audio, n.source);
        EXPECT_GE(ta, sa) << where << ": the audio neighbour " << n.what << " keeps " << ta
                          << " samples with the instrument track in ticks, " << sa << " in samples; "
                          << picture(ticks.after, ids.audio) << "against " << picture(samples.after, ids.audio);
    }
}

// What sat together sits together: the members that moved all land at one
// place, and in ticks where the track in samples puts them (a tempo change
// alone re-places the clips of a track in ticks, by design).
void check_group(const Group& before, const Group& ticks, const Group& samples, bool tempo_changed,
                 const std::string& where, const char* group) {
    for (const auto* after : {&ticks, &samples}) {
        std::set<std::int64_t> landed;
        for (const auto& [what, at] : *after)
            if (at && at != before.at(what)) landed.insert(*at);
        EXPECT_LE(landed.size(), 1u) << where << ": what sat together at " << show(before) << " (" << group
                                     << ") lands apart " << (after == &ticks ? "in ticks" : "in samples") << ": "
                                     << show(*after);
    }
    for (const auto& [what, at] : ticks) {
        if (tempo_changed && (what == "MIDI clip" || what == "video clip")) continue;
        EXPECT_EQ(at, samples.at(what)) << where << ": the " << what << " (" << group << ") lands at "
                                        << (at ? std::to_string(*at) : "gone") << " in ticks, at "
                                        << (samples.at(what) ? std::to_string(*samples.at(what)) : "gone")
                                        << " in samples";
    }
}

TEST_P(ClipCommandRow, KeepsNeighboursPlacesAndUndo) {
    const Entry& entry = GetParam();
    for (const auto mode : {model::EditMode::Slip, model::EditMode::Shuffle}) {
        const char* mode_name = mode == model::EditMode::Slip ? "slip" : "shuffle";
        // Where the command writes, by the plain sample arithmetic: the
        // neighbours go right against it, and a beat after it.
        const auto probe_built = build(Timebase::Samples, mode, Layout{entry.pair, {}, {}});
        const auto probe = run_row(probe_built, entry.setup, entry.id, fill(entry.params, probe_built.ids),
                                   fmt::format("{} {} (probe)", entry.id, mode_name));
        const auto span = written(probe, probe_built.ids);
        const std::int64_t hi = span ? span->second : 1200000;
        // The neighbour before goes only where nothing of the session lies.
        std::optional<std::int64_t> lo;
        if (span && span->first >= kLeftLength) {
            const auto from = span->first - kLeftLength;
            const auto free = [&](std::int64_t start, std::int64_t end) { return span->first <= start || end <= from; };
            if (free(0, 384000) && (!entry.pair || free(816000, 931200))) lo = span->first;
        }
        for (const std::int64_t gap : {std::int64_t{0}, std::int64_t{24000}}) {
            const Layout layout{entry.pair, hi + gap, lo};
            const auto in_ticks = build(Timebase::Ticks, mode, layout);
            const auto in_samples = build(Timebase::Samples, mode, layout);
            const auto& ids = in_ticks.ids;
            const auto params = fill(entry.params, ids);
            const auto where = fmt::format("{} {} in {} mode, neighbours at {}{}", entry.id, params, mode_name,
                                           hi + gap, lo ? fmt::format(" and ending at {}", *lo) : "");
            const auto t = run_row(in_ticks, entry.setup, entry.id, params, where + " (ticks)");
            const auto s = run_row(in_samples, entry.setup, entry.id, params, where + " (samples)");
            ASSERT_EQ(t.ok, s.ok) << where << ": ticks " << (t.ok ? "ok" : t.error) << ", samples "
                                  << (s.ok ? "ok" : s.error);
            ASSERT_TRUE(s.ok) << where << ": " << s.error;
            check_neighbours(t, s, ids, where);
            const bool tempo_changed = !(s.after.tempo == s.before.tempo);
            const auto far_before = far_group(s.before, ids);
            const auto far_samples = far_group(s.after, ids);
            check_group(far_before, far_group(t.after, ids), far_samples, tempo_changed, where, "far");
            // Moving what lies after a point (the far things moved in samples):
            // the neighbours after the edit move together too.
            if (far_samples != far_before)
                check_group(right_group(s.before, ids), right_group(t.after, ids), right_group(s.after, ids),
                            tempo_changed, where, "neighbour after");
        }
    }
}

std::string entry_name(const ::testing::TestParamInfo<Entry>& info) {
    std::string out(info.param.id);
    std::replace(out.begin(), out.end(), '.', '_');
    const auto rows = checked_rows();
    const auto same = std::count_if(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(info.index),
                                    [&](const Entry& e) { return e.id == info.param.id; });
    return same == 0 ? out : fmt::format("{}_{}", out, same + 1);
}

INSTANTIATE_TEST_SUITE_P(Registry, ClipCommandRow, ::testing::ValuesIn(checked_rows()), entry_name);

}  // namespace
}  // namespace quorvane::engine::test
