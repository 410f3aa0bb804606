// Unloop on a track in ticks finds the copies where the loop command (or a
// Repeat of the clip's bars) laid them:
// copy k k times the head's ticks after it, a MIDI copy spanning the head's
// ticks, an audio copy keeping its samples or cut where its bars end, so the
// copies' samples differ across a tempo change. On a track in samples a chain
// is butting clips of equal material, as before.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "command_harness.h"
#include "editing_fixture.h"
#include "engine/engine.h"
#include "engine/session_access.h"
#include "fixture.h"

namespace quorvane::engine::test {
namespace {

enum class Kind { Midi, Audio };

// 48 kHz, 120 bpm; clip A over bars 1 to 5 (0+384000, 15360 ticks) on one
// track, a MIDI clip on an instrument track with a note on every beat or an
// audio clip; the tempo changes at 528000 (tick 21120) when `bpm` is set.
struct LoopSheet {
    Sheet sheet{4'000'000};
    std::unique_ptr<Engine> engine;
    model::TrackId track;
    model::ClipId head;

    LoopSheet(Kind kind, bool ticks, int bpm) {
        if (kind == Kind::Audio) {
            track = sheet.track({{0, 384000}});
            for (auto& h : sheet.session.tracks.mut_range())
                if (h->id == track) h.mut().ticks_timebase = ticks;
            head = sheet.playlist(track).clips.at(0).id;
        }
        engine = std::make_unique<Engine>(sheet.session);
        if (kind == Kind::Midi) {
            const auto made =
                run_ok(e(), "track.new",
                       fmt::format(R"({{"kind": "instrument", "timebase": "{}"}})", ticks ? "ticks" : "samples"));
            track = model::TrackId{made["tracks"][0].get<std::uint64_t>()};
            const auto c = run_ok(e(), "midi.new_clip",
                                  fmt::format(R"({{"track": {}, "start": 0, "length": 384000}})", track.value));
            head = model::ClipId{c["clip"].get<std::uint64_t>()};
            for (int k = 0; k < 16; ++k)
                run_ok(e(), "midi.note_add",
                       fmt::format(R"({{"clip": {}, "pitch": 60, "start_ticks": {}, "length_ticks": 480}})", head.value,
                                   k * 960));
        }
        if (bpm != 0) tempo(bpm);
    }
    Engine& e() { return *engine; }
    void tempo(int bpm) { run_ok(e(), "event.tempo", fmt::format(R"({{"bpm": {}, "at": 528000}})", bpm)); }

    const std::vector<model::Clip>& clips() const { return engine->session().track(track)->active()->clips; }
    std::vector<Span> spans() const {
        std::vector<Span> out;
        for (const auto& c : clips()) out.push_back({c.start, c.length});
        return out;
    }
    std::vector<model::ClipId> ids() const {
        std::vector<model::ClipId> out;
        for (const auto& c : clips()) out.push_back(c.id);
        return out;
    }
    // Loops A four times (or repeats its bars three times) and puts the four
    // clips in one group, as a loop the user then grouped; answers the clips.
    std::vector<model::ClipId> loop_four(bool repeat = false) {
        if (repeat)
            run_ok(e(), "edit.repeat",
                   fmt::format(R"({{"count": 3, "tracks": [{}], "start": 0, "end": 384000}})", track.value));
        else run_ok(e(), "clip.loop", fmt::format(R"({{"clips": [{}], "count": 4}})", head.value));
        const auto all = ids();
        std::string list;
        for (auto id : all) list += (list.empty() ? "" : ", ") + std::to_string(id.value);
        run_ok(e(), "clip.regroup", fmt::format(R"({{"clips": [{}]}})", list));
        return all;
    }
};

std::string unloop(const std::vector<model::ClipId>& selected, const char* mode) {
    std::string list;
    for (auto id : selected) list += (list.empty() ? "" : ", ") + std::to_string(id.value);
    return fmt::format(R"({{"clips": [{}], "mode": "{}"}})", list, mode);
}

struct Row {
    const char* what;
    Kind kind;
    bool ticks;
    int bpm;  // the tempo from 528000 on; 0 for none
    bool after;  // the tempo changes after the loop was laid
    std::vector<Span> laid;  // the head and its three copies
};

constexpr Span kA{0, 384000};

// 100 bpm: 30 samples a tick past tick 21120; 150 bpm: 20. Bars 5, 9 and 13
// (ticks 15360, 30720, 46080) lie at 384000, 816000 and 1276800 at 100 bpm,
// at 384000, 720000 and 1027200 at 150 bpm.
const Row kRows[] = {
    {"MIDI in ticks, one tempo",
     Kind::Midi,
     true,
     0,
     false,
     {kA, {384000, 384000}, {768000, 384000}, {1152000, 384000}}},
    {"MIDI in ticks, slower",
     Kind::Midi,
     true,
     100,
     false,
     {kA, {384000, 432000}, {816000, 460800}, {1276800, 460800}}},
    {"MIDI in ticks, faster",
     Kind::Midi,
     true,
     150,
     false,
     {kA, {384000, 336000}, {720000, 307200}, {1027200, 307200}}},
    {"audio in ticks, one tempo",
     Kind::Audio,
     true,
     0,
     false,
     {kA, {384000, 384000}, {768000, 384000}, {1152000, 384000}}},
    // Audio keeps its samples: a gap lies before each later bar line.
    {"audio in ticks, slower",
     Kind::Audio,
     true,
     100,
     false,
     {kA, {384000, 384000}, {816000, 384000}, {1276800, 384000}}},
    // Audio is cut where its bars end.
    {"audio in ticks, faster",
     Kind::Audio,
     true,
     150,
     false,
     {kA, {384000, 336000}, {720000, 307200}, {1027200, 307200}}},
    // Laid at one tempo, then the tempo rose: the copies keep their bars, the
    // audio its samples, so each audio copy now reaches over the next one.
    {"MIDI in ticks, faster after the loop",
     Kind::Midi,
     true,
     150,
     true,
     {kA, {384000, 336000}, {720000, 307200}, {1027200, 307200}}},
    {"audio in ticks, faster after the loop",
     Kind::Audio,
     true,
     150,
     true,
     {kA, {384000, 384000}, {720000, 384000}, {1027200, 384000}}},
    {"MIDI in samples, slower",
     Kind::Midi,
     false,
     100,
     false,
     {kA, {384000, 384000}, {768000, 384000}, {1152000, 384000}}},
    {"audio in samples, faster",
     Kind::Audio,
     false,
     150,
     false,
     {kA, {384000, 384000}, {768000, 384000}, {1152000, 384000}}},
};

TEST(UnloopInTicks, FindsTheCopiesTheLoopLaidWhateverTheTempo) {
    for (const Row& row : kRows) {
        const std::pair<const char*, bool> ways[] = {{"remove", false}, {"flatten", false}, {"remove", true}};
        for (const auto& [mode, repeat] : ways) {
            SCOPED_TRACE(fmt::format("{}, {}{}", row.what, mode, repeat ? ", laid by Repeat" : ""));
            LoopSheet f(row.kind, row.ticks, row.after ? 0 : row.bpm);
            const auto chain = f.loop_four(repeat);
            if (row.after) f.tempo(row.bpm);
            ASSERT_EQ(f.spans(), row.laid) << "the loop as laid";
            ASSERT_EQ(chain.size(), 4u);
            const auto group = clip_of(f.e(), chain[0]).group;
            ASSERT_TRUE(group);

            // Two clips of one chain count its copies once.
            const std::string params = unloop({chain[3], chain[1]}, mode);
            expect_one_undo_step(f.e(), "clip.unloop", params);
            if (std::string_view(mode) == "remove") {
                EXPECT_EQ(f.spans(), std::vector<Span>{kA});
                EXPECT_EQ(f.ids(), std::vector<model::ClipId>{chain[0]});
                EXPECT_EQ(clip_of(f.e(), chain[0]).group, group) << "the head stays as it was";
            } else {
                EXPECT_EQ(f.spans(), row.laid);
                for (auto id : chain) EXPECT_FALSE(clip_of(f.e(), id).group) << id.value;
            }
            ASSERT_TRUE(f.e().undo());
            EXPECT_EQ(run_ok(f.e(), "clip.unloop", params),
                      J(fmt::format(R"({{"copies": 3, "removed": {}}})", std::string_view(mode) == "remove").c_str()));
        }
    }
}

// One change to a laid loop, then unloop from the head's first copy.
struct Broken {
    const char* what;
    Kind kind;
    int bpm;
    std::size_t index;  // the clip changed
    std::int64_t move = 0;  // samples its start moves
    std::int64_t shorten = 0;  // samples its length loses
    std::int64_t copies = 0;  // what unloop of copy 1 then finds
};

TEST(UnloopInTicks, AClipOffTheLoopsPlaceEndsTheChain) {
    const Broken cases[] = {
        {"MIDI copy 2 a sample late", Kind::Midi, 100, 2, 1, 0, 1},
        {"MIDI copy 3 a sample short", Kind::Midi, 100, 3, 0, 1, 2},
        {"audio copy 2 a sample late", Kind::Audio, 100, 2, 1, 0, 1},
        {"audio copy 2 cut a sample before its bars end", Kind::Audio, 150, 2, 0, 1, 1},
        {"audio copy 3 a sample short of its samples", Kind::Audio, 100, 3, 0, 1, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LoopSheet f(c.kind, true, c.bpm);
        const auto chain = f.loop_four();
        model::Session changed = deep_copy(f.e().session());
        model::Clip* clip = find_clip_mut(changed, chain[c.index]);
        ASSERT_NE(clip, nullptr);
        clip->start += c.move;
        clip->length -= c.shorten;
        Engine engine(changed);
        EXPECT_EQ(run_ok(engine, "clip.unloop", unloop({chain[1]}, "remove")),
                  J(fmt::format(R"({{"copies": {}, "removed": true}})", c.copies).c_str()));
        for (std::size_t k = 1; k < chain.size(); ++k)
            EXPECT_EQ(find_clip(engine.session(), chain[k]).has_value(), k > static_cast<std::size_t>(c.copies)) << k;
    }
}

TEST(UnloopInTicks, RefusalsChangeNothing) {
    LoopSheet f(Kind::Midi, true, 100);
    const auto chain = f.loop_four();
    expect_refusal_changes_nothing(f.e(), {"clip.unloop", unloop({chain[2]}, "Flatten"),
                                           "bad parameters for `clip.unloop`: unknown mode `Flatten`"});

    // Equal MIDI clips butting in samples across the change are not what the
    // loop lays on a track in ticks.
    LoopSheet butting(Kind::Midi, true, 100);
    model::Session s = deep_copy(butting.e().session());
    model::Clip copy = *find_clip(s, butting.head)->second;
    copy.id = model::ClipId{s.alloc_id()};
    copy.start = 384000;
    for (auto& h : s.tracks.mut_range())
        if (h->id == butting.track) {
            h.mut().active_mut()->clips.push_back(copy);
            h.mut().active_mut()->sort();
        }
    Engine engine(s);
    expect_refusal_changes_nothing(engine, {"clip.unloop", unloop({copy.id}, "remove"),
                                            "bad parameters for `clip.unloop`: the selection is not a looped clip"});
}

}  // namespace
}  // namespace quorvane::engine::test
