#pragma once
// Test helper: hand-made Annex B streams of intra pictures (SPS, PPS and I slices whose slice
// data a test writes bit by bit), for the decoder's refusals and the macroblock layer's errors.
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "h264_bit_writer.h"
#include "h264_syntax_writer.h"

namespace quorvane::video::test {

struct IntraSlice {
    std::uint64_t first_mb = 0;
    std::uint64_t slice_type = 7;  // I, all slices of the picture
    bool idr = true;
    std::uint8_t ref_idc = 3;
    std::uint64_t frame_num = 0;   // log2_max_frame_num bits (SpsFields::log2_max_frame_num_minus4 + 4)
    unsigned frame_num_bits = 4;
    std::uint64_t poc_lsb = 0;     // 6 bits (the SpsFields default)
    std::int64_t qp_delta = 0;
    std::optional<std::uint64_t> redundant_pic_cnt;  // written when set (the PPS must announce it)
    std::uint64_t deblock_idc = 0;
    std::int64_t alpha_div2 = 0;
    std::int64_t beta_div2 = 0;
    std::function<void(BitWriter&)> data;  // slice_data(); trailing bits are added after it
};

inline void append_nal(std::vector<std::uint8_t>& out, std::uint8_t header, const std::vector<std::uint8_t>& rbsp) {
    for (std::uint8_t b : {0, 0, 0, 1}) out.push_back(b);
    out.push_back(header);
    int zeros = 0;
    for (std::uint8_t b : rbsp) {
        if (zeros >= 2 && b <= 3) {
            out.push_back(3);
            zeros = 0;
        }
        out.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
}

inline std::vector<std::uint8_t> write_intra_slice(const IntraSlice& s) {
    BitWriter w;
    w.ue(s.first_mb).ue(s.slice_type).ue(0).bits(s.frame_num, s.frame_num_bits);
    if (s.idr) w.ue(0);
    w.bits(s.poc_lsb, 6);
    if (s.redundant_pic_cnt) w.ue(*s.redundant_pic_cnt);
    if (s.slice_type % 5 == 0) w.flag(false).flag(false);  // P: no override, no list modification
    if (s.ref_idc != 0) {
        if (s.idr) w.flag(false).flag(false);
        else w.flag(false);
    }
    w.se(s.qp_delta).ue(s.deblock_idc);
    if (s.deblock_idc != 1) w.se(s.alpha_div2).se(s.beta_div2);
    if (s.data) s.data(w);
    w.trailing();
    return w.data();
}

// SPS and PPS of the fields given, then the slices.
inline std::vector<std::uint8_t> intra_stream(const SpsFields& sps, const PpsFields& pps,
                                              const std::vector<IntraSlice>& slices) {
    std::vector<std::uint8_t> out;
    append_nal(out, 0x67, write_sps(sps));
    append_nal(out, 0x68, write_pps(pps));
    for (const IntraSlice& s : slices)
        append_nal(out, static_cast<std::uint8_t>((s.ref_idc << 5) | (s.idr ? 5 : 1)), write_intra_slice(s));
    return out;
}

// A picture of w x h macroblocks.
inline SpsFields small_sps(std::uint64_t w, std::uint64_t h) {
    SpsFields f;
    f.width_minus1 = w - 1;
    f.height_minus1 = h - 1;
    return f;
}

// I_PCM macroblock: mb_type 25, alignment, `count` sample bytes of value `v`.
inline std::function<void(BitWriter&)> pcm_data(unsigned macroblocks, std::size_t count, std::uint8_t v) {
    return [=](BitWriter& w) {
        for (unsigned m = 0; m < macroblocks; ++m) {
            w.ue(25);
            while (w.size_bits() % 8 != 0) w.bit(false);
            for (std::size_t i = 0; i < count; ++i) w.byte(static_cast<std::uint8_t>(v + i % 7));
        }
    };
}

}  // namespace quorvane::video::test
