// The audio health report and the built-in processor listing: findings per
// clip in the order of the checks, clip bounds measured through the stretch,
// the session-wide finding, and neither query changing anything.
#include <cmath>
#include <limits>
#include <memory>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine/engine.h"
#include "fixture.h"

namespace quorvane::engine::test {
namespace {

// Tests build up the plain session through source() and clip(), then call report(). Each report()
// makes its own Engine from the session as it stands, so a test can edit the session and report
// again, as the bounds test does in a loop.
struct Health : ::testing::Test {
    model::Session session = model::Session::make_default();
    model::TrackId track = session.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono, "Vox");

    // A listed source whose loaded audio has channels of these lengths at `rate`.
    model::SourceId source(std::vector<std::size_t> lengths, std::uint32_t rate = 48000, bool listed = true,
                           bool loaded = true) {
        // An id is allocated even when the source is neither listed nor loaded, which gives a test
        // an id that nothing in the session answers to.
        const model::SourceId id{session.alloc_id()};
        if (listed) {
            model::Source s;
            s.id = id;
            s.name = "take";
            s.path = fmt::format("Audio Files/take{}.wav", id.value);
            session.sources.mut().push_back(s);
        }
        if (loaded) {
            audio_io::AudioBuffer buffer;
            buffer.sample_rate = rate;
            // An empty list makes a buffer with no channels, while {0, 0} makes two channels
            // without frames; both are reported as empty audio.
            for (auto n : lengths) buffer.channels.emplace_back(n, 0.0f);
            session.pool.insert(id, model::SourceAudio::make_shared(std::move(buffer)));
        }
        return id;
    }
    // `track` must name a track of the session, because the lookup result is used without a check.
    // Playlists are added up to the requested index. Use the returned reference before adding
    // another clip, since a further push_back may move the elements.
    model::Clip& clip(model::SourceId src, std::int64_t start, std::int64_t length, std::int64_t offset = 0,
                      double stretch = 1.0, std::size_t playlist = 0) {
        model::Track* t = nullptr;
        for (auto& h : session.tracks.mut_range())
            if (h->id == track) t = &h.mut();
        while (t->playlists.size() <= playlist) t->playlists.emplace_back(model::Playlist{"alt", {}});
        model::Clip c;
        c.id = model::ClipId{session.alloc_id()};
        c.name = fmt::format("c{}", c.id.value);
        c.start = start;
        c.length = length;
        c.stretch = stretch;
        c.content = model::AudioContent{src, offset};
        auto& clips = t->playlists[playlist].mut().clips;
        clips.push_back(c);
        return clips.back();
    }
    // The command is given a parameter it does not know and must still succeed. After a failure
    // the expectation is recorded and a null value is returned, so the error result is never
    // dereferenced.
    json::Value report() {
        Engine engine(session);
        const auto revision = engine.revision();
        auto r = engine.execute("session.audio_health", J(R"({"ignored": true})"));
        EXPECT_TRUE(r);
        EXPECT_EQ(engine.revision(), revision);
        EXPECT_TRUE(engine.journal().empty());
        EXPECT_TRUE(engine.undo_entries().empty());
        return r ? *r : json::Value();
    }
    // The codes keep the order of the report, so comparing this list checks the order of findings
    // as well as their presence.
    static std::vector<std::string> codes(const json::Value& r) {
        std::vector<std::string> out;
        for (const auto& issue : r["issues"]) out.push_back(issue["code"]);
        return out;
    }
};

using Codes = std::vector<std::string>;

TEST_F(Health, EmptySessionIsHealthy) {
    const auto r = report();
    EXPECT_EQ(r["audio_clips"], 0);
    EXPECT_EQ(r["active_audio_end_samples"], 0);
    EXPECT_EQ(r["active_audio_end_seconds"], 0.0);
    EXPECT_EQ(r["issue_count"], 0);
    EXPECT_EQ(r["healthy"], true);
    EXPECT_EQ(r["issues"], json::Value::array());
    EXPECT_EQ(r["scope"],
              "All playlists; loaded audio availability and clip bounds only. Does not check files on disk, signal "
              "levels, plugins or routing.");
}

TEST_F(Health, ZeroSampleRateIsOneSessionIssueFirst) {
    session.sample_rate = time::SampleRate{0};
    // The source gets rate 0 too, so it matches the session and adds no rate mismatch of its own.
    clip(source({100}, 0), 0, 100);
    const auto r = report();
    EXPECT_EQ(r["healthy"], false);
    // The end in seconds would be 100 samples divided by a rate of 0, so it is answered as null.
    EXPECT_TRUE(r["active_audio_end_seconds"].is_null());
    ASSERT_EQ(r["issue_count"], 1) << "the audio is at the session's rate of 0";
    // The whole object is compared: this finding has the literal track name "Session" and no
    // track, clip or source ids.
    EXPECT_EQ(r["issues"][0], J(R"({"code": "invalid_sample_rate", "track": "Session", "active": true,
        "message": "Session sample rate is zero. Set a valid rate in Session Setup before playback."})"));
}

TEST_F(Health, ClipBoundsThroughTheStretch) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::size_t frames;
        std::int64_t offset, length;
        double stretch;
        Codes codes;
    };
    const std::vector<Case> cases = {
        {100, 0, 100, 1.0, {}},
        {100, 1, 100, 1.0, {"source_bounds"}},
        {101, 0, 201, 2.0, {}},
        {100, 0, 201, 2.0, {"source_bounds"}},
        {100, 0, 50, 0.0, {"invalid_clip"}},
        {100, 0, 150, 0.0, {"invalid_clip", "source_bounds"}},
        {100, 0, 150, nan, {"invalid_clip", "source_bounds"}},
        {100, 0, 150, -2.0, {"invalid_clip", "source_bounds"}},
        {100, -1, 10, 1.0, {"source_bounds"}},
        {100, 0, 0, 1.0, {"invalid_clip"}},
        {100, 99, 1, 1.0, {}},
    };
    for (const auto& c : cases) {
        // Dropping the tracks removes the previous case's clip. `track` must then be set again,
        // because clip() looks the track up by that id. Sources of earlier cases stay listed, but
        // no clip uses them and they add no findings.
        session.tracks.clear();
        track = session.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono, "Vox");
        clip(source({c.frames}), 0, c.length, c.offset, c.stretch);
        const auto r = report();
        EXPECT_EQ(codes(r), c.codes) << c.frames << " " << c.offset << " " << c.length << " " << c.stretch;
        EXPECT_EQ(r["healthy"], c.codes.empty());
    }
}

TEST_F(Health, SourcesThatAreMissingOrNotLoaded) {
    const auto unlisted = source({}, 48000, false, false);
    const auto unloaded = source({}, 48000, true, false);
    clip(unlisted, 0, 10);
    clip(unloaded, 10, 10);
    const auto r = report();
    // The unlisted source yields two findings for its one clip, the listed but unloaded one yields
    // a single finding.
    EXPECT_EQ(codes(r), (Codes{"missing_source", "unavailable_audio", "unavailable_audio"}));
    // The path is taken from the source list, so both findings of the unlisted source have none.
    EXPECT_TRUE(r["issues"][0]["path"].is_null());
    EXPECT_TRUE(r["issues"][1]["path"].is_null());
    EXPECT_EQ(r["issues"][2]["path"], fmt::format("Audio Files/take{}.wav", unloaded.value));
    EXPECT_EQ(r["issues"][2]["message"],
              "Audio is not loaded; this clip will be silent. Restore the media and reopen the session, or reimport it.");
}

TEST_F(Health, LoadedAudioFindingsInCheckOrder) {
    // The rate differs from the session's 48000 and the channels differ in length. A clip of 95
    // would fit the 100 frames of the first channel but not the 90 of the second.
    const auto src = source({100, 90}, 44100);
    // The stretch of 0.0 adds the invalid clip finding, so this one clip passes through four
    // checks in a row. Its id is copied out before the next clip is added.
    const auto id = clip(src, 0, 95, 0, 0.0).id;
    clip(source({}, 48000), 200, 10);
    clip(source({0, 0}, 48000), 300, 10);
    const auto r = report();
    // The last two clips are 10 long over no frames at all, yet each gives only the empty audio
    // finding and no bounds finding.
    EXPECT_EQ(codes(r), (Codes{"sample_rate_mismatch", "uneven_channels", "invalid_clip", "source_bounds", "empty_audio",
                               "empty_audio"}))
        << "the shortest channel bounds the clip";
    const auto& first = r["issues"][0];
    EXPECT_EQ(first["track"], "Vox");
    EXPECT_EQ(first["track_id"], track.value);
    EXPECT_EQ(first["playlist"], "Vox");
    EXPECT_EQ(first["active"], true);
    EXPECT_EQ(first["clip_id"], id.value);
    EXPECT_EQ(first["clip"], fmt::format("c{}", id.value));
    EXPECT_EQ(first["source_id"], src.value);
    // The seven fields compared above plus code, path and message make ten.
    EXPECT_EQ(first.size(), 10u);
    EXPECT_EQ(r["issue_count"], 6);
}

TEST_F(Health, InactivePlaylistsAreCheckedButDoNotMoveTheEnd) {
    const auto src = source({48000});
    clip(src, 1000, 47000);
    // This clip sits on playlist 1, which is not the active one. It reads up to 47950 + 100 =
    // 48050 of 48000 frames, so it is out of bounds, and its position at 500000 would move the end
    // if it counted.
    clip(src, 500000, 100, 47950, 1.0, 1);
    session.add_track(model::TrackKind::Midi, model::ChannelFormat::Mono);
    const auto r = report();
    EXPECT_EQ(r["audio_clips"], 2);
    // The end comes from the active clip alone: 1000 + 47000 = 48000.
    EXPECT_EQ(r["active_audio_end_samples"], 48000);
    EXPECT_EQ(r["active_audio_end_seconds"], 1.0);
    EXPECT_EQ(codes(r), Codes{"source_bounds"});
    EXPECT_EQ(r["issues"][0]["active"], false);
    EXPECT_EQ(r["issues"][0]["playlist"], "alt");
}

TEST(Plugins, ListsTheBuiltInCatalogue) {
    Engine engine(model::Session::make_default());
    auto r = engine.execute("engine.plugins", J("{}"));
    ASSERT_TRUE(r);
    // The count is exact, so adding or removing a built-in processor means changing it here.
    ASSERT_EQ(r->size(), 27u);
    std::vector<std::string> instruments;
    for (const auto& p : *r) {
        EXPECT_EQ(p.size(), 5u) << p["id"];
        if (p["instrument"].get<bool>()) instruments.push_back(p["id"]);
        // This holds in both directions: the flag and the "Instrument" category must agree for
        // every entry.
        EXPECT_EQ(p["category"] == "Instrument", p["instrument"].get<bool>()) << p["id"];
    }
    EXPECT_EQ(instruments, (std::vector<std::string>{"subtractive_synth", "drum_synth", "sampler"}));
    const auto eq = std::find_if(r->begin(), r->end(), [](const auto& p) { return p["id"] == "eq_7band"; });
    ASSERT_NE(eq, r->end());
    EXPECT_EQ((*eq)["category"], "Eq");
    // The reference points into the answer held by `r`, so `r` has to outlive it.
    const auto& sampler = r->back()["id"] == "sampler" ? r->back()
                                                        : *std::find_if(r->begin(), r->end(),
                                                                        [](const auto& p) { return p["id"] == "sampler"; });
    ASSERT_EQ(sampler["params"].size(), 19u);
    EXPECT_EQ(sampler["params"][0], J(R"({"id": "root_note", "name": "Root Note", "min": 0.0, "max": 127.0,
        "default": 60.0, "unit": "None", "taper": "Linear", "choices": []})"));
    const auto& mode = *std::find_if(sampler["params"].begin(), sampler["params"].end(),
                                     [](const auto& p) { return p["id"] == "play_mode"; });
    EXPECT_EQ(mode["choices"], J(R"(["Gate", "One Shot"])"));
    EXPECT_EQ(mode["unit"], "Choice");
    EXPECT_TRUE(engine.journal().empty());
}

}  // namespace
}  // namespace quorvane::engine::test
