/*
 * Non-template half of the id types: the header's templates unwrap the number and call these
 * functions, so formatting and JSON code is not repeated per kind.
 */
#include "model/ids.h"

#include <fmt/format.h>

#include "json/record.h"
#include "json/writer.h"

namespace quorvane::model {

std::string id_text(std::uint64_t value) { return fmt::format("{}", value); }

std::string id_debug_text(std::string_view type_name, std::uint64_t value) {
    return fmt::format("{}({})", type_name, value);
}

json::Result<void> read_id(const json::Value& v, std::uint64_t& out) { return json::read_json(v, out); }

void write_id(json::Writer& w, std::uint64_t value) { w.unsigned_integer(value); }

}  // namespace quorvane::model
