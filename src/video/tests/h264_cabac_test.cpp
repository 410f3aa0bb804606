// The CABAC engine and residual blocks against an independent arithmetic encoder, and hand-made
// CABAC slices for the slice loop's ends, I_PCM restarts, mb_qp_delta limits and crafted levels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "h264_cabac_writer.h"
#include "h264_intra_stream.h"
#include "video/h264/cabac.h"
#include "video/h264/decoder.h"
#include "video/h264/picstate.h"
#include "video/h264/picture.h"
#include "video/h264/slicedec.h"
#include "video/h264/transform.h"
#include "video/h264/tables.h"

namespace {

using namespace quorvane::video;
using namespace quorvane::video::h264;
using quorvane::video::h264::cabac::Cabac;
using quorvane::video::test::append_nal;
using quorvane::video::test::BitWriter;
using quorvane::video::test::CabacWriter;
using quorvane::video::test::IntraSlice;
using quorvane::video::test::PpsFields;
using quorvane::video::test::small_sps;
using quorvane::video::test::write_intra_slice;
using quorvane::video::test::write_pps;
using quorvane::video::test::write_sps;

Cabac make(const std::vector<std::uint8_t>& data, std::uint64_t bit_pos, int qp, unsigned table) {
    auto c = Cabac::create(data, bit_pos, qp, table);
    EXPECT_TRUE(c) << c.error().message();
    return *c;
}

// ---- engine ----

// Random decision, bypass and terminate bins with I_PCM-like raw byte runs in between; the
// decoder must give back every bin, every context state and every raw-run position.
TEST(H264CabacEngine, RoundTripOfRandomBinsAndRestarts) {
    struct Op {
        int kind;  // 0 decision, 1 bypass, 2 terminate 0, 3 raw run
        unsigned ctx;
        int bin;
        std::uint8_t state;
        std::uint64_t start, length;
    };
    for (unsigned seed = 1; seed <= 8; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        const int qp = static_cast<int>(rng() % 52);
        const unsigned table = seed % 4;
        CabacWriter w(qp, table);
        for (int i = 0; i < 3; ++i) w.raw_byte(static_cast<std::uint8_t>(rng()));  // a "header"
        std::vector<Op> ops;
        for (int i = 0; i < 20000; ++i) {
            const unsigned r = rng() % 1000;
            Op op{};
            if (r < 700) {
                op.kind = 0;
                op.ctx = rng() % 1024;
                if (op.ctx == 276) op.ctx = 277;
                // Mostly one value per context so states climb high, with occasional surprises.
                op.bin = (op.ctx % 3 == 0) ^ (rng() % 10 == 0);
                w.decision(op.ctx, op.bin);
                op.state = w.packed_state(op.ctx);
            } else if (r < 960) {
                op.kind = 1;
                op.bin = static_cast<int>(rng() % 2);
                w.bypass(op.bin);
            } else if (r < 997) {
                op.kind = 2;
                w.terminate(0);
            } else {
                op.kind = 3;
                w.terminate(1);
                w.align_zero();
                op.start = w.size_bits() / 8;
                op.length = rng() % 400;
                for (std::uint64_t k = 0; k < op.length; ++k) w.raw_byte(static_cast<std::uint8_t>(rng()));
                w.restart();
            }
            ops.push_back(op);
        }
        w.terminate(1);
        w.align_zero();
        const std::vector<std::uint8_t> data = w.bytes();

        Cabac c = make(data, 24, qp, table);
        for (std::size_t i = 0; i < ops.size(); ++i) {
            const Op& op = ops[i];
            if (op.kind == 0) {
                ASSERT_EQ(c.decode_decision(op.ctx), op.bin) << "op " << i;
                ASSERT_EQ(c.state(op.ctx), op.state) << "op " << i;
            } else if (op.kind == 1) {
                ASSERT_EQ(c.decode_bypass(), op.bin) << "op " << i;
            } else if (op.kind == 2) {
                ASSERT_EQ(c.decode_terminate(), 0) << "op " << i;
            } else {
                ASSERT_EQ(c.decode_terminate(), 1) << "op " << i;
                ASSERT_EQ(c.byte_position(), op.start) << "op " << i;
                ASSERT_TRUE(c.restart_engine(op.start + op.length)) << "op " << i;
            }
            ASSERT_GE(c.range(), 256u);
            ASSERT_LE(c.range(), 510u);
        }
        EXPECT_EQ(c.decode_terminate(), 1);
        EXPECT_EQ(c.byte_position(), data.size());
    }
}

TEST(H264CabacEngine, FirstByteOfTheOffsetIsChecked) {
    const struct {
        std::vector<std::uint8_t> data;
        std::uint64_t bit_pos;
        bool ok;
    } cases[] = {
        {{0xFF, 0x00, 0x00, 0x00}, 0, false},
        {{0xFE, 0xFF, 0xFF, 0xFF}, 0, true},
        {{0xFF, 0x12, 0xFF}, 8, true},   // only the byte at the start counts
        {{0x12, 0xFF, 0x00}, 8, false},
        {{}, 0, true},                   // nothing at all reads as zero
    };
    for (const auto& c : cases) {
        auto made = Cabac::create(c.data, c.bit_pos, 26, 3);
        EXPECT_EQ(made.has_value(), c.ok) << c.data.size() << " bytes, bit " << c.bit_pos;
        if (!made) {
            EXPECT_EQ(made.error().message(), "invalid bitstream: invalid CABAC offset at init");
        }
    }
    // The same check after raw samples.
    const std::vector<std::uint8_t> data = {0x00, 0x00, 0x00, 0x00, 0xFF, 0x00, 0xFE};
    Cabac c = make(data, 0, 26, 3);
    auto bad = c.restart_engine(4);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "invalid bitstream: invalid CABAC offset at init");
    EXPECT_TRUE(c.restart_engine(6));
}

TEST(H264CabacEngine, ShortDataReadsAsZeroBytes) {
    const std::vector<std::uint8_t> data = {0x12, 0x34};
    Cabac c = make(data, 0, 26, 0);
    EXPECT_EQ(c.value(), 0x12340000u);
    EXPECT_EQ(c.next_byte(), 4u);
    EXPECT_EQ(c.bits(), 23u);
    EXPECT_EQ(c.range(), 510u);
    // Bypass bins past the end keep going on zeros and never fail.
    for (int i = 0; i < 100; ++i) c.decode_bypass();
    EXPECT_GT(c.next_byte(), data.size());
}

TEST(H264CabacEngine, ContextInitialisation) {
    const std::vector<std::uint8_t> data(4, 0);
    // SliceQPY is clipped to 0..51 before use.
    for (unsigned table = 0; table < 4; ++table) {
        const Cabac low = make(data, 0, -12, table), zero = make(data, 0, 0, table);
        const Cabac high = make(data, 0, 70, table), top = make(data, 0, 51, table);
        for (unsigned k = 0; k < 1024; ++k) {
            ASSERT_EQ(low.state(k), zero.state(k)) << table << " " << k;
            ASSERT_EQ(high.state(k), top.state(k)) << table << " " << k;
        }
    }
    // preCtxState 63 is the least probable state with MPS 0; 64 the same with MPS 1.
    bool seen63 = false, seen64 = false;
    for (unsigned table = 0; table < 4; ++table)
        for (int qp : {0, 10, 20, 26, 30, 40, 51}) {
            const Cabac c = make(data, 0, qp, table);
            for (unsigned k = 0; k < 1024; ++k) {
                const int m = tables::kCabacInitMn[table][k][0], n = tables::kCabacInitMn[table][k][1];
                const int pre = ((m * qp) >> 4) + n;
                if (pre == 63) {
                    seen63 = true;
                    EXPECT_EQ(c.state(k), 0) << table << " " << k << " qp " << qp;
                } else if (pre == 64) {
                    seen64 = true;
                    EXPECT_EQ(c.state(k), 1) << table << " " << k << " qp " << qp;
                } else if (pre <= 0) {
                    EXPECT_EQ(c.state(k), 124) << "pre clipped to 1";
                } else if (pre >= 127) {
                    EXPECT_EQ(c.state(k), 125) << "pre clipped to 126";
                }
            }
        }
    EXPECT_TRUE(seen63);
    EXPECT_TRUE(seen64);
    // And the whole set agrees with the encoder's own initialisation.
    for (unsigned table = 0; table < 4; ++table) {
        const Cabac c = make(data, 0, 33, table);
        const CabacWriter w(33, table);
        for (unsigned k = 0; k < 1024; ++k) ASSERT_EQ(c.state(k), w.packed_state(k)) << table << " " << k;
    }
}

TEST(H264CabacEngine, StateTransitionsAtTheEnds) {
    using cabac::kNextState;
    EXPECT_EQ(kNextState[2 * 0 + 1], 1);      // LPS at pStateIdx 0, MPS 0: MPS becomes 1
    EXPECT_EQ(kNextState[2 * 1 + 1], 0);      // and back
    EXPECT_EQ(kNextState[2 * 124], 124);      // MPS at 62 stays at 62
    EXPECT_EQ(kNextState[2 * 125], 125);
    for (unsigned s : {126u, 127u}) {         // pStateIdx 63 is never left
        EXPECT_EQ(kNextState[2 * s], s);
        EXPECT_EQ(kNextState[2 * s + 1], s);
    }
    EXPECT_EQ(kNextState[2 * 20 + 1], 2 * tables::kTransIdxLps[10]);  // LPS above 0 keeps the MPS
    EXPECT_EQ(kNextState[2 * 21 + 1], 2 * tables::kTransIdxLps[10] + 1);
}

TEST(H264CabacEngine, TerminateOneChangesOnlyTheRange) {
    for (unsigned before : {0u, 5u, 37u}) {
        CabacWriter w(26, 1);
        for (unsigned i = 0; i < before; ++i) w.decision(60 + i % 8, static_cast<int>(i % 2));
        w.terminate(1);
        w.align_zero();
        const std::vector<std::uint8_t> data = w.bytes();
        Cabac c = make(data, 0, 26, 1);
        for (unsigned i = 0; i < before; ++i) ASSERT_EQ(c.decode_decision(60 + i % 8), static_cast<int>(i % 2));
        const std::uint32_t range = c.range(), bits = c.bits();
        const std::uint64_t value = c.value(), next = c.next_byte();
        ASSERT_EQ(c.decode_terminate(), 1);
        EXPECT_EQ(c.range(), range - 2);
        EXPECT_EQ(c.bits(), bits);
        EXPECT_EQ(c.value(), value);
        EXPECT_EQ(c.next_byte(), next);
        EXPECT_EQ(c.byte_position(), (next * 8 - bits + 7) / 8);
        EXPECT_EQ(c.byte_position(), data.size());  // the byte after the encoder's stop bit
    }
}

// ---- residual blocks ----

struct Category {
    unsigned cat, max;
};

// Writes one block as the encoder of the standard would: coded_block_flag, significance map
// and levels with their contexts.
void write_block(CabacWriter& w, const std::vector<std::int32_t>& coeffs, Category k, unsigned cbf_inc) {
    static constexpr unsigned kCbf[5] = {0, 4, 8, 12, 16}, kMap[5] = {0, 15, 29, 44, 47}, kLev[5] = {0, 10, 20, 30, 39};
    const bool eight = k.cat == 5;
    int last = -1;
    for (unsigned i = 0; i < k.max; ++i)
        if (coeffs[i] != 0) last = static_cast<int>(i);
    if (!eight) w.decision(85 + kCbf[k.cat] + cbf_inc, last >= 0);
    if (last < 0) return;
    auto sig_ctx = [&](unsigned i) {
        if (eight) return 402u + tables::kSigCoeffCtx8x8[0][i];
        return 105 + kMap[k.cat] + (k.cat == 3 ? std::min(i, 2u) : i);
    };
    auto last_ctx = [&](unsigned i) {
        if (eight) return 417u + tables::kSigCoeffCtx8x8[2][i];
        return 166 + kMap[k.cat] + (k.cat == 3 ? std::min(i, 2u) : i);
    };
    for (unsigned i = 0; i + 1 < k.max && static_cast<int>(i) <= last; ++i) {
        w.decision(sig_ctx(i), coeffs[i] != 0);
        if (coeffs[i] != 0) w.decision(last_ctx(i), static_cast<int>(i) == last);
    }
    const unsigned base = eight ? 426 : 227 + kLev[k.cat];
    unsigned eq1 = 0, gt1 = 0;
    for (int i = last; i >= 0; --i) {
        if (coeffs[static_cast<unsigned>(i)] == 0) continue;
        const std::uint32_t a = static_cast<std::uint32_t>(std::abs(coeffs[static_cast<unsigned>(i)]));
        w.decision(base + (gt1 ? 0 : std::min(4u, 1 + eq1)), a > 1);
        if (a == 1) {
            ++eq1;
        } else {
            const unsigned ctx = base + 5 + std::min(k.cat == 3 ? 3u : 4u, gt1);
            const std::uint32_t prefix = std::min<std::uint32_t>(a - 1, 14);
            for (std::uint32_t j = 1; j < prefix; ++j) w.decision(ctx, 1);
            if (prefix < 14) {
                w.decision(ctx, 0);
            } else {
                std::uint32_t v = a - 15;
                unsigned e = 0;
                while (true) {
                    if (v >= (1u << e)) {
                        w.bypass(1);
                        v -= 1u << e;
                        if (++e == 25) break;
                    } else {
                        w.bypass(0);
                        break;
                    }
                }
                while (e > 0) w.bypass((v >> --e) & 1);
            }
            ++gt1;
        }
        w.bypass(coeffs[static_cast<unsigned>(i)] < 0);
    }
}

// Decodes one block written by write_block (followed by a flush) into a buffer of `max` entries
// that starts out as `fill`.
std::vector<std::int32_t> read_block(const CabacWriter& written, Category k, unsigned cbf_inc, unsigned& count,
                                     std::int32_t fill = 0) {
    const std::vector<std::uint8_t> data = written.bytes();
    Cabac c = make(data, 0, 26, 0);
    std::vector<std::int32_t> out(k.max, fill);
    count = SliceDecoder::residual_block_cabac(c, out, k.cat, k.max, cbf_inc);
    EXPECT_EQ(c.decode_terminate(), 1);
    return out;
}

const Category kCategories[] = {{0, 16}, {1, 15}, {2, 16}, {3, 4}, {4, 15}, {5, 64}};

TEST(H264CabacResidual, RandomBlocksOfEveryCategoryRoundTrip) {
    std::mt19937 rng(7);
    for (const Category k : kCategories) {
        for (int trial = 0; trial < 200; ++trial) {
            std::vector<std::int32_t> coeffs(k.max, 0);
            const unsigned density = rng() % 4;
            for (auto& v : coeffs) {
                if (rng() % 4 > density) continue;
                const unsigned r = rng() % 20;
                v = r < 12 ? 1 : r < 18 ? static_cast<std::int32_t>(2 + rng() % 14) : static_cast<std::int32_t>(rng() % 3000);
                if (rng() % 2) v = -v;
            }
            if (k.cat == 5 && std::all_of(coeffs.begin(), coeffs.end(), [](int v) { return v == 0; })) coeffs[0] = 1;
            const unsigned inc = rng() % 4;
            CabacWriter w(26, 0);
            write_block(w, coeffs, k, inc);
            w.terminate(1);
            unsigned count = 0;
            const auto got = read_block(w, k, inc, count);
            ASSERT_EQ(got, coeffs) << "category " << k.cat << " trial " << trial;
            ASSERT_EQ(count, static_cast<unsigned>(std::count_if(coeffs.begin(), coeffs.end(), [](int v) { return v != 0; })));
        }
    }
}

TEST(H264CabacResidual, BlockShapesAtTheEnds) {
    for (const Category k : kCategories) {
        SCOPED_TRACE(k.cat);
        if (k.cat != 5) {  // coded_block_flag 0: nothing written into the buffer
            CabacWriter w(26, 0);
            write_block(w, std::vector<std::int32_t>(k.max, 0), k, 1);
            w.terminate(1);
            unsigned count = 9;
            const auto got = read_block(w, k, 1, count, 77);
            EXPECT_EQ(count, 0u);
            EXPECT_EQ(got, std::vector<std::int32_t>(k.max, 77));
        }
        {  // only the last position, which carries no flags of its own
            std::vector<std::int32_t> coeffs(k.max, 0);
            coeffs.back() = -3;
            CabacWriter w(26, 0);
            write_block(w, coeffs, k, 2);
            w.terminate(1);
            unsigned count = 0;
            EXPECT_EQ(read_block(w, k, 2, count), coeffs);
            EXPECT_EQ(count, 1u);
        }
        {  // every position
            std::vector<std::int32_t> coeffs(k.max);
            for (unsigned i = 0; i < k.max; ++i) coeffs[i] = static_cast<std::int32_t>(i % 5) - 2 == 0 ? 1 : static_cast<std::int32_t>(i % 5) - 2;
            CabacWriter w(26, 0);
            write_block(w, coeffs, k, 0);
            w.terminate(1);
            unsigned count = 0;
            EXPECT_EQ(read_block(w, k, 0, count), coeffs);
            EXPECT_EQ(count, k.max);
        }
    }
}

TEST(H264CabacResidual, LevelsAroundTheSuffixAndCraftedMaxima) {
    // 14: prefix only; 15 and 16: the Exp-Golomb suffix starts; the last is the largest level
    // the capped suffix can carry (15 + 2 * (2^25 - 1)).
    const std::int32_t largest = 15 + 2 * ((1 << 25) - 1);
    for (std::int32_t level : {14, 15, 16, 17, 30, 1000, 65536, largest}) {
        for (std::int32_t sign : {1, -1}) {
            std::vector<std::int32_t> coeffs(16, 0);
            coeffs[0] = sign * level;
            coeffs[5] = 2;
            CabacWriter w(26, 0);
            write_block(w, coeffs, {2, 16}, 0);
            w.terminate(1);
            unsigned count = 0;
            EXPECT_EQ(read_block(w, {2, 16}, 0, count), coeffs) << level;
        }
    }
}

TEST(H264CabacResidual, LevelContextsSaturateByCategory) {
    // Four levels above 1 in a chroma DC block use the further-bin contexts 5, 6, 7 and 8; the
    // next context belongs to the chroma AC blocks and must stay untouched.
    {
        CabacWriter w(26, 0);
        write_block(w, {14, 6, 7, 8}, {3, 4}, 0);  // decoded from the last: 8 uses 5, ..., 14 uses 8
        w.terminate(1);
        Cabac c = make(w.bytes(), 0, 26, 0);
        const Cabac fresh = c;
        std::vector<std::int32_t> out(4, 0);
        EXPECT_EQ(SliceDecoder::residual_block_cabac(c, out, 3, 4, 0), 4u);
        EXPECT_EQ(out, (std::vector<std::int32_t>{14, 6, 7, 8}));
        const unsigned base = 227 + 30;
        EXPECT_NE(c.state(base + 8), fresh.state(base + 8));
        EXPECT_EQ(c.state(base + 9), fresh.state(base + 9));
    }
    {  // in a luma block the further-bin contexts reach 5 + 4
        std::vector<std::int32_t> coeffs(16, 0);
        for (unsigned i = 0; i < 6; ++i) coeffs[i] = i < 2 ? 14 : 3;  // the 14s are read with 5 + 4
        CabacWriter w(26, 0);
        write_block(w, coeffs, {2, 16}, 0);
        w.terminate(1);
        Cabac c = make(w.bytes(), 0, 26, 0);
        const Cabac fresh = c;
        std::vector<std::int32_t> out(16, 0);
        SliceDecoder::residual_block_cabac(c, out, 2, 16, 0);
        EXPECT_EQ(out, coeffs);
        EXPECT_NE(c.state(227 + 20 + 9), fresh.state(227 + 20 + 9));
    }
}

// ---- hand-made CABAC slices ----

// An IDR picture of w x h macroblocks in one CABAC I slice (SliceQPY 26) whose arithmetic data
// is `arith`; nothing follows the data unless `tail` is set.
std::vector<std::uint8_t> cabac_picture(std::uint64_t w, std::uint64_t h, const std::vector<std::uint8_t>& arith) {
    PpsFields pps;
    pps.cabac = true;
    IntraSlice s;
    s.data = [&](BitWriter& bw) {
        while (bw.size_bits() % 8 != 0) bw.bit(true);  // cabac_alignment_one_bit
        for (std::uint8_t b : arith) bw.byte(b);
    };
    std::vector<std::uint8_t> rbsp = write_intra_slice(s);
    rbsp.pop_back();  // the helper's trailing byte: the arithmetic data carries its own stop bit
    std::vector<std::uint8_t> out;
    append_nal(out, 0x67, write_sps(small_sps(w, h)));
    append_nal(out, 0x68, write_pps(pps));
    append_nal(out, 0x65, rbsp);
    return out;
}

struct I16 {
    unsigned type_inc = 0;  // neighbours that are not I_NxN
    unsigned chroma_inc = 0;
    bool prev_delta = false;
    int qp_delta = 0;
    unsigned dc_inc = 3;
    std::vector<std::int32_t> dc = std::vector<std::int32_t>(16, 0);
};

// Intra 16x16, DC prediction, no AC and no chroma residual.
void write_i16(CabacWriter& w, const I16& m) {
    w.decision(3 + m.type_inc, 1);
    w.terminate(0);
    w.decision(6, 0);  // no AC
    w.decision(7, 0);  // no chroma
    w.decision(9, 1);  // prediction mode 2
    w.decision(10, 0);
    w.decision(64 + m.chroma_inc, 0);
    const unsigned k = m.qp_delta > 0 ? static_cast<unsigned>(2 * m.qp_delta - 1) : static_cast<unsigned>(-2 * m.qp_delta);
    w.decision(m.prev_delta ? 61 : 60, k > 0);
    if (k > 0) {
        for (unsigned i = 1; i < k; ++i) w.decision(i == 1 ? 62 : 63, 1);
        w.decision(k == 1 ? 62 : 63, 0);
    }
    write_block(w, m.dc, {0, 16}, m.dc_inc);
}

std::string decode_error(const std::vector<std::uint8_t>& stream, std::vector<Picture>* pictures = nullptr) {
    Decoder d = Decoder::with_threads(1);
    auto r = d.decode(stream, 0);
    std::vector<Picture> all;
    if (r) all = std::move(*r);
    for (Picture& p : d.flush()) all.push_back(std::move(p));
    EXPECT_EQ(all.size(), 1u) << "the picture completes either way";
    if (pictures) *pictures = std::move(all);
    return r ? "" : r.error().message();
}

TEST(H264CabacSlice, EndOfSliceFlagAndThePictureEnd) {
    for (bool last_flag : {true, false}) {
        CabacWriter w(26, 3);
        write_i16(w, {});
        w.terminate(0);
        I16 second;
        second.type_inc = 1;
        second.dc_inc = 2;  // left block coded nothing; no upper neighbour
        write_i16(w, second);
        w.terminate(last_flag ? 1 : 0);
        if (!last_flag) w.terminate(1);  // a stop bit somewhere after, which is never reached
        w.align_zero();
        std::vector<Picture> pics;
        EXPECT_EQ(decode_error(cabac_picture(2, 1, w.bytes()), &pics),
                  last_flag ? "" : "invalid bitstream: macroblock address 2 out of range");
        ASSERT_EQ(pics.size(), 1u);
        EXPECT_EQ(pics[0].y[0], 128);
        EXPECT_EQ(pics[0].y[31], 128);
    }
}

TEST(H264CabacSlice, QpDeltaLimits) {
    const struct {
        int delta;
        std::string error;
    } cases[] = {
        {25, ""},
        {-26, ""},
        {26, "invalid bitstream: mb_qp_delta 26 out of range"},
        {-27, "invalid bitstream: mb_qp_delta -27 out of range"},
        {-64, "invalid bitstream: mb_qp_delta -64 out of range"},  // 128 bins of 1, still a number
        {-65, "invalid bitstream: mb_qp_delta too large"},         // the 129th bin of 1
    };
    for (const auto& c : cases) {
        CabacWriter w(26, 3);
        I16 m;
        m.qp_delta = c.delta;
        m.dc[0] = 40;  // the DC level makes the picture depend on the QP
        write_i16(w, m);
        w.terminate(1);
        w.align_zero();
        std::vector<Picture> pics;
        EXPECT_EQ(decode_error(cabac_picture(1, 1, w.bytes()), &pics), c.error) << c.delta;
        if (c.error.empty()) {
            ASSERT_EQ(pics.size(), 1u);
            // QP 51 (26 + 25) scales the DC far above QP 0 (26 - 26): white against nearly grey.
            EXPECT_EQ(pics[0].y[0], c.delta > 0 ? 255 : 130) << c.delta;
        }
    }
}

TEST(H264CabacSlice, IPcmSamplesAndTheRestartedEngine) {
    auto pcm = [](CabacWriter& w, std::size_t count, unsigned type_inc) {
        w.decision(3 + type_inc, 1);
        w.terminate(1);  // I_PCM
        w.align_zero();
        for (std::size_t i = 0; i < count; ++i) w.raw_byte(static_cast<std::uint8_t>(16 + i % 7));
        w.restart();
    };
    auto expect_samples = [](const Picture& p, unsigned mb_x) {
        for (std::size_t i = 0; i < 256; ++i) ASSERT_EQ(p.y[(i / 16) * p.width + 16 * mb_x + i % 16], 16 + i % 7) << i;
        for (std::size_t i = 0; i < 64; ++i) {
            ASSERT_EQ(p.cb[(i / 8) * p.chroma_width + 8 * mb_x + i % 8], 16 + (256 + i) % 7) << i;
            ASSERT_EQ(p.cr[(i / 8) * p.chroma_width + 8 * mb_x + i % 8], 16 + (320 + i) % 7) << i;
        }
    };
    {  // samples up to the very end of the data: accepted; the engine then reads zeros and finds
       // no end_of_slice_flag before the picture ends
        CabacWriter w(26, 3);
        pcm(w, 384, 0);
        std::vector<Picture> pics;
        EXPECT_EQ(decode_error(cabac_picture(1, 1, w.bytes()), &pics),
                  "invalid bitstream: macroblock address 1 out of range");
        ASSERT_EQ(pics.size(), 1u);
        expect_samples(pics[0], 0);
    }
    {  // one sample short
        CabacWriter w(26, 3);
        pcm(w, 383, 0);
        EXPECT_EQ(decode_error(cabac_picture(1, 1, w.bytes())), "invalid bitstream: truncated I_PCM macroblock");
    }
    {  // a macroblock after the samples, with I_PCM as its left neighbour, then the end
        CabacWriter w(26, 3);
        pcm(w, 384, 0);
        w.terminate(0);
        I16 next;
        next.type_inc = 1;
        next.dc_inc = 3;  // I_PCM counts as coded; the missing upper neighbour too
        next.dc[0] = 8;
        write_i16(w, next);
        w.terminate(1);
        w.align_zero();
        std::vector<Picture> pics;
        EXPECT_EQ(decode_error(cabac_picture(2, 1, w.bytes()), &pics), "");
        ASSERT_EQ(pics.size(), 1u);
        expect_samples(pics[0], 0);
    }
    {  // 0xFF where the engine starts again
        CabacWriter w(26, 3);
        pcm(w, 384, 0);
        std::vector<std::uint8_t> data = w.bytes();
        data.push_back(0xFF);
        data.push_back(0x00);
        EXPECT_EQ(decode_error(cabac_picture(2, 1, data)), "invalid bitstream: invalid CABAC offset at init");
    }
    // 0xFF as the slice's first arithmetic byte.
    EXPECT_EQ(decode_error(cabac_picture(1, 1, {0xFF, 0x00, 0x00})), "invalid bitstream: invalid CABAC offset at init");
}

TEST(H264CabacSlice, RunningOutOfDataIsCaughtOnlyWellPastTheEnd) {
    // One macroblock and a zero end_of_slice_flag, then nothing: the engine goes on reading zero
    // bytes; a small picture ends first, a large one runs the engine more than 16 bytes past.
    CabacWriter w(26, 3);
    write_i16(w, {});
    w.terminate(0);
    w.terminate(1);  // flush so the bits above are all out
    w.align_zero();
    std::vector<std::uint8_t> data = w.bytes();
    EXPECT_EQ(decode_error(cabac_picture(2, 1, data)), "invalid bitstream: macroblock address 2 out of range");
    EXPECT_EQ(decode_error(cabac_picture(40, 30, data)), "invalid bitstream: CABAC read past end of slice data");
}

TEST(H264CabacSlice, CraftedHugeLevelsDecodeWithoutOverflow) {
    // Levels at the largest the suffix allows, at QP 51 where dequantisation scales up the most:
    // the products wrap instead of overflowing, and the picture still comes out.
    const std::int32_t largest = 15 + 2 * ((1 << 25) - 1);
    CabacWriter w(26, 3);
    I16 m;
    m.qp_delta = 25;
    for (unsigned i = 0; i < 16; ++i) m.dc[i] = (i % 2) ? largest : -largest;
    write_i16(w, m);
    w.terminate(1);
    w.align_zero();
    std::vector<Picture> pics;
    EXPECT_EQ(decode_error(cabac_picture(1, 1, w.bytes()), &pics), "");
    ASSERT_EQ(pics.size(), 1u);
}

// ---- inter syntax on a slice decoder of its own ----

// Motion vector differences in bins: the prefix with its contexts, the order-3 suffix, the sign.
void write_mvd(CabacWriter& w, unsigned base, unsigned inc, std::int32_t v) {
    const std::uint32_t a = static_cast<std::uint32_t>(std::abs(v));
    w.decision(base + inc, a > 0);
    if (a == 0) return;
    static constexpr unsigned kInc[9] = {0, 3, 4, 5, 6, 6, 6, 6, 6};
    const std::uint32_t prefix = std::min<std::uint32_t>(a, 9);
    for (std::uint32_t i = 1; i < prefix; ++i) w.decision(base + kInc[i], 1);
    if (prefix < 9) {
        w.decision(base + kInc[prefix], 0);
    } else {
        std::uint32_t rest = a - 9;
        unsigned k = 3;
        while (rest >= (1u << k)) {
            w.bypass(1);
            rest -= 1u << k;
            ++k;
        }
        w.bypass(0);
        while (k > 0) w.bypass((rest >> --k) & 1);
    }
    w.bypass(v < 0);
}

// P_L0_16x16 with no residual: mb_type bins, the two mvd components, an empty pattern (whose
// contexts assume no neighbours above, `left_cbp_zero` for the left one).
void write_p16(CabacWriter& w, unsigned mvd_inc_x, unsigned mvd_inc_y, std::int32_t dx, std::int32_t dy,
               bool left_cbp_zero) {
    w.decision(14, 0);
    w.decision(15, 0);
    w.decision(16, 0);
    write_mvd(w, 40, mvd_inc_x, dx);
    write_mvd(w, 47, mvd_inc_y, dy);
    const unsigned a = left_cbp_zero ? 1 : 0;
    w.decision(73 + a, 0);
    w.decision(73 + 1, 0);
    w.decision(73 + a + 2, 0);
    w.decision(73 + 1 + 2, 0);
    w.decision(77 + 0, 0);
}

TEST(H264CabacInterSyntax, OneReferenceReadsNoIndexAndLargeDifferencesSaturate) {
    Sps sps;
    sps.direct_8x8_inference_flag = true;
    Pps pps;
    SliceHeader header;
    header.slice_type = kSliceP;
    header.num_ref_idx_l0_active = 1;
    RefLists lists;
    lists[0] = {RefPic{Frame::create(2, 1, 1, 0), false}};
    const transform::LevelScale scale{ScalingMatrices::flat()};
    PicState pic(Frame::create(2, 1, 2, 2));
    SliceDecoder d(header, pps, sps, pic, lists, scale);

    // 200 and -130 quarter samples: both past the stored limit, so the next macroblock's
    // horizontal and vertical differences take increment 2 from its left neighbour alone.
    CabacWriter w(26, 0);
    write_p16(w, 0, 0, 200, -130, false);
    write_p16(w, 2, 2, 3, -1, true);
    w.terminate(1);
    const std::vector<std::uint8_t> data = w.bytes();
    Cabac c = make(data, 0, 26, 0);
    const Cabac fresh = c;

    d.start_mb(0);
    ASSERT_TRUE(d.decode_mb_cabac(c));
    EXPECT_EQ(d.mvd_syntax()[0][0], pack_mv(200, -130));
    for (const auto& m : d.mb().mvd[0]) EXPECT_EQ(m, (std::array<std::uint8_t, 2>{127, 127}));
    EXPECT_EQ(d.mb().ref_idx[0], (std::array<std::int8_t, 4>{0, 0, 0, 0}));

    d.start_mb(1);
    ASSERT_TRUE(d.decode_mb_cabac(c));
    EXPECT_EQ(d.mvd_syntax()[0][0], pack_mv(3, -1));
    EXPECT_EQ(d.mb().mvd[0][5], (std::array<std::uint8_t, 2>{3, 1}));
    EXPECT_EQ(c.decode_terminate(), 1);
    // No ref_idx bin anywhere; the second macroblock's first mvd bins went to increment 2.
    EXPECT_EQ(c.state(54), fresh.state(54));
    EXPECT_NE(c.state(42), fresh.state(42));
    EXPECT_NE(c.state(49), fresh.state(49));
}

}  // namespace
