#pragma once
// Test helper: hand-made Annex B streams of P and B pictures whose macroblocks need no residual
// coding: I_PCM macroblocks (raw samples) and inter macroblocks with coded_block_pattern 0, so
// every inter macroblock type, reference index, direct mode, weighting and reference marking can
// be written by a test and decoded by ffmpeg as the oracle.
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <vector>

#include "h264_bit_writer.h"
#include "h264_intra_stream.h"
#include "h264_syntax_writer.h"

namespace quorvane::video::test {

enum : std::uint64_t { kP = 0, kB = 1, kI = 2 };

struct MmcoOp {
    std::uint64_t op = 0;
    std::uint64_t a = 0;  // difference_of_pic_nums_minus1, long_term_pic_num or max_long_term_frame_idx_plus1
    std::uint64_t b = 0;  // long_term_frame_idx of operation 3
};

struct PicSlice {
    std::uint64_t first_mb = 0;
    std::uint64_t type = kP;
    bool idr = false;
    std::uint8_t ref_idc = 2;
    std::uint64_t frame_num = 0;  // 4 bits
    std::uint64_t poc_lsb = 0;    // 6 bits
    bool direct_spatial = true;
    std::optional<std::uint64_t> l0_active;  // written as an override when set (with l1 for B)
    std::uint64_t l1_active = 1;
    std::function<void(BitWriter&)> weights;  // pred_weight_table() when the PPS asks for one
    bool long_term_reference = false;         // IDR only
    std::vector<MmcoOp> mmcos;                // non-IDR: adaptive marking when not empty
    std::int64_t qp_delta = 0;
    std::function<void(BitWriter&)> data;
};

inline std::vector<std::uint8_t> write_pic_slice(const PicSlice& s) {
    BitWriter w;
    w.ue(s.first_mb).ue(s.type + 5).ue(0).bits(s.frame_num, 4);
    if (s.idr) w.ue(0);
    w.bits(s.poc_lsb, 6);
    if (s.type == kB) w.flag(s.direct_spatial);
    if (s.type != kI) {
        w.flag(s.l0_active.has_value());
        if (s.l0_active) {
            w.ue(*s.l0_active - 1);
            if (s.type == kB) w.ue(s.l1_active - 1);
        }
        w.flag(false);
        if (s.type == kB) w.flag(false);
    }
    if (s.weights) s.weights(w);
    if (s.ref_idc != 0) {
        if (s.idr) {
            w.flag(false).flag(s.long_term_reference);
        } else {
            w.flag(!s.mmcos.empty());
            for (const MmcoOp& m : s.mmcos) {
                w.ue(m.op);
                if (m.op == 1 || m.op == 3) w.ue(m.a);
                if (m.op == 2) w.ue(m.a);
                if (m.op == 3 || m.op == 6) w.ue(m.op == 3 ? m.b : m.a);
                if (m.op == 4) w.ue(m.a);
            }
            if (!s.mmcos.empty()) w.ue(0);
        }
    }
    w.se(s.qp_delta).ue(0).se(0).se(0);
    if (s.data) s.data(w);
    w.trailing();
    return w.data();
}

inline std::vector<std::uint8_t> pic_stream(const SpsFields& sps, const PpsFields& pps,
                                            const std::vector<PicSlice>& slices) {
    std::vector<std::uint8_t> out;
    append_nal(out, 0x67, write_sps(sps));
    append_nal(out, 0x68, write_pps(pps));
    for (const PicSlice& s : slices)
        append_nal(out, static_cast<std::uint8_t>((s.ref_idc << 5) | (s.idr ? 5 : 1)), write_pic_slice(s));
    return out;
}

// Writes the macroblocks of one slice: skip runs are collected and written before the next
// coded macroblock (or at the end of the slice).
class MbWriter {
public:
    MbWriter(BitWriter& w, std::uint64_t slice_type) : w_(w), type_(slice_type) {}
    ~MbWriter() {
        if (type_ != kI && skips_ > 0) w_.ue(skips_);
    }
    void skip() { ++skips_; }
    // mb_type in the numbering of the slice type (intra types already offset by the caller).
    BitWriter& begin(std::uint64_t mb_type) {
        if (type_ != kI) w_.ue(skips_);
        skips_ = 0;
        return w_.ue(mb_type);
    }
    // An I_PCM macroblock of samples from `sample(i)`, i = 0..383.
    template <class F>
    void pcm(F&& sample) {
        begin(type_ == kP ? 30 : type_ == kB ? 48 : 25);
        while (w_.size_bits() % 8 != 0) w_.bit(false);
        for (unsigned i = 0; i < 384; ++i) w_.byte(sample(i));
    }
    // coded_block_pattern 0 (code 0 in the inter column): no residual, no mb_qp_delta.
    void no_residual() { w_.ue(0); }
    BitWriter& bits() { return w_; }

private:
    BitWriter& w_;
    std::uint64_t type_;
    std::uint64_t skips_ = 0;
};

// A textured picture of I_PCM macroblocks: smooth gradients with detail, different per seed.
inline std::function<void(BitWriter&)> pcm_picture(unsigned mbs_w, unsigned mbs_h, std::uint64_t type,
                                                   unsigned seed) {
    return [=](BitWriter& w) {
        MbWriter mb(w, type);
        std::mt19937 rng(seed);
        for (unsigned m = 0; m < mbs_w * mbs_h; ++m) {
            const unsigned mx = m % mbs_w, my = m / mbs_w;
            mb.pcm([&](unsigned i) {
                unsigned x = 0, y = 0, scale = 1;
                if (i < 256) {
                    x = 16 * mx + i % 16;
                    y = 16 * my + i / 16;
                } else {
                    const unsigned c = (i - 256) % 64;
                    x = 8 * mx + c % 8;
                    y = 8 * my + c / 8;
                    scale = i < 320 ? 2 : 3;
                }
                const unsigned v = (x * (3 + seed % 5) * scale + y * 5 + ((x / 3) ^ (y / 2)) * 7 + rng() % 9) % 256;
                return static_cast<std::uint8_t>(v);
            });
        }
    };
}

// se(v) of a motion vector difference pair.
inline void mvd(BitWriter& w, int x, int y) { w.se(x).se(y); }

}  // namespace quorvane::video::test
