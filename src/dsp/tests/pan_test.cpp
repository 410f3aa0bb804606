/*
 * Checks the stereo pan laws and the surround panner against known numbers, on speaker layouts
 * built from speaker_position. A puck position on a square maps to an azimuth, an azimuth with an
 * elevation maps to one gain per speaker, and surround_gains goes from puck values straight to
 * gains, so the tests climb from the angle mapping to the full mix. The layout table is shared:
 * tests pick entries by index and then rely on the channel order inside them. The last test sweeps
 * the whole table and holds the summed power at one.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "dsp/pan.h"

namespace quorvane::dsp::pan {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The numeric values are the ids passed to speaker_position, so the order here has to match the
// numbering that function uses; inserting a name in the middle shifts all later ones.
enum Spk : std::uint8_t { L, R, C, Lfe, Ls, Rs, Lc, Rc, Cs, Lss, Rss, Lrs, Rrs, Lw, Rw, Ltf, Rtf, Ltm, Rtm, Ltr, Rtr };

// The result keeps the order of the ids, which is what lets a test read gain slot i as the i-th
// name in the braces.
std::vector<SpeakerPos> layout(std::initializer_list<Spk> ids) {
    std::vector<SpeakerPos> out;
    for (Spk id : ids) out.push_back(speaker_position(id));
    return out;
}

// Every speaker layout of the channel formats, mono to 9.1.6, in channel order.
const std::vector<std::vector<SpeakerPos>>& all_layouts() {
    // Built once and returned by reference. Tests address entries by position (0 mono, 1 stereo, 3
    // quad, 6 with six channels, 12 with eight, 18 and 20 with four height speakers), so a new
    // layout belongs at the end or those indices must be updated.
    static const std::vector<std::vector<SpeakerPos>> layouts = {
        layout({C}),
        layout({L, R}),
        layout({L, R, C}),
        layout({L, R, Ls, Rs}),
        layout({L, R, C, Cs}),
        layout({L, R, C, Ls, Rs}),
        layout({L, R, C, Lfe, Ls, Rs}),
        layout({L, R, C, Ls, Rs, Cs}),
        layout({L, R, C, Lfe, Ls, Rs, Cs}),
        layout({L, R, C, Ls, Rs, Lc, Rc}),
        layout({L, R, C, Lfe, Ls, Rs, Lc, Rc}),
        layout({L, R, C, Lrs, Rrs, Lss, Rss}),
        layout({L, R, C, Lfe, Lrs, Rrs, Lss, Rss}),
        layout({L, R, C, Lrs, Rrs, Lss, Rss, Ltm, Rtm}),
        layout({L, R, C, Lfe, Lrs, Rrs, Lss, Rss, Ltm, Rtm}),
        layout({L, R, C, Ls, Rs, Ltm, Rtm}),
        layout({L, R, C, Lfe, Ls, Rs, Ltm, Rtm}),
        layout({L, R, C, Ls, Rs, Ltf, Rtf, Ltr, Rtr}),
        layout({L, R, C, Lfe, Ls, Rs, Ltf, Rtf, Ltr, Rtr}),
        layout({L, R, C, Lrs, Rrs, Lss, Rss, Ltf, Rtf, Ltr, Rtr}),
        layout({L, R, C, Lfe, Lrs, Rrs, Lss, Rss, Ltf, Rtf, Ltr, Rtr}),
        layout({L, R, C, Lrs, Rrs, Lss, Rss, Ltf, Rtf, Ltr, Rtr, Ltm, Rtm}),
        layout({L, R, C, Lfe, Lrs, Rrs, Lss, Rss, Ltf, Rtf, Ltr, Rtr, Ltm, Rtm}),
        layout({L, R, C, Lrs, Rrs, Lw, Rw, Lss, Rss, Ltf, Rtf, Ltr, Rtr}),
        layout({L, R, C, Lfe, Lrs, Rrs, Lw, Rw, Lss, Rss, Ltf, Rtf, Ltr, Rtr}),
        layout({L, R, C, Lrs, Rrs, Lw, Rw, Lss, Rss, Ltf, Rtf, Ltr, Rtr, Ltm, Rtm}),
        layout({L, R, C, Lfe, Lrs, Rrs, Lw, Rw, Lss, Rss, Ltf, Rtf, Ltr, Rtr, Ltm, Rtm}),
    };
    return layouts;
}

// The centre values are the law's attenuation as a factor: 10^(-3/20) = 0.70795, 10^(-4.5/20) =
// 0.59566, 10^(-6/20) = 0.50119. Law 3 is a balance: both sides stay at 1 in the centre and only
// the side turned away from drops, so pan 0.5 gives 0.5 and 1. NaN counts as centre, and 7 or -3
// is held to the nearest end.
TEST(PanLaws, GainsAtListedPositions) {
    struct Case {
        std::uint8_t law;
        float pan, left, right;
    } cases[] = {
        {0, 0, 0.70795f, 0.70795f}, {1, 0, 0.59566f, 0.59566f}, {2, 0, 0.50119f, 0.50119f},
        {0, 0.5f, 0.38394f, 0.92413f}, {3, 0, 1, 1}, {3, 0.5f, 0.5f, 1}, {3, -1, 1, 0},
        {0, kNaN, 0.70795f, 0.70795f}, {3, kNaN, 1, 1}, {2, 7, 0, 1}, {1, -3, 1, 0},
        {9, 0, 0.70795f, 0.70795f},  // an unknown law counts as -3 dB
    };
    for (const auto& c : cases) {
        const auto g = gains(c.law, c.pan);
        EXPECT_NEAR(g.left, c.left, 2e-5) << int(c.law) << " " << c.pan;
        EXPECT_NEAR(g.right, c.right, 2e-5) << int(c.law) << " " << c.pan;
    }
    // At a hard end the near side must be exactly 1, so a fully panned signal passes unscaled; the
    // far side may keep a rounding residue.
    for (std::uint8_t law = 0; law < 4; ++law) {
        EXPECT_EQ(gains(law, -1).left, 1.0f);
        EXPECT_NEAR(gains(law, -1).right, 0.0f, 1e-6);
        EXPECT_EQ(gains(law, 1).right, 1.0f);
        EXPECT_NEAR(gains(law, 1).left, 0.0f, 1e-6);
    }
    // The -3 dB law keeps the power constant across the travel.
    for (float p = -1; p <= 1; p += 0.125f) {
        // The tolerance comes from the law, not from rounding: in the centre 2 * 0.70795² is
        // 1.0024, slightly above one.
        const auto g = gains(0, p);
        EXPECT_NEAR(g.left * g.left + g.right * g.right, 1.0f, 0.003f) << p;
    }
}

TEST(SurroundPuck, WarpsSquareOntoLayoutAngles) {
    // Named copies, because the case table below stores pointers to them.
    const auto s51 = all_layouts()[6];
    const auto s71 = all_layouts()[12];
    struct Case {
        const std::vector<SpeakerPos>* speakers;
        float x, y, azimuth;
    } cases[] = {
        {&s51, 1, 1, 30}, {&s51, 1, 0, 90}, {&s51, 1, -1, 110}, {&s51, 0, -1, 180}, {&s51, -1, 1, -30},
        {&s51, 0, 0, 0},  {&s71, 1, -1, 150}, {&s71, -1, -1, -150}, {&s51, kNaN, kNaN, 0}, {&s51, 5, 5, 30},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(puck_azimuth(*c.speakers, c.x, c.y), c.azimuth, 1e-4) << c.x << "," << c.y;
    // Without rear speakers the rear corner points at 135, without 30-degree
    // fronts the front corner at 45.
    const auto quad = all_layouts()[3];
    // Quad has Ls and Rs, so its rear corner follows them to 110 as in the larger layout; mono has
    // neither fronts nor rears and shows both fallback angles.
    EXPECT_NEAR(puck_azimuth(quad, 1, -1), 110, 1e-4);
    const auto mono = all_layouts()[0];
    EXPECT_NEAR(puck_azimuth(mono, 1, 1), 45, 1e-4);
    EXPECT_NEAR(puck_azimuth(mono, 1, -1), 135, 1e-4);

    // The inverse mapping, from azimuth to the rim of the square. An angle beyond a full turn
    // wraps: 390 is 30 and lands on the front right corner.
    struct Back {
        float azimuth, x, y;
    } back[] = {{30, 1, 1}, {-90, -1, 0}, {180, 0, -1}, {110, 1, -1}, {0, 0, 1}, {390, 1, 1}};
    for (const auto& b : back) {
        const Puck p = azimuth_to_puck(s51, b.azimuth);
        EXPECT_NEAR(p.x, b.x, 1e-4) << b.azimuth;
        EXPECT_NEAR(p.y, b.y, 1e-4) << b.azimuth;
    }
    // The round trip holds all around.
    for (float a = -179; a <= 180; a += 7) {
        // The angles run from -179 to 178 in steps of 7, so the comparison does not meet the seam
        // where 180 and -180 are the same direction.
        const Puck p = azimuth_to_puck(s71, a);
        EXPECT_NEAR(puck_azimuth(s71, p.x, p.y), a, 1e-3) << a;
    }
}

// Negative azimuths are on the left. A direction on a speaker gives that speaker everything;
// halfway between two, each gets half the power, hence a gain of √0.5 and not 0.5.
TEST(SurroundDirections, PairwisePowerPanning) {
    const auto stereo = all_layouts()[1];
    std::vector<float> out(2);
    direction_gains(stereo, out, -30, 0);
    EXPECT_FLOAT_EQ(out[0], 1.0f);
    EXPECT_EQ(out[1], 0.0f);
    direction_gains(stereo, out, 0, 0);
    EXPECT_NEAR(out[0], std::sqrt(0.5f), 1e-6);
    EXPECT_NEAR(out[1], std::sqrt(0.5f), 1e-6);

    // An elevated direction without height speakers reaches the ears at -3 dB.
    const auto s51 = all_layouts()[6];
    // One slot per speaker, in layout order. The test checks the total power, so it does not
    // depend on how the pair shares it.
    std::vector<float> g(6);
    direction_gains(s51, g, 10, 30);
    float power = 0;
    for (float v : g) power += v * v;
    EXPECT_NEAR(power, 0.5f, 1e-6);
    // With height speakers it goes to them only.
    const auto a514 = all_layouts()[18];
    std::vector<float> h(10);
    direction_gains(a514, h, 45, 30);
    EXPECT_FLOAT_EQ(h[7], 1.0f);  // Rtf
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(h[i], 0.0f);

    // The accumulator collects power, not gain. Asking for the height speakers of a layout that
    // has none returns false; the exact 0.25 afterwards also shows that this refused call added
    // nothing to slot 0. With a single speaker the azimuth 123 is irrelevant and it takes all the
    // power.
    PowerAccumulator acc{};
    EXPECT_FALSE(pair_power(s51, true, acc, 0, 1));
    EXPECT_TRUE(pair_power(all_layouts()[0], false, acc, 123, 0.25f));
    EXPECT_EQ(acc[0], 0.25f);
}

TEST(SurroundGains, SpreadCentreAndLfe) {
    const auto s51 = all_layouts()[6];
    std::vector<float> out(6);
    // At the edge with no divergence: one source, straight on the right speaker.
    surround_gains(s51, {1, 1, 0, 0, 1, 0}, out);
    // The corner (1, 1) maps to azimuth 30, which is where R stands, so no neighbour gets a share.
    EXPECT_FLOAT_EQ(out[1], 1.0f);
    for (std::size_t i : {0, 2, 3, 4, 5}) EXPECT_EQ(out[i], 0.0f) << i;
    // In the centre: 25 sources around the circle reach every ear speaker.
    surround_gains(s51, {0, 0, 0, 0, 1, 0}, out);
    // Index 3 is left out because it is Lfe, which must stay at exactly zero however wide the
    // spread is.
    for (std::size_t i : {0, 1, 2, 4, 5}) EXPECT_GT(out[i], 0.1f) << i;
    EXPECT_EQ(out[3], 0.0f);
    // Centre share 0: the centre speaker's power moves to L and R equally.
    std::vector<float> with(6), without(6);
    surround_gains(s51, {0, 1, 0, 0, 1, 0}, with);
    surround_gains(s51, {0, 1, 0, 0, 0, 0}, without);
    // The puck at the front middle points at azimuth 0, right at C. With share 0 its power of 1
    // splits into 0.5 and 0.5, so L and R each get √0.5.
    EXPECT_FLOAT_EQ(with[2], 1.0f);
    EXPECT_EQ(without[2], 0.0f);
    EXPECT_NEAR(without[0], std::sqrt(0.5f), 1e-6);
    EXPECT_NEAR(without[1], std::sqrt(0.5f), 1e-6);
    // A centre share that is not a number or infinite keeps the whole centre.
    for (float bad : {kNaN, std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()}) {
        std::vector<float> g(6);
        surround_gains(s51, {0, 1, 0, 0, bad, 0}, g);
        EXPECT_EQ(g, with) << bad;
    }
    // A layout without a centre speaker ignores the setting.
    const auto quad = all_layouts()[3];
    std::vector<float> q1(4), q0(4);
    surround_gains(quad, {0.3f, 0.4f, 0, 0.2f, 1, 0}, q1);
    surround_gains(quad, {0.3f, 0.4f, 0, 0.2f, 0, 0}, q0);
    EXPECT_EQ(q1, q0);
    // Height share at full z in a layout with height speakers.
    const auto a714 = all_layouts()[20];
    // Slots 0 to 7 are the ear-level speakers and Lfe, slots 8 to 11 the height speakers; at z = 1
    // nothing may remain in the first group.
    std::vector<float> hz(12);
    surround_gains(a714, {0, 1, 1, 0, 1, 0}, hz);
    for (std::size_t i = 0; i < 8; ++i) EXPECT_NEAR(hz[i], 0.0f, 1e-6) << i;
    // An empty layout clears the whole out list.
    std::vector<float> none(3, 9.0f);
    surround_gains({}, {}, none);
    EXPECT_EQ(none, std::vector<float>(3, 0.0f));
}

TEST(SurroundGains, PowerSumsToOneForEveryLayout) {
    const float xs[] = {-1, -0.6f, 0, 0.25f, 1};
    const float ys[] = {-1, -0.3f, 0, 0.7f, 1};
    const float zs[] = {0, 0.5f, 1};
    const float divs[] = {0, 0.4f};
    const float centers[] = {1, 0.3f, 0};
    std::size_t index = 0;
    for (const auto& speakers : all_layouts()) {
        // Puts the layout's index into the failure message, since the assertions inside print just
        // the puck values.
        SCOPED_TRACE(index++);
        // Two spare slots and a fill of 5 make leftovers visible: surround_gains must overwrite
        // the speaker slots and clear what lies past them.
        std::vector<float> out(speakers.size() + 2, 5.0f);
        for (float x : xs)
            for (float y : ys)
                for (float z : zs)
                    for (float d : divs)
                        for (float c : centers) {
                            // 5 * 5 * 3 * 2 * 3 = 450 settings per layout. Neither divergence,
                            // height nor centre share may change the loudness, even where the
                            // layout lacks the speakers they concern.
                            surround_gains(speakers, {x, y, z, d, c, 0}, out);
                            double power = 0;
                            for (std::size_t i = 0; i < speakers.size(); ++i) {
                                ASSERT_GE(out[i], 0.0f);
                                if (speakers[i].lfe) {
                                    ASSERT_EQ(out[i], 0.0f);
                                }
                                power += double(out[i]) * out[i];
                            }
                            ASSERT_NEAR(power, 1.0, 1e-5) << x << " " << y << " " << z << " " << d << " " << c;
                            ASSERT_EQ(out[speakers.size()], 0.0f);
                        }
        for (float az = -180; az < 180; az += 15) {
            std::vector<float> g(speakers.size());
            // Elevation stays 0 here because a raised direction in a layout without height
            // speakers comes out at half the power.
            direction_gains(speakers, g, az, 0);
            double power = 0;
            for (float v : g) power += double(v) * v;
            ASSERT_NEAR(power, 1.0, 1e-5) << az;
        }
    }
}

}  // namespace
}  // namespace quorvane::dsp::pan
