// The block renderer: source strips (from four on shared with other threads:
// live on the render pool, offline on oneTBB), delay compensation, routing
// into sends, buses and the main mix, aux inputs and routing folders, master
// faders, the click, the output copy and the meters.
//
// Results do not depend on how strips are spread over threads: each strip is
// processed on its own, and everything that sums strips runs afterwards on the
// calling thread in `work` order.
#include <algorithm>
#include <cfenv>
#include <cmath>
#include <memory>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/info.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/partitioner.h>
#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>

#include "log/log.h"
#include "mix/click.h"
#include "mix/engine.h"
#include "mix/render_pool.h"
#include "mix/routing.h"
#include "mix/strip.h"
#include "mix/views.h"
#include "base/numeric.h"

namespace quorvane::mix {
namespace {

using model::AutomationMode;
using model::AutoParam;
using model::ChannelFormat;
using model::Session;
using model::Track;
using model::TrackKind;

// At or below this level `level_gain` gives exactly 0 instead of a tiny factor such as 10^-7.2,
// which lets `route_from` skip a silent send altogether.
constexpr float kSilenceDb = -144.0f;
// Below this many source strips the pool costs more than it gains.
constexpr std::size_t kParallelFrom = 4;

// Decibels to a linear factor: 0 dB gives 1, -20 dB gives 0.1. NaN counts as silence, and the cap
// at 200 dB keeps the result finite, at most 10^10.
float level_gain(float db) noexcept {
    if (std::isnan(db) || db <= kSilenceDb) return 0.0f;
    return static_cast<float>(std::pow(10.0, static_cast<double>(std::min(db, 200.0f)) / 20.0));
}

// Picks the strips of pass 1. Aux inputs and folders wait for pass 2 because they read buses the
// sources fill, and masters run after both. A kind not named here counts as a source.
bool is_source(const Track& t) noexcept {
    switch (t.kind) {
        case TrackKind::Master:
        case TrackKind::Vca:
        case TrackKind::Aux:
        case TrackKind::Folder: return false;
        default: return !t.inactive;
    }
}

bool is_aux_or_folder(const Track& t) noexcept { return t.kind == TrackKind::Aux || t.kind == TrackKind::Folder; }

// Accepts the null a lane lookup may return. A lane without points counts as no automation, so the
// static value stays in force.
bool has_points(const model::AutomationLane* lane) noexcept { return lane != nullptr && !lane->points->empty(); }

// Compared in place: building an AutoParam to look a lane up is not needed.
const model::AutomationLane* volume_lane(const Track& t) noexcept {
    for (const auto& l : t.automation) {
        if (l.param.kind() == AutoParam::Kind::Volume) return &l;
    }
    return nullptr;
}

const model::AutomationLane* send_level_lane(const Track& t, std::uint8_t slot) noexcept {
    for (const auto& l : t.automation) {
        if (const auto* p = std::get_if<AutoParam::SendLevel>(&l.param.value); p && p->slot == slot) return &l;
    }
    return nullptr;
}

bool has_pre_fader_send(const model::Mixer& mx) noexcept {
    return std::any_of(mx.sends.begin(), mx.sends.end(), [](const auto& s) { return s && s->pre_fader; });
}

// Clears only the part this block uses; samples beyond `n` keep their old values.
void clear_first(Buffer& b, std::size_t n) noexcept { std::fill_n(b.begin(), std::min(b.size(), n), 0.0f); }

// The format a strip's channels are routed as: the track's when the counts
// agree (a mono instrument track has a stereo strip).
ChannelFormat source_format(const Track& t, std::size_t channels) {
    // A mono track whose strip has two channels is routed as whatever format `for_channels(2)`
    // gives, not as mono.
    return format_channels(t.format) == channels ? t.format : ChannelFormat::for_channels(channels);
}

// Offline renders share strips on oneTBB's pool (live ones on the render
// pool, whose threads never make the audio thread wait for a sleeping one).
// Two slots for callers, so two threads can enter without waiting for a slot.
tbb::task_arena& render_arena() {
    // With a default concurrency of 8 the arena has 9 slots, 2 of them reserved for callers, so up
    // to 7 workers join in.
    static tbb::task_arena offline(tbb::info::default_concurrency() + 1, 2);
    return offline;
}

// Gives a worker the caller's audio-thread flag and floating-point modes
// (rounding, denormal handling) for one job and puts its own back afterwards,
// also when the job unwinds. Results then match the calling thread's exactly.
class CallerContext {
public:
    CallerContext(bool audio_thread, const std::fenv_t& env) noexcept : was_(log::is_audio_thread()) {
        std::fegetenv(&env_);
        std::fesetenv(&env);
        log::set_audio_thread(audio_thread);
    }
    ~CallerContext() {
        log::set_audio_thread(was_);
        std::fesetenv(&env_);
    }
    CallerContext(const CallerContext&) = delete;
    CallerContext& operator=(const CallerContext&) = delete;

private:
    bool was_;
    std::fenv_t env_;
};

// The most blocks a source strip runs ahead of the mix offline, and the most
// memory the kept blocks of both spans take together.
constexpr std::size_t kAheadBlocks = 8;
constexpr std::size_t kAheadBytes = std::size_t{64} << 20;

// Grows a vector's capacity; a live engine hands the old array back instead of
// freeing it on the audio thread.
template <class T>
void grow_capacity(std::vector<T>& v, std::size_t n, bool live, std::vector<std::shared_ptr<const void>>& retired) {
    // Keeps the contents and at least doubles: capacity 100 asked for 101 becomes 200, so slow
    // growth seldom reallocates. The old array is retired as a pointer to const void, so arrays of
    // different element types share one list.
    if (v.capacity() >= n) return;
    std::vector<T> bigger;
    bigger.reserve(std::max<std::size_t>(n, 2 * v.capacity()));
    bigger.assign(v.begin(), v.end());
    if (live && v.capacity() > 0) retired.push_back(std::make_shared<std::vector<T>>(std::move(v)));
    v = std::move(bigger);
}

}  // namespace

// Returns the frames this block really renders: 1000 asked for with a `max_block` of 512 gives
// 512, and `next_pos` moves 512 past `pos`. Any position other than `next_pos` is a jump, so
// sounding instrument notes are ended before a strip processes the new place.
std::size_t MixEngine::start_block(std::int64_t pos, std::size_t frames) {
    const std::size_t n = std::min(frames, max_block);
    if (pos != next_pos) {
        for (auto& s : strips) {
            if (s.instrument && s.instrument->plugin) s.instrument->plugin->all_notes_off();
            s.held.clear();
        }
    }
    next_pos = base::sat_add(pos, static_cast<std::int64_t>(n));
    return n;
}

void MixEngine::size_block_tables(const Session& session) {
    // Solo and VCA tables, sized for the session so that filling them does not grow them.
    if (!block_info_) block_info_ = std::make_unique<BlockInfo>();
    BlockInfo& block = *block_info_;
    const auto& tracks = session.tracks;
    std::size_t routes = 0;
    // One route for the output plus one for each send slot, empty slots included: a track with 3
    // slots counts 4. That is an upper bound, so the table may end up larger than needed.
    for (std::size_t i = 0; i < tracks.size(); ++i) routes += 1 + tracks[i]->mixer.sends.size();
    grow_capacity(block.soloed_buses, routes, live, retired_memory);
    grow_capacity(block.vcas, tracks.size(), live, retired_memory);
    grow_capacity(work, std::min(tracks.size(), strips.size()), live, retired_memory);
    grow_capacity(outs_, std::min(tracks.size(), strips.size()), live, retired_memory);
}

// Lets plug-ins take in settings while nothing is processed: parameters first, then
// `serve_stopped`. Bypassed and inactive inserts are served too, unlike in the render path. Strips
// and tracks are paired by index up to the shorter list, since nothing here syncs them first.
void MixEngine::serve_stopped(const Session& session, std::int64_t pos) {
    const std::size_t n = std::min(strips.size(), session.tracks.size());
    for (std::size_t i = 0; i < n; ++i) {
        const Track& t = *session.tracks[i];
        Strip& s = strips[i];
        auto& slots = s.inserts;
        for (std::size_t j = 0; j < std::min(slots.size(), t.mixer.inserts.size()); ++j) {
            if (!slots[j] || !slots[j]->plugin || !t.mixer.inserts[j]) continue;
            apply_params(*slots[j], *t.mixer.inserts[j], t, j, pos);
            slots[j]->plugin->serve_stopped();
        }
        if (s.instrument && s.instrument->plugin && t.instrument) {
            apply_params(*s.instrument, *t.instrument, t, INSTRUMENT_SLOT, pos);
            s.instrument->plugin->serve_stopped();
        }
    }
}

// Does a live engine's allocating ahead of its blocks: tables, meters, retirement lists, pre-fader
// and clip buffers and delay lines get their room here, so that rendering can refill them within
// their capacity.
void MixEngine::prepare_live(const Session& session, std::uint64_t running_latency) {
    size_block_tables(session);
    // Room for what one new snapshot can retire: a track each, clip effects, the snapshot.
    const std::size_t hand_back = 64 + 4 * session.tracks.size();
    if (retired.capacity() < hand_back) retired.reserve(hand_back);
    if (retired_memory.capacity() < hand_back) retired_memory.reserve(hand_back);
    master_meter.peaks.reserve(kMaxStripChannels);
    for (auto& m : meters_) m.meter.peaks.reserve(kMaxStripChannels);

    // The processors made for this snapshot, with their settings, can add at
    // most their strip's sum to the latency the running engine had.
    std::uint64_t added = 0;
    const std::size_t n = std::min(strips.size(), session.tracks.size());
    for (std::size_t i = 0; i < n; ++i) {
        const Track& t = *session.tracks[i];
        auto& slots = strips[i].inserts;
        std::uint64_t sum = 0;
        for (std::size_t j = 0; j < std::min(slots.size(), t.mixer.inserts.size()); ++j) {
            if (!slots[j] || !slots[j]->plugin || !t.mixer.inserts[j]) continue;
            apply_params(*slots[j], *t.mixer.inserts[j], t, j, next_pos);
            sum = base::sat_add_u64(sum, slots[j]->plugin->latency());
        }
        added = std::max(added, sum);
    }
    // Inserts of 64 and 128 samples on one strip add up to 192, and a strip with 100 leaves that
    // maximum alone. On top of a running latency of 1000 the delay lines get room for 1192
    // samples, never more than `kMaxDelay`.
    const auto delay_capacity = static_cast<std::size_t>(
        std::min<std::uint64_t>(base::sat_add_u64(running_latency, added), DelayLine::kMaxDelay));

    // Only ever grows: channels are added but not removed, and capacity is reserved without
    // touching the samples.
    const auto sized = [&](Channels& bufs, std::size_t c) {
        if (bufs.size() < c) bufs.resize(c);
        for (auto& b : bufs) {
            if (b.capacity() < max_block) b.reserve(max_block);
        }
    };
    for (std::size_t i = 0; i < strips.size(); ++i) {
        Strip& s = strips[i];
        const std::size_t c = s.channels();
        // Pre-fader sends and clip effects may appear without a change of structure.
        sized(s.pre, c);
        if (s.clip_bufs.size() != c) s.clip_bufs.assign(c, Buffer(max_block, 0.0f));
        if (i < session.tracks.size()) {
            const Track& t = *session.tracks[i];
            if (t.active_playlist < t.playlists.size()) {
                const std::size_t clips = t.playlists[t.active_playlist]->clips.size();
                // Twice the clip count and at least 64, so clips can be added without growing it
                // at once: 100 clips reserve 200, 10 reserve 64.
                if (s.clip_ends.capacity() < clips) s.clip_ends.reserve(std::max<std::size_t>(2 * clips, 64));
            }
        }
        if (delay_capacity > 0) {
            s.delay.reserve(delay_capacity, c);
            s.pre_delay.reserve(delay_capacity, c);
            s.main_delay.reserve(delay_capacity, c);
            sized(s.main_scratch, c);
        }
    }
}

// The position is handled before the sync, so a jump sends notes off to the strips as the previous
// block left them.
void MixEngine::render(const Session& session, std::int64_t pos, std::size_t frames, dsp::Buffers out) {
    const std::size_t n = start_block(pos, frames);
    ensure_synced(session);
    render_block(session, pos, n, out);
}

void MixEngine::render(const std::shared_ptr<const Session>& snapshot, std::int64_t pos, std::size_t frames,
                       dsp::Buffers out) {
    // Returns before anything is touched: `out` keeps its contents and `next_pos` does not move.
    if (!snapshot) return;
    const std::size_t n = start_block(pos, frames);
    ensure_synced(snapshot);
    render_block(*snapshot, pos, n, out);
}

void MixEngine::process_sources(const Session& session, std::int64_t pos, std::size_t n) {
    const BlockInfo& block = *block_info_;
    const LiveInput in{input, stopped, recording};
    // Index `i` counts within `work`, and each call writes to the strip of its own track, so the
    // calls may run in any order or at once.
    const auto run = [&](std::size_t i) {
        const std::size_t t = work[i];
        process_strip(session, *session.tracks[t], strips[t], buses, in, pos, n, block);
    };
    if (work.size() < kParallelFrom) {
        for (std::size_t i = 0; i < work.size(); ++i) run(i);
        return;
    }
    if (live) {
        (pool != nullptr ? *pool : live_render_pool()).run(work.size(), run);
        return;
    }
    // Captured on the calling thread, because code inside the arena may run on another one with
    // other settings.
    const bool flag = log::is_audio_thread();
    std::fenv_t env;
    std::fegetenv(&env);
    render_arena().execute([&] {
        // A grain of 1 with the simple partitioner makes every strip a task of its own, so one
        // costly strip does not hold up others that happened to share its range.
        tbb::parallel_for(
            tbb::blocked_range<std::size_t>(0, work.size(), 1),
            [&](const tbb::blocked_range<std::size_t>& r) {
                for (std::size_t i = r.begin(); i != r.end(); ++i) {
                    const CallerContext scope(flag, env);
                    run(i);
                }
            },
            tbb::simple_partitioner());
    });
}

// Lists the active source tracks by index, in `order`. That sequence is also the one in which they
// are later summed, whatever thread processed them. Indices without both a track and a strip are
// skipped.
void MixEngine::gather_work(const Session& session) {
    const auto& tracks = session.tracks;
    const std::size_t count = std::min(tracks.size(), strips.size());
    work.clear();
    for (std::size_t t : order) {
        if (t >= count || !is_source(*tracks[t])) continue;
        if (strips[t].scratch.size() < max_block) strips[t].scratch.resize(max_block, 0.0f);
        work.push_back(t);
    }
}

void MixEngine::render_block(const Session& session, std::int64_t pos, std::size_t n, dsp::Buffers out) {
    size_block_tables(session);
    block_info_->update(session);

    // Pass 1: the source strips.
    gather_work(session);
    process_sources(session, pos, n);
    // Entry `i` belongs to `work[i]`. The entries point into the strips' own buffers, so they are
    // good only until those strips process again; `mix_sources` uses them up before that.
    outs_.clear();
    for (std::size_t t : work) {
        Strip& s = strips[t];
        outs_.push_back({&s.bufs, &s.pre, s.latency, s.gain_reduction_db, s.muted});
    }
    mix_sources(session, pos, n, out);
    collect_dropped();
}

// Renders a long stretch in spans of several blocks. Source strips process one span into `ahead_`
// while the span before it is mixed, then the halves swap. `each_block` gets the offset and length
// once `out` holds that block, and has to take the samples before the next block overwrites them.
void MixEngine::render_ahead(const Session& session, std::int64_t pos, std::uint64_t frames, dsp::Buffers out,
                             const std::function<void(std::uint64_t, std::size_t)>& each_block) {
    if (frames == 0) return;
    // With 1300 frames and a `max_block` of 512 the blocks are 512, 512 and 276.
    if (live) {
        // A live session may change between blocks: no strip runs ahead.
        for (std::uint64_t done = 0; done < frames; done += max_block) {
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(max_block, frames - done));
            render(session, base::sat_add(pos, static_cast<std::int64_t>(done)), n, out);
            each_block(done, n);
        }
        return;
    }
    // A jump sends all notes off before any strip runs.
    (void)start_block(pos, static_cast<std::size_t>(std::min<std::uint64_t>(frames, max_block)));
    ensure_synced(session);
    size_block_tables(session);
    // The session does not change during the render: the block tables and the
    // strip list hold for every block.
    block_info_->update(session);
    gather_work(session);
    const BlockInfo& block = *block_info_;

    // Rounds up: 1300 frames in blocks of 512 make 3 blocks, the last one short.
    const std::uint64_t blocks = (frames + max_block - 1) / max_block;
    std::size_t channels = 0;
    for (std::size_t t : work) channels += strips[t].channels();
    // The factor 2 stands for the two spans, and the lower bound of 1 avoids dividing by zero when
    // there are no source strips. 100 stereo strips at 512 frames cost 819200 bytes, room for 81
    // blocks, so the cap of 8 applies; at 8192 frames the cost is 13107200 bytes and 5 blocks fit.
    const std::size_t per_block = std::max<std::size_t>(1, channels * max_block * sizeof(float) * 2);
    const std::size_t ahead = static_cast<std::size_t>(
        std::clamp<std::uint64_t>(std::min<std::uint64_t>(kAheadBytes / per_block, blocks), 1, kAheadBlocks));
    const std::size_t w = work.size();
    // Both spans' blocks of every strip, made once for the render.
    if (ahead_.size() < 2 * ahead * w) ahead_.resize(2 * ahead * w);
    for (std::size_t i = 0; i < 2 * ahead * w; ++i) {
        const Strip& s = strips[work[i % w]];
        AheadBlock& a = ahead_[i];
        if (a.bufs.size() != s.channels()) a.bufs.assign(s.channels(), Buffer(max_block, 0.0f));
        // Without a pre-fader send `pre` is left empty, which turns the copy loop in `run` into
        // nothing.
        if (has_pre_fader_send(session.tracks[work[i % w]]->mixer)) {
            if (a.pre.size() < s.channels()) a.pre.resize(s.channels());
            for (auto& b : a.pre) b.reserve(max_block);
        } else {
            a.pre.clear();
        }
    }
    // Even and odd spans use different halves of `ahead_`, so the span being mixed is not
    // overwritten by the one being processed. With 8 blocks and 5 strips, span 3, block 2, strip 4
    // is entry (8 + 2) * 5 + 4 = 54 of 80.
    const auto kept = [&](std::uint64_t span, std::size_t k, std::size_t i) -> AheadBlock& {
        return ahead_[((span % 2) * ahead + k) * w + i];
    };
    const std::uint64_t spans = (blocks + ahead - 1) / ahead;
    // Returns 0 past the end, which stops the loops below. For 1300 frames in blocks of 512, block
    // 2 starts at 1024 with 276 frames and block 3, at 1536, gives 0.
    const auto block_at = [&](std::uint64_t span, std::size_t k, std::uint64_t& offset) {
        offset = (span * ahead + k) * max_block;
        return offset >= frames ? std::size_t{0}
                                : static_cast<std::size_t>(std::min<std::uint64_t>(max_block, frames - offset));
    };

    // One strip over one span: its blocks processed in turn and kept.
    const LiveInput in{input, stopped, recording};
    // A strip carries state from block to block, so its blocks run in order on one thread; only
    // different strips run side by side. Its output is copied out because the next block reuses
    // the same buffers.
    const auto run = [&](std::uint64_t span, std::size_t i) {
        const std::size_t t = work[i];
        Strip& s = strips[t];
        const Track& track = *session.tracks[t];
        for (std::size_t k = 0; k < ahead; ++k) {
            std::uint64_t offset = 0;
            const std::size_t n = block_at(span, k, offset);
            if (n == 0) break;
            process_strip(session, track, s, buses, in, base::sat_add(pos, static_cast<std::int64_t>(offset)), n, block);
            AheadBlock& a = kept(span, k, i);
            for (std::size_t c = 0; c < a.bufs.size(); ++c) std::copy_n(s.bufs[c].begin(), n, a.bufs[c].begin());
            for (std::size_t c = 0; c < a.pre.size(); ++c) {
                if (c < s.pre.size()) a.pre[c].assign(s.pre[c].begin(), s.pre[c].end());
                else a.pre[c].clear();
            }
            // Kept with the samples, since by the time this block is mixed the strip itself may
            // already be on a later one.
            a.latency = s.latency;
            a.gain_reduction_db = s.gain_reduction_db;
            a.muted = s.muted;
        }
    };
    // The calling thread mixes a processed span block by block.
    const auto mix = [&](std::uint64_t span) {
        for (std::size_t k = 0; k < ahead; ++k) {
            std::uint64_t offset = 0;
            const std::size_t n = block_at(span, k, offset);
            if (n == 0) break;
            outs_.clear();
            for (std::size_t i = 0; i < w; ++i) {
                AheadBlock& a = kept(span, k, i);
                outs_.push_back({&a.bufs, &a.pre, a.latency, a.gain_reduction_db, a.muted});
            }
            const std::int64_t at = base::sat_add(pos, static_cast<std::int64_t>(offset));
            mix_sources(session, at, n, out);
            // Advanced with each mixed block and before the callback, so a following render that
            // continues here is not taken for a jump.
            next_pos = base::sat_add(at, static_cast<std::int64_t>(n));
            each_block(offset, n);
        }
    };

    // Few strips need no other threads. They go through the same spans and the same `run` and
    // `mix`, just in turn.
    if (w < kParallelFrom) {
        for (std::uint64_t span = 0; span < spans; ++span) {
            for (std::size_t i = 0; i < w; ++i) run(span, i);
            mix(span);
            collect_dropped();
        }
        return;
    }
    const bool flag = log::is_audio_thread();
    std::fenv_t env;
    std::fegetenv(&env);
    const auto process_span = [&](std::uint64_t span) {
        tbb::parallel_for(
            tbb::blocked_range<std::size_t>(0, w, 1),
            [&](const tbb::blocked_range<std::size_t>& r) {
                for (std::size_t i = r.begin(); i != r.end(); ++i) {
                    const CallerContext scope(flag, env);
                    run(span, i);
                }
            },
            tbb::simple_partitioner());
    };
    render_arena().execute([&] {
        // The mix runs here, whichever thread the arena gave the call to.
        const CallerContext scope(flag, env);
        // The first span has to be complete before there is anything to mix.
        process_span(0);
        for (std::uint64_t span = 0; span < spans; ++span) {
            tbb::task_group next;
            // The task fills the other half of `ahead_` while this thread mixes `span`. The wait
            // at the end of the loop keeps the order: span + 2 is not started before span + 1 is
            // done, and then reuses the half just mixed.
            if (span + 1 < spans) next.run([&, span] { process_span(span + 1); });
            try {
                mix(span);
            } catch (...) {
                // The task refers to locals of this call and a task_group must not be destroyed
                // while it has work, so an exception from the mix or from `each_block` is held
                // back until the task has stopped.
                next.cancel();
                next.wait();
                throw;
            }
            next.wait();
            // No strip is busy now: what strips dropped can be collected.
            collect_dropped();
        }
    });
}

// Everything that joins strips, in a fixed order because each stage reads what the one before
// wrote: align the sources, route them, run aux inputs and folders, then master faders, click,
// output copy and meter.
void MixEngine::mix_sources(const Session& session, std::int64_t pos, std::size_t n, dsp::Buffers out) {
    const auto& tracks = session.tracks;
    const std::size_t count = std::min(tracks.size(), strips.size());
    const BlockInfo& block = *block_info_;

    // Bus and main buffers start the block silent (source strips read neither).
    for (auto& bus : buses.list) {
        for (auto& b : bus.bufs) clear_first(b, n);
    }
    for (auto& b : master) clear_first(b, n);

    // Latencies: V aligns the source strips, U the aux inputs and routing folders.
    const bool compensate = session.edit.delay_compensation;
    // Sources with latencies 0, 100 and 300 give v = 300 and wait 300, 200 and 0 samples. An aux
    // with 64 gives u = 64, which makes the reported total 364.
    std::uint64_t v = 0, u = 0;
    if (compensate) {
        for (std::size_t t : order) {
            if (t >= count) continue;
            const Track& track = *tracks[t];
            if (!is_aux_or_folder(track) || track.inactive) continue;
            Strip& s = strips[t];
            std::uint64_t lat = 0;
            const auto& ins = track.mixer.inserts;
            for (std::size_t k = 0; k < std::min(ins.size(), s.inserts.size()); ++k) {
                auto& slot = s.inserts[k];
                if (!ins[k] || !slot || !slot->plugin || !ins[k]->active || ins[k]->bypass) continue;
                // Settings go in before the latency is read, since a plug-in's latency can depend
                // on them. It is needed now, ahead of processing these strips, because the delay
                // of sources going straight to the main mix is `u`.
                apply_params(*slot, *ins[k], track, k, pos);
                lat = base::sat_add_u64(lat, slot->plugin->latency());
            }
            s.latency = lat;
            u = std::max(u, lat);
        }
        for (const SourceOut& o : outs_) v = std::max(v, o.latency);
    }
    // With compensation off `v` and `u` are both 0, and so are the two published figures.
    latency = base::sat_add_u64(v, u);
    source_latency = v;

    for (std::size_t i = 0; i < work.size(); ++i) {
        const std::size_t t = work[i];
        const SourceOut& o = outs_[i];
        Strip& s = strips[t];
        const Track& track = *tracks[t];
        const std::size_t c = o.bufs->size();
        // The comparison guards the unsigned subtraction: with compensation off `v` is 0, and a
        // strip with latency 100 gets no delay instead of a wrapped, huge one.
        const std::size_t d = o.latency > v ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(v - o.latency, DelayLine::kMaxDelay));
        set_delay(s.delay, d, c);
        s.delay.apply(*o.bufs, n);
        // The pre-fader signal gets the same delay as the main one, so both kinds of send from a
        // track arrive in time with each other.
        if (has_pre_fader_send(track.mixer)) {
            set_delay(s.pre_delay, d, c);
            s.pre_delay.apply(*o.pre, n);
        }
        const bool to_main = track.mixer.output.kind() == model::Route::Kind::Main;
        // Only a source routed straight to the main mix waits these extra `u` samples, to meet
        // signals that pass through an aux or folder. One routed to a bus is aligned after that
        // bus's strip instead.
        set_delay(s.main_delay, to_main ? static_cast<std::size_t>(std::min<std::uint64_t>(u, DelayLine::kMaxDelay)) : 0, c);
    }
    for (std::size_t i = 0; i < work.size(); ++i) route_from(session, work[i], pos, n, outs_[i]);

    // Pass 2: aux inputs and routing folders read this block's bus sums.
    const LiveInput in{input, stopped, recording};
    // Each strip is routed as soon as it is processed, so what it adds to a bus is there when a
    // strip later in `order` reads that bus.
    for (std::size_t t : order) {
        if (t >= count) continue;
        const Track& track = *tracks[t];
        if (!is_aux_or_folder(track) || track.inactive) continue;
        Strip& s = strips[t];
        if (s.scratch.size() < max_block) s.scratch.resize(max_block, 0.0f);
        process_strip(session, track, s, buses, in, pos, n, block);
        // Fills each strip up to the slowest one: with `u` = 64, an aux of latency 64 gets 0 and a
        // plain folder gets 64. This already covers the way to the main mix, so the main delay is
        // set to 0 below.
        const std::size_t d =
            !compensate || s.latency > u ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(u - s.latency, DelayLine::kMaxDelay));
        set_delay(s.delay, d, s.channels());
        s.delay.apply(s.bufs, n);
        set_delay(s.main_delay, 0, s.channels());
        route_strip(session, t, pos, n);
    }

    run_master_faders(session, pos, n);

    // Added after the master faders, so their level and inserts do not change the click, but
    // before the output copy and the main meter, which both include it.
    if (click_enabled && !stopped && session.edit.click &&
        !(session.edit.flag("click.only_during_record") && !recording)) {
        click::render(session, pos, n, std::span<Buffer>(master));
    }

    // Outputs beyond the main mix's channels get silence. NaN and infinite samples become 0 on
    // their way out, while `master` itself keeps them. Frames of `out` past `n` are left alone.
    for (std::size_t j = 0; j < out.size(); ++j) {
        const std::span<float> dst = out[j];
        const std::size_t len = std::min(n, dst.size());
        if (j >= master.size()) {
            std::fill_n(dst.begin(), len, 0.0f);
            continue;
        }
        const Buffer& src = master[j];
        for (std::size_t k = 0; k < len; ++k) {
            const float x = k < src.size() ? src[k] : 0.0f;
            dst[k] = std::isfinite(x) ? x : 0.0f;
        }
    }
    master_meter.measure(master, n, 0.0f);
}

// Masters act on the finished sum, in track order and one after another on the same buffers, so a
// second active master works on what the first produced. The sum is copied into the strip for the
// inserts and written back with the fader applied.
void MixEngine::run_master_faders(const Session& session, std::int64_t pos, std::size_t n) {
    const auto& tracks = session.tracks;
    const std::size_t count = std::min(tracks.size(), strips.size());
    for (std::size_t t = 0; t < count; ++t) {
        const Track& track = *tracks[t];
        if (track.kind != TrackKind::Master || track.inactive) continue;
        Strip& s = strips[t];
        const std::size_t channels = std::min(s.bufs.size(), master.size());
        for (std::size_t c = 0; c < channels; ++c) {
            if (s.bufs[c].size() >= n && master[c].size() >= n) std::copy_n(master[c].begin(), n, s.bufs[c].begin());
        }
        const auto& mx = track.mixer;
        for (std::size_t k = 0; k < std::min(mx.inserts.size(), s.inserts.size()); ++k) {
            auto& slot = s.inserts[k];
            const auto& ins = mx.inserts[k];
            if (!ins || !slot || !slot->plugin || !ins->active || ins->bypass) continue;
            apply_params(*slot, *ins, track, k, pos);
            const ChannelViews views(s.bufs);
            slot->plugin->process(views.buffers(), n);
        }
        float start_db = mx.volume_db, end_db = mx.volume_db;
        // Lane values count in every mode except Off and Write, where the fader's own value holds
        // for the whole block.
        if (mx.automation_mode != AutomationMode::Off && mx.automation_mode != AutomationMode::Write) {
            if (const auto* lane = volume_lane(track); has_points(lane)) {
                start_db = lane->value_at(pos, mx.volume_db);
                end_db = lane->value_at(base::sat_add(pos, static_cast<std::int64_t>(n)), mx.volume_db);
            }
        }
        const float g0 = level_gain(start_db), g1 = level_gain(end_db);
        for (std::size_t c = 0; c < channels; ++c) {
            const std::size_t len = std::min({n, s.bufs[c].size(), master[c].size()});
            for (std::size_t k = 0; k < len; ++k) {
                // Ramps across the block so that automation makes no steps. From 0.5 to 1.0 over
                // 512 frames, frame 0 gets 0.5 and frame 256 gets 0.75; the end value itself is
                // not reached, as it belongs to the next block's first frame.
                const float g = g0 + (g1 - g0) * static_cast<float>(k) / static_cast<float>(n);
                master[c][k] = g * s.bufs[c][k];
            }
        }
        meter_mut(t).measure(master, n, 0.0f);
    }
}

// Routes a strip from its own buffers. Pass 2 can do this because it runs strip by strip, with
// nothing processed ahead.
void MixEngine::route_strip(const Session& session, std::size_t t, std::int64_t pos, std::size_t frames) {
    if (t >= session.tracks.size() || t >= strips.size()) return;
    Strip& s = strips[t];
    route_from(session, t, pos, frames, SourceOut{&s.bufs, &s.pre, s.latency, s.gain_reduction_db, s.muted});
}

// Reads the block from `from` and, of the strip, only what the mix alone
// touches (its main delay and copy): a strip processed ahead may be busy on a
// later block meanwhile.
void MixEngine::route_from(const Session& session, std::size_t t, std::int64_t pos, std::size_t frames,
                           const SourceOut& from) {
    if (t >= session.tracks.size() || t >= strips.size()) return;
    const Track& track = *session.tracks[t];
    Strip& s = strips[t];
    const auto& mx = track.mixer;
    const Channels& bufs = *from.bufs;
    meter_mut(t).measure(bufs, frames, from.gain_reduction_db);

    const std::size_t sc = bufs.size();
    const ChannelFormat src = source_format(track, sc);

    // A muted strip feeds no sends, the pre-fader ones included.
    if (!from.muted) {
        for (std::size_t i = 0; i < mx.sends.size(); ++i) {
            const auto& send = mx.sends[i];
            if (!send || send->mute) continue;
            float level = send->level_db;
            // Read once, at the block's start, and held for the whole block.
            if (mx.automation_mode != AutomationMode::Off) {
                const auto slot = static_cast<std::uint8_t>(i > 255 ? 0 : i);
                if (const auto* lane = send_level_lane(track, slot); has_points(lane)) level = lane->value_at(pos, level);
            }
            const float gain = level_gain(level);
            const auto* target = send->target.bus();
            if (target == nullptr || !(gain > 0.0f)) continue;
            BusBuf* bus = buses.find(target->id);
            // A send to a bus the engine does not hold is skipped without an error.
            if (bus == nullptr) continue;
            const Channels& source = send->pre_fader ? *from.pre : bufs;
            const std::size_t used = std::min(source.size(), sc);
            PanArgs pan;
            // A one-channel source is placed by the send's own pan. With more channels the pair is
            // set to -1 and 1, hard left and hard right, which keeps the sides apart.
            pan.pan = sc == 1 ? std::array<float, 2>{send->pan, 0.0f} : std::array<float, 2>{-1.0f, 1.0f};
            // The send's own surround position comes first, then the track's if the send follows
            // the main pan; otherwise none is passed.
            if (send->surround) pan.surround = send->surround;
            else if (send->follow_main_pan && mx.surround) pan.surround = mx.surround;
            const ChannelMatrix m = build_matrix(src, sc, bus->format, bus->bufs.size(), pan, 0);
            apply_matrix(std::span<const Buffer>(source).first(used), frames, bus->bufs, m, gain);
        }
    }

    PanArgs pan;
    pan.pan = {pan_at(track, 0, pos), pan_at(track, 1, pos)};
    pan.surround = mx.surround;
    if (const auto* route = mx.output.bus()) {
        // An output naming a bus that is not found goes nowhere; it does not fall back to the main
        // mix.
        if (BusBuf* bus = buses.find(route->id)) {
            const ChannelMatrix m = build_matrix(src, sc, bus->format, bus->bufs.size(), pan, 0);
            apply_matrix(bufs, frames, bus->bufs, m, 1.0f);
        }
    } else if (mx.output.kind() == model::Route::Kind::Main) {
        const ChannelMatrix m = build_matrix(src, sc, main_format, master.size(), pan, 0);
        // Without a delay the block can be summed straight from the source, sparing the copy
        // below.
        if (s.main_delay.delay == 0) {
            apply_matrix(bufs, frames, master, m, 1.0f);
            return;
        }
        // The delay line changes samples in place, while `from` is read-only here, so it works on
        // a copy. When the channel count changes, a live engine retires the old buffers instead of
        // freeing them on the audio thread.
        if (s.main_scratch.size() != sc) {
            if (live && !s.main_scratch.empty())
                retired_memory.push_back(std::make_shared<Channels>(std::move(s.main_scratch)));
            s.main_scratch = Channels(sc);
        }
        for (std::size_t c = 0; c < sc; ++c) {
            Buffer& copy = s.main_scratch[c];
            // Reserved once, so refilling it each block allocates nothing.
            if (copy.capacity() < max_block) copy.reserve(max_block);
            copy.clear();
            // A channel shorter than the block leaves its copy empty instead of being read past
            // its end.
            if (bufs[c].size() >= frames) copy.insert(copy.end(), bufs[c].begin(), bufs[c].begin() + static_cast<std::ptrdiff_t>(frames));
        }
        s.main_delay.apply(s.main_scratch, frames);
        apply_matrix(s.main_scratch, frames, master, m, 1.0f);
    }
}

}  // namespace quorvane::mix
