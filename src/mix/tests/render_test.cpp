// The block renderer: block length and jumps, the pool against the calling
// thread, delay compensation, sends and routes, master faders and the click,
// the output copy, and no allocation once warm.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cfenv>
#include <chrono>
#include <xmmintrin.h>
#include <limits>
#include <set>
#include <stdexcept>
#include <thread>

#include <oneapi/tbb/global_control.h>

#include "mix/offline.h"
#include "mix/render_pool.h"
#include "mix/strip.h"
#include "scene.h"
#include "support/alloc_counter.h"
#include "support/patience.h"

namespace quorvane::mix {
namespace {

using model::AutoParam;
using model::ChannelFormat;
using model::Route;
using model::TrackKind;
using test::add_track;
using test::AudioThreadScope;
using test::kImpulse;
using test::kImpulseAt;
using test::kNoise;
using test::kOnes;
using test::peak_at;
using test::peak_of;
using test::Probe;
using test::render_blocks;
using test::Scene;

model::SendSlot send_to(model::BusId bus, float level_db = 0.0f, bool pre_fader = false) {
    model::SendSlot send;
    send.target = Route::Bus{bus};
    send.level_db = level_db;
    send.pre_fader = pre_fader;
    return send;
}

// MXCSR without its exception flags.
constexpr unsigned kModeBits = ~0x3Fu;

// Strips of one block that wait for each other: each one, once processed,
// waits until strips of the block have run on two threads, so a worker takes
// part however late the machine lets it wake. A pool that never shares gives
// up once, after the tests' patience, for the whole block.
struct Meeting {
    std::atomic<std::thread::id> first{};
    std::atomic<bool> met{false};
    void reset() {
        first = std::thread::id{};
        met = false;
    }
    void arrive() {
        std::thread::id none{};
        if (!first.compare_exchange_strong(none, std::this_thread::get_id()) && none != std::this_thread::get_id())
            met = true;
        const auto until = std::chrono::steady_clock::now() + quorvane::test::kPatience;
        while (!met.load()) {
            if (std::chrono::steady_clock::now() > until) met = true;
            _mm_pause();
        }
    }
};

// Records the thread that processed it and whether that thread counted as the
// audio thread; busy for a while so that idle workers take other strips, and
// with a meeting, waits for a strip on another thread.
class Spy final : public dsp::Plugin {
public:
    const dsp::PluginInfo& info() const override {
        static const dsp::PluginInfo kInfo{.id = "clap:spy", .name = "Spy", .short_name = "Spy", .params = {}};
        return kInfo;
    }
    void do_prepare(float, std::size_t, std::size_t) override {}
    void reset() override {}
    bool set_param(std::string_view, float) override { return false; }
    std::optional<float> param(std::string_view) const override { return std::nullopt; }
    void do_process(dsp::Buffers, std::size_t) override {
        thread = std::this_thread::get_id();
        flagged = log::is_audio_thread();
        csr = _mm_getcsr() & kModeBits;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(4);
        while (std::chrono::steady_clock::now() < until) {
        }
        if (meeting != nullptr) meeting->arrive();
        if (fail) throw std::runtime_error("spy failed");
    }

    Meeting* meeting = nullptr;
    std::thread::id thread;
    bool flagged = false;
    unsigned csr = 0;  // rounding, flush-to-zero and denormal modes
    bool fail = false;
};

// A live engine whose source tracks each carry a spy; with `meet`, the
// spies of each block wait for each other on two threads.
struct SpyRig {
    Scene scene;
    MixEngine e{512, 48000.0f};
    std::vector<Spy*> spies;
    Meeting meeting;
    bool meet = false;

    explicit SpyRig(std::size_t tracks, bool meet_ = false) : meet(meet_) {
        e.live = true;
        std::vector<PreparedInstance> prepared;
        for (std::size_t i = 0; i < tracks; ++i) {
            const auto t = scene.audio(kNoise);
            scene.insert(t, 0, "clap:spy");
            auto spy = std::make_unique<Spy>();
            if (meet) spy->meeting = &meeting;
            spies.push_back(spy.get());
            prepared.push_back(PreparedInstance{"clap:spy", std::move(spy), scene[t].id, 0, 2});
        }
        e.adopt(std::move(prepared));
    }
    void render(std::int64_t pos = 0) {
        meeting.reset();
        Channels out(2, Buffer(512));
        const ChannelViews v(out);
        e.render(scene.s, pos, 512, v.buffers());
    }
    std::set<std::thread::id> threads() const {
        std::set<std::thread::id> ids;
        for (const Spy* s : spies) ids.insert(s->thread);
        return ids;
    }
    bool all_flagged(bool on) const {
        return std::all_of(spies.begin(), spies.end(), [&](const Spy* s) { return s->flagged == on; });
    }
};

// A hosted processor's side of a stopped transport: the values it was sent,
// and how often it was served or processed.
class Keeper final : public dsp::Plugin {
public:
    const dsp::PluginInfo& info() const override {
        static const std::vector<dsp::ParamInfo> kParams{{.id = "g", .name = "G", .min = 0.0f, .max = 2.0f,
                                                          .default_value = 0.0f, .unit = dsp::Unit::None,
                                                          .taper = dsp::Taper::Linear, .choices = {}}};
        static const dsp::PluginInfo kInfo{.id = "clap:keeper", .name = "Keeper", .short_name = "Keeper",
                                           .params = kParams};
        return kInfo;
    }
    void do_prepare(float, std::size_t, std::size_t) override {}
    void reset() override {}
    bool set_param(std::string_view, float value) override {
        if (sent_count < sent.size()) sent[sent_count++] = value;
        return true;
    }
    std::optional<float> param(std::string_view) const override { return std::nullopt; }
    void do_process(dsp::Buffers, std::size_t) override { ++processed; }
    void serve_stopped() override { ++served; }

    std::array<float, 8> sent{};
    std::size_t sent_count = 0;
    int served = 0;
    int processed = 0;
};

// Stopped, nothing renders, yet each insert (and instrument) is handed the
// session's values that changed and is served, without allocating.
TEST(Render, StoppedServingHandsChangedValuesToInsertsAndAllocatesNothing) {
    Scene scene;
    const auto t = scene.audio(kNoise);
    scene.insert(t, 0, "clap:keeper", {{"g", 0.5f}});
    MixEngine e{512, 48000.0f};
    e.live = true;
    auto keeper = std::make_unique<Keeper>();
    Keeper* k = keeper.get();
    std::vector<PreparedInstance> prepared;
    prepared.push_back(PreparedInstance{"clap:keeper", std::move(keeper), scene[t].id, 0, 2});
    e.adopt(std::move(prepared));
    e.ensure_synced(scene.s);
    // As the player builds it on the GUI thread: sized, and the values sent.
    e.prepare_live(scene.s, 0);
    ASSERT_EQ(k->sent_count, 1u);
    EXPECT_EQ(k->sent[0], 0.5f);

    const std::size_t before = quorvane::test::allocations_on_this_thread();
    e.serve_stopped(scene.s, 0);
    e.serve_stopped(scene.s, 0);  // nothing changed: nothing sent again
    EXPECT_EQ(quorvane::test::allocations_on_this_thread(), before);
    EXPECT_EQ(k->sent_count, 1u);
    EXPECT_EQ(k->served, 2);
    EXPECT_EQ(k->processed, 0);

    scene[t].mixer.inserts[0]->params.mut()["g"] = 1.25f;
    e.ensure_synced(scene.s);
    e.serve_stopped(scene.s, 0);
    EXPECT_EQ(k->sent_count, 2u);
    EXPECT_EQ(k->sent[1], 1.25f);
    EXPECT_EQ(k->served, 3);
    EXPECT_EQ(k->processed, 0);
}

TEST(Render, ThreeSourceStripsStayOnTheCallingThreadFourGoToThePool) {
    SpyRig three(3);
    three.render();
    EXPECT_EQ(three.threads(), std::set<std::thread::id>{std::this_thread::get_id()});

    SpyRig eight(8, true);
    eight.render();
    EXPECT_GT(eight.threads().size(), 1u);
}

TEST(Render, JobsCarryTheCallersAudioThreadFlagAndGiveTheirOwnBack) {
    SpyRig r(8);
    {
        AudioThreadScope audio;
        r.render(0);
        EXPECT_TRUE(r.all_flagged(true));
    }
    // Workers that ran flagged jobs are unflagged again.
    r.render(512);
    EXPECT_TRUE(r.all_flagged(false));
    // Also when a job throws.
    r.spies[5]->fail = true;
    {
        AudioThreadScope audio;
        EXPECT_THROW(r.render(1024), std::runtime_error);
        EXPECT_TRUE(log::is_audio_thread());
    }
    r.spies[5]->fail = false;
    for (int i = 0; i < 4; ++i) {
        r.render(1536 + 512 * i);
        EXPECT_TRUE(r.all_flagged(false)) << i;
    }
}

TEST(Render, JobsRunInTheCallersFloatingPointModes) {
    SpyRig r(8, true);
    const int rounding = std::fegetround();
    std::fesetround(FE_TOWARDZERO);
    const unsigned caller = _mm_getcsr() & kModeBits;
    r.render();
    std::fesetround(rounding);
    EXPECT_GT(r.threads().size(), 1u);
    for (const Spy* s : r.spies) EXPECT_EQ(s->csr, caller);
    // Back in the default modes, the workers follow again: nothing stays set.
    r.render(512);
    for (const Spy* s : r.spies) EXPECT_EQ(s->csr, _mm_getcsr() & kModeBits);
}

// Eight noise tracks through real processors, sends to an aux with a reverb,
// pans, automation and a lookahead compressor: enough to make any difference
// in order or threading show.
Scene busy_scene(std::size_t tracks) {
    Scene sc;
    const auto fx = sc.s.add_bus("FX", ChannelFormat::Stereo);
    for (std::size_t i = 0; i < tracks; ++i) {
        const auto t = sc.audio(kNoise, i % 3 == 0 ? ChannelFormat::Mono : ChannelFormat::Stereo);
        sc.insert(t, 0, "eq_7band", {{"low_mid_gain", 6.0f + static_cast<float>(i)}, {"high_shelf_gain", -4.0f}});
        sc.insert(t, 1, "compressor", {{"threshold", -30.0f}, {"ratio", 4.0f}, {"lookahead", static_cast<float>(i % 3)}});
        if (i % 2 == 0) sc.insert(t, 2, "mod_delay");
        auto& mx = sc[t].mixer;
        mx.volume_db = -3.0f * static_cast<float>(i % 4);
        if (mx.pan.size() == 1) mx.pan[0] = 0.25f * static_cast<float>(i % 5) - 0.5f;
        mx.sends[0] = send_to(fx, -6.0f, i % 2 == 1);
        auto& lane = sc[t].lane_mut(AutoParam::Volume{});
        lane.points.mut() = {{0, -10.0f}, {6000, 0.0f}};
    }
    const auto aux = add_track(sc.s, TrackKind::Aux, ChannelFormat::Stereo);
    sc[aux].mixer.input = Route::Bus{fx};
    sc.insert(aux, 0, "room_reverb");
    return sc;
}

Channels render_busy(const model::Session& s, std::size_t frames = 8192) {
    MixEngine e(512, 48000.0f);
    return render_blocks(e, s, 0, frames, 512);
}

TEST(Render, PoolAndCallingThreadGiveTheSameSamplesEveryRun) {
    const Scene sc = busy_scene(8);
    const Channels parallel = render_busy(sc.s);
    ASSERT_GT(peak_of(parallel[0]), 0.01f);
    EXPECT_EQ(render_busy(sc.s), parallel);
    {
        tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
        EXPECT_EQ(render_busy(sc.s), parallel);
    }
    EXPECT_EQ(render_busy(sc.s), parallel);
}

// The live pool against the rendering thread alone, on a session with a bus,
// pre- and post-fader sends and an aux: the same samples with no worker, one
// and many. A slow pass-through insert on every source strip keeps the
// rendering thread busy long enough for the workers to take strips.
TEST(Render, LivePoolGivesTheSamplesOfTheRenderingThreadAloneWithAnyWorkerCount) {
    Scene sc = busy_scene(8);
    for (std::size_t t = 0; t < sc.s.tracks.size(); ++t) {
        if (sc[t].kind == TrackKind::Audio) sc.insert(t, 3, "clap:spy");
    }
    constexpr std::size_t kBlocks = 12;
    const auto render_on = [&](RenderPool& pool, std::size_t& by_workers) {
        MixEngine e(512, 48000.0f);
        e.live = true;
        e.pool = &pool;
        // With workers, the first block waits until one of them took a strip.
        Meeting meeting;
        std::vector<PreparedInstance> spies;
        for (const auto& spec : instance_specs(sc.s)) {
            auto spy = std::make_unique<Spy>();
            if (pool.workers() > 0) spy->meeting = &meeting;
            spies.push_back({spec.id, std::move(spy), spec.track, spec.slot, spec.channels});
        }
        e.adopt(std::move(spies));
        Channels out(2, Buffer(kBlocks * 512, 0.0f));
        Channels block(2, Buffer(512, 0.0f));
        const ChannelViews views(block);
        for (std::size_t k = 0; k < kBlocks; ++k) {
            e.render(sc.s, static_cast<std::int64_t>(k * 512), 512, views.buffers());
            for (std::size_t c = 0; c < 2; ++c) std::copy_n(block[c].begin(), 512, out[c].begin() + static_cast<std::ptrdiff_t>(k * 512));
            by_workers += pool.times().items - pool.times().own_items;
        }
        return out;
    };
    RenderPool alone(0);
    std::size_t none = 0;
    const Channels reference = render_on(alone, none);
    ASSERT_GT(peak_of(reference[0]), 0.01f);
    EXPECT_EQ(none, 0u);
    for (const std::size_t workers : {std::size_t{1}, std::size_t{7}}) {
        RenderPool pool(workers);
        std::size_t by_workers = 0;
        EXPECT_EQ(render_on(pool, by_workers), reference) << workers << " workers";
        EXPECT_GT(by_workers, 0u) << workers << " workers";
    }
}

// render_range lets strips run spans of blocks ahead of the mix: its samples
// must be those of rendering block by block, past the span boundaries and the
// short last block, on the pool and on the calling thread alone.
TEST(Render, RangeRenderEqualsBlockByBlockOnThePoolAndAlone) {
    const Scene sc = busy_scene(8);
    const auto fx = sc.s.busses.front().id;
    constexpr std::size_t kTotal = 20 * 1024 + 300;
    MixEngine e(1024, 48000.0f);
    Channels blocks(2, Buffer(kTotal, 0.0f));
    Channels bus(2, Buffer(kTotal, 0.0f));
    Channels scratch(2, Buffer(1024, 0.0f));
    for (std::size_t done = 0; done < kTotal; done += 1024) {
        const std::size_t n = std::min<std::size_t>(1024, kTotal - done);
        const ChannelViews views(scratch);
        e.render(sc.s, static_cast<std::int64_t>(done), n, views.buffers());
        for (std::size_t c = 0; c < 2; ++c) {
            std::copy_n(scratch[c].begin(), n, blocks[c].begin() + static_cast<std::ptrdiff_t>(done));
            std::copy_n(e.buses.find(fx)->bufs[c].begin(), n, bus[c].begin() + static_cast<std::ptrdiff_t>(done));
        }
    }
    const std::size_t mix_latency = e.latency, bus_latency = e.source_latency;
    ASSERT_GT(mix_latency, 0u);
    ASSERT_GT(bus_latency, 0u);
    ASSERT_GT(peak_of(bus[0]), 0.01f);
    const auto tail = [](const Channels& all, std::size_t from) {
        Channels out;
        for (const auto& c : all) out.emplace_back(c.begin() + static_cast<std::ptrdiff_t>(from), c.end());
        return out;
    };
    const auto end_mix = static_cast<std::int64_t>(kTotal - mix_latency);
    const auto end_bus = static_cast<std::int64_t>(kTotal - bus_latency);
    const Channels ranged = render_range(sc.s, 0, end_mix, 1024);
    EXPECT_EQ(ranged, tail(blocks, mix_latency));
    EXPECT_EQ(render_bus(sc.s, fx, 0, end_bus, 1024), tail(bus, bus_latency));
    {
        tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
        EXPECT_EQ(render_range(sc.s, 0, end_mix, 1024), ranged);
        EXPECT_EQ(render_bus(sc.s, fx, 0, end_bus, 1024), tail(bus, bus_latency));
    }
    EXPECT_EQ(render_range(sc.s, 0, end_mix, 1024), ranged);

    // A live engine renders each block as it comes: the same samples again.
    MixEngine live(1024, 48000.0f);
    live.live = true;
    Channels got(2, Buffer(kTotal, 0.0f));
    const ChannelViews views(scratch);
    live.render_ahead(sc.s, 0, kTotal, views.buffers(), [&](std::uint64_t done, std::size_t n) {
        for (std::size_t c = 0; c < 2; ++c)
            std::copy_n(scratch[c].begin(), n, got[c].begin() + static_cast<std::ptrdiff_t>(done));
    });
    EXPECT_EQ(got, blocks);
}

TEST(Render, ThreeTracksEqualThemWithAFourthSilentOne) {
    Scene three = busy_scene(3);
    const Channels serial = render_busy(three.s);
    (void)three.audio(model::SourceId{999});  // no such source: silent
    three[three.s.tracks.size() - 1].mixer.volume_db = 6.0f;
    EXPECT_EQ(render_busy(three.s), serial);
}

TEST(Render, CapsTheBlockAndSilencesExtraOutputsAndNonFiniteSamples) {
    Scene sc;
    const auto t = sc.audio(kOnes);
    MixEngine e(256, 48000.0f);
    Channels out(3, Buffer(400, 7.0f));
    const ChannelViews v(out);
    e.render(sc.s, 100, 400, v.buffers());
    EXPECT_EQ(e.next_pos, 356);
    const float left = out[0][0];
    EXPECT_NEAR(left, 1.0f, 1e-6f);  // stereo pan (-1, +1) at -3 dB law is unity on each side
    for (std::size_t k = 0; k < 256; ++k) {
        ASSERT_EQ(out[0][k], left) << k;
        ASSERT_EQ(out[2][k], 0.0f) << k;
    }
    EXPECT_EQ(out[0][256], 7.0f);  // beyond the block: untouched
    EXPECT_EQ(out[2][256], 7.0f);
    EXPECT_EQ(e.master_meter.left, left);

    // A processor putting out infinities: the output gets 0, the meters skip them.
    e.live = true;
    Probe* p = nullptr;
    sc.insert(t, 0, "clap:probe", {{"offset", std::numeric_limits<float>::infinity()}});
    std::vector<PreparedInstance> prepared;
    prepared.push_back(test::prepared_probe(sc[t].id, 0, 2, "clap:probe", &p));
    e.adopt(std::move(prepared));
    e.render(sc.s, 356, 256, v.buffers());
    EXPECT_EQ(out[0][0], 0.0f);
    EXPECT_EQ(out[1][100], 0.0f);
    EXPECT_EQ(e.master_meter.left, 0.0f);
}

TEST(Render, OnlyAJumpSendsAllNotesOff) {
    Scene sc;
    const auto i = add_track(sc.s, TrackKind::Instrument, ChannelFormat::Stereo);
    sc[i].instrument = model::Insert::make("clap:probe");
    MixEngine e(512, 48000.0f);
    e.live = true;
    Probe* inst = nullptr;
    std::vector<PreparedInstance> prepared;
    prepared.push_back(test::prepared_probe(sc[i].id, INSTRUMENT_SLOT, 2, "clap:probe", &inst));
    e.adopt(std::move(prepared));
    Channels out(2, Buffer(512));
    const ChannelViews v(out);
    e.render(sc.s, 0, 512, v.buffers());
    e.render(sc.s, 512, 300, v.buffers());
    e.render(sc.s, 812, 512, v.buffers());
    EXPECT_EQ(inst->notes_off_all, 0);
    e.strips[i].held = {60, 64};
    e.render(sc.s, 48000, 512, v.buffers());
    EXPECT_EQ(inst->notes_off_all, 1);
    EXPECT_TRUE(e.strips[i].held.empty());
}

// Latency reported by probes (which do not delay): the delays the engine adds
// show directly. Track X (mono, hard left) has no latency and sends to an aux,
// Y (mono, hard right) reports 256 samples; the aux reports 100.
struct LatencyRig {
    Scene sc;
    MixEngine e{512, 48000.0f};
    std::size_t x, y, aux;

    LatencyRig() {
        e.live = true;
        x = sc.audio(kImpulse, ChannelFormat::Mono);
        y = sc.audio(kImpulse, ChannelFormat::Mono);
        sc[x].mixer.pan = {-1.0f};
        sc[y].mixer.pan = {1.0f};
        sc.insert(y, 3, "clap:probe");
        const auto fx = sc.s.add_bus("FX", ChannelFormat::Stereo);
        sc[x].mixer.sends[0] = send_to(fx);
        aux = add_track(sc.s, TrackKind::Aux, ChannelFormat::Stereo);
        sc[aux].mixer.input = Route::Bus{fx};
        sc.insert(aux, 0, "clap:probe");
        Probe* py = nullptr;
        Probe* pa = nullptr;
        std::vector<PreparedInstance> prepared;
        prepared.push_back(test::prepared_probe(sc[y].id, 3, 1, "clap:probe", &py));
        prepared.push_back(test::prepared_probe(sc[aux].id, 0, 2, "clap:probe", &pa));
        py->latency_samples = 256;
        pa->latency_samples = 100;
        e.adopt(std::move(prepared));
    }
};

TEST(Render, DelayCompensationAlignsSourcesAndAddsTheAuxStageOnTheMainPath) {
    LatencyRig r;
    const Channels out = render_blocks(r.e, r.sc.s, 0, 4096, 512);
    EXPECT_EQ(r.e.latency, 356u);
    EXPECT_EQ(r.e.source_latency, 256u);
    const float centre = std::pow(10.0f, -3.0f / 20.0f);  // the mono send, centred at the -3 dB law
    // X straight to main: delayed by V - 0 + U.
    EXPECT_EQ(peak_at(out[0]), static_cast<std::size_t>(kImpulseAt + 256 + 100));
    // X's send sees the V-aligned signal; the aux adds no delay of its own (U - 100).
    EXPECT_NEAR(out[0][kImpulseAt + 256], centre, 1e-6f);
    EXPECT_NEAR(out[1][kImpulseAt + 256], centre, 1e-6f);
    // Y: delayed by V - 256 + U.
    EXPECT_EQ(peak_at(out[1]), static_cast<std::size_t>(kImpulseAt + 100));
    EXPECT_EQ(std::count_if(out[1].begin(), out[1].end(), [](float v) { return v != 0.0f; }), 2);

    LatencyRig off;
    off.sc.s.edit.delay_compensation = false;
    const Channels raw = render_blocks(off.e, off.sc.s, 0, 4096, 512);
    EXPECT_EQ(off.e.latency, 0u);
    EXPECT_EQ(off.e.source_latency, 0u);
    for (const auto& ch : raw) {
        EXPECT_EQ(peak_at(ch), static_cast<std::size_t>(kImpulseAt));
        EXPECT_EQ(std::count_if(ch.begin(), ch.end(), [](float v) { return v != 0.0f; }), 1);
    }
}

TEST(Render, SendsAddOnlyWhenTheStripPlaysTheSendIsOnAndTheBusExists) {
    struct Case {
        const char* name;
        std::function<void(model::Track&)> change;
        bool reaches_bus;
    };
    const model::BusId missing{424242};
    const std::vector<Case> cases = {
        {"plain post-fader send", [](model::Track&) {}, true},
        {"muted strip", [](model::Track& t) { t.mixer.mute = true; }, false},
        {"muted strip, pre-fader send", [](model::Track& t) { t.mixer.mute = true; t.mixer.sends[2]->pre_fader = true; }, false},
        {"fader at -144, pre-fader send", [](model::Track& t) { t.mixer.volume_db = -144.0f; t.mixer.sends[2]->pre_fader = true; }, true},
        {"fader at -144, post-fader send", [](model::Track& t) { t.mixer.volume_db = -144.0f; }, false},
        {"send at -144", [](model::Track& t) { t.mixer.sends[2]->level_db = -144.0f; }, false},
        {"send level NaN", [](model::Track& t) { t.mixer.sends[2]->level_db = std::nanf(""); }, false},
        {"muted send", [](model::Track& t) { t.mixer.sends[2]->mute = true; }, false},
        {"send to a missing bus", [&](model::Track& t) { t.mixer.sends[2]->target = Route::Bus{missing}; }, false},
        {"send level lane at -144",
         [](model::Track& t) { t.lane_mut(AutoParam::SendLevel{2}).points.mut() = {{0, -144.0f}}; }, false},
        {"send level lane ignored with automation off",
         [](model::Track& t) {
             t.lane_mut(AutoParam::SendLevel{2}).points.mut() = {{0, -144.0f}};
             t.mixer.automation_mode = model::AutomationMode::Off;
         },
         true},
    };
    for (const auto& c : cases) {
        Scene sc;
        const auto bus = sc.s.add_bus("FX", ChannelFormat::Stereo);
        const auto t = sc.audio(kOnes);
        sc[t].mixer.output = Route::None{};
        sc[t].mixer.sends[2] = send_to(bus, -6.0f);
        c.change(sc[t]);
        MixEngine e(128, 48000.0f);
        (void)render_blocks(e, sc.s, 0, 128, 128);
        const float sent = e.buses.find(bus)->bufs[1][64];
        if (c.reaches_bus) EXPECT_NEAR(sent, std::pow(10.0f, -6.0f / 20.0f), 1e-6f) << c.name;
        else EXPECT_EQ(sent, 0.0f) << c.name;
        EXPECT_NE(e.meter(sc[t].id), nullptr) << c.name;  // metered either way
    }
}

TEST(Render, HardwareRoutedTrackIsMeteredButNotInTheMix) {
    Scene sc;
    const auto t = sc.audio(kOnes);
    sc[t].mixer.output = Route::Hardware{"Out 3-4"};
    MixEngine e(128, 48000.0f);
    const Channels out = render_blocks(e, sc.s, 0, 128, 128);
    EXPECT_EQ(peak_of(out[0]), 0.0f);
    ASSERT_NE(e.meter(sc[t].id), nullptr);
    EXPECT_NEAR(e.meter(sc[t].id)->left, 1.0f, 1e-6f);
}

TEST(Render, AuxSumsTheBusAfterTheSourcesAndRoutesToMain) {
    Scene sc;
    const auto bus = sc.s.add_bus("Grp", ChannelFormat::Stereo);
    const auto a = sc.audio(kOnes);
    const auto b = sc.audio(kOnes);
    sc[a].mixer.output = Route::Bus{bus};
    sc[b].mixer.output = Route::Bus{bus};
    const auto aux = add_track(sc.s, TrackKind::Aux, ChannelFormat::Stereo);
    sc[aux].mixer.input = Route::Bus{bus};
    sc[aux].mixer.volume_db = -6.0f;
    MixEngine e(128, 48000.0f);
    const Channels out = render_blocks(e, sc.s, 0, 128, 128);
    EXPECT_NEAR(out[0][10], 2.0f * std::pow(10.0f, -6.0f / 20.0f), 1e-5f);
    // Inactive, the aux passes nothing and keeps its last meter.
    const float before = e.meter(sc[aux].id)->left;
    sc[aux].inactive = true;
    const Channels quiet = render_blocks(e, sc.s, 128, 128, 128);
    EXPECT_EQ(peak_of(quiet[0]), 0.0f);
    EXPECT_EQ(e.meter(sc[aux].id)->left, before);
}

TEST(Render, MasterFaderScalesTheMixAndTheClipSoundsAfterIt) {
    Scene sc;
    (void)sc.audio(kOnes);
    const auto master = add_track(sc.s, TrackKind::Master, ChannelFormat::Stereo);
    sc[master].mixer.volume_db = -6.0f;
    MixEngine e(512, 48000.0f);
    Channels out = render_blocks(e, sc.s, 0, 512, 512);
    EXPECT_NEAR(out[1][100], std::pow(10.0f, -6.0f / 20.0f), 1e-6f);
    EXPECT_NEAR(e.meter(sc[master].id)->right, std::pow(10.0f, -6.0f / 20.0f), 1e-6f);

    // A ramp from the Volume lane: pos and pos + n.
    sc[master].lane_mut(AutoParam::Volume{}).points.mut() = {{512, 0.0f}, {1024, -144.0f}};
    out = render_blocks(e, sc.s, 512, 512, 512);
    EXPECT_NEAR(out[0][0], 1.0f, 1e-6f);
    EXPECT_NEAR(out[0][256], 0.5f, 1e-6f);  // gains ramp linearly between 1 and 0
    sc[master].automation.clear();

    sc[master].mixer.volume_db = -144.0f;
    sc.s.edit.click = true;
    out = render_blocks(e, sc.s, 0, 512, 512);
    EXPECT_EQ(peak_of(out[0]), 0.0f);  // offline: no click
    e.click_enabled = true;
    out = render_blocks(e, sc.s, 0, 512, 512);
    EXPECT_GT(peak_of(out[0]), 0.05f);  // the click on beat 1
    EXPECT_EQ(out[0], out[1]);
    e.stopped = true;
    EXPECT_EQ(peak_of(render_blocks(e, sc.s, 0, 512, 512)[0]), 0.0f);
    e.stopped = false;
    sc.s.edit.set_flag("click.only_during_record", true);
    EXPECT_EQ(peak_of(render_blocks(e, sc.s, 0, 512, 512)[0]), 0.0f);
    e.recording = true;
    EXPECT_GT(peak_of(render_blocks(e, sc.s, 0, 512, 512)[0]), 0.05f);
    sc.s.edit.click = false;
    EXPECT_EQ(peak_of(render_blocks(e, sc.s, 0, 512, 512)[0]), 0.0f);
}

// After warm-up a live render of eight tracks on the pool, with parameter
// changes and automation, allocates and frees nothing on any flagged thread.
TEST(Render, SteadyStateAllocatesNothingOnFlaggedThreads) {
    Scene base = busy_scene(8);
    // Automation on a processor parameter and on pan and a send level too.
    base[0].lane_mut(AutoParam::Plugin{0, "mid_gain"}).points.mut() = {{0, -6.0f}, {20000, 6.0f}};
    base[1].lane_mut(AutoParam::Pan{0}).points.mut() = {{0, -1.0f}, {20000, 1.0f}};
    base[2].lane_mut(AutoParam::SendLevel{0}).points.mut() = {{0, -20.0f}, {20000, 0.0f}};
    // Snapshots that differ in parameter values only, made before counting.
    std::vector<model::Session> snapshots;
    for (int k = 0; k < 4; ++k) {
        Scene sc = base;
        for (std::size_t t = 0; t < 8; ++t) {
            sc.s.tracks.mut(t).mut().mixer.inserts[1]->params.mut()["threshold"] = -30.0f + 3.0f * static_cast<float>(k);
            sc.s.tracks.mut(t).mut().mixer.volume_db = -1.0f * static_cast<float>(k);
            sc.s.tracks.mut(t).mut().mixer.sends[0]->level_db = -6.0f - static_cast<float>(k);
        }
        snapshots.push_back(sc.s);
    }
    MixEngine e(512, 48000.0f);
    e.live = true;
    e.click_enabled = true;
    snapshots[0].edit.click = true;
    Channels out(2, Buffer(512));
    const ChannelViews v(out);
    std::int64_t pos = 0;
    const auto block = [&](std::size_t k) {
        e.render(snapshots[k % snapshots.size()], pos, 512, v.buffers());
        pos += 512;
    };
    for (std::size_t k = 0; k < 16; ++k) block(k);
    // Snapshots replacing each other retire the tracks the engine held; the
    // player takes the list after every block, leaving room in its place.
    e.retired_memory.clear();
    e.retired_memory.reserve(4096);

    quorvane::test::count_flagged_threads(&log::is_audio_thread);
    const std::size_t a0 = quorvane::test::allocations_on_flagged_threads();
    const std::size_t f0 = quorvane::test::frees_on_flagged_threads();
    {
        AudioThreadScope audio;
        for (std::size_t k = 0; k < 40; ++k) block(k);
    }
    const std::size_t allocated = quorvane::test::allocations_on_flagged_threads() - a0;
    const std::size_t freed = quorvane::test::frees_on_flagged_threads() - f0;
    quorvane::test::count_flagged_threads(nullptr);
    EXPECT_EQ(allocated, 0u);
    EXPECT_EQ(freed, 0u);
    EXPECT_GT(peak_of(out[0]), 0.0f);

    // The counter does see allocations on the flagged jobs: a check that cannot fail is no check.
    quorvane::test::count_flagged_threads(&log::is_audio_thread);
    const std::size_t a1 = quorvane::test::allocations_on_flagged_threads();
    {
        AudioThreadScope audio;
        MixEngine fresh(512, 48000.0f);
        fresh.render(snapshots[0], 0, 512, v.buffers());
    }
    EXPECT_GT(quorvane::test::allocations_on_flagged_threads(), a1);
    quorvane::test::count_flagged_threads(nullptr);
}

// What the player makes on the GUI thread for a snapshot: the processors of
// the given tracks' slots, in adopt's order.
std::vector<PreparedInstance> made_for(const model::Session& s, const std::vector<model::TrackId>& tracks) {
    std::vector<PreparedInstance> out;
    for (auto& spec : instance_specs(s, true)) {
        if (std::find(tracks.begin(), tracks.end(), spec.track) == tracks.end()) continue;
        auto p = create_instance(spec.id, std::nullopt, 512, spec.channels, 48000.0f);
        if (p) out.push_back({spec.id, std::move(p), spec.track, spec.slot, spec.channels});
    }
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        return std::pair(a.track, a.slot) < std::pair(b.track, b.slot);
    });
    return out;
}

// An engine built ahead for a new structure (a track added whose lookahead
// raises the latency), taking over a running one, plays on sample for sample
// as an engine synchronised in place does; taking over and its blocks
// allocate and free nothing on the audio thread, and processors move over.
TEST(Render, AnEngineBuiltAheadTakesOverAndPlaysOnLikeOneSynchronisedInPlace) {
    Scene sc = busy_scene(6);
    const auto s0 = std::make_shared<const model::Session>(sc.s);
    const auto added = sc.audio(kOnes);
    sc.insert(added, 0, "compressor", {{"threshold", -30.0f}, {"lookahead", 5.0f}});
    sc.insert(added, 1, "mod_delay");
    const auto s1 = std::make_shared<const model::Session>(sc.s);
    std::vector<model::TrackId> all_ids;
    for (const auto& t : s0->tracks) all_ids.push_back(t->id);
    constexpr std::size_t kBefore = 5 * 512, kAfter = 20 * 512;

    MixEngine ref(512, 48000.0f);
    const Channels ref_before = render_blocks(ref, *s0, 0, kBefore, 512);
    const std::uint64_t latency_before = ref.latency;
    const Channels ref_after = render_blocks(ref, *s1, kBefore, kAfter, 512);
    ASSERT_GT(ref.latency, latency_before);  // the delay lines had to grow
    ASSERT_GT(peak_of(ref_after[0]), 0.01f);

    MixEngine old(512, 48000.0f);
    old.live = old.prepared_only = true;
    old.adopt(made_for(*s0, all_ids));
    old.ensure_synced(s0);
    EXPECT_EQ(render_blocks(old, *s0, 0, kBefore, 512), ref_before);
    const std::size_t aux = 6;
    ASSERT_EQ(s0->tracks[aux]->kind, TrackKind::Aux);
    const dsp::Plugin* reverb = old.strips[aux].inserts[0]->plugin.get();

    // On the GUI thread: only the new track's processors are made.
    MixEngine next(512, 48000.0f);
    next.live = next.prepared_only = true;
    next.adopt(made_for(*s1, {s1->tracks[added]->id}));
    next.ensure_synced(s1);
    EXPECT_FALSE(next.strips[aux].inserts[0]);  // left for the running engine's
    next.prepare_live(*s1, old.latency);
    next.retired.clear();
    next.retired_memory.clear();

    Channels got(2, Buffer(kAfter, 0.0f));
    Channels scratch(2, Buffer(512, 0.0f));
    const ChannelViews views(scratch);
    quorvane::test::count_flagged_threads(&log::is_audio_thread);
    const std::size_t a0 = quorvane::test::allocations_on_flagged_threads();
    const std::size_t f0 = quorvane::test::frees_on_flagged_threads();
    {
        AudioThreadScope audio;
        next.take_over(old);
        for (std::size_t done = 0; done < kAfter; done += 512) {
            next.render(s1, static_cast<std::int64_t>(kBefore + done), 512, views.buffers());
            for (std::size_t c = 0; c < 2; ++c) std::copy_n(scratch[c].begin(), 512, got[c].begin() + static_cast<std::ptrdiff_t>(done));
            // What the player hands to the GUI thread after each block.
            next.retired_memory.clear();
        }
    }
    const std::size_t allocated = quorvane::test::allocations_on_flagged_threads() - a0;
    const std::size_t freed = quorvane::test::frees_on_flagged_threads() - f0;
    quorvane::test::count_flagged_threads(nullptr);
    EXPECT_EQ(allocated, 0u);
    EXPECT_EQ(freed, 0u);
    ASSERT_TRUE(next.strips[aux].inserts[0]);
    EXPECT_EQ(next.strips[aux].inserts[0]->plugin.get(), reverb);
    EXPECT_EQ(next.latency, ref.latency);
    EXPECT_EQ(got, ref_after);
}

}  // namespace
}  // namespace quorvane::mix
