/*
 * Translates between component codes, their "au:" id text and the descriptive data shown for a
 * component. format_id() and parse_id() are inverses for accepted types: fourcc_string() writes
 * each code as four characters or as hexadecimal, and parse_field() takes one code off the front
 * of the text and hands back the rest. Names are split into maker and title, and a category is
 * derived from the codes first and the name last. The functions keep no state between calls.
 */
#include "au-host/lib.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/utf8.h"
#include "dsp/catalog.h"

namespace quorvane::au_host {

namespace {

bool printable(unsigned char c) noexcept { return c >= 0x20 && c <= 0x7E; }

int hex_digit(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Changes only A to Z, independent of the locale, so the bytes of multi-byte UTF-8 characters pass
// through unchanged.
std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace

// 0x61756678 gives "aufx", while 1 gives "#00000001" because its zero bytes are not printable. One
// unprintable byte switches the whole code to hexadecimal.
std::string fourcc_string(std::uint32_t code) {
    const unsigned char bytes[4] = {static_cast<unsigned char>(code >> 24), static_cast<unsigned char>(code >> 16),
                                    static_cast<unsigned char>(code >> 8), static_cast<unsigned char>(code)};
    for (auto b : bytes)
        if (!printable(b)) return fmt::format("#{:08X}", code);
    return std::string(reinterpret_cast<const char*>(bytes), 4);
}

// Reads by width instead of searching for a colon, so a code may itself contain ':' or a trailing
// space. The remainder keeps its leading colon: "#0000000A:test" gives 10 and ":test".
std::optional<std::pair<std::uint32_t, std::string_view>> parse_field(std::string_view text) noexcept {
    if (text.empty()) return std::nullopt;
    // The hexadecimal form needs eight digits followed by the end or a colon. Anything else
    // starting with '#' falls through and is read as four literal characters, so a code such as
    // "#abc" still parses.
    if (text[0] == '#' && text.size() >= 9 && (text.size() == 9 || text[9] == ':')) {
        std::uint32_t v = 0;
        bool ok = true;
        for (std::size_t i = 1; i < 9 && ok; ++i) {
            const int d = hex_digit(text[i]);
            ok = d >= 0;
            v = (v << 4) | static_cast<std::uint32_t>(d < 0 ? 0 : d);
        }
        if (ok) return std::pair{v, text.substr(9)};
    }
    if (text.size() < 4) return std::nullopt;
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (!printable(c)) return std::nullopt;
        v = (v << 8) | c;
    }
    return std::pair{v, text.substr(4)};
}

// Takes exactly three codes with a single colon between them. "au:aufx:#00000001:test" gives the
// effect type, subtype 1 and the code of "test"; a missing field or text after the third one gives
// nothing.
std::optional<ComponentId> parse_id(std::string_view id) noexcept {
    if (!id.starts_with("au:")) return std::nullopt;
    std::string_view rest = id.substr(3);
    ComponentId out;
    std::uint32_t* fields[3] = {&out.type, &out.subtype, &out.manufacturer};
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            if (!rest.starts_with(':')) return std::nullopt;
            rest.remove_prefix(1);
        }
        const auto f = parse_field(rest);
        if (!f) return std::nullopt;
        *fields[i] = f->first;
        rest = f->second;
    }
    if (!rest.empty()) return std::nullopt;
    // Well-formed ids of other component types are refused here, so callers see only effects,
    // music effects and instruments.
    if (out.type != kTypeEffect && out.type != kTypeMusicEffect && out.type != kTypeInstrument) return std::nullopt;
    return out;
}

std::string format_id(std::uint32_t type, std::uint32_t subtype, std::uint32_t manufacturer) {
    return "au:" + fourcc_string(type) + ":" + fourcc_string(subtype) + ":" + fourcc_string(manufacturer);
}

// Only the first colon splits: "Acme: Echo: Long" gives "Acme" and "Echo: Long". With nothing
// after the colon, as in "Acme:", the whole text is kept as the name and the maker stays empty.
std::pair<std::string, std::string> split_component_name(std::string_view name) {
    const auto colon = name.find(':');
    if (colon != std::string_view::npos) {
        const auto after = base::trim_unicode_space(name.substr(colon + 1));
        if (!after.empty())
            return {std::string(base::trim_unicode_space(name.substr(0, colon))), std::string(after)};
    }
    return {std::string(), std::string(base::trim_unicode_space(name))};
}

// The most reliable evidence is tried first: the instrument type, then an exact subtype match,
// then words in the name. A name therefore cannot override a known subtype.
dsp::Category category_for(std::uint32_t type, std::uint32_t subtype, std::string_view name) {
    using dsp::Category;
    if (type == kTypeInstrument) return Category::Instrument;
    struct BySubtype {
        std::uint32_t code;
        Category category;
    };
    static constexpr BySubtype subtypes[] = {
        {fourcc("bpas"), Category::Eq},         {fourcc("geq "), Category::Eq},
        {fourcc("hpas"), Category::Eq},         {fourcc("hshf"), Category::Eq},
        {fourcc("lpas"), Category::Eq},         {fourcc("lshf"), Category::Eq},
        {fourcc("nbeq"), Category::Eq},         {fourcc("pmeq"), Category::Eq},
        {fourcc("dcmp"), Category::Dynamics},   {fourcc("lmtr"), Category::Dynamics},
        {fourcc("mcmp"), Category::Dynamics},   {fourcc("ngte"), Category::Dynamics},
        {fourcc("xpnd"), Category::Dynamics},   {fourcc("nutp"), Category::PitchShift},
        {fourcc("pitc"), Category::PitchShift}, {fourcc("tmpt"), Category::PitchShift},
        {fourcc("mrev"), Category::Reverb},     {fourcc("rvb2"), Category::Reverb},
        {fourcc("dely"), Category::Delay},      {fourcc("mdly"), Category::Delay},
        {fourcc("sdly"), Category::Delay},      {fourcc("dist"), Category::Harmonic},
    };
    for (const auto& s : subtypes)
        if (subtype == s.code) return s.category;
    struct ByWords {
        std::initializer_list<std::string_view> words;
        Category category;
    };
    // The order of the lists decides when a name fits several: "Pitch Delay" becomes Delay because
    // that list comes before the pitch words.
    static const ByWords lists[] = {
        {{"reverb", "verb", "room", "hall", "plate"}, Category::Reverb},
        {{"delay", "echo"}, Category::Delay},
        {{"eq", "filter", "lowpass", "highpass", "bandpass", "shelf"}, Category::Eq},
        {{"compress", "limit", "gate", "expand", "dynamic", "de-ess"}, Category::Dynamics},
        {{"chorus", "flang", "phase", "tremolo", "vibrato", "rotary", "ring mod"}, Category::Modulation},
        {{"distort", "satur", "overdrive", "fuzz", "bitcrush"}, Category::Harmonic},
        {{"pitch", "tune", "shift"}, Category::PitchShift},
    };
    // The words are lower case and match anywhere in the name, so stems such as "satur" cover both
    // "Saturator" and "Saturation". A new word must be lower case too, or it can't match.
    const std::string lower = ascii_lower(name);
    for (const auto& l : lists)
        for (auto w : l.words)
            if (lower.find(w) != std::string::npos) return l.category;
    return Category::Other;
}

std::string AuError::message() const {
    // One overload per alternative of the variant: adding an error kind without one stops the
    // build at std::visit.
    struct Visit {
        std::string operator()(const NotFound& e) const { return fmt::format("no Audio Unit `{}`", e.id); }
        std::string operator()(const Create& e) const {
            return fmt::format("cannot create Audio Unit `{}`: {}", e.id, e.reason);
        }
        std::string operator()(const Process& e) const { return fmt::format("Audio Unit processing: {}", e.reason); }
        std::string operator()(const Unsupported&) const { return "Audio Units are not supported on this platform"; }
    };
    return std::visit(Visit{}, kind);
}

json::Value to_json(const AuDescriptor& d) {
    json::Value v = json::Value::object();
    v["id"] = d.id;
    v["name"] = d.name;
    v["manufacturer"] = d.manufacturer;
    v["version"] = d.version;
    v["type_code"] = d.type_code;
    v["subtype_code"] = d.subtype_code;
    v["manufacturer_code"] = d.manufacturer_code;
    v["is_instrument"] = d.is_instrument;
    // Stored as text rather than as the enum's number, so readers of the JSON do not depend on the
    // order of the enumerators.
    v["category"] = std::string(dsp::to_string(d.category));
    return v;
}

}  // namespace quorvane::au_host
