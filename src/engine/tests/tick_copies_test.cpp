// Copies on a track in ticks, checked against the tempo map's own arithmetic:
// 120 bpm (25 samples a tick) up to tick 21120 (528000), 100 bpm (30 samples
// a tick) after it. Copy k of a range lies k times the range's ticks after it;
// each copy owns the bars its source clip spanned (an audio copy shorter than
// them leaves silence there, never what lay under it); a loop of a given
// length holds as many copies as fit in the length's ticks; a merging paste
// places a copy without a host where its ticks put it. On a track in samples
// the same commands count in samples.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "editing_fixture.h"
#include "engine/engine.h"
#include "fixture.h"
#include "midi_placement.h"

namespace quorvane::engine::test {
namespace {

constexpr std::int64_t kChangeTick = 21120;
constexpr std::int64_t kChangeAt = 528000;
// Four bars at 120 bpm: 384000 samples, 15360 ticks.
constexpr std::int64_t kFourBars = 15360;

// The sample a whole tick falls on under the fixture's map.
constexpr std::int64_t at_tick(std::int64_t tick) {
    return tick < kChangeTick ? tick * 25 : kChangeAt + (tick - kChangeTick) * 30;
}
// The tick of a sample that lies on a whole tick.
constexpr std::int64_t tick_of(std::int64_t at) {
    return at < kChangeAt ? at / 25 : kChangeTick + (at - kChangeAt) / 30;
}
static_assert(at_tick(tick_of(816000)) == 816000 && tick_of(816000) == 2 * kFourBars);

// A session with the fixture's map whose tracks are all in one timebase;
// clips and tracks get names that the commands' parameters refer to as
// "{name}".
struct Desk {
    Sheet sheet{8'000'000};
    bool ticks;
    std::vector<std::pair<std::string, std::uint64_t>> names;
    std::unique_ptr<Engine> engine;

    explicit Desk(bool in_ticks) : ticks(in_ticks) {
        EXPECT_TRUE(sheet.session.tempo.set_tempo(kChangeTick, 100.0));
    }

    model::TrackId track(const std::string& name, model::TrackKind kind = model::TrackKind::Audio) {
        const auto id = sheet.session.add_track(kind, model::ChannelFormat::Mono);
        for (auto& h : sheet.session.tracks.mut_range())
            if (h->id == id) h.mut().ticks_timebase = ticks;
        names.emplace_back(name, id.value);
        return id;
    }
    model::TrackId track_named(const std::string& name) const {
        for (const auto& [n, id] : names)
            if (n == name) return model::TrackId{id};
        throw std::runtime_error("no track " + name);
    }
    void audio(const std::string& name, const std::string& on, std::int64_t start, std::int64_t length) {
        names.emplace_back(name, sheet.audio(track_named(on), start, length, start).value);
    }
    // A MIDI clip with `notes` notes, one on every beat.
    void midi(const std::string& name, const std::string& on, std::int64_t start, std::int64_t length, int notes) {
        std::vector<std::int64_t> ticks_of_notes;
        for (int k = 0; k < notes; ++k) ticks_of_notes.push_back(k * 960);
        names.emplace_back(name, sheet.midi(track_named(on), start, length, ticks_of_notes).value);
    }

    Engine& e() {
        if (!engine) engine = std::make_unique<Engine>(sheet.session);
        return *engine;
    }
    std::string fill(std::string text) const {
        for (const auto& [name, id] : names) {
            const std::string key = "{" + name + "}";
            for (auto at = text.find(key); at != std::string::npos; at = text.find(key))
                text.replace(at, key.size(), std::to_string(id));
        }
        return text;
    }
    std::vector<Span> spans_on(const std::string& track) { return spans(e().session(), track_named(track)); }
};

using Build = std::function<void(Desk&)>;
using Step = std::pair<const char*, const char*>;
using Tracks = std::vector<std::pair<const char*, std::vector<Span>>>;

// What one timebase gives: the command's answer (when checked) and the clips
// on the named tracks.
struct Outcome {
    const char* answer;
    Tracks tracks;
};

struct Row {
    const char* what;
    Build setup;
    std::vector<Step> before;  // not checked
    Step step;                 // checked: its answer, one undo step
    Outcome ticks;
    Outcome samples;
};

// Runs the command; it must be one undo step that undo and redo take back
// and give again exactly. Answers its result.
json::Value one_step(Engine& e, const std::string& id, const std::string& params) {
    const model::Session before = deep_copy(e.session());
    const auto steps = e.undo_entries().size();
    const json::Value answer = run_ok(e, id, params);
    EXPECT_EQ(e.undo_entries().size(), steps + 1);
    const model::Session after = deep_copy(e.session());
    EXPECT_TRUE(e.undo());
    EXPECT_TRUE(e.session() == before) << "undo";
    EXPECT_TRUE(e.redo());
    EXPECT_TRUE(e.session() == after) << "redo";
    return answer;
}

void run_rows(const std::vector<Row>& rows) {
    for (const bool ticks : {true, false}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(fmt::format("{} ({})", row.what, ticks ? "ticks" : "samples"));
            Desk d(ticks);
            row.setup(d);
            for (const auto& [id, params] : row.before) run_ok(d.e(), id, d.fill(params));
            const json::Value answer = one_step(d.e(), row.step.first, d.fill(row.step.second));
            const Outcome& want = ticks ? row.ticks : row.samples;
            if (want.answer != nullptr) {
                EXPECT_EQ(answer, J(want.answer));
            }
            for (const auto& [track, spans] : want.tracks) {
                EXPECT_EQ(d.spans_on(track), spans) << "on " << track;
            }
        }
    }
}

// ------------------------------------------------ copies own their bars

// An audio clip A over bars 1-4 and a long clip D after it. In ticks copy k
// of A starts at tick k x 15360 and keeps A's 384000 samples, shorter than its
// bars past the tempo change; D is cleared up to where those bars end.
TEST(TickCopies, AudioCopiesReplaceWhatLiesUnderTheirBars) {
    const Build a_and_d = [](Desk& d) {
        d.track("T");
        d.audio("A", "T", 0, 384000);
        d.audio("D", "T", 384000, 1400000);
    };
    const std::int64_t d_end = 384000 + 1400000;
    const auto copies = [](int n) {
        std::vector<Span> out{{0, 384000}};
        for (int k = 1; k <= n; ++k) out.push_back({at_tick(k * kFourBars), 384000});
        return out;
    };
    const auto with = [](std::vector<Span> spans, std::vector<Span> more) {
        spans.insert(spans.end(), more.begin(), more.end());
        return spans;
    };
    const auto in_samples = [](int n) {
        std::vector<Span> out;
        for (int k = 0; k <= n; ++k) out.push_back({k * 384000, 384000});
        return out;
    };
    // The last copy's bars end here in ticks.
    const std::int64_t after_one = at_tick(2 * kFourBars);
    const std::int64_t after_three = at_tick(4 * kFourBars);
    const char* range = R"({"tracks": [{T}], "start": 0, "end": 384000})";
    const std::vector<Row> rows = {
        {"repeat three times", a_and_d, {}, {"edit.repeat", R"({"count": 3, "tracks": [{T}], "start": 0, "end": 384000})"},
         {R"({"repeats": 3})", {{"T", with(copies(3), {{after_three, d_end - after_three}})}}},
         {R"({"repeats": 3})", {{"T", with(in_samples(3), {{1536000, d_end - 1536000}})}}}},
        {"duplicate", a_and_d, {}, {"edit.duplicate", range},
         {nullptr, {{"T", with(copies(1), {{after_one, d_end - after_one}})}}},
         {nullptr, {{"T", with(in_samples(1), {{768000, d_end - 768000}})}}}},
        {"paste right after", a_and_d, {{"edit.copy", range}}, {"edit.paste", R"({"tracks": [{T}], "at": 384000})"},
         {nullptr, {{"T", with(copies(1), {{after_one, d_end - after_one}})}}},
         {nullptr, {{"T", with(in_samples(1), {{768000, d_end - 768000}})}}}},
        {"duplicate and extend", a_and_d, {}, {"edit.duplicate_extend", range},
         {nullptr, {{"T", with(copies(1), {{after_one, d_end - after_one}})}}},
         {nullptr, {{"T", with(in_samples(1), {{768000, d_end - 768000}})}}}},
        {"loop four instances", a_and_d, {}, {"clip.loop", R"({"clips": [{A}], "count": 4})"},
         {R"({"loops": 3})", {{"T", with(copies(3), {{after_three, d_end - after_three}})}}},
         {R"({"loops": 3})", {{"T", with(in_samples(3), {{1536000, d_end - 1536000}})}}}},
        // The third copy starts before the range end and is cut there; its
        // bars stop there too, so D plays on from the range end.
        {"repeat to fill up to 1536000", a_and_d, {{"edit.copy", range}},
         {"edit.paste_repeat_to_fill", R"({"tracks": [{T}], "start": 384000, "end": 1536000})"},
         {R"({"repeats": 3})",
          {{"T", {{0, 384000}, {384000, 384000}, {816000, 384000}, {1276800, 1536000 - 1276800}, {1536000, d_end - 1536000}}}}},
         {R"({"repeats": 3})", {{"T", with(in_samples(3), {{1536000, d_end - 1536000}})}}}},
        // Ctrl+D of the first copy's bars copies the copy and nothing of D:
        // its silence is a gap of the range, and gaps stay gaps.
        {"repeat, then Ctrl+D of the copy's bars", a_and_d,
         {{"edit.repeat", R"({"count": 1, "tracks": [{T}], "start": 0, "end": 384000})"}},
         {"edit.duplicate", R"({"tracks": [{T}], "start": 384000, "end": 816000})"},
         {nullptr,
          {{"T", {{0, 384000}, {384000, 384000}, {816000, 384000},
                  // The copy's copy owns the ticks its source spanned from
                  // 816000 on (tick 30720 + 13760), then D shows again.
                  {at_tick(30720 + tick_of(768000) - kFourBars),
                   d_end - at_tick(30720 + tick_of(768000) - kFourBars)}}}}},
         {nullptr,
          {{"T", {{0, 384000}, {384000, 384000}, {768000, 48000}, {816000, 384000}, {1200000, 48000},
                  {1248000, d_end - 1248000}}}}}},
    };
    run_rows(rows);
}

// Two clips with a gap between them in the copied range: each copy owns its
// own source clip's bars, and D shows in the gap as it does in samples.
TEST(TickCopies, GapsBetweenSourceClipsStayGaps) {
    const Build gapped = [](Desk& d) {
        d.track("T");
        d.audio("A1", "T", 0, 100000);
        d.audio("A2", "T", 200000, 100000);
        d.audio("D", "T", 384000, 1400000);
    };
    const std::int64_t d_end = 384000 + 1400000;
    // A2 spans ticks 8000-12000 of the range; its copy ticks 23360-27360.
    const std::int64_t a2 = at_tick(kFourBars + 8000);
    const std::int64_t a2_bars = at_tick(kFourBars + 12000);
    const std::vector<Row> rows = {
        {"duplicate", gapped, {}, {"edit.duplicate", R"({"tracks": [{T}], "start": 0, "end": 384000})"},
         {nullptr,
          {{"T", {{0, 100000}, {200000, 100000}, {384000, 100000}, {484000, a2 - 484000}, {a2, 100000},
                  {a2_bars, d_end - a2_bars}}}}},
         {nullptr,
          {{"T", {{0, 100000}, {200000, 100000}, {384000, 100000}, {484000, 100000}, {584000, 100000},
                  {684000, d_end - 684000}}}}}},
    };
    run_rows(rows);
}

// ------------------------------------------------ loops of a given length

// A MIDI clip over bars 1-4 and a neighbour N at 1540000. The length's ticks
// over the clip's 15360: 1536000 is tick 54720, room for 3 instances, whose
// last bars end at tick 46080 (1276800); in samples 4 instances to 1536000.
TEST(TickCopies, LoopLengthCountsTheClipsTicks) {
    const Build midi = [](Desk& d) {
        d.track("T", model::TrackKind::Midi);
        d.midi("M", "T", 0, 384000, 16);
        d.midi("N", "T", 1540000, 100000, 2);
    };
    const Build audio = [](Desk& d) {
        d.track("T");
        d.audio("M", "T", 0, 384000);
        d.audio("N", "T", 1540000, 100000);
    };
    const Span n{1540000, 100000};
    const std::vector<Span> midi_two = {{0, 384000},
                                        {384000, at_tick(2 * kFourBars) - 384000},
                                        {at_tick(2 * kFourBars), at_tick(3 * kFourBars) - at_tick(2 * kFourBars)},
                                        n};
    const std::vector<Span> samples_three = {{0, 384000}, {384000, 384000}, {768000, 384000}, {1152000, 384000}, n};
    const std::vector<Span> samples_two = {{0, 384000}, {384000, 384000}, {768000, 384000}, n};
    const std::int64_t exact = at_tick(3 * kFourBars);
    const std::string exact_len = fmt::format(R"({{"clips": [{{M}}], "length": {}}})", exact);
    const std::string short_len = fmt::format(R"({{"clips": [{{M}}], "length": {}}})", exact - 1);
    const std::vector<Row> rows = {
        {"MIDI, length 1536000", midi, {}, {"clip.loop", R"({"clips": [{M}], "length": 1536000})"},
         {R"({"loops": 2})", {{"T", midi_two}}},
         {R"({"loops": 3})", {{"T", samples_three}}}},
        {"audio, length 1536000", audio, {}, {"clip.loop", R"({"clips": [{M}], "length": 1536000})"},
         {R"({"loops": 2})", {{"T", {{0, 384000}, {384000, 384000}, {at_tick(2 * kFourBars), 384000}, n}}}},
         {R"({"loops": 3})", {{"T", samples_three}}}},
        // The last instance's bars end exactly at the length, or one sample past it.
        {"MIDI, length to the third instance's end", midi, {}, {"clip.loop", exact_len.c_str()},
         {R"({"loops": 2})", {{"T", midi_two}}},
         {R"({"loops": 2})", {{"T", samples_two}}}},
        {"MIDI, a sample short of it", midi, {}, {"clip.loop", short_len.c_str()},
         {R"({"loops": 1})", {{"T", {{0, 384000}, {384000, at_tick(2 * kFourBars) - 384000}, n}}}},
         {R"({"loops": 2})", {{"T", samples_two}}}},
    };
    run_rows(rows);
}

TEST(TickCopies, LoopLengthKeepsItsLimitsInTicks) {
    for (const bool ticks : {true, false}) {
        SCOPED_TRACE(ticks ? "ticks" : "samples");
        Desk d(ticks);
        d.track("T");
        d.audio("M", "T", 0, 1000);
        // A length a million times the clip's makes the most copies a loop makes.
        EXPECT_EQ(one_step(d.e(), "clip.loop", d.fill(R"({"clips": [{M}], "length": 1000000000})")), J(R"({"loops": 1000})"));
        EXPECT_EQ(d.spans_on("T").size(), 1001u);
        // A length shorter than the clip still counts the clip itself: no copy.
        Desk e(ticks);
        e.track("T");
        e.audio("M", "T", 0, 384000);
        EXPECT_EQ(one_step(e.e(), "clip.loop", e.fill(R"({"clips": [{M}], "length": 1000})")), J(R"({"loops": 0})"));
        EXPECT_EQ(e.spans_on("T"), (std::vector<Span>{{0, 384000}}));
    }
}

// The MIDI copies of a loop of a given length sound all their notes, and the
// neighbour past the length keeps its own.
TEST(TickCopies, LoopLengthCopiesSoundWhole) {
    Desk d(true);
    d.track("T", model::TrackKind::Midi);
    d.midi("M", "T", 0, 384000, 16);
    d.midi("N", "T", 1540000, 100000, 2);
    run_ok(d.e(), "clip.loop", d.fill(R"({"clips": [{M}], "length": 1536000})"));
    const auto& s = d.e().session();
    EXPECT_EQ(placed(s, clips_of(s, d.track_named("T"))),
              (std::vector<Placed>{{0, 384000, 16},
                                   {384000, 432000, 16},
                                   {816000, 460800, 16},
                                   {1540000, 100000, 2}}));
}

// ------------------------------------------------ merging pastes

// The clipboard holds X 0+57600 and Y 400000+48000 (copied at 120 bpm); the
// target holds W 1290000+30000. Pasted at 816000 (tick 30720), Y lands on tick
// 46720 (1296000), inside W, and owns its bars over W from there.
TEST(TickCopies, MergeCopiesWithoutAHostLandAtTheirTicks) {
    const std::int64_t y_at = at_tick(30720 + 16000);
    const Build audio = [](Desk& d) {
        d.track("S");
        d.track("T");
        d.audio("X", "S", 0, 57600);
        d.audio("Y", "S", 400000, 48000);
        d.audio("W", "T", 1290000, 30000);
    };
    const Build midi = [](Desk& d) {
        d.track("S", model::TrackKind::Midi);
        d.track("T");
        d.midi("X", "S", 0, 57600, 2);
        d.midi("Y", "S", 400000, 48000, 1);
        d.audio("W", "T", 1290000, 30000);
    };
    const Build two = [](Desk& d) {
        d.track("S1");
        d.track("S2");
        d.track("T1");
        d.track("T2");
        d.audio("X", "S1", 0, 57600);
        d.audio("Y", "S2", 400000, 48000);
        d.audio("W", "T2", 1290000, 30000);
    };
    // A MIDI host at bar 9 whose merged notes reach past the clip after it:
    // the host stops at that clip.
    const Build hosted = [](Desk& d) {
        d.track("S", model::TrackKind::Midi);
        d.track("T", model::TrackKind::Midi);
        d.midi("X", "S", 0, 384000, 16);
        d.midi("H", "T", 816000, 100000, 1);
        d.audio("K", "T", 1000000, 50000);
    };
    const char* copy = R"({"tracks": [{S}], "start": 0, "end": 480000})";
    const char* merge = R"({"tracks": [{T}], "at": 816000})";
    const std::vector<Row> rows = {
        {"audio copies", audio, {{"edit.copy", copy}}, {"edit.paste_merge_midi", merge},
         {R"({"merged": 0, "placed": 2})", {{"T", {{816000, 57600}, {1290000, y_at - 1290000}, {y_at, 48000}}}}},
         {R"({"merged": 0, "placed": 2})", {{"T", {{816000, 57600}, {1216000, 48000}, {1290000, 30000}}}}}},
        // A MIDI copy spans its ticks: X 2304 and Y 1920 of them.
        {"MIDI copies over an audio clip", midi, {{"edit.copy", copy}}, {"edit.paste_merge_midi", merge},
         {R"({"merged": 0, "placed": 2})",
          {{"T", {{816000, at_tick(30720 + 2304) - 816000}, {1290000, y_at - 1290000},
                  {y_at, at_tick(30720 + 16000 + 1920) - y_at}}}}},
         {R"({"merged": 0, "placed": 2})", {{"T", {{816000, 57600}, {1216000, 48000}, {1290000, 30000}}}}}},
        {"a two-track clipboard", two, {{"edit.copy", R"({"tracks": [{S1}, {S2}], "start": 0, "end": 480000})"}},
         {"edit.paste_merge_midi", R"({"tracks": [{T1}, {T2}], "at": 816000})"},
         {R"({"merged": 0, "placed": 2})", {{"T1", {{816000, 57600}}}, {"T2", {{1290000, y_at - 1290000}, {y_at, 48000}}}}},
         {R"({"merged": 0, "placed": 2})", {{"T1", {{816000, 57600}}}, {"T2", {{1216000, 48000}, {1290000, 30000}}}}}},
        {"a host lengthened up to the next clip", hosted,
         {{"edit.copy", R"({"tracks": [{S}], "start": 0, "end": 384000})"}}, {"edit.paste_merge_midi", merge},
         {R"({"merged": 1, "placed": 0})", {{"T", {{816000, 184000}, {1000000, 50000}}}}},
         {R"({"merged": 1, "placed": 0})", {{"T", {{816000, 184000}, {1000000, 50000}}}}}},
    };
    run_rows(rows);
}

}  // namespace
}  // namespace quorvane::engine::test
