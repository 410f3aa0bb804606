/*
 * Gives the fixed, non-template pieces that the header's templates call: zone names, stack state
 * pairs, variant body checks and node depth counting. Readers assign to the caller's object only
 * after every part has been read. The depth count is kept per thread, so reads on different
 * threads don't affect each other.
 */
#include "docking/model_json.h"

#include <array>

namespace wexel_ui {

namespace {

// Position is the enumerator's numeric value in both directions: the writer indexes with it and
// the reader casts the found index back, so keep the order in step with Zone.
constexpr std::array<std::string_view, 5> kZoneNames = {"Center", "Left", "Right", "Top", "Bottom"};

thread_local std::size_t node_read_depth = 0;

}  // namespace

void write_json(json::Writer& w, Zone zone) { w.string(kZoneNames[static_cast<std::size_t>(zone)]); }

json::Result<void> read_json(const json::Value& v, Zone& out) {
    auto index = json::read_unit_variant(v, kZoneNames);
    if (!index) return std::unexpected(index.error());
    out = static_cast<Zone>(*index);
    return {};
}

void write_json(json::Writer& w, const StackState& state) {
    w.begin_array();
    write_json(w, state.open);
    write_json(w, state.height);
    w.end_array();
}

json::Result<void> read_json(const json::Value& v, StackState& out) {
    if (auto r = json::check_pair(v); !r) return r;
    StackState state;
    if (auto r = json::read_json(json::array_at(v, 0), state.open); !r) return r;
    if (auto r = json::read_json(json::array_at(v, 1), state.height); !r) return r;
    out = state;
    return {};
}

namespace json_detail {

json::Result<const json::Value*> struct_variant_body(const json::VariantRef& variant) {
    if (variant.data == nullptr) return json::fail("invalid type: unit variant, expected struct variant");
    if (!json::is_object(*variant.data)) return std::unexpected(json::invalid_type(*variant.data, "struct variant"));
    return variant.data;
}

json::Result<const json::Value*> newtype_variant_body(const json::VariantRef& variant) {
    if (variant.data == nullptr) return json::fail("invalid type: unit variant, expected newtype variant");
    return variant.data;
}

// Compares before counting itself: the 128th nested guard sees 127 and passes, the 129th sees 128
// and is exceeded. The increment is unconditional, so it pairs with the destructor's decrement.
ReadDepth::ReadDepth() : exceeded_(node_read_depth >= kMaxReadDepth) { ++node_read_depth; }

ReadDepth::~ReadDepth() { --node_read_depth; }

json::Error depth_error() { return json::Error{std::string(message(DockError::LimitExceeded))}; }

}  // namespace json_detail

}  // namespace wexel_ui
