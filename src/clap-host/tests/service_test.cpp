// The CLAP host through the engine's registry service and the mix engine's factory.
#include <cstdlib>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "clap-host/plugin.h"
#include "clap-host/service.h"
#include "engine/engine.h"
#include "fixture.h"
#include "mix/hosts.h"
#include "model/session.h"

using namespace quorvane;

namespace {

const std::string kGain = "clap:org.quorvane.test.gain";

// Only the "good" bundles are on the path here, so the listing has a fixed size.
void use_test_bundles() {
    setenv("HOME", "/nonexistent-quorvane-home", 1);
    setenv("CLAP_PATH", (clap_test::bundles() / "good").c_str(), 1);
}

TEST(ClapService, TheListingCommandListsTheTestBundles) {
    use_test_bundles();
    engine::Engine engine{model::Session{}};
    // The engine reaches the registry through this service slot, which has to be filled before the
    // command runs.
    engine.services.clap = clap_host::registry_service();
    auto listed = engine.execute("engine.clap_plugins", nlohmann::json::object());
    ASSERT_TRUE(listed) << listed.error().message();
    ASSERT_TRUE(listed->is_array());
    EXPECT_EQ(listed->size(), 8u);
    const auto gain = std::find_if(listed->begin(), listed->end(), [](const auto& d) { return d.at("id") == kGain; });
    ASSERT_NE(gain, listed->end());
    EXPECT_EQ(gain->at("name"), "Test Gain");
    EXPECT_EQ(gain->at("category"), "Dynamics");
    EXPECT_EQ(gain->at("path"), clap_test::gain().string());
    // A rescan has to give the same entries in the same order, as the two JSON arrays are compared
    // whole.
    auto again = engine.execute("engine.clap_plugins", nlohmann::json{{"rescan", true}});
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *listed);

    const auto info = engine::find_processor(engine.services, kGain);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->name, "Test Gain");
    EXPECT_FALSE(engine::find_processor(engine.services, "clap:org.quorvane.none"));
}

TEST(ClapService, TheMixFactoryMakesClapProcessors) {
    use_test_bundles();
    // Holds only while nothing earlier in the process has installed the factory, so this check
    // must stay ahead of install_factory.
    EXPECT_EQ(mix::create_hosted(mix::Host::Clap, kGain), nullptr);  // not installed yet
    clap_host::install_factory();
    auto p = mix::create_hosted(mix::Host::Clap, kGain);
    ASSERT_NE(p, nullptr);
    EXPECT_NE(dynamic_cast<clap_host::ClapPlugin*>(p.get()), nullptr);
    EXPECT_EQ(p->info().id, kGain);
    // Even with the factory installed, an id with another format's prefix gives null.
    EXPECT_EQ(mix::create_hosted(mix::Host::Clap, "vst3:x"), nullptr);
}

}  // namespace
