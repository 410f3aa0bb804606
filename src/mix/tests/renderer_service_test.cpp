// The mix engine wired into the engine as its renderer: commands that need
// offline audio run on the real mix, not on a fake.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "engine/engine.h"
#include "json/text.h"
#include "json/value.h"
#include "mix/renderer_service.h"
#include "scene.h"

namespace quorvane::mix {
namespace {

constexpr model::SourceId kClicks{7100};

json::Value params(std::uint64_t track) {
    auto v = json::parse(fmt::format(R"({{"track": {}, "start": 0, "end": 240000}})", track));
    EXPECT_TRUE(v.has_value());
    return v ? *v : json::Value();
}

// Eight 4 ms bursts of noise, half a second apart, from 0.2 s; stereo.
Buffer click_train() {
    Buffer b(48000 * 5, 0.0f);
    std::uint32_t x = 99;
    for (int k = 0; k < 8; ++k) {
        const auto at = static_cast<std::size_t>(48000 * (0.2 + 0.5 * k));
        for (std::size_t i = 0; i < 192; ++i) {
            x = x * 1664525u + 1013904223u;
            b[at + i] = (static_cast<float>(x >> 8) / static_cast<float>(1u << 24) - 0.5f) * 1.6f;
        }
    }
    return b;
}

TEST(RendererService, BeatDetectionHearsTheTrackThroughTheMixEngine) {
    test::Scene sc;
    const Buffer train = click_train();
    sc.s.pool.insert(kClicks, test::pooled({train, train}));
    const std::size_t t = sc.audio(kClicks);
    sc[t].active_mut()->clips.front().length = static_cast<std::int64_t>(train.size());
    // A fader at -inf must not matter: beat detection listens to the clips.
    sc[t].mixer.volume_db = -144.0f;
    const auto id = sc[t].id;

    engine::Engine e(sc.s);
    const auto without = e.execute("event.vevu_zudavaroz", params(id.value));
    ASSERT_FALSE(without.has_value());
    EXPECT_NE(without.error().message().find("needs the mix engine"), std::string::npos) << without.error().message();

    e.services.mix = make_renderer_service();
    const auto answer =
e.execute("event.vevu_zudavaroz", params(id.value));
    ASSERT_TRUE(answer.has_value()) << answer.error().message();
    EXPECT_EQ((*answer)["count"], 8);
    EXPECT_EQ((*answer)["bpm"], 120.0);
    ASSERT_EQ((*answer)["beats"].size(), 8u);
    EXPECT_NEAR((*answer)["beats"][3].get<double>(), 48000 * 1.7, 48);
}

}  // namespace
}  // namespace quorvane::mix
