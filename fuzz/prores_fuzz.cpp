// Feeds arbitrary bytes to the ProRes frame decoder: picture headers, slice tables, coefficients, alpha and
// fields, at the default depth and at the 8 bits the movie asks for. Any crash, hang, leak or undefined
// behaviour is a finding; errors are the expected outcome for most inputs.
#include <cstddef>
#include <cstdint>
#include <span>

#include "video/prores/decode.h"
#include "video/prores/header.h"

namespace pr = quorvane::video::prores;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    auto header = pr::FrameHeader::parse(bytes);
    // Large frames are refused only above 16384 a side; below that their planes would make libFuzzer's
    // memory limit the finding.
    if (header && (header->width > 4096 || header->height > 4096)) return 0;
    pr::Frame frame;
    (void)pr::decode_frame_into(bytes, {}, frame);
    (void)pr::decode_frame_into(bytes, pr::DecodeOptions{8}, frame);
    return 0;
}
