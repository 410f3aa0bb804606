// The services of the layers above the engine: a command refuses by name
// when its service is missing, uses the wired one otherwise, and processor
// lookups go built-in first, then CLAP, VST3 and Audio Unit.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/services.h"
#include "fixture.h"

namespace quorvane::engine::test {
namespace {

using Kind = EngineError::Kind;

// A registry that answers from a fixed list and records every call in a log
// shared with the other fakes, so the order of lookups shows.
class FakeRegistry : public PluginRegistry {
public:
    // The name is stored by value but the log by reference, so the log has to exist for as long as
    // the registry is being called.
    FakeRegistry(std::string name, std::vector<std::string>& log) : name_(std::move(name)), log_(log) {}

    // scan() and rescan() return the same listing, so only the log tells which of them a command
    // used.
    json::Value scan() override {
        log_.push_back(name_ + ".scan");
        return listed();
    }
    json::Value rescan() override {
        log_.push_back(name_ + ".rescan");
        return listed();
    }
    std::optional<dsp::PluginInfo> plugin_info(std::string_view id) override {
        // The call is logged before the id is checked, so lookups that find nothing show in the
        // log as well.
        log_.push_back(name_ + ".info " + std::string(id));
        if (id != known) return std::nullopt;
        // The registry's own name goes into the result, which lets a test see which host answered
        // when two of them claim the same id.
        return dsp::PluginInfo{known, name_, name_, {}, dsp::Category::Other, false};
    }

    // The one id this host knows.
    std::string known;

private:
    json::Value listed() const {
        json::Value item = json::Value::object();
        item["id"] = name_ + ":one";
        return json::Value::array({item});
    }

    std::string name_;
    std::vector<std::string>& log_;
};

TEST(Services, ListingsRefuseByNameWhileTheirHostIsMissing) {
    Built b = build(1, 1);
    Engine engine(b.session);
    std::vector<std::string> log;
    // Only the other host is wired: the command must not borrow it.
    engine.services.vst3 = std::make_shared<FakeRegistry>("vst3", log);
    // The snapshot and the empty log together show that the refusal came before any host was asked
    // and before the session was touched.
    const auto before = engine.snapshot();
    auto r = engine.execute("engine.clap_plugins", J(R"({"rescan": true})"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), Kind::Unsupported);
    EXPECT_EQ(r.error().message(),
              "unsupported: `engine.clap_plugins` needs the CLAP plug-in host, which this program was started without");
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(engine.snapshot(), before);

    engine.services.vst3.reset();
    r = engine.execute("engine.vst3_plugins", J("{}"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "unsupported: `engine.vst3_plugins` needs the VST3 plug-in host, which this program was started without");

    // The check is called directly, without running the command: a null service gives an error
    // built from the two names passed in.
    auto mix = need(engine.services.mix, "file.bounce_mix", "the mix engine");
    ASSERT_FALSE(mix);
    EXPECT_EQ(mix.error().message(),
              "unsupported: `file.bounce_mix` needs the mix engine, which this program was started without");
}

TEST(Services, ListingsScanUnlessRescanIsTrue) {
    Engine engine(model::Session::make_default());
    std::vector<std::string> log;
    engine.services.clap = std::make_shared<FakeRegistry>("clap", log);
    engine.services.vst3 = std::make_shared<FakeRegistry>("vst3", log);
    // Only the JSON boolean `true` under the key `rescan` asks for a rescan. The number 1, the
    // text "true" and an array holding `true` all fall back to a plain scan.
    const struct {
        const char* id;
        const char* params;
        const char* call;
    } cases[] = {
        {"engine.clap_plugins", "{}", "clap.scan"},
        {"engine.clap_plugins", R"({"rescan": false})", "clap.scan"},
        {"engine.clap_plugins", R"({"rescan": 1})", "clap.scan"},
        {"engine.clap_plugins", R"({"rescan": "true"})", "clap.scan"},
        {"engine.clap_plugins", "[true]", "clap.scan"},
        {"engine.clap_plugins", R"({"rescan": true})", "clap.rescan"},
        {"engine.vst3_plugins", "{}", "vst3.scan"},
        {"engine.vst3_plugins", R"({"rescan": true})", "vst3.rescan"},
    };
    for (const auto& c : cases) {
        log.clear();
        auto r = engine.execute(c.id, J(c.params));
        ASSERT_TRUE(r) << c.id << " " << c.params << ": " << r.error().message();
        EXPECT_EQ(log, std::vector<std::string>{c.call}) << c.id << " " << c.params;
        // This works because both host names, "clap" and "vst3", are four letters long; a host
        // with a longer or shorter name would need another way to split the text.
        const std::string host = std::string(c.call).substr(0, 4);
        EXPECT_EQ((*r)[0]["id"], host + ":one") << c.id;
    }
    EXPECT_TRUE(engine.journal().empty()) << "listings are not journalled";
}

TEST(Services, ProcessorsAreFoundBuiltInFirstThenClapVst3AndAudioUnit) {
    std::vector<std::string> log;
    Services services;
    // The test keeps its own typed pointers to the fakes, so it can still set `known` after they
    // have been handed to `services` as general registries.
    auto clap = std::make_shared<FakeRegistry>("clap", log);
    auto vst3 = std::make_shared<FakeRegistry>("vst3", log);
    auto au = std::make_shared<FakeRegistry>("au", log);
    services.clap = clap;
    services.vst3 = vst3;
    services.au = au;
    vst3->known = "vst3:abc";
    // Both hosts claim it: the earlier one in the order wins.
    au->known = "vst3:abc";

    auto built_in = find_processor(services, "eq_7band");
    ASSERT_TRUE(built_in);
    EXPECT_EQ(built_in->name, "EQ 7-Band");
    EXPECT_TRUE(log.empty()) << "a built-in id never reaches the hosts";

    auto hosted = find_processor(services, "vst3:abc");
    ASSERT_TRUE(hosted);
    EXPECT_EQ(hosted->name, "vst3");
    // CLAP is asked first and does not know the id, VST3 does, and the search ends there: the
    // Audio Unit host, which also claims it, is not asked.
    EXPECT_EQ(log, (std::vector<std::string>{"clap.info vst3:abc", "vst3.info vst3:abc"}));

    log.clear();
    EXPECT_FALSE(find_processor(services, "clap:nobody"));
    // All three hosts are asked although the id starts with "clap:", so the prefix does not narrow
    // the search.
    EXPECT_EQ(log, (std::vector<std::string>{"clap.info clap:nobody", "vst3.info clap:nobody", "au.info clap:nobody"}));

    log.clear();
    services.vst3.reset();
    auto fallback = find_processor(services, "vst3:abc");
    ASSERT_TRUE(fallback);
    EXPECT_EQ(fallback->name, "au") << "an unwired host is skipped";
    EXPECT_EQ(log, (std::vector<std::string>{"clap.info vst3:abc", "au.info vst3:abc"}));
    // With no hosts wired the built-in processors are all that is left: the hosted id is not
    // found, and the built-in one still is.
    EXPECT_FALSE(find_processor(Services{}, "vst3:abc"));
    EXPECT_TRUE(find_processor(Services{}, "eq_7band"));
}

}  // namespace
}  // namespace quorvane::engine::test
