/*
 * Runs one block of a track through its strip: source, trim, inserts, mute and solo, pre-fader
 * copy, fader. process_strip drives this, and BlockInfo::update must have run on the same session
 * before it, because solo and VCA lookups read what update gathered. Clips and notes near the
 * block are found through indexes cached in the Strip, which also carries plugins and their last
 * sent parameters from block to block. Playlists, sequences and outgrown index arrays that the
 * Strip gives up go to its `released` list instead of being freed on the spot.
 */
#include "mix/strip.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "mix/clips.h"
#include "mix/lanes.h"
#include "mix/routing.h"
#include "mix/views.h"
#include "model/automation.h"
#include "base/numeric.h"

namespace quorvane::mix {
namespace {

using model::AutomationMode;
using model::AutoParam;
using model::Track;
using model::TrackKind;
using base::sat_add;
using base::sat_sub;

// At or below this level the gain is exactly 0. It is also the level a muted strip's fader is set
// to.
constexpr float kSilenceDb = -144.0f;

// NaN counts as silence, and the cap of 200 dB bounds the gain at 1e10. A level of 0 dB gives
// exactly 1, which lets process_strip leave a unity fader out; -6 dB gives about 0.501.
float level_gain(float db) noexcept {
    if (std::isnan(db) || db <= kSilenceDb) return 0.0f;
    return static_cast<float>(std::pow(10.0, static_cast<double>(std::min(db, 200.0f)) / 20.0));
}

// Lanes found by comparing in place: a Plugin parameter's id is a string, and
// building an AutoParam to compare would allocate.
const model::AutomationLane* lane_of(const Track& t, AutoParam::Kind kind, std::uint8_t index = 0) noexcept {
    // The first matching lane wins. `index` counts for pans and sends alone; other kinds match on
    // kind. A Plugin lane would match here whatever its slot and id, so plugin_lane looks those
    // up.
    for (const auto& l : t.automation) {
        if (l.param.kind() != kind) continue;
        switch (kind) {
            case AutoParam::Kind::Pan:
                if (std::get<AutoParam::Pan>(l.param.value).index == index) return &l;
                break;
            case AutoParam::Kind::SendLevel:
                if (std::get<AutoParam::SendLevel>(l.param.value).slot == index) return &l;
                break;
            case AutoParam::Kind::SendPan:
                if (std::get<AutoParam::SendPan>(l.param.value).slot == index) return &l;
                break;
            case AutoParam::Kind::SendMute:
                if (std::get<AutoParam::SendMute>(l.param.value).slot == index) return &l;
                break;
            default: return &l;
        }
    }
    return nullptr;
}

const model::AutomationLane* plugin_lane(const Track& t, std::uint8_t slot, std::string_view id) noexcept {
    for (const auto& l : t.automation) {
        if (const auto* p = std::get_if<AutoParam::Plugin>(&l.param.value); p && p->slot == slot && p->param == id)
            return &l;
    }
    return nullptr;
}

// A lane without points counts as no lane, so the stored value stays in force.
bool has_points(const model::AutomationLane* lane) noexcept { return lane != nullptr && !lane->points->empty(); }

// Volume automation is ignored in Write mode as well as Off. Pan, mute and plugin parameters are
// checked against Off alone.
bool reads_volume(AutomationMode m) noexcept { return m != AutomationMode::Off && m != AutomationMode::Write; }

// Samples past `frames` keep their old content, so later steps must not read beyond the block.
void clear_first(Buffer& b, std::size_t frames) noexcept {
    std::fill_n(b.begin(), std::min(b.size(), frames), 0.0f);
}

void scale(Buffer& b, std::size_t frames, float g) noexcept {
    const std::size_t n = std::min(b.size(), frames);
    const lanes::F4 g4 = lanes::splat(g);
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) lanes::store(&b[i], lanes::load(&b[i]) * g4);
    for (; i < n; ++i) b[i] *= g;
}

// The fader's ramp from g0 at the first sample to g1 at sample frames - 1.
void ramp(Buffer& b, std::size_t frames, float g0, float g1) noexcept {
    // `frames` must be at least 2: one frame would divide by zero, and none would wrap around.
    // process_strip sends those cases to scale. With 5 frames from 0 to 1 the gains are 0, 0.25,
    // 0.5, 0.75 and 1. The slope depends on `frames`, so a shorter buffer just stops partway.
    const std::size_t n = std::min(b.size(), frames);
    const float span = static_cast<float>(frames - 1);
    const float d = g1 - g0;
    const lanes::F4 g4 = lanes::splat(g0), d4 = lanes::splat(d), span4 = lanes::splat(span);
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) lanes::store(&b[i], lanes::load(&b[i]) * (g4 + d4 * lanes::ramp(i) / span4));
    for (; i < n; ++i) b[i] *= g0 + d * static_cast<float>(i) / span;
}

// Both ranges exclude their end: a clip over 100 to 200 touches a block that starts at 199, but
// not one that starts at 200. Saturating sums keep positions near the integer limits from
// wrapping.
bool overlaps(const model::Clip& c, std::int64_t pos, std::size_t frames) noexcept {
    const std::int64_t block_end = sat_add(pos, static_cast<std::int64_t>(frames));
    return c.start < block_end && pos < sat_add(c.start, c.length);
}

// ---- live input ----

void live_input(const Track& t, Strip& s, const LiveInput& in, std::size_t frames) {
    // There must be at least one input channel, as n is the divisor below; process_strip checks
    // this first.
    const std::size_t n = in.channels.size();
    const std::size_t first = first_input_channel(t.mixer.input);
    for (std::size_t k = 0; k < s.bufs.size(); ++k) {
        // Input channels wrap around: with two inputs and first = 1, a stereo strip takes channel
        // 1 and then channel 0.
        const Buffer& src = in.channels[(first + k) % n];
        Buffer& dst = s.bufs[k];
        // If the input is shorter than the block, the rest stays at the silence process_strip
        // wrote.
        const std::size_t len = std::min({src.size(), dst.size(), frames});
        std::copy_n(src.begin(), len, dst.begin());
    }
}

// ---- clips ----

void clip_with_fx(const model::Session& session, const model::Clip& clip, Strip& s, std::int64_t pos,
                  std::size_t frames) {
    // The clip is rendered alone into clip_bufs, so that its effects don't act on audio other
    // clips have already put in the strip, and is added to the strip afterwards.
    const std::size_t channels = s.bufs.size();
    const std::size_t want = std::max({s.scratch.size(), frames, s.bufs.empty() ? 0 : s.bufs[0].size()});
    // Checking the first buffer is enough, since they are made with one common length. That length
    // follows the strip's own buffers, so a later, longer block that still fits them needs no new
    // allocation.
    if (s.clip_bufs.size() != channels || (channels > 0 && s.clip_bufs[0].size() < frames)) {
        s.clip_bufs.assign(channels, Buffer(want, 0.0f));
    }
    for (auto& b : s.clip_bufs) clear_first(b, frames);
    render_clip(session.pool, clip, pos, frames, s.clip_bufs);

    ClipFx* fx = s.find_clip_fx(clip.id);
    if (fx == nullptr) {
        // clip_fx is kept in order of clip id, so a new chain has to go in at this position for
        // later searches to work.
        const auto at = std::lower_bound(s.clip_fx.begin(), s.clip_fx.end(), clip.id,
                                         [](const auto& e, model::ClipId v) { return e.first < v; });
        ClipFx chain;
        chain.channels = channels;
        chain.sample_rate = static_cast<float>(session.sample_rate.hz);
        // Taken after the insertion, which may move the existing chains and would leave an earlier
        // pointer dangling.
        fx = &s.clip_fx.insert(at, {clip.id, std::move(chain)})->second;
    }
    fx->configure(session, clip.id, &s.dropped);
    fx->process(s.clip_bufs, frames);
    for (std::size_t k = 0; k < std::min(channels, s.clip_bufs.size()); ++k) {
        const std::size_t n = std::min({frames, s.clip_bufs[k].size(), s.bufs[k].size()});
        for (std::size_t i = 0; i < n; ++i) s.bufs[k][i] += s.clip_bufs[k][i];
    }
}

// When set, clip_span and note_span return their full range and leave the choice to the exact
// tests per clip and per note. Relaxed access is enough, because no other data is published
// through the flag.
std::atomic<bool> g_walk_everything{false};

// Rebuilds the strip's clip index when the active playlist is another one.
void index_clips(const Track& t, Strip& s) {
    const auto& cow = t.playlists[t.active_playlist];
    // Playlists are told apart by address, so a playlist changed in place would keep its old
    // index.
    if (s.indexed_playlist.get() == &*cow) return;
    if (s.indexed_playlist) s.released.push_back(std::move(s.indexed_playlist));
    // Owning the playlist keeps its address from being reused by another one, which the comparison
    // above depends on.
    s.indexed_playlist = cow.shared();
    const auto& clips = cow->clips;
    if (s.clip_ends.capacity() < clips.size()) {
        // Grown past its memory: the old array is handed back, not freed here.
        std::vector<std::int64_t> bigger;
        // Room for twice the clips, and at least 64, lets a growing playlist be indexed many times
        // before the next allocation: 100 clips reserve 200.
        bigger.reserve(std::max<std::size_t>(clips.size() * 2, 64));
        if (s.clip_ends.capacity() > 0) s.released.push_back(std::make_shared<std::vector<std::int64_t>>(std::move(s.clip_ends)));
        s.clip_ends = std::move(bigger);
    }
    s.clip_ends.clear();
    s.clips_sorted = true;
    // clip_ends holds the latest end so far, not each clip's own end. Ends of 50, 300 and 120 are
    // stored as 50, 300, 300. This keeps the array in rising order for the binary search even when
    // a long clip outlasts later ones.
    std::int64_t running = base::kI64Min;
    for (std::size_t i = 0; i < clips.size(); ++i) {
        running = std::max(running, clips[i].end());
        s.clip_ends.push_back(running);
        if (i > 0 && clips[i].start < clips[i - 1].start) s.clips_sorted = false;
    }
}

// The clips [first, last) of the active playlist that may touch the block
// (those ending exactly at `pos` included); every other clip lies wholly
// before or after it.
std::pair<std::size_t, std::size_t> clip_span(const Track& t, Strip& s, std::int64_t pos, std::size_t frames) {
    // There must be an active playlist; play_clips and schedule_notes return before this call when
    // there is none.
    const auto& clips = t.active()->clips;
    if (g_walk_everything.load(std::memory_order_relaxed)) return {0, clips.size()};
    index_clips(t, s);
    // The search by start below needs clips in start order; without it the whole list is walked.
    if (!s.clips_sorted) return {0, clips.size()};
    const std::int64_t block_end = sat_add(pos, static_cast<std::int64_t>(frames));
    // Take clips 0–100, 50–400 and 500–600 and a block of 100 frames at 200. The stored ends 100,
    // 400, 600 give first = 1, and the starts below 300 give last = 2, so one clip is left.
    const auto first = std::partition_point(s.clip_ends.begin(), s.clip_ends.end(), [&](std::int64_t e) { return e < pos; });
    const auto last = std::partition_point(clips.begin(), clips.end(), [&](const model::Clip& c) { return c.start < block_end; });
    const auto a = static_cast<std::size_t>(first - s.clip_ends.begin());
    const auto b = static_cast<std::size_t>(last - clips.begin());
    // Keeps the range from running backwards should the two searches cross.
    return {a, std::max(a, b)};
}

void play_clips(const model::Session& session, const Track& t, Strip& s, std::int64_t pos, std::size_t frames) {
    const model::Playlist* pl = t.active();
    if (pl == nullptr) return;
    const auto [first, last] = clip_span(t, s, pos, frames);
    for (std::size_t i = first; i < last; ++i) {
        const auto& clip = pl->clips[i];
        // The span may hold clips that don't sound, such as one ending exactly at `pos` or a short
        // one beneath a longer clip, so the overlap is tested again here.
        if (clip.muted || clip.content.audio() == nullptr || !overlaps(clip, pos, frames)) continue;
        if (has_clip_fx(session, clip.id)) clip_with_fx(session, clip, s, pos, frames);
        else render_clip(session.pool, clip, pos, frames, s.bufs);
    }
}

// ---- instrument ----

struct RealTimeProps {
    // The defaults leave a note as written. Velocity and transpose are added to it, duration
    // multiplies its length, and delay moves its start in ticks.
    std::int64_t velocity = 0;
    std::int64_t transpose = 0;
    double duration = 1.0;
    std::int64_t delay = 0;
};

std::optional<double> rtp_value(const model::SettingValues& values, model::TrackId id, std::string_view name) {
    // The key is built on the stack to avoid allocating a string. fmt reports the full length even
    // when it cuts the text, so a key must fit in 64 characters; the names used here have at most
    // nine, which leaves ample room for the id.
    char buf[64];
    const auto r = fmt::format_to_n(buf, sizeof buf, "rtp.{}.{}", id.value, name);
    const auto it = values.find(std::string_view(buf, r.size));
    // A stored NaN or infinity is treated as if the setting were absent.
    if (it == values.end() || !std::isfinite(it->second)) return std::nullopt;
    return it->second;
}

RealTimeProps real_time_props(const model::Session& session, model::TrackId id) {
    RealTimeProps p;
    const auto& values = *session.edit.values;
    // With no settings at all, the formatting and lookup of four keys is skipped.
    if (values.empty()) return p;
    if (auto v = rtp_value(values, id, "velocity")) p.velocity = base::saturating_trunc(std::clamp(*v, -127.0, 127.0));
    if (auto v = rtp_value(values, id, "transpose"))
        p.transpose = base::saturating_trunc(std::clamp(*v, -127.0, 127.0));
    // Duration is stored in percent: 50 becomes the factor 0.5. The lower limit of 1 percent keeps
    // the factor positive.
    if (auto v = rtp_value(values, id, "duration")) p.duration = std::clamp(*v, 1.0, 1000.0) / 100.0;
    if (auto v = rtp_value(values, id, "delay"))
        p.delay = base::saturating_trunc(std::clamp(*v, -10'000'000.0, 10'000'000.0));
    return p;
}

void hold(Strip& s, std::uint8_t pitch) {
    // A pitch is listed once however often it is struck. Pitches are clamped to 0..127 before they
    // come here, so 128 entries have room for all of them.
    if (s.held.size() >= 128 || std::find(s.held.begin(), s.held.end(), pitch) != s.held.end()) return;
    s.held.push_back(pitch);
}

void release(Strip& s, std::uint8_t pitch) { std::erase(s.held, pitch); }

// Finds or makes the index of a sequence. Use the returned reference before calling again, as a
// later call may replace the entry.
const Strip::NoteIndex& note_index_of(Strip& s, const model::Cow<midi::Sequence>& cow) {
    const midi::Sequence* seq = &*cow;
    for (const auto& e : s.note_index) {
        if (e.sequence.get() == seq) return e;
    }
    Strip::NoteIndex entry;
    // Shared ownership keeps the sequence's address from being reused, which the search by address
    // relies on.
    entry.sequence = cow.shared();
    entry.sorted = true;
    const auto& notes = seq->notes;
    for (std::size_t i = 0; i < notes.size(); ++i) {
        // This is the written length; note_span applies the duration factor itself, so a change of
        // that setting needs no new index.
        entry.longest = std::max(entry.longest, notes[i].length);
        if (i > 0 && notes[i].start < notes[i - 1].start) entry.sorted = false;
    }
    if (s.note_index.size() < kNoteIndexEntries) {
        s.note_index.push_back(std::move(entry));
        return s.note_index.back();
    }
    // Once the table is full, entries are replaced in turn, and the sequence they owned goes to
    // `released`.
    auto& slot = s.note_index[s.note_index_next];
    s.note_index_next = (s.note_index_next + 1) % kNoteIndexEntries;
    s.released.push_back(std::move(slot.sequence));
    slot = std::move(entry);
    return slot;
}

std::int64_t ceil_ticks(double v) noexcept { return base::saturate_integral(std::ceil(v)); }

// The notes [first, last) of a sequence whose on- or off-events (or the cut at
// the clip's end) may fall into the block: with notes in start order, those
// whose on-tick lies between the block's first tick less the longest possible
// note and its last tick, found by binary search. Bounds are widened by a
// sample and a tick against rounding; the exact test follows per note.
std::pair<std::size_t, std::size_t> note_span(const model::Session& session, Strip& s,
                                              const model::Cow<midi::Sequence>& cow, std::int64_t clip_tick,
                                              const RealTimeProps& props, std::int64_t pos, std::int64_t block_end) {
    const auto& notes = cow->notes;
    if (g_walk_everything.load(std::memory_order_relaxed)) return {0, notes.size()};
    const auto& index = note_index_of(s, cow);
    // Both searches below need notes in start order; otherwise all of them are tested.
    if (!index.sorted) return {0, notes.size()};
    const std::uint32_t rate = session.sample_rate.hz;
    const double lo_real = session.tempo.samples_to_ticks_real(sat_sub(pos, 1), rate);
    const double hi_real = session.tempo.samples_to_ticks_real(sat_add(block_end, 1), rate);
    if (!std::isfinite(lo_real) || !std::isfinite(hi_real)) return {0, notes.size()};
    // The same formula as for a single note in schedule_notes. As the factor is positive, no note
    // of the sequence can last longer than this.
    const std::int64_t longest =
        std::max<std::int64_t>(1, base::saturating_trunc(props.duration * static_cast<double>(index.longest)));
    const std::int64_t t_lo = sat_sub(base::saturating_floor(lo_real), 1);
    const std::int64_t t_hi = sat_add(ceil_ticks(hi_real), 1);
    // on-tick = clip tick + max(0, start + delay) within [t_lo - longest, t_hi].
    using base::i128;
    // 128-bit arithmetic, because these differences of 64-bit ticks could overflow.
    const i128 hi_start = static_cast<i128>(t_hi) - clip_tick - props.delay;
    const i128 low_on = static_cast<i128>(t_lo) - longest - clip_tick;
    // A delay can't move a note before its clip, so early notes gather on the clip's first tick.
    // When the window reaches back to that tick, a search by start could miss them: with a delay
    // of -100, a note at 40 sounds at tick 0 of the clip. The range then begins with the first
    // note.
    const bool open_below = low_on <= 0;
    // With t_lo = 5000, a longest note of 480, the clip at tick 960 and no delay, the search
    // begins at start 3560. Notes before that have ended by tick 5000.
    const i128 lo_start = low_on - props.delay;
    const auto first = open_below ? notes.begin()
                                  : std::partition_point(notes.begin(), notes.end(), [&](const midi::Note& n) {
                                        return static_cast<i128>(n.start) < lo_start;
                                    });
    // Starting from `first` keeps the range from running backwards.
    const auto last = std::partition_point(first, notes.end(),
                                           [&](const midi::Note& n) { return static_cast<i128>(n.start) <= hi_start; });
    return {static_cast<std::size_t>(first - notes.begin()), static_cast<std::size_t>(last - notes.begin())};
}

// A note-on held back until the block's note-offs are out. Past kPendingOns
// in one block they go out at once, in the order read.
struct PendingOn {
    // In samples from the start of the block.
    std::uint32_t offset;
    std::uint8_t pitch;
    std::uint8_t velocity;
    // A note shorter than a sample: released right after its own start.
    bool off_too;
};
constexpr std::size_t kPendingOns = 256;

void schedule_notes(const model::Session& session, const Track& t, Strip& s, std::int64_t pos, std::size_t frames) {
    const model::Playlist* pl = t.active();
    if (pl == nullptr) return;
    // The instrument and its plugin must exist; run_instrument checks both before calling.
    dsp::Plugin& inst = *s.instrument->plugin;
    const std::uint32_t rate = session.sample_rate.hz;
    const std::int64_t block_end = sat_add(pos, static_cast<std::int64_t>(frames));
    const auto [clip_first, clip_last] = clip_span(t, s, pos, frames);
    const RealTimeProps props = real_time_props(session, t.id);
    // Instruments take the events of one sample in the order given: a clip's
    // notes cut at its end must not end the notes the next clip starts there,
    // whichever clip lies above the other, so note-ons go after the note-offs.
    std::array<PendingOn, kPendingOns> ons;
    std::size_t pending = 0;
    // Sends the note-on, and for a note shorter than a sample its note-off straight after, so that
    // the note can't hang.
    const auto note_on = [&](const PendingOn& on) {
        inst.note_on(on.offset, on.pitch, on.velocity);
        hold(s, on.pitch);
        if (on.off_too) {
            inst.note_off(on.offset, on.pitch);
            release(s, on.pitch);
        }
    };
    for (std::size_t ci = clip_first; ci < clip_last; ++ci) {
        const auto& clip = pl->clips[ci];
        const auto* midi = clip.content.midi();
        if (clip.muted || midi == nullptr) continue;
        const std::int64_t clip_end = sat_add(clip.start, clip.length);
        // A clip ending exactly where the block starts still owes the note-offs
        // it cut at its end; they fall on the block's first sample.
        if (!overlaps(clip, pos, frames) && clip_end != pos) continue;
        const std::int64_t clip_tick = session.tempo.samples_to_ticks(clip.start, rate);
        const auto& notes = midi->sequence->notes;
        const auto [note_first, note_last] = note_span(session, s, midi->sequence, clip_tick, props, pos, block_end);
        for (std::size_t ni = note_first; ni < note_last; ++ni) {
            const auto& note = notes[ni];
            // Transposing past either end stops at the last pitch: 120 raised by 12 plays as 127,
            // not as a wrapped number.
            const auto pitch = static_cast<std::uint8_t>(std::clamp<std::int64_t>(note.pitch + props.transpose, 0, 127));
            const std::int64_t length =
                std::max<std::int64_t>(1, base::saturating_trunc(props.duration * static_cast<double>(note.length)));
            // A negative delay can bring a note no further forward than the clip's first tick:
            // start 10 with a delay of -30 sounds at tick 0 of the clip.
            const std::int64_t on_tick = sat_add(clip_tick, std::max<std::int64_t>(0, sat_add(note.start, props.delay)));
            const std::int64_t off_tick = sat_add(on_tick, length);
            const std::int64_t on = base::saturating_round(session.tempo.ticks_to_samples(on_tick, rate));
            // Notes that would begin at or after the clip's end are not played, so they need no
            // note-off either.
            if (on >= clip_end) continue;
            // A note that outlasts its clip is cut at the clip's end.
            const std::int64_t off = std::min(base::saturating_round(session.tempo.ticks_to_samples(off_tick, rate)), clip_end);
            // Rounding to samples, or the cut, can put the end on the sample of the start. The
            // pair then travels together in PendingOn.
            const bool off_with_on = off <= on;
            if (pos <= on && on < block_end) {
                const auto velocity = static_cast<std::uint8_t>(std::clamp<std::int64_t>(note.velocity + props.velocity, 1, 127));
                const PendingOn waiting{static_cast<std::uint32_t>(on - pos), pitch, velocity, off_with_on};
                if (pending < ons.size()) ons[pending++] = waiting;
                else note_on(waiting);
            }
            // Note-offs go out at once, also for notes begun in an earlier block. An end that
            // falls exactly on block_end belongs to the next block, as its first sample.
            if (!off_with_on && pos <= off && off < block_end) {
                inst.note_off(static_cast<std::uint32_t>(off - pos), pitch);
                release(s, pitch);
            }
        }
    }
    // Offsets can therefore run backwards between calls: a note-off at 400 is sent before a
    // note-on at 10.
    for (std::size_t i = 0; i < pending; ++i) note_on(ons[i]);
}

void run_instrument(const model::Session& session, const Track& t, Strip& s, const LiveInput& in, std::int64_t pos,
                    std::size_t frames) {
    // While the transport is stopped the instrument isn't run at all and the strip keeps its
    // cleared buffers.
    if (in.stopped || !s.instrument || !s.instrument->plugin) return;
    // Parameters go first, so the block's notes are played with the values that hold at `pos`.
    if (t.instrument) apply_params(*s.instrument, *t.instrument, t, INSTRUMENT_SLOT, pos);
    schedule_notes(session, t, s, pos, frames);
    dsp::Plugin& inst = *s.instrument->plugin;
    const std::size_t channels = s.bufs.size();
    if (channels >= 2) {
        const ChannelViews views(s.bufs);
        inst.process(views.buffers(), frames);
    } else if (channels == 1) {
        // The instrument is still given two channels on a mono strip: the strip's own buffer and
        // scratch. Their average becomes the result, so 0.8 and 0.4 give 0.6.
        if (s.scratch.size() < frames) s.scratch.resize(frames);
        clear_first(s.scratch, frames);
        const ChannelViews pair(s.bufs[0], s.scratch);
        inst.process(pair.buffers(), frames);
        const std::size_t n = std::min({s.bufs[0].size(), s.scratch.size(), frames});
        for (std::size_t i = 0; i < n; ++i) s.bufs[0][i] = 0.5f * (s.bufs[0][i] + s.scratch[i]);
    }
}

// ---- bus input ----

void bus_input(const Track& t, Strip& s, const BusSet& buses, std::size_t frames) {
    const auto* route = t.mixer.input.bus();
    if (route == nullptr) return;
    const BusBuf* bus = buses.find(route->id);
    if (bus == nullptr) return;
    const std::size_t sc = s.bufs.size();
    const std::size_t bc = bus->bufs.size();
    // If the track's format doesn't fit the number of buffers the strip has, a format is derived
    // from that number instead.
    const model::ChannelFormat strip_format =
        format_channels(t.format) == sc ? t.format : model::ChannelFormat::for_channels(sc);
    ChannelMatrix m;
    if (bus->format == strip_format && bc == sc) {
        m = identity_matrix(bc);
    } else if (bc == 1 && sc == 2) {
        // A mono bus reaches both sides of a stereo strip at full level, without the loss a pan
        // law would bring at the centre.
        m(0, 0) = 1.0f;
        m(0, 1) = 1.0f;
    } else {
        PanArgs pan;
        // The sides of a stereo bus are panned hard left and right so that they stay apart; a mono
        // bus sits in the centre.
        pan.pan = bc == 1 ? std::array<float, 2>{0.0f, 0.0f} : std::array<float, 2>{-1.0f, 1.0f};
        m = build_matrix(bus->format, bc, strip_format, sc, pan, 0);
    }
    apply_matrix(bus->bufs, frames, s.bufs, m, 1.0f);
}

}  // namespace

// ---- public ----

void detail::set_walk_everything(bool on) noexcept { g_walk_everything.store(on, std::memory_order_relaxed); }

void BlockInfo::update(const model::Session& session) {
    // Clearing the lists instead of replacing them keeps their memory for the next update.
    any_solo = false;
    soloed_buses.clear();
    vcas.clear();
    for (std::size_t i = 0; i < session.tracks.size(); ++i) {
        const Track& t = *session.tracks[i];
        if (t.kind == TrackKind::Vca) vcas.emplace_back(t.id, static_cast<std::uint32_t>(i));
        if (!t.mixer.solo) continue;
        // An inactive soloed track doesn't silence the others, yet its buses are still recorded
        // below.
        if (!t.inactive) any_solo = true;
        // Listening follows every soloed track, active or not.
        if (const auto* b = t.mixer.output.bus()) soloed_buses.push_back(b->id);
        for (const auto& send : t.mixer.sends) {
            if (send) {
                if (const auto* b = send->target.bus()) soloed_buses.push_back(b->id);
            }
        }
    }
    // Both lists are searched by bisection later, so they must be sorted before any lookup. A bus
    // listed twice does no harm.
    std::sort(soloed_buses.begin(), soloed_buses.end());
    // Ties by index: the first track of an id is found first.
    std::sort(vcas.begin(), vcas.end());
}

bool BlockInfo::bus_has_soloed_source(model::BusId bus) const noexcept {
    return std::binary_search(soloed_buses.begin(), soloed_buses.end(), bus);
}

const model::Track* BlockInfo::vca(const model::Session& session, model::TrackId id) const noexcept {
    const auto it = std::lower_bound(vcas.begin(), vcas.end(), id, [](const auto& e, model::TrackId v) { return e.first < v; });
    // The stored index fits the session given to update. The range check covers a session with
    // fewer tracks, not one whose tracks are in another order.
    if (it == vcas.end() || it->first != id || it->second >= session.tracks.size()) return nullptr;
    return &*session.tracks[it->second];
}

void apply_params(PluginSlot& slot, const model::Insert& insert, const Track& track, std::size_t slot_index,
                  std::int64_t pos) {
    if (!slot.plugin) return;
    const model::ParamMap& params = *insert.params;
    // slot.params remembers the last value sent, in the map's order. When the number of parameters
    // changes, the memory is filled with NaN so that ordinary values are sent again.
    if (slot.params.size() != params.size()) slot.params.assign(params.size(), std::numeric_limits<float>::quiet_NaN());
    bool automated = false;
    const auto slot_no = static_cast<std::uint8_t>(slot_index);
    // Without the limit of 256, slot 256 would narrow to 0 and pick up the automation of the first
    // insert.
    if (slot_index < 256 && track.mixer.automation_mode != AutomationMode::Off) {
        // One scan settles whether the slot has automation, sparing a plugin without any a lane
        // search per parameter.
        for (const auto& l : track.automation) {
            const auto* p = std::get_if<AutoParam::Plugin>(&l.param.value);
            if (p && p->slot == slot_no && !l.points->empty()) {
                automated = true;
                break;
            }
        }
    }
    std::size_t i = 0;
    for (const auto& [id, stored] : params) {
        float value = stored;
        if (automated) {
            // The lane is read at the block's first sample, and the value then holds for the whole
            // block.
            const auto* lane = plugin_lane(track, slot_no, id);
            if (has_points(lane)) value = lane->value_at(pos, stored);
        }
        // Compared as bits, because NaN never equals itself and would be sent again in each block.
        if (std::bit_cast<std::uint32_t>(value) != std::bit_cast<std::uint32_t>(slot.params[i])) {
            slot.plugin->set_param(id, value);
            slot.params[i] = value;
        }
        ++i;
    }
}

float pan_at(const Track& track, std::size_t channel, std::int64_t pos) noexcept {
    const auto& pan = track.mixer.pan;
    // Where no pan is stored, channel 0 is centred and later channels go fully right.
    float value = channel < pan.size() ? pan[channel] : (channel == 0 ? 0.0f : 1.0f);
    if (track.mixer.automation_mode != AutomationMode::Off && channel < 256) {
        const auto* lane = lane_of(track, AutoParam::Kind::Pan, static_cast<std::uint8_t>(channel));
        if (has_points(lane)) value = lane->value_at(pos, value);
    }
    return value;
}

void process_strip(const model::Session& session, const Track& track, Strip& strip, const BusSet& buses,
                   const LiveInput& input, std::int64_t pos, std::size_t frames, const BlockInfo& block) {
    // The steps depend on their order: inserts hear the trimmed source, the pre-fader copy holds
    // their output, and mute acts through the fader, after that copy.
    const auto& mx = track.mixer;
    // 1. Clear.
    for (auto& b : strip.bufs) clear_first(b, frames);

    // 2 - 6. The source.
    switch (track.kind) {
        case TrackKind::Audio: {
            // Monitoring passes the input at all times. Arming does so while stopped or recording,
            // so an armed track in plain playback still plays its clips.
            const bool use_input = !input.channels.empty() &&
                                   (mx.input_monitor || (mx.record_arm && (input.stopped || input.recording)));
            if (use_input) live_input(track, strip, input, frames);
            else if (!input.stopped) play_clips(session, track, strip, pos, frames);
            break;
        }
        case TrackKind::Midi:
        case TrackKind::Instrument: run_instrument(session, track, strip, input, pos, frames); break;
        case TrackKind::Aux:
        case TrackKind::Folder: bus_input(track, strip, buses, frames); break;
        // Other kinds, Vca among them, have no source and stay silent.
        default: break;
    }

    // 7. Trim and phase.
    float trim = std::isnan(mx.trim_db) || mx.trim_db <= kSilenceDb ? 0.0f : level_gain(mx.trim_db);
    // Turning the trim gain negative inverts the phase in the same pass as the trim.
    if (mx.phase_invert) trim = -trim;
    // Gains within one float step of 1 are skipped. An inverted trim at 0 dB is -1, well away from
    // 1, and is applied.
    if (std::fabs(trim - 1.0f) > 0x1p-23f) {
        for (auto& b : strip.bufs) scale(b, frames, trim);
    }

    // 8. Inserts.
    std::uint64_t latency = 0;
    float reduction = 0.0f;
    const std::size_t slots = std::min(mx.inserts.size(), strip.inserts.size());
    for (std::size_t k = 0; k < slots; ++k) {
        const auto& ins = mx.inserts[k];
        auto& slot = strip.inserts[k];
        // An insert skipped here adds no latency and receives no parameter changes until it runs
        // again.
        if (!ins || !slot || !slot->plugin || !ins->active || ins->bypass) continue;
        apply_params(*slot, *ins, track, k, pos);
        const ChannelViews views(strip.bufs);
        slot->plugin->process(views.buffers(), frames);
        // Latencies add up because the inserts run one after another, while the gain reduction
        // kept is the first that isn't 0.
        latency = base::sat_add_u64(latency, slot->plugin->latency());
        if (reduction == 0.0f) reduction = slot->plugin->gain_reduction_db();
    }
    strip.latency = latency;
    strip.gain_reduction_db = reduction;

    // 9. Mute and solo.
    bool muted = mx.mute;
    // Automation can mute a track but can't lift a mute set by hand.
    if (!muted && mx.automation_mode != AutomationMode::Off) {
        const auto* lane = lane_of(track, AutoParam::Kind::Mute);
        muted = has_points(lane) && lane->value_at(pos, 0.0f) >= 0.5f;
    }
    // With a solo active, a track stays audible if it is soloed, solo safe, or fed by a bus that a
    // soloed track outputs or sends to. A soloed vocal sending to a reverb bus thus keeps the aux
    // on that bus open. Just the direct feed counts: a second aux fed by the first one is muted.
    if (!muted && block.any_solo && !mx.solo && !mx.solo_safe) {
        const auto* in_bus = mx.input.bus();
        muted = in_bus == nullptr || !block.bus_has_soloed_source(in_bus->id);
    }
    strip.muted = muted;

    // 10. Pre-fader copy.
    const bool pre_send = std::any_of(mx.sends.begin(), mx.sends.end(), [](const auto& s) { return s && s->pre_fader; });
    // The copy is taken even when the strip is muted, and it isn't silenced by the mute.
    if (pre_send) {
        if (strip.pre.size() < strip.bufs.size()) strip.pre.resize(strip.bufs.size());
        for (std::size_t c = 0; c < strip.bufs.size(); ++c) {
            const Buffer& src = strip.bufs[c];
            Buffer& copy = strip.pre[c];
            // A buffer that is too small goes to `released`, and its successor reserves the strip
            // buffer's full length, so the assign below needs no allocation.
            if (copy.capacity() < src.size()) {
                // Made as long as the strip's buffer once, so it never grows again.
                if (copy.capacity() > 0) strip.released.push_back(std::make_shared<Buffer>(std::move(copy)));
                copy = Buffer();
                copy.reserve(src.size());
            }
            // A strip buffer shorter than the block leaves an empty copy, not a partial one.
            if (src.size() < frames) strip.pre[c].clear();
            else strip.pre[c].assign(src.begin(), src.begin() + static_cast<std::ptrdiff_t>(frames));
        }
        // A strip that became narrower keeps its extra buffers' memory but not their audio.
        for (std::size_t c = strip.bufs.size(); c < strip.pre.size(); ++c) strip.pre[c].clear();
    }

    // 11. Fader.
    const std::int64_t last = sat_add(pos, frames == 0 ? 0 : static_cast<std::int64_t>(frames - 1));
    float start_db = mx.volume_db, end_db = mx.volume_db;
    if (reads_volume(mx.automation_mode)) {
        const auto* lane = lane_of(track, AutoParam::Kind::Volume);
        if (has_points(lane)) {
            start_db = lane->value_at(pos, mx.volume_db);
            end_db = lane->value_at(last, mx.volume_db);
        }
    }
    // The "trim" lane of slot 255 is added in dB on top of the volume, and is read in any
    // automation mode, Off included.
    if (const auto* trim_lane = plugin_lane(track, 255, "trim"); has_points(trim_lane)) {
        start_db += trim_lane->value_at(pos, 0.0f);
        end_db += trim_lane->value_at(last, 0.0f);
    }
    // VCA levels add in dB: a track at -3 under a VCA at -6 plays at -9. Whether the VCA's
    // automation is read depends on the VCA's own mode, not the track's.
    if (mx.vca) {
        if (const Track* vca = block.vca(session, *mx.vca)) {
            float v0 = vca->mixer.volume_db, v1 = vca->mixer.volume_db;
            if (reads_volume(vca->mixer.automation_mode)) {
                const auto* lane = lane_of(*vca, AutoParam::Kind::Volume);
                if (has_points(lane)) {
                    v0 = lane->value_at(pos, vca->mixer.volume_db);
                    v1 = lane->value_at(last, vca->mixer.volume_db);
                }
            }
            start_db += v0;
            end_db += v1;
            // Must come before the test of strip.muted below, which turns the mute into silence.
            if (vca->mixer.mute) strip.muted = true;
        }
    }
    if (strip.muted) {
        start_db = end_db = kSilenceDb;
    } else {
        // The limit applies to the sum, so a volume of 10 dB with a VCA at 6 dB ends at 12 and not
        // 16.
        start_db = std::isnan(start_db) ? 12.0f : std::min(start_db, 12.0f);
        end_db = std::isnan(end_db) ? 12.0f : std::min(end_db, 12.0f);
    }
    // The ends are turned into gains before the ramp, which is therefore straight in gain, not in
    // dB: from 0 to -6 dB the middle lies near 0.75.
    const float g0 = level_gain(start_db), g1 = level_gain(end_db);
    // A fader at unity throughout leaves the samples untouched.
    if (!(g0 == 1.0f && g1 == 1.0f)) {
        for (auto& b : strip.bufs) {
            // A level that holds is the ramp's every value (g0 + 0 · i / span).
            if (frames <= 1 || g0 == g1) scale(b, frames, g0);
            else ramp(b, frames, g0, g1);
        }
    }
}

}  // namespace quorvane::mix
