/*
 * Covers what all processors share: showing and limiting parameter values, storing them by id, and
 * the base class that cleans up the arguments of prepare and process before the virtual hooks see
 * them. The parameter tests build small descriptions by hand or use catalogue entries. The base
 * class is observed through two minimal processors, one that overrides just what is required and
 * one that records what it is handed. Their prepare and process calls go through the public
 * functions, so the checks see the values after sanitising.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <span>
#include <vector>

#include "dsp/catalog.h"
#include "dsp/plugin.h"
#include "test_support.h"

namespace quorvane::dsp {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// Two labels for a range of 0 to 6, so that values past the last label can be tested.
constexpr std::string_view kTwo[] = {"Peak", "Low Shelf"};

struct FormatCase {
    ParamInfo info;
    float value;
    const char* text;
};

TEST(ParamInfoFormat, DisplayTextByUnit) {
    const ParamInfo db{"g", "G", -60, 24, 0, Unit::Db, Taper::Linear, {}};
    // This range reaches below the point where decibels read as "-inf"; the narrower one stops at
    // -60, so the same input of -200 gives a number there.
    const ParamInfo db_wide{"g", "G", -144, 24, -3, Unit::Db, Taper::Linear, {}};
    // The unit is chosen from the value before rounding: 999.96 is still below 1000 and prints as
    // "1000.0 Hz", while 1000 itself prints as "1.00 kHz".
    const ParamInfo hz{"f", "F", 20, 20000, 1000, Unit::Hz, Taper::Log, {}};
    const ParamInfo none{"q", "Q", 0, 10, 1, Unit::None, Taper::Log, {}};
    const ParamInfo ms{"t", "T", 0, 3000, 10, Unit::Ms, Taper::Log, {}};
    const ParamInfo pct{"m", "M", 0, 100, 50, Unit::Percent, Taper::Linear, {}};
    const ParamInfo ratio{"r", "R", 1, 100, 4, Unit::Ratio, Taper::Log, {}};
    const ParamInfo st{"s", "S", -24, 24, 0, Unit::Semitones, Taper::Linear, {}};
    const ParamInfo ct{"c", "C", -100, 100, 0, Unit::Cents, Taper::Linear, {}};
    const ParamInfo sec{"d", "D", 0.1f, 20, 1.2f, Unit::Seconds, Taper::Log, {}};
    const ParamInfo tog{"o", "O", 0, 1, 0, Unit::Toggle, Taper::Linear, {}};
    // The value is made valid first and then used as a label index: 1.4 rounds to 1, "Low Shelf",
    // and NaN becomes the default 0, "Peak".
    const ParamInfo choice{"type", "Type", 0, 6, 0, Unit::Choice, Taper::Linear, kTwo};

    const FormatCase cases[] = {
        {db_wide, -95.9f, "-inf dB"},
        {db_wide, -95.8f, "-95.8 dB"},
        {db_wide, -200.0f, "-inf dB"},
        {db, -200.0f, "-60.0 dB"},  // clamped first
        {db, -6.0f, "-6.0 dB"},
        {db, -0.04f, "-0.0 dB"},  // the sign survives rounding to zero
        {db, 0.25f, "0.2 dB"},    // an exact tie rounds to even
        {db, kNaN, "0.0 dB"},     // NaN takes the default
        {hz, 999.94f, "999.9 Hz"},
        {hz, 999.96f, "1000.0 Hz"},
        {hz, 1000.0f, "1.00 kHz"},
        {hz, 20000.0f, "20.00 kHz"},
        {hz, 440.0f, "440.0 Hz"},
        {none, 0.7071f, "0.71"},
        {ms, 12.34f, "12.3 ms"},
        {pct, 50.0f, "50%"},
        {ratio, 4.0f, "4.0:1"},
        {st, -12.0f, "-12 st"},
        {ct, 7.0f, "7 ct"},
        {sec, 1.2f, "1.20 s"},
        {tog, 0.4f, "Off"},
        {tog, 0.5f, "On"},
        {choice, 1.4f, "Low Shelf"},
        {choice, kNaN, "Peak"},
        {choice, -3.0f, "Peak"},
        {choice, 5.0f, "5"},  // beyond the labels: shortest plain number
        {choice, 7.0f, "6"},  // clamped to max first
    };
    for (const auto& c : cases) EXPECT_EQ(c.info.format(c.value), c.text) << "value " << c.value;
}

TEST(ParamInfoClamp, NanRangeAndWholeNumbers) {
    // A continuous parameter is limited but not rounded, so 0.3 comes back unchanged. NaN cannot
    // be ordered against the limits and takes the default instead.
    const ParamInfo lin{"x", "X", -1, 1, 0.25f, Unit::None, Taper::Linear, {}};
    EXPECT_EQ(lin.clamp(kNaN), 0.25f);
    EXPECT_EQ(lin.clamp(5.0f), 1.0f);
    EXPECT_EQ(lin.clamp(-5.0f), -1.0f);
    EXPECT_EQ(lin.clamp(0.3f), 0.3f);
    EXPECT_EQ(lin.clamp(std::numeric_limits<float>::infinity()), 1.0f);

    // Choice values are indices and are rounded to whole numbers. 2.5 tells the rounding rules
    // apart: away from zero gives 3, to even would give 2.
    const ParamInfo choice{"c", "C", 0, 3, 1, Unit::Choice, Taper::Linear, {}};
    EXPECT_EQ(choice.clamp(2.5f), 3.0f);  // halves away from zero
    EXPECT_EQ(choice.clamp(1.49f), 1.0f);
    const ParamInfo narrow{"c", "C", 0, 2.6f, 1, Unit::Choice, Taper::Linear, {}};
    EXPECT_EQ(narrow.clamp(2.5f), 2.6f);  // 3 rounds above max and is clamped again
}

TEST(ParamsStore, SetClampsAndIgnoresUnknownIds) {
    Params p(EQ1_PARAMS);
    // A copy of the values, so that the rejected calls can be compared with the state before them.
    const std::vector<float> before(p.values().begin(), p.values().end());
    EXPECT_FALSE(p.set("nope", 3.0f).has_value());
    EXPECT_FALSE(p.set("FREQ", 3.0f).has_value());  // ids compare byte for byte
    EXPECT_EQ(std::vector<float>(p.values().begin(), p.values().end()), before);

    // A successful set returns the parameter's index, not the value. What is stored is the cleaned
    // value: 2.5 becomes 3, 1e9 becomes the maximum of 20000, and NaN becomes the default gain of
    // 0.
    EXPECT_EQ(p.set("type", 2.5f), std::optional<std::size_t>(0));
    EXPECT_EQ(p[0], 3.0f);
    EXPECT_EQ(p.set("freq", 1e9f), std::optional<std::size_t>(1));
    EXPECT_EQ(p[1], 20000.0f);
    EXPECT_EQ(p.set("gain", kNaN), std::optional<std::size_t>(2));
    EXPECT_EQ(p[2], 0.0f);
    EXPECT_EQ(p[99], 0.0f);  // past the end reads as 0
    EXPECT_EQ(p.get("freq"), std::optional<float>(20000.0f));
    EXPECT_FALSE(p.get("nope"));
}

TEST(PluginInfoLookup, FirstExactMatch) {
    // ASSERT, because the next line dereferences the pointer. The lookup goes by id and not by the
    // display name, which is "MF Q" here.
    ASSERT_NE(EQ7_INFO.param("mid_q"), nullptr);
    EXPECT_EQ(EQ7_INFO.param("mid_q")->name, "MF Q");
    EXPECT_EQ(EQ7_INFO.param("Mid_q"), nullptr);
    EXPECT_EQ(INVERT_INFO.param("gain"), nullptr);
}

// A processor that provides only the required operations, to see the defaults.
class Bare final : public Plugin {
public:
    const PluginInfo& info() const override { return INVERT_INFO; }
    void reset() override {}
    bool set_param(std::string_view, float) override { return false; }
    std::optional<float> param(std::string_view) const override { return std::nullopt; }

private:
    // The hooks are private: callers reach them through prepare and process in the base class.
    void do_prepare(float, std::size_t, std::size_t) override {}
    void do_process(Buffers, std::size_t) override {}
};

TEST(PluginDefaults, OptionalOperations) {
    Bare p;
    EXPECT_EQ(p.latency(), 0u);
    EXPECT_EQ(p.tail_samples(), 0u);
    EXPECT_EQ(p.gain_reduction_db(), 0.0f);
    EXPECT_FALSE(p.save_state().has_value());
    const std::uint8_t bytes[] = {1, 2, 3};
    EXPECT_FALSE(p.load_state(bytes));
    const auto opened = p.open_editor();
    // Must stop here on failure, since error() may be called only when there is no value.
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error(), "no editor");
    EXPECT_EQ(p.editor(), nullptr);

    // The pointer is passed by copy, so a default that kept it would leave the count at 2.
    auto sample = std::make_shared<test::Samples>();
    EXPECT_EQ(sample.use_count(), 1);
    EXPECT_FALSE(p.set_sample(sample));
    EXPECT_EQ(sample.use_count(), 1);  // the default let go of its reference
}

// Records what the shared prepare and process hand to a processor.
class Probe final : public Plugin {
public:
    const PluginInfo& info() const override { return INVERT_INFO; }
    void reset() override {}
    bool set_param(std::string_view, float) override { return false; }
    std::optional<float> param(std::string_view) const override { return std::nullopt; }

    float rate = 0.0f;
    // The counts start at 99 because 0 is a valid expected result; an untouched 99 shows that the
    // hook was not called.
    std::size_t block = 0, prepared = 0, channels = 99, frames = 99;
    bool lengths_ok = false;

private:
    void do_prepare(float sample_rate, std::size_t max_block, std::size_t count) override {
        rate = sample_rate, block = max_block, prepared = count;
    }
    void do_process(Buffers buffers, std::size_t n) override {
        channels = buffers.size(), frames = n;
        lengths_ok = true;
        // Each buffer must hold at least n frames. Writing -1 to them lets the test see, by the
        // 0.5 that remains elsewhere, which buffers were handed over.
        for (auto b : buffers) {
            lengths_ok = lengths_ok && b.size() >= n;
            for (std::size_t i = 0; i < n; ++i) b[i] = -1.0f;  // out of range writes show under ASan
        }
    }
};

TEST(PluginShared, PrepareSanitisesOnceForEveryProcessor) {
    struct Case {
        float rate;
        std::size_t channels;
        float want_rate;
        std::size_t want_channels;
    };
    // A rate that is not finite, or is too low such as 999 or -1, is replaced by 48000, while a
    // finite one that is too high is limited to 1536000. Channel counts stop at 64, and 0 is
    // allowed.
    for (const Case& c : {Case{44100, 2, 44100, 2}, Case{kNaN, 70, 48000, 64}, Case{999, 0, 48000, 0},
                          Case{-1, 1, 48000, 1}, Case{1e7f, 64, 1536000, 64},
                          Case{std::numeric_limits<float>::infinity(), 65, 48000, 64}}) {
        SCOPED_TRACE(c.rate);
        Probe p;
        p.prepare(c.rate, 300, c.channels);
        EXPECT_EQ(p.rate, c.want_rate);
        EXPECT_EQ(p.block, 300u);
        EXPECT_EQ(p.prepared, c.want_channels);
        // The base class must report the limited count too, since it decides how many buffers
        // process passes on.
        EXPECT_EQ(p.prepared_channels(), c.want_channels);
        EXPECT_EQ(p.max_block(), 300u);
    }
}

TEST(PluginShared, ProcessHandsOnlyTheBuffersAndFramesToWorkOn) {
    struct Case {
        // The number of channels given to prepare. The channels processed are the smaller of this
        // and the buffers supplied, and their shortest length then limits the frames: lengths 64
        // and 40 with 64 frames give 40.
        std::size_t prepared;  // SIZE_MAX: never prepared
        std::vector<std::size_t> lengths;
        std::size_t frames;
        std::size_t want_channels, want_frames;
    };
    const std::vector<Case> cases = {
        {2, {64, 64, 64}, 64, 2, 64},      // extra buffers stay untouched
        {2, {64, 40}, 64, 2, 40},          // the shortest processed buffer limits the block
        {1, {64, 10}, 64, 1, 64},          // a short buffer that is not processed does not
        {4, {16, 16}, 8, 2, 8},            // fewer buffers than prepared channels
        {2, {}, 32, 0, 32},                // no buffers: state still advances over the block
        {SIZE_MAX, {16}, 16, 0, 16},       // before prepare: nothing to process, state advances
        {2, {16, 16}, 0, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.prepared << " " << c.lengths.size() << " " << c.frames);
        Probe p;
        if (c.prepared != SIZE_MAX) p.prepare(48000, 64, c.prepared);
        std::vector<std::vector<float>> data;
        for (std::size_t n : c.lengths) data.emplace_back(n, 0.5f);
        // The spans point into the vectors in data, so data must not grow or change size after
        // this.
        std::vector<std::span<float>> views(data.begin(), data.end());
        p.process(views, c.frames);
        EXPECT_EQ(p.channels, c.want_channels);
        EXPECT_EQ(p.frames, c.want_frames);
        EXPECT_TRUE(p.lengths_ok);
        // Buffers past the processed ones must still hold 0.5, which shows that they were not
        // passed to the hook.
        for (std::size_t ch = c.want_channels; ch < data.size(); ++ch)
            for (float v : data[ch]) ASSERT_EQ(v, 0.5f) << ch;
    }
}

TEST(SampleSourceFrames, ShortestChannel) {
    // Without channels there is no shortest one, and the length has to come out as 0.
    test::Samples s;
    EXPECT_EQ(s.frames(), 0u);
    s.data = {std::vector<float>(10), std::vector<float>(7), std::vector<float>(9)};
    EXPECT_EQ(s.frames(), 7u);
    // Index 3 is one past the last of three channels and must give an empty result instead of
    // reading beyond the list.
    EXPECT_FALSE(s.channel(3).has_value());
}

}  // namespace
}  // namespace quorvane::dsp
