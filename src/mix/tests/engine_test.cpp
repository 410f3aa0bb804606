// The engine following the session: fingerprint, strips and slots, hosted
// instances, samples, retiring, states and the processing order.
#include <gtest/gtest.h>

#include <functional>

#include "mix/engine.h"
#include "mix/siphash.h"
#include "model/b64.h"
#include "probe.h"
#include "support/run_tool.h"

namespace quorvane::mix {
namespace {

using model::ChannelFormat;
using model::Route;
using model::TrackKind;
using test::add_track;
using test::make_session;
using test::probe_in;
using test::track;

// Each call makes a new audio object, even for equal samples. Tests rely on this to act out a
// reload under the same source id.
model::SourcePool::Entry audio_of(std::vector<std::vector<float>> channels, std::uint32_t rate = 48000) {
    audio_io::AudioBuffer b;
    b.channels = std::move(channels);
    b.sample_rate = rate;
    return model::SourceAudio::make_shared(std::move(b));
}

TEST(SipHash, MatchesPythonsSipHash13WithZeroKeys) {
    ASSERT_TRUE(quorvane::test::have_tool("/usr/bin/python3"));
    // Python hashes bytes with SipHash-1-3 keyed by its hash secret, which is
    // all zeros under PYTHONHASHSEED=0.
    const std::vector<std::string> inputs = {"a", "abcdefg", "abcdefgh", "abcdefghi", "The quick brown fox jumps",
                                             std::string(100, '\xff')};
    std::string script = "import sys\n";
    // The lengths 1, 7, 8, 9, 25 and 100 lie below, at and above the 8-byte word that SipHash
    // reads at a time.
    for (const auto& in : inputs) {
        std::string hex;
        // Hex carries bytes such as 0xff through the command line unchanged; `unsigned char` keeps
        // them from being sign-extended.
        for (unsigned char c : in) hex += fmt::format("{:02x}", c);
        script += fmt::format("print(hash(bytes.fromhex('{}')))\n", hex);
    }
    // Python reads the seed variable at startup, so it is set through `env` for the child process
    // instead of inside the script.
    const auto run = quorvane::test::run_tool({"env", "PYTHONHASHSEED=0", "/usr/bin/python3", "-c", script});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    std::istringstream lines(run.out);
    for (const auto& in : inputs) {
        long long expected = 0;
        // The script prints one hash per line in input order, so both loops must walk the same
        // list.
        lines >> expected;
        SipHash13 whole;
        whole.bytes(in.data(), in.size());
        // Python prints its hash as a signed 64-bit number, so the unsigned result is cast before
        // the comparison.
        auto ours = static_cast<long long>(whole.finish());
        if (ours == -1) ours = -2;  // Python reserves -1
        EXPECT_EQ(ours, expected) << in;
        // Fed in pieces (a byte, then words, then the rest) it gives the same hash.
        if (in.size() >= 9) {
            SipHash13 pieces;
            // The single byte first puts the following word across the hasher's 8-byte boundary,
            // so it must be split between two internal words.
            pieces.u8(static_cast<std::uint8_t>(in[0]));
            std::uint64_t w;
            std::memcpy(&w, in.data() + 1, 8);
            pieces.u64(w);
            // For the 9-byte input nothing is left here, so this also covers a call with zero
            // bytes.
            pieces.bytes(in.data() + 9, in.size() - 9);
            EXPECT_EQ(pieces.finish(), whole.finish()) << in;
        }
    }
}

// A session with an audio track carrying an insert and a send, a bus and an
// instrument track playing a pooled sample.
model::Session fingerprint_base() {
    // The cases of the fingerprint test address this session by position: track 0 with insert 0
    // and send 1, track 1 with the instrument, the first bus and source 77. Moving any of these
    // breaks those cases.
    auto s = make_session();
    const auto a = add_track(s, TrackKind::Audio, ChannelFormat::Stereo);
    const auto bus = s.add_bus("FX", ChannelFormat::Stereo);
    auto& t = track(s, a);
    t.mixer.inserts[0] = model::Insert::make("gain");
    t.mixer.sends[1] = test::send_to(Route::Bus{bus});
    const auto i = add_track(s, TrackKind::Instrument, ChannelFormat::Stereo);
    track(s, i).instrument = model::Insert::make("sampler");
    track(s, i).instrument->sample = model::SourceId{77};
    s.pool.insert(model::SourceId{77}, audio_of({{0.1f, 0.2f}}));
    return s;
}

TEST(Fingerprint, ChangesWithStructureOnly) {
    // `changes` is the expected outcome: true if the edit must alter the fingerprint, false if it
    // must leave it alone.
    struct Case {
        const char* what;
        std::function<void(model::Session&)> change;
        bool changes;
    };
    // Values that can change while the same processors and buffers stay in use must not count;
    // routes, formats, processor ids and loaded samples must. An insert's `active` flag is of the
    // first kind, a track's `inactive` flag of the second. The reload case inserts equal samples
    // in a new audio object, so comparing sample values would not be enough.
    const std::vector<Case> cases = {
        {"parameter value", [](auto& s) { track(s, 0).mixer.inserts[0]->params.mut()["gain_db"] = -3.0f; }, false},
        {"bypass", [](auto& s) { track(s, 0).mixer.inserts[0]->bypass = true; }, false},
        {"active", [](auto& s) { track(s, 0).mixer.inserts[0]->active = false; }, false},
        {"volume", [](auto& s) { track(s, 0).mixer.volume_db = -10.0f; }, false},
        {"send level", [](auto& s) { track(s, 0).mixer.sends[1]->level_db = -6.0f; }, false},
        {"rename", [](auto& s) { track(s, 0).name = "Other"; }, false},
        {"solo", [](auto& s) { track(s, 0).mixer.solo = true; }, false},
        {"insert id", [](auto& s) { track(s, 0).mixer.inserts[0]->plugin = "trim"; }, true},
        {"insert added", [](auto& s) { track(s, 0).mixer.inserts[3] = model::Insert::make("gain"); }, true},
        {"output route", [](auto& s) { track(s, 0).mixer.output = Route::None{}; }, true},
        {"hardware route name", [](auto& s) { track(s, 0).mixer.output = Route::Hardware{"Out 3-4"}; }, true},
        {"send target", [](auto& s) { track(s, 0).mixer.sends[1]->target = Route::Main{}; }, true},
        {"bus format", [](auto& s) { s.busses[0].format = ChannelFormat::Surround51; }, true},
        {"main output format", [](auto& s) { s.outputs[0].format = ChannelFormat::Surround51; }, true},
        {"track format", [](auto& s) { track(s, 0).format = ChannelFormat::Mono; }, true},
        {"inactive", [](auto& s) { track(s, 0).inactive = true; }, true},
        {"instrument id", [](auto& s) { track(s, 1).instrument->plugin = "synth"; }, true},
        {"sample reloaded", [](auto& s) { s.pool.insert(model::SourceId{77}, audio_of({{0.1f, 0.2f}})); }, true},
        {"sample unloaded", [](auto& s) { s.pool.remove(model::SourceId{77}); }, true},
    };
    const auto base = fingerprint_base();
    const auto fp = fingerprint(base);
    EXPECT_EQ(fingerprint(base), fp);
    for (const auto& c : cases) {
        // Each case edits its own copy, so the changes don't pile up and every one is measured
        // against the same base.
        auto s = base;
        c.change(s);
        EXPECT_EQ(fingerprint(s) != fp, c.changes) << c.what;
        // The engine keeps each track's part by the track it came from; it
        // must see exactly the same changes.
        MixEngine e(64, 48000.0f);
        // The first sync fills the engine with the base session. Its value must be read before the
        // second sync, which is the one that can go wrong by reusing a stored part of an edited
        // track.
        e.ensure_synced(base);
        const auto engine_fp = e.fingerprint_value;
        e.ensure_synced(s);
        // The engine's value is compared with its own earlier one, so this asks only that both
        // react to the same edits.
        EXPECT_EQ(e.fingerprint_value != engine_fp, c.changes) << c.what;
    }
    // A mono main output counts as stereo.
    auto mono = base;
    mono.outputs[0].format = ChannelFormat::Mono;
    EXPECT_EQ(fingerprint(mono), fp);
}

TEST(MixEngine, NewEngineAndEmptySession) {
    // Both arguments are out of range: the block size is held at 16384 and the negative rate
    // becomes 48000. The small block size below rises from 3 to 16.
    MixEngine e(1'000'000, -5.0f);
    EXPECT_EQ(e.max_block, 16384u);
    EXPECT_EQ(e.sample_rate, 48000.0f);
    EXPECT_EQ(MixEngine(3, 44100.0f).max_block, 16u);
    auto s = make_session();
    // With no output in the session the engine still needs a main mix, so it falls back to stereo.
    s.outputs.clear();
    e.ensure_synced(s);
    ASSERT_EQ(e.master.size(), 2u);
    EXPECT_EQ(e.master[0].size(), 16384u);
    EXPECT_TRUE(e.strips.empty());
    EXPECT_TRUE(e.buses.list.empty());
    EXPECT_EQ(e.main_format, ChannelFormat::Stereo);
}

TEST(MixEngine, StripWidthsByKindAndMainOutput) {
    auto s = make_session();
    // The main output has 6 channels, a width none of the tracks below has in its own format. A 6
    // in a strip can therefore only come from here.
    s.outputs[0].format = ChannelFormat::Surround51;
    const auto mono_inst = add_track(s, TrackKind::Instrument, ChannelFormat::Mono);
    track(s, mono_inst).instrument = model::Insert::make("subtractive_synth");
    const auto midi = add_track(s, TrackKind::Midi, ChannelFormat::Mono);
    track(s, midi).instrument = model::Insert::make("subtractive_synth");
    const auto amb = add_track(s, TrackKind::Audio, ChannelFormat::ambisonics(5));
    const auto master = add_track(s, TrackKind::Master, ChannelFormat::Stereo);
    MixEngine e(256, 48000.0f);
    e.ensure_synced(s);
    EXPECT_EQ(e.master.size(), 6u);
    // A mono instrument track still gets two channels.
    EXPECT_EQ(e.strips[mono_inst].channels(), 2u);
    EXPECT_EQ(e.strips[midi].channels(), 1u);
    ASSERT_TRUE(e.strips[midi].instrument);
    // The instrument on a mono MIDI track runs in stereo although its strip has one channel, so
    // the two widths must not be taken as equal.
    EXPECT_EQ(e.strips[midi].instrument->channels, 2u);
    // A master track follows the main output and ignores its own stereo format.
    EXPECT_EQ(e.strips[master].channels(), 6u);
    // Order 5 would need 36 channels; the strip stops at 16, the count for order 3.
    EXPECT_EQ(e.strips[amb].channels(), 16u);
    EXPECT_EQ(e.strips[amb].bufs[0].size(), 256u);
}

TEST(MixEngine, MovingATrackKeepsItsStripAndChangesTheOrder) {
    auto s = make_session();
    add_track(s, TrackKind::Audio, ChannelFormat::Stereo);
    add_track(s, TrackKind::Audio, ChannelFormat::Stereo);
    track(s, 0).mixer.inserts[0] = model::Insert::make("gain");
    MixEngine e(256, 48000.0f);
    e.ensure_synced(s);
    const auto id0 = s.tracks[0]->id;
    const dsp::Plugin* before = e.strip(id0)->inserts[0]->plugin.get();
    // The swap changes the positions and leaves the ids with their tracks. Matching strips by
    // position would hand each track the other's processors.
    std::swap(s.tracks.mut(0), s.tracks.mut(1));
    e.ensure_synced(s);
    // The same instance must still be there, because a new one would start without the old one's
    // running state.
    EXPECT_EQ(e.strip(id0)->inserts[0]->plugin.get(), before);
    EXPECT_EQ(e.strip_at(1), e.strip(id0));
    // The numbers are positions in the present track list, so after the swap they still read 0, 1.
    EXPECT_EQ(e.order, (std::vector<std::size_t>{0, 1}));
}

TEST(MixEngine, WideningATrackRebuildsBuffersAndReprepares) {
    auto s = make_session();
    add_track(s, TrackKind::Audio, ChannelFormat::Stereo);
    track(s, 0).mixer.inserts[0] = model::Insert::make("gain");
    track(s, 0).mixer.inserts[2] = model::Insert::make("eq_7band");
    MixEngine e(256, 48000.0f);
    e.ensure_synced(s);
    const auto* first = e.strips[0].inserts[0]->plugin.get();
    // The engine is not live here, so the sync creates the processors itself and they can be
    // checked right away.
    EXPECT_EQ(e.strips[0].inserts[0]->channels, 2u);
    track(s, 0).format = ChannelFormat::Surround51;
    // Instances are prepared for a fixed channel count, so going from 2 to 6 channels means new
    // buffers and new instances.
    e.ensure_synced(s);
    ASSERT_EQ(e.strips[0].bufs.size(), 6u);
    // Slots 0 and 2 are filled and slot 1 is empty before and after: the rebuild must keep every
    // processor in its own slot.
    for (std::size_t j : {0u, 2u}) {
        ASSERT_TRUE(e.strips[0].inserts[j]);
        EXPECT_EQ(e.strips[0].inserts[j]->channels, 6u);
    }
    EXPECT_NE(e.strips[0].inserts[0]->plugin.get(), first);
    EXPECT_FALSE(e.strips[0].inserts[1]);
    EXPECT_TRUE(e.retired.empty());  // offline: destroyed at once
    // Fewer slots in the track: the strip follows.
    track(s, 0).mixer.inserts.resize(1);
    e.ensure_synced(s);
    EXPECT_EQ(e.strips[0].inserts.size(), 1u);
}

TEST(MixEngine, UnknownProcessorLeavesItsSlotEmpty) {
    auto s = make_session();
    add_track(s, TrackKind::Audio, ChannelFormat::Stereo);
    track(s, 0).mixer.inserts[0] = model::Insert::make("no_such_thing");
    track(s, 0).mixer.inserts[1] = model::Insert::make("vst3:whatever");
    MixEngine e(256, 48000.0f);
    e.ensure_synced(s);
    // A processor that can't be created is no error for the sync; the slot stays empty and the
    // strip is still built.
    EXPECT_FALSE(e.strips[0].inserts[0]);
    EXPECT_FALSE(e.strips[0].inserts[1]);  // no host answers yet
    // The arguments are the processor id, an optional stored state, the largest block, the channel
    // count and the sample rate. Failure is a null result.
    EXPECT_EQ(create_instance("clap:x", std::nullopt, 512, 2, 48000.0f), nullptr);
    auto made = create_instance("gain", std::nullopt, 512, 2, 48000.0f);
    EXPECT_NE(made, nullptr);
}

// Keeps every record logged while it is installed.
class Capture : public log::Logger {
public:
    // Accepts every record, so what gets captured depends on the global maximum level alone.
    bool enabled(log::Level, std::string_view) const noexcept override { return true; }
    void log(const log::Record& r) noexcept override {
        // The text is formatted at once because format arguments refer to the caller's values,
        // which may be gone after the call.
        lines.push_back(fmt::format("{} {} {}", log::level_name(r.level), r.target, fmt::vformat(r.format, r.args)));
    }
    void flush() noexcept override {}
    std::vector<std::string> lines;
};

TEST(MixEngine, RefusedStateIsLoggedAndTheProcessorUsed) {
    // The logger is set by address and nothing here takes it back, so the object has to outlive
    // the test.
    static Capture capture;
    ASSERT_TRUE(log::set_logger(&capture));
    log::set_max_level(log::LevelFilter::Warn);
    const std::vector<std::uint8_t> state = {1, 2, 3};
    // Built-in processors keep no state: the gain refuses it.
    auto p = create_instance("gain", std::span<const std::uint8_t>(state), 256, 2, 44100.0f);
    // Logging is switched off again before the checks, so later tests in the same process add
    // nothing to the capture.
    log::set_max_level(log::LevelFilter::Off);
    // The refused state costs only the stored settings: the instance is still returned and usable.
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(capture.lines, (std::vector<std::string>{"WARN quorvane_mix gain: the plugin did not accept its stored state"}));
}

TEST(MixEngine, LiveHostedSlotsWaitForTheirPreparedInstance) {
    auto s = make_session();
    add_track(s, TrackKind::Audio, ChannelFormat::Stereo);
    track(s, 0).mixer.inserts[0] = model::Insert::make("clap:probe");
    const auto id = s.tracks[0]->id;
    MixEngine e(512, 48000.0f);
    // A live engine does not create hosted processors itself. It waits for instances delivered
    // through adopt and puts them in place at the next sync.
    e.live = true;
    e.ensure_synced(s);
    EXPECT_FALSE(e.strips[0].inserts[0]);  // nothing delivered yet

    // Made for another id, then for another width: both retired, not used.
    e.adopt([&] {
        std::vector<PreparedInstance> v;
        // The arguments are the track, the slot, the channel count and the processor id. Here the
        // track and slot fit, but the id differs from the one the insert names.
        v.push_back(test::prepared_probe(id, 0, 2, "clap:other"));
        return v;
    }());
    e.ensure_synced(s);
    EXPECT_FALSE(e.strips[0].inserts[0]);
    EXPECT_EQ(e.retired.size(), 1u);
    e.adopt([&] {
        std::vector<PreparedInstance> v;
        // The id fits now, but the instance was prepared for one channel while the stereo strip
        // needs two.
        v.push_back(test::prepared_probe(id, 0, 1));
        return v;
    }());
    e.ensure_synced(s);
    EXPECT_FALSE(e.strips[0].inserts[0]);
    EXPECT_EQ(e.retired.size(), 2u);

    // Displaced by a later delivery for the same slot, then the right one used.
    test::Probe* good = nullptr;
    e.adopt([&] {
        std::vector<PreparedInstance> v;
        v.push_back(test::prepared_probe(id, 0, 2));
        v.push_back(test::prepared_probe(id, 0, 2, "clap:probe", &good));
        return v;
    }());
    // The displaced instance is retired by adopt itself, before any sync.
    EXPECT_EQ(e.retired.size(), 3u);
    e.ensure_synced(s);
    // The later delivery wins, and the slot holds that very instance.
    EXPECT_EQ(probe_in(e.strips[0].inserts[0]), good);
    // A used delivery leaves the waiting list, so it can't be placed a second time.
    EXPECT_TRUE(e.prepared.empty());
}

TEST(MixEngine, SampleHandedOverOncePerLoadedAudio) {
    auto s = make_session();
    add_track(s, TrackKind::Instrument, ChannelFormat::Stereo);
    track(s, 0).instrument = model::Insert::make("clap:probe");
    track(s, 0).instrument->sample = model::SourceId{5};
    // The channels have 3 and 2 frames on purpose, to test what counts as the sample's length.
    s.pool.insert(model::SourceId{5}, audio_of({{1, 2, 3}, {4, 5}}, 44100));
    const auto id = s.tracks[0]->id;
    MixEngine e(512, 48000.0f);
    e.live = true;
    test::Probe* p = nullptr;
    e.adopt([&] {
        std::vector<PreparedInstance> v;
        v.push_back(test::prepared_probe(id, INSTRUMENT_SLOT, 2, "clap:probe", &p));
        return v;
    }());
    e.ensure_synced(s);
    ASSERT_EQ(probe_in(e.strips[0].instrument), p);
    // The sample arrives in the same sync that puts the instrument in place, with no extra edit
    // needed.
    ASSERT_EQ(p->samples.size(), 1u);
    const auto& first = *p->samples[0];
    EXPECT_EQ(first.sample_rate(), 44100.0f);
    EXPECT_EQ(first.num_channels(), 2u);
    // The shorter channel decides: every channel can be read for 2 frames.
    EXPECT_EQ(first.frames(), 2u);
    EXPECT_EQ(first.channel(1)->size(), 2u);
    // Asking for a channel beyond the count gives an empty result.
    EXPECT_FALSE(first.channel(2));

    e.ensure_synced(s);  // nothing changed: no second hand-over
    EXPECT_EQ(p->samples.size(), 1u);
    s.pool.remove(model::SourceId{5});
    e.ensure_synced(s);
    // The second sync after the removal must not report it again, so the count below grows by one,
    // not two.
    e.ensure_synced(s);
    ASSERT_EQ(p->samples.size(), 2u);
    // An unloaded source is passed on as a null sample, which tells the instrument to let go of
    // the old one.
    EXPECT_EQ(p->samples[1], nullptr);
    // The id is the same but the audio is new, so it is handed over again. A check by source id
    // alone would miss it.
    s.pool.insert(model::SourceId{5}, audio_of({{9}}));
    e.ensure_synced(s);
    ASSERT_EQ(p->samples.size(), 3u);
    ASSERT_NE(p->samples[2], nullptr);
    EXPECT_EQ(p->samples[2]->frames(), 1u);
}

TEST(MixEngine, BusesFollowTheSession) {
    auto s = make_session();
    const auto a = s.add_bus("A", ChannelFormat::Mono);
    const auto b = s.add_bus("B", ChannelFormat::Surround51);
    MixEngine e(128, 48000.0f);
    // Each bus gets a buffer per channel of its format, each as long as the engine's largest
    // block.
    e.ensure_synced(s);
    ASSERT_NE(e.buses.find(a), nullptr);
    EXPECT_EQ(e.buses.find(a)->bufs.size(), 1u);
    EXPECT_EQ(e.buses.find(b)->bufs.size(), 6u);
    EXPECT_EQ(e.buses.find(b)->bufs[5].size(), 128u);
    // Bus A changes width and B disappears in one sync. Both must be handled, and A must still be
    // found by its id.
    s.busses[0].format = ChannelFormat::Quad;
    s.busses.erase(s.busses.begin() + 1);
    e.ensure_synced(s);
    EXPECT_EQ(e.buses.find(a)->bufs.size(), 4u);
    EXPECT_EQ(e.buses.find(b), nullptr);
    // An id that was never there gives null, the same as a removed bus.
    EXPECT_EQ(e.buses.find(model::BusId{999}), nullptr);
}

TEST(MixEngine, ProcessingOrderPutsAuxesAfterTheirFeeders) {
    auto s = make_session();
    const auto b1 = s.add_bus("b1", ChannelFormat::Stereo);
    const auto b2 = s.add_bus("b2", ChannelFormat::Stereo);
    const auto late = add_track(s, TrackKind::Aux, ChannelFormat::Stereo);   // 0: fed by the aux below
    const auto audio = add_track(s, TrackKind::Audio, ChannelFormat::Stereo);  // 1
    const auto early = add_track(s, TrackKind::Aux, ChannelFormat::Stereo);  // 2: fed by audio only
    const auto folder = add_track(s, TrackKind::Folder, ChannelFormat::Stereo);  // 3: fed by nothing
    track(s, audio).mixer.output = Route::Bus{b1};
    track(s, early).mixer.input = Route::Bus{b1};
    track(s, early).mixer.sends[0] = test::send_to(Route::Bus{b2});
    track(s, late).mixer.input = Route::Bus{b2};
    (void)folder;
    // Audio feeds b1, `early` reads b1 and sends to b2, and `late` reads b2. So track 0 runs last
    // although it is listed first. The folder has no feeder and comes with `early`, where equal
    // depth falls back to track order.
    EXPECT_EQ(processing_order(s), (std::vector<std::size_t>{1, 2, 3, 0}));
    // A loop of auxes feeding each other stops at depth 8.
    track(s, early).mixer.input = Route::Bus{b2};
    // Both auxes now read b2 and feed it, so neither has a finite depth.
    track(s, late).mixer.output = Route::Bus{b2};
    // At the limit both have the same depth and keep track order, 0 before 2. The audio track and
    // the folder are outside the loop and still come first.
    EXPECT_EQ(processing_order(s), (std::vector<std::size_t>{1, 3, 0, 2}));
}

TEST(MixEngine, StatesAndInstanceSpecs) {
    auto s = make_session();
    add_track(s, TrackKind::Instrument, ChannelFormat::Mono);
    add_track(s, TrackKind::Audio, ChannelFormat::Surround51);
    auto& t0 = track(s, 0);
    t0.instrument = model::Insert::make("vst3:synth");
    const std::vector<std::uint8_t> blob = {1, 2, 3};
    // The stored bytes must come out of the spec unchanged, after being kept as text in the
    // session.
    t0.instrument->set_state_bytes(blob);
    t0.mixer.inserts[2] = model::Insert::make("clap:probe");
    t0.mixer.inserts[3] = model::Insert::make("gain");
    auto& t1 = track(s, 1);
    t1.mixer.inserts[0] = model::Insert::make("au:aufx:dely:appl");
    // Text that can't be decoded is treated as no stored state: the spec below has none, and the
    // insert is still listed.
    t1.mixer.inserts[0]->state = model::Cow<std::string>(std::string("not base64!"));
    const auto specs = instance_specs(s);
    // Four processors are set up but three specs come back, because the built-in gain needs no
    // hosted instance.
    ASSERT_EQ(specs.size(), 3u);
    // Within a track the inserts come before the instrument. The width is the one its strip will
    // use, so the mono instrument track asks for 2 channels.
    EXPECT_EQ(specs[0], (InstanceSpec{"clap:probe", std::nullopt, s.tracks[0]->id, 2, 2}));
    EXPECT_EQ(specs[1], (InstanceSpec{"vst3:synth", blob, s.tracks[0]->id, INSTRUMENT_SLOT, 2}));
    EXPECT_EQ(specs[2], (InstanceSpec{"au:aufx:dely:appl", std::nullopt, s.tracks[1]->id, 0, 6}));

    // Captured states come back sorted, the instrument after the inserts.
    MixEngine e(512, 48000.0f);
    e.live = true;
    std::vector<PreparedInstance> v;
    test::Probe *inst = nullptr, *ins = nullptr;
    // The instrument is delivered before the insert, so the sorted result below can't come from
    // delivery order.
    v.push_back(test::prepared_probe(s.tracks[0]->id, INSTRUMENT_SLOT, 2, "vst3:synth", &inst));
    v.push_back(test::prepared_probe(s.tracks[0]->id, 2, 2, "clap:probe", &ins));
    e.adopt(std::move(v));
    e.ensure_synced(s);
    // The states are set after the sync and differ from the stored blob, so the capture must ask
    // the running instances.
    inst->state = std::vector<std::uint8_t>{9};
    ins->state = std::vector<std::uint8_t>{7, 7};
    const auto states = e.capture_states();
    // The gain and the second track's insert, which has no instance yet, contribute no entry.
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states[0], std::make_tuple(s.tracks[0]->id, std::size_t{2}, std::vector<std::uint8_t>{7, 7}));
    EXPECT_EQ(states[1], std::make_tuple(s.tracks[0]->id, INSTRUMENT_SLOT, std::vector<std::uint8_t>{9}));
}

TEST(MixEngine, ResetAndDrain) {
    auto s = make_session();
    add_track(s, TrackKind::Instrument, ChannelFormat::Stereo);
    track(s, 0).instrument = model::Insert::make("clap:probe");
    track(s, 0).mixer.inserts[1] = model::Insert::make("clap:probe");
    const auto id = s.tracks[0]->id;
    MixEngine e(512, 48000.0f);
    e.live = true;
    test::Probe *inst = nullptr, *ins = nullptr;
    std::vector<PreparedInstance> v;
    v.push_back(test::prepared_probe(id, INSTRUMENT_SLOT, 2, "clap:probe", &inst));
    v.push_back(test::prepared_probe(id, 1, 2, "clap:probe", &ins));
    v.push_back(test::prepared_probe(model::TrackId{4242}, 0, 2));  // for no track
    e.adopt(std::move(v));
    e.ensure_synced(s);
    EXPECT_EQ(e.retired.size(), 1u);  // the unclaimed one
    // Held notes and a meter reading are set up by hand so that the reset has something to clear.
    e.strips[0].held = {60, 62};
    e.meter_mut(0).measure(e.strips[0].bufs, 4, 0.0f);
    ASSERT_NE(e.meter(id), nullptr);
    e.reset();
    // The instrument is told to release its notes as well as to reset; the insert only has to
    // reset.
    EXPECT_EQ(inst->notes_off_all, 1);
    EXPECT_EQ(inst->resets, 1);
    EXPECT_EQ(ins->resets, 1);
    EXPECT_TRUE(e.strips[0].held.empty());
    // After the reset there is no reading at all, rather than one with zero peaks.
    EXPECT_EQ(e.meter(id), nullptr);

    auto drained = e.drain_plugins();
    // The retired instance comes first, then the strip's inserts, then its instrument, so draining
    // empties both the strips and the retired list.
    ASSERT_EQ(drained.size(), 3u);
    EXPECT_EQ(drained[1].get(), ins);
    EXPECT_EQ(drained[2].get(), inst);
    EXPECT_FALSE(e.strips[0].instrument);
    EXPECT_FALSE(e.strips[0].inserts[1]);
    EXPECT_TRUE(e.retired.empty());
}

// No probe may be destroyed on the audio thread of a live engine: every way a
// processor leaves service hands it back instead.
TEST(MixEngine, LiveEngineDestroysNoProcessorOnTheAudioThread) {
    auto s = make_session();
    add_track(s, TrackKind::Audio, ChannelFormat::Stereo);
    add_track(s, TrackKind::Audio, ChannelFormat::Stereo);
    // A loop over both tracks gives each a hosted insert, so one can leave by track removal and
    // the other by emptying its slot.
    for (std::size_t i : {0u, 1u}) track(s, i).mixer.inserts[0] = model::Insert::make("clap:probe");
    const auto id0 = s.tracks[0]->id, id1 = s.tracks[1]->id;
    auto& counts = test::probe_counts();
    // The counters are shared by the tests in this process, so destructions are measured against
    // this starting value.
    const int destroyed_before = counts.destroyed;
    // Declared outside the engine's block so that the processors outlive both the audio scope and
    // the engine.
    std::vector<std::unique_ptr<dsp::Plugin>> handed_back;
    std::vector<std::shared_ptr<const void>> memory_back;
    {
        MixEngine e(512, 48000.0f);
        e.live = true;
        {
            test::AudioThreadScope audio;
            std::vector<PreparedInstance> v;
            v.push_back(test::prepared_probe(id0, 0, 2));
            v.push_back(test::prepared_probe(id1, 0, 2));
            v.push_back(test::prepared_probe(id1, 0, 2));  // displaces the one before
            e.adopt(std::move(v));
            // Places one probe in each track. The first one delivered for the second track was
            // already displaced by adopt.
            e.ensure_synced(s);
            s.tracks.erase(s.tracks.begin());  // removal
            e.ensure_synced(s);
            // After the removal, index 0 is the former second track.
            track(s, 0).mixer.inserts[0].reset();  // slot emptied
            e.ensure_synced(s);
            // Each pointer is moved out before the clear, so the clear destroys only empty ones.
            // Clearing first would destroy the probes inside the audio scope.
            for (auto& p : e.retired) handed_back.push_back(std::move(p));
            e.retired.clear();
            // Buffers are kept alive the same way, through untyped shared pointers, so their
            // memory is not freed in the audio scope either.
            for (auto& m : e.retired_memory) memory_back.push_back(std::move(m));
            e.retired_memory.clear();
            track(s, 0).mixer.inserts[0] = model::Insert::make("clap:probe");
            std::vector<PreparedInstance> w;
            w.push_back(test::prepared_probe(id1, 0, 2));
            e.adopt(std::move(w));
            e.ensure_synced(s);
            // Takes out the probe delivered last while the engine still runs, so the engine's own
            // destruction has none left to destroy.
            auto drained = e.drain_plugins();
            for (auto& p : drained) handed_back.push_back(std::move(p));
            drained.clear();
        }
        EXPECT_EQ(counts.destroyed_on_audio_thread, 0);
        EXPECT_EQ(counts.destroyed, destroyed_before);
        // Four left service in four ways: displaced by a later delivery, its track removed, its
        // slot emptied, and drained.
        EXPECT_EQ(handed_back.size(), 4u);
        EXPECT_FALSE(memory_back.empty());  // the removed strip's buffers
    }
    handed_back.clear();  // on the "GUI thread"
    EXPECT_EQ(counts.destroyed, destroyed_before + 4);
    EXPECT_EQ(counts.destroyed_on_audio_thread, 0);
}

TEST(StripMeter, PeaksSkipNonFiniteAndShortBuffers) {
    StripMeter m;
    const float inf = std::numeric_limits<float>::infinity();
    // The first two channels hold a NaN and an infinity. The third has one sample where four are
    // asked for.
    Channels bufs = {{0.5f, -0.75f, NAN, 0.1f}, {inf, 0.2f, -0.3f, 0.0f}, {1.0f}};
    m.measure(bufs, 4, -3.0f);
    // Peaks are absolute values, so -0.75 gives 0.75. The NaN and the infinity are skipped, and
    // the short third buffer counts as silent although it holds 1.0.
    EXPECT_EQ(m.peaks, (std::vector<float>{0.75f, 0.3f, 0.0f}));
    EXPECT_EQ(m.left, 0.75f);
    EXPECT_EQ(m.right, 0.3f);
    EXPECT_EQ(m.gain_reduction_db, -3.0f);
    m.measure(std::span<const Buffer>(bufs).first(1), 4, 0.0f);
    EXPECT_EQ(m.peaks.size(), 1u);
    // A single channel drives both sides of the meter.
    EXPECT_EQ(m.right, m.left);
    // A measure over no frames sets the peaks to zero instead of keeping the old ones.
    m.measure(bufs, 0, 0.0f);
    EXPECT_EQ(m.peaks, (std::vector<float>{0.0f, 0.0f, 0.0f}));
}

TEST(EngineDelayLine, DelaysByExactlyItsLength) {
    DelayLine d;
    // The arguments are the delay in frames and the channel count.
    d.set(3, 1);
    Channels io = {{1, 2, 3, 4, 5}};
    d.apply(io, 5);
    // The samples are replaced in place. Three zeros come out first, and 3, 4 and 5 stay in the
    // line for the next call.
    EXPECT_EQ(io[0], (std::vector<float>{0, 0, 0, 1, 2}));
    Channels next = {{6, 7}};
    d.apply(next, 2);
    // This block is shorter than the delay, so its output comes entirely from the earlier block;
    // 5, 6 and 7 remain.
    EXPECT_EQ(next[0], (std::vector<float>{3, 4}));
    d.set(3, 1);  // unchanged: the line keeps its contents
    Channels more = {{0, 0, 0}};
    d.apply(more, 3);
    // Feeding zeros pushes the remainder out, which proves that repeating the same settings did
    // not clear the line.
    EXPECT_EQ(more[0], (std::vector<float>{5, 6, 7}));
    d.set(2'000'000, 2);
    // A longer delay than the line allows is held at the limit, and the new size restarts the
    // position at 0.
    EXPECT_EQ(d.delay, DelayLine::kMaxDelay);
    EXPECT_EQ(d.pos, 0u);
}

}  // namespace
}  // namespace quorvane::mix
