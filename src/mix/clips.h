#pragma once
// Audio clips into channel buffers (gain, envelope, fades, stretch) and the
// per-clip effect chain (EQ, compressor, output gain) whose settings live in
// the session's settings store under "clip_fx.<clip id>.".
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dsp/plugin.h"
#include "model/clip.h"
#include "model/ids.h"
#include "model/session.h"
#include "model/source.h"

namespace quorvane::mix {

using Buffer = std::vector<float>;
using Channels = std::vector<Buffer>;

// Adds the clip's audio for [pos, pos + frames) into `out` (buffer = output
// channel; output k reads source channel k mod m). Always adds: callers clear.
void render_clip(const model::SourcePool& pool, const model::Clip& clip, std::int64_t pos, std::uint64_t frames,
                 std::span<Buffer> out) noexcept;

// One clip-effect setting: the name after "clip_fx.<id>." and its value.
struct ClipFxSetting {
    std::string_view name;
    float value = 0.0f;
};

// Whether the clip has effect settings to apply (some setting, no bypass
// flag): the test `clip_fx_params` makes, without building the list.
bool has_clip_fx(const model::Session& session, model::ClipId clip) noexcept;

// The clip's settings in key order; none when the store is empty, the clip
// has no setting or its bypass flag is set.
std::optional<std::vector<std::pair<std::string, float>>> clip_fx_params(const model::Session& session,
                                                                         model::ClipId clip);

// A clip's effect chain.
struct ClipFx {
    std::unique_ptr<dsp::Plugin> eq;
    std::unique_ptr<dsp::Plugin> comp;
    std::size_t channels = 0;
    float gain_db = 0.0f;
    float sample_rate = 48000.0f;

    // Brings the chain in line with the clip's settings (read in place from
    // the session): creates the processors that are needed, drops those that
    // are not, hands changed values over and sets `gain_db`. Dropped
    // processors go to `dropped` when given (a live engine frees nothing on
    // the audio thread), else they are destroyed.
    void configure(const model::Session& session, model::ClipId clip,
                   std::vector<std::unique_ptr<dsp::Plugin>>* dropped = nullptr);
    // The same from a list of settings.
    void configure(std::span<const std::pair<std::string, float>> settings,
                   std::vector<std::unique_ptr<dsp::Plugin>>* dropped = nullptr);

    // Runs EQ, compressor and gain over the first `frames` samples.
    void process(std::span<Buffer> bufs, std::size_t frames) noexcept;

    // The output gain factor: 0 at or below -144 dB, else 10^(min(dB, 200)/20).
    float gain() const noexcept;
};

// The mixed audio clips of one track over [start, end), each clip through its
// own fresh effect chain; empty when no track has that id.
Channels render_clips(const model::Session& session, model::TrackId track, std::int64_t start, std::int64_t end);

// Formats "clip_fx.<id>." into `buf` without allocating; the view into it.
std::string_view clip_fx_prefix(model::ClipId clip, std::span<char, 48> buf) noexcept;

}  // namespace quorvane::mix
