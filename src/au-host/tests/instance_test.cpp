// Instances over the scripted platform: configuration fall-backs and limits,
// the input callback, parameter lists and state limits.
#include <gtest/gtest.h>

#include "fake.h"

using namespace au_test;

namespace {

// Gives an instance and its script. The script pointer is taken from the component whose copy goes
// into the platform, so both see the same object.
std::pair<ffi::Instance, std::shared_ptr<Script>> open(bool effect = true) {
    auto c = component(effect ? "aufx" : "aumu", "test", "Qvtn", "Q: Test");
    auto script = c.script;
    install({c});
    auto inst = ffi::Instance::create(c.raw.type_code, c.raw.subtype_code, c.raw.manufacturer_code, effect);
    EXPECT_TRUE(inst);
    return {std::move(*inst), script};
}

// The requested count is brought into 1..8 and tried first, then other counts follow until the
// unit accepts one.
TEST(AuInstance, ChannelFallbacks) {
    struct Case {
        std::size_t requested;
        std::set<std::uint32_t> accepted;
        std::size_t settled;
        std::vector<std::uint32_t> tried;
    };
    // Asking for 0 tries 1, and asking for 12 tries 8. With a stereo-only unit, 6 and 1 both end
    // at 2 after one refusal.
    const Case cases[] = {
        {0, {1, 2}, 1, {1}},
        {12, {1, 2, 8}, 8, {8}},
        {6, {2}, 2, {6, 2}},
        {1, {2}, 2, {1, 2}},
    };
    for (const auto& c : cases) {
        auto [inst, s] = open();
        s->accepted_channels = c.accepted;
        // Dropped so that only the formats of the configure call below are counted.
        s->calls.clear();
        auto got = inst.configure(256, c.requested, 44100.0);
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(*got, c.settled);
        std::vector<std::uint32_t> tried;
        // "format out 44100 " is 17 characters long, so the channel count starts at index 17. This
        // holds only for a five-digit rate.
        for (const auto& call : s->calls)
            if (call.starts_with("format out")) tried.push_back(static_cast<std::uint32_t>(std::stoul(call.substr(17))));
        EXPECT_EQ(tried, c.tried) << c.requested;
        EXPECT_EQ(inst.outputs().size(), c.settled);
        EXPECT_EQ(inst.input().buffers.size(), c.settled);
        EXPECT_TRUE(inst.initialized());
    }
}

// A failed configure has to leave the instance uninitialised with a slice size of 0.
TEST(AuInstance, NoFormatLeavesTheUnitUninitialised) {
    auto [inst, s] = open();
    s->accepted_channels = {};
    auto got = inst.configure(256, 6, 48000.0);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "the unit accepts no 1/2/6-channel float format (-10868)");
    EXPECT_FALSE(inst.initialized());
    EXPECT_EQ(inst.max_frames(), 0u);
    // No channel count is accepted at this point either, so getting the callback's error shows
    // that the callback is set before a format is tried.
    s->callback_status = -4;
    got = inst.configure(256, 2, 48000.0);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "cannot set the input callback (-4)");
}

// The slice size is held within 1..8192: 0 becomes 1 and 100000 becomes 8192.
TEST(AuInstance, SliceLimitsAndInstrumentsWithoutInput) {
    auto [inst, s] = open(false);
    s->calls.clear();
    ASSERT_TRUE(inst.configure(0, 2, 48000.0));
    EXPECT_EQ(inst.max_frames(), 1u);
    ASSERT_TRUE(inst.configure(100000, 2, 48000.0));
    EXPECT_EQ(inst.max_frames(), 8192u);
    // An instrument has no input side, so neither the callback nor an input format may be set.
    for (const auto& c : s->calls) {
        EXPECT_NE(c, "input_callback");
        EXPECT_FALSE(c.starts_with("format in")) << c;
    }
    EXPECT_TRUE(inst.input().buffers.empty());
    EXPECT_EQ(s->calls.front(), "max_frames 1");
    // Reconfiguring starts from an uninitialised unit.
    EXPECT_NE(std::find(s->calls.begin(), s->calls.end(), "uninitialize"), s->calls.end());
}

// The state holds 256 samples per channel but only 100 valid frames, so a pull of 256 has to pad
// with zeros from index 100 on.
TEST(AuInstance, InputCallback) {
    ffi::InputState in;
    in.buffers = {std::vector<float>(256, 1.0f), std::vector<float>(256, 2.0f)};
    in.frames = 100;
    // Filled with -1 so that a sample the callback did not write stands out from both data and
    // padding.
    std::vector<std::vector<float>> mem(4, std::vector<float>(256, -1.0f));
    std::vector<ffi::Buffer> list;
    for (auto& m : mem) list.push_back({1, 256 * 4, m.data()});
    EXPECT_EQ(ffi::input_callback(&in, 256, list), 0);
    EXPECT_EQ(mem[0][99], 1.0f);
    EXPECT_EQ(mem[0][100], 0.0f);
    EXPECT_EQ(mem[2][0], 2.0f);  // surplus buffers repeat the last channel
    EXPECT_EQ(mem[3][255], 0.0f);
    // A buffer without data borrows the input's samples.
    std::vector<ffi::Buffer> lend{{1, 0, nullptr}};
    // 200 frames of four bytes make the 800 bytes expected below.
    EXPECT_EQ(ffi::input_callback(&in, 200, lend), 0);
    EXPECT_EQ(lend[0].data, in.buffers[0].data());
    EXPECT_EQ(lend[0].bytes, 800u);
    // A missing state and an empty buffer list are both refused with the parameter error.
    EXPECT_EQ(ffi::input_callback(nullptr, 10, list), ffi::kParamError);
    EXPECT_EQ(ffi::input_callback(&in, 10, {}), ffi::kParamError);
}

TEST(AuInstance, ParameterListAndStateLimits) {
    auto [inst, s] = open();
    for (std::uint32_t i = 0; i < 5000; ++i) {
        s->param_ids.push_back(i);
        // Listed but without an entry in params, so the unit gives no description for this id.
        if (i == 7) continue;
        ffi::RawParam p;
        p.name = "p";
        p.id = i;
        s->params[i] = p;
    }
    // Id 3 comes before the gap at 7, so it is still found at index 3 of the result, with its 300
    // texts cut to 256.
    s->params[3].value_strings.assign(300, "v");
    const auto params = inst.params();
    EXPECT_EQ(params.size(), 4095u);  // 4096 read, one of them refused
    EXPECT_EQ(params[3].value_strings.size(), 256u);

    s->calls.clear();
    EXPECT_FALSE(inst.load_state({}));
    // One byte over 64 MiB. It is refused by size alone, as the empty state above is.
    std::vector<std::uint8_t> huge((64u << 20) + 1, 0);
    EXPECT_FALSE(inst.load_state(huge));
    EXPECT_TRUE(s->calls.empty());  // refused without asking the unit
    // This state passes the size checks and reaches the unit, whose refusal is reported to the
    // caller.
    s->accept_state = false;
    EXPECT_FALSE(inst.load_state(std::vector<std::uint8_t>{1}));
    // An empty state from the unit counts as none.
    s->class_info = std::vector<std::uint8_t>{};
    EXPECT_FALSE(inst.save_state());
    s->class_info = std::vector<std::uint8_t>{1, 2};
    EXPECT_EQ(inst.save_state(), (std::vector<std::uint8_t>{1, 2}));
}

}  // namespace
