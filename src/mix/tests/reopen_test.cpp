// A session saved and opened again must sound exactly as it did: instrument
// tracks playing chords through an equaliser and a compressor, each sending to
// an aux with a reverb, at a tempo whose beats fall between samples.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>

#include <fmt/format.h>

#include "engine/engine.h"
#include "json/text.h"
#include "json/value.h"
#include <nlohmann/json.hpp>
#include "mix/offline.h"
#include "model/session.h"

namespace quorvane::mix {
namespace {

constexpr std::int64_t kRate = 48000;

void run(engine::Engine& e, const char* id, const std::string& params) {
    const auto value = json::parse(params);
    ASSERT_TRUE(value.has_value()) << params;
    const auto result = e.execute(id, *value);
    ASSERT_TRUE(result) << id << " " << params << ": " << (result ? "" : result.error().message());
}

std::uint64_t clip_of(engine::Engine& e, const std::string& params) {
    const auto result = e.execute("midi.new_clip", *json::parse(params));
    EXPECT_TRUE(result);
    return result ? (*result)["clip"].get<std::uint64_t>() : 0;
}

// The first line that differs between two texts, with its number; empty when equal.
std::string first_changed_line(const std::string& a, const std::string& b) {
    std::istringstream x(a), y(b);
    std::string la, lb;
    for (int line = 1;; ++line) {
        const bool more_a = static_cast<bool>(std::getline(x, la));
        const bool more_b = static_cast<bool>(std::getline(y, lb));
        if (!more_a && !more_b) return "";
        if (more_a != more_b || la != lb) return fmt::format("line {}: `{}` became `{}`", line, la, lb);
    }
}

// Two instrument tracks from 2 s to 10 s, overlapping chords on every beat with
// changing velocities, non-default parameters everywhere sound passes.
model::Session mixed_session() {
    engine::Engine e(model::Session::make_default());
    run(e, "event.tempo", R"({"bpm": 97.3})");
    run(e, "mix.new_bus", R"({"name": "Verb", "format": "stereo"})");
    run(e, "track.new", R"({"kind": "aux", "format": "stereo", "name": "FX"})");
    run(e, "track.input", R"({"tracks": ["FX"], "input": "Verb"})");
    run(e, "mix.insert", R"({"track": "FX", "slot": 0, "plugin": "room_reverb"})");
    run(e, "mix.insert_param", R"({"track": "FX", "slot": 0, "param": "decay", "value": 2.37})");
    const char* names[] = {"Keys", "Lead"};
    for (int k = 0; k < 2; ++k) {
        const std::string name = names[k];
        run(e, "track.new", fmt::format(R"({{"kind": "instrument", "format": "stereo", "name": "{}"}})", name));
        run(e, "mix.instrument", fmt::format(R"({{"track": "{}", "plugin": "subtractive_synth"}})", name));
        const auto clip = clip_of(e, fmt::format(R"({{"track": "{}", "start": {}, "length": {}}})", name, 2 * kRate, 8 * kRate));
        for (int beat = 0; beat < 12; ++beat) {
            const int root = 48 + (beat * 7 + k * 5) % 24;
            // Highest note first, so the chord is not stored in pitch order.
            for (int pitch : {root + 7, root, root + 4})
                run(e, "midi.note_add",
                    fmt::format(R"({{"clip": {}, "pitch": {}, "start_ticks": {}, "length_ticks": 1500, "velocity": {}}})",
                                clip, pitch, beat * 960, 60 + (beat * 13) % 60));
        }
        run(e, "mix.insert", fmt::format(R"({{"track": "{}", "slot": 0, "plugin": "eq_7band"}})", name));
        run(e, "mix.insert_param", fmt::format(R"({{"track": "{}", "slot": 0, "param": "mid_gain", "value": 4.3}})", name));
        run(e, "mix.insert", fmt::format(R"({{"track": "{}", "slot": 1, "plugin": "compressor"}})", name));
        run(e, "mix.insert_param", fmt::format(R"({{"track": "{}", "slot": 1, "param": "threshold", "value": -30.3}})", name));
        run(e, "mix.insert_param", fmt::format(R"({{"track": "{}", "slot": 1, "param": "ratio", "value": 6.1}})", name));
        run(e, "mix.instrument_param", fmt::format(R"({{"track": "{}", "param": "cutoff", "value": 1234.5}})", name));
        run(e, "mix.send", fmt::format(R"({{"track": "{}", "slot": 0, "bus": "Verb", "level_db": -6.3}})", name));
        run(e, "mix.volume", fmt::format(R"({{"tracks": ["{}"], "db": -3.7}})", name));
    }
    return e.session();
}

TEST(Reopen, SessionTextModelAndBounceSurviveTheFirstSaveAndOpen) {
    const model::Session built = mixed_session();
    const auto first = built.to_json();
    ASSERT_TRUE(first);
    const auto opened = model::Session::from_json(*first);
    ASSERT_TRUE(opened);
    EXPECT_TRUE(built == *opened);
    const auto second = opened->to_json();
    ASSERT_TRUE(second);
    EXPECT_EQ(first_changed_line(*first, *second), "");

    const auto before = render_range(built, 0, 12 * kRate, 1024);
    const auto after = render_range(*opened, 0, 12 * kRate, 1024);
    ASSERT_EQ(before.size(), after.size());
    float peak = 0.0f;
    for (std::size_t c = 0; c < before.size(); ++c) {
        ASSERT_EQ(before[c].size(), after[c].size());
        for (float x : before[c]) peak = std::max(peak, std::fabs(x));
        std::size_t first_difference = before[c].size();
        for (std::size_t i = 0; i < before[c].size(); ++i) {
            if (std::memcmp(&before[c][i], &after[c][i], sizeof(float)) != 0) {
                first_difference = i;
                break;
            }
        }
        EXPECT_EQ(first_difference, before[c].size())
            << "channel " << c << " first differs at " << static_cast<double>(first_difference) / kRate << " s";
    }
    // The comparison means something only when the chords are heard.
    EXPECT_GT(peak, 0.01f);
}

}  // namespace
}  // namespace quorvane::mix
