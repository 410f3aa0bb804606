// Feeds arbitrary bytes, as text, to the track preset reader. Any crash, hang,
// leak or undefined behaviour is a finding, and so is a preset that reads but
// whose written form reads back as another preset, or whose text changes when
// written a second time.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/io/track_preset.h"
#include "model/channel_format.h"
#include "model/track.h"

namespace tp = quorvane::engine::io::track_preset;
namespace model = quorvane::model;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

model::Track carrying(const tp::Preset& preset) {
    model::Track t = model::Track::make(model::TrackId{1}, "T", model::TrackKind::Instrument,
                                        model::ChannelFormat{}, model::Rgb{1, 2, 3});
    t.mixer = preset.mixer;
    t.instrument = preset.instrument;
    return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto preset = tp::from_text(text);
    if (!preset) {
        check(!preset.error().message.empty());
        return 0;
    }
    // The strip was repaired on reading: repairing again changes nothing.
    model::Mixer again = preset->mixer;
    again.sanitize();
    check(again == preset->mixer);

    const std::string written = tp::to_text(carrying(*preset));
    const auto back = tp::from_text(written);
    check(back.has_value());
    check(*back == *preset);
    check(tp::to_text(carrying(*back)) == written);
    return 0;
}
