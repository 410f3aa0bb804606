/*
 * Turns H.264 samples into cropped output pictures. A sample is split into NAL units; parameter
 * sets are stored by id, while slices collect in pending_ until a new picture, an end unit or the
 * end of the sample submits them. Submitting decodes all slices of the picture, then stores it in
 * dpb_, and pictures leaving dpb_ queue in output_ until release copies them out. Reference lists
 * are built as each slice arrives, so the previous picture must be submitted and any frame_num gap
 * filled first. The last pictures come out only through flush.
 */
#include "video/h264/decoder.h"

#include <algorithm>
#include <cstring>
#include <new>

#include <fmt/format.h>

#include "base/try.h"
#include "video/h264/cavlc.h"
#include "video/h264/slicedec.h"

namespace quorvane::video::h264 {

namespace {

// Upper bound on idle PicState objects kept for reuse; submit_pending frees a finished state when
// the pool is already full.
constexpr std::size_t kPoolSize = 4;

// Without frame_mbs_only_flag a map unit covers two macroblock rows of the frame, so 34 units give
// 68 rows.
std::uint32_t frame_height_mbs(const Sps& sps) {
    return sps.pic_height_in_map_units * (sps.frame_mbs_only_flag ? 1u : 2u);
}

// Bounds how many pictures the DPB may hold back for reordering. A limit sent in the VUI wins but
// is capped at the DPB size, since no more frames than that can be waiting.
std::uint32_t max_reorder_for(const Sps& sps) {
    const std::uint32_t dpb = sps.max_dpb_frames();
    if (sps.vui && sps.vui->bitstream_restriction)
        return std::min(dpb, sps.vui->bitstream_restriction->max_num_reorder_frames);
    // With no VUI limit, these profiles with flag bit 0x10 set count as intra only: decoding order
    // is then output order and the limit is 0. Other streams get the whole DPB, which delays
    // output but cannot misorder it.
    const bool intra_profile = sps.profile_idc == 44 || sps.profile_idc == 86 || sps.profile_idc == 100 ||
                               sps.profile_idc == 110 || sps.profile_idc == 122 || sps.profile_idc == 244;
    return intra_profile && (sps.constraint_flags & 0x10) ? 0 : dpb;
}

// A made-up picture for a missing frame_num: a copy of `source` when it has this size, else grey.
std::shared_ptr<Frame> gap_frame(std::uint32_t mb_width, std::uint32_t mb_height, std::uint32_t id,
                                 const Frame* source) {
    auto frame = Frame::create(mb_width, mb_height, id, 0);
    Planes planes;
    if (source && source->mb_width() == mb_width && source->mb_height() == mb_height) {
        // The full frame is copied, not shared, and the copied planes are then moved into
        // `planes`, so the made-up picture stays intact when `source` is dropped.
        CroppedPlanes c = source->copy_cropped(0, 0, source->luma_width(), source->luma_height());
        planes.width = 16 * mb_width;
        planes.height = 16 * mb_height;
        planes.chroma_width = 8 * mb_width;
        planes.y = std::move(c.y);
        planes.cb = std::move(c.cb);
        planes.cr = std::move(c.cr);
    } else {
        planes = Planes::create(16 * mb_width, 16 * mb_height);
        std::fill(planes.y.begin(), planes.y.end(), std::uint8_t{128});
    }
    // The rows carry default macroblock states and no reference ids, as nothing was decoded for
    // them. Each row is published at once, so release sees the frame as complete.
    const std::vector<MbState> states(std::size_t{mb_width} * mb_height);
    for (std::uint32_t row = 0; row < mb_height; ++row)
        frame->publish(row, Frame::make_row(planes, row, states, RefIdMap::none()));
    return frame;
}

}  // namespace

// Collects what to_picture needs later, so a picture keeps the crop and colour data of its own SPS
// even when another SPS is active by the time it is output.
OutputMeta output_meta(const Sps& sps, std::uint64_t tag, bool keyframe) {
    OutputMeta m;
    const std::uint32_t w = 16 * sps.pic_width_in_mbs;
    const std::uint32_t h = 16 * frame_height_mbs(sps);
    m.crop_width = w;
    m.crop_height = h;
    if (sps.frame_cropping_flag) {
        const bool subsampled = !sps.separate_colour_plane_flag && (sps.chroma_format_idc == 1 || sps.chroma_format_idc == 2);
        const std::uint32_t unit_x = subsampled ? 2 : 1;
        // Crop offsets count chroma rows, doubled again when frames may be coded as fields. For
        // 4:2:0 with frame_mbs_only_flag set, 68 macroblock rows make 1088 lines and a bottom
        // offset of 4 removes 2 * 4 = 8, leaving 1080.
        const std::uint32_t unit_y =
            (!sps.separate_colour_plane_flag && sps.chroma_format_idc == 1 ? 2u : 1u) * (sps.frame_mbs_only_flag ? 1u : 2u);
        m.crop_x = unit_x * sps.frame_crop_left_offset;
        m.crop_y = unit_y * sps.frame_crop_top_offset;
        // The sums are made in 64 bits so that large offsets cannot wrap round to a small crop. A
        // crop as large as the picture or larger gives size 0 instead of an underflow.
        const std::uint64_t cw = std::uint64_t{unit_x} * (std::uint64_t{sps.frame_crop_left_offset} + sps.frame_crop_right_offset);
        const std::uint64_t ch = std::uint64_t{unit_y} * (std::uint64_t{sps.frame_crop_top_offset} + sps.frame_crop_bottom_offset);
        m.crop_width = cw < w ? static_cast<std::uint32_t>(w - cw) : 0;
        m.crop_height = ch < h ? static_cast<std::uint32_t>(h - ch) : 0;
    }
    m.tag = tag;
    if (sps.vui) {
        m.sar_width = sps.vui->sar_width;
        m.sar_height = sps.vui->sar_height;
        m.colour_primaries = sps.vui->colour_primaries;
        m.transfer_characteristics = sps.vui->transfer_characteristics;
        m.matrix_coefficients = sps.vui->matrix_coefficients;
        m.video_full_range_flag = sps.vui->video_full_range_flag ? 1 : 0;
    }
    m.keyframe = keyframe ? 1 : 0;
    return m;
}

// Compares the header of the picture being collected with that of the next slice. For nal_ref_idc
// only zero against non-zero counts, so values 1 and 2 may share a picture. POC types other than 0
// and 1 have no further field to compare.
bool is_new_picture(const SliceHeader& a, const SliceHeader& b, std::uint32_t poc_type) {
    if (a.frame_num != b.frame_num || a.pic_parameter_set_id != b.pic_parameter_set_id ||
        a.field_pic_flag != b.field_pic_flag || a.bottom_field_flag != b.bottom_field_flag ||
        (a.nal_ref_idc == 0) != (b.nal_ref_idc == 0) || a.idr != b.idr)
        return true;
    // Two IDR pictures in a row can agree in frame_num and all the fields above; idr_pic_id is
    // what tells them apart.
    if (a.idr && b.idr && a.idr_pic_id != b.idr_pic_id) return true;
    if (poc_type == 0)
        return a.pic_order_cnt_lsb != b.pic_order_cnt_lsb || a.delta_pic_order_cnt_bottom != b.delta_pic_order_cnt_bottom;
    if (poc_type == 1) return a.delta_pic_order_cnt != b.delta_pic_order_cnt;
    return false;
}

// No thread is started here: the count only sets how long release may wait for unfinished
// pictures. Zero counts as one, so 0 or 1 gives a slack of 3 and 4 gives 6.
Decoder Decoder::with_threads(unsigned threads) {
    (void)cavlc::tables();
    Decoder d;
    d.reorder_slack_ = std::max(threads, 1u) + 2;
    return d;
}

std::expected<Decoder, Error> Decoder::from_avcc(std::span<const std::uint8_t> avcc) {
    Decoder d = with_threads(1);
    if (auto ok = d.configure_avcc(avcc); !ok) return std::unexpected(ok.error());
    return d;
}

std::expected<void, Error> Decoder::configure_avcc(std::span<const std::uint8_t> b) {
    try {
        return read_avcc(b);
    } catch (const std::bad_alloc&) {
        return invalid("internal error while decoding a picture");
    }
}

std::expected<void, Error> Decoder::read_avcc(std::span<const std::uint8_t> b) {
    if (b.size() < 7) return invalid("avcC too short");
    if (b[0] != 1) return invalid(fmt::format("unsupported avcC version {}", b[0]));
    // Gives 1 to 4 bytes per length prefix. Once this is set, decode reads samples as
    // length-prefixed units; while it is empty, samples are read as Annex B.
    length_size_ = (b[4] & 3u) + 1;
    std::size_t at = 6;
    // Reads `count` units, each behind a 16-bit big-endian length (00 19 means 25 bytes), and
    // advances `at`, which both calls share. Both the length field and the body are checked
    // against the end before use. Units go through handle_nal, so an SPS is already stored when a
    // PPS that refers to it is parsed.
    auto read_units = [&](unsigned count) -> std::expected<void, Error> {
        for (unsigned i = 0; i < count; ++i) {
            if (at + 2 > b.size()) return invalid("avcC truncated");
            const std::size_t len = (std::size_t{b[at]} << 8) | b[at + 1];
            at += 2;
            if (at + len > b.size()) return invalid("avcC truncated");
            if (auto ok = handle_nal(b.subspan(at, len), 0); !ok) return ok;
            at += len;
        }
        return {};
    };
    if (auto ok = read_units(b[5] & 0x1Fu); !ok) return ok;
    // The second count sits right after the last unit of the first group, so its position is known
    // only now and must be checked separately.
    if (at >= b.size()) return invalid("avcC truncated");
    const unsigned pps_count = b[at++];
    return read_units(pps_count);
}

std::expected<std::vector<Picture>, Error> Decoder::decode(std::span<const std::uint8_t> sample, std::uint64_t tag) {
    try {
        if (length_size_) {
            if (auto ok = bitstream::length_prefixed_nals(sample, *length_size_, nals_); !ok)
                return bit_error(ok.error());
        } else {
            bitstream::annexb_nals(sample, nals_);
        }
        std::optional<Error> unit_error;
        for (bitstream::Bytes unit : nals_) {
            if (auto ok = handle_nal(unit, tag); !ok) {
                unit_error = ok.error();
                break;
            }
        }
        // Runs even after a bad unit, so the slices gathered before it still become a picture and
        // the next sample starts with nothing pending.
        submit_pending();
        // The stored error is taken out even when unit_error is the one returned; otherwise the
        // next call would report it for the wrong sample. After either error the finished pictures
        // stay in output_ for a later call.
        std::optional<Error> slot = take_error();
        if (unit_error) return std::unexpected(std::move(*unit_error));
        if (slot) return std::unexpected(std::move(*slot));
        return release(false);
    } catch (const std::bad_alloc&) {
        // Out of memory somewhere in the access unit: drop its picture, keep the decoder usable.
        pending_.reset();
        return invalid("internal error while decoding a picture");
    }
}

std::vector<Picture> Decoder::flush() {
    try {
        submit_pending();
        std::vector<Output> out;
        // Empties the DPB into the queue behind the pictures already waiting there, which keeps
        // output order across both.
        dpb_.bump_all(out);
        for (Output& o : out) output_.push_back(std::move(o));
        return release(true);
    } catch (const std::bad_alloc&) {
        // Nothing can be handed out without memory; what is held stays for a later call.
        return {};
    }
}

std::vector<Picture> Decoder::release(bool all) {
    std::vector<Picture> pictures;
    while (!output_.empty()) {
        const Output& front = output_.front();
        const std::uint32_t rows = front.frame->mb_height();
        const bool complete = rows == 0 || front.frame->is_published(rows - 1);
        // An unfinished front picture blocks those behind it, so order is kept. The wait is
        // bounded: with a slack of 3, up to 6 queued pictures may wait, and at 7 the front goes
        // out as it is. `all` skips the wait.
        if (!all && !complete && output_.size() <= 2 * std::size_t{reorder_slack_}) break;
        // The front is popped only after its copy exists, so a failed allocation here leaves it
        // queued.
        pictures.push_back(to_picture(front));
        output_.pop_front();
    }
    return pictures;
}

Picture Decoder::to_picture(const Output& o) {
    const OutputMeta& m = *o.meta;
    CroppedPlanes c = o.frame->copy_cropped(m.crop_x, m.crop_y, m.crop_width, m.crop_height);
    Picture p;
    // Limits the size to what lies right of the crop origin: crop_x 8 and crop_width 1920 on a
    // 1920-wide frame give 1912. An origin beyond the frame gives 0, not a wrapped value.
    p.width = std::min(m.crop_width, o.frame->luma_width() - std::min(m.crop_x, o.frame->luma_width()));
    p.height = std::min(m.crop_height, o.frame->luma_height() - std::min(m.crop_y, o.frame->luma_height()));
    // Half the size rounded up, without the overflow that adding 1 first could cause: width 5
    // gives 5 - 2 = 3.
    p.chroma_width = p.width - p.width / 2;
    p.chroma_height = p.height - p.height / 2;
    p.luma_stride = p.width;
    p.chroma_stride = p.chroma_width;
    p.y = std::move(c.y);
    p.cb = std::move(c.cb);
    p.cr = std::move(c.cr);
    p.tag = m.tag;
    p.video_full_range_flag = m.video_full_range_flag;
    p.colour_primaries = m.colour_primaries;
    p.transfer_characteristics = m.transfer_characteristics;
    p.matrix_coefficients = m.matrix_coefficients;
    p.poc = o.poc;
    p.sar_width = m.sar_width;
    p.sar_height = m.sar_height;
    p.keyframe = m.keyframe;
    return p;
}

std::expected<void, Error> Decoder::handle_nal(bitstream::Bytes unit, std::uint64_t tag) {
    if (unit.empty()) return {};
    const std::uint8_t head = unit[0];
    if (head & 0x80) return invalid("forbidden_zero_bit set");
    // The header byte holds the type in its low five bits and the reference idc in the two above:
    // 0x65 is type 5 with ref_idc 3.
    const std::uint8_t type = head & 0x1F;
    const std::uint8_t ref_idc = (head >> 5) & 3;
    switch (type) {
        case 1:
        case 5: return handle_slice(unit, ref_idc, type, tag);
        case 2:
        case 3:
        case 4: return unsupported("data partitioning (Extended profile)");
        case 7: {
            const auto rbsp = bitstream::unescape_rbsp(unit.subspan(1));
            QV_TRY(sps, Sps::parse(rbsp));
            const std::uint32_t id = sps.seq_parameter_set_id;
            // A new object replaces the table entry and the old one is never edited, so pending
            // slices that still hold the old SPS are unaffected.
            sps_[id] = std::make_shared<const Sps>(std::move(sps));
            return {};
        }
        case 8: {
            const auto rbsp = bitstream::unescape_rbsp(unit.subspan(1));
            const SpsTable snapshot = sps_;
            QV_TRY(pps, Pps::parse(rbsp, snapshot));
            const std::uint32_t id = pps.pic_parameter_set_id;
            pps_[id] = std::make_shared<const Pps>(std::move(pps));
            return {};
        }
        // An end of sequence or end of stream unit closes the current picture, so the next slice
        // must start a new one.
        case 10:
        case 11: submit_pending(); return {};
        default: return {};
    }
}

// Intra slices pass with empty lists. P slices need list 0 and B slices need both, so the slice
// decoder is not started for inter prediction without any reference.
std::expected<void, Error> check_inter_lists(std::uint8_t slice_type, const RefLists& lists) {
    if (slice_type != kSliceP && slice_type != kSliceB) return {};
    if (lists[0].empty()) return invalid("no reference pictures available for inter slice");
    if (slice_type == kSliceB && lists[1].empty()) return invalid("empty RefPicList1 in B slice");
    return {};
}

std::expected<void, Error> Decoder::handle_slice(bitstream::Bytes unit, std::uint8_t nal_ref_idc, std::uint8_t type,
                                                 std::uint64_t tag) {
    SliceJob job;
    // The job owns its unescaped payload, because slices are decoded later, in submit_pending, and
    // not while this unit is being read.
    job.payload = bitstream::unescape_rbsp(unit.subspan(1));
    ParamLookup lookup{sps_, pps_};
    QV_TRY_VOID(SliceHeader::parse_into(job.header, job.payload, nal_ref_idc, type, lookup));
    const SliceHeader& h = job.header;
    const Sps& sps = *lookup.sps;
    QV_TRY_VOID(sps.check_supported());
    // Refused before anything of the picture is allocated.
    if (std::uint64_t{sps.pic_width_in_mbs} * frame_height_mbs(sps) * 256 > kMaxPictureSamples)
        return unsupported("picture too large");
    if (lookup.pps->num_slice_groups > 1) return unsupported("slice groups (FMO)");
    if (h.field_pic_flag) return unsupported("field pictures");
    if (h.slice_type == kSliceSP || h.slice_type == kSliceSI) return unsupported("SP/SI slices");
    // Redundant slices are dropped before the picture check below, so they can neither end the
    // pending picture nor start one.
    if (h.redundant_pic_cnt > 0) return {};

    // A slice at macroblock 0 starts a picture even if its header matches. The SPS is compared by
    // pointer, so an SPS sent again, even with the same content, also ends the pending picture.
    const bool continues = pending_ && h.first_mb_in_slice != 0 &&
                           !is_new_picture(pending_->header, h, sps.pic_order_cnt_type) && pending_->sps == lookup.sps;
    if (!continues) {
        submit_pending();
        if (h.first_mb_in_slice != 0 && !active_sps_)
            return invalid("stream does not start with the first slice of a picture");
        QV_TRY_VOID(start_picture(h, lookup.sps, tag));
    }
    job.level_scale = level_scale(lookup.pps);
    if (!pending_) return invalid("slice without a started picture");
    const std::uint32_t max_frame_num = 1u << pending_->sps->log2_max_frame_num;
    const std::int32_t cur_poc = std::min(pending_->poc.top_field_order_cnt, pending_->poc.bottom_field_order_cnt);
    // Must follow start_picture, since an IDR, a size change or a filled gap alters the entries
    // these lists are drawn from.
    QV_TRY(lists, Dpb::build_ref_lists(dpb_.entries, h, cur_poc, max_frame_num));
    QV_TRY_VOID(check_inter_lists(h.slice_type, lists));
    job.lists = std::move(lists);
    job.pps = lookup.pps;
    job.sps = lookup.sps;
    // `h` refers to the header inside `job`, so it must not be read after this move.
    pending_->jobs.push_back(std::move(job));
    return {};
}

std::expected<void, Error> Decoder::start_picture(const SliceHeader& h, const std::shared_ptr<const Sps>& sps,
                                                  std::uint64_t tag) {
    std::vector<Output> out;
    // Taken before active_sps_ is set below, after which the first picture could no longer be
    // recognised.
    const bool first_picture = !active_sps_ && dpb_.entries.empty();
    if (active_sps_ && (active_sps_->pic_width_in_mbs != sps->pic_width_in_mbs ||
                        frame_height_mbs(*active_sps_) != frame_height_mbs(*sps) ||
                        active_sps_->max_dpb_frames() != sps->max_dpb_frames())) {
        // Frames of another size, or from a DPB of another capacity, cannot serve the new stream:
        // they are all output, then dropped. This has to happen while active_sps_ still describes
        // the old stream.
        dpb_.bump_all(out);
        dpb_.entries.clear();
    }
    active_sps_ = sps;
    dpb_.max_frames = sps->max_dpb_frames();
    dpb_.max_reorder = max_reorder_for(*sps);
    const std::uint32_t max_frame_num = 1u << sps->log2_max_frame_num;
    if (h.idr) {
        for (auto& e : dpb_.entries) e.marking = kUnused;
        // With this flag the waiting pictures are discarded without being shown; otherwise an IDR
        // outputs them all ahead of itself.
        if (h.no_output_of_prior_pics_flag) dpb_.entries.clear();
        else dpb_.bump_all(out);
        dpb_.max_long_term_frame_idx.reset();
        prev_ref_frame_num_ = 0;
    } else if (random_access_ && first_picture) {
        // Entered at a recovery point: a gap just before this picture, as long as the reference
        // window (at least one frame, and never the whole frame_num range, which would be no gap).
        const std::uint32_t stand_ins = std::clamp<std::uint32_t>(sps->max_num_ref_frames, 1, max_frame_num - 2);
        prev_ref_frame_num_ = (h.frame_num + max_frame_num - 1 - stand_ins) % max_frame_num;
        fill_gap(h, *sps, tag);
    } else if (h.frame_num != prev_ref_frame_num_ && h.frame_num != (prev_ref_frame_num_ + 1) % max_frame_num) {
        fill_gap(h, *sps, tag);
    }
    for (Output& o : out) output_.push_back(std::move(o));

    PendingPic p;
    p.header = h;
    p.sps = sps;
    // Comes after any gap filling, because fill_gap moves the frame number state in poc_ that this
    // computation starts from.
    p.poc = PocState::compute(poc_, h, *sps);
    // An mmco5 picture restarts order counting: its POCs are taken relative to their own minimum,
    // so the smaller one becomes 0. The slice lists still use the value before that reset.
    const std::int32_t poc = h.has_mmco5() ? 0 : std::min(p.poc.top_field_order_cnt, p.poc.bottom_field_order_cnt);
    p.frame = Frame::create(sps->pic_width_in_mbs, frame_height_mbs(*sps), next_id_++, poc);
    p.tag = tag;
    p.idr = h.idr;
    pending_ = std::move(p);
    return {};
}

void Decoder::fill_gap(const SliceHeader& h, const Sps& sps, std::uint64_t tag) {
    const std::uint32_t max_frame_num = 1u << sps.log2_max_frame_num;
    const std::uint32_t first = (prev_ref_frame_num_ + 1) % max_frame_num;
    // The most recently decoded real picture, chosen before the window evicts it.
    std::shared_ptr<const Frame> source;
    for (const DpbEntry& e : dpb_.entries)
        if (!e.gap && e.frame && (!source || e.frame->id() > source->id())) source = e.frame;
    const std::uint32_t count = dpb_.fill_frame_num_gap(first, h.frame_num, max_frame_num, sps.max_num_ref_frames);
    // Ids and FrameNumOffset advance for every missing number; frames are built only for the
    // gap entries the sliding window kept.
    std::uint32_t unused = first;
    const std::uint32_t first_id = next_id_;
    for (std::uint32_t n = 0; n < count; ++n, unused = (unused + 1) % max_frame_num) {
        // A missing number below the previous one means frame_num wrapped: going from 15 to 0 with
        // max_frame_num 16 adds 16 to the offset.
        if (static_cast<std::int32_t>(unused) < poc_.prev_frame_num)
            poc_.prev_frame_num_offset += static_cast<std::int32_t>(max_frame_num);
        poc_.prev_frame_num = static_cast<std::int32_t>(unused);
        ++next_id_;
    }
    auto meta = std::make_shared<const OutputMeta>(output_meta(sps, tag, false));
    // Gap entries kept are the last ones appended, in frame number order.
    std::vector<DpbEntry*> fresh;
    // These pointers stay valid because no entry is added or removed until the loop below has
    // filled them.
    for (DpbEntry& e : dpb_.entries)
        if (e.gap && !e.frame) fresh.push_back(&e);
    for (std::size_t i = 0; i < fresh.size(); ++i) {
        // Kept entries get the last ids of the reserved range: first_id 10, count 5 and two
        // entries give 13 and 14. Ids thus rise in decoding order, which the search for `source`
        // relies on.
        const auto id = static_cast<std::uint32_t>(first_id + count - fresh.size() + i);
        fresh[i]->frame = gap_frame(sps.pic_width_in_mbs, frame_height_mbs(sps), id, source.get());
        fresh[i]->meta = meta;
        fresh[i]->poc = 0;
    }
    // Makes the current picture look like the direct successor of the gap, so the same gap is not
    // filled again.
    prev_ref_frame_num_ = (h.frame_num + max_frame_num - 1) % max_frame_num;
}

// Slices using the same PPS object share one table. The key is the object and not its id, so a PPS
// sent again gets a new table.
std::shared_ptr<const transform::LevelScale> Decoder::level_scale(const std::shared_ptr<const Pps>& pps) {
    for (const auto& [key, value] : scale_cache_)
        if (key == pps) return value;
    // Tables whose PPS has been replaced are dropped only on a miss, which bounds the cache. Jobs
    // that already hold such a table keep it alive.
    std::erase_if(scale_cache_, [&](const auto& pair) {
        return std::none_of(pps_.begin(), pps_.end(), [&](const auto& slot) { return slot == pair.first; });
    });
    auto made = std::make_shared<const transform::LevelScale>(pps->scaling_matrices);
    scale_cache_.emplace_back(pps, made);
    return made;
}

std::optional<Error> Decoder::take_error() {
    std::lock_guard lock(shared_->error_mutex);
    std::optional<Error> e = std::move(shared_->error);
    // A moved-from optional still counts as holding a value, so without this reset the next call
    // would report an empty error.
    shared_->error.reset();
    return e;
}

// A failed slice does not stop the ones after it, so as much of the picture as possible is
// decoded; only the first error is kept.
void Decoder::decode_slices(PendingPic& p, PicState& state, std::optional<Error>& error) {
    for (SliceJob& job : p.jobs) {
        SliceDecoder dec(job.header, *job.pps, *job.sps, state, job.lists, *job.level_scale);
        bitstream::BitReader r(job.payload);
        std::expected<void, Error> result;
        // CABAC decoding gets the whole payload, while the CAVLC reader must first be moved past
        // the slice header.
        if (job.pps->entropy_coding_mode_flag) {
            result = dec.decode_cabac(job.payload);
        } else if (auto skipped = r.skip(job.header.header_bits); !skipped) {
            result = bit_error(skipped.error());
        } else {
            result = dec.decode_cavlc(r);
        }
        if (!result && !error) error = result.error();
    }
    state.flush_rows(true);
}

void Decoder::submit_pending() {
    if (!pending_) return;
    PendingPic p = std::move(*pending_);
    // Cleared before decoding starts, so a failure below cannot lead to the same picture being
    // submitted twice.
    pending_.reset();

    std::unique_ptr<PicState> state;
    std::optional<Error> error;
    try {
        {
            std::lock_guard lock(shared_->pool_mutex);
            if (!shared_->pool.empty()) {
                state = std::move(shared_->pool.back());
                shared_->pool.pop_back();
            }
        }
        // A pooled state fits only a frame of the same macroblock size; after a size change it is
        // discarded and a new one made.
        if (state && state->mb_width == p.frame->mb_width() && state->mb_height == p.frame->mb_height()) {
            state->reset(p.frame);
        } else {
            state.reset();
            state = std::make_unique<PicState>(p.frame);
            state->plane_pool = shared_->planes;
        }
        state->skip_deblock = skip_deblock_;
        decode_slices(p, *state, error);
    } catch (const std::exception&) {
        // A broken invariant or exhausted memory inside the slice layer: the rest of the picture
        // is concealed in grey (rows never published read as grey anyway, should this fail too).
        try {
            for (std::uint32_t row = 0; row < p.frame->mb_height(); ++row)
                if (!p.frame->is_published(row)) p.frame->publish(row, FrameRow::grey(p.frame->mb_width()));
        } catch (const std::bad_alloc&) {
        }
        // The exception may have left the state half updated, so it is freed and not returned to
        // the pool.
        state.reset();
        error = Error::invalid("internal error while decoding a picture");
    }
    if (error) {
        std::lock_guard lock(shared_->error_mutex);
        // An error already waiting is kept, so take_error reports the first failure of the sample.
        if (!shared_->error) shared_->error = std::move(error);
    }
    if (state) {
        // Done before pooling, so that an idle state does not hold on to this picture's frame.
        state->release_frame();
        std::lock_guard lock(shared_->pool_mutex);
        if (shared_->pool.size() < kPoolSize) shared_->pool.push_back(std::move(state));
    }

    const SliceHeader& h = p.header;
    poc_.remember(h, p.poc, prev_ref_frame_num_);

    // The picture is stored even when decoding failed: later pictures may refer to it, and its
    // frame number and place in the output order stay accounted for.
    DpbEntry e;
    e.frame = p.frame;
    e.meta = std::make_shared<const OutputMeta>(output_meta(*p.sps, p.tag, p.idr));
    e.poc = p.frame->poc();
    e.frame_num = h.frame_num;
    std::vector<Output> out;
    dpb_.store_picture(std::move(e), h, *p.sps, out);
    for (Output& o : out) output_.push_back(std::move(o));
}

}  // namespace quorvane::video::h264
