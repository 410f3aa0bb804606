// Offline renders: the main mix with its latency taken out, a bus, and a
// track up to its fader.
#include <gtest/gtest.h>

#include <cmath>

#include "mix/offline.h"
#include "scene.h"

namespace quorvane::mix {
namespace {

using model::AutoParam;
using model::ChannelFormat;
using model::Route;
using model::TrackKind;
using test::add_track;
using test::kImpulse;
using test::kImpulseAt;
using test::kNoise;
using test::kOnes;
using test::peak_at;
using test::peak_of;
using test::render_blocks;
using test::Scene;

// 5 ms of lookahead at 48 kHz: 240 samples; ratio 1 leaves the level alone.
void transparent_compressor(Scene& sc, std::size_t t, float lookahead_ms = 5.0f) {
    sc.insert(t, 0, "compressor", {{"ratio", 1.0f}, {"threshold", 0.0f}, {"lookahead", lookahead_ms}});
}

// The latency one block of the session reports.
std::pair<std::uint64_t, std::uint64_t> latencies(const model::Session& s) {
    MixEngine e(1024, 48000.0f);
    (void)render_blocks(e, s, 0, 1024, 1024);
    return {e.latency, e.source_latency};
}

Channels sum(const Channels& a, const Channels& b) {
    Channels out = a;
    for (std::size_t c = 0; c < out.size(); ++c) {
        for (std::size_t k = 0; k < out[c].size(); ++k) out[c][k] += b[c][k];
    }
    return out;
}

enum Path { kPlain, kCompressor, kPitch };

// One impulse track through nothing, the lookahead compressor or the pitch shifter.
void add_path(Scene& sc, Path p) {
    const auto t = sc.audio(kImpulse);
    if (p == kCompressor) transparent_compressor(sc, t);
    if (p == kPitch) sc.insert(t, 0, "pitch_shifter");
}

TEST(RenderRange, RealLatencyIsTakenOutAndEveryPathArrivesAligned) {
    Scene all;
    for (Path p : {kPlain, kCompressor, kPitch}) add_path(all, p);
    EXPECT_EQ(latencies(all.s), std::make_pair(std::uint64_t{1201}, std::uint64_t{1201}));

    std::vector<Channels> alone;
    for (Path p : {kPlain, kCompressor, kPitch}) {
        Scene one;
        add_path(one, p);
        alone.push_back(render_range(one.s, 0, 3000, 1024));
        ASSERT_EQ(alone.back().size(), 2u);
        ASSERT_EQ(alone.back()[0].size(), 3000u);
    }
    // Each path's impulse where it sounds in the timeline.
    EXPECT_EQ(peak_at(alone[kPlain][0]), static_cast<std::size_t>(kImpulseAt));
    EXPECT_EQ(peak_at(alone[kCompressor][1]), static_cast<std::size_t>(kImpulseAt));
    EXPECT_NEAR(alone[kCompressor][1][kImpulseAt], 1.0f, 1e-6f);
    EXPECT_EQ(peak_at(alone[kPitch][0]), static_cast<std::size_t>(kImpulseAt));
    // The plain path equals rendering without any latency in play.
    Scene plain;
    add_path(plain, kPlain);
    MixEngine e(1024, 48000.0f);
    EXPECT_EQ(alone[kPlain], render_blocks(e, plain.s, 0, 3000, 1024));
    // Together, delayed against each other inside the mix, they sum sample for sample.
    EXPECT_EQ(render_range(all.s, 0, 3000, 1024), sum(sum(alone[kPlain], alone[kCompressor]), alone[kPitch]));
}

TEST(RenderRange, GivesExactlyTheRangeWhateverTheBlockAndLatency) {
    Scene sc;
    const auto t = sc.audio(kImpulse);
    transparent_compressor(sc, t, 256.0f / 48.0f);
    (void)sc.audio(kNoise, ChannelFormat::Mono);
    ASSERT_EQ(latencies(sc.s).first, 256u);
    const Channels whole = render_range(sc.s, 0, 4000, 1024);
    ASSERT_EQ(whole[0].size(), 4000u);
    struct Case {
        std::int64_t start, end;
        std::size_t block;
    };
    for (const Case c : {Case{0, 3000, 1024}, Case{100, 1133, 1024}, Case{999, 1003, 16}, Case{0, 1, 1024},
                         Case{250, 3999, 100}, Case{0, 4000, 5}, Case{7, 7, 1024}, Case{50, 10, 1024}}) {
        const Channels part = render_range(sc.s, c.start, c.end, c.block);
        const std::size_t len = c.end > c.start ? static_cast<std::size_t>(c.end - c.start) : 0;
        ASSERT_EQ(part.size(), 2u);
        for (std::size_t ch = 0; ch < 2; ++ch) {
            ASSERT_EQ(part[ch].size(), len) << c.start << ".." << c.end;
            for (std::size_t k = 0; k < len; ++k) {
                ASSERT_EQ(part[ch][k], whole[ch][static_cast<std::size_t>(c.start) + k])
                    << c.start << ".." << c.end << " / " << c.block << " at " << k;
            }
        }
    }
    // The main mix's width follows the first output path.
    sc.s.outputs.front().format = ChannelFormat::Surround51;
    EXPECT_EQ(render_range(sc.s, 0, 10, 1024).size(), 6u);
    sc.s.outputs.clear();
    EXPECT_EQ(render_range(sc.s, 0, 10, 1024).size(), 2u);
}

TEST(RenderBus, ABusFedOnlyByAPreFaderSendArrivesAlignedBySourceLatency) {
    Scene sc;
    const auto bus = sc.s.add_bus("Cue", ChannelFormat::Stereo);
    const auto a = sc.audio(kImpulse);
    sc[a].mixer.volume_db = -144.0f;
    model::SendSlot send;
    send.target = Route::Bus{bus};
    send.pre_fader = true;
    sc[a].mixer.sends[0] = send;
    const auto late = sc.audio(kOnes);
    transparent_compressor(sc, late);
    ASSERT_EQ(latencies(sc.s).second, 240u);

    const Channels cue = render_bus(sc.s, bus, 0, 3000, 1024);
    ASSERT_EQ(cue.size(), 2u);
    for (const auto& ch : cue) {
        ASSERT_EQ(ch.size(), 3000u);
        EXPECT_EQ(peak_at(ch), static_cast<std::size_t>(kImpulseAt));
        EXPECT_EQ(ch[kImpulseAt], 1.0f);
        EXPECT_EQ(std::count_if(ch.begin(), ch.end(), [](float v) { return v != 0.0f; }), 1);
    }
    // The main mix holds only the compressor track (the impulse track's fader is closed).
    EXPECT_NEAR(render_range(sc.s, 0, 3000, 1024)[0][2000], 1.0f, 1e-5f);

    EXPECT_TRUE(render_bus(sc.s, model::BusId{99999}, 0, 3000, 1024).empty());
    const Channels none = render_bus(sc.s, bus, 3000, 3000, 1024);
    ASSERT_EQ(none.size(), 2u);
    EXPECT_TRUE(none[0].empty());
    const auto mono = sc.s.add_bus("M", ChannelFormat::Mono);
    const auto amb = sc.s.add_bus("A", ChannelFormat::ambisonics(7));
    EXPECT_EQ(render_bus(sc.s, mono, 0, 4, 1024).size(), 1u);
    // The bus's own width, beyond the 16 channels the engine routes: silent extra channels.
    const Channels wide = render_bus(sc.s, amb, 0, 4, 1024);
    ASSERT_EQ(wide.size(), 64u);
    EXPECT_EQ(wide[63], Buffer(4, 0.0f));
}

TEST(RenderTrackPreFader, MonoTrackIsItsCentredLeftTimesRootTwoWhateverItsStrip) {
    Scene sc;
    const auto bus = sc.s.add_bus("FX", ChannelFormat::Stereo);
    const auto vca = add_track(sc.s, TrackKind::Vca, ChannelFormat::Stereo);
    sc[vca].mixer.volume_db = -10.0f;
    (void)sc.audio(kOnes);  // another track: left out
    const auto t = sc.audio(kNoise, ChannelFormat::Mono);
    sc.insert(t, 0, "eq_7band", {{"mid_gain", 9.0f}});
    auto& mx = sc[t].mixer;
    mx.volume_db = -20.0f;
    mx.mute = true;
    mx.pan = {1.0f};
    mx.output = Route::Hardware{"Out 5-6"};
    mx.vca = sc[vca].id;
    model::SendSlot send;
    send.target = Route::Bus{bus};
    mx.sends[3] = send;
    sc[t].lane_mut(AutoParam::Volume{}).points.mut() = {{0, -30.0f}};
    sc[t].lane_mut(AutoParam::Pan{0}).points.mut() = {{0, 1.0f}};
    // Processor automation stays.
    sc[t].lane_mut(AutoParam::Plugin{0, "mid_gain"}).points.mut() = {{0, -12.0f}, {2000, 12.0f}};

    // The reference: the track alone, centred at 0 dB into the main mix.
    Scene ref = sc;
    for (std::size_t i = 0; i < ref.s.tracks.size(); ++i) {
        if (i != t) ref[i].inactive = true;
    }
    auto& rx = ref[t].mixer;
    rx.volume_db = 0.0f;
    rx.mute = false;
    rx.pan = {0.0f};
    rx.output = Route::Main{};
    rx.vca.reset();
    rx.sends[3].reset();
    std::erase_if(ref[t].automation, [](const auto& l) { return l.param.kind() != AutoParam::Kind::Plugin; });
    const Channels centred = render_range(ref.s, 100, 2600, 1024);
    ASSERT_GT(peak_of(centred[0]), 0.1f);

    const Channels pre = render_track_pre_fader(sc.s, sc[t].id, 100, 2600);
    ASSERT_EQ(pre.size(), 1u);
    ASSERT_EQ(pre[0].size(), 2500u);
    for (std::size_t k = 0; k < 2500; ++k) ASSERT_EQ(pre[0][k], 1.4142135f * centred[0][k]) << k;

    // Without the processor lane the sound differs: the lane did apply.
    Scene flat = ref;
    std::erase_if(flat[t].automation, [](const auto&) { return true; });
    EXPECT_NE(render_range(flat.s, 100, 2600, 1024)[0], centred[0]);

    // No such track: the copy with every track inactive, silent stereo.
    const Channels nothing = render_track_pre_fader(sc.s, model::TrackId{987654}, 0, 64);
    ASSERT_EQ(nothing.size(), 2u);
    EXPECT_EQ(nothing[1], Buffer(64, 0.0f));
}

TEST(RenderTrackPreFader, StereoTrackRendersInItsOwnFormatWithoutLevelLanes) {
    Scene sc;
    const auto t = sc.audio(kNoise, ChannelFormat::Stereo);
    sc[t].mixer.pan = {0.5f, 0.5f};
    sc[t].lane_mut(AutoParam::Pan{1}).points.mut() = {{0, -1.0f}};
    sc[t].lane_mut(AutoParam::Mute{}).points.mut() = {{0, 1.0f}};
    const Channels pre = render_track_pre_fader(sc.s, sc[t].id, 0, 500);
    ASSERT_EQ(pre.size(), 2u);
    // Pan (-1, +1) at 0 dB: the source itself.
    const auto* audio = sc.s.pool.find(kNoise);
    for (std::size_t c = 0; c < 2; ++c) {
        for (std::size_t k = 0; k < 500; ++k) ASSERT_NEAR(pre[c][k], audio->audio().channels[c][k], 1e-6f) << c << " " << k;
    }
    sc[t].format = ChannelFormat::Surround51;
    EXPECT_EQ(render_track_pre_fader(sc.s, sc[t].id, 0, 16).size(), 6u);
}

}  // namespace
}  // namespace quorvane::mix
