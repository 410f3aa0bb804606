#pragma once
// Test helper: cuts an Annex B stream into access units the way a demuxer hands samples to the
// decoder (a new unit begins at a delimiter, parameter set or SEI after a slice, or at a slice
// whose first_mb_in_slice is 0).
#include <cstdint>
#include <vector>

#include "video/h264/bitstream.h"

namespace quorvane::video::test {

inline std::vector<std::vector<std::uint8_t>> access_units(bitstream::Bytes stream) {
    std::vector<std::vector<std::uint8_t>> units;
    std::vector<std::uint8_t> current;
    bool had_slice = false;
    static constexpr std::uint8_t kStart[4] = {0, 0, 0, 1};
    for (bitstream::Bytes nal : bitstream::annexb_nals(stream)) {
        const unsigned type = nal[0] & 0x1F;
        const bool slice = type == 1 || type == 5;
        // first_mb_in_slice is the first ue(v) of the slice; a leading 1 bit means 0.
        const bool first_slice = slice && nal.size() > 1 && (nal[1] & 0x80) != 0;
        const bool starts = (slice && first_slice && had_slice) || (!slice && had_slice && (type == 6 || type == 7 || type == 8 || type == 9));
        if (starts && !current.empty()) {
            units.push_back(std::move(current));
            current.clear();
            had_slice = false;
        }
        current.insert(current.end(), kStart, kStart + 4);
        current.insert(current.end(), nal.begin(), nal.end());
        if (slice) had_slice = true;
    }
    if (!current.empty()) units.push_back(std::move(current));
    return units;
}

}  // namespace quorvane::video::test
