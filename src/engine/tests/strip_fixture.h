#pragma once
// A small session for the channel-strip command tests: named tracks of any
// kind, direct access to their strips before the engine starts, and a fake
// hosted-plug-in registry wired through the engine's services.
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "dsp/plugin.h"
#include "engine/engine.h"
#include "engine/services.h"
#include "fixture.h"

namespace quorvane::engine::test {

// A hosted registry that knows a fixed list of processors.
class FakeHost : public PluginRegistry {
public:
    json::Value scan() override { return json::Value::array(); }
    json::Value rescan() override { return json::Value::array(); }
    std::optional<dsp::PluginInfo> plugin_info(std::string_view id) override {
        for (const auto& info : known)
            if (info.id == id) return info;
        return std::nullopt;
    }
    std::vector<dsp::PluginInfo> known;
};

// A hosted instrument "vst3:keys" with one parameter "tone" 0..1, and a hosted
// EQ effect "vst3:eq" with "gain" -12..12.
inline std::shared_ptr<FakeHost> fake_vst3() {
    static const dsp::ParamInfo tone[] = {{"tone", "Tone", 0.0f, 1.0f, 0.5f, dsp::Unit::None, dsp::Taper::Linear, {}}};
    static const dsp::ParamInfo gain[] = {{"gain", "Gain", -12.0f, 12.0f, 0.0f, dsp::Unit::Db, dsp::Taper::Linear, {}}};
    auto host = std::make_shared<FakeHost>();
    host->known.push_back(dsp::PluginInfo{"vst3:keys", "Keys", "Keys", tone, dsp::Category::Instrument, true});
    host->known.push_back(dsp::PluginInfo{"vst3:eq", "Hosted EQ", "HEQ", gain, dsp::Category::Eq, false});
    return host;
}

struct StripFixture : ::testing::Test {
    model::Session session = model::Session::make_default();
    std::unique_ptr<Engine> engine;
    std::shared_ptr<FakeHost> host;

    model::TrackId add(model::TrackKind kind, std::string_view name,
                       model::ChannelFormat format = model::ChannelFormat::Mono) {
        return session.add_track(kind, format, name);
    }
    // The track in the session under construction (before e() is called).
    model::Track& track(model::TrackId id) {
        for (auto& h : session.tracks.mut_range())
            if (h->id == id) return h.mut();
        throw std::runtime_error("no track");
    }
    model::Mixer& strip(model::TrackId id) { return track(id).mixer; }
    Engine& e() {
        if (!engine) {
            engine = std::make_unique<Engine>(session);
            if (host) engine->services.vst3 = host;
        }
        return *engine;
    }
    json::Value run(std::string_view id, const std::string& params) { return run_ok(e(), id, params); }
    std::string fail(std::string_view id, const std::string& params) { return run_fail(e(), id, params); }
    const model::Track& now(model::TrackId id) { return *e().session().track(id); }
    const model::Mixer& mixer(model::TrackId id) { return now(id).mixer; }
    static std::string on(model::TrackId id) { return fmt::format(R"("track": {})", id.value); }
    static std::string bad(std::string_view id, std::string_view message) {
        return fmt::format("bad parameters for `{}`: {}", id, message);
    }
};

}  // namespace quorvane::engine::test
