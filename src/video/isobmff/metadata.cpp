/*
 * Collects key and value text pairs from movie metadata boxes and appends them to Metadata::items.
 * parse_udta walks the user data children and passes a nested meta box on to parse_meta, which
 * reads the key names first and then resolves the item list against them. A malformed box ends the
 * walk it occurs in, and pairs appended before it stay.
 */
#include "video/isobmff/metadata.h"

#include <optional>

#include "base/utf8.h"

namespace quorvane::video::isobmff {

namespace {

std::optional<Bytes> first_child(Bytes payload, FourCc type) {
    Boxes boxes(payload);
    while (auto item = boxes.next()) {
        if (!*item) return std::nullopt;
        if ((*item)->type == type) return (*item)->payload;
    }
    return std::nullopt;
}

// The declared size of a key counts its own 8-byte header, so a size of 12 carries 4 bytes of
// text. A size below 8 yields an empty key that still takes a slot, which keeps the later 1-based
// indexes aligned.
std::vector<std::string> parse_keys(Bytes p) {
    std::vector<std::string> keys;
    if (p.size() < 8) return keys;
    const std::uint64_t count = base::be32(p.data() + 4);
    if (p.size() - 8 < count * 8) return keys;
    std::size_t pos = 8;
    for (std::uint64_t i = 0; i < count; ++i) {
        if (p.size() - pos < 8) break;
        const std::uint64_t key_size = base::be32(p.data() + pos);
        const std::uint64_t text = key_size >= 8 ? key_size - 8 : 0;
        if (p.size() - pos - 8 < text) break;
        keys.push_back(base::utf8_lossy(p.subspan(pos + 8, static_cast<std::size_t>(text))));
        pos += 8 + static_cast<std::size_t>(text);
    }
    return keys;
}

}  // namespace

void parse_meta(Bytes payload, Metadata& md) {
    Bytes body;
    if (payload.size() >= 8 && FourCc::from_bytes(payload.data() + 4) == FourCc("hdlr")) {
        body = payload;  // QuickTime form: no version and flags
    } else if (payload.size() >= 4) {
        body = payload.subspan(4);
    }
    std::vector<std::string> keys;
    if (auto k = first_child(body, FourCc("keys"))) keys = parse_keys(*k);
    const auto ilst = first_child(body, FourCc("ilst"));
    if (!ilst) return;
    Boxes items(*ilst);
    while (auto item = items.next()) {
        if (!*item) return;
        const BoxItem& it = **item;
        const std::uint32_t t = it.type.as_u32();
        // A type from 1 to keys.size() is an index into the key list, so type 2 picks keys[1].
        // Other types serve as their own name.
        std::string key = (t >= 1 && t <= keys.size()) ? keys[t - 1] : it.type.to_string_lossy();
        Boxes children(it.payload);
        while (auto child = children.next()) {
            if (!*child) break;
            if ((*child)->type != FourCc("data")) continue;
            const Bytes d = (*child)->payload;
            if (d.size() < 8) break;
            const std::uint32_t type = (std::uint32_t{d[1]} << 16) | (std::uint32_t{d[2]} << 8) | d[3];
            if (type > 1) break;
            md.items.emplace_back(std::move(key), base::utf8_lossy(d.subspan(8)));
            break;
        }
    }
}

void parse_udta(Bytes payload, Metadata& md) {
    Boxes boxes(payload);
    while (auto item = boxes.next()) {
        if (!*item) return;
        const BoxItem& b = **item;
        if (b.type == FourCc("meta")) {
            parse_meta(b.payload, md);
        } else if (b.type.b[0] == 0xA9 && b.payload.size() >= 4) {
            const std::size_t len = base::be16(b.payload.data());
            // The text starts after a 2-byte length and 2 more bytes, so a length of 5 needs a
            // payload of at least 9 bytes.
            if (b.payload.size() >= len + 4) md.items.emplace_back(b.type.to_string_lossy(), base::utf8_lossy(b.payload.subspan(4, len)));
        }
    }
}

}  // namespace quorvane::video::isobmff
