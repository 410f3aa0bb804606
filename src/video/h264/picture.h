#pragma once
// Storage of decoded pictures. A picture under decoding writes into plain Planes; each finished
// macroblock row is published into its Frame as an immutable FrameRow, which holds one write-once
// cell per row. Later pictures, direct-mode lookups and output cropping read rows through
// Frame::row only. A row of the decoder's own pictures reads its samples straight from the
// planes it was decoded in (the frame keeps them once the picture is done), so publishing copies
// no samples; nothing writes to the lines of a row after it is published.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "video/h264/types.h"

namespace quorvane::video::h264 {

struct Planes {
    std::vector<std::uint8_t> y;   // width x height, stride = width
    std::vector<std::uint8_t> cb;  // (width / 2) x (height / 2), stride = chroma_width
    std::vector<std::uint8_t> cr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t chroma_width = 0;

    // Luma 0, chroma 128.
    static Planes create(std::uint32_t width, std::uint32_t height);
};

// Planes of frames that are gone, handed to the next pictures of the same size: a picture's
// planes are then neither allocated nor cleared anew.
class PlanePool {
public:
    // Planes of this size with any content, or nothing.
    std::optional<Planes> take(std::uint32_t width, std::uint32_t height);
    void give(Planes planes);

private:
    static constexpr std::size_t kSpare = 3;
    std::mutex mutex_;
    std::vector<Planes> spare_;
};

// One macroblock row of W macroblocks: pixels and motion, a self-contained copy.
struct FrameRow {
    std::vector<std::uint8_t> y;                  // 16 lines of 16 * W bytes
    std::vector<std::uint8_t> cb;                 // 8 lines of 8 * W bytes
    std::vector<std::uint8_t> cr;
    // Where readers find the samples, in the layout above: the vectors above, or the frame's
    // planes when the vectors are empty. Set when the row is published.
    const std::uint8_t* y_at = nullptr;
    const std::uint8_t* cb_at = nullptr;
    const std::uint8_t* cr_at = nullptr;
    std::array<std::vector<std::uint32_t>, 2> mv;       // 16 packed vectors per macroblock
    std::array<std::vector<std::int8_t>, 2> ref_idx;    // 4 per macroblock, -1 none
    std::array<std::vector<std::int32_t>, 2> ref_id;    // 4 per macroblock, -1 none
    std::vector<std::uint8_t> intra;                    // 1 per macroblock

    // Luma and chroma 128, no motion, no references, every macroblock intra.
    static FrameRow grey(std::uint32_t mb_width);
};

// Gives the identity of the picture that `ref_idx` of `list` denotes in the slice of `mb`
// (-1 when it denotes none).
struct RefIdMap {
    const void* context = nullptr;
    std::int32_t (*fn)(const void* context, const MbState& mb, int list, int ref_idx) = nullptr;

    std::int32_t operator()(const MbState& mb, int list, int ref_idx) const {
        return fn ? fn(context, mb, list, ref_idx) : -1;
    }
    // Answers -1 for everything: concealed and made-up (frame_num gap) pictures.
    static RefIdMap none() noexcept { return {}; }
};

struct CroppedPlanes {
    std::vector<std::uint8_t> y;
    std::vector<std::uint8_t> cb;
    std::vector<std::uint8_t> cr;
};

class Frame {
public:
    // One empty row cell per macroblock row.
    static std::shared_ptr<Frame> create(std::uint32_t mb_width, std::uint32_t mb_height, std::uint32_t id,
                                         std::int32_t poc);
    ~Frame();
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;

    // Copies macroblock row `row` out of `planes`; `states` holds the whole picture's MbStates in
    // raster order.
    static FrameRow make_row(const Planes& planes, std::uint32_t row, std::span<const MbState> states,
                             RefIdMap map);
    // The same row without a copy of its samples: it reads them from `planes`, which must stay
    // where they are until the frame is given them with keep_planes.
    static FrameRow view_row(const Planes& planes, std::uint32_t row, std::span<const MbState> states,
                             RefIdMap map);
    // Takes over the planes that rows made by view_row read; they go to `pool` with the frame.
    void keep_planes(Planes planes, std::shared_ptr<PlanePool> pool);
    // The planes given with keep_planes (empty planes before that).
    const Planes& kept_planes() const noexcept { return planes_; }
    // The kept planes when every row is published and reads them, so a reader may address any
    // line of the picture in them directly; else null.
    const Planes* whole_planes() const noexcept { return whole_ ? &planes_ : nullptr; }

    // Fills the row's cell; a cell that is already filled keeps its first content.
    void publish(std::uint32_t row, FrameRow content);
    // The row's content; an empty cell is first filled with a grey row, which then stays.
    const FrameRow& row(std::uint32_t row) const {
        if (row < mb_height_)
            if (const FrameRow* r = rows_[row].load(std::memory_order_acquire)) return *r;
        return row_or_grey(row);
    }
    bool is_published(std::uint32_t row) const noexcept;
    // The row's content when it has been published, else null; never fills the cell.
    const FrameRow* published(std::uint32_t row) const noexcept {
        return row < mb_height_ ? rows_[row].load(std::memory_order_acquire) : nullptr;
    }

    // Rectangle x, y, w, h in luma samples; chroma is (w - w / 2) x (h - h / 2) from (x / 2, y / 2).
    CroppedPlanes copy_cropped(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) const;

    std::uint32_t mb_width() const noexcept { return mb_width_; }
    std::uint32_t mb_height() const noexcept { return mb_height_; }
    std::uint32_t luma_width() const noexcept { return 16 * mb_width_; }
    std::uint32_t luma_height() const noexcept { return 16 * mb_height_; }
    std::uint32_t chroma_width() const noexcept { return 8 * mb_width_; }
    std::uint32_t chroma_height() const noexcept { return 8 * mb_height_; }
    std::uint32_t id() const noexcept { return id_; }
    std::int32_t poc() const noexcept { return poc_; }

private:
    const FrameRow& row_or_grey(std::uint32_t row) const;

    Frame(std::uint32_t mb_width, std::uint32_t mb_height, std::uint32_t id, std::int32_t poc);

    std::unique_ptr<std::atomic<const FrameRow*>[]> rows_;
    Planes planes_;
    std::shared_ptr<PlanePool> pool_;
    bool whole_ = false;
    std::uint32_t mb_width_;
    std::uint32_t mb_height_;
    std::uint32_t id_;
    std::int32_t poc_;
};

// Reference list element.
struct RefPic {
    std::shared_ptr<const Frame> frame;
    bool long_term = false;
};

// The decoder's cropped output picture.
struct Picture {
    std::vector<std::uint8_t> y;
    std::vector<std::uint8_t> cb;
    std::vector<std::uint8_t> cr;
    std::uint32_t luma_stride = 0;
    std::uint32_t chroma_stride = 0;
    std::uint64_t tag = 0;
    std::uint8_t video_full_range_flag = 0;
    std::uint8_t colour_primaries = 2;
    std::uint8_t transfer_characteristics = 2;
    std::uint8_t matrix_coefficients = 2;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t chroma_width = 0;
    std::uint32_t chroma_height = 0;
    std::int32_t poc = 0;
    std::uint16_t sar_width = 0;
    std::uint16_t sar_height = 0;
    std::uint8_t keyframe = 0;
};

}  // namespace quorvane::video::h264
