// One strip for one block: sources, trim, inserts, mute and solo, pre-fader
// copy, fader, VCA, parameter hand-over, and no allocation once warm.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "mix/strip.h"
#include "probe.h"
#include "support/alloc_counter.h"

namespace quorvane::mix {
namespace {

using model::AutoParam;
using model::AutomationMode;
using model::ChannelFormat;
using model::Route;
using model::TrackKind;
using test::add_track;
using test::Probe;
using test::track;

// Puts small sessions through process_strip one block at a time and checks the samples, mute
// flags, latency and events that come out. Rig owns the session, engine, block info and live
// input, and its run syncs the engine with the session before it processes a strip, so a test
// edits the session and sees the effect at the next run. Audio clips play a constant 1.0, which
// makes an output sample equal to the gain applied to it. MidiRig adds a track whose instrument
// probe records note events, and joins consecutive blocks into one event list with absolute
// positions.
constexpr model::SourceId kDc{1000};

// Decibels to linear amplitude, 20 dB to a factor of ten: 0 gives exactly 1, -6 about 0.501 and 12
// about 3.98.
float db(float x) { return std::pow(10.0f, x / 20.0f); }

// The clip reads the DC source from its first frame, so `length` must stay within the 100000
// frames that Rig puts in the pool.
model::Clip audio_clip(std::uint64_t id, std::int64_t start, std::int64_t length) {
    model::Clip c;
    c.id = model::ClipId{id};
    c.start = start;
    c.length = length;
    c.content = model::ClipContent::Audio{kDc, 0};
    return c;
}

// Points are {position in samples, value}, listed by ascending position. The value is in the
// parameter's own unit: dB for volume and trim, -1 to 1 for pan, 0 or 1 for mute.
model::AutomationLane lane(AutoParam p, std::vector<model::AutomationPoint> points) {
    model::AutomationLane l;
    l.param = std::move(p);
    l.points = model::Cow<model::AutomationPoints>(std::move(points));
    return l;
}

// A live engine over a session whose pool holds a DC source of 1.0 (stereo).
struct Rig {
    model::Session s = test::make_session();
    // No block in these tests is longer than 512 frames, and the rate is that of the pooled
    // source.
    MixEngine e{512, 48000.0f};
    BlockInfo block;
    LiveInput input;

    Rig() {
        // Live makes collect_dropped pass removed processors to `retired`, which the clip effect
        // tests count.
        e.live = true;
        audio_io::AudioBuffer b;
        b.channels = {Buffer(100000, 1.0f), Buffer(100000, 1.0f)};
        b.sample_rate = 48000;
        s.pool.insert(kDc, model::SourceAudio::make_shared(std::move(b)));
    }
    // Returns an index, which stays usable when more tracks are added. The clip id is derived from
    // that index because clip effect values are keyed by clip id, and two clips with one id would
    // share them.
    std::size_t audio_track(ChannelFormat f = ChannelFormat::Stereo) {
        const auto i = add_track(s, TrackKind::Audio, f);
        track(s, i).active_mut()->clips.push_back(audio_clip(100 + i, 0, 100000));
        return i;
    }
    // The session entry and the prepared instance carry the same track id, slot and plug-in id, so
    // that the engine can pair them. The slot gets a fresh Insert, so parameters and flags have to
    // be set after this call. The returned pointer is borrowed: the instance itself is moved into
    // the engine by adopt.
    Probe* probe(std::size_t t, std::size_t slot, std::size_t channels = 2) {
        auto& tr = track(s, t);
        if (slot == INSTRUMENT_SLOT) tr.instrument = model::Insert::make("clap:probe");
        else tr.mixer.inserts[slot] = model::Insert::make("clap:probe");
        Probe* p = nullptr;
        std::vector<PreparedInstance> v;
        v.push_back(test::prepared_probe(tr.id, slot, channels, "clap:probe", &p));
        e.adopt(std::move(v));
        return p;
    }
    // The sync comes first so that strips.at(t) finds tracks added since the last run, and the
    // block info is refreshed so that changed solo flags count at once. The returned strip belongs
    // to the engine and is overwritten by the next run of the same track, so its samples must be
    // checked before that.
    Strip& run(std::size_t t, std::int64_t pos = 0, std::size_t frames = 64) {
        e.ensure_synced(s);
        block.update(s);
        Strip& strip = e.strips.at(t);
        process_strip(s, *s.tracks[t], strip, e.buses, input, pos, frames, block);
        return strip;
    }
};

// The first run of digits counts from one and becomes a zero-based channel: "In 3-4" gives 3 - 1 =
// 2. A name without a number, a zero, a number too large to hold and a route that is no hardware
// input end at channel 0.
TEST(FirstInputChannel, ReadsTheFirstNumberOfTheName) {
    const std::vector<std::pair<std::string, std::size_t>> cases = {
        {"In 3-4", 2},  {"In In 5", 4}, {"In 5", 4},  {"In", 0},        {"In x", 0}, {"In +7 8", 6},
        {"In 0", 0},    {"12", 11},     {"In 1 2", 0}, {"In 99999999999999999999999", 0}, {"", 0}};
    for (const auto& [name, first] : cases) EXPECT_EQ(first_input_channel(Route::Hardware{name}), first) << name;
    EXPECT_EQ(first_input_channel(Route::Main{}), 0u);
}

// An armed track hears its input while stopped or recording, and its clip during plain playback.
// The input pair starts at channel 2 but the device has only two channels, so the index wraps
// round instead of reading past the end.
TEST(ProcessStrip, ArmedTrackMonitorsWhileStoppedAndPlaysClipsWhilePlaying) {
    Rig r;
    const auto t = r.audio_track();
    track(r.s, t).mixer.record_arm = true;
    track(r.s, t).mixer.input = Route::Hardware{"In 3-4"};
    const Channels device = {Buffer(64, 0.1f), Buffer(64, 0.2f)};
    r.input.channels = device;
    r.input.stopped = true;
    auto& strip = r.run(t);
    EXPECT_EQ(strip.bufs[0][5], 0.1f);  // input 2 mod 2
    EXPECT_EQ(strip.bufs[1][5], 0.2f);  // input 3 mod 2
    r.input.stopped = false;
    EXPECT_EQ(r.run(t).bufs[0][5], 1.0f);  // the clip
    r.input.recording = true;
    EXPECT_EQ(r.run(t).bufs[1][5], 0.2f);
    // Without an input device the clips play even while monitoring.
    r.input = {};
    track(r.s, t).mixer.input_monitor = true;
    EXPECT_EQ(r.run(t).bufs[0][0], 1.0f);
}

// While stopped, the instrument is neither processed nor sent parameters. The stored gain is
// therefore still pending and reaches the probe in the first playing block, as the single entry in
// its log.
TEST(ProcessStrip, StoppedTransportSilencesClipsAndSkipsInstruments) {
    Rig r;
    const auto a = r.audio_track();
    const auto i = add_track(r.s, TrackKind::Instrument, ChannelFormat::Stereo);
    Probe* inst = r.probe(i, INSTRUMENT_SLOT);
    inst->instrument = true;
    track(r.s, i).instrument->params.mut()["gain"] = 2.0f;
    r.input.stopped = true;
    EXPECT_EQ(r.run(a).bufs[0][0], 0.0f);
    r.run(i);
    EXPECT_EQ(inst->processes, 0);
    EXPECT_TRUE(inst->param_log.empty());
    r.input.stopped = false;
    // The probe's own right channel is 0.5. The gain of 2 does not scale an instrument's output
    // here and shows only in param_log.
    EXPECT_EQ(r.run(i).bufs[1][0], 0.5f);
    EXPECT_EQ(inst->param_log.size(), 1u);
}

// The instrument renders two channels although the strip has one, and the strip takes their mean:
// (0.25 + 0.5) / 2 = 0.375. A sum would give 0.75, the left channel alone 0.25.
TEST(ProcessStrip, MonoInstrumentStripAveragesThePair) {
    Rig r;
    const auto m = add_track(r.s, TrackKind::Midi, ChannelFormat::Mono);
    Probe* inst = r.probe(m, INSTRUMENT_SLOT);
    inst->instrument = true;  // left 0.25, right 0.5
    auto& strip = r.run(m, 0, 32);
    ASSERT_EQ(strip.bufs.size(), 1u);
    EXPECT_EQ(strip.bufs[0][31], 0.375f);
    // One past the 32 requested frames: the strip must not write beyond the block.
    EXPECT_EQ(strip.bufs[0][32], 0.0f);
}

// Note starts and lengths are in ticks, while the clip's start and length are in samples. Those
// two units meet in the tests below, so a clip can end in the middle of a note.
struct MidiRig : Rig {
    std::size_t t;
    Probe* inst;
    explicit MidiRig(std::vector<midi::Note> notes, std::int64_t clip_start = 0, std::int64_t clip_len = 48000) {
        t = add_track(s, TrackKind::Midi, ChannelFormat::Mono);
        inst = probe(t, INSTRUMENT_SLOT);
        midi::Sequence seq;
        seq.notes = std::move(notes);
        auto clip = model::Clip::midi("m", clip_len, seq);
        clip.id = model::ClipId{500};
        clip.start = clip_start;
        track(s, t).active_mut()->clips.push_back(clip);
    }
    // Every event from `from` to `to` in blocks of `n`, with absolute positions.
    std::vector<std::tuple<bool, std::int64_t, int, int>> events(std::int64_t from, std::int64_t to, std::size_t n = 512) {
        // Each tuple is {on, absolute position, pitch, velocity}, with velocity 0 on note-offs.
        // Blocks must follow one another, because a note held at the end of one block is released
        // in a later one. Events keep the order in which the probe received them, so positions
        // within a block need not ascend. Only whole blocks are run, so `to` should be a multiple
        // of `n` from `from`.
        std::vector<std::tuple<bool, std::int64_t, int, int>> out;
        for (std::int64_t p = from; p < to; p += static_cast<std::int64_t>(n)) {
            // Clearing the log leaves just this block's events, whose offsets are relative to `p`.
            inst->notes.clear();
            run(t, p, n);
            for (const auto& ev : inst->notes) out.emplace_back(ev.on, p + ev.offset, ev.note, ev.velocity);
        }
        return out;
    }
};

// At 120 bpm and 48 kHz a tick is 25 samples.
TEST(ProcessStrip, NotesAreCutAtTheClipsEnd) {
    MidiRig r({{.pitch = 60, .velocity = 100, .start = 0, .length = 960},      // 24000 samples, past the end
               {.pitch = 62, .velocity = 90, .start = 480, .length = 48},      // 12000 .. 13200
               {.pitch = 64, .velocity = 80, .start = 800, .length = 10}},     // starts at the end: never sent
              0, 20000);
    // The range runs past the first note's own end at 960 * 25 = 24000, so a second note-off after
    // the cut at 20000 would show up.
    const auto ev = r.events(0, 24576);
    using E = std::tuple<bool, std::int64_t, int, int>;
    EXPECT_EQ(ev, (std::vector<E>{{true, 0, 60, 100}, {true, 12000, 62, 90}, {false, 13200, 62, 0}, {false, 20000, 60, 0}}));
    // A pitch left in `held` would be a note that sounds on after its clip.
    EXPECT_TRUE(r.e.strips[r.t].held.empty());
}

// Within a sample the order decides: a clip's notes cut at its end are released
// before the next clip's notes start there, whichever clip lies above, and a
// note shorter than a sample is released right after its own start.
TEST(ProcessStrip, NoteOffsOfASampleComeBeforeItsNoteOns) {
    // The clip order in the list must not matter, so both orders have to give the same events.
    for (const bool later_clip_first : {false, true}) {
        SCOPED_TRACE(later_clip_first ? "the later clip first" : "clips in start order");
        // The note would last 24000 samples but is cut at 1000, exactly where the second clip
        // starts the same pitch. If the note-on came first, the old note's release would silence
        // the new note.
        MidiRig r({{.pitch = 60, .velocity = 100, .start = 0, .length = 960}}, 0, 1000);
        // 40 ticks are 1000 samples, so this note ends at 2000 together with its clip, and still
        // only one note-off may be sent.
        auto second = model::Clip::midi("m", 1000, midi::Sequence{{{.pitch = 60, .velocity = 90, .start = 0, .length = 40}}, {}});
        second.id = model::ClipId{501};
        second.start = 1000;
        auto& clips = track(r.s, r.t).active_mut()->clips;
        clips.insert(later_clip_first ? clips.begin() : clips.end(), second);
        using E = std::tuple<bool, std::int64_t, int, int>;
        EXPECT_EQ(r.events(0, 2048), (std::vector<E>{{true, 0, 60, 100}, {false, 1000, 60, 0}, {true, 1000, 60, 90}, {false, 2000, 60, 0}}));
        EXPECT_TRUE(r.e.strips[r.t].held.empty());
    }
    // 1000 bpm at 8 kHz: half a sample a tick, so ticks 3 and 4 both fall on sample 2.
    MidiRig r({{.pitch = 64, .velocity = 80, .start = 3, .length = 1}});
    // Changed after the rig is built, as tick positions follow the session's rate and tempo at the
    // time of the run.
    r.s.sample_rate.hz = 8000;
    // A beat lasts 0.06 s, or 480 samples, for 960 ticks. Tick 3 lies at 1.5 and is rounded to 2;
    // tick 4 lies at exactly 2.
    ASSERT_TRUE(r.s.tempo.set_tempo(0, 1000.0));
    using E = std::tuple<bool, std::int64_t, int, int>;
    // Here the note-on has to come first: a release before its own start would leave the note
    // hanging.
    EXPECT_EQ(r.events(0, 512), (std::vector<E>{{true, 2, 64, 80}, {false, 2, 64, 0}}));
    EXPECT_TRUE(r.e.strips[r.t].held.empty());
}

// The clip ends at 1024 = 2 * 512, the first sample of the third block. That block no longer
// overlaps the clip, so the release has to come from the notes still held and not from the clip's
// own notes.
TEST(ProcessStrip, NoteCutOnABlocksFirstSampleStillGetsItsNoteOff) {
    MidiRig r({{.pitch = 60, .velocity = 100, .start = 0, .length = 960}}, 0, 1024);
    const auto ev = r.events(0, 2048);
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[1], std::make_tuple(false, std::int64_t{1024}, 60, 0));
}

TEST(ProcessStrip, RealTimePropertiesShapeTheNotes) {
    MidiRig r({{.pitch = 120, .velocity = 100, .start = 96, .length = 96}, {.pitch = 3, .velocity = 5, .start = 0, .length = 4}});
    // The property keys carry the track's id, not its index.
    const auto id = r.s.tracks[r.t]->id.value;
    auto& v = r.s.edit.values.mut();
    v[fmt::format("rtp.{}.velocity", id)] = 40.7;   // truncated to 40, 100 + 40 clamped to 127
    v[fmt::format("rtp.{}.transpose", id)] = 12.9;  // 12: 132 clamped to 127
    v[fmt::format("rtp.{}.duration", id)] = 50.0;
    v[fmt::format("rtp.{}.delay", id)] = -48.0;
    // A property name that is not known leaves the notes as they are.
    v[fmt::format("rtp.{}.nothing", id)] = 1.0;
    const auto ev = r.events(0, 4096);
    using E = std::tuple<bool, std::int64_t, int, int>;
    // Note 2: start 0 - 48 held at 0, length max(1, trunc(2)) = 2 ticks; velocity 45, pitch 15.
    // Note 1: start 48 ticks = 1200 samples, length 48 ticks = 1200 samples.
    // Within a block the note-offs are handed over before the note-ons.
    EXPECT_EQ(ev, (std::vector<E>{{false, 50, 15, 0}, {true, 0, 15, 45}, {true, 1200, 127, 127}, {false, 2400, 127, 0}}));
    v[fmt::format("rtp.{}.velocity", id)] = -1000.0;  // clamped to -127: velocity at least 1
    v[fmt::format("rtp.{}.duration", id)] = std::numeric_limits<double>::infinity();  // not finite: 100 %
    // The position jumps back to 0. The first pass released both of its notes, so no leftover
    // note-off appears in the second.
    const auto ev2 = r.events(0, 4096);
    // At 100 % note 2 lasts 4 ticks = 100 samples. Note 1 lasts 96 ticks = 2400 samples from 1200
    // and ends at 3600.
    EXPECT_EQ(ev2, (std::vector<E>{{false, 100, 15, 0}, {true, 0, 15, 1}, {true, 1200, 127, 1}, {false, 3600, 127, 0}}));
}

// The soloed track reaches the FX bus through a send, so the aux fed by that bus stays audible;
// without this a solo would lose its effect returns. The aux on the other bus is muted like a
// plain track, and solo_safe exempts a track altogether.
TEST(ProcessStrip, SoloMutesAllButSoloedTracksAndTheAuxesListeningToThem) {
    Rig r;
    const auto bus = r.s.add_bus("FX", ChannelFormat::Stereo);
    const auto other_bus = r.s.add_bus("Other", ChannelFormat::Stereo);
    const auto soloed = r.audio_track();
    const auto plain = r.audio_track();
    const auto safe = r.audio_track();
    const auto aux = add_track(r.s, TrackKind::Aux, ChannelFormat::Stereo);
    const auto deaf = add_track(r.s, TrackKind::Aux, ChannelFormat::Stereo);
    track(r.s, soloed).mixer.solo = true;
    track(r.s, soloed).mixer.sends[4] = test::send_to(Route::Bus{bus});
    track(r.s, safe).mixer.solo_safe = true;
    track(r.s, aux).mixer.input = Route::Bus{bus};
    track(r.s, deaf).mixer.input = Route::Bus{other_bus};
    EXPECT_FALSE(r.run(soloed).muted);
    EXPECT_TRUE(r.run(plain).muted);
    // Muting clears the strip's samples as well as setting the flag.
    EXPECT_EQ(r.run(plain).bufs[0][3], 0.0f);
    EXPECT_FALSE(r.run(safe).muted);
    EXPECT_FALSE(r.run(aux).muted);
    EXPECT_TRUE(r.run(deaf).muted);
    // An inactive soloed track solos nothing.
    track(r.s, soloed).inactive = true;
    EXPECT_FALSE(r.run(plain).muted);
}

// The clip's own -3 dB gain makes the source differ from 1.0, so the expected values show that
// trim and phase act on top of it: +6 dB of trim gives -3 + 6 = +3 dB.
TEST(ProcessStrip, TrimPhaseAndTrimLane) {
    Rig r;
    const auto t = r.audio_track();
    track(r.s, t).active_mut()->clips[0].gain_db = -3.0f;
    const float clip = db(-3.0f);
    EXPECT_EQ(r.run(t).bufs[0][7], clip);  // 0 dB: untouched, bit for bit
    track(r.s, t).mixer.phase_invert = true;
    EXPECT_EQ(r.run(t).bufs[0][7], -clip);
    track(r.s, t).mixer.phase_invert = false;
    track(r.s, t).mixer.trim_db = 6.0f;
    EXPECT_FLOAT_EQ(r.run(t).bufs[1][7], clip * db(6.0f));
    track(r.s, t).mixer.trim_db = -144.0f;
    // -144 dB counts as silence. The plain formula would give about 6e-8, which this exact
    // comparison rejects.
    EXPECT_EQ(r.run(t).bufs[1][7], 0.0f);
    // The trim lane adds to the fader in every mode, Off included.
    track(r.s, t).mixer.trim_db = 0.0f;
    track(r.s, t).mixer.automation_mode = AutomationMode::Off;
    track(r.s, t).automation.push_back(lane(AutoParam::Plugin{255, "trim"}, {{0, -6.0f}}));
    EXPECT_FLOAT_EQ(r.run(t).bufs[0][7], clip * db(-6.0f));
}

TEST(ProcessStrip, FaderAutomationRampsLinearGainAcrossTheBlock) {
    Rig r;
    const auto t = r.audio_track();
    auto& tr = track(r.s, t);
    tr.automation.push_back(lane(AutoParam::Volume{}, {{0, -20.0f}, {1000, 0.0f}}));
    // The block covers samples 100 to 299. The lane gives -20 + 20 * 100 / 1000 = -18 dB at the
    // first and about -14 dB at the last.
    auto& strip = r.run(t, 100, 200);
    // The gain is interpolated between the two linear values, not in dB, and reaches g1 on the
    // last sample, hence the division by 199 for 200 frames.
    const float g0 = db(-18.0f), g1 = db(-20.0f + 20.0f * 299.0f / 1000.0f);
    for (std::size_t i : {0u, 57u, 199u})
        EXPECT_NEAR(strip.bufs[0][i], g0 + (g1 - g0) * static_cast<float>(i) / 199.0f, 1e-6f) << i;
    // Write and Off ignore the lane; +20 dB is held to +12 dB.
    tr.mixer.automation_mode = AutomationMode::Write;
    EXPECT_EQ(r.run(t).bufs[0][10], 1.0f);
    tr.mixer.automation_mode = AutomationMode::Read;
    tr.automation[0] = lane(AutoParam::Volume{}, {{0, 20.0f}});
    EXPECT_FLOAT_EQ(r.run(t).bufs[0][10], db(12.0f));
    tr.mixer.volume_db = std::numeric_limits<float>::quiet_NaN();
    tr.automation.clear();
    EXPECT_FLOAT_EQ(r.run(t).bufs[0][10], db(12.0f));
    // A one-sample block uses the start gain only.
    tr.mixer.volume_db = -6.0f;
    // With one frame the ramp's divisor, frames - 1, would be 0.
    EXPECT_FLOAT_EQ(r.run(t, 0, 1).bufs[0][0], db(-6.0f));
    // A mute lane steps: muted from its point on.
    tr.automation.push_back(lane(AutoParam::Mute{}, {{0, 0.0f}, {500, 1.0f}}));
    // This block runs over sample 500 but is not muted: the mute lane is read once, at the block's
    // first sample.
    EXPECT_FALSE(r.run(t, 499, 10).muted);
    EXPECT_TRUE(r.run(t, 500, 10).muted);
}

// The master is never run as a strip here; its level and mute are read from the session. Levels
// add in dB, -3 - 6 = -9, and a volume lane on the master replaces its stored level, giving -3 -
// 12 = -15.
TEST(ProcessStrip, VcaMasterAddsItsLevelAndMute) {
    Rig r;
    const auto t = r.audio_track();
    const auto vca = add_track(r.s, TrackKind::Vca, ChannelFormat::Mono);
    track(r.s, vca).mixer.volume_db = -6.0f;
    track(r.s, t).mixer.vca = r.s.tracks[vca]->id;
    track(r.s, t).mixer.volume_db = -3.0f;
    EXPECT_FLOAT_EQ(r.run(t).bufs[0][1], db(-9.0f));
    track(r.s, vca).automation.push_back(lane(AutoParam::Volume{}, {{0, -12.0f}}));
    EXPECT_FLOAT_EQ(r.run(t).bufs[0][1], db(-15.0f));
    track(r.s, vca).inactive = true;  // not consulted
    track(r.s, vca).mixer.mute = true;
    auto& strip = r.run(t);
    EXPECT_TRUE(strip.muted);
    EXPECT_EQ(strip.bufs[0][1], 0.0f);
    // A track id that is no Vca does nothing.
    track(r.s, t).mixer.vca = r.s.tracks[t]->id;
    EXPECT_FLOAT_EQ(r.run(t).bufs[0][1], db(-3.0f));
}

// The values tell the order of the slots: 1.0 * 2 + 0.5 = 2.5, while the reverse order would give
// (1.0 + 0.5) * 2 = 3.0. Latencies of the running inserts add up to 100 + 28 = 128.
TEST(ProcessStrip, InsertsRunInOrderAndReportLatencyAndReduction) {
    Rig r;
    const auto t = r.audio_track();
    Probe* a = r.probe(t, 0);
    Probe* b = r.probe(t, 3);
    Probe* skipped = r.probe(t, 5);
    auto& tr = track(r.s, t);
    tr.mixer.inserts[0]->params.mut() = {{"gain", 2.0f}};
    tr.mixer.inserts[3]->params.mut() = {{"offset", 0.5f}};
    tr.mixer.inserts[5]->bypass = true;
    // The pre-fader send is there so that the strip keeps `pre`, the copy checked below.
    tr.mixer.sends[0] = test::send_to(Route::Bus{model::BusId{1}}, true);
    tr.mixer.volume_db = -6.0f;
    r.e.ensure_synced(r.s);
    a->latency_samples = 100;
    b->latency_samples = 28;
    b->reduction = -4.0f;
    auto& strip = r.run(t);
    EXPECT_EQ(strip.pre[0][0], 2.5f);  // after the inserts, before the fader
    EXPECT_EQ(strip.pre[0].size(), 64u);
    EXPECT_FLOAT_EQ(strip.bufs[0][0], 2.5f * db(-6.0f));
    EXPECT_EQ(strip.latency, 128u);
    EXPECT_EQ(strip.gain_reduction_db, -4.0f);
    EXPECT_EQ(skipped->processes, 0);
    tr.mixer.inserts[3]->active = false;
    // A slot that is not active no longer adds its 28 samples.
    EXPECT_EQ(r.run(t).latency, 100u);
}

// Calls apply_params directly, so that the log shows just what each call sends. The slot remembers
// the values it sent last, and each step changes one thing against that memory.
TEST(ApplyParams, SendsOnlyChangesAndFollowsPluginLanes) {
    Rig r;
    const auto t = r.audio_track();
    Probe* p = r.probe(t, 2);
    auto& tr = track(r.s, t);
    tr.mixer.inserts[2]->params.mut() = {{"gain", 0.0f}, {"offset", 1.0f}};
    r.e.ensure_synced(r.s);
    auto& slot = *r.e.strips[t].inserts[2];
    apply_params(slot, *tr.mixer.inserts[2], tr, 2, 0);
    EXPECT_EQ(p->param_log.size(), 2u);
    apply_params(slot, *tr.mixer.inserts[2], tr, 2, 0);
    EXPECT_EQ(p->param_log.size(), 2u);  // nothing changed
    // 0.0f == -0.0f is true, so a comparison by value would miss this change; signbit below is
    // needed for the same reason.
    tr.mixer.inserts[2]->params.mut()["gain"] = -0.0f;  // differs bit for bit
    apply_params(slot, *tr.mixer.inserts[2], tr, 2, 0);
    ASSERT_EQ(p->param_log.size(), 3u);
    EXPECT_TRUE(std::signbit(p->param_log.back().second));
    tr.mixer.inserts[2]->params.mut()["extra"] = 0.0f;  // another count: all sent again
    apply_params(slot, *tr.mixer.inserts[2], tr, 2, 0);
    // Three parameters are stored now, so the log grows from 3 to 6.
    EXPECT_EQ(p->param_log.size(), 6u);

    tr.automation.push_back(lane(AutoParam::Plugin{2, "offset"}, {{0, 3.0f}, {100, 5.0f}}));
    p->param_log.clear();
    apply_params(slot, *tr.mixer.inserts[2], tr, 2, 50);
    // Halfway between the points the lane gives 4.0. The other two parameters are unchanged and
    // are not sent again.
    ASSERT_EQ(p->param_log.size(), 1u);
    EXPECT_EQ(p->param_log[0], (std::pair<std::string, float>{"offset", 4.0f}));
    tr.mixer.automation_mode = AutomationMode::Off;  // back to the stored value
    apply_params(slot, *tr.mixer.inserts[2], tr, 2, 50);
    EXPECT_EQ(p->param_log.back(), (std::pair<std::string, float>{"offset", 1.0f}));
    tr.mixer.automation_mode = AutomationMode::Write;  // Write reads plug-in lanes
    apply_params(slot, *tr.mixer.inserts[2], tr, INSTRUMENT_SLOT, 50);  // but not for the instrument
    // The lane belongs to slot 2, so the instrument slot gets the stored 1.0, which was the last
    // value sent.
    EXPECT_EQ(p->param_log.back().second, 1.0f);
    apply_params(slot, *tr.mixer.inserts[2], tr, 2, 100);
    EXPECT_EQ(p->param_log.back().second, 5.0f);
}

// Channel 1 has no stored value even after `pan` is set, since that list then has one entry, so it
// falls back to 1.0. A lane applies to its own channel only: at position 5 it gives 0.0 for
// channel 1, and channel 0 keeps -0.5.
TEST(PanAt, MixerValueOrLane) {
    model::Track t;
    EXPECT_EQ(pan_at(t, 0, 0), 0.0f);
    EXPECT_EQ(pan_at(t, 1, 0), 1.0f);
    t.mixer.pan = {-0.5f};
    EXPECT_EQ(pan_at(t, 0, 0), -0.5f);
    t.automation.push_back(lane(AutoParam::Pan{1}, {{0, -1.0f}, {10, 1.0f}}));
    EXPECT_EQ(pan_at(t, 1, 5), 0.0f);
    EXPECT_EQ(pan_at(t, 0, 5), -0.5f);
    t.mixer.automation_mode = AutomationMode::Off;
    EXPECT_EQ(pan_at(t, 1, 5), 1.0f);
}

// A stereo bus passes straight through, and a mono bus reaches both sides at full level, 0.5 and
// not 0.5 * 0.707.
TEST(ProcessStrip, AuxTakesItsBusThroughTheMatrix) {
    Rig r;
    const auto stereo = r.s.add_bus("S", ChannelFormat::Stereo);
    const auto mono = r.s.add_bus("M", ChannelFormat::Mono);
    const auto a = add_track(r.s, TrackKind::Aux, ChannelFormat::Stereo);
    const auto b = add_track(r.s, TrackKind::Aux, ChannelFormat::Stereo);
    track(r.s, a).mixer.input = Route::Bus{stereo};
    track(r.s, b).mixer.input = Route::Bus{mono};
    r.e.ensure_synced(r.s);
    // The bus buffers exist only after the sync, and are filled by hand because no track feeds
    // them here.
    r.e.buses.find(stereo)->bufs[0].assign(512, 0.3f);
    r.e.buses.find(stereo)->bufs[1].assign(512, -0.2f);
    r.e.buses.find(mono)->bufs[0].assign(512, 0.5f);
    auto& sa = r.run(a);
    EXPECT_EQ(sa.bufs[0][9], 0.3f);
    EXPECT_EQ(sa.bufs[1][9], -0.2f);
    auto& sb = r.run(b);
    EXPECT_EQ(sb.bufs[0][9], 0.5f);
    EXPECT_EQ(sb.bufs[1][9], 0.5f);
    track(r.s, b).mixer.input = Route::Bus{model::BusId{4040}};
    // An unknown bus must give silence, not the 0.5 left in the strip by the previous run.
    EXPECT_EQ(r.run(b).bufs[0][9], 0.0f);
}

TEST(ProcessStrip, LiveClipEffectsKeepTheirChainAndHandBackDroppedProcessors) {
    Rig r;
    const auto t = r.audio_track();
    const auto clip_id = r.s.tracks[t]->active()->clips[0].id;
    auto& v = r.s.edit.values.mut();
    v[fmt::format("clip_fx.{}.gain", clip_id.value)] = -6.0;
    // The key's presence is enough to create the EQ. At 0 dB it leaves the level alone, so the -6
    // dB checked below comes from the clip gain.
    v[fmt::format("clip_fx.{}.eq.low_shelf_gain", clip_id.value)] = 0.0;
    auto& strip = r.run(t);
    ASSERT_EQ(strip.clip_fx.size(), 1u);
    ASSERT_NE(strip.clip_fx[0].second.eq, nullptr);
    EXPECT_EQ(strip.clip_fx[0].second.channels, 2u);
    EXPECT_NEAR(strip.bufs[1][20], db(-6.0f), 1e-4f);
    r.s.edit.values.mut().erase(fmt::format("clip_fx.{}.eq.low_shelf_gain", clip_id.value));
    r.run(t);
    EXPECT_EQ(strip.clip_fx[0].second.eq, nullptr);
    // The strip parks the removed EQ instead of destroying it while processing, and
    // collect_dropped empties that list afterwards.
    ASSERT_EQ(strip.dropped.size(), 1u);
    r.e.collect_dropped();
    EXPECT_EQ(r.e.retired.size(), 1u);  // live: handed back, not destroyed
    // The bypass flag plays the clip dry.
    r.s.edit.set_flag(fmt::format("clip_fx.bypass.{}", clip_id.value), true);
    EXPECT_EQ(r.run(t).bufs[0][20], 1.0f);
}

TEST(MixEngine, ChainsOfDeletedClipsAreRetiredOnANewSnapshot) {
    Rig r;
    const auto t = r.audio_track();
    const auto clip_id = r.s.tracks[t]->active()->clips[0].id;
    r.s.edit.values.mut()[fmt::format("clip_fx.{}.comp.threshold", clip_id.value)] = -30.0;
    auto first = std::make_shared<const model::Session>(r.s);
    r.e.ensure_synced(first);
    r.block.update(*first);
    // Called directly because run would sync the engine with r.s and not with the shared snapshot.
    process_strip(*first, *first->tracks[t], r.e.strips[t], r.e.buses, r.input, 0, 64, r.block);
    ASSERT_EQ(r.e.strips[t].clip_fx.size(), 1u);
    r.e.ensure_synced(first);  // the same snapshot: nothing changes
    EXPECT_EQ(r.e.strips[t].clip_fx.size(), 1u);
    track(r.s, t).active_mut()->clips.clear();
    r.e.ensure_synced(std::make_shared<const model::Session>(r.s));
    EXPECT_TRUE(r.e.strips[t].clip_fx.empty());
    // The clip has one effect value, a compressor threshold, so its chain holds a single processor
    // to retire.
    EXPECT_EQ(r.e.retired.size(), 1u);
    EXPECT_FALSE(r.e.retired_memory.empty());  // the previous snapshot
}

// After warm-up, blocks with parameter changes, automation, clip effects,
// instrument notes and pre-fader sends allocate and free nothing.
TEST(ProcessStrip, WarmStripAllocatesAndFreesNothing) {
    Rig r;
    const auto t = r.audio_track();
    const auto m = add_track(r.s, TrackKind::Instrument, ChannelFormat::Stereo);
    Probe* ins = r.probe(t, 0);
    (void)ins;
    Probe* inst = r.probe(m, INSTRUMENT_SLOT);
    // Reserved so that the probe's own growing note log is not counted as an allocation.
    inst->notes.reserve(100000);
    auto& tr = track(r.s, t);
    tr.mixer.inserts[0]->params.mut() = {{"gain", 1.0f}, {"offset", 0.0f}};
    tr.mixer.sends[2] = test::send_to(Route::Bus{model::BusId{1}}, true);
    tr.automation.push_back(lane(AutoParam::Volume{}, {{0, -10.0f}, {48000, 0.0f}}));
    tr.automation.push_back(lane(AutoParam::Plugin{0, "offset"}, {{0, 0.0f}, {48000, 0.1f}}));
    tr.automation.push_back(lane(AutoParam::Plugin{255, "trim"}, {{0, -1.0f}}));
    const auto clip_id = tr.active()->clips[0].id.value;
    auto& v = r.s.edit.values.mut();
    v[fmt::format("clip_fx.{}.eq.low_shelf_gain", clip_id)] = 3.0;
    v[fmt::format("clip_fx.{}.comp.threshold", clip_id)] = -30.0;
    v[fmt::format("clip_fx.{}.gain", clip_id)] = -2.0;
    v[fmt::format("rtp.{}.transpose", r.s.tracks[m]->id.value)] = 2.0;
    midi::Sequence seq;
    // Notes start 60 ticks = 1500 samples apart and last 90 ticks = 2250, so neighbours overlap
    // and two can be held at once.
    for (int i = 0; i < 64; ++i) seq.notes.push_back({.pitch = static_cast<std::uint8_t>(40 + i % 40), .start = i * 60, .length = 90});
    auto mclip = model::Clip::midi("m", 200000, seq);
    mclip.id = model::ClipId{777};
    track(r.s, m).active_mut()->clips.push_back(mclip);
    // Two snapshots that differ in parameter values, made before counting.
    model::Session other = r.s;
    track(other, t).mixer.inserts[0]->params.mut()["gain"] = 0.5f;
    other.edit.values.mut()[fmt::format("clip_fx.{}.comp.threshold", clip_id)] = -20.0;
    r.e.ensure_synced(r.s);
    r.block.update(r.s);
    r.block.soloed_buses.reserve(64);
    std::int64_t pos = 0;
    std::size_t allocations = 0, frees = 0;
    const auto block = [&](const model::Session& s) {
        r.e.ensure_synced(s);
        // What the player hands to the GUI thread after each block.
        r.e.retired_memory.clear();
        // Read after the sync, so only the block info update and the two strips are counted.
        const auto a0 = quorvane::test::allocations_on_this_thread();
        const auto f0 = quorvane::test::frees_on_this_thread();
        r.block.update(s);
        for (std::size_t i : {t, m}) process_strip(s, *s.tracks[i], r.e.strips[i], r.e.buses, r.input, pos, 512, r.block);
        allocations += quorvane::test::allocations_on_this_thread() - a0;
        frees += quorvane::test::frees_on_this_thread() - f0;
        pos += 512;
    };
    // Alternating the sessions changes the gain and the compressor threshold in each block. Four
    // blocks let both sessions pass twice before counting starts.
    for (int i = 0; i < 4; ++i) block(i % 2 ? other : r.s);  // warm-up
    allocations = frees = 0;
    for (int i = 0; i < 200; ++i) block(i % 2 ? other : r.s);
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(frees, 0u);
    // The 64 notes give 128 events, the last at tick 63 * 60 + 90 = 3870, sample 96750, within the
    // 204 blocks played.
    EXPECT_GT(inst->notes.size(), 100u);  // the instrument really played
    // The last block starts at 203 * 512 = 103936, after the clip's end at 100000. The signal left
    // there is the probe's offset, which its lane has held at 0.1 since sample 48000.
    EXPECT_NE(r.e.strips[t].bufs[0][100], 0.0f);
}

}  // namespace
}  // namespace quorvane::mix
