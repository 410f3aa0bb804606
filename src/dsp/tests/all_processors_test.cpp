// Every catalogue processor: created with its defaults, finite output for ten
// seconds with every parameter at its minimum, default and maximum, and buffers
// beyond the prepared channels left alone.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>

#include "dsp/catalog.h"
#include "test_support.h"

namespace quorvane::dsp {
namespace {

constexpr float kRate = 48000.0f;

// Each call makes a new object with a single owner, which lets a test read from use_count whether
// a processor kept it.
std::shared_ptr<test::Samples> mono_sine() {
    return std::make_shared<test::Samples>(std::vector<std::vector<float>>{test::sine(220, 0.8f, 44100, 44100)}, 44100.0f);
}

std::vector<std::string> all_ids() {
    std::vector<std::string> ids;
    // Taken from the catalogue, so a newly listed processor joins the parameterised tests without
    // any change here.
    for (const PluginInfo* info : catalogue()) ids.emplace_back(info->id);
    return ids;
}

enum class Setting { Min, Default, Max };

float value_of(const ParamInfo& p, Setting s) {
    return s == Setting::Min ? p.min : s == Setting::Max ? p.max : p.default_value;
}

// Renders `seconds` of loud noise and tones (and, for instruments, dense chords
// with releases) and reports whether every output sample stayed finite.
bool renders_finite(Plugin& p, std::size_t seconds, unsigned seed) {
    const std::size_t block = 512;
    // Callers set their parameters before this call, so the render starts from a processor
    // prepared with those values.
    p.prepare(kRate, block, 2);
    // A fixed seed repeats the same noise on every run, so a failure can be reproduced.
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.0f, 0.5f);
    std::vector<float> left(block), right(block);
    // The views point into left and right, so process overwrites the input in place and each block
    // has to be filled again.
    std::span<float> views[2] = {left, right};
    // Whole blocks only: ten seconds give 480000 / 512, rounded down to 937.
    const std::size_t blocks = seconds * static_cast<std::size_t>(kRate) / block;
    for (std::size_t b = 0; b < blocks; ++b) {
        for (std::size_t i = 0; i < block; ++i) {
            // The noise switches every 100 blocks, about 1.07 seconds, between a deviation of
            // 0.025 and one of 1.0, to exercise quiet and overloaded input.
            left[i] = noise(rng) * ((b / 100) % 2 ? 2.0f : 0.05f);
            right[i] = std::sin(0.07f * static_cast<float>(b * block + i));
        }
        if (p.info().is_instrument) {
            // Every 20 blocks twelve notes start at offsets 0 to 407, inside the block, with
            // velocities 1 to 111. The first chord is 24, 29 and so on up to 79; later ones shift
            // by 7 and wrap within 24 to 123.
            if (b % 20 == 0)
                for (int n = 0; n < 12; ++n)
                    p.note_on(static_cast<std::uint32_t>(n * 37), static_cast<std::uint8_t>(24 + (b / 20 * 7 + n * 5) % 100),
                              static_cast<std::uint8_t>(1 + n * 10));
            // Ten blocks later b / 20 is still the same, so the formula yields exactly the notes
            // started before.
            if (b % 20 == 10)
                for (int n = 0; n < 12; ++n)
                    p.note_off(static_cast<std::uint32_t>(n), static_cast<std::uint8_t>(24 + (b / 20 * 7 + n * 5) % 100));
        }
        p.process(views, block);
        for (std::size_t i = 0; i < block; ++i)
            if (!std::isfinite(left[i]) || !std::isfinite(right[i])) return false;
    }
    return true;
}

std::unique_ptr<Plugin> make(const std::string& id) {
    auto p = instantiate(id);
    // Instruments are offered a sample so that the Sampler has something to play; the others
    // refuse it.
    if (p && p->info().is_instrument) p->set_sample(mono_sine());
    return p;
}

// The parameter is a processor id, so each test below runs once for each catalogue entry.
class EveryProcessor : public ::testing::TestWithParam<std::string> {};

TEST_P(EveryProcessor, CreatedWithDefaults) {
    auto p = instantiate(GetParam());
    ASSERT_NE(p, nullptr);
    // Compares addresses: info() must return the catalogue's own entry, not an equal copy.
    EXPECT_EQ(&p->info(), plugin_info(GetParam()));
    for (const ParamInfo& info : p->info().params) EXPECT_EQ(p->param(info.id), info.default_value) << info.id;
    EXPECT_FALSE(p->param("no_such_param").has_value());
    EXPECT_FALSE(p->set_param("no_such_param", 1.0f));
    if (GetParam() != "pitch_shifter") {
        EXPECT_EQ(p->latency(), 0u);  // the shifter reports its window
    }
    EXPECT_EQ(p->gain_reduction_db(), 0.0f);
    EXPECT_FALSE(p->save_state().has_value());
    EXPECT_FALSE(p->load_state({}));
    EXPECT_EQ(p->open_editor().error(), "no editor");
    EXPECT_EQ(p->editor(), nullptr);
    // Only the Sampler takes samples; the others release the one they are given.
    auto sample = mono_sine();
    EXPECT_EQ(p->set_sample(sample), GetParam() == "sampler");
    // Two owners mean that the processor kept the sample, one that it let go of it.
    EXPECT_EQ(sample.use_count(), GetParam() == "sampler" ? 2 : 1);
}

TEST_P(EveryProcessor, TenSecondsAtMinimumDefaultAndMaximumStayFinite) {
    for (Setting s : {Setting::Min, Setting::Default, Setting::Max}) {
        SCOPED_TRACE(static_cast<int>(s));
        // A fresh instance for each setting, so no state carries over from the previous one.
        auto p = make(GetParam());
        for (const ParamInfo& info : p->info().params) p->set_param(info.id, value_of(info, s));
        EXPECT_TRUE(renders_finite(*p, 10, 1));
    }
}

TEST_P(EveryProcessor, EachParameterAtItsExtremesStaysFinite) {
    // Serves only as the source of the parameter list; the rendering is done by new instances.
    auto base = instantiate(GetParam());
    for (const ParamInfo& info : base->info().params) {
        for (Setting s : {Setting::Min, Setting::Max}) {
            SCOPED_TRACE(testing::Message() << info.id << " " << static_cast<int>(s));
            auto p = make(GetParam());
            p->set_param(info.id, value_of(info, s));
            EXPECT_TRUE(renders_finite(*p, 1, 2));
            // Changing it back while running keeps it finite too.
            p->set_param(info.id, value_of(info, s == Setting::Min ? Setting::Max : Setting::Min));
            // Uses the same instance with the parameter at its opposite extreme and with different
            // noise.
            EXPECT_TRUE(renders_finite(*p, 1, 3));
        }
    }
}

TEST_P(EveryProcessor, BuffersBeyondThePreparedChannelsStayUntouched) {
    // One value is below and one above the limit of 64 channels that is applied further down.
    for (std::size_t prepared : {std::size_t{1}, std::size_t{70}}) {
        SCOPED_TRACE(prepared);
        auto p = make(GetParam());
        p->prepare(kRate, 256, prepared);
        const std::size_t buffers = prepared + 2;
        test::Audio a(buffers, 256);
        // Each channel gets its own frequency, so a copy from a neighbouring channel would be
        // noticed as well.
        for (std::size_t c = 0; c < buffers; ++c) a.ch[c] = test::sine(100.0f + 50.0f * c, 0.5f, kRate, 256);
        // Assigning new vectors may move their storage, so the views must be made again before
        // use.
        a.rebind();
        // A full copy of the input, since process works in place.
        const auto before = a.ch;
        p->note_on(0, 60, 100);
        p->note_on(0, 36, 100);
        p->process(a.buffers(), 256);
        // With 70 prepared channels only 64 are used, so buffers 64 to 71 must be unchanged; with
        // one, buffers 1 and 2.
        const std::size_t used = std::min<std::size_t>(prepared, 64);
        for (std::size_t c = used; c < buffers; ++c) EXPECT_EQ(a.ch[c], before[c]) << c;
    }
}

TEST_P(EveryProcessor, UnpreparedRateRulesAndShortBuffers) {
    // Odd rates fall back to 48 kHz or are capped; a short buffer limits the block.
    for (float rate : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(), 999.0f, 1e7f}) {
        auto p = make(GetParam());
        p->prepare(rate, 256, 2);
        test::Audio a(2, 256);
        // The second buffer holds 100 samples while 256 are requested, so the processor has to
        // stop at the shorter one.
        a.ch[1].resize(100);
        a.rebind();
        p->note_on(0, 60, 100);
        p->process(a.buffers(), 256);
        for (const auto& c : a.ch)
            for (float v : c) ASSERT_TRUE(std::isfinite(v));
    }
}

// The id becomes the test's name suffix, so ids may hold only letters, digits and underscores, as
// GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Catalogue, EveryProcessor, ::testing::ValuesIn(all_ids()),
                         [](const auto& info) { return info.param; });

TEST(Factory, CreatesAllTwentySevenProcessors) {
    std::size_t made = 0;
    // The comparison adds 1 for each processor created and 0 for a null result.
    for (const PluginInfo* info : catalogue()) made += instantiate(info->id) != nullptr;
    // A fixed number, so adding or removing a catalogue entry means changing it here too.
    EXPECT_EQ(made, 27u);
    // Checks that these two ids give processors that report their own identity.
    auto chorus = instantiate("chorus"), flanger = instantiate("flanger");
    EXPECT_EQ(chorus->info().id, "chorus");
    EXPECT_EQ(flanger->info().id, "flanger");
    // The two reverbs share a parameter id but not its default, so each must read its own table.
    EXPECT_EQ(instantiate("room_reverb")->param("damping"), 6000.0f);
    EXPECT_EQ(instantiate("plate_reverb")->param("damping"), 10000.0f);
}

}  // namespace
}  // namespace quorvane::dsp
