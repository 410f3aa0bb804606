// Feeds arbitrary bytes to the movie demuxer, the movie summary and the
// ProRes frame header parser. Any crash, hang, leak or undefined behaviour is
// a finding; errors are the expected outcome for most inputs.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "video/isobmff/codec.h"
#include "video/isobmff/demux.h"
#include "video/movie.h"
#include "video/prores/header.h"

namespace iso = quorvane::video::isobmff;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto source = std::make_shared<iso::MemorySource>(std::vector<std::uint8_t>(data, data + size));

    if (auto movie = quorvane::video::Movie::open_source(source)) {
        (void)movie->info().to_json();
        const auto& track = movie->track();
        for (std::size_t i = 0; i < track.samples.size() && i < 4; ++i) {
            (void)movie->read(i);
            (void)track.sync_sample_before(i);
        }
        (void)movie->index_at(movie->duration() / 2);
    }

    // The raw demuxer too, so files without a usable video track are walked
    // through every track's samples.
    if (auto file = iso::open(*source)) {
        for (std::size_t t = 0; t < file->tracks.size(); ++t)
            for (std::size_t s = 0; s < file->tracks[t].samples.size() && s < 2; ++s) (void)file->read_sample(*source, t, s);
    }

    // Sample entries on their own: the first 4 bytes choose the format.
    if (size >= 5) {
        const iso::FourCc handlers[] = {"vide", "soun", "tmcd", "text"};
        (void)iso::parse_sample_entry(iso::FourCc::from_bytes(data), iso::Bytes(data + 4, size - 4), handlers[data[4] & 3],
                                      (data[4] & 4) != 0);
    }

    (void)quorvane::video::prores::FrameHeader::parse(std::span<const std::uint8_t>(data, size));
    return 0;
}
