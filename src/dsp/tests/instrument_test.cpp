// The built-in instruments: oscillator, event queue, Subtractive Synth, Sampler
// and Drum Synth. Pitches are measured by numpy's FFT of the rendered output.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "dsp/plugins/drum_synth.h"
#include "dsp/plugins/oscillator.h"
#include "dsp/plugins/sampler.h"
#include "dsp/plugins/synth.h"
#include "log/log.h"
#include "spectrum_oracle.h"
#include "test_support.h"

namespace quorvane::dsp::plugins {
namespace {

using test::Audio;
// Frame counts in the tests rest on this rate: 24000 frames are half a second and 48 frames are a
// millisecond.
constexpr float kRate = 48000.0f;

// Renders `frames` frames in blocks of `block` into a fresh buffer.
Audio render(Plugin& p, std::size_t channels, std::size_t frames, std::size_t block = 256) {
    // Only the buffer is new. The plugin keeps its voices and queued events, so two calls in a row
    // give consecutive stretches of the same sound.
    Audio a(channels, frames);
    test::run_blocks(p, a, block);
    return a;
}

// Equal temperament with note 69 at 440 Hz; twelve notes double the frequency, so note 81 gives
// 880 Hz and note 57 gives 220 Hz.
double note_hz(int note) { return 440.0 * std::pow(2.0, (note - 69) / 12.0); }

// ---- oscillator ----

TEST(Osc, WaveformsAtKnownPhases) {
    struct Case {
        osc::OscWave wave;
        float phase, dt, expected;
    };
    // The smoothing near a jump depends on the distance in steps: phase 0.995 with dt 0.01 is t =
    // -0.5 steps before the wrap, and (t + 1)^2 = 0.25 is the residual taken off the plain saw.
    // The last row shows that a NaN step does not spoil the sample returned.
    const Case cases[] = {
        {osc::OscWave::Sine, 0.25f, 0.01f, 1.0f},
        {osc::OscWave::Saw, 0.5f, 0.01f, 0.0f},
        {osc::OscWave::Saw, 0.0f, 0.01f, 0.0f},       // PolyBLEP fills the jump
        {osc::OscWave::Saw, 0.995f, 0.01f, 0.74f},    // 2p-1 = 0.99 minus the residual 0.25
        {osc::OscWave::Square, 0.25f, 0.01f, 1.0f},
        {osc::OscWave::Square, 0.75f, 0.01f, -1.0f},
        {osc::OscWave::Square, 0.5f, 0.01f, 0.0f},    // falling edge smoothed
        {osc::OscWave::Triangle, 0.0f, 0.01f, 0.0f},
        {osc::OscWave::Triangle, 0.25f, 0.01f, 1.0f},
        {osc::OscWave::Triangle, 0.75f, 0.01f, -1.0f},
        {osc::OscWave::Sine, 0.25f, std::numeric_limits<float>::quiet_NaN(), 1.0f},
    };
    for (const Case& c : cases) {
        osc::Osc o(1);
        // next returns the value at the phase set here and advances afterwards, which is why the
        // expected values belong to the phase in the table and not to phase + dt.
        o.phase = c.phase;
        EXPECT_NEAR(o.next(c.dt, c.wave), c.expected, 1e-5f) << int(c.wave) << " " << c.phase;
    }
}

TEST(Osc, PhaseAdvanceClampsAndWraps) {
    osc::Osc o(1);
    o.phase = 0.9f;
    o.next(0.2f, osc::OscWave::Sine);
    // Each call goes on from the phase the previous one left: 0.9 + 0.2 wraps to 0.1, then 0.1 +
    // 0.49 gives 0.59, and the two zero steps that follow must hold it there. An infinite step
    // counts as 0, not as the upper limit.
    EXPECT_NEAR(o.phase, 0.1f, 1e-6f);
    o.next(5.0f, osc::OscWave::Sine);  // clamped to 0.49
    EXPECT_NEAR(o.phase, 0.59f, 1e-6f);
    o.next(-1.0f, osc::OscWave::Saw);  // clamped to 0
    EXPECT_NEAR(o.phase, 0.59f, 1e-6f);
    o.next(std::numeric_limits<float>::infinity(), osc::OscWave::WhiteNoise);  // not finite: 0
    EXPECT_NEAR(o.phase, 0.59f, 1e-6f);
}

TEST(Osc, WhiteNoiseIsXorshiftAndPinkStaysBounded) {
    osc::Osc o(12345);
    std::uint32_t x = 12345;
    for (int i = 0; i < 1000; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // The shift leaves 24 bits, which a float holds exactly. Dividing by 2^23 gives 0 up to
        // just under 2, and subtracting 1 moves that to the range from -1 up to just under 1. With
        // no rounding on the way, the comparison can be exact.
        const float expected = static_cast<float>(x >> 8) / 8388608.0f - 1.0f;
        ASSERT_EQ(o.next(0.0f, osc::OscWave::WhiteNoise), expected);
    }
    osc::Osc p(7);
    for (int i = 0; i < 100000; ++i) {
        const float v = p.next(0.0f, osc::OscWave::PinkNoise);
        ASSERT_TRUE(v >= -1.0f && v <= 1.0f);
    }
}

// ---- event queue (through the synth) ----

TEST(EventQueue, FullQueueDropsTheExtraEvent) {
    synth::SubtractiveSynth s;
    s.prepare(kRate, 256, 1);
    // One event more than the queue holds. The 513th leaves the count at 512, and a single
    // 64-frame block must then drain the queue, although there are far more notes than voices.
    for (int i = 0; i < 513; ++i) s.note_on(0, static_cast<std::uint8_t>(i % 128), 100);
    EXPECT_EQ(s.queued_events(), 512u);
    Audio a(1, 64);
    s.process(a.buffers(), 64);
    EXPECT_EQ(s.queued_events(), 0u);
}

// Records what reaches the process-wide logger while a test listens; silent
// (and allocation-free) otherwise, so other tests in this program are unaffected.
class ListeningLogger final : public log::Logger {
public:
    // Gates both enabled and log. The test switches it on just around the calls whose records it
    // counts, so what prepare or another test logs is left out.
    bool listening = false;
    // Counts records since the last reset, while level, target and message below keep the latest
    // record alone.
    int records = 0;
    log::Level level = log::Level::Trace;
    std::string target, message;

    bool enabled(log::Level, std::string_view) const noexcept override { return listening; }
    void log(const log::Record& r) noexcept override {
        if (!listening) return;
        ++records;
        level = r.level;
        // The text is copied and formatted before returning, because the record's fmt arguments
        // refer to values owned by the caller. Both lines may allocate, and since log is noexcept
        // a failed allocation would end the program.
        target.assign(r.target);
        message = fmt::vformat(r.format, r.args);
    }
    void flush() noexcept override {}
};

ListeningLogger& listening_logger() {
    // The logger is installed by pointer, so it must outlive the tests that log. Function-local
    // statics make it on the first call, before the pointer is handed over, and register it once
    // however many tests ask for it.
    static ListeningLogger logger;
    static const bool installed = log::set_logger(&logger);
    (void)installed;
    return logger;
}

TEST(EventQueue, FullQueueWarnsUnderTheSynthTarget) {
    ListeningLogger& logger = listening_logger();
    // set_logger's result is not looked at when the logger is installed, so this is where a
    // refusal shows. It must stop the test, because no record would reach this object, and it
    // comes before the level is changed so that nothing needs restoring.
    ASSERT_EQ(log::logger(), &logger) << "another logger is installed in this test program";
    // The ceiling is shared by the whole process. It is put back after the loop, and the loop uses
    // non-fatal checks, so a failed expectation still reaches that line.
    const log::LevelFilter ceiling = log::max_level();
    log::set_max_level(log::LevelFilter::Warn);
    // The three instruments share one queue and one warning.
    for (const char* id : {"subtractive_synth", "sampler", "drum_synth"}) {
        SCOPED_TRACE(id);
        std::unique_ptr<Plugin> p;
        // Comparing through string_view compares the text; two plain char pointers would compare
        // addresses.
        if (std::string_view(id) == "subtractive_synth") p = std::make_unique<synth::SubtractiveSynth>();
        if (std::string_view(id) == "sampler") p = std::make_unique<sampler::Sampler>();
        if (std::string_view(id) == "drum_synth") p = std::make_unique<drums::DrumSynth>();
        p->prepare(kRate, 256, 1);
        logger.records = 0;
        logger.listening = true;
        // Exactly fills the queue, which must not warn yet. all_notes_off then arrives as event
        // 513, which also proves that it travels through the same queue as the notes.
        for (int i = 0; i < 512; ++i) p->note_on(0, 36, 100);
        const int before_full = logger.records;
        p->all_notes_off();
        logger.listening = false;
        EXPECT_EQ(before_full, 0);
        EXPECT_EQ(logger.records, 1);
        EXPECT_EQ(logger.level, log::Level::Warn);
        // The target names the synth for the sampler and the drums too, since the warning comes
        // from the queue they share.
        EXPECT_EQ(logger.target, "quorvane_dsp::plugins::synth");
        EXPECT_EQ(logger.message, "instrument event queue full; dropping event");
    }
    log::set_max_level(ceiling);
}

TEST(EventQueue, ZeroLengthBlockAppliesWithoutRendering) {
    synth::SubtractiveSynth s;
    s.prepare(kRate, 256, 1);
    s.note_on(0, 60, 100);
    // Filled with 7 so that any frame written by the empty block would show. The queued note must
    // still reach its voice, even though there is no sample for it to start on.
    Audio a(1, 16, 7.0f);
    s.process(a.buffers(), 0);
    EXPECT_TRUE(s.voices()[0].held);
    for (float v : a.ch[0]) EXPECT_EQ(v, 7.0f);
}

TEST(EventQueue, LateEventsLandBeforeTheLastSampleAndEqualOffsetsKeepOrder) {
    synth::SubtractiveSynth s;
    s.set_param("osc1_wave", 2);
    s.set_param("osc2_wave", 2);
    s.prepare(kRate, 256, 1);
    s.note_on(1000, 60, 100);
    Audio a(1, 64);
    s.process(a.buffers(), 64);
    // An offset of 1000 in a 64-frame block is pulled back to frame 63, so the 63 frames before it
    // stay silent.
    for (std::size_t i = 0; i < 63; ++i) EXPECT_EQ(a.ch[0][i], 0.0f) << i;
    // The first sample of a note can already be heard because the second oscillator starts at
    // phase 0.37; a sine starting at phase 0 would give nothing yet.
    EXPECT_NE(a.ch[0][63], 0.0f);

    // Same offset: queue order decides (on then off releases, off then on holds).
    synth::SubtractiveSynth t;
    t.prepare(kRate, 256, 1);
    t.note_on(10, 62, 100);
    t.note_off(10, 62);
    t.note_off(20, 64);
    t.note_on(20, 64, 100);
    // Here the voices matter and not the sound, so the earlier buffer is reused. Note 62 ends up
    // released, and the note off for 64 finds nothing to release before 64 starts.
    t.process(a.buffers(), 64);
    int held = 0;
    for (const auto& v : t.voices()) {
        if (!v.held) continue;
        ++held;
        EXPECT_EQ(v.note, 64);
    }
    EXPECT_EQ(held, 1);
}

// ---- Subtractive Synth ----

// Sine oscillators, open filter: a clean tone at the note's pitch.
void clean_tone(synth::SubtractiveSynth& s) {
    s.set_param("osc1_wave", 2);
    s.set_param("osc2_wave", 2);
    // The default detune of 7 cents would give two close tones that beat against each other, which
    // would blur a pitch or level measurement.
    s.set_param("osc2_detune", 0);
    s.set_param("cutoff", 20000);
    s.set_param("resonance", 0);
    s.set_param("filter_env_amount", 0);
}

TEST(SubtractiveSynth, NotesPlayAtEqualTemperedPitch) {
    for (int note : {33, 57, 69, 81, 96}) {
        for (int wave : {2, 0}) {  // sine and (undetuned) saw
            SCOPED_TRACE(testing::Message() << "note " << note << " wave " << wave);
            synth::SubtractiveSynth s;
            clean_tone(s);
            s.set_param("osc1_wave", static_cast<float>(wave));
            s.set_param("osc2_wave", static_cast<float>(wave));
            s.prepare(kRate, 256, 1);
            s.note_on(0, static_cast<std::uint8_t>(note), 100);
            Audio a = render(s, 1, 48000 * 3);
            // Skips the first half second so that the attack is over. The remaining 96000 samples
            // give FFT bins 0.5 Hz apart, the same size as the allowed error.
            const std::span<const float> steady(a.ch[0].data() + 24000, 48000 * 2);
            EXPECT_NEAR(test::fft_peak_hz(steady, kRate), note_hz(note), 0.5);
        }
    }
}

TEST(SubtractiveSynth, NoteOffEndsWithinTheRelease) {
    for (float release_ms : {20.0f, 300.0f, 1000.0f}) {
        SCOPED_TRACE(release_ms);
        // Hold for half a second before releasing.
        synth::SubtractiveSynth h;
        clean_tone(h);
        h.set_param("amp_release", release_ms);
        h.prepare(kRate, 256, 2);
        h.note_on(0, 69, 127);
        Audio held = render(h, 2, 24000);
        // Queued at offset 0 of the next render, so index 0 of the second buffer is the moment of
        // release and the indices below count from there.
        h.note_off(0, 69);
        const auto release_n = static_cast<std::size_t>(release_ms / 1000.0f * kRate);
        Audio after = render(h, 2, release_n * 2 + 4800);
        // Measured over the last quarter second of the held note, when the attack is over.
        const float before = test::rms(std::span(held.ch[0]).subspan(12000));
        const float at_release = test::rms(std::span(after.ch[0]).subspan(release_n, 480));
        // 60 dB is a factor of 1e-3, so the limit of 2e-3 leaves a factor of two for the
        // measurement.
        EXPECT_LT(at_release, before * 2e-3f);  // 60 dB down at the release time
        // Guards against a release that simply cuts the note. A quarter of the way in, an even
        // fall of 60 dB has dropped by 15 dB, to about 0.18 of the held level, well above the 0.05
        // asked for.
        EXPECT_GT(test::rms(std::span(after.ch[0]).subspan(release_n / 4, 480)), before * 0.05f);
        // Silent and free within 1.7 release times.
        const std::size_t end = static_cast<std::size_t>(1.7f * static_cast<float>(release_n)) + 2;
        // At 60 dB per release time, 1.7 of them are 102 dB. Exact zeros are expected from there
        // on because the voice has been freed, not merely become quiet.
        for (std::size_t i = end; i < after.ch[0].size(); ++i) ASSERT_EQ(after.ch[0][i], 0.0f) << i;
        for (const auto& v : h.voices()) EXPECT_FALSE(v.active());
        EXPECT_EQ(after.ch[0], after.ch[1]);
    }
}

TEST(SubtractiveSynth, VoiceAllocationRetriggersAndSteals) {
    synth::SubtractiveSynth s;
    s.set_param("amp_attack", 1000);  // levels still rising: later notes are quieter
    s.prepare(kRate, 64, 1);
    Audio a(1, 64);
    s.note_on(0, 60, 100);
    s.process(a.buffers(), 64);
    s.note_on(0, 60, 100);  // retrigger: same voice
    s.process(a.buffers(), 64);
    int active = 0;
    for (const auto& v : s.voices()) active += v.active();
    EXPECT_EQ(active, 1);

    // Rendering a block after each note gives every voice a different age and so a different
    // level: in this slow attack each earlier voice has risen for 64 samples more. Notes sent at
    // the same offset would tie, and the choice of voice to steal would not be tested.
    for (int n = 1; n < 16; ++n) {
        s.note_on(0, static_cast<std::uint8_t>(60 + n), 100);
        s.process(a.buffers(), 64);
    }
    // All 16 held; the 17th steals the quietest held voice (the newest, voice 15).
    s.note_on(0, 90, 100);
    s.process(a.buffers(), 64);
    EXPECT_EQ(s.voices()[15].note, 90);
    EXPECT_EQ(s.voices()[0].note, 60);
    // A released voice goes first even when it is the loudest.
    s.note_off(0, 60);
    // The release must not free voice 0 within this block; it has to be still sounding for the
    // next note to steal it.
    s.process(a.buffers(), 64);
    s.note_on(0, 91, 100);
    s.process(a.buffers(), 64);
    EXPECT_EQ(s.voices()[0].note, 91);
    EXPECT_TRUE(s.voices()[0].held);
}

TEST(SubtractiveSynth, VelocityZeroIsNoteOffAndAllNotesOffReleasesEverything) {
    synth::SubtractiveSynth s;
    s.prepare(kRate, 64, 1);
    Audio a(1, 64);
    s.note_on(0, 60, 100);
    s.note_on(0, 64, 100);
    s.process(a.buffers(), 64);
    s.note_on(0, 60, 0);
    s.process(a.buffers(), 64);
    EXPECT_FALSE(s.voices()[0].held);
    EXPECT_EQ(s.voices()[0].amp.stage, synth::Stage::Release);
    // Both envelopes have to leave their held stage. Voice 1 checked below shows that the
    // zero-velocity note on releases its own note and no other.
    EXPECT_EQ(s.voices()[0].filter.stage, synth::Stage::Release);
    EXPECT_TRUE(s.voices()[1].held);
    s.all_notes_off();
    // all_notes_off is queued like a note, so the voices change when the next block is processed
    // and not at the call.
    s.process(a.buffers(), 64);
    EXPECT_FALSE(s.voices()[1].held);
    EXPECT_EQ(s.voices()[1].amp.stage, synth::Stage::Release);
}

TEST(SubtractiveSynth, GlideStartsFromThePreviousNote) {
    for (float glide : {0.0f, 200.0f}) {
        SCOPED_TRACE(glide);
        synth::SubtractiveSynth s;
        s.set_param("glide", glide);
        s.prepare(kRate, 64, 1);
        // One frame per block lets the frequency be read right after a note has started, before a
        // glide has moved far.
        Audio a(1, 1);
        s.note_on(0, 60, 100);
        s.process(a.buffers(), 1);
        // Voice 1 has not played before, so a glide from note 60 shows that the starting pitch is
        // remembered by the synth and not by the voice.
        s.note_on(0, 72, 100);  // a second, idle voice
        s.process(a.buffers(), 1);
        const float f1 = s.voices()[1].frequency;
        if (glide == 0.0f) {
            EXPECT_FLOAT_EQ(f1, static_cast<float>(note_hz(72)));
        } else {
            // The glide has already taken one sample of its way from 261.6 to 523.3 Hz, so the
            // tolerance allows a small move.
            EXPECT_NEAR(f1, note_hz(60), 0.1);
            Audio b(1, 48000);
            test::run_blocks(s, b, 64);
            EXPECT_NEAR(s.voices()[1].frequency, note_hz(72), 0.2);  // 32-bit steps stall within a fraction of a cent
        }
    }
}

TEST(SubtractiveSynth, IdleVoicesStartAtFixedPhasesRetriggeredKeepTheirs) {
    synth::SubtractiveSynth s;
    s.prepare(kRate, 64, 1);
    Audio a(1, 1);
    s.note_on(0, 69, 100);
    s.process(a.buffers(), 1);
    const float dt = 440.0f / kRate;
    // 7 cents are 0.07 semitones, a ratio of about 1.00405 between the second oscillator and the
    // first.
    const float ratio = std::exp2(0.07f / 12.0f);  // default detune 7 cents
    // One sample has been rendered, so each phase stands one step past its start: 0 for the first
    // oscillator and 0.37 for the second.
    EXPECT_NEAR(s.voices()[0].osc1.phase, dt, 1e-6f);
    EXPECT_NEAR(s.voices()[0].osc2.phase, 0.37f + ratio * dt, 1e-6f);
    Audio b(1, 100);
    s.process(b.buffers(), 100);
    const float before = s.voices()[0].osc1.phase;
    s.note_on(0, 69, 100);
    s.process(a.buffers(), 1);
    // After 101 samples at 440 / 48000 the phase is about 0.926. The retriggered voice must carry
    // on to about 0.935, where a reset would give 0.009. Restarting the phase of a sounding voice
    // would make a jump in its output.
    EXPECT_NEAR(s.voices()[0].osc1.phase, std::fmod(before + dt, 1.0f), 1e-5f);
}

// Both oscillators step by frequency / rate, divided: a step taken as
// f * (1 / rate) is off in the last place and the phase drifts by it.
TEST(SubtractiveSynth, OscillatorsStepByFrequencyDividedByRate) {
    // Summed over all rates and notes, because for a single pair the two ways of stepping may
    // round to the same phase.
    std::size_t differs_from_multiplied = 0;
    for (float rate : {44100.0f, 48000.0f, 96000.0f}) {
        for (std::uint8_t note : {33, 60, 69, 81, 100}) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, note " << int(note));
            synth::SubtractiveSynth s;
            s.prepare(rate, 256, 1);
            s.note_on(0, note, 100);
            Audio a(1, 5000);
            // The 5000 samples are split into blocks of 250 while the reference below runs
            // straight through, so the phase must also carry over block borders without any
            // change.
            test::run_blocks(s, a, 250);
            const synth::SynthVoice& v = s.voices()[0];
            ASSERT_TRUE(v.active());
            const float f = v.frequency;  // no glide: constant from the first sample
            // The order of these float operations matters: the phases are compared exactly, and a
            // ratio rounded differently in the last place would build up over 5000 steps.
            const float ratio = std::exp2((0.0f + 7.0f / 100.0f) / 12.0f);
            // The first two follow the voice's own oscillators. The third takes the step by
            // multiplying with the inverse rate and serves only to prove that the test can see the
            // difference.
            osc::Osc one, two, one_multiplied;
            two.phase = 0.37f;
            const float inv_rate = 1.0f / rate;
            for (std::size_t i = 0; i < a.ch[0].size(); ++i) {
                one.next(f / rate, osc::OscWave::Saw);
                two.next(ratio * f / rate, osc::OscWave::Saw);
                one_multiplied.next(f * inv_rate, osc::OscWave::Saw);
            }
            // Exact equality on purpose, since a tolerance would hide the small drift this test is
            // about.
            EXPECT_EQ(v.osc1.phase, one.phase);
            EXPECT_EQ(v.osc2.phase, two.phase);
            differs_from_multiplied += one_multiplied.phase != one.phase;
        }
    }
    EXPECT_GT(differs_from_multiplied, 0u);  // the cases tell the two steps apart
}

TEST(SubtractiveSynth, FilterLimitsAndDamping) {
    EXPECT_NEAR(synth::SubtractiveSynth::damping(100), 0.05f, 1e-6f);
    EXPECT_FLOAT_EQ(synth::SubtractiveSynth::damping(0), 2.0f);
    // The upper limit is 0.45 of the rate, 0.45 * 48000 = 21600 Hz, and the lower limit is 20 Hz.
    EXPECT_FLOAT_EQ(synth::SubtractiveSynth::clamp_cutoff(1e6f, 48000), 21600.0f);
    EXPECT_FLOAT_EQ(synth::SubtractiveSynth::clamp_cutoff(1.0f, 48000), 20.0f);
    // Full resonance at the top of the range with the envelope pushing up stays finite.
    synth::SubtractiveSynth s;
    s.set_param("resonance", 100);
    s.set_param("cutoff", 20000);
    s.set_param("filter_env_amount", 100);
    s.prepare(kRate, 256, 1);
    // All 16 voices sound at once on high notes. With the envelope asking for octaves above 20
    // kHz, the cutoff would leave the usable range without the clamp checked above.
    for (int n = 0; n < 16; ++n) s.note_on(0, static_cast<std::uint8_t>(100 + n), 127);
    Audio a = render(s, 1, 48000);
    for (float v : a.ch[0]) ASSERT_TRUE(std::isfinite(v));
    // A silent output would pass the finite check too, so some signal is required.
    EXPECT_GT(test::peak_abs(a.ch[0]), 0.01f);
}

TEST(SubtractiveSynth, CutoffAndEnvelopeShapeTheTone) {
    const auto level = [](float cutoff, float env_amount) {
        synth::SubtractiveSynth s;
        s.set_param("osc2_detune", 0);
        s.set_param("cutoff", cutoff);
        s.set_param("filter_env_amount", env_amount);
        // Full sustain keeps the filter envelope at its top, so that the second half of the render
        // measures a steady tone and not a moving cutoff.
        s.set_param("filter_sustain", 100);
        s.prepare(kRate, 256, 1);
        s.note_on(0, 69, 127);
        Audio a = render(s, 1, 24000);
        return test::rms(std::span(a.ch[0]).subspan(12000));
    };
    // Two poles at 200 Hz leave about (200 / 440)^2 of the fundamental.
    EXPECT_LT(level(200, 0), 0.35f * level(20000, 0));
    // Six octaves of envelope open a 200 Hz filter to 12.8 kHz.
    EXPECT_GT(level(200, 100), 0.9f * level(20000, 0));
}

TEST(SubtractiveSynth, LevelAndVelocityScaleTheOutput) {
    // Each call builds a new synth. Its voice starts at fixed phases, so two renders with
    // different gains line up sample by sample and can be divided.
    const auto play = [](float level, float sens, std::uint8_t velocity) {
        synth::SubtractiveSynth s;
        s.set_param("level", level);
        s.set_param("velocity", sens);
        s.prepare(kRate, 256, 1);
        s.note_on(0, 57, velocity);
        return render(s, 1, 9600).ch[0];
    };
    // At velocity 127 the gain is 0.3 + 0.7 * 127 / 127 = 1 whatever the sensitivity, which makes
    // this render the reference for the other three.
    const auto loud = play(0, 70, 127);
    const auto quiet = play(-48, 70, 127);
    // -48 dB is 10^(-48 / 20), about 0.004.
    const float expected = std::pow(10.0f, -2.4f);
    // The start is skipped and samples near zero are left out below, because the quotient of two
    // tiny values says more about rounding than about gain.
    for (std::size_t i = 100; i < loud.size(); i += 97)
        if (std::fabs(loud[i]) > 1e-3f) {
            EXPECT_NEAR(quiet[i] / loud[i], expected, expected * 1e-3f) << i;
        }
    // Velocity gain (1 - s) + s * v / 127.
    const auto soft = play(0, 100, 64);
    // With full sensitivity velocity 64 gives 64 / 127, about 0.504.
    for (std::size_t i = 100; i < loud.size(); i += 97)
        if (std::fabs(loud[i]) > 1e-3f) {
            EXPECT_NEAR(soft[i] / loud[i], 64.0f / 127.0f, 1e-3f) << i;
        }
    // With no sensitivity even velocity 1 must play at full gain.
    const auto insensitive = play(0, 0, 1);
    for (std::size_t i = 100; i < loud.size(); i += 97)
        if (std::fabs(loud[i]) > 1e-3f) {
            EXPECT_NEAR(insensitive[i] / loud[i], 1.0f, 1e-3f) << i;
        }
}

TEST(SubtractiveSynth, TailAndChannels) {
    synth::SubtractiveSynth s;
    s.set_param("amp_release", 1234);
    s.prepare(44100, 256, 3);
    // 1234 ms at 44100 Hz is 54419.4 samples, cut down to 54419.
    EXPECT_EQ(s.tail_samples(), static_cast<std::uint64_t>(1.234 * 44100));
    s.note_on(0, 60, 100);
    // One channel more than was prepared. Its fill value shows that the synth leaves it alone and
    // neither clears it nor copies the voice into it.
    Audio a(4, 512, 5.0f);
    test::run_blocks(s, a, 256);
    EXPECT_EQ(a.ch[0], a.ch[1]);
    EXPECT_EQ(a.ch[0], a.ch[2]);
    for (float v : a.ch[3]) EXPECT_EQ(v, 5.0f);  // beyond the prepared channels
}

// ---- Sampler ----

std::vector<float> ramp_signal(std::size_t n, float phase = 0.0f) {
    std::vector<float> v(n);
    // A sine with a period of about 511 frames on a slight upward slope. The slope keeps frames a
    // whole cycle apart from matching, so that exact comparisons notice when the sampler reads the
    // wrong one.
    for (std::size_t i = 0; i < n; ++i) v[i] = std::sin(0.0123f * static_cast<float>(i) + phase) * 0.5f + 0.001f * i / n;
    return v;
}

// A sampler that plays the source frame for frame from its fifth output sample
// on: shortest attack, full sustain, no velocity sensitivity, unity gain.
std::unique_ptr<sampler::Sampler> exact_sampler(std::size_t channels) {
    auto s = std::make_unique<sampler::Sampler>();
    // 0.1 ms is 4.8 samples at 48 kHz, so the envelope is full from output index 5 on, which is
    // where the callers begin to compare. Each caller has to set its own sample afterwards.
    s->set_param("attack", 0.1f);
    s->set_param("velocity", 0);
    s->prepare(kRate, 512, channels);
    return s;
}

TEST(Sampler, PlaysTheSourceFramesIntoItsChannels) {
    const auto left = ramp_signal(4000), right = ramp_signal(4000, 1.0f);
    {
        auto s = exact_sampler(2);
        s->set_sample(std::make_shared<test::Samples>(std::vector<std::vector<float>>{left}, kRate));
        s->note_on(0, 60, 100);
        Audio a = render(*s, 2, 4000);
        for (std::size_t i = 5; i < 4000; ++i) {
            ASSERT_EQ(a.ch[0][i], left[i]) << i;
            // A mono source is copied to both outputs.
            ASSERT_EQ(a.ch[1][i], left[i]) << i;
        }
    }
    {
        auto s = exact_sampler(3);
        s->set_sample(std::make_shared<test::Samples>(std::vector<std::vector<float>>{left, right}, kRate));
        s->note_on(0, 60, 100);
        Audio a = render(*s, 3, 4500);
        for (std::size_t i = 5; i < 4000; ++i) {
            ASSERT_EQ(a.ch[0][i], left[i]) << i;
            ASSERT_EQ(a.ch[1][i], right[i]) << i;
        }
        // A stereo source fills the first two outputs, and the third stays silent instead of
        // repeating one of them.
        for (float v : a.ch[2]) ASSERT_EQ(v, 0.0f);
        // Without looping the voice stops abruptly at the end, though still held.
        for (std::size_t i = 4000; i < 4500; ++i) ASSERT_EQ(a.ch[0][i], 0.0f) << i;
        EXPECT_FALSE(s->voices()[0].active());
    }
}

TEST(Sampler, PitchFromKeyTrackingTuningAndRates) {
    // step is the number of source frames the voice moves per output sample: 2 is an octave up and
    // 0.5 an octave down.
    struct Case {
        float source_rate;
        float key_track, transpose, fine, root;
        std::uint8_t note;
        double step;
    };
    // The step is 2^(semitones / 12) * source_rate / output rate. Without key tracking the note
    // drops out, so note 30 with a transpose of 12 still gives 2. The 44100 Hz source gives 44100
    // / 48000 = 0.91875. The last row asks for 127 + 48 = 175 semitones, a step far above the
    // limit of 256.
    const Case cases[] = {
        {48000, 1, 0, 0, 60, 72, 2.0},        {48000, 1, 0, 0, 60, 48, 0.5},
        {48000, 0, 0, 0, 60, 72, 1.0},        {48000, 0, 12, 0, 60, 30, 2.0},
        {48000, 1, 0, 100, 60, 60, std::exp2(1.0 / 12)},
        {44100, 1, 0, 0, 60, 60, 0.91875},    {48000, 1, 48, 0, 0, 127, 256.0},  // capped
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.note) << " rate " << c.source_rate);
        sampler::Sampler s;
        s.set_param("key_track", c.key_track);
        s.set_param("transpose", c.transpose);
        s.set_param("fine_tune", c.fine);
        s.set_param("root_note", c.root);
        s.prepare(kRate, 64, 1);
        s.set_sample(std::make_shared<test::Samples>(std::vector<std::vector<float>>{ramp_signal(100000)}, c.source_rate));
        s.note_on(0, c.note, 100);
        // The step is set when the note starts, so one output sample is enough. It also keeps the
        // fastest case far from the end of its source, where the voice would be freed.
        Audio a(1, 1);
        s.process(a.buffers(), 1);
        ASSERT_TRUE(s.voices()[0].active());
        EXPECT_NEAR(s.voices()[0].step, c.step, 1e-9);
    }
}

TEST(Sampler, PlayedPitchMatchesTheFft) {
    // A 441 Hz sine sample at its own rate, root 69: note 81 plays an octave up.
    std::vector<float> tone(44100 * 4);
    // Four seconds are enough: an octave up at these rates moves 1.8375 frames per output sample,
    // so 48000 samples use 88200 of the 176400 frames.
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = std::sin(2.0 * std::numbers::pi * 441.0 * i / 44100.0);
    sampler::Sampler s;
    s.set_param("root_note", 69);
    s.prepare(kRate, 256, 1);
    s.set_sample(std::make_shared<test::Samples>(std::vector<std::vector<float>>{tone}, 44100));
    s.note_on(0, 81, 100);
    Audio a = render(s, 1, 48000);
    // The first 1000 samples are skipped for the attack. A window of 40000 samples has bins 1.2 Hz
    // apart, and 882 Hz falls exactly on the 735th.
    EXPECT_NEAR(test::fft_peak_hz(std::span(a.ch[0]).subspan(1000, 40000), kRate), 882.0, 0.5);
}

TEST(Sampler, CubicInterpolationBetweenFrames) {
    // Catmull-Rom reproduces a straight line exactly: at half speed every other
    // output falls halfway between two source frames.
    std::vector<float> line(2000);
    for (std::size_t i = 0; i < line.size(); ++i) line[i] = -0.5f + static_cast<float>(i) / 2000.0f;
    auto s = exact_sampler(1);
    s->set_param("key_track", 0);
    // An octave down with key tracking off is a step of 0.5 for any note, so output n reads source
    // position n / 2.
    s->set_param("transpose", -12);
    s->set_sample(std::make_shared<test::Samples>(std::vector<std::vector<float>>{line}, kRate));
    s->note_on(0, 60, 100);
    Audio a = render(*s, 1, 3000);
    for (std::size_t n = 5; n < 3000; ++n) ASSERT_NEAR(a.ch[0][n], -0.5f + static_cast<float>(n) / 4000.0f, 1e-6f) << n;
    // On a curve the interpolated value follows the Catmull-Rom polynomial.
    std::vector<float> curve(100);
    // The remainder jumps up and down between neighbouring frames, so linear interpolation would
    // give clearly different values from the cubic.
    for (std::size_t i = 0; i < curve.size(); ++i) curve[i] = static_cast<float>((i * i) % 17) / 17.0f;
    auto c = exact_sampler(1);
    c->set_param("key_track", 0);
    c->set_param("transpose", -12);
    c->set_sample(std::make_shared<test::Samples>(std::vector<std::vector<float>>{curve}, kRate));
    c->note_on(0, 60, 100);
    Audio b = render(*c, 1, 150);
    // Even outputs fall on source frames and need no interpolation. Odd ones lie halfway, so
    // output 11 reads between frames 5 and 6. Starting at 11 keeps clear of the attack.
    for (std::size_t n = 11; n < 150; n += 2) {
        const std::size_t i = n / 2;
        const float ym1 = curve[i - 1], y0 = curve[i], y1 = curve[i + 1], y2 = i + 2 < curve.size() ? curve[i + 2] : 0.0f;
        // The polynomial y0 + t * (c1 + t * (c2 + t * c3)) with t = 0.5 put in; the three brackets
        // are the Catmull-Rom coefficients built from the four neighbouring frames.
        const float expected = y0 + 0.5f * (0.5f * (y1 - ym1) + 0.5f * (ym1 - 2.5f * y0 + 2 * y1 - 0.5f * y2 +
                                                                         0.5f * (1.5f * (y0 - y1) + 0.5f * (y2 - ym1))));
        ASSERT_NEAR(b.ch[0][n], expected, 1e-5f) << n;
    }
}

TEST(Sampler, LoopsPlayTheFramesInOrder) {
    const auto src = ramp_signal(1000);
    // Expected frame for output sample n (step 1).
    const auto forward = [](std::size_t n) { return n < 750 ? n : 250 + (n - 750) % 500; };
    // The loop runs from 25 to 75 percent of 1000 frames. A full turn takes 1000 samples: k = 0 is
    // frame 750, k = 500 is frame 250 and k = 999 is frame 749. Each turning point is played once,
    // not twice.
    const auto pingpong = [](std::size_t n) {
        if (n < 750) return n;
        const std::size_t k = (n - 750) % 1000;
        return k <= 500 ? 750 - k : 250 + (k - 500);
    };
    for (int mode : {1, 2}) {
        SCOPED_TRACE(mode);
        auto s = exact_sampler(1);
        s->set_param("loop_mode", static_cast<float>(mode));
        s->set_param("loop_start", 25);
        s->set_param("loop_end", 75);
        s->set_sample(std::make_shared<test::Samples>(std::vector<std::vector<float>>{src}, kRate));
        s->note_on(0, 60, 100);
        Audio a(1, 5000);
        double lo = 1e9, hi = -1;
        for (std::size_t i = 0; i < 5000; ++i) {
            // A view of one frame in the same buffer: the voice's position can be read after each
            // sample, while the output still collects in one place for the comparison below.
            auto v = a.slice(i, 1);
            s->process(v, 1);
            // The run from frame 0 into the loop lies before this point; counting it would put the
            // lowest position below the loop start.
            if (i > 800) {
                lo = std::min(lo, s->voices()[0].position);
                hi = std::max(hi, s->voices()[0].position);
            }
        }
        for (std::size_t i = 5; i < 5000; ++i) {
            const std::size_t f = mode == 1 ? forward(i) : pingpong(i);
            ASSERT_EQ(a.ch[0][i], src[f]) << i;
        }
        EXPECT_EQ(lo, 250.0);
        // The forward loop leaves its end frame out, because position 750 wraps to 250, while the
        // ping-pong loop turns on frame 750 and so reaches it.
        EXPECT_EQ(hi, mode == 2 ? 750.0 : 749.0);
    }
}

TEST(Sampler, LoopsThatCannotRunPlayThrough) {
    // Positions are percentages of the 1000 frames. 50 to 50.05 spans half a frame, and a start of
    // 80 is frame 800, already past the loop end at 750.
    struct Case {
        float start, loop_start, loop_end;
    };
    // A loop under one frame; a start behind the loop end.
    for (const Case& c : {Case{0, 50, 50.05f}, Case{80, 25, 75}}) {
        SCOPED_TRACE(c.start);
        auto s = exact_sampler(1);
        s->set_param("loop_mode", 1);
        s->set_param("start", c.start);
        s->set_param("loop_start", c.loop_start);
        s->set_param("loop_end", c.loop_end);
        s->set_sample(std::make_shared<test::Samples>(std::vector<std::vector<float>>{ramp_signal(1000)}, kRate));
        s->note_on(0, 60, 100);
        Audio a(1, 1);
        s->process(a.buffers(), 1);
        EXPECT_FALSE(s->voices()[0].looping);
        // The output is not compared. Rendering the length of the source takes the voice past the
        // end, which frees it only if it is not looping.
        Audio b = render(*s, 1, 1000);
        EXPECT_FALSE(s->voices()[0].active());
    }
}

TEST(Sampler, GateAndOneShotRepeats) {
    for (float mode : {0.0f, 1.0f}) {
        SCOPED_TRACE(mode);
        sampler::Sampler s;
        s.set_param("play_mode", mode);
        s.prepare(kRate, 64, 1);
        s.set_sample(std::make_shared<test::Samples>(std::vector<std::vector<float>>{ramp_signal(48000)}, kRate));
        Audio a(1, 64);
        s.note_on(0, 60, 100);
        s.process(a.buffers(), 64);
        // Unlike the synth, the sampler gives a repeated note a new voice, so voice 0 and voice 1
        // now hold the same key.
        s.note_on(0, 60, 100);
        s.note_off(10, 60);
        s.process(a.buffers(), 64);
        if (mode == 0.0f) {
            EXPECT_EQ(s.voices()[0].envelope.stage, synth::Stage::Release);
            EXPECT_EQ(s.voices()[1].envelope.stage, synth::Stage::Release);  // its note off came too
        } else {
            // One Shot voices are never held: the note off changes nothing.
            EXPECT_NE(s.voices()[0].envelope.stage, synth::Stage::Release);
            EXPECT_NE(s.voices()[1].envelope.stage, synth::Stage::Release);
            EXPECT_FALSE(s.voices()[0].held);
            // One Shot voices ignore note offs, which leaves this as the call that can still bring
            // them into release.
            s.all_notes_off();
            s.process(a.buffers(), 64);
            EXPECT_EQ(s.voices()[0].envelope.stage, synth::Stage::Release);
        }
    }
    // The loop above cannot tell what released voice 0 in gate mode, the repeated note or the note
    // off. Here no note off is sent, so the repeat alone must have done it, while the new voice
    // stays held.
    sampler::Sampler g;
    g.prepare(kRate, 64, 1);
    g.set_sample(std::make_shared<test::Samples>(std::vector<std::vector<float>>{ramp_signal(48000)}, kRate));
    Audio a(1, 64);
    g.note_on(0, 60, 100);
    g.process(a.buffers(), 64);
    g.note_on(0, 60, 100);
    g.process(a.buffers(), 64);
    EXPECT_EQ(g.voices()[0].envelope.stage, synth::Stage::Release);
    EXPECT_TRUE(g.voices()[1].held);
}

TEST(Sampler, ZonesAndMissingSampleIgnoreNotes) {
    struct Case {
        std::uint8_t note, velocity;
        bool plays;
    };
    // Each limit is tried with its last allowed value and the first one outside, on both sides, so
    // both ranges must include their ends.
    const Case cases[] = {{50, 60, true}, {49, 60, false}, {70, 60, true}, {71, 60, false},
                          {60, 39, false}, {60, 40, true},  {60, 80, true}, {60, 81, false}};
    for (const Case& c : cases) {
        sampler::Sampler s;
        s.set_param("key_low", 70);  // swapped ends are put in order
        s.set_param("key_high", 50);
        s.set_param("vel_low", 40);
        s.set_param("vel_high", 80);
        s.prepare(kRate, 64, 1);
        Audio a(1, 64);
        // This note is consumed while there is no sample. It must be dropped and not saved up, or
        // it would start once a sample is set.
        s.note_on(0, c.note, c.velocity);
        s.process(a.buffers(), 64);
        EXPECT_FALSE(s.voices()[0].active()) << "no sample yet";
        s.set_sample(std::make_shared<test::Samples>(std::vector<std::vector<float>>{ramp_signal(48000)}, kRate));
        s.note_on(0, c.note, c.velocity);
        s.process(a.buffers(), 64);
        EXPECT_EQ(s.voices()[0].active(), c.plays) << int(c.note) << " " << int(c.velocity);
    }
}

TEST(Sampler, ThirtyThirdNoteStealsTheQuietest) {
    sampler::Sampler s;
    s.set_param("attack", 1000);  // later notes are quieter
    s.prepare(kRate, 64, 1);
    // The source is long enough to keep all voices playing through the roughly 2200 samples
    // rendered here; a voice that ran out would be reused without any stealing.
    s.set_sample(std::make_shared<test::Samples>(std::vector<std::vector<float>>{ramp_signal(480000)}, kRate));
    Audio a(1, 64);
    for (int n = 0; n < 32; ++n) {
        s.note_on(0, static_cast<std::uint8_t>(40 + n), 100);
        // A block after each note gives the voices different levels in the slow attack, so the
        // newest, voice 31, is the quietest.
        s.process(a.buffers(), 64);
    }
    s.note_on(0, 100, 100);
    s.process(a.buffers(), 64);
    EXPECT_EQ(s.voices()[31].note, 100);
    s.note_off(0, 40);  // voice 0, the loudest, released
    s.process(a.buffers(), 64);
    s.note_on(0, 101, 100);
    s.process(a.buffers(), 64);
    EXPECT_EQ(s.voices()[0].note, 101);
}

TEST(Sampler, SetSampleReleasesTheOldOneAndSilences) {
    sampler::Sampler s;
    s.prepare(kRate, 64, 1);
    auto first = std::make_shared<test::Samples>(std::vector<std::vector<float>>{ramp_signal(1000)}, 44100);
    EXPECT_TRUE(s.set_sample(first));
    // One reference is held here and one by the sampler.
    EXPECT_EQ(first.use_count(), 2);
    EXPECT_EQ(s.sample_frames(), 1000u);
    EXPECT_EQ(s.source_rate(), 44100.0f);
    s.note_on(0, 60, 100);
    Audio a(1, 64);
    s.process(a.buffers(), 64);
    s.note_on(0, 62, 100);  // stays queued across set_sample
    EXPECT_TRUE(s.set_sample(nullptr));
    // The old sample is let go within the call, without waiting for another block, and the voice
    // that was reading it has to stop at the same time.
    EXPECT_EQ(first.use_count(), 1);
    EXPECT_EQ(s.sample_frames(), 0u);
    EXPECT_FALSE(s.voices()[0].active());
    EXPECT_EQ(s.queued_events(), 1u);
    // A source with no channels counts as no frames; a bad rate means the session rate.
    s.set_sample(std::make_shared<test::Samples>(std::vector<std::vector<float>>{}, -5));
    EXPECT_EQ(s.sample_frames(), 0u);
    // -5 is not a usable rate, so the rate given to prepare takes its place.
    EXPECT_EQ(s.source_rate(), kRate);
}

TEST(Sampler, Tail) {
    sampler::Sampler s;
    s.prepare(kRate, 64, 1);
    s.set_sample(std::make_shared<test::Samples>(std::vector<std::vector<float>>{ramp_signal(44100)}, 44100));
    EXPECT_EQ(s.tail_samples(), 7200u);  // 150 ms release
    s.set_param("play_mode", 1);
    // In One Shot mode a note plays its source to the end before the tail is over: 44100 frames at
    // 44100 Hz last one second, which is 48000 output samples on top of the release.
    EXPECT_EQ(s.tail_samples(), 7200u + 48000u);
}

// ---- Drum Synth ----

TEST(DrumSynth, NoteMapAndUnmappedNotes) {
    using drums::DrumKind;
    struct Case {
        int note;
        DrumKind kind;
        // The base frequency in Hz is used for the toms; the other kinds have 0 here.
        float base;
    };
    const Case mapped[] = {{35, DrumKind::Kick, 0},      {36, DrumKind::Kick, 0},     {37, DrumKind::Clap, 0},
                           {38, DrumKind::Snare, 0},     {41, DrumKind::Tom, 82},     {42, DrumKind::ClosedHat, 0},
                           {44, DrumKind::ClosedHat, 0}, {45, DrumKind::Tom, 110},    {46, DrumKind::OpenHat, 0},
                           {48, DrumKind::Tom, 147},     {49, DrumKind::Crash, 0},    {50, DrumKind::Tom, 196},
                           {51, DrumKind::Ride, 0},      {57, DrumKind::Crash, 0},    {59, DrumKind::Ride, 0}};
    for (const Case& c : mapped) {
        const auto m = drums::map_note(static_cast<std::uint8_t>(c.note));
        ASSERT_TRUE(m.has_value()) << c.note;
        EXPECT_EQ(m->kind, c.kind) << c.note;
        EXPECT_EQ(m->base_frequency, c.base) << c.note;
    }
    for (int note : {0, 34, 52, 53, 54, 55, 56, 58, 60, 127}) {
        drums::DrumSynth d;
        d.prepare(kRate, 256, 1);
        d.note_on(0, static_cast<std::uint8_t>(note), 127);
        // Note 36 is mapped, so this checks a second way of staying silent. One render covers
        // both, since either note sounding would raise the peak above zero.
        d.note_on(0, 36, 0);  // zero velocity
        Audio a = render(d, 1, 4800);
        EXPECT_EQ(test::peak_abs(a.ch[0]), 0.0f) << note;
    }
}

TEST(DrumSynth, KickSweepsFromHighToLowAndTuningScalesIt) {
    drums::DrumSynth d;
    d.prepare(kRate, 256, 1);
    d.note_on(0, 36, 127);
    Audio a = render(d, 1, 48000);
    // Half periods between zero crossings grow as the body sweeps from near
    // 170 Hz (250 samples per half period at 96 Hz, 141 at 170) to 48 Hz (500).
    std::vector<double> crossings;
    for (std::size_t i = 97; i < a.ch[0].size(); ++i) {
        const float x0 = a.ch[0][i - 1], x1 = a.ch[0][i];
        // A straight line between the two samples places the crossing to a fraction of a sample:
        // x0 = 1 and x1 = -1 add 0.5 to i - 1.
        if ((x0 < 0) != (x1 < 0)) crossings.push_back(double(i - 1) + x0 / (x0 - x1));
    }
    // This has to stop the test, because the lines below index up to crossing 40.
    ASSERT_GT(crossings.size(), 40u);
    // 48000 / (2 * 120) is 200 samples, so the first half period must be shorter than that of a
    // 120 Hz tone. The growth check that follows allows one sample for noise in the crossings.
    EXPECT_LT(crossings[1] - crossings[0], 48000.0 / (2 * 120.0));
    for (std::size_t k = 2; k < 12; ++k) EXPECT_GE(crossings[k] - crossings[k - 1], crossings[k - 1] - crossings[k - 2] - 1.0);
    // Averages ten half periods late in the sweep; at 48 Hz each one is 48000 / 96 = 500 samples.
    const double late = (crossings[40] - crossings[30]) / 10.0;
    EXPECT_NEAR(late, 500.0, 1.0);

    // A tuning of 12 semitones doubles both ends of the sweep. Toms start at 1.6 times their end
    // pitch: note 41 has a base of 82 Hz, so it ends at 164 and starts at 262.4.
    for (const auto& [param, note, start, end] :
         {std::tuple{"kick_tune", 36, 340.0f, 96.0f}, std::tuple{"snare_tune", 38, 520.0f, 370.0f},
          std::tuple{"tom_tune", 41, 1.6f * 164.0f, 164.0f}, std::tuple{"tom_tune", 50, 1.6f * 392.0f, 392.0f}}) {
        drums::DrumSynth t;
        t.set_param(param, 12);
        t.prepare(kRate, 256, 1);
        t.note_on(0, static_cast<std::uint8_t>(note), 127);
        Audio b(1, 1);
        t.process(b.buffers(), 1);
        EXPECT_NEAR(t.voices()[0].start_pitch, start, 1e-3f) << note;
        EXPECT_NEAR(t.voices()[0].end_pitch, end, 1e-3f) << note;
    }
}

TEST(DrumSynth, ClosedHatChokesOpenHats) {
    drums::DrumSynth d;
    d.prepare(kRate, 64, 1);
    Audio a(1, 64);
    d.note_on(0, 46, 100);
    d.note_on(0, 49, 100);
    d.process(a.buffers(), 64);
    // Taken before the closed hat plays, so that the comparison below can show that the crash in
    // voice 1 is not choked along with the open hat in voice 0.
    const float crash_coef = d.voices()[1].amp_coefficient;
    d.note_on(0, 42, 100);
    d.process(a.buffers(), 64);
    // Choking does not stop the voice but swaps its decay for one of 15 ms. Both the tone and the
    // noise part need it, or one of them would ring on.
    const float c15 = drums::DrumSynth::decay_coefficient(0.015f, kRate);
    EXPECT_EQ(d.voices()[0].amp_coefficient, c15);
    EXPECT_EQ(d.voices()[0].noise_coefficient, c15);
    EXPECT_EQ(d.voices()[1].amp_coefficient, crash_coef);
    EXPECT_EQ(d.voices()[2].kind, drums::DrumKind::ClosedHat);
    // The choked open hat is gone well within 50 ms plus the minimum length.
    Audio b = render(d, 1, 4800);
    EXPECT_TRUE(d.voices()[0].free());
}

TEST(DrumSynth, TwentyFifthHitStealsTheOldest) {
    drums::DrumSynth d;
    d.prepare(kRate, 64, 1);
    Audio a(1, 64);
    // The 24 crashes fill the voices in order, and all are still ringing after 24 * 64 samples,
    // about 32 ms, so the next hit has to steal.
    for (int i = 0; i < 24; ++i) {
        d.note_on(0, 49, 100);
        d.process(a.buffers(), 64);
    }
    for (const auto& v : d.voices()) EXPECT_FALSE(v.free());
    d.note_on(0, 36, 100);
    d.process(a.buffers(), 64);
    EXPECT_EQ(d.voices()[0].kind, drums::DrumKind::Kick);
    // The count starts at 1 with the first hit, so the one that steals is number 25. Its new
    // number also makes voice 1 the oldest, which the snare takes next.
    EXPECT_EQ(d.voices()[0].start_order, 25u);
    d.note_on(0, 38, 100);
    d.process(a.buffers(), 64);
    EXPECT_EQ(d.voices()[1].kind, drums::DrumKind::Snare);
}

TEST(DrumSynth, ClapBurstsAndTail) {
    drums::DrumSynth d;
    d.prepare(kRate, 1, 1);
    d.note_on(0, 39, 127);
    Audio one(1, 1);
    std::vector<float> amp;
    std::size_t freed_at = 0;
    // One sample per call makes the envelope visible after each step. freed_at stays 0 until the
    // voice is free and then holds the number of samples rendered.
    for (std::size_t i = 0; i < 24000 && freed_at == 0; ++i) {
        d.process(one.buffers(), 1);
        amp.push_back(d.voices()[0].amp);
        if (d.voices()[0].free()) freed_at = i + 1;
    }
    const float c = drums::DrumSynth::decay_coefficient(0.025f, kRate);
    // The bursts are 528 samples, or 11 ms, apart.
    for (std::size_t burst : {0u, 528u, 1056u}) EXPECT_FLOAT_EQ(amp[burst], c) << burst;  // restarted, then one decay step
    // Within one burst the envelope falls 60 dB per 25 ms, so after 11 ms it is about 26 dB down,
    // near 0.05. The level must have dropped this far for the restart to count as a new burst.
    EXPECT_LT(amp[527], 0.2f);
    EXPECT_LT(amp[1584], amp[1583]);  // no fourth burst
    // The tail starts at 2 * 528 and its envelope falls 80 dB, to 1e-4, in 4/3 of 250 ms.
    const double expected_end = 1056 + 0.25 * kRate * 80.0 / 60.0;
    // 4/3 of 250 ms is 16000 samples, so the voice ends near sample 1056 + 16000 = 17056.
    EXPECT_NEAR(static_cast<double>(freed_at), expected_end, 2.0);
}

TEST(DrumSynth, HatMinimumLengthNoteOffsAndAllNotesOff) {
    drums::DrumSynth d;
    d.set_param("hat_decay", 20);
    d.prepare(kRate, 1, 1);
    d.note_on(0, 42, 127);
    // Drums ring out by themselves. If this note off were obeyed, the voice would be free before
    // the 2400 samples expected below.
    d.note_off(0, 42);  // ignored
    Audio one(1, 1);
    std::size_t freed_at = 0;
    for (std::size_t i = 0; i < 9600 && freed_at == 0; ++i) {
        d.process(one.buffers(), 1);
        if (d.voices()[0].free()) freed_at = i + 1;
    }
    // A fall of 80 dB at 20 ms per 60 dB takes about 26.7 ms, or 1280 samples, so here the minimum
    // length decides.
    EXPECT_EQ(freed_at, 2400u);  // 50 ms, though the 20 ms decay reached 1e-4 earlier

    drums::DrumSynth e;
    e.prepare(kRate, 64, 1);
    e.note_on(0, 49, 127);
    e.note_on(0, 51, 127);
    Audio a(1, 64);
    e.process(a.buffers(), 64);
    e.all_notes_off();
    e.process(a.buffers(), 64);
    EXPECT_FALSE(e.voices()[0].free());  // shortened, not freed
    // 4800 samples are 100 ms, far less than the crash and ride would ring by default, so both
    // being free shows that their decays were cut short.
    Audio b = render(e, 1, 4800);
    EXPECT_TRUE(e.voices()[0].free());
    EXPECT_TRUE(e.voices()[1].free());
}

TEST(DrumSynth, TailFollowsKickAndCymbalOnly) {
    struct Case {
        float kick, cymbal, open_hat, tom;
        std::uint64_t expected;
    };
    // The tail is the longer of the kick and cymbal decays at 48 samples per millisecond: 2000 ms
    // gives 96000. In the last row the open hat and tom are much longer, yet the 200 ms cymbal
    // sets the result, 9600.
    const Case cases[] = {{450, 2000, 600, 500, 96000}, {2000, 200, 3000, 2000, 96000}, {50, 200, 3000, 2000, 9600}};
    for (const Case& c : cases) {
        drums::DrumSynth d;
        d.set_param("kick_decay", c.kick);
        d.set_param("cymbal_decay", c.cymbal);
        d.set_param("open_hat_decay", c.open_hat);
        d.set_param("tom_decay", c.tom);
        d.prepare(kRate, 64, 1);
        EXPECT_EQ(d.tail_samples(), c.expected);
    }
}

}  // namespace
}  // namespace quorvane::dsp::plugins
