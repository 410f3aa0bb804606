/*
 * Builds a whole session from one seeded random engine, so a seed gives the same session again
 * within one build. session() drives everything and its order matters: clips point at sources and
 * videos made before them, and the edit state selects tracks, clips and sources that already
 * exist. Small number and text helpers mix everyday values with extreme ones, and the record
 * builders draw from them. They share the engine, so adding, removing or moving one draw changes
 * whatever follows it for a given seed. The explicit damage to a clip, to a track's playlists and
 * to the session comes last in its builder, after the draws that need sound lengths and counts.
 */
#pragma once
// Random sessions holding every kind of record, for property tests and
// benchmarks. With `damaged` set, the sessions also carry what a hand-edited or
// broken file can hold: lagging counters, tracks without playlists, clips
// without length, fades past their clips, non-finite numbers, unsorted lists.
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include "model/session.h"

namespace quorvane::model::testing {

// One generator can give a series of sessions: each call of session() goes on from where the
// engine stopped, so the second differs from the first.
class SessionGen {
public:
    // The same seed with and without `damaged` does not give the same session plus damage, because
    // the damage branches use draws of their own.
    explicit SessionGen(std::uint64_t seed, bool damaged = false) : rng_(seed), damaged_(damaged) {}

    struct Sizes {
        int tracks = 6;
        int clips_per_playlist = 5;
        int notes_per_midi_clip = 8;
        // Needs at least 3 for damaged lanes to be scrambled; with fewer points add_track leaves
        // them in order.
        int points_per_lane = 6;
    };

    Session session(const Sizes& sizes) {
        Session s = Session::make(text(), pick<std::uint32_t>({44100, 48000, 96000, 8000, 768000}));
        s.format_version = chance(10) ? 0 : 1;
        s.bit_depth = static_cast<BitDepthSetting>(below(3));
        s.frame_rate = static_cast<time::FrameRate>(below(15));
        s.timecode_start = integer();
        const time::Tick tempo_tick = static_cast<time::Tick>(below(100000));
        // An undamaged session folds a bad tempo into range: fmod gives 0 up to but not including
        // 995, so 2000 becomes 5 + 10 = 15 bpm. This relies on the value being finite, as fmod of
        // an infinity is NaN.
        double bpm = finite_double();
        // Tempos outside 5 to 1000 bpm are what the load repair leaves out.
        if (!damaged_ && !time::TempoMap::valid_tempo(bpm)) bpm = 5.0 + std::fmod(std::abs(bpm), 995.0);
        s.tempo.tempos.push_back(time::TempoEvent{tempo_tick, bpm});
        s.tempo.meters.push_back(time::MeterEvent{960 * 4, static_cast<std::uint32_t>(below(13)), 8});
        // The count n is drawn once in the loop's first clause. Drawn in the condition, it would
        // change on every pass.
        for (int i = 0, n = static_cast<int>(below(3)); i < n; ++i) s.key_signatures.push_back({integer(), text()});
        // The + 1 guarantees a source: clip() takes a remainder by the number of sources, which
        // must not be 0. The sources must also be in place before add_track runs.
        for (int i = 0, n = static_cast<int>(below(3)) + 1; i < n; ++i) {
            s.sources.mut().push_back(Source{SourceId{s.alloc_id()}, text(), text(),
                                             static_cast<std::uint16_t>(rng_()), rng_(),
                                             static_cast<std::uint32_t>(rng_()),
                                             static_cast<audio_io::FileFormat>(below(9)), rng_(), chance(2)});
        }
        // There may be no video at all; clips on video tracks then fall back to audio content.
        for (int i = 0, n = static_cast<int>(below(3)); i < n; ++i) {
            s.videos.push_back(VideoSource{SourceId{s.alloc_id()}, text(), text(), static_cast<std::uint32_t>(rng_()),
                                           static_cast<std::uint32_t>(rng_()), non_negative(), non_negative(),
                                           text()});
        }
        for (int i = 0, n = static_cast<int>(below(3)); i < n; ++i) s.add_bus(text(), format());
        s.outputs.push_back(OutputPath{text(), static_cast<std::uint16_t>(rng_()), format()});
        for (int i = 0; i < sizes.tracks; ++i) add_track(s, sizes);
        for (int i = 0, n = static_cast<int>(below(4)); i < n; ++i) {
            // add_marker hands back only an id, so the loop below finds the marker by that id and
            // does not assume where in the list it was placed.
            const MarkerId id = s.add_marker(text(), static_cast<MarkerKind>(below(3)), integer(), integer());
            for (std::size_t k = 0; k < s.markers.size(); ++k) {
                if (s.markers[k].id != id) continue;
                auto& m = s.markers.mut(k);
                m.comments = text();
                if (chance(2)) m.color = rgb();
                m.ruler = static_cast<std::uint8_t>(rng_());
                // A random 64-bit id, so it will hardly ever name a real track. Dangling
                // references like this are ordinary content here, also without damage, since the
                // repair leaves references alone.
                if (chance(2)) m.track = TrackId{rng_()};
            }
        }
        for (int i = 0, n = static_cast<int>(below(3)); i < n; ++i) {
            Group g;
            g.id = GroupId{s.alloc_id()};
            g.name = text();
            // Beyond plain letters there is a two-byte UTF-8 character, one outside the 16-bit
            // range and a no-break space, so that code treating the letter as one byte or one
            // UTF-16 unit is found out.
            g.letter = pick<char32_t>({U'a', U'Z', U'é', U'😀', U'\u00A0'});
            for (const auto& t : s.tracks) {
                if (chance(2)) g.members.push_back(t->id);
            }
            g.edit = chance(2);
            g.mix = chance(2);
            g.active = chance(2);
            g.color = rgb();
            if (chance(2)) g.attributes = {"volume", "mute", text()};
            s.groups.push_back(std::move(g));
        }
        // The first argument is part of the second. That works because edit_state writes only to
        // the edit state and reads only tracks, clips and sources.
        edit_state(s.edit, s);
        s.comments = text();
        // Stored performances, keyed by MIDI clips (and, damaged, by clips that do not exist).
        for (const Clip* c : s.all_clips()) {
            if (c->content.midi() != nullptr && chance(2)) s.midi_originals.mut()[c->id.value] = c->content.midi()->sequence;
        }
        // Comes after the last alloc_id, or the lowered counter would hand out ids again while the
        // session is still being built.
        if (damaged_) {
            s.midi_originals.mut()[rng_()] = Cow<midi::Sequence>(sequence(3));
            // Puts the counter at 0 to 4 however many ids were given out.
            if (chance(2)) s.next_id = below(5);
            if (chance(3)) s.edit.zoom.samples_per_px = pick<double>({0.0, -512.0, nan(), inf()});
        }
        return s;
    }

private:
    // ---- Numbers and texts -------------------------------------------------------

    std::uint64_t below(std::uint64_t n) { return rng_() % n; }
    // True once in `one_in` draws on average: chance(2) is a coin toss, chance(10) holds for one
    // draw in ten.
    bool chance(std::uint64_t one_in) { return below(one_in) == 0; }
    // Callers name T so that mixed literals in the braces convert to it. The item is returned by
    // value because the list's storage ends with the call expression, and the list must not be
    // empty.
    template <class T>
    T pick(std::initializer_list<T> items) {
        return *(items.begin() + below(items.size()));
    }
    // A quarter each: 0 to 199999, the same range negated, any 64-bit pattern, and one of 0, the
    // largest or the smallest value. Whoever adds to such a number must reckon with overflow.
    std::int64_t integer() {
        switch (below(4)) {
            case 0: return static_cast<std::int64_t>(below(200000));
            case 1: return -static_cast<std::int64_t>(below(200000));
            case 2: return static_cast<std::int64_t>(rng_());
            default: return pick<std::int64_t>({0, std::numeric_limits<std::int64_t>::max(),
                                                std::numeric_limits<std::int64_t>::min()});
        }
    }
    static double nan() { return std::numeric_limits<double>::quiet_NaN(); }
    static double inf() { return std::numeric_limits<double>::infinity(); }
    // Any finite double, often with awkward bits: every one must come back exactly.
    double finite_double() {
        switch (below(4)) {
            // Holds both zeros, the smallest subnormal 5e-324 and the largest finite double, the
            // values that number formatting most easily gets wrong.
            case 0: return pick<double>({0.0, -0.0, 1.0, 0.1, 120.0, 1e-300, 5e-324, 1.7976931348623157e308});
            case 1: return std::uniform_real_distribution<double>(-1000.0, 1000.0)(rng_);
            default: {
                double d;
                // Tries raw bit patterns until one is finite. Only an exponent with all 11 bits
                // set is not, 1 pattern in 2048, so a second try is rare.
                do d = std::bit_cast<double>(rng_());
                while (!std::isfinite(d));
                return d;
            }
        }
    }
    float finite_float() {
        switch (below(4)) {
            // The same idea for floats: 1e-45f rounds to the smallest subnormal and 3.4028235e38f
            // is the largest finite value.
            case 0: return pick<float>({0.0f, -0.0f, 0.1f, -6.0f, 1e-45f, 3.4028235e38f});
            case 1: return std::uniform_real_distribution<float>(-96.0f, 12.0f)(rng_);
            default: {
                float f;
                // With 8 exponent bits, 1 pattern in 256 is infinite or NaN and is drawn again.
                do f = std::bit_cast<float>(static_cast<std::uint32_t>(rng_()));
                while (!std::isfinite(f));
                return f;
            }
        }
    }
    // fabs also turns -0.0 into 0.0, so the sign bit is never set.
    double non_negative() { return std::fabs(finite_double()); }
    std::string text() {
        // The pieces carry what a writer must escape or pass through unchanged: quotes, a
        // backslash, a tab, a line break, control characters and multi-byte UTF-8. The empty piece
        // lets a name be empty.
        static const char* const kPieces[] = {"Kick",  "Snare \"top\"", "Gtr\\DI", "Vox é", "ü→✓",
                                              "tab\there", "line\nbreak", "😀", "\x01\x1f", "", " ", "Audio 1"};
        std::string out = kPieces[below(std::size(kPieces))];
        // Without a number the same text comes up often, so repeated names and repeated map keys
        // do occur.
        if (chance(2)) out += std::to_string(below(1000));
        return out;
    }
    Rgb rgb() { return Rgb{static_cast<std::uint8_t>(rng_()), static_cast<std::uint8_t>(rng_()),
                           static_cast<std::uint8_t>(rng_())}; }
    ChannelFormat format() {
        if (chance(5)) return ChannelFormat::ambisonics(static_cast<std::uint8_t>(below(7) + 1));
        return ChannelFormat(static_cast<ChannelFormat::Kind>(below(27)));
    }

    // ---- Records -----------------------------------------------------------------

    midi::Sequence sequence(int notes) {
        midi::Sequence seq;
        for (int i = 0; i < notes; ++i) {
            seq.notes.push_back(midi::Note{static_cast<std::uint8_t>(below(128)), static_cast<std::uint8_t>(rng_()),
                                           static_cast<std::uint8_t>(rng_()), static_cast<std::uint8_t>(below(16)),
                                           integer(), integer()});
        }
        for (int i = 0, n = static_cast<int>(below(4)); i < n; ++i) {
            // The whole array is built on each pass, so the controller number is drawn even when
            // another kind is picked. The 5 in below(5) must match the number of entries.
            const midi::CtrlKind kinds[] = {midi::CtrlKind::cc(static_cast<std::uint8_t>(below(128))),
                                            midi::CtrlKind::pitch_bend(), midi::CtrlKind::channel_pressure(),
                                            midi::CtrlKind::poly_pressure(60), midi::CtrlKind::program()};
            seq.ctrls.push_back(midi::CtrlEvent{integer(), static_cast<std::uint8_t>(below(16)), kinds[below(5)],
                                                static_cast<std::int32_t>(rng_())});
        }
        return seq;
    }

    // Takes the session by non-const reference because it allocates the clip's id there. Otherwise
    // it only reads the sources and videos.
    Clip clip(Session& s, TrackKind kind, const Sizes& sizes) {
        Clip c;
        c.id = ClipId{s.alloc_id()};
        c.name = text();
        c.start = chance(5) ? integer() : static_cast<std::int64_t>(below(10'000'000));
        // The + 1 gives 1 to 1000000. A length of 0 would make the sync point below take a
        // remainder by 0.
        c.length = static_cast<std::int64_t>(below(1'000'000)) + 1;
        if (kind == TrackKind::Midi || kind == TrackKind::Instrument) {
            c.content = ClipContent::Midi{Cow<midi::Sequence>(sequence(sizes.notes_per_midi_clip))};
        } else if (kind == TrackKind::Video && !s.videos.empty()) {
            c.content = ClipContent::Video{s.videos.front().id, integer()};
        } else {
            c.content = ClipContent::Audio{(*s.sources)[below(s.sources->size())].id, integer()};
        }
        c.gain_db = finite_float();
        // Up to three points at 0, 1000 and 2000, in order but regardless of the clip's length, so
        // they can lie past the end of a short clip.
        for (std::int64_t at = 0, n = static_cast<std::int64_t>(below(4)); at < n; ++at) {
            c.gain_env.push_back(GainPoint{at * 1000, finite_float()});
        }
        // The + 1 includes a fade over the whole clip: length 10 gives 0 to 10. The two fades are
        // drawn apart and may overlap.
        c.fade_in = Fade{static_cast<std::int64_t>(below(static_cast<std::uint64_t>(c.length) + 1)),
                         static_cast<FadeShape>(below(5))};
        c.fade_out = Fade{static_cast<std::int64_t>(below(static_cast<std::uint64_t>(c.length) + 1)),
                          static_cast<FadeShape>(below(5))};
        c.muted = chance(2);
        c.edit_locked = chance(3);
        c.time_locked = chance(3);
        c.rating = static_cast<std::uint8_t>(below(6));
        c.sync_point = static_cast<std::int64_t>(below(static_cast<std::uint64_t>(c.length)));
        if (chance(2)) c.color = rgb();
        // The added 1e-3 keeps the factor above 0, which the repair would otherwise replace by
        // 1.0.
        c.stretch = chance(2) ? 1.0 : non_negative() + 1e-3;
        if (chance(3)) c.group = rng_();
        // At most one kind of damage a clip, and about half the clips stay as they were, since
        // only 4 of 8 draws have a case.
        if (damaged_) {
            switch (below(8)) {
                case 0: c.length = -static_cast<std::int64_t>(below(100)); break;
                case 1: c.fade_in.len = c.length + 250; c.fade_out.len = -5; break;
                case 2: c.gain_db = std::numeric_limits<float>::quiet_NaN(); break;
                case 3: c.stretch = pick<double>({0.0, -0.0, -1.0, nan(), inf(), -inf()}); break;
                default: break;
            }
        }
        return c;
    }

    Insert insert() {
        Insert in = Insert::make(pick<std::string>({"eq", "comp", "vst3:ABCD", "clap:x.y", "sampler"}));
        // Up to three parameters; a repeated name overwrites the earlier value.
        for (int i = 0, n = static_cast<int>(below(4)); i < n; ++i) in.params.mut()[text()] = finite_float();
        in.bypass = chance(2);
        in.active = chance(2);
        in.preset = text();
        if (chance(2)) in.state = Cow<std::string>(std::string("U1dWMwAB"));
        if (chance(3)) in.sample = SourceId{rng_()};
        return in;
    }

    SurroundPan surround() {
        return SurroundPan{finite_float(), finite_float(), finite_float(), finite_float(), finite_float(),
                           finite_float()};
    }

    void add_track(Session& s, const Sizes& sizes) {
        const auto kind = static_cast<TrackKind>(below(8));
        const TrackId id = s.add_track(kind, format(), chance(2) ? std::optional<std::string_view>() : "Drums");
        // Found by the id add_track returned, not by position. The reference stays good to the
        // end, as nothing below adds or removes tracks.
        Track& t = s.tracks.find_mut(id)->mut();
        t.color = rgb();
        t.height = static_cast<TrackHeight>(below(8));
        const int playlists = static_cast<int>(below(3)) + 1;
        // Drops what add_track put there, so that the count is exactly `playlists` and the index
        // drawn below fits it.
        t.playlists.clear();
        for (int p = 0; p < playlists; ++p) {
            Playlist pl{text(), {}};
            for (int c = 0; c < sizes.clips_per_playlist; ++c) pl.clips.push_back(clip(s, t.kind, sizes));
            // In damaged sessions the clips stay in the order drawn, which is one of the unsorted
            // lists.
            if (!damaged_) pl.sort();
            t.playlists.push_back(Cow<Playlist>(std::move(pl)));
        }
        t.active_playlist = below(static_cast<std::uint64_t>(playlists));
        t.mixer.volume_db = finite_float();
        t.mixer.mute = chance(2);
        t.mixer.solo_safe = chance(2);
        t.mixer.phase_invert = chance(2);
        t.mixer.input = pick<Route>({Route::None{}, Route::Main{}, Route::Bus{BusId{rng_()}}, Route::Hardware{text()}});
        t.mixer.inserts[below(kStripSlots)] = insert();
        // May hit the slot just filled and replace that insert, so a strip has one or two.
        if (chance(2)) t.mixer.inserts[below(kStripSlots)] = insert();
        SendSlot send;
        send.target = Route::Bus{BusId{rng_()}};
        send.level_db = finite_float();
        send.pan = finite_float();
        send.pre_fader = chance(2);
        if (chance(2)) send.surround = surround();
        t.mixer.sends[below(kStripSlots)] = send;
        t.mixer.automation_mode = static_cast<AutomationMode>(below(7));
        t.mixer.trim_db = finite_float();
        if (chance(3)) t.mixer.vca = TrackId{rng_()};
        if (chance(3)) t.mixer.surround = surround();
        const AutoParam params[] = {AutoParam::Volume{}, AutoParam::Pan{1}, AutoParam::Mute{},
                                    AutoParam::SendLevel{3}, AutoParam::Plugin{2, "cutoff"}};
        for (int l = 0, n = static_cast<int>(below(3)); l < n; ++l) {
            AutomationLane lane;
            lane.param = params[below(std::size(params))];
            lane.enabled = chance(2);
            auto& points = lane.points.mut();
            for (int p = 0; p < sizes.points_per_lane; ++p) {
                points.push_back(AutomationPoint{static_cast<std::int64_t>(p) * 4800, finite_float()});
            }
            // More than two points are needed so that front, back and points[1] are three
            // different ones. Six points then stand at 24000, 4800, 9600, 14400, 19200, 0, the
            // second with a NaN value.
            if (damaged_ && points.size() > 2) {
                std::swap(points.front(), points.back());
                points[1].value = std::numeric_limits<float>::quiet_NaN();
            }
            t.automation.push_back(std::move(lane));
        }
        t.view = pick<std::string>({"waveform", "volume", "pan2", "plugin:b:gain"});
        t.hidden = chance(3);
        t.inactive = chance(3);
        t.frozen = chance(3);
        t.comments = text();
        if (chance(3)) t.folder = TrackId{rng_()};
        t.folder_open = chance(2);
        if (chance(3)) t.instrument = insert();
        t.ticks_timebase = chance(2);
        if (chance(2)) t.elastic = text();
        t.pinned = chance(2);
        if (damaged_) {
            switch (below(4)) {
                case 0: t.playlists.clear(); break;
                // There are at most three playlists, so an index of 5 to 14 is always past the
                // end.
                case 1: t.active_playlist = 5 + below(10); break;
                default: break;
            }
        }
    }

    void edit_state(EditState& e, const Session& s) {
        e.tool = static_cast<Tool>(below(7));
        e.edit_mode = static_cast<EditMode>(below(5));
        // The two ends are drawn apart, so the range may run backwards.
        e.selection = time::Range{integer(), integer()};
        for (const auto& t : s.tracks) {
            if (chance(2)) e.selected_tracks.push_back(t->id);
        }
        for (const Clip* c : s.all_clips()) {
            if (chance(4)) e.selected_clips.push_back(c->id);
        }
        if (!s.sources->empty()) e.selected_sources.push_back(s.sources->front().id);
        e.playhead = integer();
        switch (below(4)) {
            case 0: e.grid = time::GridValue::Note{static_cast<time::NoteValue>(below(7)), chance(2), chance(2)}; break;
            case 1: e.grid = time::GridValue::Seconds{finite_double()}; break;
            case 2: e.grid = time::GridValue::Frames{integer()}; break;
            default: e.grid = time::GridValue::Samples{integer()}; break;
        }
        e.nudge = time::GridValue::Frames{static_cast<std::int64_t>(below(100))};
        e.grid_lines = chance(2);
        e.main_counter = static_cast<time::TimeFormat>(below(5));
        if (chance(2)) e.sub_counter.reset();
        // The added 1e-9 keeps the zoom above 0, as the repair would replace a zero.
        e.zoom.samples_per_px = non_negative() + 1e-9;
        e.zoom.scroll = integer();
        e.zoom.waveform_zoom = finite_float();
        for (auto& p : e.zoom.presets) p = finite_double();
        e.rulers = {"bars_beats", text()};
        e.link_track_edit = chance(2);
        e.loop_playback = chance(2);
        e.pre_roll = integer();
        e.countoff_bars = static_cast<std::uint32_t>(rng_());
        e.record_mode = text();
        e.solo_mode = "afl+xor";
        e.timeline_selection = time::Range{integer(), integer()};
        e.set_flag("view." + text(), true);
        e.set_text_setting("meta.artist", text());
        e.values.mut()["mix.level"] = finite_double();
        e.values.mut()[text()] = finite_double();
    }

    // The only source of randomness here; its state is what ties a session to the seed and to the
    // calls made before.
    std::mt19937_64 rng_;
    bool damaged_;
};

}  // namespace quorvane::model::testing
