#pragma once
// Identifiers of the objects of a session: small counting numbers drawn from the
// session's one counter, unique only within that session. Each kind is its own
// type so a clip id cannot be passed where a track id is meant.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "json/error.h"
#include "json/value.h"

namespace quorvane::json {
class Writer;
}

namespace quorvane::model {

template <class Tag>
struct BasicId {
    std::uint64_t value = 0;

    friend constexpr bool operator==(BasicId, BasicId) = default;
    friend constexpr auto operator<=>(BasicId, BasicId) = default;
};

struct TrackIdTag {
    static constexpr std::string_view name = "TrackId";
};
struct ClipIdTag {
    static constexpr std::string_view name = "ClipId";
};
struct SourceIdTag {
    static constexpr std::string_view name = "SourceId";
};
struct BusIdTag {
    static constexpr std::string_view name = "BusId";
};
struct GroupIdTag {
    static constexpr std::string_view name = "GroupId";
};
struct MarkerIdTag {
    static constexpr std::string_view name = "MarkerId";
};

using TrackId = BasicId<TrackIdTag>;
using ClipId = BasicId<ClipIdTag>;
using SourceId = BasicId<SourceIdTag>;
using BusId = BasicId<BusIdTag>;
using GroupId = BasicId<GroupIdTag>;
using MarkerId = BasicId<MarkerIdTag>;

// Text form for messages and displays: the bare number ("17").
std::string id_text(std::uint64_t value);
// Debugging form: the type's name and the number in parentheses ("ClipId(17)").
std::string id_debug_text(std::string_view type_name, std::uint64_t value);

template <class Tag>
std::string to_string(BasicId<Tag> id) {
    return id_text(id.value);
}

template <class Tag>
std::string debug_string(BasicId<Tag> id) {
    return id_debug_text(Tag::name, id.value);
}

// JSON form: a bare number; reading accepts a JSON integer 0..2^64-1 only, with the
// record reader's messages ("invalid value: integer `-1`, expected u64").
json::Result<void> read_id(const json::Value& v, std::uint64_t& out);
void write_id(json::Writer& w, std::uint64_t value);

template <class Tag>
json::Result<void> read_json(const json::Value& v, BasicId<Tag>& out) {
    return read_id(v, out.value);
}

template <class Tag>
void write_json(json::Writer& w, BasicId<Tag> id) {
    write_id(w, id.value);
}

}  // namespace quorvane::model

template <class Tag>
struct std::hash<quorvane::model::BasicId<Tag>> {
    std::size_t operator()(quorvane::model::BasicId<Tag> id) const noexcept {
        return std::hash<std::uint64_t>{}(id.value);
    }
};

// fmt::format("{}", id) gives the bare number.
template <class Tag>
struct fmt::formatter<quorvane::model::BasicId<Tag>> : fmt::formatter<std::uint64_t> {
    template <class FormatContext>
    auto format(quorvane::model::BasicId<Tag> id, FormatContext& ctx) const {
        return fmt::formatter<std::uint64_t>::format(id.value, ctx);
    }
};
