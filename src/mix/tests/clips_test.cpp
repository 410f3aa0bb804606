// Clips into buffers (ranges, channel mapping, stretch, gain chunks) and clip
// effects (settings, chains, offline rendering of a track's clips).
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "mix/clips.h"
#include "base/numeric.h"
#include "probe.h"
#include "support/run_tool.h"

namespace quorvane::mix {
namespace {

using model::ChannelFormat;
using model::Clip;
using model::TrackKind;

// A missing-source check below uses id 99, so it must stay different from this one.
constexpr model::SourceId kSource{3};

// Holds one source in a pool and one clip that plays it. Tests copy the fixture and change the
// copy's clip, which leaves the first one usable as a reference.
struct ClipFixture {
    model::SourcePool pool;
    Clip clip;

    // With the defaults the clip covers timeline frames 100 up to but not including 150. The
    // offset is the source frame heard at the clip's first frame.
    explicit ClipFixture(std::vector<std::vector<float>> channels, std::int64_t start = 100, std::int64_t length = 50,
                         std::int64_t offset = 0) {
        audio_io::AudioBuffer b;
        b.channels = std::move(channels);
        b.sample_rate = 48000;
        pool.insert(kSource, model::SourceAudio::make_shared(std::move(b)));
        clip.id = model::ClipId{9};
        clip.start = start;
        clip.length = length;
        clip.content = model::ClipContent::Audio{kSource, offset};
    }
    // render_clip adds to its output, so the buffers are filled beforehand. A fill other than zero
    // shows whether a frame was added to, overwritten or left alone.
    Channels render(std::size_t outs, std::int64_t pos, std::size_t frames, float fill = 0.0f) const {
        Channels out(outs, Buffer(frames, fill));
        render_clip(pool, clip, pos, frames, out);
        return out;
    }
};

// Values start at one step instead of zero, so a real sample can't be mistaken for silence. With
// step 1, source frame i holds i + 1.
std::vector<float> ramp(std::size_t n, float step = 1.0f) {
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = step * static_cast<float>(i + 1);
    return v;
}

TEST(RenderClip, WritesOnlyTheOverlapAndAdds) {
    ClipFixture f({ramp(200)}, 100, 50);
    // Block 90..110: frames 0..9 lie before the clip and stay as they were.
    auto out = f.render(1, 90, 20, 5.0f);
    for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(out[0][i], 5.0f) << i;
    // Output frame 10 is timeline frame 100, the clip's first, and gives 5 + 1 = 6; frame 19 gives
    // 5 + 10 = 15.
    for (std::size_t i = 10; i < 20; ++i) EXPECT_EQ(out[0][i], 5.0f + static_cast<float>(i - 9)) << i;
    // Block running past the clip's end: frames beyond it untouched.
    out = f.render(1, 140, 20);
    // Timeline frame 140 is 40 frames into the clip and reads the value 41. The source has 200
    // frames, so it is the clip's length that stops the sound at 150.
    for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(out[0][i], static_cast<float>(41 + i));
    for (std::size_t i = 10; i < 20; ++i) EXPECT_EQ(out[0][i], 0.0f);
    // No overlap, no audio content, unknown source: nothing.
    EXPECT_EQ(f.render(1, 150, 10)[0], Buffer(10, 0.0f));
    // The block ends at frame 100, where the clip starts. Both ranges exclude their end, so
    // touching is no overlap.
    EXPECT_EQ(f.render(1, 0, 100)[0], Buffer(100, 0.0f));
    ClipFixture midi = f;
    midi.clip.content = model::ClipContent::Midi{};
    EXPECT_EQ(midi.render(1, 100, 10)[0], Buffer(10, 0.0f));
    ClipFixture missing = f;
    missing.clip.content = model::ClipContent::Audio{model::SourceId{99}, 0};
    EXPECT_EQ(missing.render(1, 100, 10)[0], Buffer(10, 0.0f));
    // Huge positions saturate instead of wrapping.
    ClipFixture far({ramp(4)}, base::kI64Max - 2, 10);
    // The clip's end, start + 10, would pass the largest 64-bit value and is held at that value.
    // Output frames 2 and 3 are the two positions below it and read 1 and 2. Frame 4 is the held
    // end itself, which is excluded, so source values 3 and 4 are not heard.
    EXPECT_EQ(far.render(1, base::kI64Max - 4, 8)[0], (Buffer{0, 0, 1, 2, 0, 0, 0, 0}));
}

TEST(RenderClip, OffsetPastTheSourceReadsSilence) {
    ClipFixture f({ramp(10)}, 0, 20, 6);
    const auto out = f.render(1, 0, 20);
    // Offset 6 starts at the value 7. Four source frames remain, and the other sixteen frames of
    // the clip are silent.
    EXPECT_EQ(out[0], (Buffer{7, 8, 9, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    ClipFixture negative({ramp(10)}, 0, 4, -2);
    // A negative offset puts the first frames before the source: source frames -2 and -1 read as
    // silence, then the source starts with 1.
    EXPECT_EQ(negative.render(1, 0, 4)[0], (Buffer{0, 0, 1, 2}));
}

TEST(RenderClip, OutputChannelsReadSourceChannelsModuloTheirCount) {
    ClipFixture mono({{1, 2, 3}}, 0, 3);
    const auto m = mono.render(2, 0, 3);
    EXPECT_EQ(m[0], m[1]);
    ClipFixture stereo({{1, 1, 1}, {2, 2, 2}}, 0, 3);
    // A single output takes channel 0 alone. A downmix of both channels would give 3 here.
    EXPECT_EQ(stereo.render(1, 0, 3)[0], (Buffer{1, 1, 1}));
    const auto six = stereo.render(6, 0, 3);
    // Six outputs over two source channels read 0, 1, 0, 1, 0, 1.
    for (std::size_t k = 0; k < 6; ++k) EXPECT_EQ(six[k][0], k % 2 == 0 ? 1.0f : 2.0f) << k;
    // A short output buffer takes what fits.
    Channels shortbuf = {Buffer(2, 0.0f)};
    // Three frames are asked for but the buffer holds two; the write must stop at the buffer's
    // size, not at the frame count.
    render_clip(stereo.pool, stereo.clip, 0, 3, shortbuf);
    EXPECT_EQ(shortbuf[0], (Buffer{1, 1}));
}

TEST(RenderClip, StretchThatIsNoPositiveNumberPlaysAsOne) {
    // Start 10 and offset 3 are both nonzero, so the comparison also covers how timeline frames
    // map to source frames.
    ClipFixture f({ramp(64, 0.5f)}, 10, 40, 3);
    const auto reference = f.render(2, 0, 64);
    const double inf = std::numeric_limits<double>::infinity();
    // The last value is a valid stretch, but over 40 frames it moves the read position by less
    // than 4e-9 of a frame, so the output must still be identical.
    for (double s : {0.0, -2.0, inf, -inf, std::nan(""), 1.0000000001}) {
        ClipFixture g = f;
        g.clip.stretch = s;
        EXPECT_EQ(g.render(2, 0, 64), reference) << s;
    }
    ClipFixture h = f;
    // At clip frame 39 the read position lags by about 0.039 of a frame. On a ramp with step 0.5
    // that is about 0.02, enough to show that a real stretch near one is not rounded away.
    h.clip.stretch = 1.001;
    EXPECT_NE(h.render(2, 0, 64), reference);
}

TEST(RenderClip, StretchedClipEqualsNumpyInterpolation) {
    ASSERT_TRUE(quorvane::test::have_tool("/usr/bin/python3"));
    std::vector<float> src(300);
    for (std::size_t i = 0; i < src.size(); ++i) src[i] = std::sin(0.07f * static_cast<float>(i));
    const double stretch = 1.37;
    const std::int64_t offset = 5;
    ClipFixture f({src}, 20, 500, offset);
    // Clip frame r reads source position r / 1.37 + 5. The position passes the source's last frame
    // within the clip, so the test covers the end of the source as well.
    f.clip.stretch = stretch;
    const auto out = f.render(1, 0, 600);
    // The script repeats the source formula, lengths, stretch and offset as literals, so a change
    // to the C++ values must be made here too. The appended zero makes the last sample fade to
    // silence: frame 403 reads position 299.16, between sample 299 and that zero. From frame 405
    // on the position is beyond 300 and `right=0.0` applies.
    const std::string script =
        "import numpy as np\n"
        "src = np.sin(np.float32(0.07) * np.arange(300, dtype=np.float32)).astype(np.float32)\n"
        "ext = np.concatenate([src, [0.0]])\n"
        "r = np.arange(500)\n"
        "p = r / 1.37 + 5\n"
        "v = np.interp(p, np.arange(301), ext, right=0.0)\n"
        "print(' '.join(repr(float(x)) for x in v))\n";
    const auto run = quorvane::test::run_tool({"/usr/bin/python3", "-c", script});
    // A Python without numpy fails here, with its error text in the message.
    ASSERT_EQ(run.exit_code, 0) << run.err;
    std::istringstream in(run.out);
    for (std::size_t i = 0; i < 20; ++i) EXPECT_EQ(out[0][i], 0.0f);
    for (std::size_t r = 0; r < 500; ++r) {
        double expected = 0;
        // Stops at the first missing number, so later frames are not compared with a stale value.
        ASSERT_TRUE(in >> expected);
        // numpy interpolates in double precision while the output is float, so a small tolerance
        // replaces exact equality.
        EXPECT_NEAR(out[0][20 + r], expected, 1e-6) << r;
    }
    // The clip starts at 20 and lasts 500 frames, so nothing may sound from 520 on.
    for (std::size_t i = 520; i < 600; ++i) EXPECT_EQ(out[0][i], 0.0f);
}

TEST(RenderClip, GainIsAStraightLineAcrossEach32FrameChunk) {
    ClipFixture f({Buffer(200, 1.0f)}, 0, 200);
    // A peak in the middle of the chunk 32..63 that a straight line leaves out.
    f.clip.gain_env = {{0, -20.0f}, {48, 0.0f}, {63, -20.0f}, {200, -20.0f}};
    const auto out = f.render(1, 0, 100);
    // Checks the three full chunks, 0..95. Frames 96..99 form a chunk cut by the block's end,
    // whose line has a different span.
    for (std::size_t c = 0; c < 96; c += 32) {
        const float g0 = f.clip.gain_at(static_cast<std::int64_t>(c));
        // The line ends on the chunk's last frame, not on the next chunk's first. That makes 31
        // steps between 32 frames, hence the division by 31.
        const float g1 = f.clip.gain_at(static_cast<std::int64_t>(c + 31));
        for (std::size_t j = 0; j < 32; ++j)
            EXPECT_FLOAT_EQ(out[0][c + j], g0 + (g1 - g0) * static_cast<float>(j) / 31.0f) << c + j;
    }
    EXPECT_LT(out[0][48], 0.5f);  // the envelope reaches 0 dB (gain 1) there; the line does not
    // A chunk cut by the block's end still ends on the gain of its last frame.
    const auto cut = f.render(1, 0, 40);
    // The second chunk is 32..39 here, so its line runs over 8 frames. In the 100-frame render the
    // same frame lay on a line from 32 to 63: where a block ends can change the gain inside its
    // last chunk.
    EXPECT_FLOAT_EQ(cut[0][39], f.clip.gain_at(39));
    // Fades shape the gain too.
    ClipFixture fade({Buffer(64, 1.0f)}, 0, 64);
    fade.clip.fade_in = {64, model::FadeShape::Linear};
    const auto faded = fade.render(1, 0, 64);
    EXPECT_EQ(faded[0][0], 0.0f);
    // Frames 20 and 40 lie in different chunks, so the fade must keep rising across the chunk
    // boundary.
    EXPECT_LT(faded[0][20], faded[0][40]);
}

// Chunks wholly inside the source and the output take a faster path than
// those the source's end or a short output cuts: both must give the line's
// value times the sample exactly, adding to what is there.
TEST(RenderClip, ChunksInsideAndAtTheEdgesAddTheSameLineExactly) {
    // With offset 5 the source runs out at clip frame 145, which is output frame 155. That falls
    // inside the chunk 138..169, so one chunk is part sound and part silence.
    std::vector<float> src = ramp(150, 0.01f);
    src[40] = -src[40];
    ClipFixture f({src}, 10, 300, 5);
    // The points at 70 and 190 and the fade's end at 20 fall inside chunks, where the chunk's line
    // differs from the exact envelope.
    f.clip.gain_env = {{0, -6.0f}, {70, 2.0f}, {190, -30.0f}};
    f.clip.fade_in = {20, model::FadeShape::Linear};
    // Output sample i of a render of `frames` from pos 0: chunks of 32 from the
    // clip's start, each a line from the gain at its first to its last frame.
    const auto value = [&](std::size_t frames, std::size_t i) {
        // The clip starts at output frame 10; before it only the fill value remains.
        if (i < 10) return 0.25f;
        // Integer division rounds down to the chunk's start: i = 50 gives 10 + 40 / 32 * 32 = 42.
        const std::size_t c = 10 + (i - 10) / 32 * 32;
        // A chunk ends at the block's end, the clip's end at 310 or after 32 frames, whichever
        // comes first. With 117 frames, the chunk from 106 ends at 117 instead of 138.
        const std::size_t e = std::min({frames, std::size_t{310}, c + 32});
        const float g0 = f.clip.gain_at(static_cast<std::int64_t>(c - 10));
        const float g1 = f.clip.gain_at(static_cast<std::int64_t>(e - 1 - 10));
        // A chunk of one frame would divide by zero. That happens with 43 frames, where the last
        // chunk is frame 42 alone.
        const float span = static_cast<float>(std::max<std::size_t>(e - c - 1, 1));
        const std::size_t at = i - 10 + 5;
        const float x = at < src.size() ? src[at] : 0.0f;
        // The results are compared for exact equality, so the grouping of this expression matters:
        // an algebraically equal form may round differently.
        return 0.25f + (g0 + (g1 - g0) * static_cast<float>(i - c) / span) * x;
    };
    // 300 frames run past the source's end and finish on a 2-frame chunk, 117 on an 11-frame chunk
    // and 43 on a single frame.
    for (const std::size_t frames : {std::size_t{300}, std::size_t{117}, std::size_t{43}}) {
        const auto out = f.render(2, 0, frames, 0.25f);
        for (std::size_t i = 0; i < frames; ++i) {
            ASSERT_EQ(out[0][i], value(frames, i)) << frames << " at " << i;
            ASSERT_EQ(out[1][i], out[0][i]) << frames << " at " << i;
        }
    }
}

// The effect tests get one stereo audio track, at index 0. Clip settings live in the session's
// edit values, so the settings tests need no real clip.
model::Session fx_session() {
    auto s = test::make_session();
    test::add_track(s, TrackKind::Audio, ChannelFormat::Stereo);
    return s;
}

TEST(ClipFxSettings, ReadInKeyOrderForThatClipOnly) {
    auto s = fx_session();
    EXPECT_FALSE(clip_fx_params(s, model::ClipId{1}));  // empty store
    auto& v = s.edit.values.mut();
    v["clip_fx.1.gain"] = -6.0;
    v["clip_fx.1.eq.low_shelf_gain"] = 3.0;
    // This key and the next one also begin with "clip_fx.1". A match without the dot after the id
    // would take clip 12's gain as clip 1's, or a key with no setting name.
    v["clip_fx.12.gain"] = 1.0;
    v["clip_fx.1"] = 4.0;
    v["clip_fx.2.comp.threshold"] = -20.0;
    const auto one = clip_fx_params(s, model::ClipId{1});
    ASSERT_TRUE(one);
    // The names come back without the "clip_fx.1." prefix and in key order, not in the order they
    // were written, with the values turned into float.
    EXPECT_EQ(*one, (std::vector<std::pair<std::string, float>>{{"eq.low_shelf_gain", 3.0f}, {"gain", -6.0f}}));
    EXPECT_TRUE(has_clip_fx(s, model::ClipId{12}));
    EXPECT_FALSE(clip_fx_params(s, model::ClipId{3}));
    // The bypass is a flag for each clip. The stored values stay, but the clip reports no effects
    // while it is set; clip 2 keeps its own.
    s.edit.set_flag("clip_fx.bypass.1", true);
    EXPECT_FALSE(clip_fx_params(s, model::ClipId{1}));
    EXPECT_FALSE(has_clip_fx(s, model::ClipId{1}));
    EXPECT_TRUE(has_clip_fx(s, model::ClipId{2}));
}

TEST(ClipFxChain, CreatesDropsAndSetsProcessors) {
    auto s = fx_session();
    auto& v = s.edit.values.mut();
    v["clip_fx.5.gain"] = -6.0;
    ClipFx fx;
    fx.channels = 2;
    // configure moves processors it takes out of the chain into this list, so the caller decides
    // when they are destroyed.
    std::vector<std::unique_ptr<dsp::Plugin>> dropped;
    fx.configure(s, model::ClipId{5}, &dropped);
    // A gain setting alone creates no processor; the chain applies it as a plain factor.
    EXPECT_EQ(fx.eq, nullptr);
    EXPECT_EQ(fx.comp, nullptr);
    EXPECT_EQ(fx.gain_db, -6.0f);
    Channels bufs = {Buffer(8, 1.0f), Buffer(8, -1.0f)};
    fx.process(bufs, 6);
    EXPECT_FLOAT_EQ(bufs[0][0], std::pow(10.0f, -6.0f / 20.0f));
    EXPECT_FLOAT_EQ(bufs[1][5], -std::pow(10.0f, -6.0f / 20.0f));
    EXPECT_EQ(bufs[0][6], 1.0f);  // beyond the frames

    s.edit.values.mut()["clip_fx.5.eq.low_shelf_gain"] = 6.0;
    s.edit.values.mut()["clip_fx.5.comp.threshold"] = -30.0;
    fx.configure(s, model::ClipId{5}, &dropped);
    // One setting of a group is enough to create its processor, and the value has already been
    // passed on to it.
    ASSERT_NE(fx.eq, nullptr);
    ASSERT_NE(fx.comp, nullptr);
    const auto eq_gain = fx.eq->param("low_shelf_gain");
    ASSERT_TRUE(eq_gain);
    EXPECT_EQ(*eq_gain, 6.0f);
    dsp::Plugin* eq = fx.eq.get();
    fx.configure(s, model::ClipId{5}, &dropped);
    EXPECT_EQ(fx.eq.get(), eq);  // kept while its settings stay

    s.edit.values.mut().erase("clip_fx.5.eq.low_shelf_gain");
    fx.configure(s, model::ClipId{5}, &dropped);
    EXPECT_EQ(fx.eq, nullptr);
    // A count of one also shows that the earlier calls dropped nothing and that the compressor
    // stayed in place. The list now owns the EQ, so the old pointer is still valid.
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped[0].get(), eq);
    // Without the setting the output gain returns to 0 dB.
    s.edit.values.mut().erase("clip_fx.5.gain");
    fx.configure(s, model::ClipId{5}, &dropped);
    EXPECT_EQ(fx.gain_db, 0.0f);
    s.edit.values.mut()["clip_fx.5.gain"] = -200.0;
    fx.configure(s, model::ClipId{5}, &dropped);
    // The plain formula would give 1e-10. Such a low setting counts as silence, so the factor is
    // exactly zero.
    EXPECT_EQ(fx.gain(), 0.0f);
}

TEST(RenderClips, MixesATracksClipsWithTheirEffects) {
    auto s = fx_session();
    audio_io::AudioBuffer b;
    b.channels = {Buffer(10000, 0.5f), Buffer(10000, 0.25f)};
    b.sample_rate = 48000;
    s.pool.insert(kSource, model::SourceAudio::make_shared(std::move(b)));
    auto& t = test::track(s, 0);
    auto& clips = t.active_mut()->clips;
    Clip a;
    a.id = model::ClipId{21};
    a.start = 0;
    a.length = 6000;
    a.content = model::ClipContent::Audio{kSource, 0};
    Clip muted = a;
    // The muted copy covers the same frames as clip a, so if it were mixed in, the first expected
    // value would be 1.0 instead of 0.5.
    muted.id = model::ClipId{22};
    muted.muted = true;
    Clip with_fx = a;
    with_fx.id = model::ClipId{23};
    // Clip a covers 0..5999 and this one 1000..6999, which gives stretches with one clip, both and
    // none.
    with_fx.start = 1000;
    clips = {a, muted, with_fx};
    s.edit.values.mut()["clip_fx.23.gain"] = -6.0;
    const float g = std::pow(10.0f, -6.0f / 20.0f);
    // The output starts at timeline frame 500, so index i is frame 500 + i, and 9000 - 500 = 8500
    // frames come back.
    const auto out = render_clips(s, t.id, 500, 9000);
    ASSERT_EQ(out.size(), 2u);
    ASSERT_EQ(out[0].size(), 8500u);
    EXPECT_FLOAT_EQ(out[0][0], 0.5f);              // 500: clip a only
    EXPECT_FLOAT_EQ(out[0][4000], 0.5f + 0.5f * g);  // 4500: both
    EXPECT_FLOAT_EQ(out[1][6000], 0.25f * g);      // 6500: the clip with effects only, past a 4096 chunk
    EXPECT_EQ(out[0][8000], 0.0f);                 // 8500: after both

    // An EQ chain matches running the same EQ by hand in 4096-frame chunks.
    s.edit.values.mut()["clip_fx.23.eq.low_shelf_gain"] = 9.0;
    // Starting at 0 puts the chunk boundaries at 4096 and 8192, the same places as in the loop
    // below.
    const auto eqd = render_clips(s, t.id, 0, 9000);
    Channels dry(2, Buffer(9000, 0.0f));
    // render_clip applies no clip effects, so this is the input the chain gets.
    render_clip(s.pool, clips[2], 0, 9000, dry);
    ClipFx fx;
    fx.channels = 2;
    fx.configure(s, model::ClipId{23});
    // The EQ carries its filter state from one chunk to the next, so one chain must process the
    // chunks in order: 4096, 4096 and 808 frames.
    for (std::size_t off = 0; off < 9000; off += 4096) {
        const std::size_t n = std::min<std::size_t>(4096, 9000 - off);
        Channels chunk = {Buffer(dry[0].begin() + off, dry[0].begin() + off + n),
                          Buffer(dry[1].begin() + off, dry[1].begin() + off + n)};
        fx.process(chunk, n);
        for (std::size_t i = 0; i < n; ++i) {
            // Clip a has no effects and adds a constant 0.5 up to frame 6000. The chunk holds the
            // other clip after both the EQ and the -6 dB gain, which is still set.
            const float expect = (off + i < 6000 ? 0.5f : 0.0f) + chunk[0][i];
            ASSERT_FLOAT_EQ(eqd[0][off + i], expect) << off + i;
        }
    }

    // Empty and inverted ranges give empty channels; an unknown track nothing.
    for (auto [from, to] : {std::pair<std::int64_t, std::int64_t>{5, 5}, {9, 2}}) {
        const auto none = render_clips(s, t.id, from, to);
        ASSERT_EQ(none.size(), 2u);
        EXPECT_TRUE(none[0].empty());
    }
    EXPECT_TRUE(render_clips(s, model::TrackId{12345}, 0, 10).empty());
    // A full-sphere set of order n has (n + 1)^2 channels. Order 0 would give 1 and order 9 would
    // give 100; the results of 4 and 64 are those of orders 1 and 7, the limits applied here.
    t.format = ChannelFormat::ambisonics(0);
    EXPECT_EQ(render_clips(s, t.id, 0, 1).size(), 4u);
    t.format = ChannelFormat::ambisonics(9);
    EXPECT_EQ(render_clips(s, t.id, 0, 1).size(), 64u);
}

}  // namespace
}  // namespace quorvane::mix
