#pragma once
// JSON forms of the parameter descriptions, as the query commands and the user
// interface read them.
#include "dsp/plugin.h"

namespace quorvane::json {
class Writer;
}

namespace quorvane::dsp {

// Enumerations write their variant names ("Eq", "Db", "Log").
void write_json(json::Writer& w, Category category);
void write_json(json::Writer& w, Unit unit);
void write_json(json::Writer& w, Taper taper);

// {"id", "name", "min", "max", "default", "unit", "taper", "choices"}; the three
// numbers are the 32-bit values widened to 64 bits (0.1f writes
// 0.10000000149011612), a non-finite one writes null.
void write_json(json::Writer& w, const ParamInfo& param);

}  // namespace quorvane::dsp
