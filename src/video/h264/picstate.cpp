#include "video/h264/picstate.h"

#include "video/h264/deblock.h"

namespace quorvane::video::h264 {

PicState::PicState(std::shared_ptr<Frame> f)
    : planes(Planes::create(16 * f->mb_width(), 16 * f->mb_height())),
      mbs(std::size_t{f->mb_width()} * f->mb_height()),
      row_done(f->mb_height(), 0),
      frame(std::move(f)) {
    mb_width = frame->mb_width();
    mb_height = frame->mb_height();
    poc = frame->poc();
}

void PicState::reset(std::shared_ptr<Frame> f) {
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
    const std::uint32_t r = addr / mb_width;
    if (r >= mb_height) return;
    ++row_done[r];
    if (row_done[r] >= mb_width && r == rows_complete) {
        while (rows_complete < mb_height && row_done[rows_complete] >= mb_width) ++rows_complete;
        flush_rows(false);
    }
}

void PicState::flush_rows(bool final) {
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
    const std::uint32_t publish_target = final ? mb_height : (rows_deblocked == 0 ? 0 : rows_deblocked - 1);
    const RefIdMap map{this, &ref_id_of};
    while (rows_published < publish_target) {
        frame->publish(rows_published, Frame::make_row(planes, rows_published, mbs, map));
        ++rows_published;
    }
}

}  // namespace quorvane::video::h264
