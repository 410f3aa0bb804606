// Feeds arbitrary bytes to the H.264 header layers: NAL splitting (Annex B and length-prefixed),
// emulation-prevention removal, sequence and picture parameter sets, scaling lists, slice headers,
// picture order counts, reference marking, frame_num gaps, reference lists and bumping. Any crash,
// hang, leak or undefined behaviour is a finding; errors are the expected outcome for most inputs.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "video/h264/bitstream.h"
#include "video/h264/dpb.h"
#include "video/h264/params.h"
#include "video/h264/slice.h"

namespace bs = quorvane::video::bitstream;
namespace h = quorvane::video::h264;

namespace {

// Everything that must survive from one NAL unit to the next: slices look up earlier parameter
// sets, and each picture's gap check, order count and marking build on the pictures stored before
// it.
struct State {
    h::SpsTable sps{};
    h::PpsTable pps{};
    h::Dpb dpb;
    h::PocState poc;
    std::uint32_t prev_ref_frame_num = 0;
    std::uint32_t next_id = 1;
    std::vector<h::Output> out;
    std::vector<std::uint8_t> rbsp;
    h::SliceHeader header;
};

void store_picture(State& st, const h::SliceHeader& hdr, const h::Sps& sps) {
    const std::uint32_t max_frame_num = 1u << sps.log2_max_frame_num;
    // An IDR picture starts afresh: all references are dropped, then bumping runs until nothing
    // more comes out, so waiting pictures are output before the prune.
    if (hdr.idr) {
        for (auto& e : st.dpb.entries) e.marking = h::kUnused;
        while (st.dpb.bump(st.out)) {
        }
        st.dpb.prune();
        st.prev_ref_frame_num = 0;
    } else if (hdr.frame_num != st.prev_ref_frame_num &&
               hdr.frame_num != (st.prev_ref_frame_num + 1) % max_frame_num) {
        // With log2_max_frame_num 4 the modulus is 16: after 15, a frame_num of 0 is the successor
        // and no gap, while 6 after 3 gets here and fills from 4.
        st.dpb.fill_frame_num_gap(st.prev_ref_frame_num + 1, hdr.frame_num, max_frame_num, sps.max_num_ref_frames);
        // Filled entries without a frame get a 1x1 one, enough because no samples are decoded
        // here.
        for (auto& e : st.dpb.entries)
            if (e.gap && !e.frame) e.frame = h::Frame::create(1, 1, st.next_id++, 0);
    }
    // Computed from the previous picture's state, so the st.poc fields may be overwritten only
    // after this call.
    const h::PocResult poc = h::PocState::compute(st.poc, hdr, sps);
    const std::int32_t cur = std::min(poc.top_field_order_cnt, poc.bottom_field_order_cnt);
    (void)h::Dpb::build_ref_lists(st.dpb.entries, hdr, cur, max_frame_num);

    h::DpbEntry e;
    e.frame = h::Frame::create(1, 1, st.next_id++, cur);
    e.poc = cur;
    e.frame_num = hdr.frame_num;
    e.waiting_for_output = true;
    if (hdr.nal_ref_idc != 0) {
        e.marking = h::kShortTerm;
        // Marking runs before the current picture is pushed, so it acts on earlier entries and
        // cannot evict the new one.
        if (hdr.adaptive_ref_pic_marking_mode_flag) {
            const auto r = st.dpb.apply_mmcos(std::span<const h::Mmco>(hdr.mmcos.begin(), hdr.mmcos.end()),
                                              hdr.frame_num, max_frame_num);
            if (r.long_term_idx) {
                e.marking = h::kLongTerm;
                e.long_term_frame_idx = *r.long_term_idx;
            }
        } else if (!hdr.idr) {
            st.dpb.sliding_window(hdr.frame_num, max_frame_num, sps.max_num_ref_frames);
        }
        st.prev_ref_frame_num = hdr.frame_num;
        st.poc.prev_pic_order_cnt_msb = poc.pic_order_cnt_msb;
        st.poc.prev_pic_order_cnt_lsb = static_cast<std::int32_t>(hdr.pic_order_cnt_lsb);
    }
    // Updated for every picture, unlike the fields above, which only a reference picture moves on.
    st.poc.prev_frame_num_offset = poc.frame_num_offset;
    st.poc.prev_frame_num = static_cast<std::int32_t>(hdr.frame_num);
    st.dpb.entries.push_back(e);
    // Stops at two waiting pictures, or as soon as bump has nothing to give, so it cannot spin.
    while (st.dpb.waiting_count() > 2 && st.dpb.bump(st.out)) {
    }
    // Keep the buffer bounded the way the picture pipeline does.
    while (st.dpb.entries.size() > 40) {
        for (auto& x : st.dpb.entries) x.marking = h::kUnused;
        while (st.dpb.bump(st.out)) {
        }
        st.dpb.prune();
    }
    st.out.clear();
}

void feed(State& st, const std::vector<bs::Bytes>& nals) {
    for (bs::Bytes nal : nals) {
        if (nal.empty()) continue;
        // A first byte of 0x67 gives type 7 and ref_idc 3.
        const std::uint8_t type = nal[0] & 0x1F;
        const std::uint8_t ref_idc = (nal[0] >> 5) & 3;
        bs::unescape_rbsp(nal.subspan(1), st.rbsp);
        if (type == 7) {
            if (auto s = h::Sps::parse(st.rbsp)) {
                (void)s->check_supported();
                (void)s->max_dpb_frames();
                // A later set with the same id replaces this one for the slices that follow.
                st.sps[s->seq_parameter_set_id] = std::make_shared<const h::Sps>(*s);
            }
        } else if (type == 8) {
            // Parsing reads the stored sequence sets, so their order in the stream matters.
            if (auto p = h::Pps::parse(st.rbsp, st.sps)) st.pps[p->pic_parameter_set_id] = std::make_shared<const h::Pps>(*p);
        } else if (type == 1 || type == 5) {
            // The slice parser fills in lookup.sps, which is dereferenced only once parsing
            // succeeds.
            h::ParamLookup lookup{st.sps, st.pps};
            if (h::SliceHeader::parse_into(st.header, st.rbsp, ref_idc, type, lookup))
                store_picture(st, st.header, *lookup.sps);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const bs::Bytes all(data, size);
    {
        State st;
        feed(st, bs::annexb_nals(all));
    }
    // A second pass with fresh state; the first byte now picks a prefix length of 1 to 4 and is
    // left out of the stream.
    if (size >= 1) {
        State st;
        if (auto nals = bs::length_prefixed_nals(all.subspan(1), (data[0] & 3) + 1u)) feed(st, *nals);
    }
    // Scaling lists and the raw reader on the bytes themselves.
    if (size >= 1) {
        bs::BitReader r(all.subspan(1));
        // A first byte of 5 picks 8 lists with the flat lists as fallback; 1 picks 8 with none.
        const unsigned counts[] = {6, 8, 12, 12};
        const h::ZzLists seq = h::ZzLists::flat();
        (void)h::parse_scaling_lists(r, counts[data[0] & 3], (data[0] & 4) ? &seq : nullptr);
        (void)r.read_se();
        (void)r.read_bits_u64(64);
        (void)r.more_rbsp_data();
    }
    return 0;
}
