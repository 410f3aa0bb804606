// The VST3 host through the engine's registry service and the mix engine's factory.
#include <cstdlib>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/engine.h"
#include "fixture.h"
#include "mix/hosts.h"
#include "model/session.h"
#include "vst3-host/plugin.h"
#include "vst3-host/service.h"

using namespace quorvane;

namespace {

// The class id that testplug.cpp builds with make_cid(1, 0) when its first byte is 0x10: that
// byte, then A1 to AD, then kind 01 and step 00. Both tests look the plug-in up by it, so a change
// to make_cid must be matched here.
const std::string kGain = "vst3:10A1A2A3A4A5A6A7A8A9AAABACAD0100";

// Must run before the first scan. HOME points at a folder that does not exist, so plug-ins
// installed for the user stay out of the results.
void use_test_bundles() {
    setenv("HOME", "/nonexistent-quorvane-home", 1);
    setenv("VST3_PATH", (vst3_test::bundles() / "good").c_str(), 1);
}

TEST(Vst3Service, TheListingCommandListsTheTestBundles) {
    use_test_bundles();
    engine::Engine engine{model::Session{}};
    engine.services.vst3 = vst3_host::registry_service();
    auto listed = engine.execute("engine.vst3_plugins", nlohmann::json::object());
    ASSERT_TRUE(listed) << listed.error().message();
    ASSERT_TRUE(listed->is_array());
    const auto gain = std::find_if(listed->begin(), listed->end(), [](const auto& d) { return d.at("id") == kGain; });
    ASSERT_NE(gain, listed->end());
    EXPECT_EQ(gain->at("name"), "Test Gain");
    // The plug-in gives its sub-categories as " Fx | | Dynamics ", so this also checks that
    // spaces, the empty part and the leading Fx are dropped.
    EXPECT_EQ(gain->at("category"), "Dynamics");
    EXPECT_EQ(gain->at("path"), vst3_test::bundle("good", "test_gain").string());
    auto again = engine.execute("engine.vst3_plugins", nlohmann::json{{"rescan", true}});
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *listed);

    const auto info = engine::find_processor(engine.services, kGain);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->name, "Test Gain");
    EXPECT_FALSE(engine::find_processor(engine.services, "vst3:" + std::string(32, '0')));
}

TEST(Vst3Service, TheMixFactoryMakesVst3Processors) {
    use_test_bundles();
    // Holds only while nothing in this process has called install_factory, so the check has to
    // stay ahead of that call.
    EXPECT_EQ(mix::create_hosted(mix::Host::Vst3, kGain), nullptr);  // not installed yet
    vst3_host::install_factory();
    auto p = mix::create_hosted(mix::Host::Vst3, kGain);
    ASSERT_NE(p, nullptr);
    EXPECT_NE(dynamic_cast<vst3_host::Vst3Plugin*>(p.get()), nullptr);
    EXPECT_EQ(p->info().id, kGain);
    EXPECT_EQ(mix::create_hosted(mix::Host::Vst3, "clap:x"), nullptr);
    EXPECT_EQ(mix::create_hosted(mix::Host::Clap, kGain), nullptr);
}

}  // namespace
