#pragma once
// The state of one picture under decoding: working planes, one MbState per macroblock, the
// picture's slices and the row counters that decide when a macroblock row is deblocked and
// published into the picture's Frame.
#include <cstdint>
#include <memory>
#include <vector>

#include "video/h264/picture.h"
#include "video/h264/types.h"

namespace quorvane::video::h264 {

struct SliceInfo {
    std::vector<std::uint32_t> ids0;  // picture id of each entry of reference list 0
    std::vector<std::uint32_t> ids1;
    std::uint32_t deblock_idc = 0;
    std::int32_t offset_a = 0;  // FilterOffsetA
    std::int32_t offset_b = 0;
};

class PicState {
public:
    // Fresh planes (luma 0, chroma 128) and macroblock records for `frame`.
    explicit PicState(std::shared_ptr<Frame> frame);
    // Hands the planes to the frame, whose published rows read them.
    ~PicState();
    PicState(const PicState&) = delete;
    PicState& operator=(const PicState&) = delete;
    // Ready for a new picture of the same size, after release_frame. Macroblocks the new picture
    // does not finish show the previous picture's samples.
    void reset(std::shared_ptr<Frame> frame);
    // Deblocks and publishes the rows that are ready; `final` does every remaining row.
    void flush_rows(bool final);
    // Gives the planes to the frame (its rows view them) and lets go of it; the next picture
    // gets planes from `plane_pool`, or new ones.
    void release_frame();

    Planes planes;
    std::vector<MbState> mbs;
    std::vector<SliceInfo> slices;
    std::vector<std::uint16_t> row_done;
    std::shared_ptr<Frame> frame;
    std::shared_ptr<PlanePool> plane_pool;
    std::uint32_t mb_width = 0;
    std::uint32_t mb_height = 0;
    std::uint32_t decoded = 0;
    std::uint32_t rows_complete = 0;
    std::uint32_t rows_deblocked = 0;
    std::uint32_t rows_published = 0;
    std::int32_t poc = 0;
    bool skip_deblock = false;

    // The completion step after a macroblock: counts it and flushes when a row run completes.
    void mb_finished(std::uint32_t addr);

private:
    // Macroblocks never finished (missing slices, a slice that failed midway) take the previous
    // picture's samples, or luma 0 and chroma 128 when there is none.
    void conceal_unfinished();

    std::vector<std::uint8_t> finished_;        // 1 per macroblock finished in this picture
    std::shared_ptr<const Frame> previous_;     // the last picture decoded in these planes' place
};

}  // namespace quorvane::video::h264
