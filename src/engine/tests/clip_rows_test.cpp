// The loop, warp, clip-effect, offline-processing and clip-list rows
// together: refusals change nothing, each change is one undo step, the
// results survive the session file (with their new audio through a save and
// an open), and sharing and deep-copying engines agree on random scripts.
#include <memory>
#include <random>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "clip_rows_fixture.h"
#include "command_checks.h"
#include "command_harness.h"
#include "engine/io/open.h"
#include "engine/io/save.h"
#include "support/temp_dir.h"

namespace quorvane::engine::test {
namespace {

// An elastic audio track with a loop chain of three clips over one source,
// a second audio track with a stretched clip and a grouped pair, and a MIDI track.
struct Sheet {
    // Holds the session the constructor fills; the ids below are valid only in this session and in
    // engines built from a copy of it.
    Rows r;
    model::TrackId audio, other, midi_track;
    model::SourceId src;
    // In timeline order: the clips start at 2000, 6000 and 10000, and each ends where the next
    // begins.
    std::vector<model::ClipId> chain;
    model::ClipId stretched, g1, g2, note;

    // Builds one session with material for every row of `changing`. Positions are in samples, and
    // the tests rely on these exact places and ids.
    Sheet() {
        audio = r.track();
        // Only this track is elastic. The clips on `other` stay varispeed, which the random
        // scripts depend on when they change a ratio.
        for (auto& h : r.session.tracks.mut_range())
            if (h->id == audio) h.mut().elastic = "rhythmic";
        other = r.track(model::TrackKind::Audio, model::ChannelFormat::Stereo);
        midi_track = r.track(model::TrackKind::Midi);
        src = r.source("groove", {tone(220.0, 20000), tone(330.0, 20000)});
        // Each clip is 4000 long and plays the source from sample 100 again, so the three touching
        // clips repeat the same material. That repetition is the loop the unloop rows work on.
        for (int k = 0; k < 3; ++k) chain.push_back(r.clip(audio, 2000 + k * 4000, 4000, src, 100));
        stretched = r.clip(other, 0, 6000, src);
        r.mut(stretched).stretch = 1.5;
        r.mut(stretched).fade_in = {500, model::FadeShape::SCurve};
        // The pair lies clear of the stretched clip, which ends at 6000, with a gap from 9000 to
        // 10000 between the two. Their source offsets differ, so they are not a loop.
        g1 = r.clip(other, 8000, 1000, src, 5000);
        g2 = r.clip(other, 10000, 1000, src, 7000);
        // Only g1 carries the group number, while the regroup row is given both clips.
        r.mut(g1).group = 4242;
        note = r.midi_clip(midi_track, 0, 2000);
        // Some rows name no clip or source, such as the last `clip.clear`, so the session itself
        // carries a selection.
        r.session.edit.selected_clips = {chain[0]};
        r.session.edit.selected_sources = {src};
        // The quantize row needs clips off the grid: chain[0] at 2000 and g1 at 8000 are both 500
        // past a line, 1500 and 7500.
        r.session.edit.grid = time::GridValue::Samples{1500};
    }
    // Each call copies the session into a new engine, so what one engine does to its clips does
    // not reach the sheet or another engine.
    std::unique_ptr<Engine> engine() const {
        auto e = std::make_unique<Engine>(r.session);
        auto mix = std::make_shared<FakeMix>();
        // A square wave with a period of 50 samples: from 0, 25 samples up and then 25 down.
        // Channel 0 swings by 0.1 and channel 1 by 0.2, so the channels can be told apart.
        mix->signal = [](std::size_t c, std::int64_t at) { return 0.1f * static_cast<float>(c + 1) * ((at % 50) < 25 ? 1 : -1); };
        // The fake finds a track's signal by the track's id. 30000 samples reach well past the
        // last clip's end at 14000; the MIDI track gets no entry.
        for (auto t : {audio, other}) {
            auto& line = mix->timeline[t.value];
            line = tone(440.0, 30000, 0.4f);
        }
        // Without this the rendering rows are refused, as the bare engine in the refusal test
        // shows.
        e->services.mix = mix;
        return e;
    }
};

// Writes the ids as a JSON array for pasting into parameters: ids 7 and 9 give `[7, 9]`, and no
// ids give `[]`. A length above 1 means an id already follows the bracket, so a comma is due.
std::string ids(std::initializer_list<model::ClipId> list) {
    std::string out = "[";
    for (auto id : list) out += (out.size() > 1 ? ", " : "") + std::to_string(id.value);
    return out + "]";
}

// Every changing row with parameters that change something.
std::vector<std::pair<const char*, std::string>> changing(const Sheet& s) {
    // Text that goes through fmt doubles its literal braces; the last row is used as it stands and
    // does not. The order matters to the save test, which runs the rows one after another on a
    // single engine.
    return {
        {"clip.loop", fmt::format(R"({{"clip": {}, "count": 3}})", s.g2.value)},
        {"clip.gain_render", fmt::format(R"({{"clips": {}}})", ids({s.chain[1], s.note}))},
        {"clip.quantize_to_grid", fmt::format(R"({{"clips": {}}})", ids({s.chain[0], s.g1}))},
        {"clip.elastic_properties", fmt::format(R"({{"clips": {}, "ratio": 1.25}})", ids({s.chain[2], s.g1}))},
        {"clip.remove_warp", fmt::format(R"({{"clip": {}}})", s.stretched.value)},
        {"clip.place_source", fmt::format(R"({{"source": {}, "at": 500}})", s.src.value)},
        {"clip.place_source", fmt::format(R"({{"source": {}, "track": {}, "at": 9000}})", s.src.value, s.other.value)},
        {"clip.regroup", fmt::format(R"({{"clips": {}}})", ids({s.g1, s.g2}))},
        {"clip.unloop", fmt::format(R"({{"clip": {}}})", s.chain[1].value)},
        {"clip.unloop", fmt::format(R"({{"clip": {}, "mode": "flatten"}})", s.chain[2].value)},
        {"clip.effects_set", fmt::format(R"({{"clips": {}, "params": {{"gain": -3}}}})", ids({s.g1, s.note}))},
        {"clip.effects_bypass", fmt::format(R"({{"clip": {}}})", s.g2.value)},
        {"clip.effects_render", fmt::format(R"({{"clips": {}}})", ids({s.g1, s.note}))},
        {"clip.conform_to_tempo", fmt::format(R"({{"clips": {}, "source_bpm": 90}})", ids({s.chain[0], s.stretched}))},
        {"clip.remove_pitch_shift", fmt::format(R"({{"clip": {}}})", s.stretched.value)},
        {"renderbay.process", fmt::format(R"({{"process": "time_stretch", "params": {{"ratio": 1.5}}, "clips": {}}})",
                                          ids({s.g1, s.g2}))},
        {"renderbay.process", fmt::format(R"({{"process": "chorus", "clip": {}}})", s.stretched.value)},
        {"clip.clear", fmt::format(R"({{"clips": {}}})", ids({s.g2}))},
        {"clip.clear", R"({"with_clips": true})"},
    };
}

TEST(ClipRows, EachCommandIsOneUndoStepAndSurvivesTheSessionFile) {
    const Sheet s;
    for (const auto& [id, params] : changing(s)) {
        // Some ids occur twice with different parameters, so the trace carries both to tell which
        // row failed.
        SCOPED_TRACE(std::string(id) + " " + params);
        // A new engine for every row keeps them independent: a clear of g2 cannot spoil a later
        // row that names it.
        auto engine = s.engine();
        expect_one_undo_step(*engine, id, params);
        expect_round_trip(engine->session(), std::string(id));
    }
}

// Unlike the undo test, this lets the changes pile up on one engine, so the saved session holds
// the results of many rows together.
TEST(ClipRows, RenderedAudioComesBackThroughSaveAndOpen) {
    const Sheet s;
    quorvane::test::TempDir dir("clip-rows");
    auto engine = s.engine();
    for (const auto& [id, params] : changing(s)) {
        // Clears would take the rest away, and the renders before them break the loop chain.
        if (std::string_view(id) == "clip.clear" || std::string_view(id) == "clip.unloop") continue;
        ASSERT_TRUE(engine->execute(id, J(params.c_str()))) << id;
    }
    // The sheet adds a single source. Unless the rows added more, there would be no new audio to
    // save and the checks below would prove little.
    const auto sources = engine->session().sources->size();
    ASSERT_GT(sources, 1u);
    // The save takes the name without its extension, while the open below takes the full file
    // name.
    ASSERT_TRUE(io::save_session(*engine, dir / "Rows"));
    Engine opened(model::Session::make_default());
    auto missing = io::open_session(opened, dir / "Rows.swexel");
    ASSERT_TRUE(missing) << missing.error().message();
    // Opening can succeed and still report audio it did not find, so the list must be checked as
    // well as the result.
    EXPECT_TRUE(missing->empty());
    model::Session a = engine->session();
    model::Session b = opened.session();
    // For each source the decoded length must match both the frame count in the session and the
    // length before the save. Only lengths are compared here, not samples.
    for (const auto& x : *b.sources) {
        const auto* audio = b.pool.find(x.id);
        ASSERT_NE(audio, nullptr) << x.name;
        EXPECT_EQ(audio->audio().frames(), x.frames) << x.name;
        EXPECT_EQ(audio->audio().frames(), a.pool.find(x.id)->audio().frames()) << x.name;
    }
    // Decoded audio compares by identity, and the opened session has loaded its own, so the pools
    // are emptied before the rest is compared. These are copies; the engines keep theirs.
    a.pool = {};
    b.pool = {};
    EXPECT_TRUE(a == b);
}

TEST(ClipRows, RefusalsChangeNothing) {
    Sheet s;
    // Written straight into the clip, before the engine copies the session, so that
    // `clip.remove_pitch_shift` meets a ratio outside 0.1..10. In that case the valid chain[0] is
    // listed first, so the refusal comes from the second clip.
    s.r.mut(s.stretched).stretch = 20.0;
    const auto engine = s.engine();
    // Builds the whole expected message: `clip.regroup` with "select two or more clips" gives "bad
    // parameters for `clip.regroup`: select two or more clips".
    const auto bad = [](std::string_view id, std::string_view what) {
        return fmt::format("bad parameters for `{}`: {}", id, what);
    };
    const std::string a = std::to_string(s.g1.value);
    const std::string src = std::to_string(s.src.value);
    // A source of -1 or 1.5 counts as no id at all, while 777777 is a proper id that finds
    // nothing, hence the different messages. Tempos 4 and 1000.5 lie just outside the range, and
    // `Flatten` and `Normalize` show that names are matched by case.
    const std::vector<Refusal> cases = {
        {"clip.loop", R"({"length": "nonsense"})", bad("clip.loop", "cannot parse position `nonsense`")},
        {"clip.loop", R"({"length": true})", bad("clip.loop", "`length` must be samples, {seconds}, or a time string")},
        {"clip.place_source", "{}", bad("clip.place_source", "`source` id required")},
        {"clip.place_source", R"({"source": -1})", bad("clip.place_source", "`source` id required")},
        {"clip.place_source", R"({"source": 1.5})", bad("clip.place_source", "`source` id required")},
        {"clip.place_source", R"({"source": 777777})", bad("clip.place_source", "no such audio file")},
        {"clip.place_source", fmt::format(R"({{"source": {}, "track": {}}})", src, s.midi_track.value),
         bad("clip.place_source", "audio files go on audio tracks")},
        {"clip.place_source", fmt::format(R"({{"source": {}, "track": 99999}})", src),
         bad("clip.place_source", "no track with id 99999")},
        {"clip.place_source", fmt::format(R"({{"source": {}, "at": "??"}})", src),
         bad("clip.place_source", "cannot parse position `??`")},
        {"clip.regroup", "{\"clips\": [" + a + "]}", bad("clip.regroup", "select two or more clips")},
        {"clip.unloop", fmt::format(R"({{"clips": {}}})", ids({s.g1, s.g2})),
         bad("clip.unloop", "the selection is not a looped clip")},
        {"clip.unloop", R"({"mode": "Flatten"})", bad("clip.unloop", "unknown mode `Flatten`")},
        {"clip.effects_set", "{\"clips\": [" + a + "], \"params\": 5}",
         bad("clip.effects_set", "`params` must be an object of numbers")},
        {"clip.effects_set", "{\"clips\": [" + a + "]}", bad("clip.effects_set", "`params` must be an object of numbers")},
        {"clip.effects_bypass", R"({"clips": []})", bad("clip.effects_bypass", "select a clip")},
        {"clip.conform_to_tempo", "{\"clips\": [" + a + "], \"source_bpm\": 4}",
         bad("clip.conform_to_tempo", "source_bpm must be 5..1000")},
        {"clip.conform_to_tempo", "{\"clips\": [" + a + "], \"source_bpm\": 1000.5}",
         bad("clip.conform_to_tempo", "source_bpm must be 5..1000")},
        {"clip.remove_pitch_shift", fmt::format(R"({{"clips": {}}})", ids({s.chain[0], s.stretched})),
         bad("clip.remove_pitch_shift", "stretch ratio 20.000 is outside 0.1..10"), true},
        {"clip.elastic_properties", fmt::format(R"({{"clips": {}, "ratio": 20}})", ids({s.g1, s.chain[0]})),
         bad("clip.elastic_properties", "stretch ratio 20.000 is outside 0.1..10"), true},
        {"renderbay.process", "{\"clips\": [" + a + "]}", bad("renderbay.process", "`process` required")},
        {"renderbay.process", "{\"process\": 5, \"plugin\": [], \"clips\": [" + a + "]}",
         bad("renderbay.process", "`process` required")},
        {"renderbay.process", "{\"process\": \"vst3:abc\", \"clips\": [" + a + "]}",
         bad("renderbay.process", "unknown process `vst3:abc`")},
        {"renderbay.process", "{\"process\": \"Normalize\", \"clips\": [" + a + "]}",
         bad("renderbay.process", "unknown process `Normalize`")},
        {"renderbay.process", R"({"process": "normalize", "clips": []})", bad("renderbay.process", "select audio clips first")},
        {"clip.clear", R"({"sources": [999999]})", bad("clip.clear", "no audio file with id 999999")},
    };
    // All cases share one engine, which works because a refused command must leave it as it was.
    expect_refusals_change_nothing(*engine, cases);

    // The renders need the mix engine.
    Engine bare(s.r.session);
    // The expected text for an engine whose mix service was not set; only the command's id varies.
    const auto missing = [](std::string_view id) {
        return fmt::format("unsupported: `{}` needs the mix engine, which this program was started without", id);
    };
    expect_refusals_change_nothing(
        bare, {{"clip.gain_render", "{\"clips\": [" + a + "]}", missing("clip.gain_render")},
               {"clip.effects_render", "{\"clips\": [" + a + "]}", missing("clip.effects_render")},
               {"renderbay.process", "{\"process\": \"reverse\", \"clips\": [" + a + "]}", missing("renderbay.process")},
               {"edit.copy_audio_as_midi", fmt::format(R"({{"track": {}, "start": 0, "end": 10}})", s.audio.value),
                missing("edit.copy_audio_as_midi")}});
}

// Random scripts of the rows that only edit the session, on a sharing and a
// deep-copying engine.
TEST(ClipRows, SharingAndDeepCopyingEnginesAgree) {
    const Sheet s;
    // The last id belongs to no clip, so the scripts also try commands on a clip that does not
    // exist.
    std::vector<model::ClipId> all = s.chain;
    for (auto id : {s.stretched, s.g1, s.g2, s.note, model::ClipId{99999}}) all.push_back(id);
    for (std::uint32_t seed = 1; seed <= 6 && !::testing::Test::HasFatalFailure(); ++seed) {
        // The seed fixes the sequence of draws, so a failing script can be run again with the same
        // standard library.
        std::mt19937 rng(seed);
        // Gives 0 to n - 1. `n` must be at least 1, since for 0 the unsigned upper bound would
        // wrap round.
        const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
        // One to three ids, drawn independently, so a list may name the same clip twice.
        const auto some = [&] {
            json::Value list = json::Value::array();
            for (std::size_t i = 0, n = 1 + pick(3); i < n; ++i) list.push_back(all[pick(all.size())].value);
            return list;
        };
        expect_engines_agree(s.r.session, seed, 120, 15, [&]() -> ScriptStep {
            json::Value p = json::Value::object();
            p["clips"] = some();
            // Draws 0 to 12: eleven editing rows, then undo as 11 and redo as 12, which falls to
            // `default`. Undo or redo may come up when there is nothing to take back or repeat.
            switch (pick(13)) {
                case 0: p["count"] = static_cast<int>(pick(4)) + 1; return {"clip.loop", p, ""};
                case 1: return {"clip.quantize_to_grid", p, ""};
                case 2: {
                    // Varispeed clips only: renders make decoded audio of their
                    // own in each engine, which compares by identity.
                    const model::ClipId plain[] = {s.stretched, s.g1, s.g2, s.note};
                    p["clips"] = json::Value::array({plain[pick(4)].value, plain[pick(4)].value});
                    // Gives 0.5, 1.0, 1.5 or 2.0, all inside the permitted 0.1..10.
                    p["ratio"] = 0.5 + static_cast<double>(pick(4)) * 0.5;
                    return {"clip.elastic_properties", p, ""};
                }
                case 3: return {"clip.remove_warp", p, ""};
                case 4: return {"clip.regroup", p, ""};
                case 5: p["mode"] = pick(2) ? "remove" : "flatten"; return {"clip.unloop", p, ""};
                case 6: p["params"] = J(R"({"gain": 2, "q": 0.5})"); return {"clip.effects_set", p, ""};
                case 7: return {"clip.effects_bypass", p, ""};
                // The tempo is 60, 90 or 120, well within 5..1000.
                case 8: p["source_bpm"] = 60 + static_cast<int>(pick(3)) * 30; return {"clip.conform_to_tempo", p, ""};
                case 9: {
                    // This row takes a source, not clips, so it starts from an empty object. About
                    // half the time it names no track, which exercises both forms of the command.
                    json::Value q = json::Value::object();
                    q["source"] = s.src.value;
                    q["at"] = static_cast<std::int64_t>(pick(20000));
                    if (pick(2)) q["track"] = s.other.value;
                    return {"clip.place_source", q, ""};
                }
                // Later steps may still name clips cleared here, so both engines must also agree
                // on ids that have gone.
                case 10: return {"clip.clear", p, ""};
                case 11: return {"edit.undo", json::Value::object(), ""};
                default: return {"edit.redo", json::Value::object(), ""};
            }
        });
    }
}

}  // namespace
}  // namespace quorvane::engine::test
