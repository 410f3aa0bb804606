#pragma once
// The mix engine's state and how it follows the session: one strip per track
// with its processor slots, the bus buffers, the structure fingerprint that
// decides when strips are rebuilt, the processing order, and how processors
// are created, handed in from the GUI thread and retired.
//
// Strips, buses and meters sit in flat vectors in session order; lookups by id
// go through sorted id tables made at synchronisation, so following a block
// never allocates and never walks a map.
//
// A live engine (on the audio thread) frees nothing: processors it takes out of
// service go to `retired`, and memory it lets go (old strip buffers, pooled
// audio, sample handles, the previous snapshot) to `retired_memory`; the player
// hands both to the GUI thread. An offline engine destroys them at once.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "dsp/plugin.h"
#include "mix/clips.h"
#include "model/channel_format.h"
#include "model/ids.h"
#include "model/insert.h"
#include "model/session.h"
#include "model/source.h"
#include "model/track.h"
#include "midi/sequence.h"

namespace quorvane::mix {

struct BlockInfo;

// The slot index that names a track's instrument.
inline constexpr std::size_t INSTRUMENT_SLOT = std::numeric_limits<std::size_t>::max();

inline constexpr std::size_t kMinBlock = 16;
inline constexpr std::size_t kMaxBlock = 16384;
// Strips and buses never have more channels than this.
inline constexpr std::size_t kMaxStripChannels = 16;
// MIDI sequences whose note index a strip keeps.
inline constexpr std::size_t kNoteIndexEntries = 8;

// The meter values of one strip for the latest block.
struct StripMeter {
    std::vector<float> peaks;
    float left = 0.0f;
    float right = 0.0f;
    float gain_reduction_db = 0.0f;

    // Per channel the largest finite |sample| of the first `frames` samples
    // (0 for a shorter buffer); `peaks` takes the buffer count.
    void measure(std::span<const Buffer> bufs, std::size_t frames, float gain_reduction_db);
    // No channels, values 0; the peaks' memory is kept.
    void clear() noexcept;
};

// One occupied processor slot.
struct PluginSlot {
    std::string id;
    // The last value sent per stored parameter; NaN = never sent.
    std::vector<float> params;
    std::unique_ptr<dsp::Plugin> plugin;
    std::size_t channels = 0;
};

// A hosted processor made on the GUI thread, prepared and with its state loaded.
struct PreparedInstance {
    std::string id;
    std::unique_ptr<dsp::Plugin> instance;
    model::TrackId track;
    std::size_t slot = 0;
    std::size_t channels = 0;
};

// A hosted processor the session needs.
struct InstanceSpec {
    std::string id;
    std::optional<std::vector<std::uint8_t>> state;
    model::TrackId track;
    std::size_t slot = 0;
    std::size_t channels = 0;

    friend bool operator==(const InstanceSpec&, const InstanceSpec&) = default;
};

// One bus's buffers.
struct BusBuf {
    model::BusId id;
    Channels bufs;
    model::ChannelFormat format;
};

// The session's buses in session order, found by id through a sorted table.
struct BusSet {
    std::vector<BusBuf> list;
    std::vector<std::pair<model::BusId, std::uint32_t>> index;

    const BusBuf* find(model::BusId id) const noexcept;
    BusBuf* find(model::BusId id) noexcept;
};

// The engine's delay-compensation line: one ring per channel, `delay` long.
struct DelayLine {
    static constexpr std::size_t kMaxDelay = 1'048'576;

    Channels bufs;
    std::size_t pos = 0;
    std::size_t delay = 0;

    // Limits the delay; unchanged delay and channel count leave the line as it
    // is, else it restarts at 0 with zeroed rings. Rings only grow: a ring whose
    // capacity suffices is reused, an outgrown one goes to `outgrown` when given.
    void set(std::size_t delay, std::size_t channels, std::vector<std::shared_ptr<const void>>* outgrown = nullptr);
    // Rings of `channels` channels with room for `delay` samples, the delay
    // still 0, so a later `set` up to that delay allocates nothing.
    void reserve(std::size_t delay, std::size_t channels);
    // Delays the first `frames` samples of each buffer by `delay` samples.
    void apply(std::span<Buffer> bufs, std::size_t frames) noexcept;
};

// Pooled audio handed to a sampling instrument.
class PoolSample final : public dsp::SampleSource {
public:
    explicit PoolSample(model::SourcePool::Entry audio) : audio_(std::move(audio)) {}
    float sample_rate() const override;
    std::size_t num_channels() const override;
    std::optional<std::span<const float>> channel(std::size_t index) const override;
    std::size_t frames() const override;

private:
    model::SourcePool::Entry audio_;
};

// The engine's state for one track.
struct Strip {
    Channels bufs;
    Channels pre;
    Buffer scratch;
    std::vector<std::optional<PluginSlot>> inserts;
    std::vector<std::uint8_t> held;
    Channels clip_bufs;
    DelayLine delay;
    DelayLine pre_delay;
    DelayLine main_delay;
    Channels main_scratch;
    std::optional<PluginSlot> instrument;
    // Clip id -> chain, sorted by clip id.
    std::vector<std::pair<model::ClipId, ClipFx>> clip_fx;
    // The pooled audio last handed to the instrument, and the handle it got.
    model::SourcePool::Entry sample;
    std::shared_ptr<const PoolSample> sample_handle;
    std::uint64_t latency = 0;
    float gain_reduction_db = 0.0f;
    bool muted = false;

    // Processors strip processing took out of service (clip effects whose
    // settings vanished); the engine collects them after the block.
    std::vector<std::unique_ptr<dsp::Plugin>> dropped;
    // Session parts strip processing stopped holding (old lookup keys); the
    // engine collects them after the block, so they are not freed on the audio thread.
    std::vector<std::shared_ptr<const void>> released;

    // The playlist whose clips `clip_ends` indexes: held, so its address is
    // not reused while it keys the index.
    std::shared_ptr<const model::Playlist> indexed_playlist;
    // Per clip, the largest end of it and every clip before it.
    std::vector<std::int64_t> clip_ends;
    // The playlist's clips start in non-decreasing order.
    bool clips_sorted = false;

    // Per MIDI sequence played lately: whether its notes start in order and
    // its longest note, so a block's due notes are found by binary search.
    struct NoteIndex {
        std::shared_ptr<const midi::Sequence> sequence;
        bool sorted = false;
        std::int64_t longest = 0;
    };
    std::vector<NoteIndex> note_index;
    std::size_t note_index_next = 0;

    ClipFx* find_clip_fx(model::ClipId id) noexcept;
    std::size_t channels() const noexcept { return bufs.size(); }
};

// Channel count of a format as the engine sizes strips and buses: ambisonics
// (m + 1)^2 with m the order clamped to 1..7, at most 16.
std::size_t engine_channels(model::ChannelFormat format) noexcept;
// The main output's format: the first output path's, with no path, mono and
// ambisonics above 16 channels counting as stereo.
model::ChannelFormat main_output_format(const model::Session& session) noexcept;
// A track's strip channel count (master: the main output's; instrument: at least 2).
std::size_t strip_channels(const model::Session& session, const model::Track& track) noexcept;

// The structure fingerprint: SipHash-1-3 (keys 0) over the tracks' ids, kinds,
// formats, routes, slot ids and samples, the buses and the main output.
std::uint64_t fingerprint(const model::Session& session) noexcept;

// Source tracks in session order, then aux inputs and routing folders by
// their upstream depth (stable).
std::vector<std::size_t> processing_order(const model::Session& session);

// Makes a processor: the built-in catalogue first (prepared once at 48 kHz,
// 1024 frames, 2 channels), then the CLAP, VST3 and Audio Unit hosts; loads the
// state when given (a refusal is logged, the processor used anyway); prepares it.
std::unique_ptr<dsp::Plugin> create_instance(std::string_view id, std::optional<std::span<const std::uint8_t>> state,
                                             std::size_t max_block, std::size_t channels, float sample_rate);

// The hosted processors a session needs, for the GUI thread to make; with
// `built_in`, every processor (built-in ones carry no state).
std::vector<InstanceSpec> instance_specs(const model::Session& session, bool built_in = false);

class RenderPool;

class MixEngine {
public:
    MixEngine(std::size_t max_block, float sample_rate);
    ~MixEngine();
    MixEngine(MixEngine&&) noexcept;
    MixEngine& operator=(MixEngine&&) noexcept;

    // Synchronises when the fingerprint or the track or bus count changed.
    // The snapshot held from the shared form below is not hashed again.
    void ensure_synced(const model::Session& session);
    // The same for a shared snapshot: the very snapshot last seen is not hashed
    // again (the engine holds it, so its address is not reused). A new snapshot
    // also retires the clip-effect chains of clips that left their track.
    void ensure_synced(const std::shared_ptr<const model::Session>& snapshot);

    // Takes hosted processors made on the GUI thread; the next ensure_synced
    // synchronises. The list's storage stays with the caller (emptied, or
    // holding the engine's previous storage), so a live caller can send it
    // back to be freed off the audio thread.
    void adopt(std::vector<PreparedInstance>&& instances);
    // Audio thread; swaps and moves only. This engine, synchronised to a new
    // snapshot on the GUI thread with `prepared_only` (its unchanged slots left
    // empty), takes from `old` what playing has built up: each strip of a track
    // both know with the same channel count (delay lines, clip effects, held
    // notes, indices), the processors of slots the snapshot did not change, the
    // input buffers and the transport flags. What it does not take stays in
    // `old`, for the GUI thread to destroy.
    void take_over(MixEngine& old) noexcept;
    // GUI thread, after synchronising: sizes everything a block grows (block
    // tables, meters, hand-back lists, clip indices, pre-fader and clip copies,
    // and the delay rings for `running_latency`, the running engine's, plus
    // what the processors made for this snapshot add with their settings), so
    // that the audio thread's first blocks allocate nothing.
    void prepare_live(const model::Session& session, std::uint64_t running_latency);

    // Every slot's processor reset (instruments: all notes off first), held notes
    // and meters cleared.
    void reset();
    // Every processor the engine owns, all slots left empty.
    std::vector<std::unique_ptr<dsp::Plugin>> drain_plugins();
    // (track, slot, saved state) of every occupied slot that has one, sorted.
    std::vector<std::tuple<model::TrackId, std::size_t, std::vector<std::uint8_t>>> capture_states() const;
    // Moves the processors strips dropped during a block into `retired`
    // (destroyed at once offline).
    void collect_dropped();

    // Renders min(frames, max_block) frames from `pos` into `out` (render.cpp):
    // synchronises, processes the strips (source strips shared with other
    // threads from four on: live on the render pool, offline on oneTBB), compensates latency, routes, runs master faders, adds the click
    // and measures the meters. Buffers of `out` beyond the main mix get silence.
    void render(const model::Session& session, std::int64_t pos, std::size_t frames, dsp::Buffers out);
    // The same for a shared snapshot: the snapshot last synchronised is not hashed again.
    void render(const std::shared_ptr<const model::Session>& snapshot, std::int64_t pos, std::size_t frames,
                dsp::Buffers out);
    // Audio thread, while the transport is stopped and nothing renders: hands
    // every insert and instrument its stored parameter values (those changed
    // since last sent, read at `pos`) and lets each serve_stopped, so a change
    // made in a plug-in's editor or in the session reaches the other side
    // without playing. The engine must be synchronised to `session`.
    void serve_stopped(const model::Session& session, std::int64_t pos);
    // Offline only: renders [pos, pos + frames) into `out` block by block, the
    // same samples as calling `render` for each block in turn, and calls
    // `each_block(offset, n)` on the calling thread after every block (offset
    // from `pos`). Source strips do not read anything the mix computes, so each
    // runs a span of blocks ahead on the render pool, one job per strip and
    // span, while the calling thread mixes the span before; the mix itself
    // stays on the calling thread in `work` order.
    void render_ahead(const model::Session& session, std::int64_t pos, std::uint64_t frames, dsp::Buffers out,
                      const std::function<void(std::uint64_t, std::size_t)>& each_block);
    // Meters the processed strip of the session track at `track_index` and adds
    // it to its sends, its bus or the main mix.
    void route_strip(const model::Session& session, std::size_t track_index, std::int64_t pos, std::size_t frames);

    // DelayLine::set for this engine's lines: a live engine hands outgrown
    // rings back instead of freeing them.
    void set_delay(DelayLine& line, std::size_t delay, std::size_t channels);

    // Lookups made allocation-free by the id tables of the last synchronisation.
    Strip* strip(model::TrackId id) noexcept;
    const Strip* strip(model::TrackId id) const noexcept;
    // The strip of the session track at `index` (strips are in session order).
    Strip* strip_at(std::size_t track_index) noexcept;
    const StripMeter* meter(model::TrackId id) const noexcept;
    // The track's meter, created empty when missing.
    StripMeter& meter_mut(std::size_t track_index);
    // The first Vca track with that id, as a session track index.
    std::optional<std::size_t> vca_index(model::TrackId id) const noexcept;

    // ---- state -------------------------------------------------------------
    Channels master;
    StripMeter master_meter;
    std::vector<std::size_t> order;
    Channels input;
    std::vector<std::unique_ptr<dsp::Plugin>> retired;
    std::vector<std::shared_ptr<const void>> retired_memory;
    // Track indices of the strips being processed in the current block.
    std::vector<std::size_t> work;
    // One strip per session track, in session order.
    std::vector<Strip> strips;
    BusSet buses;
    std::vector<PreparedInstance> prepared;  // sorted by (track, slot)
    std::size_t max_block = 512;
    std::int64_t next_pos = 0;
    std::uint64_t fingerprint_value = 0;
    std::size_t track_count = 0;
    std::size_t bus_count = 0;
    std::uint64_t latency = 0;
    std::uint64_t source_latency = 0;
    float sample_rate = 48000.0f;
    model::ChannelFormat main_format = model::ChannelFormat::Stereo;
    bool stopped = false;
    bool recording = false;
    bool click_enabled = false;
    bool live = false;
    // Live only: the pool that shares a block's source strips with the
    // rendering thread; none means the process's live pool.
    RenderPool* pool = nullptr;
    // Processors, built-in ones too, come only from `prepared`: the engine the
    // player builds on the GUI thread leaves unchanged slots empty for take_over.
    bool prepared_only = false;

private:
    // A processed source strip's block as the mix reads it: the strip's own
    // buffers when processed for this block, or a copy kept from a span
    // processed ahead.
    struct SourceOut {
        Channels* bufs = nullptr;
        Channels* pre = nullptr;
        std::uint64_t latency = 0;
        float gain_reduction_db = 0.0f;
        bool muted = false;
    };
    // One source strip's block kept by render_ahead.
    struct AheadBlock {
        Channels bufs;
        Channels pre;
        std::uint64_t latency = 0;
        float gain_reduction_db = 0.0f;
        bool muted = false;
    };
    struct MeterSlot {
        bool present = false;
        StripMeter meter;
    };
    // Brings the engine to `session`: the main output, the strips matched to
    // the tracks and each brought up to its track, the prepared instances no
    // slot took, the buses.
    void sync(const model::Session& session);
    void sync_main_output(const model::Session& session);
    void match_strips(const model::Session& session);
    void sync_strip(const model::Session& session, const model::Track& track, Strip& strip);
    void size_strip_buffers(Strip& strip, std::size_t channels);
    void sync_inserts(const model::Track& track, Strip& strip, std::size_t channels);
    void sync_instrument(const model::Track& track, Strip& strip, std::size_t channels);
    void sync_sample(const model::Session& session, const model::Track& track, Strip& strip);
    void retire_unclaimed_prepared();
    void sync_buses(const model::Session& session);
    void sync_if_changed(const model::Session& session);
    std::uint64_t cached_fingerprint(const model::Session& session);
    void retire_plugin(std::unique_ptr<dsp::Plugin> p);
    void retire_slot(std::optional<PluginSlot>& slot);
    template <class T>
    void retire_memory(T&& value);
    void retire_strip(Strip&& strip);
    void prune_clip_fx(const model::Session& session);
    std::optional<PluginSlot> make_slot(model::TrackId track, std::size_t slot, const model::Insert& insert,
                                        std::size_t channels);

    // All notes off after a jump; the block's frame count.
    std::size_t start_block(std::int64_t pos, std::size_t frames);
    void render_block(const model::Session& session, std::int64_t pos, std::size_t n, dsp::Buffers out);
    // Grows the per-block tables to the session's size (render.cpp).
    void size_block_tables(const model::Session& session);
    void process_sources(const model::Session& session, std::int64_t pos, std::size_t n);
    // The source strips to process, in `order` (render.cpp).
    void gather_work(const model::Session& session);
    // Everything after the source strips (render.cpp): delay compensation,
    // routing, aux inputs and folders, master faders, click, output, meters.
    // `outs_` holds the source strips' blocks, one per entry of `work`.
    void mix_sources(const model::Session& session, std::int64_t pos, std::size_t n, dsp::Buffers out);
    void route_from(const model::Session& session, std::size_t t, std::int64_t pos, std::size_t frames,
                    const SourceOut& src);
    void run_master_faders(const model::Session& session, std::int64_t pos, std::size_t n);

    std::vector<std::pair<model::TrackId, std::uint32_t>> strip_index_;
    std::vector<std::pair<model::TrackId, std::uint32_t>> vca_index_;
    std::vector<MeterSlot> meters_;
    struct TrackDigest {
        std::shared_ptr<const model::Track> track;
        std::uint64_t digest = 0;
    };
    std::vector<TrackDigest> digests_;
    std::shared_ptr<const model::Session> snapshot_;
    // Per-block tables of the solo and VCA rules (render.cpp).
    std::unique_ptr<BlockInfo> block_info_;
    std::vector<SourceOut> outs_;
    // render_ahead's kept blocks: two spans (one mixed while the next is
    // processed) of every source strip.
    std::vector<AheadBlock> ahead_;
    bool synced_ = false;
};

}  // namespace quorvane::mix
