// An independent oracle: a gain plug-in built by the build on the DPF
// framework, whose VST3 side uses the framework's own interface declarations.
// A layout mistake that our host shares with our own test plug-ins shows here.
#include <filesystem>

#include <gtest/gtest.h>

#include "support/dpf_build.h"
#include "vst3-host/plugin.h"
#include "vst3-host/registry.h"

namespace fs = std::filesystem;
using namespace quorvane::vst3_host;

namespace {

// Takes one DPF-built gain plug-in through the host's whole path: scan, load, instantiate,
// describe, process, save and restore. Each stage feeds the next, from the scanned descriptor to
// the instance and its parameters, then to the plugin object that owns the instance. A missing DPF
// install skips the test instead of failing it.
TEST(Vst3Dpf, IndependentGainIsListedExactAndKeepsItsState) {
    if (!quorvane::test::dpf_installed()) GTEST_SKIP() << "dpf-source is not installed";
    const fs::path dir = quorvane::test::dpf_plugin("dpf_gain", "vst3");
    ASSERT_TRUE(fs::exists(dir / "dpf_gain.vst3"));

    const auto list = registry::scan_paths({dir});
    ASSERT_EQ(list.size(), 1u);
    const auto& d = list[0];
    EXPECT_EQ(d.name, "DPF Gain");
    EXPECT_EQ(d.vendor, "Quorvane Tests");
    EXPECT_EQ(d.sub_categories, (std::vector<std::string>{"Fx", "Dynamics"}));
    EXPECT_EQ(d.category, quorvane::dsp::Category::Dynamics);

    auto bundle = Bundle::load(d.path);
    ASSERT_TRUE(bundle);
    auto inst = Bundle::instantiate(*bundle, *parse_id(d.id));
    ASSERT_TRUE(inst) << inst.error().message();
    // Parameters are read while inst still holds the instance; it is moved into the plugin below.
    const auto params = registry::build_info(**inst, (*inst)->params());
    const auto* info = registry::make_description(d, params);
    const auto gain = std::find_if(info->params.begin(), info->params.end(),
                                   [](const auto& p) { return p.name == "Gain"; });
    ASSERT_NE(gain, info->params.end());
    EXPECT_EQ(gain->min, 0.0f);
    EXPECT_EQ(gain->max, 2.0f);
    EXPECT_EQ(gain->default_value, 1.0f);

    Vst3Plugin plugin(std::move(*inst), *info);
    plugin.prepare(48000.0f, 256, 2);
    ASSERT_EQ(plugin.block_size(), 256u);
    ASSERT_TRUE(plugin.set_param(gain->id, 0.5f));
    // 600 frames against a prepared block of 256 make one process call span more than two blocks.
    std::vector<float> left(600), right(600);
    for (std::size_t i = 0; i < left.size(); ++i) {
        // Whole numbers from -3 to 3 halve exactly in float, so the results can be compared with
        // plain equality.
        left[i] = static_cast<float>(i % 7) - 3.0f;
        right[i] = 0.25f;
    }
    // Processing overwrites the buffers in place, so the input is copied first.
    const auto in_left = left;
    std::span<float> buffers[] = {left, right};
    plugin.process(buffers, 600);
    for (std::size_t i = 0; i < left.size(); ++i) {
        ASSERT_EQ(left[i], in_left[i] * 0.5f) << i;
        ASSERT_EQ(right[i], 0.125f) << i;
    }

    const auto blob = plugin.save_state();
    ASSERT_TRUE(blob);
    EXPECT_EQ(std::string(blob->begin(), blob->begin() + 4), "SWV3");
    // Moves the gain away from the saved 0.5, so the later checks can pass only if load_state
    // brings it back.
    ASSERT_TRUE(plugin.set_param(gain->id, 1.5f));
    plugin.process(buffers, 16);
    ASSERT_TRUE(plugin.load_state(*blob));
    EXPECT_EQ(plugin.param(gain->id), 0.5f);
    EXPECT_EQ(plugin.save_state(), blob);
}

}  // namespace
