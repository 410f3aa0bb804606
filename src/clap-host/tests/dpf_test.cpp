// An independent oracle: a gain plug-in built by the build on the DPF
// framework, whose CLAP side uses the framework's own declarations. A layout
// mistake that our host shares with our own test plug-ins shows here.
#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "clap-host/plugin.h"
#include "clap-host/registry.h"
#include "support/dpf_build.h"

namespace fs = std::filesystem;
using namespace quorvane::clap_host;

namespace {

// Follows the path a user's plug-in takes: scan, description, instance, processing, then saved
// state loaded into a second instance. Without the framework's sources the test is skipped, not
// failed.
TEST(ClapDpf, IndependentGainIsListedExactAndKeepsItsState) {
    if (!quorvane::test::dpf_installed()) GTEST_SKIP() << "dpf-source is not installed";
    const fs::path dir = quorvane::test::dpf_plugin("dpf_gain", "clap");
    ASSERT_TRUE(fs::exists(dir / "dpf_gain.clap"));

    const auto list = registry::scan_paths({dir});
    ASSERT_EQ(list.size(), 1u);
    const auto& d = list[0];
    EXPECT_EQ(d.id, "clap:org.quorvane.tests.dpf-gain");
    EXPECT_EQ(d.name, "DPF Gain");
    EXPECT_EQ(d.vendor, "Quorvane Tests");
    EXPECT_EQ(d.features, (std::vector<std::string>{"audio-effect", "stereo"}));
    EXPECT_EQ(d.category, quorvane::dsp::Category::Other);

    auto bundle = Bundle::load(d.path);
    ASSERT_TRUE(bundle) << bundle.error().message();
    // Used twice, so the state is restored into a fresh instance, not into the one that saved it.
    auto make = [&] {
        auto inst = Bundle::instantiate(*bundle, d.plugin_id);
        EXPECT_TRUE(inst) << inst.error().message();
        return inst ? std::move(*inst) : nullptr;
    };
    auto inst = make();
    ASSERT_TRUE(inst);
    const auto params = registry::build_info(*inst, inst->params());
    const auto* info = registry::make_description(d, params);
    const auto gain = std::find_if(info->params.begin(), info->params.end(),
                                   [](const auto& p) { return p.id == "0"; });
    ASSERT_NE(gain, info->params.end());
    EXPECT_EQ(gain->name, "gain/Gain");  // the framework gives the symbol as the module
    EXPECT_EQ(gain->min, 0.0f);
    EXPECT_EQ(gain->max, 2.0f);
    EXPECT_EQ(gain->default_value, 1.0f);

    ClapPlugin plugin(std::move(inst), *info);
    // Prepared for 256 frames but handed 600 below, so the wrapper has to split the call, for
    // instance into 256, 256 and 88.
    plugin.prepare(48000.0f, 256, 2);
    ASSERT_EQ(plugin.block_size(), 256u);
    ASSERT_TRUE(plugin.instance().active());
    ASSERT_TRUE(plugin.set_param(gain->id, 0.5f));
    std::vector<std::vector<float>> ch(2, std::vector<float>(600, 0.0f));
    // The samples are multiples of 0.25 up to 1.5. They and their halves are exact in binary, so
    // equality is a fair test: at i = 3, 0.75 becomes 0.375. The new gain must hold from the first
    // frame, with no ramp.
    for (std::size_t i = 0; i < 600; ++i) ch[0][i] = ch[1][i] = static_cast<float>(i % 7) * 0.25f;
    std::vector<std::span<float>> spans(ch.begin(), ch.end());
    plugin.process(spans, 600);
    for (std::size_t i = 0; i < 600; ++i) {
        ASSERT_EQ(ch[0][i], static_cast<float>(i % 7) * 0.125f) << i;
        ASSERT_EQ(ch[1][i], ch[0][i]) << i;
    }
    // Counts frames over the split blocks, not calls.
    EXPECT_EQ(plugin.steady_time(), 600);

    const auto state = plugin.save_state();
    ASSERT_TRUE(state);
    ASSERT_FALSE(state->empty());
    auto other = make();
    ASSERT_TRUE(other);
    ClapPlugin restored(std::move(other), *info);
    // Still the default before loading, so the 0.5 read afterwards can come from the saved state
    // alone.
    EXPECT_EQ(restored.param(gain->id), 1.0f);
    ASSERT_TRUE(restored.load_state(*state));
    EXPECT_EQ(restored.param(gain->id), 0.5f);
}

}  // namespace
