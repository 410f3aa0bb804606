/*
 * Writes enumerations and parameter descriptions to a JSON writer. The unit and taper of a
 * ParamInfo go through the enumeration overloads, so their text is whatever to_string gives.
 */
#include "dsp/param_json.h"

#include "dsp/catalog.h"
#include "json/writer.h"

namespace quorvane::dsp {

void write_json(json::Writer& w, Category category) { w.string(to_string(category)); }
void write_json(json::Writer& w, Unit unit) { w.string(to_string(unit)); }
void write_json(json::Writer& w, Taper taper) { w.string(to_string(taper)); }

void write_json(json::Writer& w, const ParamInfo& p) {
    w.begin_object();
    w.key("id");
    w.string(p.id);
    w.key("name");
    w.string(p.name);
    w.key("min");
    w.number(static_cast<double>(p.min));
    w.key("max");
    w.number(static_cast<double>(p.max));
    w.key("default");
    w.number(static_cast<double>(p.default_value));
    w.key("unit");
    write_json(w, p.unit);
    w.key("taper");
    write_json(w, p.taper);
    // Written for parameters without choices too, so readers find an empty array instead of a
    // missing key.
    w.key("choices");
    w.begin_array();
    for (std::string_view c : p.choices) w.string(c);
    w.end_array();
    w.end_object();
}

}  // namespace quorvane::dsp
