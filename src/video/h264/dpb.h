#pragma once
// The decoded picture buffer: reference marking (sliding window and memory management control
// operations), reference list construction and output by bumping, for frames.
#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "video/h264/error.h"
#include "video/h264/picture.h"
#include "video/h264/slice.h"

namespace quorvane::video::h264 {

// The per-picture output description (made by the picture pipeline from the SPS).
struct OutputMeta {
    std::uint32_t crop_x = 0;
    std::uint32_t crop_y = 0;
    std::uint32_t crop_width = 0;
    std::uint32_t crop_height = 0;
    std::uint64_t tag = 0;
    std::uint16_t sar_width = 0;
    std::uint16_t sar_height = 0;
    std::uint8_t colour_primaries = 2;
    std::uint8_t transfer_characteristics = 2;
    std::uint8_t matrix_coefficients = 2;
    std::uint8_t keyframe = 0;
    std::uint8_t video_full_range_flag = 0;
};

enum Marking : std::uint8_t { kUnused = 0, kShortTerm = 1, kLongTerm = 2 };

struct DpbEntry {
    std::shared_ptr<Frame> frame;
    std::shared_ptr<const OutputMeta> meta;
    std::int32_t poc = 0;
    std::uint32_t frame_num = 0;
    std::uint32_t long_term_frame_idx = 0;  // LongTermPicNum for frames
    std::uint8_t marking = kUnused;
    bool waiting_for_output = false;
    bool gap = false;  // made up for a frame_num gap; never output
};

struct Output {
    std::shared_ptr<Frame> frame;
    std::shared_ptr<const OutputMeta> meta;
    std::int32_t poc = 0;
};

using RefLists = std::array<std::vector<RefPic>, 2>;

// What the marking operations decided for the current picture.
struct MarkingResult {
    bool mmco5 = false;                           // operation 5 was executed
    std::optional<std::uint32_t> long_term_idx;   // operation 6: store the current picture long-term
};

class Dpb {
public:
    std::vector<DpbEntry> entries;                  // insertion order (ties go to the earlier entry)
    std::optional<std::uint32_t> max_long_term_frame_idx;  // none: no long-term index allowed
    std::uint32_t max_frames = 16;
    std::uint32_t max_reorder = 16;

    // Outputs the waiting entry with the smallest POC (earliest on ties), then prunes.
    bool bump(std::vector<Output>& out);
    // Outputs every waiting entry in order, then prunes.
    void bump_all(std::vector<Output>& out);
    // Stores a decoded picture whose entry `e` holds its frame, meta, POC and
    // frame_num: marks it by its slice header (IDR, sliding window or memory
    // management operations), bumps to make room and to keep the reorder
    // depth. A non-reference picture that would be output next anyway goes
    // straight to `out` without being stored.
    void store_picture(DpbEntry e, const SliceHeader& h, const Sps& sps, std::vector<Output>& out);
    // Drops entries that are neither referenced nor waiting for output.
    void prune();
    std::size_t waiting_count() const noexcept;
    std::size_t reference_count() const noexcept;

    void sliding_window(std::uint32_t frame_num, std::uint32_t max_frame_num, std::uint32_t max_num_ref_frames);

    // Fills a frame_num gap: for each missing frame number from `first_unused` up to, not including,
    // `frame_num` (modulo `max_frame_num`, at most `max_frame_num` of them) runs the sliding window
    // and appends a short-term gap entry. Entries appended here carry no frame yet; the window evicts
    // most of a long gap again, so the caller builds frames only for the gap entries that remain.
    // Returns how many frame numbers the gap spanned.
    std::uint32_t fill_frame_num_gap(std::uint32_t first_unused, std::uint32_t frame_num, std::uint32_t max_frame_num,
                                     std::uint32_t max_num_ref_frames);

    // Executes the memory management control operations of the current picture (CurrPicNum =
    // `curr_frame_num`), then prunes.
    MarkingResult apply_mmcos(std::span<const Mmco> mmcos, std::uint32_t curr_frame_num,
                              std::uint32_t max_frame_num);

    // Initial lists and modification for the slice; fills every slot it can.
    static std::expected<RefLists, Error> build_ref_lists(std::span<const DpbEntry> entries,
                                                          const SliceHeader& header, std::int32_t current_poc,
                                                          std::uint32_t max_frame_num);
};

}  // namespace quorvane::video::h264
