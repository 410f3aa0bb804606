// Beat detection over click trains made by sox: the tempo estimate, beats
// closer than 30 ms counted once, separating every target track at the
// beats, the range limits, and the range the track's rendering is asked for.
#include <cstring>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "command_checks.h"
#include "engine/services.h"
#include "engine/transients.h"
#include "event_ops_fixture.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace quorvane::engine::test {
namespace {

// Renders each track's clips as the timeline audio given for that track,
// and notes every range it was asked for.
class TimelineRenderer : public MixRenderer {
public:
    std::map<std::uint64_t, std::vector<float>> audio;
    std::vector<std::pair<std::int64_t, std::int64_t>> asked;

    RenderedAudio render_clips(const model::Session&, model::TrackId track, std::int64_t start,
                               std::int64_t end) override {
        asked.emplace_back(start, end);
        std::vector<float> out(static_cast<std::size_t>(end - start), 0.0f);
        const auto& timeline = audio[track.value];
        for (std::int64_t i = start; i < end && i < static_cast<std::int64_t>(timeline.size()); ++i)
            if (i >= 0) out[static_cast<std::size_t>(i - start)] = timeline[static_cast<std::size_t>(i)];
        return {out};
    }
    RenderedAudio render_range(const model::Session&, std::int64_t, std::int64_t, std::size_t) override { return {}; }
    RenderedAudio render_bus(const model::Session&, model::BusId, std::int64_t, std::int64_t, std::size_t) override {
        return {};
    }
    RenderedAudio render_track_pre_fader(const model::Session&, model::TrackId, std::int64_t, std::int64_t) override {
        return {};
    }
    RenderedAudio fold_down_stereo(const RenderedAudio& a, const model::ChannelFormat&) override { return a; }
};

// `count` clicks of 4 ms noise, `period` seconds apart, after `lead` seconds
// of silence and followed by half a second of it, at 48 kHz.
std::vector<float> clicks(double period, int count, double lead) {
    EXPECT_TRUE(quorvane::test::have_tool("sox")) << "sox is missing";
    const quorvane::test::TempDir dir;
    const auto path = (dir.path() / "clicks.f32").string();
    const auto r = quorvane::test::run_tool(
        {"sox", "-n", "-r", "48000", "-c", "1", "-b", "32", "-e", "floating-point", "-t", "raw", path, "synth", "0.004",
         "whitenoise", "vol", "0.8", "pad", "0", fmt::format("{}", period - 0.004), "repeat", std::to_string(count - 1),
         "pad", fmt::format("{}", lead), "0.5"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> out(bytes.size() / sizeof(float));
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
    return out;
}

struct Beats : EventOps {
    std::shared_ptr<TimelineRenderer> renderer = std::make_shared<TimelineRenderer>();
    model::TrackId drums = sheet.track({{0, 20 * 48000}});

    Engine& wired() {
        e().services.mix = renderer;
        return e();
    }
    json::Value detect(const std::string& params) {
        wired();
        return run("event.vevu_zudavaroz", params);
    }
};

TEST_F(Beats, TempoFromTheMedianIntervalFoldedInto70To180) {
    struct Case {
        double period;
        int count;
        double bpm;
    };
    for (const Case c : {Case{0.5, 8, 120.0}, Case{1.5, 5, 80.0}, Case{0.25, 12, 120.0}, Case{0.6, 6, 100.0}}) {
        engine.reset();
        renderer->audio[drums.value] = clicks(c.period, c.count, 0.2);
        const auto answer = detect(fmt::format(R"({{"track": {}, "start": 0, "end": {}}})", drums.value, 19 * 48000));
        EXPECT_EQ(answer["count"], c.count) << c.period;
        EXPECT_EQ(answer["bpm"], c.bpm) << c.period;
        ASSERT_EQ(answer["beats"].size(), static_cast<std::size_t>(c.count));
        for (int i = 0; i < c.count; ++i)
            EXPECT_NEAR(answer["beats"][i].get<double>(), 48000 * (0.2 + c.period * i), 48) << c.period << " " << i;
        EXPECT_EQ(answer["separated"], 0);
    }
}

TEST_F(Beats, BeatsCloserThan30MsCountOnceAndSeparateSplitsEveryTarget) {
    // The same clicks on a second track 10 ms later.
    const auto echo = sheet.track({{0, 20 * 48000}});
    const auto train = clicks(0.5, 4, 0.2);
    renderer->audio[drums.value] = train;
    std::vector<float> late(480, 0.0f);
    late.insert(late.end(), train.begin(), train.end());
    renderer->audio[echo.value] = late;

    const auto answer = detect(fmt::format(R"({{"tracks": [{}, {}, {}], "start": 0, "end": 240000, "separate": true,
                                                "set_tempo": true, "sensitivity": 7}})",
                                           drums.value, echo.value, keys.value));
    EXPECT_EQ(answer["count"], 4);
    EXPECT_EQ(answer["bpm"], 120.0);
    // Beats at 0.2, 0.7, 1.2 and 1.7 s: four cuts on each audio track and on
    // the MIDI clip (0..2 s).
    EXPECT_EQ(answer["separated"], 12);
    EXPECT_EQ(clips_of(e().session(), keys).size(), 5u);
    EXPECT_EQ(clips_of(e().session(), drums).size(), 5u);
    EXPECT_EQ(tempos(), (std::vector<time::TempoEvent>{{0, 120.0}}));
    expect_round_trip(e().session(), "separated at beats");
}

TEST_F(Beats, SetTempoNeedsAnEstimate) {
    renderer->audio[drums.value] = clicks(0.5, 1, 1.5);
    sheet.session.tempo.tempos = {{0, 90.0}};
    const auto answer = detect(fmt::format(R"({{"track": {}, "start": 48000, "end": 480000, "set_tempo": true}})",
                                           drums.value));
    EXPECT_EQ(answer["count"], 1);
    EXPECT_TRUE(answer["bpm"].is_null());
    EXPECT_EQ(tempos(), (std::vector<time::TempoEvent>{{0, 90.0}}));

    // With clicks it sets the estimate at the range start's tick (one
    // second at 90 bpm).
    renderer->audio[drums.value] = clicks(0.6, 6, 1.0);
    detect(fmt::format(R"({{"track": {}, "start": 48000, "end": 480000, "set_tempo": true}})", drums.value));
    EXPECT_EQ(tempos(), (std::vector<time::TempoEvent>{{0, 90.0}, {1440, 100.0}}));
}

TEST_F(Beats, MidiOnlyRangesAnswerEmptyAndStillTakeTheSession) {
    EXPECT_EQ(run("event.vevu_zudavaroz", fmt::format(R"({{"track": {}, "start": 0, "end": 48000}})", keys.value)),
              J(R"({"beats": [], "count": 0, "bpm": null, "separated": 0})"));
    EXPECT_EQ(e().undo_entries().size(), 1u);
    EXPECT_TRUE(renderer->asked.empty());
}

TEST_F(Beats, RefusalsChangeNothing) {
    const std::string d = std::to_string(drums.value);
    e();
    expect_refusals_change_nothing(e(), {
        {"event.vevu_zudavaroz", "{\"track\": " + d + R"(, "start": 0, "end": 48000})",
         "unsupported: `event.vevu_zudavaroz` needs the mix engine, which this program was started without"},
    });
    wired();
    expect_refusals_change_nothing(e(), {
        {"event.vevu_zudavaroz", R"({"start": 0, "end": 48000})",
         "bad parameters for `event.vevu_zudavaroz`: no tracks: pass `track`/`tracks` or select tracks"},
        {"event.vevu_zudavaroz", "{\"track\": " + d + R"(, "start": 100, "end": 100})",
         "bad parameters for `event.vevu_zudavaroz`: select a range to analyse"},
        {"event.vevu_zudavaroz", "{\"track\": " + d + R"(, "start": 5, "end": 57600006})",
         "bad parameters for `event.vevu_zudavaroz`: analyse at most 20 minutes at a time"},
    });
    // Exactly twenty minutes is accepted.
    EXPECT_EQ(run("event.vevu_zudavaroz", "{\"track\": " + d + R"(, "start": 5, "end": 57600005})")["count"], 0);
}

TEST(Transients, TheRangeIsHeldToTheTrackAndAnEmptyRangeMeansTheSession) {
    Sheet sheet;
    const auto short_track = sheet.track({{48000, 48000}});
    const auto long_track = sheet.track({{0, 480000}});
    TimelineRenderer renderer;
    renderer.audio[short_track.value] = clicks(0.5, 2, 1.2);
    // The track's content ends at 96000; one second more is the limit.
    const auto found = transients_in(sheet.session, renderer, short_track, -100, 10'000'000, 0.5f);
    EXPECT_EQ(renderer.asked, (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 144000}}));
    ASSERT_EQ(found.size(), 2u);
    EXPECT_NEAR(static_cast<double>(found[0]), 57600.0, 48.0);

    // An empty range analyses the session's length, held to the track; a
    // range with its start behind that limit renders nothing.
    renderer.asked.clear();
    transients_in(sheet.session, renderer, long_track, 500, 500, 0.5f);
    transients_in(sheet.session, renderer, short_track, 500, 500, 0.5f);
    EXPECT_TRUE(transients_in(sheet.session, renderer, short_track, 200000, 300000, 0.5f).empty());
    EXPECT_TRUE(transients_in(sheet.session, renderer, model::TrackId{9999}, 0, 1000, 0.5f).empty());
    EXPECT_EQ(renderer.asked, (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 480000}, {0, 144000}}));
}

}  // namespace
}  // namespace quorvane::engine::test
