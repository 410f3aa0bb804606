#pragma once
// One track's channel strip for one block: its source (clips, live input,
// instrument notes or the bus feeding it), trim and phase, inserts, mute and
// solo, the pre-fader copy and the fader with its automation, trim lane and
// VCA master. Panning, sends and routing follow in the block renderer.
//
// Runs on the audio thread or a worker of the render pool; after warm-up it
// allocates and frees nothing.
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "mix/engine.h"
#include "model/session.h"
#include "model/track.h"

namespace quorvane::mix {

// The device input of the current block and the transport flags.
struct LiveInput {
    std::span<const Buffer> channels;
    bool stopped = false;
    bool recording = false;
};

// Facts about the whole session that every strip of a block needs, gathered
// in one pass per block so no strip scans all tracks.
struct BlockInfo {
    // Some active track has solo set.
    bool any_solo = false;
    // Buses a soloed track outputs or sends to, sorted.
    std::vector<model::BusId> soloed_buses;
    // Vca tracks by id (the first of an id wins): (id, track index), sorted.
    std::vector<std::pair<model::TrackId, std::uint32_t>> vcas;

    // Fills the tables; reuses their memory, so it allocates only while they grow.
    void update(const model::Session& session);
    bool bus_has_soloed_source(model::BusId bus) const noexcept;
    const model::Track* vca(const model::Session& session, model::TrackId id) const noexcept;
};

// Processes `frames` (1 .. the engine's block size) samples from `pos` into
// the strip's buffers; sets its `pre`, `latency`, `gain_reduction_db` and `muted`.
void process_strip(const model::Session& session, const model::Track& track, Strip& strip, const BusSet& buses,
                   const LiveInput& input, std::int64_t pos, std::size_t frames, const BlockInfo& block);

// Hands the insert's stored (or automated) parameter values to the slot's
// processor, only those that changed since last sent. `slot_index` 256 or
// more (the instrument's INSTRUMENT_SLOT) is not automatable.
void apply_params(PluginSlot& slot, const model::Insert& insert, const model::Track& track, std::size_t slot_index,
                  std::int64_t pos);

// The pan of one channel at `pos`: the mixer's value (0 for channel 0 and 1
// for others when the list is short), or its Pan lane's while automation reads.
float pan_at(const model::Track& track, std::size_t channel, std::int64_t pos) noexcept;

// The first device input channel a hardware input route's name selects.
using model::first_input_channel;

namespace detail {
// Makes strip processing find a block's clips and notes by walking every clip
// and note instead of through its indexes: the reference the indexed lookup
// is checked against.
void set_walk_everything(bool on) noexcept;
}  // namespace detail

}  // namespace quorvane::mix
