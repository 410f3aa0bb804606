// Feeds arbitrary bytes as a whole Annex B stream to the H.264 decoder: parameter sets, slice
// admission, CAVLC and CABAC macroblock layers, intra and inter prediction (motion vectors, direct modes,
// weights, reference windows), transforms, deblocking, picture storage and output. Any crash,
// hang, leak or undefined behaviour is a finding; errors are the expected outcome for most inputs.
// Inputs whose sequence parameter sets ask for pictures larger than 1920x1088 are skipped, so
// that memory for legitimately large pictures is not the finding.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "video/h264/bitstream.h"
#include "video/h264/decoder.h"
#include "video/h264/params.h"

namespace bs = quorvane::video::bitstream;
namespace h = quorvane::video::h264;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> stream(data, size);
    for (bs::Bytes nal : bs::annexb_nals(stream)) {
        if (nal.empty() || (nal[0] & 0x1F) != 7) continue;
        const auto sps = h::Sps::parse(bs::unescape_rbsp(nal.subspan(1)));
        if (sps && std::uint64_t{sps->pic_width_in_mbs} * sps->pic_height_in_map_units * 256 > 1920u * 1088u) return 0;
    }
    h::Decoder decoder = h::Decoder::with_threads(1);
    // The first byte picks the loop filter setting, so both paths are explored.
    decoder.set_skip_deblock(size > 0 && (data[0] & 1) != 0);
    (void)decoder.decode(stream, 1);
    (void)decoder.flush();
    return 0;
}
