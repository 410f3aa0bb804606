// The clip helpers that editing commands share, and the target playlist.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/cmd/more_util.h"
#include "engine/io/import.h"
#include "files_support.h"
#include "fixture.h"

namespace quorvane::engine::test {
namespace {

namespace clips = cmd::more_util;

// Two playlists on the track make 0 and 1 the usable indexes. The choice is stored as a double in
// the edit values, so the helper has to turn any number found there into an index or none.
TEST(TrackPlaylists, TargetPlaylist) {
    model::Session s = model::Session::make_default();
    const auto id = s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono);
    s.tracks.mut(0).mut().playlists.push_back(model::Cow<model::Playlist>(model::Playlist{"two", {}}));
    const auto key = fmt::format("playlist.target.{}", id.value);
    struct Case {
        double stored;
        // 1.9 is cut to 1, not rounded to 2, which would be past the end. Negative zero counts as
        // 0, while -1.0 and 2.0 lie just outside the two ends.
        std::optional<std::size_t> index;
    } cases[] = {{1.9, 1}, {0.0, 0}, {-0.0, 0}, {-1.0, std::nullopt}, {2.0, std::nullopt}};
    for (const auto& c : cases) {
        s.edit.values.mut()[key] = c.stored;
        EXPECT_EQ(cmd::more_util::target_playlist(s, id), c.index) << c.stored;
    }
    // NaN fails every ordered comparison and has no defined conversion to an integer, so it needs
    // its own case beside the table.
    s.edit.values.mut()[key] = std::nan("");
    EXPECT_EQ(cmd::more_util::target_playlist(s, id), std::nullopt);
    EXPECT_EQ(cmd::more_util::target_playlist(s, model::TrackId{999}), std::nullopt);
}

TEST(ClipGain, EnvelopesFoldClampAndInterpolate) {
    model::Clip clip;
    clip.length = 100;
    clip.gain_db = 5.0f;
    // Points that all share one level fold into the plain gain. The -3 replaces the earlier 5 and
    // is not added to it.
    clips::set_clip_env(clip, {{0, -3.0f}, {100, -3.0f}});
    EXPECT_TRUE(clip.gain_env.empty());
    EXPECT_EQ(clip.gain_db, -3.0f);
    // Given out of order, the points come back sorted. 50 dB is held at 36 and -200 at -144,
    // positions -5 and 101 lie outside 0..100 and are dropped, as is the NaN level, and of the two
    // points at 0 the first given wins over the 7.0.
    clips::set_clip_env(clip, {{100, 50.0f}, {0, -200.0f}, {-5, 1.0f}, {101, 1.0f}, {50, std::nanf("")}, {0, 7.0f}});
    EXPECT_EQ(clip.gain_env, (std::vector<model::GainPoint>{{0, -144.0f}, {100, 36.0f}}));
    // An envelope that is kept resets the plain gain, because clip_db adds the two and the old -3
    // would otherwise still count.
    EXPECT_EQ(clip.gain_db, 0.0f);
    clips::set_clip_env(clip, {});
    EXPECT_EQ(clip.gain_db, 0.0f);
    EXPECT_TRUE(clip.gain_env.empty());

    clip.gain_env = {{0, -6.0f}, {100, 0.0f}};
    clip.gain_db = 0.0f;
    // Levels are interpolated in dB, so halfway from -6 to 0 is -3. Positions before the first
    // point or after the last take the level of that end point.
    EXPECT_FLOAT_EQ(clips::clip_db(clip, 50), -3.0f);
    EXPECT_FLOAT_EQ(clips::clip_db(clip, -10), -6.0f);
    EXPECT_FLOAT_EQ(clips::clip_db(clip, 500), 0.0f);
    clip.gain_db = 2.0f;
    // A quarter of the way from -6 to 0 is -4.5, and the plain gain of 2 brings it to -2.5.
    EXPECT_FLOAT_EQ(clips::clip_db(clip, 25), -2.5f);
}

TEST(ReplaceClip, RemovesTheOldClipThenPlacesTheNewOne) {
    Built b = build(1, 3);  // clips at 0, 2000, 4000, each 1000 long
    // A copy by value, which keeps the id of the old clip. That is why the clip found after the
    // replacement still answers to b.clips[1].
    model::Clip edited = *b.session.find_clip(b.clips[1])->clip;
    edited.start = 2500;
    edited.length = 2000;  // reaches into the third clip
    ASSERT_TRUE(clips::replace_clip(b.session, b.tracks[0], b.clips[1], edited));
    // From here on this vector hides the namespace alias of the same name, so calls to the helpers
    // have to come before it.
    const auto& clips = b.session.tracks[0]->active()->clips;
    ASSERT_EQ(clips.size(), 3u);
    EXPECT_EQ(clips[1].id, b.clips[1]);
    EXPECT_EQ(clips[1].start, 2500);
    // The new clip covers 2500 to 4500 and the third began at 4000, so the third loses its first
    // 500 samples instead of being removed or pushed along.
    EXPECT_EQ(clips[2].start, 4500);
}

// A 48 kHz session with one stereo source "Vox" of one second: silence for its
// first quarter, then a 440 Hz sine (880 Hz on the right).
struct StretchFixture {
    model::Session session = model::Session::make("S", 48000);
    model::SourceId source;
    audio_io::AudioBuffer audio = sine(2, 48000, 48000);

    StretchFixture() {
        // The silence has to be written before the source is added, so that the session's source
        // and the audio member the tests compare against hold the same samples.
        for (auto& c : audio.channels) std::fill(c.begin(), c.begin() + 12000, 0.0f);
        source = io::add_source(session, "Vox", audio, std::nullopt, audio_io::FileFormat::Wav);
    }
    // The clip is built on its own and put on no track; render_stretched works from the value it
    // is handed. Its start of 96000 has no part in which material is taken.
    model::Clip clip(std::int64_t offset, std::int64_t length, double stretch = 1.0) const {
        model::Clip c;
        c.name = "Vox";
        c.start = 96000;
        c.length = length;
        c.stretch = stretch;
        c.content = model::AudioContent{source, offset};
        return c;
    }
    // The id must belong to a source in the pool, since the result of the lookup is dereferenced
    // directly.
    const audio_io::AudioBuffer& rendered(model::SourceId id) const { return session.pool.find(id)->audio(); }
};

// The ratio is the target over the material, so 4000 / 48000 gives 0.083. The first three targets
// would also fail the ratio test, yet they get the length message, so the length is checked first.
// 48001 / 4800 is about 10.0002 and prints as 10.000: the limit is applied to the exact ratio and
// only the message is rounded.
TEST(RenderStretched, RefusesTargetsAndRatiosOutOfRangeWithoutChangingTheSession) {
    StretchFixture f;
    struct Case {
        std::int64_t length, target;
        const char* message;
    } cases[] = {
        {48000, 0, "the target length must be between 1 sample and one hour"},
        {48000, -5, "the target length must be between 1 sample and one hour"},
        {48000, 48000LL * 3600 + 1, "the target length must be between 1 sample and one hour"},
        {48000, 4000, "stretch ratio 0.083 is outside 0.1..10"},
        {4800, 48001, "stretch ratio 10.000 is outside 0.1..10"},  // just above 10
        {4801, 480, "stretch ratio 0.100 is outside 0.1..10"},     // just below 0.1
    };
    // Full copies taken before the refused calls, so the checks below can tell that no source was
    // added and no id was used up.
    const auto sources = *f.session.sources;
    const auto next_id = f.session.next_id;
    for (const auto& c : cases) {
        const auto r = clips::render_stretched(f.session, "edit.tce", f.clip(0, c.length), c.target);
        ASSERT_FALSE(r) << c.target;
        EXPECT_EQ(r.error().kind(), EngineError::Kind::BadParams);
        EXPECT_EQ(r.error().command(), "edit.tce");
        EXPECT_EQ(r.error().detail(), c.message);
    }
    EXPECT_EQ(*f.session.sources, sources);
    EXPECT_EQ(f.session.pool.size(), 1u);
    EXPECT_EQ(f.session.next_id, next_id);
    // Both ends of the ratio range are allowed.
    for (std::int64_t target : {std::int64_t{480}, std::int64_t{48000}}) {
        // 480 / 4800 is exactly 0.1 and 48000 / 4800 exactly 10. These calls succeed and add
        // sources, so they have to follow the checks that nothing changed.
        const auto r = clips::render_stretched(f.session, "edit.tce", f.clip(0, 4800), target);
        ASSERT_TRUE(r && r->has_value()) << target;
        EXPECT_EQ(f.rendered(**r).channels[0].size(), std::size_t(target));
    }
}

TEST(RenderStretched, ClipsWithoutLoadedAudioAnswerNone) {
    StretchFixture f;
    model::Clip midi = model::Clip::midi("m", 48000, {});
    model::Clip unloaded = f.clip(0, 48000);
    unloaded.content = model::AudioContent{model::SourceId{999}, 0};
    for (const model::Clip* c : {&midi, &unloaded}) {
        // Even a target that would be refused: there is nothing to render.
        for (std::int64_t target : {std::int64_t{24000}, std::int64_t{0}}) {
            const auto r = clips::render_stretched(f.session, "edit.tce", *c, target);
            // Nothing to render is a successful result holding an empty optional, not an error.
            // Callers have to test both layers before using the id.
            ASSERT_TRUE(r);
            EXPECT_FALSE(r->has_value());
        }
    }
    EXPECT_EQ(f.session.sources->size(), 1u);
}

TEST(RenderStretched, TakesTheMaterialFromTheOffsetForLengthOverStretch) {
    // At ratio 1 the stretch is a copy, so the material taken shows exactly.
    StretchFixture f;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        // The material is the length divided by the stretch: 24000 at stretch 2 plays only 12000
        // source samples.
        std::int64_t offset, length;
        double stretch;
        std::int64_t material;  // also the target, for ratio 1
        std::int64_t from;      // first source sample taken
    } cases[] = {
        {12000, 24000, 1.0, 24000, 12000},
        {12000, 24000, 2.0, 12000, 12000},
        {12000, 24000, 0.0, 24000, 12000},  // a stretch that is not positive counts as 1
        {12000, 24000, nan, 24000, 12000},
        {-500, 3000, 1.0, 3000, 0},         // a negative offset counts as 0
        {40000, 24000, 1.0, 24000, 40000},  // runs 16000 samples past the source's end
    };
    for (const auto& c : cases) {
        // The ratio is measured against the material, not the clip's length, so the row with
        // stretch 2 still renders at ratio 1 with a target of 12000.
        const auto r = clips::render_stretched(f.session, "edit.tce", f.clip(c.offset, c.length, c.stretch), c.material);
        ASSERT_TRUE(r && r->has_value()) << c.offset << " " << c.stretch;
        const auto& out = f.rendered(**r);
        ASSERT_EQ(out.channels.size(), 2u);
        for (std::size_t ch = 0; ch < 2; ++ch) {
            ASSERT_EQ(out.channels[ch].size(), std::size_t(c.material));
            for (std::int64_t i = 0; i < c.material; ++i) {
                const std::int64_t at = c.from + i;
                // Past the end of the source the result is padded with silence: from 40000 the
                // first 8000 samples are real and the other 16000 are zero.
                const float want = at < 48000 ? f.audio.channels[ch][std::size_t(at)] : 0.0f;
                ASSERT_EQ(out.channels[ch][std::size_t(i)], want) << c.offset << " " << c.stretch << " @" << i;
            }
        }
    }
}

TEST(RenderStretched, AddsAnExactLengthSourceKeepingThePitch) {
    StretchFixture f;
    const model::Clip clip = f.clip(12000, 24000);
    // Kept to compare the tracks at the end, after both renders have added their sources.
    auto before = f.session;
    for (std::int64_t target : {std::int64_t{36000}, std::int64_t{9000}}) {  // ratios 1.5 and 0.375
        const auto r = clips::render_stretched(f.session, "edit.tce", clip, target);
        ASSERT_TRUE(r && r->has_value());
        const model::Source& added = f.session.sources->back();
        EXPECT_EQ(added.id, **r);
        EXPECT_EQ(added.name, "Vox-TCE");
        EXPECT_EQ(added.sample_rate, 48000u);
        EXPECT_EQ(added.channels, 2u);
        EXPECT_EQ(added.frames, std::uint64_t(target));
        EXPECT_TRUE(added.unsaved);
        const auto& out = f.rendered(**r);
        EXPECT_EQ(out.sample_rate, 48000u);
        for (std::size_t ch = 0; ch < 2; ++ch) {
            const auto& y = out.channels[ch];
            ASSERT_EQ(y.size(), std::size_t(target));
            // Upward zero crossings over the middle give the frequency.
            const std::size_t lo = y.size() / 8, hi = y.size() - lo;
            int crossings = 0;
            std::size_t first = 0, last = 0;
            for (std::size_t i = lo + 1; i < hi; ++i)
                if (y[i - 1] < 0.0f && y[i] >= 0.0f) {
                    if (crossings++ == 0) first = i;
                    last = i;
                }
            // Also keeps last apart from first, so the division below cannot be by zero.
            ASSERT_GT(crossings, 10);
            // The crossings bound one period fewer than their number, hence the minus one. Slowing
            // by resampling at ratio 1.5 would give about 293 Hz on the left, far outside the 1 %
            // allowed.
            const double hz = 48000.0 * double(crossings - 1) / double(last - first);
            EXPECT_NEAR(hz, 440.0 * double(ch + 1), 440.0 * double(ch + 1) * 0.01) << target;
        }
    }
    // No clip and no playlist changed.
    ASSERT_EQ(f.session.tracks.size(), before.tracks.size());
    for (std::size_t t = 0; t < f.session.tracks.size(); ++t) EXPECT_EQ(*f.session.tracks[t], *before.tracks[t]);
    // The original source and one for each of the two targets.
    EXPECT_EQ(f.session.sources->size(), 3u);
}

}  // namespace
}  // namespace quorvane::engine::test
