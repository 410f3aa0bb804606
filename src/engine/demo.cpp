/*
 * Builds a complete example session in code, with no audio files to load. Drums, bass and pad are
 * rendered sample by sample into buffers as long as the whole song, and those become audio tracks;
 * keys and lead are written as notes for a synth. demo_session runs the steps in order: render,
 * create tracks and place clips, split clips, then set sends, strips, inserts and automation
 * through the track ids. The noise generator starts from a fixed seed, so its draws repeat on
 * every build. cached_demo_session keeps one finished session and hands out copies.
 */
#include "engine/demo.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "dsp/catalog.h"
#include "engine/io/import.h"
#include "engine/edit_ops.h"

namespace quorvane::engine::demo {

namespace {

constexpr std::uint32_t kRate = 48000;
// The exact quotient is 27692.31; the fraction is dropped so that every hit falls on a whole
// sample. A bar is thus 110768 samples against an exact 110769.23, and the rendered grid runs
// about 1.23 samples per bar ahead of exact tempo positions.
constexpr std::int64_t kBeat = 27692;  // whole samples of 48000 × 60 / 104
constexpr std::int64_t kBar = 4 * kBeat;
constexpr std::int64_t kEighth = kBeat / 2;
constexpr std::int64_t kTail = 96000;
// 96 beats are the 24 bars of kBars, so both must change together. The total is 2658432 + 96000 =
// 2754432 samples, with two seconds of room for sounds that ring past the last bar.
constexpr std::int64_t kLength = 96 * kBeat + kTail;  // L
// Taken off the end of each audio clip. It leaves 96000 - 72000 = 24000 samples after the last
// bar, the same figure audio_track uses for its fade-out.
constexpr std::int64_t kClipTailCut = 72000;
constexpr int kBars = 24;
constexpr double kTwoPi = 6.283185307179586;

// MIDI note numbers, one chord per bar, chosen by bar % 4. The first note of each row doubles as
// the bass root, the keys play only the other three, and the pad plays all four.
constexpr std::array<std::array<int, 4>, 4> kChords = {{
    {57, 60, 64, 69},  // A minor
    {53, 57, 60, 65},  // F
    {48, 52, 55, 60},  // C
    {55, 59, 62, 67},  // G
}};

using Buffer = std::vector<float>;

// One white-noise generator for every draw, in the order of generation.
class Noise {
public:
    // A xorshift step followed by scaling: the top 24 bits give an integer from 0 to 16777215,
    // dividing by 2^24 maps it into [0, 1), and the last step into [-1, 1).
    double draw() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return static_cast<double>(state_ >> 40) / 16777216.0 * 2.0 - 1.0;
    }

private:
    // Must not be zero, because shifts and xors of zero stay zero and each draw would then return
    // -1.
    std::uint64_t state_ = 0x9e3779b97f4a7c15ull;
};

// Mixes into the buffer by adding, so overlapping hits sum. Positions outside the buffer are
// dropped, which lets the hit functions write their full length without checking the end.
void add(Buffer& b, std::int64_t at, double v) {
    if (at >= 0 && at < static_cast<std::int64_t>(b.size())) b[static_cast<std::size_t>(at)] += static_cast<float>(v);
}

double seconds(std::int64_t n) { return static_cast<double>(n) / kRate; }

void kick_hit(Buffer& b, std::int64_t start, double gain) {
    double phase = 0.0;
    for (std::int64_t n = 0; n < 21600; ++n) {
        const double t = seconds(n);
        const double f = 110.0 * std::exp(-28.0 * t) + 48.0;
        // The pitch falls from 158 Hz towards 48 Hz during the hit, so the phase is summed sample
        // by sample; computing sin(2πft) from the current f would bend the sweep.
        phase += kTwoPi * f / kRate;
        // A short attack that falls in a straight line from 0.3 to 0 over 64 samples; at n = 32 it
        // is 0.15.
        const double click = n < 64 ? static_cast<double>(64 - n) / 64.0 * 0.3 : 0.0;
        add(b, start + n, (click + std::exp(-7.5 * t) * std::sin(phase)) * gain);
    }
}

void snare_hit(Buffer& b, std::int64_t start, double gain, Noise& noise) {
    double s = 0.0;
    for (std::int64_t n = 0; n < 14400; ++n) {
        const double t = seconds(n);
        const double w = noise.draw();
        // A one-pole low-pass of the noise. The line below uses w - s, what the filter removed, so
        // only the brighter part is heard over the sine, whose 1162.39 radians per second are 185
        // Hz.
        s = s + (w - s) * 0.55;
        add(b, start + n,
            (std::sin(1162.3892818282234 * t) * std::exp(-22.0 * t) * 0.5 + (w - s) * std::exp(-14.0 * t) * 0.8) *
                gain);
    }
}

// The difference between neighbouring noise samples favours high frequencies. An open hat lasts
// 16800 samples, longer than the 13846 of an eighth, so it rings into the next hit.
void hat_hit(Buffer& b, std::int64_t start, double gain, bool open, Noise& noise) {
    const std::int64_t length = open ? 16800 : 2880;
    const double decay = open ? 9.0 : 70.0;
    double p = 0.0;
    for (std::int64_t n = 0; n < length; ++n) {
        const double t = seconds(n);
        const double w = noise.draw();
        add(b, start + n, gain * (w - p) * std::exp(-decay * t) * 0.25);
        p = w;
    }
}

// Beats after a bar start as whole samples of the generators' grid.
std::int64_t beats(double count) { return static_cast<std::int64_t>(count * static_cast<double>(kBeat)); }

void drums(Buffer& kick, Buffer& snare, Buffer& hats) {
    // One generator feeds both snare and hats, so adding, removing or reordering a hit shifts the
    // noise of all those after it.
    Noise noise;
    for (int bar = 0; bar < kBars; ++bar) {
        const std::int64_t at = bar * kBar;
        if (bar >= 4) {
            kick_hit(kick, at, 0.9);
            kick_hit(kick, at + beats(2.5), 0.72);
            kick_hit(kick, at + beats(3.0), 0.54);
            snare_hit(snare, at + beats(1.0), 0.7, noise);
            snare_hit(snare, at + beats(3.0), 0.7, noise);
            // Bars count from 0 here, so the two extra snare hits fall in the last bar of each
            // four-bar group, first in bar 7.
            if (bar % 4 == 3) {
                snare_hit(snare, at + beats(3.5), 0.35, noise);
                snare_hit(snare, at + beats(3.75), 0.49, noise);
            }
        }
        for (int k = 0; k < 8; ++k) {
            const bool open = k == 7 && bar >= 4;
            hat_hit(hats, at + k * kEighth, k % 2 == 0 ? 1.0 : 0.6, open, noise);
        }
    }
}

void bass(Buffer& b) {
    struct Step {
        int eighths;
        int offset;
        double beats;
    };
    constexpr Step steps[] = {{0, 0, 1.5}, {2, 0, 0.5}, {3, 12, 0.5}, {5, 0, 0.5}, {6, 7, 1.0}};
    // The filter state is kept across notes and bars instead of being reset. The envelope starts
    // from zero on each note, so the carried value makes no click.
    double y = 0.0;
    for (int bar = 4; bar < kBars; ++bar) {
        const int root = kChords[static_cast<std::size_t>(bar % 4)][0];
        for (const Step& s : steps) {
            const std::int64_t start = bar * kBar + s.eighths * kEighth;
            const auto length = static_cast<std::int64_t>(s.beats * static_cast<double>(kBeat));
            // Two octaves below the chord root: for A minor, 57 - 24 = 33, which is 36 semitones
            // under 440 Hz and gives 55 Hz. An offset of 12 is the octave above, 7 the fifth.
            const double f = 440.0 * std::pow(2.0, static_cast<double>(root - 24 + s.offset - 69) / 12.0);
            double phase = 0.0;
            for (std::int64_t n = 0; n < length && start + n < kLength; ++n) {
                const double t = seconds(n);
                phase = phase + f / kRate;
                phase -= std::floor(phase);
                const double saw = 2.0 * phase - 1.0;
                // The smoothing factor drops from 0.14 to about 0.02 as the note goes on, so the
                // saw starts bright and grows darker.
                y = y + (saw - y) * (std::exp(-9.0 * t) * 0.12 + 0.02);
                double env = 1.0 - std::exp(-200.0 * t);
                // A straight ramp over the last 400 samples, needed because a note cut off at full
                // level would click.
                if (n >= length - 400) env *= static_cast<double>(length - n) / 400.0;
                add(b, start + n, y * env * 0.55);
            }
        }
    }
}

void pad(Buffer& left, Buffer& right) {
    for (int bar = 0; bar < kBars; ++bar) {
        const auto& chord = kChords[static_cast<std::size_t>(bar % 4)];
        const std::int64_t start = bar * kBar;
        for (int v = 0; v < 4; ++v) {
            const double f =
                440.0 * std::pow(2.0, static_cast<double>(chord[static_cast<std::size_t>(v)] + 12 - 69) / 12.0);
            // Each voice is detuned further than the one before, from 0.35 % to 1.4 %, down on the
            // left and up on the right; this difference between the channels makes the stereo
            // width.
            const double d = (v + 1) * 0.0035;
            const double fl = f * (1.0 - d);
            const double fr = f * (1.0 + d);
            double pl = v * 0.17;
            double pr = v * 0.17;
            for (std::int64_t n = 0; n < kBar && start + n < kLength; ++n) {
                pl = pl + fl / kRate;
                pl -= std::floor(pl);
                pr = pr + fr / kRate;
                pr -= std::floor(pr);
                const double x = static_cast<double>(n) / static_cast<double>(kBar);
                // x runs from 0 to 1 within the bar. The level rises over the first eighth of the
                // bar and falls over the last sixth, so chords meet at silence.
                const double env = std::min(8.0 * x, 1.0) * std::min(6.0 * (1.0 - x), 1.0);
                // Turns the phase into a triangle wave: 0 gives -1, 0.25 gives 0 and 0.5 gives 1.
                add(left, start + n, env * (1.0 - 4.0 * std::abs(pl - 0.5)) * 0.07);
                add(right, start + n, env * (1.0 - 4.0 * std::abs(pr - 0.5)) * 0.07);
            }
        }
    }
}

// Bars count from 1 here, whereas the bar_index arguments below count from 0, hence the + 1 where
// they are passed on. Positions come from the session's tempo, not from kBar.
std::int64_t bar_start(const model::Session& s, std::int64_t bar) {
    return s.tempo.samples_at_bar_beat(time::BarBeatTick{bar, 1, 0}, kRate);
}

model::Track& track_mut(model::Session& s, model::TrackId id) {
    if (auto* handle = s.tracks.find_mut(id)) return handle->mut();
    // Only ids the builder just made are asked for.
    return s.tracks.mut(0).mut();
}

model::TrackId audio_track(model::Session& s, const char* name, std::vector<Buffer> channels, std::int64_t bar_index,
                           std::size_t colour) {
    audio_io::AudioBuffer buffer;
    buffer.channels = std::move(channels);
    buffer.sample_rate = kRate;
    // Read before the buffer is moved into the source; afterwards the channel list could be empty
    // and the track would get the wrong format.
    const std::size_t count = buffer.channels.size();
    const model::SourceId source = io::add_source(s, name, std::move(buffer), std::nullopt, audio_io::FileFormat::Wav);
    const model::TrackId id = s.add_track(model::TrackKind::Audio, model::ChannelFormat::for_channels(count), name);
    track_mut(s, id).color = model::track_palette(colour);
    model::Clip clip;
    clip.id = model::ClipId{s.alloc_id()};
    clip.name = name;
    clip.start = bar_start(s, bar_index + 1);
    clip.length = std::max<std::int64_t>(kLength - clip.start - kClipTailCut, 1);
    // The buffer spans the whole song, so the offset into it equals the clip's place on the
    // timeline. With a different offset the part would play out of step with the other tracks.
    clip.content = model::ClipContent::Audio{source, clip.start};
    clip.fade_in = model::Fade{0, model::FadeShape::EqualPower};
    clip.fade_out = model::Fade{24000, model::FadeShape::SCurve};
    edit::place_clip(s, id, std::move(clip));
    return id;
}

midi::Sequence keys_notes() {
    midi::Sequence seq;
    for (std::int64_t k = 0; k < 20; ++k) {
        const auto& chord = kChords[static_cast<std::size_t>(k % 4)];
        // A bar is 3840 ticks, 960 to a beat, so the chord sounds on beats 1, 2.5 and 4.
        for (std::int64_t at : {3840 * k, 3840 * k + 1440, 3840 * k + 2880})
            for (std::size_t i = 1; i < 4; ++i)
                seq.notes.push_back(midi::Note{static_cast<std::uint8_t>(chord[i]), 92, 64, 0, at, 920});
    }
    seq.sort();
    return seq;
}

midi::Sequence lead_notes() {
    struct Phrase {
        std::int64_t start;
        std::int64_t length;
        std::uint8_t pitch;
    };
    constexpr Phrase phrase[] = {{0, 1410, 76},    {1440, 450, 74},  {1920, 930, 72}, {2880, 930, 74},
                                 {3840, 1890, 76}, {5760, 930, 79},  {6720, 930, 77}, {7680, 2850, 76},
                                 {10560, 930, 72}, {11520, 3810, 74}};
    midi::Sequence seq;
    // The phrase is 15360 ticks, four bars, and two passes fill the eight bars that demo_session
    // gives the lead clip. The entries are listed by start time, so the notes come out in order
    // without a sort.
    for (std::int64_t repeat : {0, 15360})
        for (const auto& n : phrase) seq.notes.push_back(midi::Note{n.pitch, 100, 64, 0, n.start + repeat, n.length});
    return seq;
}

void midi_clip(model::Session& s, model::TrackId id, const char* name, midi::Sequence notes, std::int64_t bar_index,
               std::int64_t bars, std::size_t colour, float volume) {
    model::Clip clip;
    clip.id = model::ClipId{s.alloc_id()};
    clip.name = name;
    clip.start = bar_start(s, bar_index + 1);
    // Measured between two bar positions, so the clip ends exactly where the following bar starts:
    // index 4 with 20 bars runs from bar 5 to bar 25.
    clip.length = std::max<std::int64_t>(bar_start(s, bar_index + bars + 1) - clip.start, 1);
    clip.content = model::ClipContent::Midi{model::Cow<midi::Sequence>(std::move(notes))};
    clip.fade_in = model::Fade{0, model::FadeShape::EqualPower};
    clip.fade_out = model::Fade{0, model::FadeShape::EqualPower};
    edit::place_clip(s, id, std::move(clip));
    model::Track& t = track_mut(s, id);
    t.instrument = insert("subtractive_synth");
    t.color = model::track_palette(colour);
    t.mixer.volume_db = volume;
}

// Always writes slot 0, so a second call for the same track replaces the first send instead of
// adding one.
void send_to(model::Session& s, model::TrackId id, model::BusId bus, float level) {
    model::SendSlot send;
    send.target = model::Route::Bus{bus};
    send.level_db = level;
    send.pan = 0.0f;
    send.mute = false;
    send.pre_fader = false;
    send.follow_main_pan = true;
    track_mut(s, id).mixer.sends[0] = send;
}

void strip(model::Session& s, model::TrackId id, float volume, float pan) {
    model::Mixer& m = track_mut(s, id).mixer;
    m.volume_db = volume;
    // Applies only to tracks with a single pan value; on others the pan argument is ignored and
    // the existing positions stay.
    if (m.pan.size() == 1) m.pan[0] = pan;
}

}  // namespace

model::Insert insert(std::string_view id) {
    model::Insert out = model::Insert::make(std::string(id));
    // For an id the catalogue does not know, the insert is still returned, with the parameters
    // that make gave it.
    if (const dsp::PluginInfo* info = dsp::plugin_info(id)) {
        model::ParamMap params;
        for (const auto& p : info->params) params[std::string(p.id)] = p.default_value;
        out.params = model::Cow<model::ParamMap>(std::move(params));
    }
    return out;
}

model::Session demo_session() {
    model::Session s = model::Session::make("Rerovivi Diroda", kRate);
    (void)s.tempo.set_tempo(0, 104.0);

    const auto length = static_cast<std::size_t>(kLength);
    Buffer kick(length), snare(length), hats(length), bass_line(length), pad_l(length), pad_r(length);
    drums(kick, snare, hats);
    bass(bass_line);
    pad(pad_l, pad_r);

    // Created before the tracks because the sends and the aux input both refer to this id.
    const model::BusId verb = s.add_bus("Verb", model::ChannelFormat::Stereo);

    const auto kick_id = audio_track(s, "Kick", {std::move(kick)}, 4, 7);
    const auto snare_id = audio_track(s, "Snare", {std::move(snare)}, 4, 6);
    const auto hats_id = audio_track(s, "Hats", {std::move(hats)}, 0, 5);
    const auto bass_id = audio_track(s, "Bass", {std::move(bass_line)}, 4, 10);
    const auto pad_id = audio_track(s, "Pad", {std::move(pad_l), std::move(pad_r)}, 0, 1);

    // Splitting needs the clips already placed. Kick and snare are cut at bars 13 and 21, where
    // the Chorus and Outro markers go; the bass is cut at 9 and 17.
    edit::separate_at(s, snare_id, bar_start(s, 13));
    edit::separate_at(s, kick_id, bar_start(s, 13));
    edit::separate_at(s, snare_id, bar_start(s, 21));
    edit::separate_at(s, kick_id, bar_start(s, 21));
    edit::separate_at(s, bass_id, bar_start(s, 9));
    edit::separate_at(s, bass_id, bar_start(s, 17));

    const auto keys_id = s.add_track(model::TrackKind::Instrument, model::ChannelFormat::Stereo, "Keys");
    const auto lead_id = s.add_track(model::TrackKind::Instrument, model::ChannelFormat::Stereo, "Lead");
    // Start index, then length in bars. Both starts are multiples of four, so the clips begin on
    // the first chord of the cycle; the lead covers bars 13 to 20.
    midi_clip(s, keys_id, "Keys", keys_notes(), 4, 20, 2, -9.0f);
    midi_clip(s, lead_id, "Lead", lead_notes(), 12, 8, 9, -12.0f);

    const auto verb_id = s.add_track(model::TrackKind::Aux, model::ChannelFormat::Stereo, "Verb");
    {
        model::Track& t = track_mut(s, verb_id);
        t.mixer.input = model::Route::Bus{verb};
        t.mixer.inserts[0] = insert("plate_reverb");
        t.mixer.volume_db = -4.0f;
        t.color = model::track_palette(12);
    }

    send_to(s, snare_id, verb, -10.0f);
    send_to(s, pad_id, verb, -8.0f);
    send_to(s, keys_id, verb, -12.0f);
    send_to(s, lead_id, verb, -6.0f);
    strip(s, kick_id, -3.0f, 0.0f);
    strip(s, snare_id, -4.0f, 0.0f);
    strip(s, hats_id, -10.0f, 0.35f);
    strip(s, bass_id, -5.0f, 0.0f);
    strip(s, pad_id, -8.0f, 0.0f);
    track_mut(s, kick_id).mixer.inserts[0] = insert("eq_7band");
    track_mut(s, kick_id).mixer.inserts[1] = insert("compressor");
    track_mut(s, bass_id).mixer.inserts[0] = insert("compressor");
    track_mut(s, bass_id).mixer.inserts[1] = insert("saturator");
    track_mut(s, pad_id).mixer.inserts[0] = insert("chorus");
    track_mut(s, verb_id).mixer.inserts[0] = insert("plate_reverb");
    {
        model::AutomationLane& lane = track_mut(s, pad_id).lane_mut(model::AutoParam::Volume{});
        // Points use the rendered grid of kBar, like the pad audio: up from -30 to -8 dB over four
        // bars, level until bar index 20, then down to -24 at the end of the last bar.
        lane.set_point(0, -30.0f);
        lane.set_point(4 * kBar, -8.0f);
        lane.set_point(20 * kBar, -8.0f);
        lane.set_point(24 * kBar, -24.0f);
    }

    const auto master_id = s.add_track(model::TrackKind::Master, model::ChannelFormat::Stereo, "Master");
    {
        model::Track& t = track_mut(s, master_id);
        // "Master" counts as a generic name, which add_track would number.
        t.name = "Master";
        if (!t.playlists.empty()) t.playlists[0].mut().name = "Master";
        t.mixer.inserts[0] = insert("maximizer");
    }

    s.add_marker("Intro", model::MarkerKind::Marker, bar_start(s, 1), bar_start(s, 1));
    s.add_marker("Verse", model::MarkerKind::Marker, bar_start(s, 5), bar_start(s, 5));
    s.add_marker("Chorus", model::MarkerKind::Marker, bar_start(s, 13), bar_start(s, 13));
    s.add_marker("Outro", model::MarkerKind::Marker, bar_start(s, 21), bar_start(s, 21));

    s.edit.selected_tracks = {kick_id};
    // Start and end are equal, so this marks a position at sample 443072 and selects no audio.
    s.edit.selection = time::Range{4 * kBar, 4 * kBar};
    // Whole-number division gives 1967 samples per pixel, which fits the song into about 1400
    // pixels; the lower bound of 1 keeps the zoom from becoming zero.
    s.edit.zoom.samples_per_px = static_cast<double>(std::max<std::int64_t>(kLength / 1400, 1));
    s.edit.main_counter = time::TimeFormat::BarsBeats;
    return s;
}

model::Session cached_demo_session() {
    // The costly rendering runs once, on the first call, and later calls only copy the result. The
    // stored session is const, so it stays as built.
    static const model::Session cached = demo_session();
    return cached;
}

}  // namespace quorvane::engine::demo
