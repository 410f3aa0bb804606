// Routing matrices between layouts and the stereo fold-down: the analytic
// gains of every rule, mixing through a matrix, and the fold-down against sox.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "audio-io/decode.h"
#include "audio-io/encode.h"
#include "dsp/pan.h"
#include "mix/routing.h"
#include "support/alloc_counter.h"
#include "support/files.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace quorvane::mix {
namespace {

using model::ChannelFormat;
using model::SurroundPan;
using F = ChannelFormat;

constexpr float kTol = 1e-5f;
constexpr float kH = 0.70710677f;

PanArgs mono_pan(float p) { return PanArgs{{p, 0.0f}, std::nullopt}; }
PanArgs stereo_pan(float l, float r) { return PanArgs{{l, r}, std::nullopt}; }
PanArgs surround_at(float x, float y, float lfe_db = -144.0f) {
    SurroundPan s;
    s.x = x;
    s.y = y;
    s.lfe_db = lfe_db;
    return PanArgs{{0.0f, 0.0f}, s};
}

// Every entry outside the listed (input, output, gain) cells must be zero.
void expect_only(const ChannelMatrix& m, std::initializer_list<std::tuple<int, int, float>> cells,
                 float tol = kTol) {
    ChannelMatrix want;
    for (auto [i, o, g] : cells) want(i, o) = g;
    for (std::size_t i = 0; i < kMatrixChannels; ++i)
        for (std::size_t o = 0; o < kMatrixChannels; ++o)
            EXPECT_NEAR(m(i, o), want(i, o), tol) << "entry (" << i << ", " << o << ")";
}

TEST(Routing, MonoToStereoFollowsThePanLaw) {
    struct Case {
        std::uint8_t law;
        float pan;
        float left, right;
    };
    const Case cases[] = {
        {0, 0.0f, 0.70795f, 0.70795f}, {1, 0.0f, 0.59566f, 0.59566f}, {2, 0.0f, 0.50119f, 0.50119f},
        {3, 0.0f, 1.0f, 1.0f},         {0, -1.0f, 1.0f, 0.0f},          {0, 1.0f, 0.0f, 1.0f},
        {3, 0.5f, 0.5f, 1.0f},         {3, -0.25f, 1.0f, 0.75f},
        // Out of range pans clamp, NaN is the centre.
        {0, -7.0f, 1.0f, 0.0f},        {2, NAN, 0.50119f, 0.50119f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "law " << int(c.law) << " pan " << c.pan);
        const ChannelMatrix m = build_matrix(F::Mono, 1, F::Stereo, 2, mono_pan(c.pan), c.law);
        expect_only(m, {{0, 0, c.left}, {0, 1, c.right}});
    }
}

TEST(Routing, MonoDestinationAveragesTheStereoPan) {
    expect_only(build_matrix(F::Mono, 1, F::Mono, 1, mono_pan(0.0f), 0), {{0, 0, 0.70795f}});
    expect_only(build_matrix(F::Mono, 1, F::Mono, 1, mono_pan(-1.0f), 0), {{0, 0, 0.5f}});
    // A stereo source balanced to the middle reaches the mono bus at unity per side.
    expect_only(build_matrix(F::Stereo, 2, F::Mono, 1, stereo_pan(0.0f, 0.0f), 0), {{0, 0, 1.0f}, {1, 0, 1.0f}});
    // 5.1 into mono: half the stereo fold of each speaker.
    expect_only(build_matrix(F::Surround51, 6, F::Mono, 1, {}, 0),
                {{0, 0, 0.5f}, {1, 0, 0.5f}, {2, 0, kH}, {4, 0, kH / 2}, {5, 0, kH / 2}});
}

TEST(Routing, StereoSourceIsBalancedPerChannel) {
    expect_only(build_matrix(F::Stereo, 2, F::Stereo, 2, stereo_pan(-0.5f, 0.5f), 0),
                {{0, 0, 1.0f}, {0, 1, 0.5f}, {1, 0, 0.5f}, {1, 1, 1.0f}});
    expect_only(build_matrix(F::Stereo, 2, F::Stereo, 2, stereo_pan(-1.0f, 1.0f), 2), {{0, 0, 1.0f}, {1, 1, 1.0f}});
    expect_only(build_matrix(F::Stereo, 2, F::Stereo, 2, stereo_pan(0.0f, 0.0f), 0),
                {{0, 0, 1.0f}, {0, 1, 1.0f}, {1, 0, 1.0f}, {1, 1, 1.0f}});
}

TEST(Routing, SurroundFoldsToStereoByTheTable) {
    expect_only(build_matrix(F::Surround51, 6, F::Stereo, 2, {}, 0),
                {{0, 0, 1.0f}, {1, 1, 1.0f}, {2, 0, kH}, {2, 1, kH}, {4, 0, kH}, {5, 1, kH}});
    // Centre surround and the wide pair of 9.1.6.
    expect_only(build_matrix(F::Lcrs, 4, F::Stereo, 2, {}, 0),
                {{0, 0, 1.0f}, {1, 1, 1.0f}, {2, 0, kH}, {2, 1, kH}, {3, 0, 0.5f}, {3, 1, 0.5f}});
    const ChannelMatrix atmos = build_matrix(F::Atmos916, 16, F::Stereo, 2, {}, 0);
    EXPECT_EQ(atmos(6, 0), 1.0f);  // Lw
    EXPECT_EQ(atmos(7, 1), 1.0f);  // Rw
    EXPECT_EQ(atmos(3, 0) + atmos(3, 1), 0.0f);  // Lfe
    EXPECT_EQ(atmos(15, 1), kH);  // Rtm
    // A channel count that is not the layout's: first two straight, the rest at -3 dB to both.
    expect_only(build_matrix(F::Stereo, 4, F::Stereo, 2, {}, 0),
                {{0, 0, 1.0f}, {1, 1, 1.0f}, {2, 0, kH}, {2, 1, kH}, {3, 0, kH}, {3, 1, kH}});
}

TEST(Routing, AmbisonicsDecodesToStereoAndConvertsOrders) {
    expect_only(build_matrix(F::ambisonics(1), 4, F::Stereo, 2, {}, 0),
                {{0, 0, 0.5f}, {0, 1, 0.5f}, {1, 0, 0.75f}, {1, 1, -0.75f}, {3, 0, 1.2990381f}, {3, 1, 1.2990381f}});

    ChannelMatrix down = build_matrix(F::ambisonics(3), 16, F::ambisonics(1), 4, {}, 0);
    expect_only(down, {{0, 0, 1}, {1, 1, 1}, {2, 2, 1}, {3, 3, 1}});
    ChannelMatrix up = build_matrix(F::ambisonics(1), 4, F::ambisonics(3), 16, {}, 0);
    expect_only(up, {{0, 0, 1}, {1, 1, 1}, {2, 2, 1}, {3, 3, 1}});
    // The same order is the same layout.
    EXPECT_EQ(build_matrix(F::ambisonics(2), 9, F::ambisonics(2), 9, {}, 0), identity_matrix(9));
}

TEST(Routing, EncodesIntoAmbisonics) {
    const float c30 = static_cast<float>(std::cos(M_PI / 6));
    // A mono source panned right sits at +30 degrees: Y is negative to the right.
    expect_only(build_matrix(F::Mono, 1, F::ambisonics(1), 4, mono_pan(1.0f), 0),
                {{0, 0, 1.0f}, {0, 1, -0.5f}, {0, 3, c30}});
    expect_only(build_matrix(F::Stereo, 2, F::ambisonics(1), 4, {}, 0),
                {{0, 0, 1.0f}, {0, 1, 0.5f}, {0, 3, c30}, {1, 0, 1.0f}, {1, 1, -0.5f}, {1, 3, c30}});
    // Higher orders get first-order content only.
    const ChannelMatrix wide = build_matrix(F::Mono, 1, F::ambisonics(2), 9, mono_pan(0.0f), 0);
    for (std::size_t o = 4; o < 9; ++o) EXPECT_EQ(wide(0, o), 0.0f);

    // 5.1: every speaker at its direction, the LFE not at all.
    const ChannelMatrix m = build_matrix(F::Surround51, 6, F::ambisonics(1), 4, {}, 0);
    for (std::size_t o = 0; o < 4; ++o) EXPECT_EQ(m(3, o), 0.0f) << o;
    const float ls = static_cast<float>(110.0 * M_PI / 180.0);
    EXPECT_NEAR(m(4, 1), std::sin(ls), kTol);  // Ls at -110 degrees: to the left, Y positive
    EXPECT_NEAR(m(4, 3), std::cos(ls), kTol);
    EXPECT_NEAR(m(2, 3), 1.0f, kTol);

    // Surround position straight up with full divergence: W only.
    PanArgs top = surround_at(0.0f, 1.0f);
    top.surround->z = 1.0f;
    top.surround->divergence = 1.0f;
    expect_only(build_matrix(F::Mono, 1, F::ambisonics(1), 4, top, 0), {{0, 0, 1.0f}});
    // Straight up without divergence: Z at full weight.
    top.surround->divergence = 0.0f;
    expect_only(build_matrix(F::Mono, 1, F::ambisonics(1), 4, top, 0), {{0, 0, 1.0f}, {0, 2, 1.0f}});
    // A stereo pair at the front spreads to the hard left and right puck positions.
    const ChannelMatrix pair = build_matrix(F::Stereo, 2, F::ambisonics(1), 4, surround_at(0.0f, 1.0f), 0);
    const float az_left = dsp::pan::puck_azimuth({}, -1.0f, 1.0f);
    EXPECT_NEAR(pair(0, 1), -std::sin(az_left * M_PI / 180.0), kTol);
    EXPECT_GT(pair(0, 1), 0.0f);
    EXPECT_NEAR(pair(1, 1), -pair(0, 1), kTol);
}

TEST(Routing, AmbisonicsDecodesToSpeakers) {
    const ChannelMatrix m = build_matrix(F::ambisonics(1), 4, F::Surround51, 6, {}, 0);
    // Five ear-level speakers: W is 1/5 to each, nothing to the LFE.
    for (std::size_t o : {0, 1, 2, 4, 5}) EXPECT_NEAR(m(0, o), 0.2f, kTol) << o;
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(m(i, 3), 0.0f);
    EXPECT_NEAR(m(3, 2), 0.6f, kTol);  // X to C
    EXPECT_NEAR(m(1, 0), 0.6f * 0.5f, kTol);  // Y to L at -30 degrees
    EXPECT_NEAR(m(2, 0), 0.0f, kTol);  // no height
}

TEST(Routing, StereoIntoSurround) {
    // Without a surround position only L and R carry the pair.
    expect_only(build_matrix(F::Stereo, 2, F::Surround51, 6, stereo_pan(-1.0f, 1.0f), 0), {{0, 0, 1.0f}, {1, 1, 1.0f}});
    expect_only(build_matrix(F::Mono, 1, F::Surround51, 6, mono_pan(0.0f), 2), {{0, 0, 0.50119f}, {0, 1, 0.50119f}});

    // With a surround position the two inputs are surround panned at x -1 and +1,
    // the centre share given in percent, and each feeds the LFE half the LFE level.
    PanArgs args = surround_at(0.0f, 1.0f, 0.0f);
    args.surround->center = 50.0f;
    const ChannelMatrix m = build_matrix(F::Stereo, 2, F::Surround51, 6, args, 0);
    const auto spk = F(F::Surround51).speakers();
    std::vector<dsp::pan::SpeakerPos> pos;
    for (auto s : spk) pos.push_back(dsp::pan::speaker_position(static_cast<std::uint8_t>(s)));
    for (std::size_t i = 0; i < 2; ++i) {
        std::vector<float> want(6);
        dsp::pan::surround_gains(pos, {i == 0 ? -1.0f : 1.0f, 1.0f, 0.0f, 0.0f, 0.5f, 0.0f}, want);
        want[3] += 0.5f;
        for (std::size_t o = 0; o < 6; ++o) EXPECT_NEAR(m(i, o), want[o], kTol) << i << "," << o;
    }
    EXPECT_GT(m(0, 0), 0.9f);  // the left input sits on L
    EXPECT_GT(m(1, 1), 0.9f);
    EXPECT_NEAR(m(0, 3), 0.5f, kTol);
    // -144 dB means no LFE feed.
    EXPECT_EQ(build_matrix(F::Mono, 1, F::Surround51, 6, surround_at(0.0f, 1.0f), 0)(0, 3), 0.0f);
    // 12 dB is the most the LFE gets.
    EXPECT_NEAR(build_matrix(F::Mono, 1, F::Surround51, 6, surround_at(0.0f, 1.0f, 40.0f), 0)(0, 3),
                std::pow(10.0f, 0.6f), 1e-4);
}

TEST(Routing, SpeakerLayoutUpAndDownMix) {
    // 5.1 to 7.1: L R C Lfe straight through; each side speaker at +-110 degrees is
    // panned between the side (90) and rear (150) pair with constant power.
    const ChannelMatrix m = build_matrix(F::Surround51, 6, F::Surround71, 8, {}, 0);
    for (std::size_t i = 0; i < 4; ++i)
        for (std::size_t o = 0; o < 8; ++o) EXPECT_EQ(m(i, o), i == o ? 1.0f : 0.0f) << i << "," << o;
    // 7.1 order: L R C Lfe Lrs Rrs Lss Rss.
    for (std::size_t o : {0, 1, 2, 3, 5, 7}) EXPECT_EQ(m(4, o), 0.0f) << o;
    EXPECT_NEAR(m(4, 4) * m(4, 4) + m(4, 6) * m(4, 6), 1.0f, 1e-5);
    EXPECT_GT(m(4, 6), m(4, 4));  // -110 is nearer -90 than -150
    EXPECT_NEAR(m(5, 5), m(4, 4), kTol);
    EXPECT_NEAR(m(5, 7), m(4, 6), kTol);

    // 7.1 to 5.1: the side and rear speakers are panned by direction; the LFE stays.
    const ChannelMatrix d = build_matrix(F::Surround71, 8, F::Surround51, 6, {}, 0);
    EXPECT_EQ(d(3, 3), 1.0f);
    EXPECT_GT(d(6, 4), 0.0f);  // Lss toward Ls
    EXPECT_GT(d(4, 4), 0.0f);  // Lrs toward Ls
    EXPECT_EQ(d(6, 5), 0.0f);

    // An LFE with no LFE to go to is dropped.
    const ChannelMatrix nolfe = build_matrix(F::Surround51, 6, F::Surround50, 5, {}, 0);
    for (std::size_t o = 0; o < 5; ++o) EXPECT_EQ(nolfe(3, o), 0.0f);

    // A destination whose count is not its layout's gets the identity.
    EXPECT_EQ(build_matrix(F::Surround51, 6, F::Surround71, 6, {}, 0), identity_matrix(6));
    EXPECT_EQ(build_matrix(F::Surround71, 8, F::Surround71, 6, {}, 0), identity_matrix(6));
    // So does a source whose count is not its layout's.
    EXPECT_EQ(build_matrix(F::Stereo, 5, F::Surround71, 8, {}, 0), identity_matrix(5));
    // Same layout and count.
    EXPECT_EQ(build_matrix(F::Atmos916, 16, F::Atmos916, 16, {}, 0), identity_matrix(16));
}

TEST(Routing, NothingToRouteAndTheSixteenChannelLimit) {
    EXPECT_EQ(build_matrix(F::Stereo, 0, F::Stereo, 2, {}, 0), ChannelMatrix{});
    EXPECT_EQ(build_matrix(F::Stereo, 2, F::Stereo, 0, {}, 0), ChannelMatrix{});
    EXPECT_EQ(identity_matrix(40), identity_matrix(16));
    EXPECT_EQ(identity_matrix(0), ChannelMatrix{});
    // 64 ambisonic channels (7th order) route as 16.
    EXPECT_EQ(build_matrix(F::ambisonics(7), 64, F::ambisonics(7), 64, {}, 0), identity_matrix(16));

    EXPECT_EQ(format_channels(F::Surround51), 6u);
    EXPECT_EQ(format_channels(F::ambisonics(0)), 4u);
    EXPECT_EQ(format_channels(F::ambisonics(2)), 9u);
    EXPECT_EQ(format_channels(F::ambisonics(9)), 16u);
}

TEST(Routing, ApplyMatrixMixesIntoTheDestination) {
    ChannelMatrix m;
    m(0, 0) = 0.5f;
    m(1, 0) = 2.0f;
    m(1, 1) = -1.0f;
    m(2, 1) = 1.0f;  // from a channel the source does not have
    const std::vector<std::vector<float>> src = {{1, 2, 3, 4}, {10, 20}};
    std::vector<std::vector<float>> dst = {{100, 100, 100, 100, 100}, {0, 0, 0}};
    apply_matrix(src, 4, dst, m, 0.5f);
    // Adds to what is there; the shorter source reads zeros past its end; each
    // destination stops at its own length.
    EXPECT_EQ(dst[0], (std::vector<float>{100.25f + 10, 100.5f + 20, 100.75f, 101, 100}));
    EXPECT_EQ(dst[1], (std::vector<float>{-5, -10, 0}));

    // `frames` limits the work; a zero gain adds nothing.
    std::vector<std::vector<float>> few = {{0, 0, 0, 0}, {0, 0, 0, 0}};
    apply_matrix(src, 1, few, m, 1.0f);
    EXPECT_EQ(few[0], (std::vector<float>{20.5f, 0, 0, 0}));
    apply_matrix(src, 4, few, m, 0.0f);
    EXPECT_EQ(few[0], (std::vector<float>{20.5f, 0, 0, 0}));

    // Span views work as well as vectors; a 17th channel is never touched.
    std::vector<std::vector<float>> wide(17, std::vector<float>(2, 1.0f));
    std::vector<std::vector<float>> out(17, std::vector<float>(2, 0.0f));
    std::vector<std::span<float>> views(out.begin(), out.end());
    ChannelMatrix all;
    for (auto& row : all.gains) row.fill(1.0f);
    apply_matrix(wide, 2, std::span<const std::span<float>>(views), all, 1.0f);
    EXPECT_EQ(out[15][1], 16.0f);
    EXPECT_EQ(out[16][0], 0.0f);
}

TEST(Routing, BuildingAndApplyingAllocateNothing) {
    std::vector<std::vector<float>> src(6, std::vector<float>(256, 0.25f));
    std::vector<std::vector<float>> dst(8, std::vector<float>(256, 0.0f));
    PanArgs args = surround_at(0.3f, -0.2f, -6.0f);
    const std::size_t before = quorvane::test::allocations_on_this_thread();
    float checksum = 0.0f;
    for (int k = 0; k < 10; ++k) {
        const ChannelMatrix a = build_matrix(F::Surround51, 6, F::Surround71, 8, {}, 0);
        const ChannelMatrix b = build_matrix(F::Stereo, 2, F::Atmos714, 12, args, 1);
        const ChannelMatrix c = build_matrix(F::ambisonics(1), 4, F::Mono, 1, {}, 0);
        apply_matrix(src, 256, dst, a, 0.5f);
        checksum += b(0, 0) + c(0, 0);
    }
    EXPECT_EQ(quorvane::test::allocations_on_this_thread(), before);
    EXPECT_GT(checksum, 0.0f);
    EXPECT_NEAR(dst[0][0], 10 * 0.5f * 0.25f, 1e-5);
}

TEST(Routing, FoldDownStereo) {
    std::vector<std::vector<float>> in = {{1, 1}, {2, 2}, {4, 4}, {8, 8}, {16, 16}, {32, 32, 32}};
    auto out = fold_down_stereo(F::Surround51, in);
    ASSERT_EQ(out.size(), 2u);
    // As long as the longest channel; the shorter ones add over their own length.
    EXPECT_EQ(out[0].size(), 3u);
    EXPECT_NEAR(out[0][0], 1 + kH * 4 + kH * 16, 1e-5);
    EXPECT_NEAR(out[1][0], 2 + kH * 4 + kH * 32, 1e-5);
    EXPECT_EQ(out[0][2], 0.0f);
    EXPECT_NEAR(out[1][2], kH * 32, 1e-5);

    // Six channels labelled stereo: channel 0 at -3 dB on both sides, the rest dropped.
    auto mislabelled = fold_down_stereo(F::Stereo, in);
    EXPECT_EQ(mislabelled[0], (std::vector<float>{kH, kH, 0}));
    EXPECT_EQ(mislabelled[1], mislabelled[0]);
    EXPECT_EQ(fold_down_stereo(F::ambisonics(1), std::span(in).first(4))[1], (std::vector<float>{kH, kH}));

    // Two channels or fewer come back as they are.
    EXPECT_EQ(fold_down_stereo(F::Surround51, std::span(in).first(2)), (std::vector<std::vector<float>>{{1, 1}, {2, 2}}));
    EXPECT_TRUE(fold_down_stereo(F::Surround51, {}).empty());
}

// The fold-down of a 5.1 file equals sox's remix with the same coefficients.
TEST(Routing, FoldDownMatchesSoxRemix) {
    ASSERT_TRUE(quorvane::test::have_tool("sox")) << "sox is missing";
    const quorvane::test::TempDir dir("quorvane-mix");
    audio_io::AudioBuffer five_one;
    five_one.sample_rate = 48000;
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> dist(-0.3f, 0.3f);
    for (int c = 0; c < 6; ++c) {
        std::vector<float> ch(4800);
        for (auto& x : ch) x = dist(rng);
        five_one.channels.push_back(std::move(ch));
    }
    audio_io::EncodeOptions opts;
    opts.pcm = audio_io::PcmFormat::Float32;
    const auto bytes = audio_io::encode(five_one, opts);
    ASSERT_TRUE(bytes.has_value());
    quorvane::test::write_file(dir / "in.wav", *bytes);

    const auto run = quorvane::test::run_tool({"sox", (dir / "in.wav").string(), (dir / "out.wav").string(), "remix",
                                               "1,3v0.70710677,5v0.70710677", "2,3v0.70710677,6v0.70710677"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const auto decoded = audio_io::decode(quorvane::test::read_bytes(dir / "out.wav"), "wav");
    ASSERT_TRUE(decoded.has_value());
    const auto& want = decoded->second.channels;
    ASSERT_EQ(want.size(), 2u);

    const auto got = fold_down_stereo(F::Surround51, five_one.channels);
    ASSERT_EQ(got.size(), 2u);
    double worst = 0.0;
    for (std::size_t c = 0; c < 2; ++c) {
        ASSERT_EQ(got[c].size(), want[c].size());
        for (std::size_t j = 0; j < got[c].size(); ++j)
            worst = std::max(worst, std::fabs(double(got[c][j]) - double(want[c][j])));
    }
    EXPECT_LT(worst, 1e-6);

    // The stereo down-mix matrix folds the same way.
    std::vector<std::vector<float>> mixed(2, std::vector<float>(4800, 0.0f));
    apply_matrix(five_one.channels, 4800, mixed, build_matrix(F::Surround51, 6, F::Stereo, 2, {}, 0), 1.0f);
    for (std::size_t c = 0; c < 2; ++c)
        for (std::size_t j = 0; j < 4800; j += 97) EXPECT_NEAR(mixed[c][j], got[c][j], 1e-6);
}

}  // namespace
}  // namespace quorvane::mix
