/*
 * Plays a session through an output device, or through a silent clock thread when no stream can be
 * opened. The GUI side prepares sessions, processors and whole engines and sends them as commands;
 * the audio side takes those at the top of each callback, renders the session in pieces and
 * resamples them to the device's rate. What the audio side replaces travels back through the
 * retired queue to be destroyed on the GUI thread, which keeps deallocation out of the callback.
 * Position, play state, latency and meters are shared separately, through atomics and a mutex the
 * audio thread only ever tries.
 */
#include "playback/player.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "base/numeric.h"
#include "base/utf8.h"
#include "log/log.h"
#include "mix/render_pool.h"
#include "mix/views.h"
#include "playback/realtime.h"

namespace quorvane::playback {

namespace {

using base::sat_add;
using base::sat_sub;

constexpr std::string_view kTarget = "quorvane_playback";
// The square root of one half: a signal sent to both sides at this gain keeps its total power,
// since 0.7071² + 0.7071² is 1.
constexpr float kHalfRoot = 0.70710677f;

// The peaks are assigned into the target's existing storage, so the copy allocates nothing when
// the target has room for them. The audio thread relies on that and on the reservation made in
// empty_meter.
void copy_meter(const mix::StripMeter& from, mix::StripMeter& into) {
    into.peaks.assign(from.peaks.begin(), from.peaks.end());
    into.left = from.left;
    into.right = from.right;
    into.gain_reduction_db = from.gain_reduction_db;
}

// Left and right gains of one speaker in a stereo fold-down. Fronts pass whole to their side, the
// centre goes to both at equal power, surrounds and tops stay on their side about 3 dB lower, and
// the low-frequency channel is left out.
std::pair<float, float> speaker_gains(model::Speaker s) noexcept {
    using model::Speaker;
    switch (s) {
        case Speaker::L:
        case Speaker::Lc:
        case Speaker::Lw: return {1.0f, 0.0f};
        case Speaker::R:
        case Speaker::Rc:
        case Speaker::Rw: return {0.0f, 1.0f};
        case Speaker::C: return {kHalfRoot, kHalfRoot};
        case Speaker::Lfe: return {0.0f, 0.0f};
        case Speaker::Cs: return {0.5f, 0.5f};
        case Speaker::Ls:
        case Speaker::Lss:
        case Speaker::Lrs:
        case Speaker::Ltf:
        case Speaker::Ltm:
        case Speaker::Ltr: return {kHalfRoot, 0.0f};
        case Speaker::Rs:
        case Speaker::Rss:
        case Speaker::Rrs:
        case Speaker::Rtf:
        case Speaker::Rtm:
        case Speaker::Rtr: return {0.0f, kHalfRoot};
    }
    // Reached by a speaker value the switch does not list: it stays silent in the fold.
    return {0.0f, 0.0f};
}

// The instance and buffer lists are tested by capacity, not by size: a vector with no elements can
// still own a heap block, and calling it empty would let the audio thread free that block.
bool is_empty(const Retired& r) noexcept {
    return !r.few_plugins[0] && !r.few_memory[0] && r.plugins.empty() && r.memory.empty() && !r.session &&
           r.instances.capacity() == 0 && !r.engine && !r.other && r.buffers.capacity() == 0;
}

// Peaks are reserved for the widest strip, so filling the meter later need not allocate. The
// reservation survives a move into a map but not a copy, because copying a vector does not carry
// its spare capacity along.
mix::StripMeter empty_meter() {
    mix::StripMeter m;
    m.peaks.reserve(mix::kMaxStripChannels);
    return m;
}

// Makes the meter entries the audio thread fills for `session`'s tracks and
// drops those of tracks it no longer has. GUI thread.
void prepare_meter_entries(Shared& shared, const model::Session& session) {
    // The audio thread only tries this lock, so while it is held here a callback skips its meters
    // instead of waiting.
    std::lock_guard lock(shared.meters_mutex);
    auto& spare = shared.spare_meters;
    std::erase_if(spare, [&](const auto& e) {
        return std::none_of(session.tracks.begin(), session.tracks.end(), [&](const auto& t) { return t->id == e.first; });
    });
    for (const auto& t : session.tracks) {
        // A track has its entry either among the spares or among the live meters. Checking both
        // keeps a second entry from being made for a track that is already being metered.
        if (!spare.contains(t->id) && !shared.meters.tracks.contains(t->id)) spare.emplace(t->id, empty_meter());
    }
    if (shared.meters.master.peaks.capacity() < mix::kMaxStripChannels) {
        shared.meters.master.peaks.reserve(mix::kMaxStripChannels);
    }
}

}  // namespace

// Brings an existing snapshot up to date in place: entries of vanished tracks are erased and the
// others overwritten, so a caller that reuses one snapshot allocates little once the set of tracks
// is steady.
void copy_meter_snapshot(const MeterSnapshot& from, MeterSnapshot& into) {
    std::erase_if(into.tracks, [&](const auto& e) { return !from.tracks.contains(e.first); });
    for (const auto& [id, m] : from.tracks) copy_meter(m, into.tracks[id]);
    copy_meter(from.master, into.master);
}

// Makes every engine the player uses, for both the first one and later replacements, so they share
// the same piece size and flags. It allocates, so callers on the GUI thread are the normal case;
// the audio thread gets here only through the fallback in handle.
std::unique_ptr<mix::MixEngine> make_live_engine(float rate) {
    auto e = std::make_unique<mix::MixEngine>(kPiece, rate);
    e->click_enabled = true;
    e->live = true;
    // What the audio side hands back between two visits fits without growing.
    e->retired.reserve(64);
    e->retired_memory.reserve(64);
    return e;
}

// At least one silent buffer is made, even for zero channels; render_piece expects the same
// minimum when it compares the buffer count with the ring's.
mix::Channels input_buffers(std::uint32_t channels) {
    return mix::Channels(std::max<std::uint32_t>(channels, 1), mix::Buffer(kPiece, 0.0f));
}

// Layouts from 2 to 16 channels render as they are; a missing output, mono, or anything wider
// renders as stereo. So 6 gives 6, while 1 and 24 both give 2. The upper limit matches the 16
// entries of the fold table and of the frame array in fill.
std::size_t render_channel_count(const model::Session& session) noexcept {
    if (session.outputs.empty()) return 2;
    const std::size_t n = session.outputs.front().format.channels();
    return n >= 2 && n <= 16 ? n : 2;
}

// Entry i holds what rendered channel i adds to left and right when fill folds to stereo. Entries
// not set stay at zero and add nothing.
std::array<std::pair<float, float>, 16> fold_gains(const model::Session& session) noexcept {
    std::array<std::pair<float, float>, 16> g{};
    if (!session.outputs.empty()) {
        const model::ChannelFormat f = session.outputs.front().format;
        const std::size_t n = f.channels();
        if (f.is_ambisonic()) {
            if (n <= 16) {
                // Only the first ambisonic channel, the omnidirectional one, is folded, equally to
                // both sides; the directional channels are dropped.
                g[0] = {kHalfRoot, kHalfRoot};
                return g;
            }
        } else if (n >= 2) {
            const auto speakers = f.speakers();
            for (std::size_t i = 0; i < speakers.size() && i < g.size(); ++i) g[i] = speaker_gains(speakers[i]);
            return g;
        }
    }
    // Without an output, or with a layout not handled above, the first two channels pass straight
    // through as left and right.
    g[0] = speaker_gains(model::Speaker::L);
    g[1] = speaker_gains(model::Speaker::R);
    return g;
}

// ---- AudioState ----

AudioState::AudioState(std::shared_ptr<CommandQueue> commands, std::shared_ptr<Shared> shared, SessionPtr session,
                       std::shared_ptr<RetiredQueue> retired, double device_rate)
    : commands_(std::move(commands)),
      shared_(std::move(shared)),
      session_(std::move(session)),
      retired_(std::move(retired)),
      scratch_{Cmd::Stop{}},
      device_rate_(device_rate) {
    engine_ = make_live_engine(static_cast<float>(session_->sample_rate.hz));
    out_.assign(mix::kMaxStripChannels, mix::Buffer(kPiece, 0.0f));
    render_channels_ = render_channel_count(*session_);
    fold_ = fold_gains(*session_);
    // Reserved once here so that retire can push on the audio thread without reallocating; it also
    // uses this capacity as the backlog's limit.
    backlog_.reserve(kRetiredCapacity);
}

AudioState::~AudioState() = default;

// Moves as many waiting items as fit into the queue, oldest first. The loop counts on a refused
// try_enqueue leaving its argument untouched, since that item stays in the backlog for the next
// attempt.
void AudioState::flush_backlog() noexcept {
    std::size_t sent = 0;
    while (sent < backlog_.size() && retired_->try_enqueue(std::move(backlog_[sent]))) ++sent;
    // With nothing sent, the shift below would move the range onto itself, which std::move does
    // not allow.
    if (sent == 0) return;
    // Moved-from entries hold nothing; shifting them frees nothing.
    std::move(backlog_.begin() + static_cast<std::ptrdiff_t>(sent), backlog_.end(), backlog_.begin());
    backlog_.resize(backlog_.size() - sent);
}

// Hands something to the GUI thread for destruction. The backlog goes first, and the item enters
// the queue directly only once the backlog is empty, so items arrive in the order they were
// retired.
void AudioState::retire(Retired&& item) noexcept {
    if (is_empty(item)) return;
    flush_backlog();
    if (backlog_.empty() && retired_->try_enqueue(std::move(item))) return;
    if (backlog_.size() < backlog_.capacity()) {
        backlog_.push_back(std::move(item));
        return;
    }
    // Both full: the GUI has not visited for a long time; destroyed here.
    Retired dropped = std::move(item);
}

// Empties the engine's two lists into fixed-slot batches, which need no allocation on the audio
// thread. Each pass takes up to kSlots entries from each list, so the longer list decides how many
// batches go out.
void AudioState::send_engine_retired() noexcept {
    auto& plugins = engine_->retired;
    auto& memory = engine_->retired_memory;
    std::size_t p = 0;
    std::size_t m = 0;
    while (p < plugins.size() || m < memory.size()) {
        Retired r;
        for (std::size_t k = 0; k < Retired::kSlots && p < plugins.size(); ++k) r.few_plugins[k] = std::move(plugins[p++]);
        for (std::size_t k = 0; k < Retired::kSlots && m < memory.size(); ++k) r.few_memory[k] = std::move(memory[m++]);
        retire(std::move(r));
    }
    // Only moved-from entries are left: clearing frees nothing and keeps the lists' memory.
    plugins.clear();
    memory.clear();
}

// True when live input must be heard even though the transport is stopped: an input ring is
// attached and at least one track is armed or monitoring. In that case fill keeps rendering.
bool AudioState::monitoring() const noexcept {
    if (!input_) return false;
    for (const auto& t : session_->tracks) {
        if (t->mixer.record_arm || t->mixer.input_monitor) return true;
    }
    return false;
}

// Applies one command on the audio thread. Objects it replaces are collected in a Retired and
// passed to retire instead of being dropped here, and payloads are moved out of the command so
// that the caller can overwrite it cheaply.
void AudioState::handle(Cmd& cmd) {
    if (auto* s = std::get_if<Cmd::Session>(&cmd.value)) {
        if (!s->session) return;
        Retired r;
        // Compared before session_ is replaced further down; afterwards the old rate would be
        // gone.
        const bool same_rate = s->session->sample_rate.hz == session_->sample_rate.hz;
        if (s->engine) {
            // Built and synchronised on the GUI thread. At the same rate it
            // takes over what the running engine built up; after a rate change
            // everything in it is new. The old engine leaves whole, processors
            // and all, to be destroyed on the GUI thread.
            if (same_rate) {
                s->engine->take_over(*engine_);
            } else {
                // Input buffers do not depend on the rate.
                std::swap(s->engine->input, engine_->input);
            }
            std::swap(s->engine, engine_);
            r.engine = std::move(s->engine);
        } else if (!same_rate) {
            // The fallback for a sender that made no engine.
            auto fresh = make_live_engine(static_cast<float>(s->session->sample_rate.hz));
            std::swap(fresh, engine_);
            r.engine = std::move(fresh);
        }
        // With no new engine, these are processors for the running one. When update_session builds
        // a new engine it adopts them there, and this list arrives empty.
        if (!s->instances.empty()) engine_->adopt(std::move(s->instances));
        // Whatever is left in the list, its storage included, goes back to the GUI thread.
        r.instances = std::move(s->instances);
        const std::size_t n = std::min(render_channel_count(*s->session), out_.size());
        // A new channel count discards the piece in progress: out_ holds nothing valid for the
        // added channels. With length and phase at zero, the next frame in fill starts by
        // rendering a fresh piece.
        if (n != render_channels_) {
            render_channels_ = n;
            piece_len_ = 0;
            phase_ = 0.0;
        }
        fold_ = fold_gains(*s->session);
        r.session = std::move(session_);
        session_ = std::move(s->session);
        retire(std::move(r));
    } else if (auto* c = std::get_if<Cmd::CaptureStates>(&cmd.value)) {
        if (!c->reply) return;
        // The states must come from the processors of the current session, so any pending
        // structure change is settled first.
        engine_->ensure_synced(session_);
        // Stopped, the latest changes have not reached the plug-ins by a block yet.
        if (!playing_) engine_->serve_stopped(*session_, position_);
        c->reply->states = engine_->capture_states();
        // Publishes the states: the release pairs with the acquire in Player::capture_states, so a
        // waiter that sees the flag also sees the complete list. The list must not be touched here
        // after this store, as the waiter moves it out.
        c->reply->ready.store(true, std::memory_order_release);
        Retired r;
        // The waiter may have timed out and dropped its reference, which would make this the last
        // one; retiring it leaves the destruction to the GUI thread.
        r.other = std::move(c->reply);
        retire(std::move(r));
    } else if (auto* in = std::get_if<Cmd::Input>(&cmd.value)) {
        Retired r;
        r.other = std::move(input_);
        input_ = std::move(in->ring);
        // Buffers sent along with a ring replace the engine's. A ring sent without buffers keeps
        // the old ones, and render_piece resizes them if the channel count differs.
        if (!in->buffers.empty()) {
            r.buffers = std::move(engine_->input);
            engine_->input = std::move(in->buffers);
        } else if (!input_) {
            // Detached: the engine has no input channels any more, so a
            // monitored track does not keep playing the last piece it heard.
            r.buffers = std::move(engine_->input);
            engine_->input.clear();
        }
        retire(std::move(r));
    } else if (auto* rec = std::get_if<Cmd::Recording>(&cmd.value)) {
        recording_ = rec->on;
    } else if (auto* p = std::get_if<Cmd::Play>(&cmd.value)) {
        position_ = p->from;
        stop_at_ = p->stop_at;
        loop_range_.reset();
        // Loops shorter than 65 frames are ignored and playback runs straight on: 1000 to 1064 is
        // refused, 1000 to 1065 accepted. The test also rejects empty and reversed ranges, so
        // render_piece can count on the end lying after the start.
        if (p->loop_range && sat_sub(p->loop_range->second, p->loop_range->first) >= 65) loop_range_ = p->loop_range;
        playing_ = true;
        // Drops what is left of the current piece, so the first frame after the command already
        // comes from the new position.
        piece_len_ = 0;
        phase_ = 0.0;
        engine_->reset();
    } else if (std::holds_alternative<Cmd::Stop>(cmd.value)) {
        // The position is kept, so stopping does not rewind.
        playing_ = false;
        stop_at_.reset();
        loop_range_.reset();
        engine_->reset();
    } else if (auto* l = std::get_if<Cmd::Locate>(&cmd.value)) {
        position_ = l->position;
        piece_len_ = 0;
        phase_ = 0.0;
    }
}

// Runs in each callback that renders nothing. If a reader holds the lock the work is skipped, and
// the next idle callback tries again.
void AudioState::clear_meters() noexcept {
    std::unique_lock lock(shared_->meters_mutex, std::try_to_lock);
    if (!lock.owns_lock()) return;
    // The entries keep their memory among the spares for the next time they are filled.
    shared_->meters.master.clear();
    auto& tracks = shared_->meters.tracks;
    while (!tracks.empty()) {
        // Node handles carry an entry from one map to the other without copying or freeing it, so
        // its reserved peaks survive.
        auto node = tracks.extract(tracks.begin());
        node.mapped().clear();
        shared_->spare_meters.insert(std::move(node));
    }
}

// Copies the engine's meters out after each piece. When a reader holds the lock, this piece's
// values are skipped rather than making the audio thread wait.
void AudioState::publish_meters() noexcept {
    std::unique_lock lock(shared_->meters_mutex, std::try_to_lock);
    if (!lock.owns_lock()) return;
    MeterSnapshot& m = shared_->meters;
    copy_meter(engine_->master_meter, m.master);
    for (const auto& t : session_->tracks) {
        const mix::StripMeter* src = engine_->meter(t->id);
        if (src == nullptr) continue;
        auto it = m.tracks.find(t->id);
        if (it == m.tracks.end()) {
            // A track's first meter: its entry comes from the spares the GUI
            // thread made; one it has not made yet is skipped for this piece
            // rather than allocated here.
            auto node = shared_->spare_meters.extract(t->id);
            if (node.empty()) continue;
            it = m.tracks.insert(std::move(node)).position;
        }
        copy_meter(*src, it->second);
    }
}

// Renders up to `piece` session frames from position_ into out_ and records the length in
// piece_len_. The length is cut so that no piece crosses a loop end or stop point; fill then asks
// for the next one. A loop takes precedence over a stop point.
void AudioState::render_piece(std::size_t piece) {
    std::size_t len = piece;
    if (loop_range_) {
        const auto [start, end] = *loop_range_;
        // The wrap happens at the start of the piece after the one that reached the end. With a
        // loop from 1000 to 1100, position 1080 and a piece of 64, 20 frames are rendered; the
        // next call finds 1100 and goes back to 1000. A position before the loop plays on into it.
        if (position_ >= end) position_ = start;
        len = static_cast<std::size_t>(std::min<std::int64_t>(std::max<std::int64_t>(sat_sub(end, position_), 1),
                                                              static_cast<std::int64_t>(piece)));
    } else if (stop_at_) {
        if (position_ >= *stop_at_) {
            playing_ = false;
            stop_at_.reset();
            shared_->playing.store(false, std::memory_order_relaxed);
            // At the stop point out_ still holds the last piece, which must not be heard again. A
            // full piece of silence takes its place and gives fill a length to step through.
            for (auto& b : out_) std::fill(b.begin(), b.end(), 0.0f);
            piece_len_ = kPiece;
            return;
        }
        len = static_cast<std::size_t>(std::min<std::int64_t>(sat_sub(*stop_at_, position_),
                                                              static_cast<std::int64_t>(piece)));
    }
    if (input_) {
        const std::size_t want = std::max<std::uint32_t>(input_->channels(), 1);
        // The engine's input must have as many buffers as the ring has channels before pop_into
        // fills them. This resize allocates, so it is meant for the odd mismatch; Cmd::Input
        // normally brings buffers of the right count.
        if (engine_->input.size() != want) {
            Retired r;
            r.buffers = std::move(engine_->input);
            engine_->input.assign(want, mix::Buffer(kPiece, 0.0f));
            retire(std::move(r));
        }
        // Input is taken for exactly the frames about to be rendered, after loop and stop point
        // have shortened the length.
        input_->pop_into(engine_->input, len, session_->sample_rate.hz);
    }
    engine_->stopped = !playing_;
    engine_->recording = recording_;
    const mix::ChannelViews views(std::span<mix::Buffer>(out_).first(render_channels_));
    engine_->render(session_, position_, len, views.buffers());
    shared_->latency.store(engine_->latency, std::memory_order_relaxed);
    // Sent after every piece, so the engine's lists are emptied before they can outgrow the room
    // reserved in make_live_engine.
    send_engine_retired();
    piece_len_ = len;
    publish_meters();
    // While only monitoring, pieces are rendered but the transport stands still. The published
    // position is the frame after this piece, so it runs slightly ahead of what fill has copied to
    // the device.
    if (playing_) {
        position_ = sat_add(position_, static_cast<std::int64_t>(len));
        shared_->position.store(position_, std::memory_order_relaxed);
    }
}

// The audio callback: takes all waiting commands, then writes interleaved frames by stepping
// through rendered pieces at the ratio of session to device rate. phase_ is the read position
// within the current piece and carries over between callbacks, so pieces and callbacks need not
// line up.
void AudioState::fill(std::span<float> out, std::size_t channels) noexcept {
    if (!entered_pool_) {
        // Once, on the stream's first callback, before anything plays: the
        // render pool's threads take this thread's scheduling (they set it
        // on themselves; this only posts), or keep out when they cannot.
        const realtime::ThreadMode mode = realtime::current_thread();
        mix::live_render_pool().serve(mode.policy, mode.priority);
        entered_pool_ = true;
    }
    // Several sessions may be waiting; the engine is synchronised once, with the last of them,
    // after the queue is empty.
    bool session_changed = false;
    while (commands_->try_dequeue(scratch_)) {
        session_changed |= std::holds_alternative<Cmd::Session>(scratch_.value);
        handle(scratch_);
        // Every payload was moved out above, so this frees nothing.
        scratch_.value = Cmd::Stop{};
    }
    // Retried in every callback, so waiting items leave as soon as the GUI thread has made room,
    // even when nothing new is retired.
    flush_backlog();
    if (session_changed) engine_->ensure_synced(session_);
    send_engine_retired();
    shared_->playing.store(playing_, std::memory_order_relaxed);

    const std::size_t d = std::max<std::size_t>(channels, 1);
    const bool monitor = monitoring();
    if (!playing_ && !monitor) {
        std::fill(out.begin(), out.end(), 0.0f);
        clear_meters();
        // Nothing renders, yet parameter changes still travel between the
        // session and the plug-ins (and their editors).
        engine_->ensure_synced(session_);
        engine_->serve_stopped(*session_, position_);
        return;
    }
    // Stored in thousandths, so 1000 is normal speed; the limits keep the step positive and
    // bounded.
    const double speed =
        std::clamp(shared_->speed_permille.load(std::memory_order_relaxed) / 1000.0, 0.1, 4.0);
    // Session frames consumed per device frame. A 48000 Hz session on a 96000 Hz device at normal
    // speed gives 0.5, so each rendered frame covers two device frames.
    const double step = double(session_->sample_rate.hz) / std::max(device_rate_, 1.0) * speed;
    const std::size_t frames = out.size() / d;
    // Enough session frames for this callback, rounded up and held between 1 and kPiece: 256
    // device frames at a step of 0.5 ask for 128. If the limit cuts it, the loop below renders
    // more than one piece.
    const std::size_t piece =
        static_cast<std::size_t>(std::clamp(std::ceil(double(frames) * step), 1.0, double(kPiece)));
    if (out.empty()) return;

    const std::size_t render_ch = render_channels_;
    // Folding happens only when more channels are rendered than the device has, with two as the
    // least: 6 rendered on a stereo device fold, 6 on a 6-channel device pass straight through.
    const bool fold = render_ch > std::max<std::size_t>(channels, 2);
    std::array<float, 16> s{};
    for (std::size_t base = 0; base < out.size(); base += d) {
        // A span that is not a whole number of frames ends in a narrower one; with 2 channels and
        // 5 samples, the last frame has width 1 and nothing is written past the end.
        const std::size_t width = std::min(d, out.size() - base);
        float* frame = out.data() + base;
        // The current piece is used up. After Play or Locate both values are zero, so this holds
        // at once and the first frame triggers a render.
        if (phase_ >= double(piece_len_)) {
            phase_ -= double(piece_len_);
            while (playing_ || monitor) {
                render_piece(piece);
                // One piece may be too short to catch up with the phase. With 2.5 left over and a
                // piece of 1 frame before a loop end, 1.5 still lies beyond it, so that length is
                // subtracted and another piece rendered.
                if (!(phase_ >= double(piece_len_) && (playing_ || monitor))) break;
                phase_ -= double(piece_len_);
            }
        }
        // Checked again for each frame, because render_piece can reach the stop point in the
        // middle of the callback; the rest of the buffer is then silent.
        if (!playing_ && !monitor) {
            std::fill_n(frame, width, 0.0f);
            phase_ += step;
            continue;
        }
        const auto i = static_cast<std::size_t>(std::floor(phase_));
        const auto f = static_cast<float>(phase_ - double(i));
        for (std::size_t c = 0; c < render_ch && c < s.size(); ++c) {
            const float s0 = i < kPiece ? out_[c][i] : 0.0f;
            // Linear interpolation between neighbours: at phase 10.25, samples of 0.2 and 0.6 give
            // 0.3. The last frame of a piece has no neighbour yet, so its value is held.
            const float s1 = i + 1 < piece_len_ ? out_[c][i + 1] : s0;
            s[c] = s0 + f * (s1 - s0);
        }
        // Each rendered channel is weighted into left and right. In 5.1, with 0.5 on the left, 0.4
        // on the centre and silence elsewhere, left becomes 0.5 + 0.283 = 0.783 and right 0.283.
        // Device channels after the second get silence.
        if (fold) {
            float l = 0.0f;
            float r = 0.0f;
            for (std::size_t c = 0; c < render_ch && c < s.size(); ++c) {
                l += fold_[c].first * s[c];
                r += fold_[c].second * s[c];
            }
            for (std::size_t k = 0; k < width; ++k) {
                frame[k] = k == 0 ? std::clamp(l, -1.0f, 1.0f) : k == 1 ? std::clamp(r, -1.0f, 1.0f) : 0.0f;
            }
        } else {
            for (std::size_t k = 0; k < width; ++k) frame[k] = k < render_ch ? std::clamp(s[k], -1.0f, 1.0f) : 0.0f;
        }
        phase_ += step;
    }
}

// ---- Player ----

void Player::Side::drain_retired() {
    if (!retired) return;
    Retired r;
    while (retired->try_dequeue(r)) r = Retired{};
}

// Drops the record and the editor of one processor; the processor itself belongs to the audio
// side. Pass a copy of the key, not a reference into `prepared`: it is read again after that entry
// is erased.
void Player::Side::forget(const Key& key) {
    prepared.erase(key);
    if (auto it = editors.find(key); it != editors.end()) {
        if (it->second) it->second->close();
        editors.erase(it);
    }
}

Player::Player(SessionPtr session, DeviceLayer& device) : commands(std::make_shared<CommandQueue>(64)) {
    // The render pool's threads start here, before the stream: the audio
    // thread only ever posts to them.
    (void)mix::live_render_pool();
    const std::uint32_t rate = session->sample_rate.hz;
    shared_ = std::make_shared<Shared>();
    side_.retired = std::make_shared<RetiredQueue>(kRetiredCapacity);
    side_.sample_rate = static_cast<float>(rate);
    const std::size_t n = render_channel_count(*session);

    std::string error;
    auto info = device.default_output();
    if (!info) {
        error = "no default output device";
    } else {
        name_ = info->name.empty() ? "Audio device" : info->name;
        std::optional<StreamConfig> chosen;
        // Picks the widest float configuration that covers the session's rate and has between 2
        // and n channels. For a 6-channel session and a device offering 2, 6 and 8 channels, that
        // is 6.
        if (auto configs = device.output_configs()) {
            for (const ConfigRange& c : *configs) {
                if (c.format != SampleFormat::F32 || c.min_rate > rate || c.max_rate < rate) continue;
                if (c.channels < 2 || c.channels > n) continue;
                if (!chosen || c.channels > chosen->channels) chosen = StreamConfig{c.channels, rate, SampleFormat::F32};
            }
        }
        // The device's own default may run at another rate than the session; the audio state is
        // given the chosen rate, and fill resamples to it.
        if (!chosen) {
            auto def = device.default_output_config();
            if (!def) {
                error = def.error();
            } else if (def->format != SampleFormat::F32) {
                error = fmt::format("unsupported device sample format {}", format_name(def->format));
            } else {
                chosen = *def;
            }
        }
        if (chosen) {
            auto state = std::make_shared<AudioState>(commands.queue(), shared_, session, side_.retired,
                                                      double(chosen->sample_rate));
            const std::size_t ch = chosen->channels;
            auto stream = device.build_output(
                *chosen,
                [state, ch](std::span<float> buf) {
                    // Set on every call, since the thread that runs the callback belongs to the
                    // device layer and is not known beforehand.
                    log::set_audio_thread(true);
                    state->fill(buf, ch);
                },
                [](std::string_view text) {
                    log::set_audio_thread(true);
                    log::warn(kTarget, "audio stream error: {}", text);
                });
            // Gives up the constructor's reference, so the audio state lives and dies with the
            // stream's callback.
            state.reset();
            if (!stream) {
                log::warn(kTarget, "cannot open audio stream: {}; using a silent clock", stream.error());
                // The first channels went with the failed stream.
                commands = CommandSender(std::make_shared<CommandQueue>(64));
                side_.retired = std::make_shared<RetiredQueue>(kRetiredCapacity);
                // A session rate outside 8000 to 768000 Hz is not used for the clock, which starts
                // on an untitled session at 48000 Hz instead. The real session follows through
                // update_session.
                const std::uint32_t placeholder_rate =
                    rate >= 8000 && rate <= 768000 ? rate : 48000;
                silent_clock_with(
                    std::make_shared<const model::Session>(model::Session::make("Untitled", placeholder_rate)));
                update_session(session);
                return;
            }
            if (auto started = (*stream)->start(); !started) {
                log::warn(kTarget, "audio stream failed to start: {}", started.error());
            }
            log::info(kTarget, "audio device: {} @ {} Hz, {} ch", name_, chosen->sample_rate, chosen->channels);
            stream_ = std::move(*stream);
            sample_rate_ = chosen->sample_rate;
            channels_ = chosen->channels;
            silent_ = false;
            // The audio state began with the session but without prepared processors; this call
            // builds them and sends them over.
            update_session(session);
            return;
        }
    }
    log::warn(kTarget, "no audio output: {}; using a silent clock", error);
    silent_clock_with(session);
    update_session(session);
}

// Stands in for a device: a thread calls fill at roughly real time and discards the output, so
// transport, commands and meters work as they do with a stream.
void Player::silent_clock_with(SessionPtr session) {
    const std::uint32_t rate = session->sample_rate.hz;
    name_ = "No audio device (silent)";
    sample_rate_ = rate;
    channels_ = 0;
    silent_ = true;
    clock_state_ =
        std::make_unique<AudioState>(commands.queue(), shared_, std::move(session), side_.retired, double(rate));
    // A plain pointer suffices for the thread, because the destructor joins it before clock_state_
    // is released.
    AudioState* state = clock_state_.get();
    try {
        clock_ = std::thread([state, rate] {
            log::set_thread_name("quorvane-clock");
            log::set_audio_thread(true);
            using Clock = std::chrono::steady_clock;
            std::array<float, 4096> buf{};
            auto last = Clock::now();
            for (;;) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                const auto now = Clock::now();
                const double elapsed = now > last ? std::chrono::duration<double>(now - last).count() : 0.0;
                // Asks for as many frames as time has passed: 10 ms at 48000 Hz is 480 frames, or
                // 960 samples in stereo. After a long stall the request is cut to the buffer's
                // 2048 frames, and the remainder is not caught up.
                const auto frames = static_cast<std::uint64_t>(elapsed * double(rate));
                const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(frames * 2, buf.size()));
                state->fill(std::span<float>(buf.data(), n), 2);
                // The player released its reference: it is being destroyed.
                if (state->shared().use_count() == 1) break;
                last = now;
            }
        });
    } catch (const std::system_error& e) {
        // Without the thread nothing takes commands, yet the player stays usable: capture_states
        // gives up at its deadline, and the destructor skips the join.
        log::warn(kTarget, "clock thread failed: {}", e.what());
    }
}

Player::~Player() {
    // The order matters. Releasing the shared state first is what tells the clock thread to end;
    // done after the join, the join would never return. Another lasting copy of this pointer would
    // have the same effect.
    shared_.reset();
    commands = CommandSender(nullptr);
    {
        // Editors are closed while the stream still exists, and with it the processors they belong
        // to.
        std::lock_guard lock(side_mutex_);
        side_.drain_retired();
        for (auto& [key, editor] : side_.editors) {
            if (editor) editor->close();
        }
        side_.editors.clear();
    }
    stream_.reset();
    // One tick of the clock thread; its audio state is destroyed here, on the
    // GUI thread, with the processors it holds.
    if (clock_.joinable()) clock_.join();
    clock_state_.reset();
    // Once the stream and the clock state are gone, a last pass frees what the audio side retired
    // up to its end.
    side_.drain_retired();
}

// Brings processors, editors and the audio side in line with a session. Unchanged processors are
// left alone and new ones made here; a changed structure also gets a whole new engine, while other
// edits send just the session and any new processors.
void Player::update_session(const SessionPtr& session) {
    std::vector<mix::PreparedInstance> outgoing;
    std::unique_ptr<mix::MixEngine> engine;
    {
        std::lock_guard lock(side_mutex_);
        side_.drain_retired();
        const auto rate = static_cast<float>(session->sample_rate.hz);
        const std::uint64_t fp = mix::fingerprint(*session);
        const bool rate_changed = std::fabs(rate - side_.sample_rate) > 0.5f;
        if (rate_changed) {
            // The keys are copied first, because forget erases from the map being walked.
            std::vector<Key> keys;
            for (const auto& [key, p] : side_.prepared) keys.push_back(key);
            for (const auto& key : keys) side_.forget(key);
            side_.sample_rate = rate;
        }
        // Any of these differences calls for a new engine. After a rate change every processor has
        // been forgotten above, so all of them are made again at the new rate.
        const bool restructured = rate_changed || side_.fingerprint != fp || side_.tracks != session->tracks.size() ||
                                  side_.buses != session->busses.size();
        side_.fingerprint = fp;
        side_.session = session;
        side_.tracks = session->tracks.size();
        side_.buses = session->busses.size();
        // Every processor is made here, built-in ones too: the audio side
        // only ever takes them.
        const auto specs = mix::instance_specs(*session, true);
        // Collected first and forgotten afterwards, again so as not to erase from the map during
        // the walk.
        std::vector<Key> stale;
        for (const auto& [key, p] : side_.prepared) {
            const bool wanted = std::any_of(specs.begin(), specs.end(), [&](const mix::InstanceSpec& s) {
                return s.track == key.first && s.slot == key.second;
            });
            if (!wanted) stale.push_back(key);
        }
        for (const auto& key : stale) side_.forget(key);
        for (const auto& spec : specs) {
            const Key key{spec.track, spec.slot};
            // A slot keeps its processor while identifier and channel count stay the same. A
            // changed saved state alone does not cause a new one to be made.
            if (auto it = side_.prepared.find(key);
                it != side_.prepared.end() && it->second.id == spec.id && it->second.channels == spec.channels) {
                continue;
            }
            side_.forget(key);
            std::optional<std::span<const std::uint8_t>> state;
            if (spec.state) state = std::span<const std::uint8_t>(*spec.state);
            auto instance = mix::create_instance(spec.id, state, kPiece, spec.channels, rate);
            // Recorded even when creation failed, so a processor that cannot be loaded is not
            // tried again on every edit; a change of identifier, channel count or rate brings a
            // new attempt.
            side_.prepared[key] = Prepared{spec.id, spec.channels, instance != nullptr,
                                           instance ? std::string(instance->info().name) : std::string()};
            if (!instance) continue;
            // The editor must be taken before the instance is moved into the outgoing list.
            if (auto editor = instance->editor()) side_.editors[key] = std::move(editor);
            outgoing.push_back(mix::PreparedInstance{spec.id, std::move(instance), spec.track, spec.slot, spec.channels});
        }
        // In the engine's key order, so it can take the list's storage whole.
        std::sort(outgoing.begin(), outgoing.end(), [](const mix::PreparedInstance& a, const mix::PreparedInstance& b) {
            return std::make_pair(a.track, a.slot) < std::make_pair(b.track, b.slot);
        });
        // The outgoing list holds only the processors made in this call. Those that carry on are
        // still in the running engine, and take_over fetches them when the audio side handles the
        // command.
        if (restructured) {
            // The new structure is built here, with the processors just made;
            // the audio side swaps it in and moves the rest over.
            engine = make_live_engine(rate);
            engine->prepared_only = true;
            engine->adopt(std::move(outgoing));
            engine->ensure_synced(session);
            engine->prepare_live(*session, rate_changed ? 0 : shared_->latency.load(std::memory_order_relaxed));
            // What synchronising retired (instances no slot took) is freed here, on the GUI thread.
            engine->retired.clear();
            engine->retired_memory.clear();
            // The engine has adopted the new processors, so the command carries no separate list,
            // and anything left over is freed on this thread.
            outgoing.clear();
        }
    }
    // Done before the session is sent: otherwise the audio thread could meet a new track without
    // an entry and would skip its meter.
    prepare_meter_entries(*shared_, *session);
    (void)commands.send(Cmd{Cmd::Session{session, std::move(outgoing), std::move(engine)}});
}

// Asks the audio side for the processors' states and blocks until they arrive. An empty list is
// returned if the command cannot be sent or the deadline passes, so callers cannot tell a failure
// from a session without states.
StateList Player::capture_states() {
    {
        std::lock_guard lock(side_mutex_);
        side_.drain_retired();
    }
    // Shared with the audio side, so a reply that comes after the timeout still writes to live
    // memory.
    auto reply = std::make_shared<StateReply>();
    if (!commands.send(Cmd{Cmd::CaptureStates{reply}})) return {};
    const auto deadline = now() + kCaptureTimeout;
    while (!reply->ready.load(std::memory_order_acquire)) {
        if (now() >= deadline) return {};
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return std::move(reply->states);
}

// Gathers the parameter edits made in the editors, each tagged with its track and slot. It also
// drains the retired queue, so calling it regularly keeps that queue from filling up.
std::vector<std::tuple<model::TrackId, std::size_t, std::string, float>> Player::idle() {
    std::lock_guard lock(side_mutex_);
    side_.drain_retired();
    std::vector<std::tuple<model::TrackId, std::size_t, std::string, float>> edits;
    for (auto& [key, editor] : side_.editors) {
        if (!editor) continue;
        for (auto& e : editor->idle()) edits.emplace_back(key.first, key.second, std::move(e.id), e.value);
    }
    return edits;
}

void Player::play(std::int64_t from, std::optional<std::int64_t> stop_at,
                  std::optional<std::pair<std::int64_t, std::int64_t>> loop_range) {
    // Written here as well, so a reader sees the new position and state before the audio thread
    // has taken the command.
    shared_->position.store(from, std::memory_order_relaxed);
    shared_->playing.store(true, std::memory_order_relaxed);
    (void)commands.send(Cmd{Cmd::Play{from, stop_at, loop_range}});
}

// Returns a full copy, made under the lock the audio thread tries; for frequent polling
// copy_meters reuses the caller's memory and holds the lock for less work.
MeterSnapshot Player::meters() {
    std::lock_guard lock(shared_->meters_mutex);
    return shared_->meters;
}

void Player::copy_meters(MeterSnapshot& into) {
    std::lock_guard lock(shared_->meters_mutex);
    copy_meter_snapshot(shared_->meters, into);
}

bool Player::has_editor(model::TrackId track, std::size_t slot) {
    std::lock_guard lock(side_mutex_);
    return side_.editors.contains({track, slot});
}

bool Player::editor_open(model::TrackId track, std::size_t slot) {
    std::lock_guard lock(side_mutex_);
    auto it = side_.editors.find({track, slot});
    return it != side_.editors.end() && it->second && it->second->is_open();
}

std::expected<void, std::string> Player::open_editor(model::TrackId track, std::size_t slot) {
    std::lock_guard lock(side_mutex_);
    auto it = side_.editors.find({track, slot});
    if (it == side_.editors.end() || !it->second) {
        return std::unexpected(std::string("this plugin has no editor (or it is not loaded)"));
    }
    // Titled with the processor's and the track's names, so that editors of
    // one plug-in on several tracks tell apart.
    std::string title;
    if (auto p = side_.prepared.find({track, slot}); p != side_.prepared.end()) title = p->second.name;
    if (side_.session) {
        for (const auto& t : side_.session->tracks)
            if (t->id == track) {
                // A processor named Reverb on a track named Vocals gives "Reverb - Vocals"; with
                // no processor name, the track's name stands alone.
                title = title.empty() ? t->name : title + " - " + t->name;
                break;
            }
    }
    // The window manager shows it on one line: names go there escaped.
    if (!title.empty()) it->second->set_title(base::printable_line(title));
    return it->second->open();
}

// The editor stays registered after closing, so open_editor can show it again; only forget and the
// destructor remove it.
void Player::close_editor(model::TrackId track, std::size_t slot) {
    std::lock_guard lock(side_mutex_);
    if (auto it = side_.editors.find({track, slot}); it != side_.editors.end() && it->second) it->second->close();
}

bool Player::any_editor_open() {
    std::lock_guard lock(side_mutex_);
    return std::any_of(side_.editors.begin(), side_.editors.end(),
                       [](const auto& e) { return e.second && e.second->is_open(); });
}

bool Player::editor_gesture_open() {
    std::lock_guard lock(side_mutex_);
    return std::any_of(side_.editors.begin(), side_.editors.end(),
                       [](const auto& e) { return e.second && e.second->gesture_open(); });
}

// Goes through the editor, so it does nothing for a processor without one.
void Player::editor_set_param(model::TrackId track, std::size_t slot, std::string_view id, float value) {
    std::lock_guard lock(side_mutex_);
    if (auto it = side_.editors.find({track, slot}); it != side_.editors.end() && it->second) {
        it->second->set_param(id, value);
    }
}

}  // namespace quorvane::playback
