/*
 * Puts the offline render functions of quorvane::mix behind the engine's MixRenderer interface, so
 * a caller needs just the shared pointer from make_renderer_service. The overrides forward to the
 * free function of the same name and return its result untouched. No state is kept between calls.
 */
#include "mix/renderer_service.h"

#include "mix/clips.h"
#include "mix/offline.h"
#include "mix/routing.h"
#include "model/channel_format.h"

namespace quorvane::mix {

namespace {

// Stateless: every render builds what it needs from the snapshot it is given.
class RendererService final : public engine::MixRenderer {
public:
    engine::RenderedAudio render_range(const model::Session& session, std::int64_t start, std::int64_t end,
                                       std::size_t block_frames) override {
        // The mix:: qualifier is needed: inside the class the bare name finds this member first,
        // and the call would recurse without end.
        return mix::render_range(session, start, end, block_frames);
    }
    engine::RenderedAudio render_bus(const model::Session& session, model::BusId bus, std::int64_t start,
                                     std::int64_t end, std::size_t block_frames) override {
        return mix::render_bus(session, bus, start, end, block_frames);
    }
    engine::RenderedAudio render_clips(const model::Session& session, model::TrackId track, std::int64_t start,
                                       std::int64_t end) override {
        return mix::render_clips(session, track, start, end);
    }
    engine::RenderedAudio render_track_pre_fader(const model::Session& session, model::TrackId track,
                                                 std::int64_t start, std::int64_t end) override {
        return mix::render_track_pre_fader(session, track, start, end);
    }
    engine::RenderedAudio fold_down_stereo(const engine::RenderedAudio& audio,
                                           const model::ChannelFormat& format) override {
        // The free function takes the format first, so the two arguments change places here.
        return mix::fold_down_stereo(format, audio);
    }
};

}  // namespace

std::shared_ptr<engine::MixRenderer> make_renderer_service() { return std::make_shared<RendererService>(); }

}  // namespace quorvane::mix
