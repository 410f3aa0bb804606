// A block's clips and due notes are found through indexes; the result must be
// exactly what walking every clip and every note gives.
#include <gtest/gtest.h>

#include <random>

#include "mix/strip.h"
#include "probe.h"

namespace quorvane::mix {
namespace {

using model::ChannelFormat;
using model::TrackKind;
using test::add_track;
using test::Probe;
using test::track;

constexpr model::SourceId kNoise{900};

// Holds the full-walk switch on or off for one scope. The destructor sets it to false rather than
// restoring the earlier value, so an inner Walk would end an outer one early.
struct Walk {
    explicit Walk(bool on) { detail::set_walk_everything(on); }
    ~Walk() { detail::set_walk_everything(false); }
};

// Builds one session from the generator alone, so a seed always gives the same clips, notes and
// tempos. The two track indexes come back through the reference parameters. Adding, removing or
// reordering a draw changes what each seed covers.
model::Session random_session(std::mt19937& rng, std::size_t& audio, std::size_t& midi_track) {
    auto s = test::make_session();
    std::uniform_real_distribution<double> bpm(40.0, 300.0);
    // The replacement tempo map has its first point at tick 0, and each later one lies at least
    // 500 ticks on, so the points are in order and never coincide.
    s.tempo.tempos.clear();
    std::int64_t tick = 0;
    for (int i = 0; i < 5; ++i) {
        s.tempo.tempos.push_back({tick, bpm(rng)});
        tick += std::uniform_int_distribution<std::int64_t>(500, 20000)(rng);
    }
    audio_io::AudioBuffer b;
    std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
    // The longest clip, 150000, at the greatest offset, 100000, ends at sample 250000, so no clip
    // reads past its source.
    b.channels = {Buffer(300000), Buffer(300000)};
    for (auto& c : b.channels)
        for (auto& v : c) v = sample(rng);
    b.sample_rate = 48000;
    s.pool.insert(kNoise, model::SourceAudio::make_shared(std::move(b)));

    audio = add_track(s, TrackKind::Audio, ChannelFormat::Stereo);
    auto& clips = track(s, audio).active_mut()->clips;
    // Starts may be negative, so some clips are already under way at position 0.
    std::uniform_int_distribution<std::int64_t> start(-5000, 200000), length(1, 30000), offset(0, 100000);
    for (std::uint64_t i = 0; i < 60; ++i) {
        model::Clip c;
        c.id = model::ClipId{1000 + i};
        c.start = start(rng);
        // A few long clips, so a short clip after a long one still plays.
        c.length = i % 13 == 0 ? 150000 : length(rng);
        c.content = model::ClipContent::Audio{kNoise, offset(rng)};
        // Clips 0, 11, 22, 33, 44 and 55 are muted. Clip 0 is also one of the long ones, which
        // leaves 13, 26, 39 and 52 as long clips that sound.
        c.muted = i % 11 == 0;
        clips.push_back(c);
    }
    track(s, audio).active_mut()->sort();

    midi_track = add_track(s, TrackKind::Midi, ChannelFormat::Mono);
    auto& mclips = track(s, midi_track).active_mut()->clips;
    // A note may start up to 200 ticks before its clip's content begins, which tries the lower
    // edge of the note lookup.
    std::uniform_int_distribution<std::int64_t> note_start(-200, 4000), note_len(1, 3000);
    std::uniform_int_distribution<int> pitch(0, 127), vel(1, 127);
    for (std::uint64_t k = 0; k < 4; ++k) {
        midi::Sequence seq;
        // Six of the 300 notes last 15000 ticks against at most 3000 for the rest, so a note found
        // by its start can still be sounding long after later ones have ended.
        for (int n = 0; n < 300; ++n)
            seq.notes.push_back({.pitch = static_cast<std::uint8_t>(pitch(rng)),
                                 .velocity = static_cast<std::uint8_t>(vel(rng)),
                                 .start = note_start(rng),
                                 .length = n % 50 == 0 ? 15000 : note_len(rng)});
        if (k != 3) seq.sort();  // the last one stays in its written order
        auto c = model::Clip::midi("m", std::uniform_int_distribution<std::int64_t>(20000, 150000)(rng), seq);
        c.id = model::ClipId{2000 + k};
        c.start = std::uniform_int_distribution<std::int64_t>(-2000, 150000)(rng);
        // Only the second clip can be muted, and the extra draw happens for it alone because of
        // the short circuit.
        c.muted = k == 1 && rng() % 2 == 0;
        mclips.push_back(c);
    }
    track(s, midi_track).active_mut()->sort();
    const auto id = s.tracks[midi_track]->id.value;
    auto& v = s.edit.values.mut();
    v[fmt::format("rtp.{}.duration", id)] = std::uniform_real_distribution<double>(1.0, 400.0)(rng);
    v[fmt::format("rtp.{}.delay", id)] = std::uniform_real_distribution<double>(-3000.0, 3000.0)(rng);
    v[fmt::format("rtp.{}.velocity", id)] = -20.0;
    return s;
}

// One engine with its own probe and block info. Strips carry held notes and buffers from block to
// block, so each lookup method needs a Side of its own.
struct Side {
    MixEngine e{512, 48000.0f};
    Probe* inst = nullptr;
    BlockInfo block;
    Side(model::Session& s, std::size_t midi_track) {
        e.live = true;
        std::vector<PreparedInstance> v;
        // The engine takes ownership of the probe here; inst is only a borrowed pointer into it
        // and must not outlive e.
        v.push_back(test::prepared_probe(s.tracks[midi_track]->id, INSTRUMENT_SLOT, 2, "clap:probe", &inst));
        e.adopt(std::move(v));
        e.ensure_synced(s);
        block.update(s);
    }
    // The switch is set for this one call, so the two sides can take turns on the same thread.
    void run(const model::Session& s, std::size_t t, std::int64_t pos, std::size_t n, bool walk) {
        Walk w(walk);
        process_strip(s, *s.tracks[t], e.strips[t], e.buses, LiveInput{}, pos, n, block);
    }
};

TEST(BlockLookups, IndexedClipsAndNotesEqualTheFullWalk) {
    for (unsigned seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        std::size_t audio = 0, midi_track = 0;
        auto s = random_session(rng, audio, midi_track);
        // Set before either Side is built, since both sync their engine to this session.
        s.tracks.mut(midi_track).mut().instrument = model::Insert::make("clap:probe");
        Side indexed(s, midi_track), walked(s, midi_track);
        std::uniform_int_distribution<std::size_t> size(1, 512);
        // Playback begins before zero, where clips with negative starts are already in reach.
        std::int64_t pos = -3000;
        std::size_t events = 0;
        for (int b = 0; b < 1500; ++b) {
            // Block sizes vary from 1 to 512, the largest block the engines are built for.
            const std::size_t n = size(rng);
            // Mostly consecutive blocks, now and then a jump.
            if (b % 50 == 49) pos = std::uniform_int_distribution<std::int64_t>(-5000, 250000)(rng);
            for (std::size_t t : {audio, midi_track}) {
                indexed.run(s, t, pos, n, false);
                walked.run(s, t, pos, n, true);
            }
            // Exact equality is intended: both sides should mix the same clips in the same order,
            // so even rounding has to agree.
            ASSERT_EQ(indexed.e.strips[audio].bufs, walked.e.strips[audio].bufs) << pos;
            // The probes log events without clearing them, so this compares the whole history up
            // to this block, offsets and order included.
            ASSERT_EQ(indexed.inst->notes, walked.inst->notes) << pos;
            ASSERT_EQ(indexed.e.strips[midi_track].held, walked.e.strips[midi_track].held) << pos;
            pos += static_cast<std::int64_t>(n);
        }
        events = indexed.inst->notes.size();
        EXPECT_GT(events, 50u);  // the comparison saw real traffic
    }
}

TEST(BlockLookups, AnEditedPlaylistIsIndexedAfresh) {
    auto s = test::make_session();
    audio_io::AudioBuffer b;
    // With a source of constant 1.0, the first output sample tells whether the clip sounds: 1 if
    // it does, 0 if not.
    b.channels = {Buffer(1000, 1.0f)};
    b.sample_rate = 48000;
    s.pool.insert(kNoise, model::SourceAudio::make_shared(std::move(b)));
    const auto t = add_track(s, TrackKind::Audio, ChannelFormat::Mono);
    model::Clip c;
    c.id = model::ClipId{5};
    c.start = 0;
    c.length = 100;
    c.content = model::ClipContent::Audio{kNoise, 0};
    track(s, t).active_mut()->clips.push_back(c);
    MixEngine e(512, 48000.0f);
    e.live = true;
    e.ensure_synced(s);
    BlockInfo block;
    // Neither this nor ensure_synced is repeated after the edit, so process_strip itself has to
    // notice the changed playlist.
    block.update(s);
    const auto run = [&](std::int64_t pos) {
        process_strip(s, *s.tracks[t], e.strips[t], e.buses, LiveInput{}, pos, 64, block);
        return e.strips[t].bufs[0][0];
    };
    // The clip covers samples 0 to 99, so a block at 500 is silent. Moved to 480 it covers 480 to
    // 579, and the same block starts 20 samples into it.
    EXPECT_EQ(run(500), 0.0f);
    track(s, t).active_mut()->clips[0].start = 480;  // a new playlist value
    EXPECT_EQ(run(500), 1.0f);
    EXPECT_FALSE(e.strips[t].released.empty());  // the old playlist is handed back
    // Collecting empties the strip's released list, and the engine then holds retired memory.
    e.collect_dropped();
    EXPECT_TRUE(e.strips[t].released.empty());
    EXPECT_FALSE(e.retired_memory.empty());
}

}  // namespace
}  // namespace quorvane::mix
