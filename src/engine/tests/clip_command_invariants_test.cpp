// What every command that can change clips must keep, whichever command it is.
// The commands come from the registry, not from a list: every row is run on a
// small session, and each one that moves, adds, removes or rewrites a clip must
// have its parameters in `kRows` below, so a row added later is checked
// without anyone remembering to name it.
//
// The session is built from the model the same way: one track for every kind
// of clip content the model has and every track kind that holds it
// (clip_model_dimensions.h: MIDI on an instrument and on a MIDI track), each holding the
// same clips laid out in bars and beats: the subject A (bars 1-4), for the
// rows that act on several clips its partner C (bar 9), neighbours before
// and after what the row writes, and far things (a clip on every track, a
// volume point on each, a memory location). Every row then runs
//   - with the clip tracks in ticks and in samples,
//   - in slip and in shuffle mode,
//   - with the tempo slower and faster after the change at bar 6,
//   - with its neighbours swept: one starting under the clips the row writes,
//     at each boundary between them, right after them and a beat later, and
//     one ending where they start,
//   - with no lock, and every lock flag a clip has, on A and on its
//     neighbours (C among them, so a locked clip sits inside a moved
//     selection),
// and must keep:
//  (a) a clip the command did not aim at loses no more (notes for MIDI,
//      samples for audio and video) with the tracks in ticks than with the
//      tracks in samples, whose plain sample arithmetic is the reference for
//      every row that does not copy;
//  (b) when the command moves what lies after a point, what sat at one place
//      (clips of every track, automation points, memory locations) still sits
//      at one place, and (rows that do not copy) where the tracks in samples
//      put it;
//  (c) undo gives back exactly the session from before;
//  (d) for a row that copies (some clip's material grows, every new piece of
//      it inside what it played before; a row whose entry says its copies
//      count in samples is checked as in (a) instead), the tracks in
//      ticks give what the same row gives on the same session with the tempo
//      change taken out, read in ticks: the copies start on the same ticks, a
//      MIDI copy spans the same ticks, an audio or video copy keeps its
//      samples up to where its copy ends there, the same notes sound, and the
//      audio and video neighbours lose no more than there;
//  (e) a locked clip the reference leaves untouched stays untouched (not
//      checked when the row changes the map, which re-places clips in ticks);
//  (f) a row that copies or moves clips (`expect_row`) gives, on every run,
//      what the placing arithmetic itself gives (clip_reference.h), not only
//      what another run gives: copy k lands k times the range after the range
//      (its ticks on a track in ticks), each copy replaces what lies under
//      its span (the ticks its clip spanned on a track in ticks), a loop given
//      a length makes as many as fit in it, what follows a Shuffle paste moves
//      by the largest extent of the copies, a moved clip moves by its amount,
//      and an edit that would cut, remove, move or merge into a locked clip is
//      refused with a message that names it, the clips unchanged. These rows
//      also run with the timebases mixed (audio and video in ticks, MIDI in samples).
// A row that refuses every probe must be given one that runs (kOwnProbes, or
// its entry) or the reason it cannot change clips (kNoClips).
// QUORVANE_LIST_CLIP_ROWS=1 prints the rows found; the list is also recorded
// as the test property "clip_rows". A row stops at its first failing fixture
// unless QUORVANE_CLIP_ALL_FAILURES=1.
#include <algorithm>
#include <array>
#include <cmath>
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
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/numeric.h"
#include "clip_model_dimensions.h"
#include "clip_reference.h"
#include "engine/cmd/registry.h"
#include "engine/engine.h"
#include "engine/session_access.h"
#include "files_support.h"
#include "fixture.h"
#include "model/session.h"
#include "render_fakes.h"

namespace quorvane::engine::test {
namespace {

using Kind = model::ClipContent::Kind;

constexpr std::uint32_t kRate = 48000;
constexpr double kBpm = 120.0;
// 25 samples a tick at 120 bpm; the tempo changes at bar 6, beat 2.
constexpr std::int64_t kChangeTick = 21120;
// After the change: slower and faster, each a whole number of samples a tick
// (30 and 20) so that clips laid out on ticks sit on whole samples.
constexpr double kAfterTempos[] = {100.0, 150.0};
constexpr std::int64_t kBeat = 960;
constexpr std::int64_t kBar = 4 * kBeat;

// The clips of the layout, told apart by name (commands copy names along) and
// by their material: a pitch for MIDI, a source for audio and video.
enum Role : std::size_t { Subject, Pair, Right, Left, Far, kRoleCount };
struct RoleInfo {
    const char* name;
    std::uint8_t pitch;
    std::int64_t beats;
    int notes;
};
constexpr RoleInfo kRoleInfo[kRoleCount] = {
    {"subject", 60, 16, 16}, {"pair", 61, 4, 4}, {"right", 90, 16, 16}, {"left", 91, 4, 4}, {"far", 100, 4, 2}};
constexpr std::int64_t kPairTick = 8 * kBar;    // bar 9
constexpr std::int64_t kFarTick = 30 * kBar;    // bar 31, beyond anything the rows write
constexpr std::int64_t kProbeRight = 43520;     // where the row-finding session has its neighbour
constexpr std::int64_t kOffGrid = 37;           // ticks; the state with clips off the grid

// Mixed: every other clip track in ticks (audio and video), the rest (MIDI)
// in samples.
enum class Timebase { Ticks, Samples, Mixed };

// One row's parameters. "{tracks}" (every clip track), "{keys}", "{audio}",
// "{video}" (the MIDI, audio and video tracks), "{subjects}", "{pairs}" (A and
// C on every track), "{a}", "{c}" (the MIDI ones), "{a_audio}", "{c_audio}",
// "{a_video}", "{take}" (the audio subject's source) stand for ids, and
// "{t:N}" for the sample of tick N under the session's map.
struct Entry {
    std::string_view id;
    const char* params = "{}";
    // Clip C (bar 9, a bar long, 4 notes) on every track, selected with A: for
    // commands that act on several clips at once.
    bool pair = false;
    // Rows that change clips but cannot be checked here, and why: they are
    // found, and not run.
    const char* skip = nullptr;
    // Commands run first, unchecked, for rows that need something set up.
    std::vector<std::pair<const char*, const char*>> setup = {};
    // Rows that change clips only when the clips lie off the grid.
    bool off_grid = false;
    // Rows that add copies whose places count in samples by design, and why:
    // checked against the tracks in samples, not against bars and beats.
    const char* in_samples = nullptr;
};

void PrintTo(const Entry& e, std::ostream* os) { *os << e.id << " " << e.params; }

// The main playlist becomes the target, then a duplicate the active one.
const std::vector<std::pair<const char*, const char*>> kTargetPlaylist = {
    {"track.designate_target_playlist", R"({"tracks": [{tracks}]})"},
    {"track.playlist_duplicate", R"({"tracks": [{tracks}]})"},
};

// A looped three times on every track.
const std::vector<std::pair<const char*, const char*>> kLooped = {
    {"clip.loop", R"({"clips": [{subjects}], "count": 3})"},
};

constexpr const char* kReplaces = "replaces the whole session (no undo step by design)";

// Saves the session, then clears A on every track, so what opens again differs.
const std::vector<std::pair<const char*, const char*>> kSavedThenCleared = {
    {"session.save_as", R"({"path": "{dir}/saved", "replace": true})"},
    {"clip.clear", R"({"clips": [{subjects}]})"},
};

// The test's own audio file (loaded, two seconds) placed on the audio track
// at bar 29, where nothing lies whatever the tempo, so it is the clip made last.
const std::vector<std::pair<const char*, const char*>> kImported = {
    {"file.import_audio", R"({"path": "{dir}/take.wav", "track": {audio}, "at": {t:107520}})"},
};

// Every row that changes clips, with what it is run with. A row whose handler
// changes clips and has no entry here fails `EveryRowThatChangesClipsHasAnEntry`.
const Entry kRows[] = {
    // Rows that install another session.
    {"session.new", "{}", false, kReplaces},
    {"session.close", "{}", false, kReplaces},
    {"session.open", R"({"path": "{dir}/saved.swexel"})", false, kReplaces, kSavedThenCleared},
    {"session.revert", "{}", false, kReplaces, kSavedThenCleared},
    // Imports of files the test writes ("{dir}").
    {"file.import_audio", R"({"path": "{dir}/take.wav", "track": {audio}, "at": {t:30720}})"},
    {"file.import_midi", R"({"path": "{dir}/keys.mid", "at": {t:30720}})"},
    {"file.import_video", R"({"path": "{dir}/movie.mp4"})"},
    {"file.import_clip_groups", R"({"path": "{dir}/import.swgrp", "track": {audio}, "at": {t:30720}})", false,
     nullptr, {{"file.export_clip_groups", R"({"path": "{dir}/import.swgrp"})"}}, false,
     "a clip-group file carries clips between sessions with places and lengths in samples and no tempo map"},
    {"file.import_session_data", R"({"path": "{dir}/data.swexel"})", false, nullptr,
     {{"session.save_copy", R"({"path": "{dir}/data", "replace": true})"}}},
    // Rows that need loaded audio or a second playlist.
    {"edit.tce_to_timeline", R"({"clips": [{newest}], "start": {t:30720}, "end": {t:34560}})", false, nullptr,
     kImported},
    {"track.playlist_promote", R"({"track": {audio}, "playlist": 1, "start": {t:0}, "end": {t:7680}})", false, nullptr,
     {{"track.playlist_duplicate", R"({"tracks": [{audio}]})"},
      {"clip.clear", R"({"clips": [{a_audio}]})"},
      {"track.playlist_select", R"({"track": {audio}, "index": 0})"}}},
    // Cut, copy and paste: on a track in ticks a copy counts in ticks.
    {"edit.cut", R"({"tracks": [{tracks}], "start": {t:0}, "end": {t:15360}})"},
    {"edit.clear", R"({"tracks": [{tracks}], "start": {t:0}, "end": {t:15360}})"},
    {"edit.paste", R"({"tracks": [{tracks}], "at": {t:30720}})"},
    // A clipboard over the tempo change, with a clip (C) well after its start.
    {"edit.paste", R"({"tracks": [{tracks}], "at": {t:46080}})", true, nullptr,
     {{"edit.copy", R"({"tracks": [{tracks}], "start": {t:0}, "end": {t:34560}})"}}},
    {"edit.paste_merge_midi", R"({"tracks": [{tracks}], "at": {t:30720}})"},
    // A clipboard with a clip (C) well after its start, merged after the change.
    {"edit.paste_merge_midi", R"({"tracks": [{tracks}], "at": {t:46080}})", true, nullptr,
     {{"edit.copy", R"({"tracks": [{tracks}], "start": {t:0}, "end": {t:34560}})"}}},
    {"edit.paste_repeat_to_fill", "{}"},
    // The clipboard (A) repeated over bars 5-16, across the tempo change.
    {"edit.paste_repeat_to_fill", R"({"tracks": [{tracks}], "start": {t:15360}, "end": {t:61440}})"},
    {"edit.duplicate", R"({"tracks": [{tracks}], "start": {t:0}, "end": {t:15360}})"},
    {"edit.duplicate_extend", R"({"tracks": [{tracks}], "start": {t:0}, "end": {t:15360}})"},
    {"edit.repeat", R"({"count": 3, "tracks": [{tracks}], "start": {t:0}, "end": {t:15360}})"},
    // A range over the tempo change.
    {"edit.repeat", R"({"count": 3, "tracks": [{tracks}], "start": {t:15360}, "end": {t:34560}})", true},
    {"edit.copy_to_new_playlist", "{}"},
    {"edit.copy_to_duplicate_playlist", "{}"},
    {"edit.move_to_new_playlist", "{}"},
    {"edit.move_to_duplicate_playlist", "{}"},
    {"edit.copy_to_target_playlist", "{}", false, nullptr, kTargetPlaylist},
    {"edit.move_to_target_playlist", "{}", false, nullptr, kTargetPlaylist},
    {"clip.loop", R"({"clips": [{subjects}], "count": 3})"},
    // As many loops as fit in a length that reaches over the tempo change:
    // 3.56 times A's ticks, so the count is the same in bars and beats.
    {"clip.loop", R"({"clips": [{subjects}], "length": {t:54720}})"},
    {"clip.unloop", R"({"clips": [{subjects}], "mode": "remove"})", false, nullptr, kLooped},
    {"track.duplicate", R"({"tracks": [{tracks}]})"},
    {"track.playlist_duplicate", R"({"tracks": [{tracks}]})"},
    {"track.extract_midi", R"({"tracks": [{keys}]})"},
    {"clip.place_source", R"({"source": {take}, "track": {audio}, "at": {t:30720}})"},
    // Moves by an amount of time (one that carries A across the tempo change),
    // and moves that aim at a place.
    {"edit.shift", R"({"by": 432000, "clips": [{subjects}]})"},
    {"edit.shift", R"({"by": 432000, "clips": [{subjects}, {pairs}]})", true},
    {"edit.move_clips", R"({"by": 432000, "clips": [{subjects}, {pairs}]})", true},
    {"edit.nudge", R"({"direction": 1, "clips": [{subjects}, {pairs}]})", true},
    {"edit.snap_next", R"({"clips": [{subjects}]})"},
    {"clip.quantize_to_grid", R"({"clips": [{subjects}]})", false, nullptr, {}, true},
    {"edit.snap_previous", R"({"clips": [{pairs}]})", true},
    {"edit.space_clips", R"({"clips": [{subjects}, {pairs}], "gap": 48000})", true},
    {"edit.insert_silence", R"({"tracks": [{tracks}], "start": {t:0}, "end": {t:17280}})"},
    {"event.insert_time", R"({"start": {t:0}, "length": 432000})"},
    {"event.cut_time", R"({"start": {t:0}, "end": {t:7680}})"},
    // Splits and trims.
    {"edit.separate", R"({"tracks": [{tracks}], "start": {t:7680}, "end": {t:11520}})"},
    {"edit.separate_on_grid", R"({"tracks": [{tracks}], "start": {t:0}, "end": {t:15360}})"},
    {"edit.trim_to_selection", R"({"tracks": [{tracks}], "start": {t:7680}, "end": {t:11520}})"},
    {"edit.trim_start_to_insertion", R"({"tracks": [{tracks}], "at": {t:7680}})"},
    {"edit.trim_end_to_insertion", R"({"tracks": [{tracks}], "at": {t:7680}})"},
    {"edit.trim_to_file_boundaries", R"({"clips": [{a_audio}]})"},
    {"edit.trim_to_fill_selection", R"({"tracks": [{tracks}], "start": {t:0}, "end": {t:19200}})"},
    // Renders that replace clips with new audio.
    {"edit.consolidate", R"({"tracks": [{keys}, {audio}], "start": {t:0}, "end": {t:15360}})"},
    {"edit.strip_silence", R"({"tracks": [{audio}], "start": {t:0}, "end": {t:15360}})"},
    {"track.commit", R"({"tracks": [{keys}, {audio}]})"},
    {"track.bounce", R"({"tracks": [{keys}, {audio}]})"},
    {"clip.gain_render", R"({"clips": [{a_audio}]})"},
    {"clip.effects_render", R"({"clips": [{a_audio}]})"},
    {"options.prepare_dpe_tracks", R"({"tracks": [{audio}]})"},
    {"renderbay.process", R"({"process": "time_stretch", "params": {"factor": 1.5}, "clips": [{a_audio}]})"},
    {"renderbay.process", R"({"process": "duplicate", "clips": [{a_audio}]})"},
    // Removing clips and tracks.
    {"track.delete", R"({"tracks": [{audio}]})"},
    {"clip.clear", R"({"clips": [{subjects}]})"},
    // Notes inside a clip.
    {"event.change_duration", R"({"set": 240, "clips": [{a}]})"},
    {"event.midi_note", R"({"clip": {a}, "pitch": 72, "start_ticks": 100, "length_ticks": 480})"},
    {"midi.new_clip", R"({"track": {keys}, "start": {t:16000}, "length": 96000})"},
    {"midi.note_add", R"({"clip": {a}, "pitch": 72, "start_ticks": 100})"},
    {"midi.note_edit", R"({"clip": {a}, "index": 0, "start_ticks": 100})"},
    {"midi.note_delete", R"({"clip": {a}, "indices": [0]})"},
    {"event.step_input", R"({"track": {keys}, "pitch": 72})"},
    // The tempo map: clips of a track in ticks keep their musical places.
    {"event.tempo", R"({"bpm": 90, "at": {t:30720}})"},
    {"event.tempo_constant", R"({"bpm": 90, "start": {t:30720}})"},
    {"event.tempo_remove", R"({"at": {t:21120}})"},
    {"event.tempo_scale", R"({"factor": 1.25})"},
    {"event.tempo_linear", R"({"start": {t:0}, "end": {t:15360}, "end_bpm": 90})"},
    {"event.tempo_parabolic", R"({"start": {t:0}, "end": {t:15360}, "end_bpm": 90})"},
    {"event.tempo_s_curve", R"({"start": {t:0}, "end": {t:15360}, "end_bpm": 90})"},
    {"event.tempo_stretch", R"({"start": {t:0}, "end": {t:15360}, "factor": 1.5})"},
    {"event.identify_beat", R"({"start": {t:0}, "end": {t:15360}, "bars": 5})"},
    {"event.move_song_start", R"({"to": {t:1920}})"},
    {"video.offset", R"({"track": {video}, "at": {t:116160}})"},
};

// Rows that refuse the common probes (below) and what makes each run: files
// the test writes ("{dir}"), set-ups, its own parameters. "{newest}" stands
// for the clip made last, after the set-up.
struct Probe {
    std::string_view id;
    const char* params;
    std::vector<std::pair<const char*, const char*>> setup = {};
};

const Probe kOwnProbes[] = {
    {"session.save", "{}", {{"session.save_as", R"({"path": "{dir}/save", "replace": true})"}}},
    {"session.save_as", R"({"path": "{dir}/save_as", "replace": true})"},
    {"session.save_copy", R"({"path": "{dir}/save_copy", "replace": true})"},
    {"session.save_template", R"({"path": "{dir}/template", "replace": true})"},
    {"file.bounce_mix", R"({"path": "{dir}/mix.wav", "start": {t:0}, "end": {t:3840}})"},
    {"file.bounce_stems", R"({"dir": "{dir}/stems", "start": {t:0}, "end": {t:3840}})"},
    {"file.export_midi", R"({"path": "{dir}/out.mid"})"},
    {"file.export_clips", R"({"dir": "{dir}/clips", "clips": [{newest}]})", kImported},
    {"file.export_selected_tracks_as_session", R"({"path": "{dir}/selected", "replace": true})"},
    {"file.export_clip_groups", R"({"path": "{dir}/groups.swgrp"})"},
    {"track.playlist_select", R"({"track": {audio}, "index": 0})"},
    {"edit.mode", R"({"mode": "shuffle"})"},
    {"edit.tool", R"({"tool": "grabber"})"},
    {"track.rename", R"({"track": {audio}, "name": "renamed"})"},
    {"clip.rename", R"({"clip": {a}, "name": "renamed"})"},
    {"clip.gain", R"({"clips": [{a_audio}], "db": -3})"},
};

// Rows that refuse every probe and cannot change a clip, and why.
struct NoClips {
    std::string_view id;
    const char* reason;
};
constexpr const char* kMixer = "sets the mixer, routing or plug-ins of a track or bus; holds no clip";
constexpr const char* kView = "a view or option setting; holds no clip";
constexpr const char* kMarkers = "acts on memory locations only";
const NoClips kNoClips[] = {
    {"edit.copy_clip_effects", "copies clip-effect settings to the clipboard; the session is not changed"},
    {"edit.cut_clip_effects", "clears clip-effect settings, which are no part of a clip's place or content"},
    {"edit.paste_merge_markers", kMarkers},
    {"view.ruler", kView}, {"view.main_counter", kView}, {"view.grid", kView}, {"view.nudge", kView},
    {"options.scrolling", kView}, {"track.height", kView}, {"track.view", kView}, {"track.color", kView},
    {"setup.current_timecode", kView}, {"setup.current_feet_frames", kView},
    {"track.ungroup", "removes a track group; the tracks keep their playlists"},
    {"track.group_toggle", "switches a track group; the tracks keep their playlists"},
    {"track.change_width", "changes a track's channel format; its playlists stay"},
    {"track.input", kMixer}, {"track.output", kMixer}, {"mix.volume", kMixer}, {"mix.automation_mode", kMixer},
    {"mix.insert", kMixer}, {"mix.insert_remove", kMixer}, {"mix.insert_bypass", kMixer},
    {"mix.insert_param", kMixer}, {"mix.insert_params", kMixer}, {"mix.insert_move", kMixer}, {"mix.send", kMixer},
    {"mix.send_remove", kMixer}, {"mix.send_level", kMixer}, {"mix.new_bus", kMixer},
    {"mix.send_surround_pan", kMixer}, {"setup.main_format", kMixer}, {"mix.insert_state", kMixer},
    {"mix.instrument", kMixer}, {"mix.instrument_param", kMixer}, {"mix.sampler_load", kMixer},
    {"mix.sampler_clear", kMixer},
    {"markers.delete", kMarkers}, {"markers.edit", kMarkers}, {"markers.recall", kMarkers},
    {"automation.set_point", "writes automation points only"},
    {"automation.write_range", "writes automation points only"},
    {"track.trim_automation_write", "writes automation points only"},
    {"track.coalesce_vca", "moves VCA automation onto the tracks' lanes; no clip"},
    {"track.convert_aux_to_folder", "turns aux tracks, which hold no clips, into folders"},
    {"track.save_preset", "writes a file of a track's mixer settings"},
    {"track.load_preset", "reads a track's mixer settings from a file"},
    {"clip.effects_set", "stores clip-effect settings, which are no part of a clip's place or content"},
    {"engine.clap_plugins", "lists plug-ins; this test runs without a plug-in host"},
    {"engine.vst3_plugins", "lists plug-ins; this test runs without a plug-in host"},
};

// The folder of the files the probes read, written once: a WAV, a MIDI file
// and a movie.
const std::string& files_dir() {
    static const TempDir dir;
    static const std::string path = [] {
        const auto& p = dir.path();
        write_wav(p / "take.wav", sine(1, 96000, kRate));
        const std::string csv =
            "0, 0, Header, 1, 1, 480\n1, 0, Start_track\n1, 0, Note_on_c, 0, 60, 100\n"
            "1, 480, Note_off_c, 0, 60, 0\n1, 480, End_track\n0, 0, End_of_file\n";
        tool({"csvmidi", "-", (p / "keys.mid").string()}, &csv);
        tool({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=25",
              "-t", "1", "-c:v", "libx264", "-pix_fmt", "yuv420p", (p / "movie.mp4").string()});
        return p.string();
    }();
    return path;
}

// ---------------------------------------------------------------------------
// The session.

// One fixture of the sweep.
struct Fixture {
    Timebase timebase = Timebase::Ticks;
    // The tempo from kChangeTick on; kBpm takes the change out.
    double after_bpm = kAfterTempos[0];
    model::EditMode mode = model::EditMode::Slip;
    bool pair = false;
    // Every clip of the layout this many ticks later (clips off the grid).
    std::int64_t shift = 0;
    std::optional<std::int64_t> right;     // the tick the neighbour after starts on
    std::optional<std::int64_t> left_end;  // the tick the neighbour before ends on
    std::optional<std::string> target_lock;  // set on A
    // Set on A's neighbours: C (selected with A or not) and the neighbours
    // before and after, so a locked clip also sits inside what a row moves.
    std::optional<std::string> neighbour_lock;
    std::pair<std::int64_t, std::int64_t> selection{0, 4 * kBar};  // ticks
};

struct Ids {
    // One clip track per kind and track kind that holds it: the content
    // kind each holds, its track, and how messages name it.
    std::vector<Kind> kinds;
    std::vector<model::TrackId> tracks;
    std::vector<std::string> labels;
    std::vector<model::ClipId> subject, pair;
    std::array<model::SourceId, kRoleCount> sources{}, movies{};
    model::MarkerId far_marker, right_marker;

    std::optional<model::TrackId> track_of(Kind k) const {
        for (std::size_t i = 0; i < kinds.size(); ++i)
            if (kinds[i] == k) return tracks[i];
        return std::nullopt;
    }
    std::optional<model::ClipId> subject_of(Kind k) const {
        for (std::size_t i = 0; i < kinds.size(); ++i)
            if (kinds[i] == k) return subject[i];
        return std::nullopt;
    }
    std::optional<model::ClipId> pair_of(Kind k) const {
        for (std::size_t i = 0; i < kinds.size() && i < pair.size(); ++i)
            if (kinds[i] == k) return pair[i];
        return std::nullopt;
    }
};

struct Built {
    model::Session session;
    Ids ids;
    Fixture fixture;
};

std::int64_t sample_at(const model::Session& s, std::int64_t tick) {
    return base::saturating_round(s.tempo.ticks_to_samples(tick, kRate));
}

double tick_at(const model::Session& s, std::int64_t position) { return s.tempo.samples_to_ticks_real(position, kRate); }

model::Playlist& playlist_mut(model::Session& s, model::TrackId t) {
    for (auto& h : s.tracks.mut_range())
        if (h->id == t) return *h.mut().active_mut();
    throw std::runtime_error("no track");
}

Material material_of(const Ids& ids, Role role) {
    return Material{ids.sources[role], ids.movies[role], kRoleInfo[role].pitch, kRoleInfo[role].notes};
}

// 48 kHz, 120 bpm with the fixture's tempo from kChangeTick, a track of every
// clip kind in the fixture's timebase holding the layout, A (and C) selected
// with the edit selection over the fixture's range on every clip track.
Built build(const Fixture& f) {
    Built b{model::Session::make_default(), {}, f};
    auto& s = b.session;
    auto& ids = b.ids;
    if (f.after_bpm != kBpm) {
        EXPECT_TRUE(s.tempo.set_tempo(kChangeTick, f.after_bpm).has_value());
    }
    for (std::size_t r = 0; r < kRoleCount; ++r) {
        model::Source src;
        src.id = model::SourceId{s.alloc_id()};
        src.name = kRoleInfo[r].name;
        src.path = fmt::format("Audio Files/{}.wav", src.name);
        src.channels = 1;
        src.frames = 8'000'000;
        src.sample_rate = kRate;
        s.sources.mut().push_back(src);
        ids.sources[r] = src.id;
        ids.movies[r] = model::SourceId{s.alloc_id()};
        s.videos.push_back(model::VideoSource{ids.movies[r], kRoleInfo[r].name,
                                              fmt::format("{}.mov", kRoleInfo[r].name), 640, 360, 25.0, 600.0,
                                              "h264"});
    }
    // The first track of each kind first, so "{keys}" and the others name
    // the track that kind has always had.
    std::vector<std::pair<Kind, model::TrackKind>> layout;
    for (const auto kind : clip_kinds()) layout.emplace_back(kind, track_kind_for(kind));
    for (const auto kind : clip_kinds())
        for (const auto tk : track_kinds_for(kind))
            if (tk != track_kind_for(kind)) layout.emplace_back(kind, tk);
    for (const auto& [kind, track_kind] : layout) {
        const auto t = s.add_track(track_kind, model::ChannelFormat::Mono);
        const bool ticks = f.timebase == Timebase::Ticks || (f.timebase == Timebase::Mixed && ids.tracks.size() % 2 == 0);
        ids.kinds.push_back(kind);
        ids.tracks.push_back(t);
        ids.labels.push_back(track_kind == track_kind_for(kind)
                                 ? kind_name(kind)
                                 : fmt::format("{} ({})", kind_name(kind), model::id(track_kind)));
        for (auto& h : s.tracks.mut_range()) {
            if (h->id != t) continue;
            auto& track = h.mut();
            track.ticks_timebase = ticks;
            model::AutomationLane lane;
            lane.set_point(sample_at(s, kFarTick + f.shift), 0.5f);
            track.automation.push_back(lane);
        }
    }
    const auto place = [&](std::size_t k, Role role, std::int64_t tick, const std::optional<std::string>& lock) {
        model::Clip c;
        c.id = model::ClipId{s.alloc_id()};
        c.name = kRoleInfo[role].name;
        c.start = sample_at(s, tick);
        c.length = sample_at(s, tick + kRoleInfo[role].beats * kBeat) - c.start;
        c.content = make_content(ids.kinds[k], material_of(ids, role));
        if (lock) {
            EXPECT_TRUE(set_flag(c, *lock)) << *lock;
        }
        const auto id = c.id;
        auto& p = playlist_mut(s, ids.tracks[k]);
        p.clips.push_back(std::move(c));
        p.sort();
        return id;
    };
    for (std::size_t k = 0; k < ids.kinds.size(); ++k) {
        ids.subject.push_back(place(k, Subject, f.shift, f.target_lock));
        if (f.pair) ids.pair.push_back(place(k, Pair, kPairTick + f.shift, f.neighbour_lock));
        if (f.right) place(k, Right, *f.right + f.shift, f.neighbour_lock);
        if (f.left_end) place(k, Left, *f.left_end - kRoleInfo[Left].beats * kBeat + f.shift, f.neighbour_lock);
        place(k, Far, kFarTick + f.shift, std::nullopt);
    }
    const auto far = sample_at(s, kFarTick + f.shift);
    ids.far_marker = s.add_marker("far", model::MarkerKind::Marker, far, far);
    if (f.right) {
        const auto at = sample_at(s, *f.right + f.shift);
        ids.right_marker = s.add_marker("right", model::MarkerKind::Marker, at, at);
    }
    s.edit.edit_mode = f.mode;
    s.edit.selection = {sample_at(s, f.selection.first), sample_at(s, f.selection.second)};
    s.edit.selected_tracks = ids.tracks;
    s.edit.selected_clips = ids.subject;
    for (const auto c : ids.pair) s.edit.selected_clips.push_back(c);
    return b;
}

std::string id_list(const auto& ids) {
    std::string out;
    for (const auto& id : ids) out += fmt::format("{}{}", out.empty() ? "" : ", ", id.value);
    return out;
}

std::string fill(std::string text, const Built& b) {
    const auto& ids = b.ids;
    const auto put = [&](std::string_view key, const std::string& value) {
        for (auto at = text.find(key); at != std::string::npos; at = text.find(key))
            text.replace(at, key.size(), value);
    };
    const auto num = [](const auto& id) { return id ? std::to_string(id->value) : std::string("0"); };
    put("{tracks}", id_list(ids.tracks));
    put("{subjects}", id_list(ids.subject));
    put("{pairs}", id_list(ids.pair));
    put("{keys}", num(ids.track_of(Kind::Midi)));
    put("{audio}", num(ids.track_of(Kind::Audio)));
    put("{video}", num(ids.track_of(Kind::Video)));
    put("{a}", num(ids.subject_of(Kind::Midi)));
    put("{c}", num(ids.pair_of(Kind::Midi)));
    put("{a_audio}", num(ids.subject_of(Kind::Audio)));
    put("{c_audio}", num(ids.pair_of(Kind::Audio)));
    put("{a_video}", num(ids.subject_of(Kind::Video)));
    put("{take}", std::to_string(ids.sources[Subject].value));
    // The files are written on first use, so rows without them spawn no tools.
    if (text.find("{dir}") != std::string::npos) put("{dir}", files_dir());
    for (auto at = text.find("{t:"); at != std::string::npos; at = text.find("{t:")) {
        const auto close = text.find('}', at);
        const auto tick = std::stoll(text.substr(at + 3, close - at - 3));
        text.replace(at, close - at + 1, std::to_string(sample_at(b.session, tick)));
    }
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

std::optional<Role> role_of(const model::Clip& c) {
    for (std::size_t r = 0; r < kRoleCount; ++r)
        if (c.name == kRoleInfo[r].name) return static_cast<Role>(r);
    return std::nullopt;
}

// Whether the clip plays the role's material.
bool plays(const model::Clip& c, const Ids& ids, Role role) {
    if (const auto* a = c.content.audio()) return a->source == ids.sources[role];
    if (const auto* v = c.content.video()) return v->source == ids.movies[role];
    if (const auto* m = c.content.midi())
        return std::any_of(m->sequence->notes.begin(), m->sequence->notes.end(),
                           [&](const midi::Note& n) { return n.pitch == kRoleInfo[role].pitch; });
    return false;
}

// The ticks of the notes of one pitch that sound on the track: each note's
// tick counted from its clip's start, placed under the map, before the clip's end.
std::multiset<std::int64_t> sounding(const model::Session& s, model::TrackId t, std::uint8_t pitch) {
    std::multiset<std::int64_t> out;
    const auto* p = active(s, t);
    if (p == nullptr) return out;
    for (const auto& c : p->clips) {
        const auto* m = c.content.midi();
        if (m == nullptr) continue;
        const auto from = s.tempo.samples_to_ticks(c.start, kRate);
        for (const auto& note : m->sequence->notes)
            if (note.pitch == pitch && note.start >= 0 && sample_at(s, from + note.start) < c.end())
                out.insert(from + note.start);
    }
    return out;
}

// The samples of audio or video material the track plays.
std::int64_t samples_of(const model::Session& s, model::TrackId t, const Ids& ids, Role role) {
    const auto* p = active(s, t);
    if (p == nullptr) return 0;
    std::int64_t n = 0;
    for (const auto& c : p->clips)
        if (c.content.midi() == nullptr && plays(c, ids, role)) n += c.length;
    return n;
}

// How much of the role's material the track of kind k keeps: sounding notes
// for MIDI, samples otherwise.
std::int64_t kept(const model::Session& s, const Ids& ids, std::size_t k, Role role) {
    if (ids.kinds[k] == Kind::Midi) return static_cast<std::int64_t>(sounding(s, ids.tracks[k], kRoleInfo[role].pitch).size());
    return samples_of(s, ids.tracks[k], ids, role);
}

// The track's clips as [start+length role notes] for failure messages.
std::string picture(const model::Session& s, model::TrackId t) {
    const auto* p = active(s, t);
    if (p == nullptr) return "no track";
    std::string out;
    for (const auto& c : p->clips) {
        out += fmt::format("[{}+{} {}", c.start, c.length, c.name);
        if (const auto* m = c.content.midi(); m != nullptr) out += fmt::format(" {}n", m->sequence->notes.size());
        if (c.edit_locked || c.time_locked) out += " locked";
        out += "] ";
    }
    return out;
}

std::optional<std::int64_t> first_start(const model::Session& s, model::TrackId t, const Ids& ids, Role role) {
    const auto* p = active(s, t);
    if (p == nullptr) return std::nullopt;
    for (const auto& c : p->clips)
        if (plays(c, ids, role)) return c.start;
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

// Things that sat at one place before the command, by name; the clips' names
// begin with "clip".
using Group = std::map<std::string, std::optional<std::int64_t>>;

Group far_group(const model::Session& s, const Ids& ids) {
    Group g{{"memory location", marker_at(s, ids.far_marker)}};
    for (std::size_t k = 0; k < ids.kinds.size(); ++k) {
        g[fmt::format("clip on the {} track", ids.labels[k])] = first_start(s, ids.tracks[k], ids, Far);
        g[fmt::format("volume point of the {} track", ids.labels[k])] = far_point(s, ids.tracks[k]);
    }
    return g;
}

Group right_group(const model::Session& s, const Ids& ids) {
    Group g{{"memory location", marker_at(s, ids.right_marker)}};
    for (std::size_t k = 0; k < ids.kinds.size(); ++k)
        g[fmt::format("clip on the {} track", ids.labels[k])] = first_start(s, ids.tracks[k], ids, Right);
    return g;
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
    json::Value answer;
    bool setup_refused = false;  // a lock refused the set-up; nothing ran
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
        const auto text = fill(step_params, built);
        auto done = engine.execute(step, J(text.c_str()));
        // A set-up that would touch a locked clip is refused: the fixture
        // cannot be set up, and the row is not run on it.
        if (!done && (built.fixture.target_lock || built.fixture.neighbour_lock) &&
            done.error().message().find(" is locked") != std::string::npos) {
            Run r;
            r.setup_refused = true;
            return r;
        }
        EXPECT_TRUE(done) << where << ": set-up " << step << " " << text << ": "
                          << (done ? "" : done.error().message());
    }
    std::string text = params;
    if (const auto at = text.find("{newest}"); at != std::string::npos) {
        std::uint64_t newest = 0;
        for (const auto& [key, clip] : clip_map(engine.session())) newest = std::max(newest, clip->id.value);
        text.replace(at, 8, std::to_string(newest));
    }
    Run r;
    r.before = deep_copy(engine.session());
    const auto steps = engine.undo_entries().size();
    auto answer = engine.execute(id, J(text.c_str()));
    r.ok = answer.has_value();
    if (!r.ok) r.error = answer.error().message();
    if (r.ok) r.answer = *answer;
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

// The ticks where the clips the command wrote, removed or moved begin and end
// (the far clips aside), in order; empty when it touched none.
std::vector<std::int64_t> written_edges(const Run& r, const Ids& ids) {
    std::set<std::int64_t> edges;
    for (const auto t : ids.tracks) {
        const auto* before = active(r.before, t);
        const auto* after = active(r.after, t);
        if (before == nullptr || after == nullptr) continue;
        const auto differs = [](const model::Clip& c, const model::Playlist& other) {
            return std::none_of(other.clips.begin(), other.clips.end(), [&](const model::Clip& o) {
                return o.id == c.id && o.start == c.start && o.length == c.length && o.content == c.content;
            });
        };
        const auto take = [&](const model::Session& s, const model::Clip& c) {
            if (role_of(c) == Far) return;
            edges.insert(base::saturating_round(tick_at(s, c.start)));
            edges.insert(base::saturating_round(tick_at(s, c.end())));
        };
        for (const auto& c : after->clips)
            if (differs(c, *before)) take(r.after, c);
        for (const auto& c : before->clips)
            if (differs(c, *after)) take(r.before, c);
    }
    return {edges.begin(), edges.end()};
}

// The roles whose material the row copied: there is more of it afterwards,
// and every audio or video piece of it lies inside what the role played
// before (a clip made longer or a whole source placed is no copy).
std::set<Role> copied_roles(const Run& r, const Ids& ids) {
    std::set<Role> out;
    for (std::size_t role = 0; role < kRoleCount; ++role) {
        const auto rl = static_cast<Role>(role);
        std::int64_t before = 0, after = 0;
        bool inside = true;
        for (std::size_t k = 0; k < ids.kinds.size(); ++k) {
            before += kept(r.before, ids, k, rl);
            after += kept(r.after, ids, k, rl);
            if (ids.kinds[k] == Kind::Midi) continue;
            const auto offset = [](const model::Clip& c) {
                if (const auto* a = c.content.audio()) return a->offset;
                if (const auto* v = c.content.video()) return v->offset;
                return std::int64_t{0};
            };
            std::optional<std::pair<std::int64_t, std::int64_t>> had;
            if (const auto* p = active(r.before, ids.tracks[k]))
                for (const auto& c : p->clips)
                    if (plays(c, ids, rl)) {
                        const std::pair<std::int64_t, std::int64_t> x{offset(c), offset(c) + c.length};
                        had = had ? std::pair{std::min(had->first, x.first), std::max(had->second, x.second)} : x;
                    }
            if (const auto* p = active(r.after, ids.tracks[k]))
                for (const auto& c : p->clips)
                    if (plays(c, ids, rl) && (!had || offset(c) < had->first || offset(c) + c.length > had->second))
                        inside = false;
        }
        if (after > before && inside) out.insert(rl);
    }
    return out;
}

// ---------------------------------------------------------------------------
// Finding the rows.

// The rows checked against the reference (f) as well.
constexpr std::string_view kReferenced[] = {
    "edit.paste",  "edit.paste_merge_midi", "edit.paste_repeat_to_fill", "edit.duplicate", "edit.duplicate_extend",
    "edit.repeat", "clip.loop",             "edit.shift",                "edit.move_clips", "edit.nudge",
    "edit.snap_next", "edit.snap_previous"};

// What a row is run with when it has no entry: nothing (the selection and the
// clipboard), then the parameters most clip commands read.
constexpr const char* kProbes[] = {
    "{}",
    R"({"tracks": [{tracks}], "track": {keys}, "clips": [{subjects}], "clip": {a}, "start": {t:0},
        "end": {t:15360}, "at": {t:30720}, "by": 48000, "count": 3, "direction": 1, "to": {t:1920}, "bpm": 90,
        "end_bpm": 90, "factor": 1.5, "source": {take}})",
};

// Edit selections the probes run under, in ticks: A's span, one inside A and
// one over its end (so the commands that split, trim or fade at the selection
// have something to cut).
const std::pair<std::int64_t, std::int64_t> kProbeSelections[] = {{0, 15360}, {7680, 11520}, {11520, 19200}};

// States the session is probed in: the clips on the grid, and off it (for the
// rows that change only clips that are off the grid).
const std::int64_t kProbeShifts[] = {0, kOffGrid};

struct Found {
    std::string id;
    std::string params;  // what changed clips; empty when nothing did
    bool entry = false;
    bool ran = false;  // succeeded at least once
    std::string refusal;  // the first refusal (the row's own probe's, when it has one)
};

std::vector<const Entry*> entries_of(std::string_view id) {
    std::vector<const Entry*> out;
    for (const auto& e : kRows)
        if (e.id == id) out.push_back(&e);
    return out;
}

// Every row with a handler, in registry order: whether it changed clips on the
// session, with the parameters that did it, under its entries' parameters or,
// without an entry, under every probe and probe selection in both edit modes
// and every probe state.
std::vector<Found> probe_rows() {
    std::vector<Found> out;
    for (const auto& spec : cmd::command_specs()) {
        if (spec.run == nullptr) continue;
        const auto entries = entries_of(spec.id);
        struct Try {
            std::string params;
            bool pair = false;
            std::pair<std::int64_t, std::int64_t> selection;
            Setup setup;
            std::int64_t shift = 0;
        };
        std::vector<Try> tries;
        for (const auto* e : entries)
            tries.push_back({e->params, e->pair, kProbeSelections[0], e->setup, e->off_grid ? kOffGrid : 0});
        if (entries.empty())
            for (const auto& p : kOwnProbes)
                if (p.id == spec.id) tries.push_back({p.params, false, kProbeSelections[0], p.setup, 0});
        if (entries.empty())
            for (const auto shift : kProbeShifts)
                for (const auto* p : kProbes)
                    for (const auto& sel : kProbeSelections) tries.push_back({p, false, sel, {}, shift});
        Found f{std::string(spec.id), {}, !entries.empty(), false, {}};
        for (const auto& t : tries) {
            for (const auto mode : {model::EditMode::Slip, model::EditMode::Shuffle}) {
                Fixture fx;
                fx.mode = mode;
                fx.pair = t.pair;
                fx.right = kProbeRight;
                fx.selection = t.selection;
                fx.shift = t.shift;
                const auto built = build(fx);
                const auto text = fill(t.params, built);
                const auto r = run_row(built, t.setup, spec.id, text, f.id, false);
                f.ran = f.ran || r.ok;
                if (!r.ok && f.refusal.empty()) f.refusal = r.error;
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
    // A row that refused every probe may change clips unseen: it needs a probe
    // that runs or a reason it cannot.
    for (const auto& f : rows) {
        if (f.ran || !f.params.empty()) continue;
        const bool reason = std::any_of(std::begin(kNoClips), std::end(kNoClips),
                                        [&](const NoClips& n) { return n.id == f.id; });
        EXPECT_TRUE(reason) << "`" << f.id << "` refused every probe (" << f.refusal
                            << "): give it a probe that runs in kOwnProbes, or the reason it cannot change clips in "
                               "kNoClips";
    }
    for (const auto& n : kNoClips) {
        const auto it = std::find_if(rows.begin(), rows.end(), [&](const Found& f) { return f.id == n.id; });
        EXPECT_TRUE(it != rows.end() && !it->ran && it->params.empty())
            << "`" << n.id << "` is excused as unable to change clips, but it ran or is no row";
    }
    // A row the reference knows and no entry runs is checked against nothing.
    for (const auto id : kReferenced)
        EXPECT_FALSE(entries_of(id).empty()) << "`" << id << "` has a reference but no entry in kRows";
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

// (a): with every row that does not copy, what the command did not aim at
// loses no more with the tracks in ticks than with the tracks in samples (the
// layouts are alike in samples; only a set-up that copies makes them differ).
void check_kept(const Run& ticks, const Run& samples, const Ids& ids, const std::string& where) {
    for (std::size_t k = 0; k < ids.kinds.size(); ++k)
        for (const auto role : {Pair, Right, Left, Far}) {
            const auto t0 = kept(ticks.before, ids, k, role);
            const auto s0 = kept(samples.before, ids, k, role);
            const auto t = kept(ticks.after, ids, k, role);
            const auto s = kept(samples.after, ids, k, role);
            EXPECT_LE(t0 - t, s0 - s) << where << ": the " << ids.labels[k] << " clip "
                                      << kRoleInfo[role].name << " keeps " << t << " of " << t0 << " in ticks, " << s
                                      << " of " << s0 << " in samples; in ticks " << picture(ticks.after, ids.tracks[k])
                                      << "; in samples " << picture(samples.after, ids.tracks[k]);
        }
}

bool untouched(const model::Clip& c, const model::Session& after, model::TrackId t) {
    const auto* p = active(after, t);
    return p != nullptr && std::any_of(p->clips.begin(), p->clips.end(), [&](const model::Clip& o) {
               return o.id == c.id && o.start == c.start && o.length == c.length && o.content == c.content;
           });
}

// (e): a locked clip the reference run leaves as it was stays as it was.
void check_locked(const Run& run, const Run& reference, const Ids& ids, const std::string& where, const char* ref) {
    for (std::size_t k = 0; k < ids.kinds.size(); ++k) {
        const auto* p = active(run.before, ids.tracks[k]);
        const auto* q = active(reference.before, ids.tracks[k]);
        if (p == nullptr || q == nullptr) continue;
        for (const auto& c : q->clips) {
            if (!c.edit_locked && !c.time_locked) continue;
            if (!untouched(c, reference.after, ids.tracks[k])) continue;
            // The same clip in the run checked: the sessions are built alike,
            // so the layout's clips have the same ids there.
            for (const auto& d : p->clips) {
                if (d.id != c.id || d.name != c.name || (!d.edit_locked && !d.time_locked)) continue;
                EXPECT_TRUE(untouched(d, run.after, ids.tracks[k]))
                    << where << ": the locked " << ids.labels[k] << " clip " << d.name << " at " << d.start
                    << "+" << d.length << " stays as it was " << ref << " but not in ticks: "
                    << picture(run.after, ids.tracks[k]) << "; " << ref << " " << picture(reference.after, ids.tracks[k]);
            }
        }
    }
}

// What sat together sits together: the members that moved all land at one
// place, and, when `exact`, in ticks where the tracks in samples put them (a
// tempo change alone re-places the clips of a track in ticks, by design).
void check_group(const Group& before, const Group& ticks, const Group& samples, bool exact, bool tempo_changed,
                 const std::string& where, const char* group) {
    for (const auto* after : {&ticks, &samples}) {
        std::set<std::int64_t> landed;
        for (const auto& [what, at] : *after)
            if (at && at != before.at(what)) landed.insert(*at);
        EXPECT_LE(landed.size(), 1u) << where << ": what sat together at " << show(before) << " (" << group
                                     << ") lands apart " << (after == &ticks ? "in ticks" : "in samples") << ": "
                                     << show(*after);
    }
    if (!exact) return;
    for (const auto& [what, at] : ticks) {
        if (tempo_changed && what.starts_with("clip")) continue;
        EXPECT_EQ(at, samples.at(what)) << where << ": the " << what << " (" << group << ") lands at "
                                        << (at ? std::to_string(*at) : "gone") << " in ticks, at "
                                        << (samples.at(what) ? std::to_string(*samples.at(what)) : "gone")
                                        << " in samples";
    }
}

struct TickSpan {
    double start, end;
    std::int64_t length;
};

std::vector<TickSpan> spans_of(const model::Session& s, model::TrackId t, const Ids& ids, Role role) {
    std::vector<TickSpan> out;
    const auto* p = active(s, t);
    if (p == nullptr) return out;
    for (const auto& c : p->clips)
        if (role_of(c) == role || (c.content.midi() == nullptr && plays(c, ids, role)))
            out.push_back({tick_at(s, c.start), tick_at(s, c.end()), c.length});
    std::sort(out.begin(), out.end(), [](const TickSpan& a, const TickSpan& b) { return a.start < b.start; });
    return out;
}

std::string show(const std::vector<TickSpan>& v) {
    std::string out;
    for (const auto& x : v) out += fmt::format("[{:.1f}-{:.1f} ticks, {} samples] ", x.start, x.end, x.length);
    return out;
}

std::string show(const std::multiset<std::int64_t>& v) {
    std::string out;
    for (const auto x : v) out += fmt::format("{} ", x);
    return out;
}

// Whether every span of `inner` lies inside the union of `outer`'s spans.
bool covers(std::vector<TickSpan> outer, const std::vector<TickSpan>& inner) {
    constexpr double eps = 0.01;
    std::vector<std::pair<double, double>> merged;
    for (const auto& s : outer) {
        if (!merged.empty() && s.start <= merged.back().second + eps)
            merged.back().second = std::max(merged.back().second, s.end);
        else
            merged.emplace_back(s.start, s.end);
    }
    return std::all_of(inner.begin(), inner.end(), [&](const TickSpan& s) {
        return std::any_of(merged.begin(), merged.end(), [&](const auto& m) {
            return m.first <= s.start + eps && s.end - eps <= m.second;
        });
    });
}

// (d): a row that copies gives on the tracks in ticks, read in ticks, what it
// gives on the same layout with the tempo change taken out.
void check_copies(const Run& ticks, const Run& bars, const Ids& ids, const std::set<Role>& copied, bool shuffle,
                  const std::string& where) {
    constexpr double eps = 0.01;
    for (std::size_t k = 0; k < ids.kinds.size(); ++k) {
        const auto t = ids.tracks[k];
        const auto kind = ids.labels[k];
        const bool midi = ids.kinds[k] == Kind::Midi;
        for (std::size_t r = 0; r < kRoleCount; ++r) {
            const auto role = static_cast<Role>(r);
            const bool copy = copied.contains(role);
            // What was copied and its copies: the same starts; a MIDI copy the
            // same span, an audio or video copy its own samples, cut where its
            // bars end.
            if (copy) {
                const auto mine = spans_of(ticks.after, t, ids, role);
                const auto ref = spans_of(bars.after, t, ids, role);
                // The samples the copied clip has on this layout (laid out in
                // bars, it has other samples with the change taken out).
                std::int64_t own = 0;
                for (const auto& x : spans_of(ticks.before, t, ids, role)) own = std::max(own, x.length);
                bool same = mine.size() == ref.size();
                for (std::size_t i = 0; same && i < mine.size(); ++i) {
                    same = std::abs(mine[i].start - ref[i].start) < eps;
                    if (midi) {
                        same = same && std::abs(mine[i].end - ref[i].end) < eps;
                    } else {
                        const auto bar_end = sample_at(ticks.after, base::saturating_round(ref[i].end));
                        const auto start = sample_at(ticks.after, base::saturating_round(mine[i].start));
                        same = same && mine[i].length == std::min(own, bar_end - start);
                    }
                }
                EXPECT_TRUE(same) << where << ": the " << kind << " copies of " << kRoleInfo[role].name << " lie at "
                                  << show(mine) << "; in bars and beats at " << show(ref) << "; in ticks "
                                  << picture(ticks.after, t) << "; in bars and beats " << picture(bars.after, t);
            }
            if (midi) {
                const auto a = sounding(ticks.after, t, kRoleInfo[role].pitch);
                const auto b = sounding(bars.after, t, kRoleInfo[role].pitch);
                // In shuffle what follows the paste moves by samples: only the
                // copies' notes keep their ticks, the others their number.
                if (!shuffle || copy) {
                    EXPECT_EQ(a, b) << where << ": the notes of " << kRoleInfo[role].name << " sound at ticks "
                                    << show(a) << "; in bars and beats at " << show(b) << "; in ticks "
                                    << picture(ticks.after, t) << "; in bars and beats " << picture(bars.after, t);
                } else {
                    EXPECT_EQ(a.size(), b.size())
                        << where << ": " << a.size() << " notes of " << kRoleInfo[role].name << " sound, " << b.size()
                        << " in bars and beats; in ticks " << picture(ticks.after, t) << "; in bars and beats "
                        << picture(bars.after, t);
                }
                continue;
            }
            if (copy) continue;
            // Audio and video lose no more than in bars and beats.
            if (!shuffle) {
                const auto mine_n = spans_of(ticks.after, t, ids, role);
                const auto ref_n = spans_of(bars.after, t, ids, role);
                EXPECT_TRUE(covers(mine_n, ref_n))
                    << where << ": the " << kind << " clip " << kRoleInfo[role].name << " keeps " << show(mine_n)
                    << "; in bars and beats " << show(ref_n) << "; in ticks " << picture(ticks.after, t)
                    << "; in bars and beats " << picture(bars.after, t);
            } else {
                const auto before_t = samples_of(ticks.before, t, ids, role);
                const auto before_b = samples_of(bars.before, t, ids, role);
                const auto after_t = samples_of(ticks.after, t, ids, role);
                const auto after_b = samples_of(bars.after, t, ids, role);
                // What it keeps, as a share of what it had: no less than there.
                EXPECT_GE(static_cast<double>(after_t) * static_cast<double>(before_b) + 0.5,
                          static_cast<double>(after_b) * static_cast<double>(before_t))
                    << where << ": the " << kind << " clip " << kRoleInfo[role].name << " keeps " << after_t << " of "
                    << before_t << " samples, in bars and beats " << after_b << " of " << before_b << "; in ticks "
                    << picture(ticks.after, t) << "; in bars and beats " << picture(bars.after, t);
            }
        }
    }
}

// Where the neighbour after goes: under the first clip the row writes, at
// each boundary between what it writes, right after it and a beat later; not
// where it would overlap the layout's own clips.
std::vector<std::int64_t> right_positions(const std::vector<std::int64_t>& edges, bool pair) {
    const auto length = kRoleInfo[Right].beats * kBeat;
    const auto free = [&](std::int64_t at) {
        const auto clear = [&](std::int64_t a, std::int64_t b) { return at + length <= a || b <= at; };
        return at >= 0 && clear(0, 16 * kBeat) && (!pair || clear(kPairTick, kPairTick + 4 * kBeat)) &&
               clear(kFarTick, kFarTick + 4 * kBeat);
    };
    std::vector<std::int64_t> out;
    const std::int64_t last = edges.empty() ? kProbeRight : edges.back();
    for (const auto e : edges)
        if (free(e)) out.push_back(e);
    // Keep the sweep short: the first, two between, the last.
    if (out.size() > 4) out = {out.front(), out[out.size() / 3], out[2 * out.size() / 3], out.back()};
    if (free(last + kBeat)) out.push_back(last + kBeat);
    if (out.empty() || out.back() < last) out.push_back(std::max(last, kFarTick + 4 * kBeat));
    // A beat before the first written span ends: past the samples of an audio
    // copy that a slower tempo leaves short of its bars, which it owns all the same.
    if (edges.size() >= 2 && free(edges[1] - kBeat) &&
        std::find(out.begin(), out.end(), edges[1] - kBeat) == out.end())
        out.push_back(edges[1] - kBeat);
    return out;
}

std::optional<std::int64_t> left_end(const std::vector<std::int64_t>& edges, bool pair) {
    if (edges.empty()) return std::nullopt;
    const auto end = edges.front();
    const auto from = end - kRoleInfo[Left].beats * kBeat;
    const auto clear = [&](std::int64_t a, std::int64_t b) { return end <= a || b <= from; };
    if (from < 0 || !clear(0, 16 * kBeat) || (pair && !clear(kPairTick, kPairTick + 4 * kBeat))) return std::nullopt;
    return end;
}

// ---------------------------------------------------------------------------
// The reference: what each row that copies or moves clips gives, from the
// placing arithmetic on plain pieces (clip_reference.h), not from another run.

std::vector<std::int64_t> id_values(const json::Value& params, const char* key) {
    std::vector<std::int64_t> out;
    if (params.is_object() && params.contains(key) && params[key].is_array())
        for (const auto& v : params[key]) out.push_back(v.get<std::int64_t>());
    return out;
}

std::optional<std::int64_t> number(const json::Value& params, const char* key) {
    if (!params.is_object() || !params.contains(key) || !params[key].is_number()) return std::nullopt;
    return base::saturating_round(params[key].get<double>());
}

// What the reference expects of a row: the pieces, or a refusal naming the
// locked clip it would touch; and counts the answer must give.
struct Expected {
    reference::Model model;
    std::vector<std::pair<std::string, std::int64_t>> counts;
};

// The clipboard the row pastes: the range and tracks of the set-up's last
// copy, else of the edit selection when the run began.
struct Board {
    std::int64_t start = 0, end = 0;
    std::vector<std::vector<reference::Copy>> lists;
};

Board board_of(const reference::Model& m, const Entry& entry, const Built& built) {
    Board b;
    b.start = sample_at(built.session, built.fixture.selection.first);
    b.end = sample_at(built.session, built.fixture.selection.second);
    std::vector<std::int64_t> tracks;
    for (const auto t : built.ids.tracks) tracks.push_back(static_cast<std::int64_t>(t.value));
    for (const auto& [step, text] : entry.setup) {
        if (std::string_view(step) != "edit.copy") continue;
        const auto p = J(fill(text, built).c_str());
        b.start = number(p, "start").value_or(b.start);
        b.end = number(p, "end").value_or(b.end);
        if (const auto ts = id_values(p, "tracks"); !ts.empty()) tracks = ts;
    }
    for (const auto t : tracks) {
        const auto* lane = m.lane(model::TrackId{static_cast<std::uint64_t>(t)});
        b.lists.push_back(lane == nullptr ? std::vector<reference::Copy>{} : m.copy_range(*lane, b.start, b.end));
    }
    return b;
}

// The pasted span's end on a lane, relative to `p`.
std::int64_t pasted_span(const reference::Model& m, const reference::Lane& lane, const Board& b, std::int64_t p) {
    return lane.ticks ? m.at(m.tick(p) + (m.tick(b.end) - m.tick(b.start))) - p : b.end - b.start;
}

// Moves the listed clips by `by` samples as every move by an amount of time
// does: locked clips stay; each moved clip replaces what it lands on.
std::int64_t expect_move(reference::Model& m, const std::vector<std::int64_t>& clips, std::int64_t by) {
    const std::set<std::int64_t> wanted(clips.begin(), clips.end());
    std::vector<std::pair<reference::Lane*, reference::Piece>> taken;
    for (auto& lane : m.lanes) {
        std::vector<reference::Piece> stay;
        for (auto& p : lane.pieces)
            if (wanted.contains(static_cast<std::int64_t>(p.id)) && !p.locked)
                taken.emplace_back(&lane, std::move(p));
            else
                stay.push_back(std::move(p));
        lane.pieces = std::move(stay);
    }
    for (auto& [lane, p] : taken) m.place_moved(*lane, std::move(p), by);
    return static_cast<std::int64_t>(taken.size());
}

std::optional<Expected> expect_row(const Entry& entry, const std::string& params_text, const Built& built,
                                   const Run& run) {
    const std::string_view id = entry.id;
    if (std::find(std::begin(kReferenced), std::end(kReferenced), id) == std::end(kReferenced)) return std::nullopt;
    const auto& s = run.before;
    const auto params = J(params_text.c_str());
    Expected out{reference::Model(s, built.ids.tracks), {}};
    auto& m = out.model;
    std::vector<std::int64_t> targets = id_values(params, "tracks");
    if (targets.empty())
        for (const auto t : s.edit.selected_tracks) targets.push_back(static_cast<std::int64_t>(t.value));
    const auto lane_of = [&](std::int64_t t) { return m.lane(model::TrackId{static_cast<std::uint64_t>(t)}); };
    const auto range_start = number(params, "start").value_or(s.edit.selection.start);
    const auto range_end = number(params, "end").value_or(s.edit.selection.end);
    const bool shuffle = s.edit.edit_mode == model::EditMode::Shuffle;

    if (id == "edit.paste" || id == "edit.paste_merge_midi") {
        const auto b = board_of(m, entry, built);
        const auto p = std::max<std::int64_t>(number(params, "at").value_or(s.edit.selection.start), 0);
        if (b.lists.empty()) return out;
        if (id == "edit.paste") {
            if (shuffle) {
                // What follows moves on every track by the largest extent any
                // track's copies take, at least the pasted span.
                std::int64_t by = 0;
                for (std::size_t i = 0; i < targets.size(); ++i) {
                    auto* lane = lane_of(targets[i]);
                    if (lane == nullptr) continue;
                    by = std::max(by, pasted_span(m, *lane, b, p));
                    reference::Lane scratch = *lane;
                    scratch.pieces.clear();
                    for (const auto& c : b.lists[i % b.lists.size()]) {
                        m.place_copy(scratch, c, p, m.tick(p));
                        by = std::max(by, scratch.pieces.back().end - p);
                    }
                }
                for (const auto t : targets)
                    if (auto* lane = lane_of(t)) {
                        m.separate(*lane, p);
                        m.shift_after(*lane, p, by);
                    }
            }
            std::int64_t pasted = 0;
            for (std::size_t i = 0; i < targets.size(); ++i)
                if (auto* lane = lane_of(targets[i]))
                    for (const auto& c : b.lists[i % b.lists.size()]) {
                        m.place_copy(*lane, c, p, m.tick(p));
                        ++pasted;
                    }
            out.counts.emplace_back("pasted", pasted);
            return out;
        }
        // The merging paste: a MIDI copy whose place lies inside a MIDI clip
        // adds its notes there; every other copy is placed like any copy.
        std::int64_t merged = 0, placed = 0;
        for (std::size_t i = 0; i < targets.size(); ++i) {
            auto* lane = lane_of(targets[i]);
            for (const auto& c : b.lists[i % b.lists.size()]) {
                if (lane == nullptr) {
                    ++placed;
                    continue;
                }
                const auto place_tick = m.tick(p) + c.rel_tick;
                const auto place = lane->ticks ? m.at(place_tick) : p + c.rel;
                reference::Piece* host = nullptr;
                if (c.piece.midi) {
                    std::stable_sort(lane->pieces.begin(), lane->pieces.end(),
                                     [](const auto& x, const auto& y) { return x.start < y.start; });
                    for (auto& q : lane->pieces)
                        if (q.midi && q.start <= place && place < q.end) {
                            host = &q;
                            break;
                        }
                }
                if (host == nullptr) {
                    m.place_copy(*lane, c, p, m.tick(p));
                    ++placed;
                    continue;
                }
                m.touch(*host);
                const auto from = m.tick(place);
                for (const auto& n : c.piece.notes) host->notes.emplace_back(from + n.first, n.second);
                // How far the host grows is its own rule; what lies past its
                // end is not compared.
                const auto grown = std::max(place + c.piece.end, m.at(from + c.span_tick));
                if (grown > host->end) {
                    lane->loose.emplace_back(host->end, grown);
                    host->end = grown;
                }
                ++merged;
            }
        }
        out.counts.emplace_back("merged", merged);
        out.counts.emplace_back("placed", placed);
        return out;
    }
    if (id == "edit.paste_repeat_to_fill") {
        const auto b = board_of(m, entry, built);
        if (range_start >= range_end || b.lists.empty()) return out;
        for (std::size_t i = 0; i < targets.size(); ++i) {
            auto* lane = lane_of(targets[i]);
            if (lane == nullptr) continue;
            const auto& list = b.lists[i % b.lists.size()];
            if (lane->ticks) {
                const auto step = std::max<std::int64_t>(m.tick(b.end) - m.tick(b.start), 1);
                const auto end = m.tick(range_end);
                for (auto pos = m.tick(range_start), n = std::int64_t{0}; pos < end && n < 10000; pos += step, ++n)
                    for (const auto& c : list)
                        if (pos + c.rel_tick < end) m.place_copy(*lane, c, 0, pos, end);
            } else {
                const auto step = std::max<std::int64_t>(b.end - b.start, 1);
                for (auto pos = range_start, n = std::int64_t{0}; pos < range_end && n < 10000; pos += step, ++n)
                    for (const auto& c : list)
                        if (pos + c.rel < range_end) m.place_copy(*lane, c, pos, 0, range_end);
            }
        }
        return out;
    }
    if (id == "edit.duplicate" || id == "edit.duplicate_extend" || id == "edit.repeat") {
        const auto count = id == "edit.repeat" ? std::clamp<std::int64_t>(number(params, "count").value_or(1), 1, 999) : 1;
        for (const auto t : targets) {
            auto* lane = lane_of(t);
            if (lane == nullptr) continue;
            const auto copies = m.copy_range(*lane, range_start, range_end);
            const auto ticks = m.tick(range_end) - m.tick(range_start);
            // Copy k lands k times the range after it: its samples, or its
            // ticks on a track in ticks.
            for (std::int64_t k = 1; k <= count; ++k)
                for (const auto& c : copies)
                    m.place_copy(*lane, c, range_start + k * (range_end - range_start), m.tick(range_start) + k * ticks);
        }
        if (id == "edit.repeat") out.counts.emplace_back("repeats", count);
        return out;
    }
    if (id == "clip.loop") {
        const auto length = number(params, "length");
        const auto count = std::clamp<std::int64_t>(number(params, "count").value_or(4), 1, 512);
        std::int64_t loops = 0;
        for (const auto c : id_values(params, "clips")) {
            for (auto& lane : m.lanes) {
                const auto it = std::find_if(lane.pieces.begin(), lane.pieces.end(),
                                             [&](const auto& q) { return static_cast<std::int64_t>(q.id) == c; });
                if (it == lane.pieces.end()) continue;
                const auto copies = m.copy_range(lane, it->start, it->end);
                const auto start = it->start;
                const auto len = std::max<std::int64_t>(it->end - it->start, 1);
                const auto ticks = std::max<std::int64_t>(m.tick(it->end) - m.tick(it->start), 1);
                // With a length, as many whole instances as fit in it: its
                // ticks over the clip's ticks on a track in ticks.
                std::int64_t n = count;
                if (length)
                    n = std::max<std::int64_t>(lane.ticks ? (m.tick(start + *length) - m.tick(start)) / ticks
                                                          : *length / len,
                                               1);
                for (std::int64_t k = 1; k < n && k <= 1000; ++k) {
                    for (const auto& cp : copies) m.place_copy(lane, cp, start + k * len, m.tick(start) + k * ticks);
                    ++loops;
                }
                break;
            }
        }
        out.counts.emplace_back("loops", loops);
        return out;
    }
    if (id == "edit.shift" || id == "edit.move_clips") {
        auto by = number(params, "by").value_or(0);
        if (id == "edit.shift" && params.contains("later") && params["later"].is_boolean() && !params["later"].get<bool>())
            by = -by;
        out.counts.emplace_back("moved", expect_move(m, id_values(params, "clips"), by));
        return out;
    }
    if (id == "edit.nudge") {
        const auto step = s.edit.nudge.step_samples(s.edit.selection.start, s.sample_rate.hz, s.tempo, s.frame_rate);
        const auto by = step * (number(params, "direction").value_or(0) < 0 ? -1 : 1);
        out.counts.emplace_back("moved", expect_move(m, id_values(params, "clips"), by));
        return out;
    }
    // Snapping: each clip, later ones first for "next", moves so that its
    // end (next) or start (previous) meets its nearest neighbour; a MIDI clip
    // on a track in ticks, spanning its ticks where it lands, ends on it.
    const bool next = id == "edit.snap_next";
    std::vector<std::pair<std::int64_t, std::int64_t>> order;
    for (const auto c : id_values(params, "clips"))
        for (const auto& lane : m.lanes)
            for (const auto& q : lane.pieces)
                if (static_cast<std::int64_t>(q.id) == c) order.emplace_back(c, q.start);
    std::stable_sort(order.begin(), order.end(),
                     [&](const auto& a, const auto& b) { return next ? a.second > b.second : a.second < b.second; });
    std::int64_t moved = 0;
    for (const auto& [c, ignored] : order) {
        for (auto& lane : m.lanes) {
            const auto it = std::find_if(lane.pieces.begin(), lane.pieces.end(),
                                         [&](const auto& q) { return static_cast<std::int64_t>(q.id) == c; });
            if (it == lane.pieces.end()) continue;
            std::optional<std::int64_t> target;
            for (const auto& o : lane.pieces) {
                if (o.id == it->id) continue;
                if (next && o.start >= it->end && (!target || o.start < *target)) target = o.start;
                if (!next && o.end <= it->start && (!target || o.end > *target)) target = o.end;
            }
            if (!target) break;
            auto by = *target - (next ? it->end : it->start);
            if (by == 0) break;
            if (next && it->midi && lane.ticks) by = m.at(m.tick(*target) - (m.tick(it->end) - m.tick(it->start))) - it->start;
            moved += expect_move(m, {c}, by);
            break;
        }
    }
    out.counts.emplace_back("moved", moved);
    return out;
}

// The row's result against the reference: the same pieces on every clip
// track, the counts it answers; or, where the reference touches a locked
// clip, a refusal that names a locked clip and leaves the session as it was.
void check_reference(const Expected& e, const Run& r, const Ids& ids, const std::string& where) {
    const auto& m = e.model;
    if (m.hit) {
        EXPECT_FALSE(r.ok) << where << ": the edit touches the locked clip " << *m.hit
                           << " and must be refused; it answered " << r.answer.dump();
        if (r.ok) {
            for (std::size_t k = 0; k < ids.tracks.size(); ++k)
                ADD_FAILURE() << where << ": " << ids.labels[k] << " track: " << picture(r.after, ids.tracks[k]);
            return;
        }
        bool named = false;
        for (const auto& [key, c] : clip_map(r.before))
            if ((c->edit_locked || c->time_locked) &&
                r.error.find(fmt::format("Clip \"{}\" is locked", c->name)) != std::string::npos)
                named = true;
        EXPECT_TRUE(named) << where << ": the refusal names no locked clip: " << r.error;
        EXPECT_TRUE(same_clips(r.before, r.after)) << where << ": refused, yet the clips changed";
        return;
    }
    ASSERT_TRUE(r.ok) << where << ": refused (" << r.error << ") though it touches no locked clip";
    const reference::Model actual(r.after, ids.tracks);
    for (std::size_t k = 0; k < ids.tracks.size(); ++k) {
        const auto& want_lane = m.lanes[k];
        const auto want = reference::picture_of(m, want_lane, want_lane.loose);
        const auto got = reference::picture_of(actual, actual.lanes[k], want_lane.loose);
        EXPECT_TRUE(want == got) << where << ": the " << ids.labels[k] << " track (in "
                                 << (want_lane.ticks ? "ticks" : "samples") << ") holds " << reference::show(got)
                                 << "; the arithmetic gives " << reference::show(want);
    }
    for (const auto& [key, n] : e.counts)
        if (r.answer.is_object() && r.answer.contains(key)) {
            EXPECT_EQ(r.answer[key].get<std::int64_t>(), n) << where << ": answers \"" << key << "\" " << r.answer.dump();
        }
}

const char* mode_name(model::EditMode m) { return m == model::EditMode::Slip ? "slip" : "shuffle"; }

TEST_P(ClipCommandRow, KeepsNeighboursPlacesAndUndo) {
    const Entry& entry = GetParam();
    std::vector<std::optional<std::string>> locks{std::nullopt};
    for (const auto& flag : lock_flags()) locks.emplace_back(flag);
    const std::int64_t shift = entry.off_grid ? kOffGrid : 0;
    for (const auto mode : {model::EditMode::Slip, model::EditMode::Shuffle}) {
        // Where the command writes, in bars and beats.
        Fixture probe_fx;
        probe_fx.after_bpm = kBpm;
        probe_fx.mode = mode;
        probe_fx.pair = entry.pair;
        probe_fx.shift = shift;
        const auto probe_built = build(probe_fx);
        const auto probe = run_row(probe_built, entry.setup, entry.id, fill(entry.params, probe_built),
                                   fmt::format("{} {} (probe)", entry.id, mode_name(mode)));
        const auto edges = written_edges(probe, probe_built.ids);
        const auto lo = left_end(edges, entry.pair);
        for (const double bpm : kAfterTempos)
            for (const auto right : right_positions(edges, entry.pair))
                for (const auto& target_lock : locks)
                    for (const auto& neighbour_lock : locks) {
                        Fixture fx;
                        fx.after_bpm = bpm;
                        fx.mode = mode;
                        fx.pair = entry.pair;
                        fx.shift = shift;
                        fx.right = right;
                        fx.left_end = lo;
                        fx.target_lock = target_lock;
                        fx.neighbour_lock = neighbour_lock;
                        fx.timebase = Timebase::Ticks;
                        const auto in_ticks = build(fx);
                        fx.timebase = Timebase::Samples;
                        const auto in_samples = build(fx);
                        const auto& ids = in_ticks.ids;
                        const auto params = fill(entry.params, in_ticks);
                        const auto where = fmt::format(
                            "{} {} in {} mode, {} bpm after the change, neighbours at tick {}{}, locks: {} on the "
                            "target, {} on the neighbours",
                            entry.id, params, mode_name(mode), bpm, right,
                            lo ? fmt::format(" and ending on tick {}", *lo) : "", target_lock.value_or("none"),
                            neighbour_lock.value_or("none"));
                        const auto t = run_row(in_ticks, entry.setup, entry.id, params, where + " (ticks)");
                        const auto s = run_row(in_samples, entry.setup, entry.id, fill(entry.params, in_samples),
                                               where + " (samples)");
                        if (t.setup_refused || s.setup_refused) continue;
                        const auto stop = [] {
                            return ::testing::Test::HasFailure() &&
                                   std::getenv("QUORVANE_CLIP_ALL_FAILURES") == nullptr;
                        };
                        // The rows that copy and move: each run against the
                        // arithmetic itself, and once more with the timebases
                        // mixed (what follows a Shuffle paste moves alike on
                        // tracks whose copies take different extents; an audio
                        // copy short of its bars owns them where no MIDI copy
                        // in ticks reaches a locked neighbour first). A lock
                        // may refuse one run and not another: each stands on
                        // its own then.
                        if (const auto e = expect_row(entry, params, in_ticks, t)) {
                            check_reference(*e, t, ids, where + " (ticks)");
                            check_reference(*expect_row(entry, fill(entry.params, in_samples), in_samples, s), s, ids,
                                            where + " (samples)");
                            if (!target_lock) {
                                fx.timebase = Timebase::Mixed;
                                const auto in_mixed = build(fx);
                                const auto mixed_params = fill(entry.params, in_mixed);
                                const auto x = run_row(in_mixed, entry.setup, entry.id, mixed_params, where + " (mixed)");
                                check_reference(*expect_row(entry, mixed_params, in_mixed, x), x, ids,
                                                where + " (tracks in ticks and in samples)");
                            }
                            if (stop()) return;
                            if (!t.ok || !s.ok) continue;
                        }
                        ASSERT_EQ(t.ok, s.ok) << where << ": ticks " << (t.ok ? "ok" : t.error) << ", samples "
                                              << (s.ok ? "ok" : s.error);
                        if (!s.ok && (target_lock || neighbour_lock)) continue;  // a lock may refuse the row
                        ASSERT_TRUE(s.ok) << where << ": " << s.error;
                        const auto copied = copied_roles(s, in_samples.ids);
                        const bool copies = !copied.empty() && entry.in_samples == nullptr;
                        const bool tempo_changed = !(s.after.tempo == s.before.tempo);
                        if (copies) {
                            fx.timebase = Timebase::Ticks;
                            fx.after_bpm = kBpm;
                            const auto in_bars = build(fx);
                            const auto o = run_row(in_bars, entry.setup, entry.id, fill(entry.params, in_bars),
                                                   where + " (bars and beats)");
                            if (!o.ok && (target_lock || neighbour_lock)) continue;  // a lock refused it there
                            ASSERT_TRUE(o.ok) << where << " (bars and beats): " << o.error;
                            check_copies(t, o, ids, copied, mode == model::EditMode::Shuffle, where);
                            check_locked(t, o, ids, where, "in bars and beats");
                        } else {
                            check_kept(t, s, ids, where);
                            // A changed map re-places the clips of a track in
                            // ticks, locked or not.
                            if (!tempo_changed) check_locked(t, s, ids, where, "in samples");
                        }
                        const auto far_before = far_group(s.before, ids);
                        const auto far_samples = far_group(s.after, ids);
                        const auto far_ticks = far_group(t.after, ids);
                        check_group(far_before, far_ticks, far_samples, !copies, tempo_changed, where, "far");
                        // Moving what lies after a point: the neighbours after the
                        // edit move together too.
                        if (far_samples != far_before || far_ticks != far_before)
                            check_group(right_group(s.before, ids), right_group(t.after, ids),
                                        right_group(s.after, ids), !copies, tempo_changed, where, "neighbour after");
                        // The first failing fixture tells it; QUORVANE_CLIP_ALL_FAILURES=1 goes on.
                        if (stop()) return;
                    }
    }
}

// The reference itself, on worked figures: a paste over a clip in samples,
// and Repeat x3 of a clip on a track in ticks over a slower tempo, where each
// copy replaces its bars and an audio copy shorter than them leaves silence.
TEST(ClipReference, GivesTheWorkedFigures) {
    auto s = model::Session::make_default();
    const auto t = s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono);
    const auto put = [&](std::int64_t start, std::int64_t length, std::uint64_t source) {
        model::Clip c;
        c.id = model::ClipId{s.alloc_id()};
        c.start = start;
        c.length = length;
        c.content.value = model::AudioContent{model::SourceId{source}, 0};
        for (auto& h : s.tracks.mut_range())
            if (h->id == t) h.mut().active_mut()->clips.push_back(c);
    };
    const auto pieces = [](const reference::Model& m) {
        std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t>> out;
        for (const auto& p : m.lanes.front().pieces) out.emplace_back(p.start, p.end, p.offset);
        std::sort(out.begin(), out.end());
        return out;
    };
    using Pieces = std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t>>;
    {
        put(1000, 2000, 1);
        reference::Model m(s, {t});
        reference::Model board(s, {t});
        const auto short_piece = [](std::int64_t start) {
            reference::Piece p;
            p.start = start;
            p.end = start + 100;
            p.source = 7;
            return p;
        };
        board.lanes.front().pieces = {short_piece(0), short_piece(500)};
        for (const auto& c : board.copy_range(board.lanes.front(), 0, 600)) m.place_copy(m.lanes.front(), c, 1000, 0);
        EXPECT_EQ(pieces(m), (Pieces{{1000, 1100, 0}, {1100, 1500, 100}, {1500, 1600, 0}, {1600, 3000, 600}}));
        EXPECT_FALSE(m.hit);
    }
    for (auto& h : s.tracks.mut_range()) {
        h.mut().active_mut()->clips.clear();
        h.mut().ticks_timebase = true;
    }
    ASSERT_TRUE(s.tempo.set_tempo(kChangeTick, 100.0).has_value());
    put(0, 384000, 1);
    put(384000, 1400000, 2);
    reference::Model m(s, {t});
    const auto copies = m.copy_range(m.lanes.front(), 0, 384000);
    for (std::int64_t k = 1; k <= 3; ++k) m.place_copy(m.lanes.front(), copies.front(), 0, k * 15360);
    EXPECT_EQ(pieces(m), (Pieces{{0, 384000, 0},
                                 {384000, 768000, 0},
                                 {816000, 1200000, 0},
                                 {1276800, 1660800, 0},
                                 {1737600, 1784000, 1353600}}));
    // A locked clip under the copies makes the edit a refusal.
    for (auto& p : m.lanes.front().pieces)
        if (p.offset > 0) {
            p.locked = true;
            p.name = "D";
        }
    m.place_copy(m.lanes.front(), copies.front(), 0, 4 * 15360);
    EXPECT_EQ(m.hit, std::optional<std::string>("D"));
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
