/*
 * Splits a stream into NAL units, keeps the latest parameter sets, and groups slices into pictures
 * by comparing each slice header with the one that opened the current picture. That picture stays
 * pending, outside the decoded picture buffer, while its slices arrive, so their reference lists
 * are built from earlier pictures alone. The next picture, an end marker or the end of the stream
 * submits it to the buffer. Pictures the buffer releases gather in a shared output vector, which
 * is drained into the tag list after each submission and at the final flush.
 */
#pragma once
// Test helper: runs a whole Annex B stream through the header layers only (parameter sets, slice
// headers, picture order counts, reference marking, reference lists and bumping), with every
// picture left grey. It follows the picture pipeline's storage and output rules so that the order
// in which pictures leave the decoded picture buffer can be compared with a reference decoder.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "video/h264/bitstream.h"
#include "video/h264/dpb.h"
#include "video/h264/params.h"
#include "video/h264/slice.h"

namespace quorvane::video::test {

// One instance serves one stream: nothing resets the tags, the counters or the first problem
// between calls.
class HeaderPipeline {
public:
    // Tags (decode-order picture numbers) in output order.
    std::vector<std::uint64_t> output_tags;
    // Pictures started, in decode order.
    std::uint64_t pictures = 0;
    // Every slice's reference list lengths matched its active counts.
    std::string first_problem;

    // A parse failure or unsupported SPS stops at once, with no flush, so the tags are then
    // incomplete. A reference list problem lets the run continue but still makes the result false.
    bool feed_stream(bitstream::Bytes stream) {
        for (bitstream::Bytes nal : bitstream::annexb_nals(stream)) {
            if (!feed_nal(nal)) return false;
        }
        // The last picture has no following slice to submit it, and it must be stored before the
        // flush can output it.
        submit_pending();
        flush();
        return first_problem.empty();
    }

private:
    // Shares ownership of its SPS, so a later SPS with the same id can replace the table entry
    // without changing this picture.
    struct Pending {
        h264::SliceHeader header;
        std::shared_ptr<h264::Frame> frame;
        std::shared_ptr<const h264::Sps> sps;
        h264::PocResult poc;
        std::uint64_t tag = 0;
    };

    h264::SpsTable sps_{};
    h264::PpsTable pps_{};
    h264::Dpb dpb_;
    h264::PocState poc_;
    std::shared_ptr<const h264::Sps> active_;
    std::uint32_t prev_ref_frame_num_ = 0;
    std::uint32_t next_id_ = 1;
    std::optional<Pending> pending_;
    std::vector<h264::Output> outputs_;

    // Keeps the earliest message, since later ones may merely follow from it.
    void problem(const std::string& what) {
        if (first_problem.empty()) first_problem = what;
    }

    bool feed_nal(bitstream::Bytes nal) {
        if (nal.empty()) return true;
        const std::uint8_t type = nal[0] & 0x1F;
        // A header byte of 0x65 gives type 5 and ref_idc 3.
        const std::uint8_t ref_idc = (nal[0] >> 5) & 3;
        const auto rbsp = bitstream::unescape_rbsp(nal.subspan(1));
        if (type == 7) {
            auto s = h264::Sps::parse(rbsp);
            if (!s) return problem("SPS: " + s.error().message()), false;
            sps_[s->seq_parameter_set_id] = std::make_shared<const h264::Sps>(*s);
        } else if (type == 8) {
            auto p = h264::Pps::parse(rbsp, sps_);
            if (!p) return problem("PPS: " + p.error().message()), false;
            pps_[p->pic_parameter_set_id] = std::make_shared<const h264::Pps>(*p);
        } else if (type == 1 || type == 5) {
            h264::ParamLookup lookup{sps_, pps_};
            auto h = h264::SliceHeader::parse(rbsp, ref_idc, type, lookup);
            if (!h) return problem("slice: " + h.error().message()), false;
            if (auto sup = lookup.sps->check_supported(); !sup) return problem(sup.error().message()), false;
            // The SPS is compared by pointer, so a different object starts a new picture even if
            // its contents are equal.
            const bool continues = pending_ && h->first_mb_in_slice != 0 &&
                                   !is_new_picture(pending_->header, *h, lookup.sps->pic_order_cnt_type) &&
                                   pending_->sps == lookup.sps;
            if (!continues) {
                submit_pending();
                start_picture(*h, lookup.sps);
            }
            check_lists(*h);
        } else if (type == 10 || type == 11) {
            submit_pending();
        }
        return true;
    }

    static bool is_new_picture(const h264::SliceHeader& a, const h264::SliceHeader& b, std::uint32_t poc_type) {
        // For nal_ref_idc only zero against nonzero matters: 1 and 3 can belong to one picture, 0
        // and 1 cannot.
        if (a.frame_num != b.frame_num || a.pic_parameter_set_id != b.pic_parameter_set_id ||
            a.field_pic_flag != b.field_pic_flag || a.bottom_field_flag != b.bottom_field_flag ||
            (a.nal_ref_idc == 0) != (b.nal_ref_idc == 0) || a.idr != b.idr)
            return true;
        if (a.idr && b.idr && a.idr_pic_id != b.idr_pic_id) return true;
        if (poc_type == 0)
            return a.pic_order_cnt_lsb != b.pic_order_cnt_lsb ||
                   a.delta_pic_order_cnt_bottom != b.delta_pic_order_cnt_bottom;
        if (poc_type == 1) return a.delta_pic_order_cnt != b.delta_pic_order_cnt;
        return false;
    }

    // Needs a pending picture, so it runs after start_picture.
    void check_lists(const h264::SliceHeader& h) {
        const std::uint32_t max_frame_num = 1u << pending_->sps->log2_max_frame_num;
        // Uses the computed count, not the frame's own, which is zero for a picture with MMCO 5.
        const std::int32_t cur_poc = std::min(pending_->poc.top_field_order_cnt, pending_->poc.bottom_field_order_cnt);
        auto lists = h264::Dpb::build_ref_lists(dpb_.entries, h, cur_poc, max_frame_num);
        if (!lists) return problem("ref lists: " + lists.error().message());
        if ((*lists)[0].size() != h.num_ref_idx_l0_active || (*lists)[1].size() != h.num_ref_idx_l1_active)
            problem("reference list shorter than its active count at picture " + std::to_string(pictures));
        for (const auto& list : *lists)
            for (const h264::RefPic& r : list)
                if (r.frame.get() == pending_->frame.get()) problem("a picture refers to itself");
    }

    static std::uint32_t max_reorder_for(const h264::Sps& sps) {
        const std::uint32_t dpb = sps.max_dpb_frames();
        // An explicit limit in the stream wins, capped at the buffer size. Otherwise the result is
        // zero for the listed profiles with flag 0x10 set, and the whole buffer size for the rest.
        if (sps.vui && sps.vui->bitstream_restriction)
            return std::min(dpb, sps.vui->bitstream_restriction->max_num_reorder_frames);
        const bool intra_profile = sps.profile_idc == 44 || sps.profile_idc == 86 || sps.profile_idc == 100 ||
                                   sps.profile_idc == 110 || sps.profile_idc == 122 || sps.profile_idc == 244;
        return intra_profile && (sps.constraint_flags & 0x10) ? 0 : dpb;
    }

    void bump_all() { dpb_.bump_all(outputs_); }

    void start_picture(const h264::SliceHeader& h, const std::shared_ptr<const h264::Sps>& sps) {
        // A change of size or capacity outputs the old pictures before emptying the buffer and
        // applying the new limits.
        if (active_ && (active_->pic_width_in_mbs != sps->pic_width_in_mbs ||
                        active_->pic_height_in_map_units != sps->pic_height_in_map_units ||
                        active_->max_dpb_frames() != sps->max_dpb_frames())) {
            bump_all();
            dpb_.entries.clear();
        }
        active_ = sps;
        dpb_.max_frames = sps->max_dpb_frames();
        dpb_.max_reorder = max_reorder_for(*sps);
        const std::uint32_t max_frame_num = 1u << sps->log2_max_frame_num;
        if (h.idr) {
            for (auto& e : dpb_.entries) e.marking = h264::kUnused;
            // Entries cleared here are never output, so the tags of those still waiting do not
            // reach output_tags.
            if (h.no_output_of_prior_pics_flag) {
                dpb_.entries.clear();
            } else {
                bump_all();
            }
            dpb_.max_long_term_frame_idx.reset();
            // An IDR picture restarts frame numbering, so no gap is looked for.
            prev_ref_frame_num_ = 0;
        } else if (h.frame_num != prev_ref_frame_num_ && h.frame_num != (prev_ref_frame_num_ + 1) % max_frame_num) {
            const std::uint32_t first = (prev_ref_frame_num_ + 1) % max_frame_num;
            const std::uint32_t count =
                dpb_.fill_frame_num_gap(first, h.frame_num, max_frame_num, sps->max_num_ref_frames);
            // Steps the picture order state through the skipped numbers so that a wrap is counted.
            // With a maximum of 16, previous 14 and current 2, first is 15; three steps visit 15,
            // 0 and 1, and the offset grows by 16 at 0.
            for (std::uint32_t n = 0, unused = first; n < count; ++n, unused = (unused + 1) % max_frame_num) {
                if (static_cast<std::int32_t>(unused) < poc_.prev_frame_num)
                    poc_.prev_frame_num_offset += static_cast<std::int32_t>(max_frame_num);
                poc_.prev_frame_num = static_cast<std::int32_t>(unused);
            }
            // Gap entries without a picture get a placeholder frame with its own id.
            for (auto& e : dpb_.entries)
                if (e.gap && !e.frame)
                    e.frame = h264::Frame::create(sps->pic_width_in_mbs, sps->pic_height_in_map_units, next_id_++, 0);
            // Becomes the number just before the current one; adding the maximum first keeps 0
            // from underflowing, so 0 gives 15 when the maximum is 16.
            prev_ref_frame_num_ = (h.frame_num + max_frame_num - 1) % max_frame_num;
        }
        Pending p;
        p.header = h;
        p.sps = sps;
        p.poc = h264::PocState::compute(poc_, h, *sps);
        // MMCO 5 makes the picture's order count relative to itself, hence zero for a frame.
        const std::int32_t poc = h.has_mmco5() ? 0 : std::min(p.poc.top_field_order_cnt, p.poc.bottom_field_order_cnt);
        p.frame = h264::Frame::create(sps->pic_width_in_mbs, sps->pic_height_in_map_units, next_id_++, poc);
        p.tag = pictures++;
        pending_ = std::move(p);
    }

    // Does nothing when no picture is pending, so an end marker followed by the end of the stream
    // is harmless.
    void submit_pending() {
        if (!pending_) return;
        Pending p = std::move(*pending_);
        pending_.reset();
        const h264::SliceHeader& h = p.header;
        poc_.remember(h, p.poc, prev_ref_frame_num_);
        auto meta = std::make_shared<h264::OutputMeta>();
        meta->tag = p.tag;
        meta->keyframe = h.idr ? 1 : 0;
        h264::DpbEntry e;
        e.frame = p.frame;
        e.meta = meta;
        e.poc = p.frame->poc();
        e.frame_num = h.frame_num;
        // Pictures bumped out by start_picture may already be in outputs_; these are appended
        // after them, which keeps the output order.
        dpb_.store_picture(std::move(e), h, *p.sps, outputs_);
        collect();
    }

    void flush() {
        bump_all();
        collect();
    }

    void collect() {
        for (const auto& o : outputs_) output_tags.push_back(o.meta->tag);
        outputs_.clear();
    }
};

}  // namespace quorvane::video::test
