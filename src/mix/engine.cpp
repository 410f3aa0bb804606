/*
 * Keeps the mixer's strips, buses, meters and processor instances in step with a session snapshot.
 * ensure_synced hashes the structure of the session, and when the hash or the track and bus counts
 * differ, sync rebuilds strips and buses around the old ones that match by id. Instances built
 * elsewhere come in through adopt and wait, sorted by track and slot, until make_slot claims them
 * in the next sync. What a change displaces goes to retired and retired_memory while live is set,
 * so that it is not destroyed in the middle of the work. take_over lets a newly synced engine
 * carry on with the playing state of an older one.
 */
#include "mix/engine.h"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "dsp/catalog.h"
#include "log/log.h"
#include "mix/hosts.h"
#include "mix/lanes.h"
#include "mix/siphash.h"
#include "mix/strip.h"
#include "model/b64.h"

namespace quorvane::mix {
namespace {

using model::ChannelFormat;
using model::Route;
using model::Session;
using model::Track;
using model::TrackKind;

constexpr std::string_view kTarget = "quorvane_mix";

// Binary search, so the table must have been through sort_table since its last insertion.
// lower_bound stops at the first entry that is not less than id, which makes the first of several
// equal ids the answer.
template <class Id>
std::optional<std::uint32_t> find_in(const std::vector<std::pair<Id, std::uint32_t>>& table, Id id) noexcept {
    const auto it = std::lower_bound(table.begin(), table.end(), id,
                                     [](const auto& e, Id v) { return e.first < v; });
    if (it == table.end() || it->first != id) return std::nullopt;
    return it->second;
}

template <class Id>
void sort_table(std::vector<std::pair<Id, std::uint32_t>>& table) {
    // Stable, so the first of duplicate ids (in session order) is found.
    std::stable_sort(table.begin(), table.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
}

bool is_aux_or_folder(TrackKind k) noexcept { return k == TrackKind::Aux || k == TrackKind::Folder; }

// The order is added for ambisonic formats because their kind alone does not tell two orders, and
// so two channel counts, apart.
void hash_format(SipHash13& h, ChannelFormat f) noexcept {
    h.u64(static_cast<std::uint64_t>(f.kind()));
    if (f.is_ambisonic()) h.u8(f.order());
}

// The kind goes in before the target, so two kinds of route without a bus or hardware name still
// hash differently.
void hash_route(SipHash13& h, const Route& r) noexcept {
    h.u64(static_cast<std::uint64_t>(r.kind()));
    if (const auto* b = r.bus()) h.u64(b->id.value);
    if (const auto* hw = r.hardware()) h.text(hw->name);
}

// An empty result makes create_instance skip load_state and prepare the processor just once.
std::optional<std::vector<std::uint8_t>> decode_state(const model::Insert& insert) {
    // Built-in processors keep their settings as parameters, never as a stored state.
    if (!insert.state || !is_hosted_id(insert.plugin)) return std::nullopt;
    return model::b64::decode(**insert.state);
}

std::size_t ambisonic_channels(std::uint8_t order) noexcept {
    // Order m needs (m + 1) squared channels. The clamp treats order 0 as 1, giving 4 channels;
    // order 3 gives 16, and order 9 is taken as 7, giving 64.
    const std::size_t m = std::clamp<std::size_t>(order, 1, 7);
    return (m + 1) * (m + 1);
}

}  // namespace

// ---- meters, buses, delay lines, pooled samples ------------------------------

void StripMeter::measure(std::span<const Buffer> bufs, std::size_t frames, float gr) {
    peaks.resize(bufs.size(), 0.0f);
    for (std::size_t c = 0; c < bufs.size(); ++c) {
        // A buffer shorter than the block reads as 0 instead of being measured past its end, and
        // so does an empty block.
        peaks[c] = frames > 0 && bufs[c].size() >= frames ? lanes::finite_peak(bufs[c].data(), frames) : 0.0f;
    }
    left = peaks.empty() ? 0.0f : peaks[0];
    // A one-channel strip shows its single peak on both sides. Channels after the second appear in
    // peaks alone.
    right = peaks.size() > 1 ? peaks[1] : left;
    gain_reduction_db = gr;
}

void StripMeter::clear() noexcept {
    peaks.clear();
    left = right = gain_reduction_db = 0.0f;
}

// The pointer leads into list and goes stale when sync_buses builds a new list.
const BusBuf* BusSet::find(model::BusId id) const noexcept {
    const auto i = find_in(index, id);
    return i ? &list[*i] : nullptr;
}

BusBuf* BusSet::find(model::BusId id) noexcept {
    const auto i = find_in(index, id);
    return i ? &list[*i] : nullptr;
}

// Changes the length or width of the line and silences it. With outgrown given, storage that would
// otherwise be freed here is moved into that list, and whoever owns the list decides when it goes.
void DelayLine::set(std::size_t d, std::size_t channels, std::vector<std::shared_ptr<const void>>* outgrown) {
    d = std::min(d, kMaxDelay);
    // Repeating the current setting must leave the rings alone, or each call would wipe the audio
    // still in the line.
    if (d == delay && channels == bufs.size()) return;
    delay = d;
    pos = 0;
    // With room for the widest strip reserved once, later width changes do not move the outer
    // vector.
    if (bufs.capacity() < kMaxStripChannels) bufs.reserve(kMaxStripChannels);
    while (bufs.size() > channels) {
        if (outgrown != nullptr) outgrown->push_back(std::make_shared<Buffer>(std::move(bufs.back())));
        bufs.pop_back();
    }
    bufs.resize(channels);
    for (auto& ring : bufs) {
        // Assigning more than a ring's capacity would reallocate and free its old storage on the
        // spot, so that storage is handed over first. A ring with no capacity has nothing to hand
        // over.
        if (ring.capacity() < d && outgrown != nullptr && ring.capacity() > 0) {
            outgrown->push_back(std::make_shared<Buffer>(std::move(ring)));
            ring = Buffer();
        }
        ring.assign(d, 0.0f);
    }
}

void DelayLine::reserve(std::size_t d, std::size_t channels) {
    // A line in use already has rings with audio in them, and the assign and clear below would
    // destroy it.
    if (delay != 0) return;
    d = std::min(d, kMaxDelay);
    channels = std::min(channels, kMaxStripChannels);
    if (bufs.capacity() < kMaxStripChannels) bufs.reserve(kMaxStripChannels);
    bufs.resize(channels);
    for (auto& ring : bufs) {
        // Written once here, so the audio thread's first use of the room
        // does not fault its pages in.
        ring.assign(d, 0.0f);
        // Back to size 0 with the capacity kept, so a later set up to this length needs no
        // allocation.
        ring.clear();
    }
}

// Delays in place by swapping each sample with the one stored delay samples earlier. With delay 3,
// pos 0 and a silent ring, the block 1 2 3 4 comes out as 0 0 0 1, the ring is left holding 4 2 3,
// and pos becomes 1.
void DelayLine::apply(std::span<Buffer> io, std::size_t frames) noexcept {
    if (delay == 0) return;
    const std::size_t n = std::min(io.size(), bufs.size());
    for (std::size_t c = 0; c < n; ++c) {
        auto& ring = bufs[c];
        if (ring.size() < delay) continue;
        // Each channel starts from the same position; pos itself moves once, after the loop, so
        // the channels stay aligned.
        std::size_t p = pos;
        const std::size_t len = std::min(frames, io[c].size());
        for (std::size_t i = 0; i < len; ++i) {
            std::swap(io[c][i], ring[p]);
            if (++p == delay) p = 0;
        }
    }
    // Advances by the whole block even if a channel's buffer was shorter. Reducing frames first
    // keeps the sum below twice the delay.
    pos = (pos + frames % delay) % delay;
}

float PoolSample::sample_rate() const { return static_cast<float>(audio_->audio().sample_rate); }

std::size_t PoolSample::num_channels() const { return audio_->audio().channels.size(); }

std::optional<std::span<const float>> PoolSample::channel(std::size_t index) const {
    const auto& ch = audio_->audio().channels;
    if (index >= ch.size()) return std::nullopt;
    return std::span<const float>(ch[index]);
}

std::size_t PoolSample::frames() const {
    const auto& ch = audio_->audio().channels;
    if (ch.empty()) return 0;
    // The shortest channel decides, so an index below the result is valid in each channel.
    std::size_t n = ch[0].size();
    for (const auto& c : ch) n = std::min(n, c.size());
    return n;
}

// Needs clip_fx sorted by clip id, an order prune_clip_fx preserves. The pointer is good until
// clip_fx is next changed.
ClipFx* Strip::find_clip_fx(model::ClipId id) noexcept {
    const auto it = std::lower_bound(clip_fx.begin(), clip_fx.end(), id,
                                     [](const auto& e, model::ClipId v) { return e.first < v; });
    return it != clip_fx.end() && it->first == id ? &it->second : nullptr;
}

// ---- channel counts, fingerprint, order ---------------------------------------

std::size_t engine_channels(ChannelFormat format) noexcept {
    // Both branches stop at kMaxStripChannels, the width DelayLine reserves room for.
    if (format.is_ambisonic()) return std::min<std::size_t>(ambisonic_channels(format.order()), kMaxStripChannels);
    return std::min(format.channels(), kMaxStripChannels);
}

// Looks at the first output only. A session without outputs, or with a mono one, is mixed in
// stereo. An ambisonic format too wide for a strip also becomes stereo, because engine_channels
// would otherwise cut channels off the sound field.
ChannelFormat main_output_format(const Session& session) noexcept {
    if (session.outputs.empty()) return ChannelFormat::Stereo;
    const ChannelFormat f = session.outputs.front().format;
    if (f.kind() == ChannelFormat::Mono) return ChannelFormat::Stereo;
    if (f.is_ambisonic() && ambisonic_channels(f.order()) > kMaxStripChannels) return ChannelFormat::Stereo;
    return f;
}

// The master follows the main output, whatever format its own track names. An instrument strip has
// at least two channels, so a mono instrument track still gets 2.
std::size_t strip_channels(const Session& session, const Track& track) noexcept {
    switch (track.kind) {
        case TrackKind::Master: return engine_channels(main_output_format(session));
        case TrackKind::Instrument: return std::max<std::size_t>(engine_channels(track.format), 2);
        default: return engine_channels(track.format);
    }
}

namespace {

// A track's part of the fingerprint, up to its sample reference; the pool's
// side of the sample is added by the caller.
void hash_track(SipHash13& h, const Track& t) noexcept {
    // Parameter values, stored states, send levels and clips are not hashed here, so editing them
    // leaves the fingerprint alone and causes no sync. A field that sync or processing_order
    // starts to depend on has to be added, or changes to it will go unnoticed.
    const auto& mx = t.mixer;
    h.u64(t.id.value);
    h.u64(static_cast<std::uint64_t>(t.kind));
    hash_format(h, t.format);
    h.u8(t.inactive ? 1 : 0);
    h.u64(mx.inserts.size());
    hash_route(h, mx.input);
    hash_route(h, mx.output);
    for (const auto& ins : mx.inserts) {
        if (!ins) {
            // An empty slot leaves a mark so that position counts: a plugin followed by a gap
            // hashes as 1, id, 0, and a gap followed by the plugin as 0, 1, id.
            h.u64(0);
        } else {
            h.u64(1);
            h.text(ins->plugin);
        }
    }
    for (const auto& send : mx.sends) {
        // Empty sends add nothing, as processing_order passes over them too.
        if (send) hash_route(h, send->target);
    }
    if (!t.instrument) {
        h.u64(0);
    } else {
        h.u64(1);
        h.text(t.instrument->plugin);
    }
    if (!t.instrument || !t.instrument->sample) {
        h.u64(0);
        h.u64(0);
    } else {
        h.u64(1);
        h.u64(t.instrument->sample->value);
    }
}

// Kept apart from hash_track because the pool can gain, lose or replace a source while the track
// stays the same object. The address of the pooled audio stands for its identity, and a reference
// missing from the pool hashes as 0.
void hash_pooled_sample(SipHash13& h, const Session& session, const Track& t) noexcept {
    if (!t.instrument || !t.instrument->sample) return;
    if (const auto* audio = session.pool.find(*t.instrument->sample)) {
        h.u64(1);
        h.u64(reinterpret_cast<std::uintptr_t>(audio));
    } else {
        h.u64(0);
    }
}

void hash_rest(SipHash13& h, const Session& session) noexcept {
    for (const auto& bus : session.busses) {
        h.u64(bus.id.value);
        hash_format(h, bus.format);
    }
    // The main output sets the width of the master buffers and of master strips, so a change to it
    // has to show in the fingerprint.
    hash_format(h, main_output_format(session));
}

}  // namespace

// Hashes the tracks straight into one stream, while cached_fingerprint hashes a digest per track.
// The two give different values for the same session and must not be compared with each other.
std::uint64_t fingerprint(const Session& session) noexcept {
    SipHash13 h;
    for (const auto& cow : session.tracks) {
        hash_track(h, *cow);
        hash_pooled_sample(h, session, *cow);
    }
    hash_rest(h, session);
    return h.finish();
}

std::uint64_t MixEngine::cached_fingerprint(const Session& session) {
    // Unchanged tracks are shared between snapshots, so each track's part is
    // hashed once and kept by the track it came from (held, so the address
    // is not reused); the whole is a hash of those parts.
    const std::size_t n = session.tracks.size();
    // The digest may hold the last reference to a removed track, so the track is retired before
    // its entry is popped.
    while (digests_.size() > n) {
        retire_memory(digests_.back().track);
        digests_.pop_back();
    }
    if (digests_.size() < n) digests_.resize(n);
    SipHash13 h;
    for (std::size_t i = 0; i < n; ++i) {
        const auto& cow = session.tracks[i];
        auto& d = digests_[i];
        // Digests are kept by position. Inserting a track at the front therefore rehashes the ones
        // that shift, which costs time but does not change the result.
        if (d.track.get() != &*cow) {
            SipHash13 part;
            hash_track(part, *cow);
            d.digest = part.finish();
            retire_memory(d.track);
            d.track = cow.shared();
        }
        h.u64(d.digest);
        // Looked up on each call, outside the cached digest, since the pool may have changed under
        // an unchanged track.
        hash_pooled_sample(h, session, *cow);
    }
    hash_rest(h, session);
    return h.finish();
}

// Gives track indexes in the order to process them: first the tracks that are neither aux nor
// folder, in session order, then aux and folder tracks by the length of the longest chain of such
// tracks feeding them. If aux A reads a bus that aux B sends to, B has depth 0 and A depth 1, so B
// comes first even if A stands earlier in the session.
std::vector<std::size_t> processing_order(const Session& session) {
    const auto& tracks = session.tracks;
    std::vector<std::size_t> order;
    order.reserve(tracks.size());
    std::vector<std::pair<std::size_t, std::size_t>> aux;  // (depth, index)
    std::vector<std::size_t> level, next;
    std::vector<model::BusId> inputs;
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        if (!is_aux_or_folder(tracks[i]->kind)) {
            order.push_back(i);
            continue;
        }
        std::size_t depth = 0;
        level.assign(1, i);
        // Each pass steps from the tracks in level to those that feed them. The limit ends
        // feedback loops: two aux tracks feeding each other both stop at depth 8 and keep their
        // session order.
        while (depth < 8) {
            inputs.clear();
            for (std::size_t t : level) {
                if (const auto* b = tracks[t]->mixer.input.bus()) inputs.push_back(b->id);
            }
            // Tells whether a route leads to one of the buses that the current level reads from.
            // Hardware and other routes do not count as feeding.
            const auto named = [&](const Route& r) {
                const auto* b = r.bus();
                return b != nullptr && std::find(inputs.begin(), inputs.end(), b->id) != inputs.end();
            };
            next.clear();
            if (!inputs.empty()) {
                for (std::size_t u = 0; u < tracks.size(); ++u) {
                    const Track& tu = *tracks[u];
                    if (!is_aux_or_folder(tu.kind)) continue;
                    bool feeds = named(tu.mixer.output);
                    for (const auto& s : tu.mixer.sends) feeds = feeds || (s && named(s->target));
                    // Added once, however many of its routes match, so level holds no repeats.
                    if (feeds) next.push_back(u);
                }
            }
            if (next.empty()) break;
            ++depth;
            std::swap(level, next);
        }
        aux.emplace_back(depth, i);
    }
    // Stable, so tracks of equal depth stay in session order.
    std::stable_sort(aux.begin(), aux.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [d, i] : aux) order.push_back(i);
    return order;
}

// ---- processor creation --------------------------------------------------------

std::unique_ptr<dsp::Plugin> create_instance(std::string_view id, std::optional<std::span<const std::uint8_t>> state,
                                             std::size_t max_block, std::size_t channels, float sample_rate) {
    // The built-in catalogue is asked first, and the hosts only if it has no such id. Null means
    // that neither could make it.
    std::unique_ptr<dsp::Plugin> p = dsp::instantiate(id);
    if (p) {
        // A stored state is loaded into a prepared processor; without one the
        // preparation below is the only one (a delay's lines are megabytes).
        if (state) p->prepare(48000.0f, 1024, 2);
    } else {
        // The first host to return an instance wins, so kHostOrder decides when several know the
        // id.
        for (Host host : kHostOrder) {
            p = create_hosted(host, id);
            if (p) break;
        }
        if (!p) return nullptr;
    }
    // A refused state is logged and no more: the instance is still prepared and returned.
    if (state && !p->load_state(*state)) {
        log::warn(kTarget, "{}: the plugin did not accept its stored state", id);
    }
    // Comes after load_state, so the processor ends up prepared for the real rate, block and width
    // and not for the provisional ones above.
    p->prepare(sample_rate, max_block, channels);
    return p;
}

// Lists the instances the session needs, for building ahead of a sync. The channel counts repeat
// those sync_strip uses, at least 2 for an instrument, because make_slot turns down an instance
// made for another width.
std::vector<InstanceSpec> instance_specs(const Session& session, bool built_in) {
    std::vector<InstanceSpec> out;
    for (const auto& cow : session.tracks) {
        const Track& t = *cow;
        const std::size_t c = strip_channels(session, t);
        for (std::size_t j = 0; j < t.mixer.inserts.size(); ++j) {
            const auto& ins = t.mixer.inserts[j];
            if (ins && (built_in || is_hosted_id(ins->plugin))) out.push_back({ins->plugin, decode_state(*ins), t.id, j, c});
        }
        if (t.instrument && (built_in || is_hosted_id(t.instrument->plugin))) {
            out.push_back({t.instrument->plugin, decode_state(*t.instrument), t.id, INSTRUMENT_SLOT,
                           std::max<std::size_t>(c, 2)});
        }
    }
    return out;
}

// ---- engine --------------------------------------------------------------------

MixEngine::MixEngine(std::size_t block, float rate)
    : max_block(std::clamp(block, kMinBlock, kMaxBlock)),
      sample_rate(std::isfinite(rate) && rate > 0.0f ? rate : 48000.0f) {
    // Two channels until sync_main_output fits the master to the session.
    master.assign(2, Buffer(max_block, 0.0f));
}

MixEngine::~MixEngine() = default;
MixEngine::MixEngine(MixEngine&&) noexcept = default;
MixEngine& MixEngine::operator=(MixEngine&&) noexcept = default;

// Null for an unknown id. The pointer goes stale at the next sync, when match_strips moves the
// strips into a new vector.
Strip* MixEngine::strip(model::TrackId id) noexcept {
    const auto i = find_in(strip_index_, id);
    return i ? &strips[*i] : nullptr;
}

const Strip* MixEngine::strip(model::TrackId id) const noexcept {
    const auto i = find_in(strip_index_, id);
    return i ? &strips[*i] : nullptr;
}

// The index is the track's position in the session, the order in which match_strips lays out the
// strips.
Strip* MixEngine::strip_at(std::size_t track_index) noexcept {
    return track_index < strips.size() ? &strips[track_index] : nullptr;
}

// Null also when nothing has been metered since the strip was made or reset was called; meter_mut
// is what marks a meter present.
const StripMeter* MixEngine::meter(model::TrackId id) const noexcept {
    const auto i = find_in(strip_index_, id);
    if (!i || !meters_[*i].present) return nullptr;
    return &meters_[*i].meter;
}

// Unlike strip_at, this throws when the index is out of range.
StripMeter& MixEngine::meter_mut(std::size_t track_index) {
    auto& m = meters_.at(track_index);
    if (!m.present) {
        m.present = true;
        m.meter.clear();
    }
    return m.meter;
}

// The result is the position among all the session's tracks, not among the VCA tracks.
std::optional<std::size_t> MixEngine::vca_index(model::TrackId id) const noexcept {
    const auto i = find_in(vca_index_, id);
    if (!i) return std::nullopt;
    return *i;
}

// Queues the processor whether or not live is set; offline the callers empty the queue when their
// work is done.
void MixEngine::retire_plugin(std::unique_ptr<dsp::Plugin> p) {
    if (p) retired.push_back(std::move(p));
}

// Leaves the slot empty, ready for make_slot or for removal.
void MixEngine::retire_slot(std::optional<PluginSlot>& slot) {
    if (!slot) return;
    retire_plugin(std::move(slot->plugin));
    slot.reset();
}

template <class T>
void MixEngine::retire_memory(T&& value) {
    using V = std::remove_cvref_t<T>;
    // Anything with a use_count is taken for a shared pointer and queued as it is; other values
    // are moved into a new shared block, which allocates. Either way the argument ends up
    // default-constructed, and offline that assignment releases the old contents at once.
    if constexpr (requires { value.use_count(); }) {
        if (value && live) retired_memory.push_back(std::move(value));
        value = V();
    } else {
        if (live) retired_memory.push_back(std::make_shared<V>(std::move(value)));
        value = V();
    }
}

// Processors are taken out first and go to retired, so the strip that lands in retired_memory
// carries plain memory and no processors.
void MixEngine::retire_strip(Strip&& s) {
    for (auto& slot : s.inserts) retire_slot(slot);
    retire_slot(s.instrument);
    for (auto& [id, fx] : s.clip_fx) {
        retire_plugin(std::move(fx.eq));
        retire_plugin(std::move(fx.comp));
    }
    for (auto& p : s.dropped) retire_plugin(std::move(p));
    s.dropped.clear();
    if (live) retired_memory.push_back(std::make_shared<Strip>(std::move(s)));
    else s = Strip();
}

std::optional<PluginSlot> MixEngine::make_slot(model::TrackId track, std::size_t slot, const model::Insert& insert,
                                               std::size_t channels) {
    std::unique_ptr<dsp::Plugin> p;
    const bool hosted = is_hosted_id(insert.plugin);
    // In these cases nothing is created here: the instance must already wait in prepared,
    // otherwise the slot stays empty. An empty slot matches nothing in sync_inserts, so the next
    // sync asks for it again.
    if ((hosted && live) || prepared_only) {
        const auto key = std::make_pair(track, slot);
        // Relies on prepared being sorted by track and slot, as adopt leaves it.
        const auto it = std::lower_bound(prepared.begin(), prepared.end(), key, [](const PreparedInstance& e, const auto& k) {
            return std::make_pair(e.track, e.slot) < k;
        });
        if (it == prepared.end() || it->track != track || it->slot != slot) return std::nullopt;
        PreparedInstance entry = std::move(*it);
        prepared.erase(it);
        // The session may have changed since the instance was built. One for another plugin or
        // width is retired, not fitted.
        if (entry.id != insert.plugin || entry.channels != channels) {
            retire_plugin(std::move(entry.instance));
            return std::nullopt;
        }
        p = std::move(entry.instance);
    } else {
        std::optional<std::vector<std::uint8_t>> state;
        if (hosted) state = decode_state(insert);
        std::optional<std::span<const std::uint8_t>> view;
        if (state) view = std::span<const std::uint8_t>(*state);
        p = create_instance(insert.plugin, view, max_block, channels, sample_rate);
    }
    if (!p) return std::nullopt;
    return PluginSlot{insert.plugin, {}, std::move(p), channels};
}

// For a session passed by reference. Apart from the held snapshot, its address proves nothing
// about its contents, so the fingerprint is computed on each call.
void MixEngine::ensure_synced(const Session& session) {
    if (snapshot_ && &session == snapshot_.get()) {
        // The held snapshot: its address cannot have been reused.
        if (synced_) return;
    } else if (snapshot_) {
        // The engine now follows another session, so it lets the snapshot go.
        retire_memory(snapshot_);
    }
    sync_if_changed(session);
}

void MixEngine::sync_if_changed(const Session& session) {
    const std::uint64_t fp = cached_fingerprint(session);
    // adopt and drain_plugins clear synced_, which forces a sync even if the session is unchanged;
    // that is how adopted instances reach their slots.
    if (synced_ && fp == fingerprint_value && session.tracks.size() == track_count &&
        session.busses.size() == bus_count)
        return;
    sync(session);
    order = processing_order(session);
    fingerprint_value = fp;
    track_count = session.tracks.size();
    bus_count = session.busses.size();
    synced_ = true;
}

void MixEngine::ensure_synced(const std::shared_ptr<const Session>& snapshot) {
    if (!snapshot) return;
    // Comparing pointers is enough because the held snapshot keeps its address taken; the usual
    // repeated call ends here without hashing.
    if (synced_ && snapshot == snapshot_) return;
    const bool same = snapshot == snapshot_;
    auto previous = std::move(snapshot_);
    snapshot_.reset();
    sync_if_changed(*snapshot);
    // Clips are not in the fingerprint, so a snapshot that only removes clips runs no sync. Their
    // chains are therefore pruned here for each new snapshot.
    if (!same) prune_clip_fx(*snapshot);
    // This may be the last reference to a whole session, so it is retired and not simply dropped.
    if (previous && !same) retire_memory(previous);
    snapshot_ = same ? std::move(previous) : snapshot;
}

// Requires strips[i] to belong to session.tracks[i], which holds after a sync with this session or
// one of the same structure.
void MixEngine::prune_clip_fx(const Session& session) {
    const std::size_t n = std::min(strips.size(), session.tracks.size());
    for (std::size_t i = 0; i < n; ++i) {
        Strip& s = strips[i];
        if (s.clip_fx.empty()) continue;
        const Track& t = *session.tracks[i];
        // Searches each playlist of the track, so a clip in any of them keeps its chain.
        const auto on_track = [&](model::ClipId id) {
            for (const auto& pl : t.playlists) {
                for (const auto& c : pl->clips) {
                    if (c.id == id) return true;
                }
            }
            return false;
        };
        // Closes gaps in place and keeps the order that find_clip_fx searches by. With clips 3, 5
        // and 9, losing 5 moves 9 into its place and leaves one moved-from entry to erase.
        auto keep = s.clip_fx.begin();
        for (auto it = s.clip_fx.begin(); it != s.clip_fx.end(); ++it) {
            if (on_track(it->first)) {
                if (keep != it) *keep = std::move(*it);
                ++keep;
            } else {
                retire_plugin(std::move(it->second.eq));
                retire_plugin(std::move(it->second.comp));
            }
        }
        // Moved-from chains hold no processors; erasing them frees nothing.
        s.clip_fx.erase(keep, s.clip_fx.end());
    }
    // This can run without a sync, so the offline clearing at the end of sync cannot be relied on.
    if (!live) retired.clear();
}

void MixEngine::sync(const Session& session) {
    // The order matters: match_strips has to line strips up with tracks before sync_strip pairs
    // them by index, and prepared instances count as unclaimed only after each strip has looked
    // for its own.
    sync_main_output(session);
    match_strips(session);
    for (std::size_t i = 0; i < session.tracks.size(); ++i) sync_strip(session, *session.tracks[i], strips[i]);
    retire_unclaimed_prepared();
    sync_buses(session);
    // Offline, nothing waits to be handed back.
    if (!live) {
        retired.clear();
        retired_memory.clear();
    }
}

void MixEngine::sync_main_output(const Session& session) {
    main_format = main_output_format(session);
    const std::size_t main_channels = engine_channels(main_format);
    if (master.size() != main_channels) {
        retire_memory(master);
        master.assign(main_channels, Buffer(max_block, 0.0f));
    }
}

void MixEngine::match_strips(const Session& session) {
    // Strips in session order, found by track id; the strips of tracks that
    // are gone are retired.
    auto old_strips = std::move(strips);
    auto old_meters = std::move(meters_);
    auto old_index = std::move(strip_index_);
    std::vector<bool> taken(old_strips.size(), false);
    const std::size_t n = session.tracks.size();
    strips = std::vector<Strip>();
    strips.reserve(n);
    meters_ = std::vector<MeterSlot>();
    meters_.reserve(n);
    strip_index_.clear();
    strip_index_.reserve(n);
    vca_index_.clear();

    for (std::size_t i = 0; i < n; ++i) {
        const Track& t = *session.tracks[i];
        strip_index_.emplace_back(t.id, static_cast<std::uint32_t>(i));
        if (t.kind == TrackKind::Vca) vca_index_.emplace_back(t.id, static_cast<std::uint32_t>(i));
        const auto old = find_in(old_index, t.id);
        // If two tracks share an id, the first takes the old strip and the second starts with a
        // new one; moving the same strip twice would give it an empty one.
        if (old && !taken[*old]) {
            taken[*old] = true;
            strips.push_back(std::move(old_strips[*old]));
            meters_.push_back(std::move(old_meters[*old]));
        } else {
            strips.emplace_back();
            meters_.emplace_back();
        }
    }
    for (std::size_t k = 0; k < old_strips.size(); ++k) {
        if (!taken[k]) retire_strip(std::move(old_strips[k]));
    }
    // Entries were added in session order, so the tables can be searched only from here on.
    sort_table(strip_index_);
    sort_table(vca_index_);
}

// sync_sample has to come after sync_instrument: a replaced instrument clears the strip's sample,
// and that is what makes sync_sample hand the sample to the new one.
void MixEngine::sync_strip(const Session& session, const Track& t, Strip& s) {
    const std::size_t c = strip_channels(session, t);
    size_strip_buffers(s, c);
    sync_inserts(t, s, c);
    sync_instrument(t, s, std::max<std::size_t>(c, 2));
    sync_sample(session, t, s);
}

void MixEngine::size_strip_buffers(Strip& s, std::size_t c) {
    if (s.bufs.size() != c || s.bufs.front().size() != max_block) {
        // Noted before retire_memory empties bufs, after which the old width is gone.
        const bool channels_changed = s.bufs.size() != c;
        retire_memory(s.bufs);
        s.bufs.assign(c, Buffer(max_block, 0.0f));
        // Clip-effect chains and the copies made per block were sized for the old width.
        if (channels_changed) {
            retire_memory(s.pre);
            retire_memory(s.clip_bufs);
            retire_memory(s.main_scratch);
            for (auto& [id, fx] : s.clip_fx) {
                retire_plugin(std::move(fx.eq));
                retire_plugin(std::move(fx.comp));
            }
            s.clip_fx.clear();
        }
    }

    // Sized here, so strip processing never grows them on the audio thread.
    if (s.scratch.size() < max_block) {
        retire_memory(s.scratch);
        s.scratch.assign(max_block, 0.0f);
    }
    s.held.reserve(128);
    s.dropped.reserve(4);
    s.released.reserve(16);
    s.clip_fx.reserve(16);
    s.note_index.reserve(kNoteIndexEntries);
}

// Slots are matched by position. A processor stays, with its running state, while the plugin id
// and width at its index are the same; swapping two different inserts retires both and makes both
// again.
void MixEngine::sync_inserts(const Track& t, Strip& s, std::size_t c) {
    const auto& tins = t.mixer.inserts;
    while (s.inserts.size() > tins.size()) {
        retire_slot(s.inserts.back());
        s.inserts.pop_back();
    }
    s.inserts.resize(tins.size());
    for (std::size_t j = 0; j < tins.size(); ++j) {
        auto& slot = s.inserts[j];
        if (!tins[j]) {
            retire_slot(slot);
            continue;
        }
        if (slot && slot->id == tins[j]->plugin && slot->channels == c) continue;
        retire_slot(slot);
        slot = make_slot(t.id, j, *tins[j], c);
    }
}

void MixEngine::sync_instrument(const Track& t, Strip& s, std::size_t c) {
    if (!t.instrument) {
        retire_slot(s.instrument);
    } else if (!(s.instrument && s.instrument->id == t.instrument->plugin && s.instrument->channels == c)) {
        retire_slot(s.instrument);
        s.instrument = make_slot(t.id, INSTRUMENT_SLOT, *t.instrument, c);
        // Forgetting the sample makes sync_sample see a difference even if the track still refers
        // to the same audio.
        retire_memory(s.sample);
        retire_memory(s.sample_handle);
    }
}

void MixEngine::sync_sample(const Session& session, const Track& t, Strip& s) {
    model::SourcePool::Entry audio;
    if (t.instrument && t.instrument->sample) audio = session.pool.shared(*t.instrument->sample);
    if (audio) {
        // Compares the shared pointers, so unchanged audio is not handed to the instrument again.
        if (audio != s.sample) {
            auto handle = std::make_shared<const PoolSample>(audio);
            // The instrument gets the new handle while the strip still holds the old one, so the
            // old handle is not freed inside set_sample.
            if (s.instrument) (void)s.instrument->plugin->set_sample(handle);
            retire_memory(s.sample_handle);
            retire_memory(s.sample);
            s.sample = std::move(audio);
            // The strip keeps the handle too, so the instrument letting go
            // of it later does not free it on the audio thread.
            s.sample_handle = std::move(handle);
        }
    } else if (s.sample) {
        // The track has no sample now, or the pool no longer has it, so the instrument is told to
        // let go before the strip's references are retired.
        if (s.instrument) (void)s.instrument->plugin->set_sample(nullptr);
        retire_memory(s.sample_handle);
        retire_memory(s.sample);
    }
}

// What remains was built for slots that no longer exist or that kept their processor. It must not
// wait for a later sync, where its key could mean something else.
void MixEngine::retire_unclaimed_prepared() {
    for (auto& p : prepared) retire_plugin(std::move(p.instance));
    prepared.clear();
}

// Buses are carried over by id, like strips. The buffers stay if the channel count is the same,
// while id and format are taken from the session each time.
void MixEngine::sync_buses(const Session& session) {
    std::vector<BusBuf> old_buses = std::move(buses.list);
    auto old_bus_index = std::move(buses.index);
    buses.list = std::vector<BusBuf>();
    buses.list.reserve(session.busses.size());
    buses.index.clear();
    std::vector<bool> bus_taken(old_buses.size(), false);
    for (const auto& bus : session.busses) {
        const auto old = find_in(old_bus_index, bus.id);
        BusBuf b;
        if (old && !bus_taken[*old]) {
            bus_taken[*old] = true;
            b = std::move(old_buses[*old]);
        }
        b.id = bus.id;
        b.format = bus.format;
        const std::size_t bc = engine_channels(bus.format);
        if (b.bufs.size() != bc) {
            retire_memory(b.bufs);
            b.bufs.assign(bc, Buffer(max_block, 0.0f));
        }
        // The list size before the push is the position this bus is about to get.
        buses.index.emplace_back(bus.id, static_cast<std::uint32_t>(buses.list.size()));
        buses.list.push_back(std::move(b));
    }
    for (std::size_t k = 0; k < old_buses.size(); ++k) {
        // Buses gone from the session give up their buffers here, before the old list is
        // destroyed.
        if (!bus_taken[k]) retire_memory(old_buses[k].bufs);
    }
    sort_table(buses.index);
}

// Merges instances into prepared, which stays sorted with one entry per track and slot. They are
// not fitted until the next sync.
void MixEngine::adopt(std::vector<PreparedInstance>&& instances) {
    const auto by_key = [](const PreparedInstance& a, const PreparedInstance& b) {
        return std::make_pair(a.track, a.slot) < std::make_pair(b.track, b.slot);
    };
    // True for a neighbouring pair that does not strictly ascend, so one pass finds both disorder
    // and repeats. Keys (1,0), (1,1), (2,0) pass; (1,0), (1,0) does not.
    const auto not_before = [&](const PreparedInstance& a, const PreparedInstance& b) { return !by_key(a, b); };
    if (prepared.empty() && prepared.capacity() < instances.size() &&
        std::adjacent_find(instances.begin(), instances.end(), not_before) == instances.end()) {
        // Already in key order and without repeats: taking the incoming storage
        // whole allocates nothing here; the old, smaller storage leaves with
        // the caller's list.
        prepared.swap(instances);
        synced_ = false;
        return;
    }
    for (auto& inst : instances) {
        const auto key = std::make_pair(inst.track, inst.slot);
        auto it = std::lower_bound(prepared.begin(), prepared.end(), key, [](const PreparedInstance& e, const auto& k) {
            return std::make_pair(e.track, e.slot) < k;
        });
        // The newer instance wins, and the one that was waiting for the same slot is retired.
        if (it != prepared.end() && it->track == inst.track && it->slot == inst.slot) {
            retire_plugin(std::move(it->instance));
            *it = std::move(inst);
        } else {
            prepared.insert(it, std::move(inst));
        }
    }
    // Moved-from entries: clearing frees nothing and the storage stays with the caller.
    instances.clear();
    // Without this an unchanged session would skip the sync and the instances would stay
    // unclaimed.
    synced_ = false;
}

namespace {

// The smallest ring counts, since a delay must fit in each channel.
std::size_t ring_room(const DelayLine& line) noexcept {
    if (line.bufs.empty()) return 0;
    std::size_t room = std::numeric_limits<std::size_t>::max();
    for (const auto& ring : line.bufs) room = std::min(room, ring.capacity());
    return room;
}

// Leaves `line`'s delay and audio in the roomier rings of the two; `spare`
// ends with the other rings. Copies within capacity only.
void keep_in_roomier(DelayLine& line, DelayLine& spare) noexcept {
    if (ring_room(spare) <= ring_room(line)) return;
    if (line.delay > 0) {
        // A running delay cannot change width here, so with unequal channel counts the line keeps
        // its own rings.
        if (spare.bufs.size() != line.bufs.size()) return;
        for (std::size_t c = 0; c < line.bufs.size(); ++c) {
            // Cannot allocate: the line's rings each hold delay samples, so its room is at least
            // delay, and the spare's room is greater still.
            spare.bufs[c].assign(line.bufs[c].begin(), line.bufs[c].end());
        }
        spare.delay = line.delay;
        spare.pos = line.pos;
    }
    std::swap(line, spare);
}

// Per-block copies hold no audio from one block to the next: the larger set is kept.
void keep_larger(Channels& mine, Channels& other) noexcept {
    // Pairs compare by channel count first and by smallest capacity second, so 4 channels of 512
    // rank above 2 channels of 4096.
    const auto room = [](const Channels& c) {
        std::size_t r = c.empty() ? 0 : std::numeric_limits<std::size_t>::max();
        for (const auto& b : c) r = std::min(r, b.capacity());
        return std::pair(c.size(), r);
    };
    if (room(other) > room(mine)) std::swap(mine, other);
}

}  // namespace

// Expects this engine to be synced to its own snapshot already; without one it does nothing.
// Strips are exchanged by swapping, so what this engine gives up ends in old and is not destroyed
// here.
void MixEngine::take_over(MixEngine& old) noexcept {
    const Session* session = snapshot_.get();
    if (session == nullptr) return;
    const std::size_t n = std::min(strips.size(), session->tracks.size());
    for (std::size_t i = 0; i < n; ++i) {
        const Track& t = *session->tracks[i];
        Strip& mine = strips[i];
        Strip* theirs = old.strip(t.id);
        // Buffers and delays fit only if width and block size agree. Otherwise the strip keeps the
        // fresh state it was synced with.
        if (theirs == nullptr || theirs->channels() != mine.channels() || mine.bufs.empty() ||
            theirs->bufs.front().size() != mine.bufs.front().size())
            continue;
        // The old strip carries what playing built up; the slots and the
        // pooled sample are the new snapshot's, as synchronised here.
        std::swap(mine, *theirs);
        // These swaps undo the exchange for the parts that belong to the new snapshot.
        std::swap(mine.inserts, theirs->inserts);
        std::swap(mine.instrument, theirs->instrument);
        std::swap(mine.sample, theirs->sample);
        std::swap(mine.sample_handle, theirs->sample_handle);
        keep_in_roomier(mine.delay, theirs->delay);
        keep_in_roomier(mine.pre_delay, theirs->pre_delay);
        keep_in_roomier(mine.main_delay, theirs->main_delay);
        keep_larger(mine.pre, theirs->pre);
        keep_larger(mine.clip_bufs, theirs->clip_bufs);
        keep_larger(mine.main_scratch, theirs->main_scratch);

        const std::size_t c = mine.channels();
        const auto& tins = t.mixer.inserts;
        for (std::size_t j = 0; j < std::min(tins.size(), mine.inserts.size()); ++j) {
            auto& slot = mine.inserts[j];
            // A slot is still empty here if make_slot found no fitting prepared instance. The old
            // engine's running processor then fills it, provided plugin id and width match.
            if (slot || !tins[j] || j >= theirs->inserts.size()) continue;
            auto& before = theirs->inserts[j];
            if (before && before->id == tins[j]->plugin && before->channels == c) std::swap(slot, before);
        }
        const std::size_t ci = std::max<std::size_t>(c, 2);
        // The same fallback for the instrument, whose width is at least 2, as in sync_strip.
        if (!mine.instrument && t.instrument && theirs->instrument && theirs->instrument->id == t.instrument->plugin &&
            theirs->instrument->channels == ci) {
            std::swap(mine.instrument, theirs->instrument);
            // The strips keep their handles, so the instrument letting go of
            // the old one frees nothing here.
            if (mine.sample != theirs->sample) (void)mine.instrument->plugin->set_sample(mine.sample_handle);
        }
    }
    // Transport and recording state move over so that playback goes on from where the old engine
    // stood.
    std::swap(input, old.input);
    next_pos = old.next_pos;
    latency = old.latency;
    source_latency = old.source_latency;
    stopped = old.stopped;
    recording = old.recording;
    click_enabled = old.click_enabled;
    // Clip-effect chains of clips that left their track came with the strips.
    prune_clip_fx(*session);
}

// Clears what playing left behind but keeps the processors and their slots, so no sync is needed
// afterwards.
void MixEngine::reset() {
    for (auto& s : strips) {
        for (auto& slot : s.inserts) {
            if (slot && slot->plugin) slot->plugin->reset();
        }
        if (s.instrument && s.instrument->plugin) {
            s.instrument->plugin->all_notes_off();
            s.instrument->plugin->reset();
        }
        s.held.clear();
    }
    for (auto& m : meters_) {
        // meter returns null again until the strip is next measured through meter_mut.
        m.present = false;
        m.meter.clear();
    }
    master_meter.clear();
}

// Hands the caller each processor the engine owns: retired, fitted, in clip-effect chains, dropped
// and still waiting in prepared. The strips remain without processors, and clearing synced_ makes
// the next ensure_synced fill the slots again.
std::vector<std::unique_ptr<dsp::Plugin>> MixEngine::drain_plugins() {
    std::vector<std::unique_ptr<dsp::Plugin>> out = std::move(retired);
    retired.clear();
    const auto take = [&](std::unique_ptr<dsp::Plugin>& p) {
        if (p) out.push_back(std::move(p));
    };
    for (const auto& [id, index] : strip_index_) {
        Strip& s = strips[index];
        for (auto& slot : s.inserts) {
            if (slot) take(slot->plugin);
            slot.reset();
        }
        if (s.instrument) take(s.instrument->plugin);
        s.instrument.reset();
        // Clip effects are processors the engine owns too.
        for (auto& [cid, fx] : s.clip_fx) {
            take(fx.eq);
            take(fx.comp);
        }
        s.clip_fx.clear();
        for (auto& p : s.dropped) take(p);
        s.dropped.clear();
    }
    for (auto& p : prepared) take(p.instance);
    prepared.clear();
    synced_ = false;
    return out;
}

std::vector<std::tuple<model::TrackId, std::size_t, std::vector<std::uint8_t>>> MixEngine::capture_states() const {
    std::vector<std::tuple<model::TrackId, std::size_t, std::vector<std::uint8_t>>> out;
    for (const auto& [id, index] : strip_index_) {
        const Strip& s = strips[index];
        for (std::size_t j = 0; j < s.inserts.size(); ++j) {
            if (!s.inserts[j] || !s.inserts[j]->plugin) continue;
            // A processor that offers no state is left out, so the result may have fewer entries
            // than there are slots.
            if (auto bytes = s.inserts[j]->plugin->save_state()) out.emplace_back(id, j, std::move(*bytes));
        }
        if (s.instrument && s.instrument->plugin) {
            if (auto bytes = s.instrument->plugin->save_state()) out.emplace_back(id, INSTRUMENT_SLOT, std::move(*bytes));
        }
    }
    // Sorts by track and then slot, which also puts the instrument entry where INSTRUMENT_SLOT
    // falls among the insert positions.
    std::sort(out.begin(), out.end());
    return out;
}

void MixEngine::set_delay(DelayLine& line, std::size_t delay, std::size_t channels) {
    // Offline no list is passed, so outgrown rings are simply freed inside set.
    line.set(delay, channels, live ? &retired_memory : nullptr);
}

// Gathers the processors and memory that strips have set aside in dropped and released. Both lists
// are cleared, not replaced, so they keep the capacity reserved in size_strip_buffers.
void MixEngine::collect_dropped() {
    for (auto& s : strips) {
        for (auto& p : s.dropped) retire_plugin(std::move(p));
        s.dropped.clear();
        for (auto& m : s.released) {
            if (live) retired_memory.push_back(std::move(m));
        }
        s.released.clear();
    }
    if (!live) {
        retired.clear();
        retired_memory.clear();
    }
}

}  // namespace quorvane::mix
