/*
 * Carries one picture from decoded macroblocks to readable rows: mb_finished counts completions,
 * flush_rows deblocks and publishes whatever the row counters allow, and release_frame passes the
 * sample planes to the Frame whose rows point into them. Until the final flush the counters keep
 * rows_published <= rows_deblocked <= rows_complete. That final flush has to come before
 * release_frame or reset, which let go of the frame and leave its remaining rows unpublished.
 */
#include "video/h264/picstate.h"

#include <algorithm>
#include <cstring>

#include "video/h264/deblock.h"

namespace quorvane::video::h264 {

// planes, mbs and row_done are declared before frame, so they read the size from f before
// std::move empties it.
PicState::PicState(std::shared_ptr<Frame> f)
    : planes(Planes::create(16 * f->mb_width(), 16 * f->mb_height())),
      mbs(std::size_t{f->mb_width()} * f->mb_height()),
      row_done(f->mb_height(), 0),
      frame(std::move(f)) {
    mb_width = frame->mb_width();
    mb_height = frame->mb_height();
    poc = frame->poc();
    finished_.assign(mbs.size(), 0);
}

PicState::~PicState() { release_frame(); }

void PicState::release_frame() {
    if (!frame) return;
    if (!planes.y.empty()) {
        const std::uint32_t w = planes.width, h = planes.height;
        frame->keep_planes(std::move(planes), plane_pool);
        planes = Planes{};
        planes.width = w;
        planes.height = h;
        planes.chroma_width = w / 2;
    }
    // The frame is kept as the concealment source for the next picture. This assignment also drops
    // the older one, which may return its planes to the pool in time for reset to take them.
    previous_ = std::move(frame);
    frame.reset();
}

void PicState::reset(std::shared_ptr<Frame> f) {
    release_frame();
    if (planes.y.empty()) {
        const std::uint32_t w = 16 * mb_width, h = 16 * mb_height;
        std::optional<Planes> spare = plane_pool ? plane_pool->take(w, h) : std::nullopt;
        // Pooled planes still hold an earlier picture's samples, so each macroblock has to be
        // decoded or concealed before its row is published.
        planes = spare ? std::move(*spare) : Planes::create(w, h);
    }
    std::fill(finished_.begin(), finished_.end(), std::uint8_t{0});
    for (MbState& m : mbs) m.slice = kNotDecoded;
    slices.clear();
    frame = std::move(f);
    poc = frame->poc();
    decoded = 0;
    rows_complete = 0;
    rows_deblocked = 0;
    rows_published = 0;
    std::fill(row_done.begin(), row_done.end(), std::uint16_t{0});
    skip_deblock = false;
}

namespace {

std::int32_t ref_id_of(const void* context, const MbState& mb, int list, int ref_idx) {
    const auto* pic = static_cast<const PicState*>(context);
    if (mb.slice >= pic->slices.size() || ref_idx < 0) return -1;
    const auto& ids = list == 0 ? pic->slices[mb.slice].ids0 : pic->slices[mb.slice].ids1;
    if (static_cast<std::size_t>(ref_idx) >= ids.size()) return -1;
    return static_cast<std::int32_t>(ids[static_cast<std::size_t>(ref_idx)]);
}

}  // namespace

void PicState::mb_finished(std::uint32_t addr) {
    ++decoded;
    if (addr < finished_.size()) finished_[addr] = 1;
    const std::uint32_t r = addr / mb_width;
    if (r >= mb_height) return;
    ++row_done[r];
    // Rows can finish out of order, but only the first incomplete one moves the counter. With row
    // 0 counted and row 2 full, finishing row 1 takes rows_complete from 1 to 3; flush_rows then
    // deblocks up to row 1 and publishes row 0.
    if (row_done[r] >= mb_width && r == rows_complete) {
        while (rows_complete < mb_height && row_done[rows_complete] >= mb_width) ++rows_complete;
        flush_rows(false);
    }
}

void PicState::conceal_unfinished() {
    if (planes.y.empty() || std::find(finished_.begin(), finished_.end(), 0) == finished_.end()) return;
    const Planes* from = previous_ ? &previous_->kept_planes() : nullptr;
    if (from && (from->width != planes.width || from->height != planes.height || from->y.size() != planes.y.size() ||
                 from->cb.size() != planes.cb.size() || from->cr.size() != planes.cr.size()))
        from = nullptr;
    // Published rows are never written again.
    for (std::uint32_t addr = rows_published * mb_width; addr < finished_.size(); ++addr) {
        if (finished_[addr]) continue;
        finished_[addr] = 1;
        const std::size_t mx = addr % mb_width, my = addr / mb_width;
        for (std::size_t l = 0; l < 16; ++l) {
            // With mb_width 5, address 13 gives mx 3 and my 2, so its first luma sample is at 32 *
            // 80 + 48 = 2608.
            const std::size_t at = (16 * my + l) * planes.width + 16 * mx;
            if (from) std::memcpy(planes.y.data() + at, from->y.data() + at, 16);
            else std::memset(planes.y.data() + at, 0, 16);
        }
        for (std::size_t l = 0; l < 8; ++l) {
            const std::size_t at = (8 * my + l) * planes.chroma_width + 8 * mx;
            if (from) {
                std::memcpy(planes.cb.data() + at, from->cb.data() + at, 8);
                std::memcpy(planes.cr.data() + at, from->cr.data() + at, 8);
            } else {
                std::memset(planes.cb.data() + at, 128, 8);
                std::memset(planes.cr.data() + at, 128, 8);
            }
        }
    }
}

void PicState::flush_rows(bool final) {
    if (final) conceal_unfinished();
    // The newest complete row waits, because intra prediction in the row below reads its samples
    // before deblocking.
    const std::uint32_t deblock_target = final ? mb_height : (rows_complete == 0 ? 0 : rows_complete - 1);
    if (skip_deblock) {
        if (rows_deblocked < deblock_target) rows_deblocked = deblock_target;
    } else {
        while (rows_deblocked < deblock_target) {
            for (std::uint32_t x = 0; x < mb_width; ++x)
                deblock::deblock_mb(*this, rows_deblocked * mb_width + x, mb_width);
            ++rows_deblocked;
        }
    }
    // Deblocking a row also filters across its top edge and changes the last lines of the row
    // above, so a row has to wait until the next one is deblocked.
    const std::uint32_t publish_target = final ? mb_height : (rows_deblocked == 0 ? 0 : rows_deblocked - 1);
    const RefIdMap map{this, &ref_id_of};
    while (rows_published < publish_target) {
        frame->publish(rows_published, Frame::view_row(planes, rows_published, mbs, map));
        ++rows_published;
    }
}

}  // namespace quorvane::video::h264
