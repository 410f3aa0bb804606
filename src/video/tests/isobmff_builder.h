/*
 * Assembles box trees from the inside out: W appends big-endian fields to a buffer, box and fbox
 * put a header in front of a finished payload, and the named helpers fill in the bodies of
 * particular boxes. A child must be complete before its parent is made, because the parent's size
 * is taken from the payload length. Field values are not validated, so tests can also build
 * malformed boxes. Times, reserved fields and other values the helpers don't take as parameters
 * are fixed.
 */
#pragma once
// Builds small ISO base media structures byte by byte for the demuxer tests.
#include <cstdint>
#include <array>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

namespace quorvane::video::test {

using Buf = std::vector<std::uint8_t>;

struct W {
    Buf b;
    // Keeps the low 8 bits. The wider writers rely on this: u16(0x1234) passes 0x12 and then
    // 0x1234, which is cut to 0x34.
    W& u8(std::uint64_t v) { b.push_back(static_cast<std::uint8_t>(v)); return *this; }
    W& u16(std::uint64_t v) { return u8(v >> 8).u8(v); }
    W& u24(std::uint64_t v) { return u8(v >> 16).u16(v); }
    W& u32(std::uint64_t v) { return u16(v >> 16).u16(v); }
    W& u64(std::uint64_t v) { return u32(v >> 32).u32(v); }
    W& str(const std::string& s) { b.insert(b.end(), s.begin(), s.end()); return *this; }
    W& raw(const Buf& x) { b.insert(b.end(), x.begin(), x.end()); return *this; }
    W& zeros(std::size_t n) { b.insert(b.end(), n, 0); return *this; }
    W& full(std::uint8_t version, std::uint32_t flags) { return u8(version).u24(flags); }
    operator Buf() const { return b; }
    // A view into b, valid only while this W lives and is not appended to. A temporary W passed as
    // an argument lasts until the end of that full expression.
    operator std::span<const std::uint8_t>() const { return b; }
};

inline Buf cat(std::initializer_list<Buf> parts) {
    Buf out;
    for (const Buf& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The size counts the 8 header bytes, so an empty payload gives 8. The type must be exactly four
// characters, since its length is not checked and another length would shift the payload.
inline Buf box(const std::string& type, const Buf& payload) {
    return W().u32(payload.size() + 8).str(type).raw(payload);
}

inline Buf box(const std::string& type, std::initializer_list<Buf> children) { return box(type, cat(children)); }

// A full box: version, flags, then the body.
inline Buf fbox(const std::string& type, std::uint8_t version, std::uint32_t flags, const Buf& body) {
    return box(type, W().full(version, flags).raw(body));
}

// Version 0 layout with both times zero. The 80 zero bytes cover everything after the duration:
// rate, volume, reserved space, matrix, predefined fields and next track ID.
inline Buf mvhd(std::uint32_t timescale, std::uint32_t duration) {
    return fbox("mvhd", 0, 0, W().u32(0).u32(0).u32(timescale).u32(duration).zeros(80));
}

inline Buf tkhd(std::uint32_t id, std::uint32_t duration, std::uint32_t w, std::uint32_t h, std::uint32_t flags = 1) {
    W x;
    x.u32(0).u32(0).u32(id).u32(0).u32(duration).zeros(8).u16(0).u16(0).u16(0).u16(0);
    // Identity matrix: the first two columns are 16.16 fixed point, the last is 2.30, hence
    // 0x40000000 for 1.
    for (std::uint32_t m : {0x10000u, 0u, 0u, 0u, 0x10000u, 0u, 0u, 0u, 0x40000000u}) x.u32(m);
    // Width and height are 16.16 fixed point, so values above 65535 lose their high bits.
    x.u32(w << 16).u32(h << 16);
    return fbox("tkhd", 0, flags, x);
}

// The default language packs three 5-bit letters, each minus 0x60: 21, 14, 4 spell "und".
inline Buf mdhd(std::uint32_t timescale, std::uint32_t duration, std::uint16_t lang = 0x55C4) {
    return fbox("mdhd", 0, 0, W().u32(0).u32(0).u32(timescale).u32(duration).u16(lang).u16(0));
}

inline Buf hdlr(const std::string& type, const std::string& name = "") {
    return fbox("hdlr", 0, 0, W().u32(0).str(type).zeros(12).str(name).u8(0));
}

// A visual sample entry body (after its box header) with extra child boxes.
inline Buf visual_entry(const std::string& format, std::uint16_t w, std::uint16_t h, const Buf& children = {},
                        const std::string& compressor = "") {
    W x;
    x.zeros(6).u16(1).u16(0).u16(0).u32(0).u32(0).u32(0).u16(w).u16(h).u32(0x480000).u32(0x480000).u32(0).u16(1);
    // The length byte holds the full name length even when only 31 characters fit. The name field
    // always takes 32 bytes, so the children start at offset 78 of the body.
    const std::size_t shown = compressor.size() < 31 ? compressor.size() : 31;
    x.u8(compressor.size()).str(compressor.substr(0, shown)).zeros(31 - shown);
    x.u16(24).u16(0xFFFF).raw(children);
    return box(format, x);
}

// A version-0 sound sample entry.
inline Buf sound_entry(const std::string& format, std::uint16_t channels, std::uint16_t bits, std::uint32_t rate,
                       const Buf& children = {}, std::uint16_t version = 0, const Buf& extra = {}) {
    W x;
    // The rate is 16.16 fixed point: 44100 becomes 0xAC440000. extra goes before the children
    // because version 1 and 2 descriptions put their added fields there.
    x.zeros(6).u16(1).u16(version).u16(0).u32(0).u16(channels).u16(bits).u16(0).u16(0).u32(rate << 16).raw(extra).raw(children);
    return box(format, x);
}

inline Buf stsd(std::initializer_list<Buf> entries) {
    W x;
    x.u32(entries.size());
    for (const Buf& e : entries) x.raw(e);
    return fbox("stsd", 0, 0, x);
}

// (count, value) pairs.
inline Buf run_table(const std::string& type, std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> runs,
                     std::uint8_t version = 0) {
    W x;
    x.u32(runs.size());
    for (auto [c, v] : runs) x.u32(c).u32(v);
    return fbox(type, version, 0, x);
}

inline Buf u32_table(const std::string& type, std::initializer_list<std::uint32_t> values) {
    W x;
    x.u32(values.size());
    for (std::uint32_t v : values) x.u32(v);
    return fbox(type, 0, 0, x);
}

inline Buf stsc(std::initializer_list<std::array<std::uint32_t, 3>> entries) {
    W x;
    x.u32(entries.size());
    for (auto e : entries) x.u32(e[0]).u32(e[1]).u32(e[2]);
    return fbox("stsc", 0, 0, x);
}

// count is given separately from sizes, since a non-zero constant size needs no table and a test
// may want the two to differ.
inline Buf stsz(std::uint32_t constant, std::uint32_t count, std::initializer_list<std::uint32_t> sizes = {}) {
    W x;
    x.u32(constant).u32(count);
    for (std::uint32_t s : sizes) x.u32(s);
    return fbox("stsz", 0, 0, x);
}

// stbl_payload is the already joined content of stbl, without its header. extra lands between tkhd
// and mdia and adds no bytes when empty.
inline Buf trak(const Buf& tkhd_box, const Buf& mdhd_box, const Buf& hdlr_box, const Buf& stbl_payload,
                const Buf& extra = {}) {
    return box("trak", {tkhd_box, extra, box("mdia", {mdhd_box, hdlr_box, box("minf", {box("stbl", stbl_payload)})})});
}

inline Buf ftyp(const std::string& major, std::initializer_list<std::string> compat = {}) {
    W x;
    x.str(major).u32(0x200);
    for (const auto& c : compat) x.str(c);
    return box("ftyp", x);
}

}  // namespace quorvane::video::test
