/*
 * Answers questions about channel layouts from constant tables: one row per speaker, one speaker
 * list per fixed layout, and one row per kind that joins a list to its names. Most methods index
 * these tables directly by enum value, so row order has to follow the enums. Ambisonics has no
 * speaker list, and its label, channel count and channel names are worked out from its order
 * instead. The JSON reader uses the same row order to turn a variant name back into a kind.
 */
#include "model/channel_format.h"

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "base/ascii.h"
#include "json/record.h"
#include "json/writer.h"
#include "model/variant_json.h"
#include "time/text_scan.h"

namespace quorvane::model {

namespace {

// One row of the speaker table. Several speakers may have the same bit, so a bit cannot be turned
// back into one speaker.
struct SpeakerInfo {
    std::string_view name;
    std::string_view label;
    float azimuth;
    std::uint32_t bit;
};

// Bits are those of the extensible WAVE channel mask; pairs without a bit of
// their own share one (surround and rear-surround the back bits, inner front and
// wide the left/right-of-centre bits, top middle the top-front bits).
constexpr std::array<SpeakerInfo, kSpeakerCount> kSpeakers = {{
    {"L", "L", -30.0f, 0x1},
    {"R", "R", 30.0f, 0x2},
    {"C", "C", 0.0f, 0x4},
    {"Lfe", "LFE", 0.0f, 0x8},
    {"Ls", "Ls", -110.0f, 0x10},
    {"Rs", "Rs", 110.0f, 0x20},
    {"Lc", "Lc", -15.0f, 0x40},
    {"Rc", "Rc", 15.0f, 0x80},
    {"Cs", "Cs", 180.0f, 0x100},
    {"Lss", "Lss", -90.0f, 0x200},
    {"Rss", "Rss", 90.0f, 0x400},
    {"Lrs", "Lrs", -150.0f, 0x10},
    {"Rrs", "Rrs", 150.0f, 0x20},
    {"Lw", "Lw", -60.0f, 0x40},
    {"Rw", "Rw", 60.0f, 0x80},
    {"Ltf", "Ltf", -45.0f, 0x1000},
    {"Rtf", "Rtf", 45.0f, 0x4000},
    {"Ltm", "Ltm", -90.0f, 0x1000},
    {"Rtm", "Rtm", 90.0f, 0x4000},
    {"Ltr", "Ltr", -135.0f, 0x8000},
    {"Rtr", "Rtr", 135.0f, 0x20000},
}};

// The enum value is the row number, so a speaker inserted into the enum needs its row at the same
// place. The index is not checked.
const SpeakerInfo& info(Speaker s) { return kSpeakers[static_cast<std::size_t>(s)]; }

using S = Speaker;

// Speaker lists in channel order: LFE fourth after L R C; in 7.x the rear pair
// before the side pair; in 9.x the wide pair between them; heights after the ear
// level, top front before top rear before top middle.
constexpr S kMono[] = {S::C};
constexpr S kStereo[] = {S::L, S::R};
constexpr S kLcr[] = {S::L, S::R, S::C};
constexpr S kQuad[] = {S::L, S::R, S::Ls, S::Rs};
constexpr S kLcrs[] = {S::L, S::R, S::C, S::Cs};
constexpr S k50[] = {S::L, S::R, S::C, S::Ls, S::Rs};
constexpr S k51[] = {S::L, S::R, S::C, S::Lfe, S::Ls, S::Rs};
// The single back speaker goes last, after the surround pair, here and in 6.1.
constexpr S k60[] = {S::L, S::R, S::C, S::Ls, S::Rs, S::Cs};
constexpr S k61[] = {S::L, S::R, S::C, S::Lfe, S::Ls, S::Rs, S::Cs};
// The SDDS layouts put Lc and Rc after the surrounds. Equal channel counts therefore do not mean
// equal channels: channel 6, counted from 0, is Lc in 7.1 SDDS but Lss in 7.1.
constexpr S kSdds70[] = {S::L, S::R, S::C, S::Ls, S::Rs, S::Lc, S::Rc};
constexpr S kSdds71[] = {S::L, S::R, S::C, S::Lfe, S::Ls, S::Rs, S::Lc, S::Rc};
constexpr S k70[] = {S::L, S::R, S::C, S::Lrs, S::Rrs, S::Lss, S::Rss};
constexpr S k71[] = {S::L, S::R, S::C, S::Lfe, S::Lrs, S::Rrs, S::Lss, S::Rss};
// With two heights the pair is top middle, not top front, so these layouts reach the top-front
// mask bits through the shared entries.
constexpr S k702[] = {S::L, S::R, S::C, S::Lrs, S::Rrs, S::Lss, S::Rss, S::Ltm, S::Rtm};
constexpr S k712[] = {S::L, S::R, S::C, S::Lfe, S::Lrs, S::Rrs, S::Lss, S::Rss, S::Ltm, S::Rtm};
constexpr S k502[] = {S::L, S::R, S::C, S::Ls, S::Rs, S::Ltm, S::Rtm};
constexpr S k512[] = {S::L, S::R, S::C, S::Lfe, S::Ls, S::Rs, S::Ltm, S::Rtm};
constexpr S k504[] = {S::L, S::R, S::C, S::Ls, S::Rs, S::Ltf, S::Rtf, S::Ltr, S::Rtr};
constexpr S k514[] = {S::L, S::R, S::C, S::Lfe, S::Ls, S::Rs, S::Ltf, S::Rtf, S::Ltr, S::Rtr};
constexpr S k704[] = {S::L, S::R, S::C, S::Lrs, S::Rrs, S::Lss, S::Rss, S::Ltf, S::Rtf, S::Ltr, S::Rtr};
constexpr S k714[] = {S::L,   S::R,   S::C,   S::Lfe, S::Lrs, S::Rrs,
                      S::Lss, S::Rss, S::Ltf, S::Rtf, S::Ltr, S::Rtr};
constexpr S k706[] = {S::L,   S::R,   S::C,   S::Lrs, S::Rrs, S::Lss, S::Rss,
                      S::Ltf, S::Rtf, S::Ltr, S::Rtr, S::Ltm, S::Rtm};
constexpr S k716[] = {S::L,   S::R,   S::C,   S::Lfe, S::Lrs, S::Rrs, S::Lss,
                      S::Rss, S::Ltf, S::Rtf, S::Ltr, S::Rtr, S::Ltm, S::Rtm};
constexpr S k904[] = {S::L,   S::R,   S::C,   S::Lrs, S::Rrs, S::Lw,  S::Rw,
                      S::Lss, S::Rss, S::Ltf, S::Rtf, S::Ltr, S::Rtr};
constexpr S k914[] = {S::L,  S::R,   S::C,   S::Lfe, S::Lrs, S::Rrs, S::Lw,
                      S::Rw, S::Lss, S::Rss, S::Ltf, S::Rtf, S::Ltr, S::Rtr};
constexpr S k906[] = {S::L,   S::R,   S::C,   S::Lrs, S::Rrs, S::Lw,  S::Rw, S::Lss,
                      S::Rss, S::Ltf, S::Rtf, S::Ltr, S::Rtr, S::Ltm, S::Rtm};
// The longest fixed layout, 16 channels: ten up to the side pair, LFE included, then six heights.
constexpr S k916[] = {S::L,   S::R,   S::C,   S::Lfe, S::Lrs, S::Rrs, S::Lw,  S::Rw,
                      S::Lss, S::Rss, S::Ltf, S::Rtf, S::Ltr, S::Rtr, S::Ltm, S::Rtm};

// The span only refers to a list, which must outlive it; the constant arrays above last as long as
// the program.
struct Layout {
    std::string_view name;
    std::string_view label;
    std::span<const Speaker> speakers;
};

// Rows stand in the order of ChannelFormat::Kind, which indexes them without a check. The
// Ambisonics row has an empty label and no speakers because both questions depend on the order,
// which a row cannot hold.
constexpr std::array<Layout, ChannelFormat::kKindCount> kLayouts = {{
    {"Mono", "Mono", kMono},
    {"Stereo", "Stereo", kStereo},
    {"Lcr", "LCR", kLcr},
    {"Quad", "Quad", kQuad},
    {"Lcrs", "LCRS", kLcrs},
    {"Surround50", "5.0", k50},
    {"Surround51", "5.1", k51},
    {"Surround60", "6.0", k60},
    {"Surround61", "6.1", k61},
    {"Sdds70", "7.0 SDDS", kSdds70},
    {"Sdds71", "7.1 SDDS", kSdds71},
    {"Surround70", "7.0", k70},
    {"Surround71", "7.1", k71},
    {"Atmos702", "7.0.2", k702},
    {"Atmos712", "7.1.2", k712},
    {"Atmos502", "5.0.2", k502},
    {"Atmos512", "5.1.2", k512},
    {"Atmos504", "5.0.4", k504},
    {"Atmos514", "5.1.4", k514},
    {"Atmos704", "7.0.4", k704},
    {"Atmos714", "7.1.4", k714},
    {"Atmos706", "7.0.6", k706},
    {"Atmos716", "7.1.6", k716},
    {"Atmos904", "9.0.4", k904},
    {"Atmos914", "9.1.4", k914},
    {"Atmos906", "9.0.6", k906},
    {"Atmos916", "9.1.6", k916},
    {"Ambisonics", "", {}},
}};

constexpr std::array<std::string_view, 7> kAmbisonicLabels = {
    "1st Order Ambisonics", "2nd Order Ambisonics", "3rd Order Ambisonics", "4th Order Ambisonics",
    "5th Order Ambisonics", "6th Order Ambisonics", "7th Order Ambisonics",
};

// Copies the names out of the layout table at compile time, so that a position in the list found
// by the JSON reader is also the Kind.
constexpr std::array<std::string_view, ChannelFormat::kKindCount> variant_names() {
    std::array<std::string_view, ChannelFormat::kKindCount> names{};
    for (std::size_t i = 0; i < names.size(); ++i) names[i] = kLayouts[i].name;
    return names;
}
constexpr auto kVariantNames = variant_names();

// The order that counts: 0 counts as 1, anything above 7 as 7.
std::uint8_t effective_order(std::uint8_t order) { return std::clamp<std::uint8_t>(order, 1, 7); }


}  // namespace

std::string_view speaker_name(Speaker s) { return info(s).name; }
std::string_view speaker_label(Speaker s) { return info(s).label; }
float azimuth(Speaker s) { return info(s).azimuth; }
std::uint32_t mask_bit(Speaker s) { return info(s).bit; }

std::optional<ChannelFormat> ChannelFormat::from_id(std::string_view text) {
    const std::string_view trimmed = time::trim_space(text);
    for (const ChannelFormat f : ALL) {
        if (base::iequals(f.label(), trimmed)) return f;
    }
    return std::nullopt;
}

ChannelFormat ChannelFormat::for_channels(std::size_t count) {
    switch (count) {
        case 0:
        case 1: return Mono;
        case 2: return Stereo;
        case 3: return Lcr;
        case 4: return Quad;
        case 5: return Surround50;
        case 6: return Surround51;
        case 7: return Surround70;
        case 8: return Surround71;
        // Nine channels or more fall back to Stereo, so the result can be narrower than count, and
        // callers cannot take channels() to equal it.
        default: return Stereo;
    }
}

std::string_view ChannelFormat::name() const { return kLayouts[kind_].name; }

std::string_view ChannelFormat::label() const {
    if (kind_ == Ambisonics) return kAmbisonicLabels[order_ >= 1 && order_ <= 6 ? order_ - 1 : 6];
    return kLayouts[kind_].label;
}

std::size_t ChannelFormat::channels() const {
    if (kind_ == Ambisonics) {
        // An order has (order + 1) squared channels: order 1 gives 4, order 3 gives 16, and the
        // cap at order 7 gives 64.
        const std::size_t side = effective_order(order_) + 1u;
        return side * side;
    }
    return kLayouts[kind_].speakers.size();
}

// The span points into constant tables, so it stays valid after this format object is gone.
std::span<const Speaker> ChannelFormat::speakers() const { return kLayouts[kind_].speakers; }

// Merges the bits of the layout's speakers. Shared bits count once, so the mask may have fewer
// bits than there are channels: 7.1.6 has 14 channels but 12 bits, 0x2D63F, the same mask as
// 7.1.4. Ambisonics has no speakers and gives 0.
std::uint32_t ChannelFormat::channel_mask() const {
    const auto list = speakers();
    const bool has_top_front = std::find(list.begin(), list.end(), Speaker::Ltf) != list.end();
    std::uint32_t mask = 0;
    for (const Speaker s : list) {
        if (has_top_front && (s == Speaker::Ltm || s == Speaker::Rtm)) continue;
        mask |= mask_bit(s);
    }
    return mask;
}

std::string ChannelFormat::channel_label(std::size_t channel) const {
    if (kind_ == Ambisonics) {
        constexpr std::string_view kFirstOrder[] = {"W", "Y", "Z", "X"};
        // These four letters serve every order; from channel 4 on the number is used, so channel 4
        // reads "5".
        if (channel < 4) return std::string(kFirstOrder[channel]);
    } else {
        const auto list = speakers();
        // A channel past the end of the layout is no error and gets its number: channel 6 of 5.1
        // reads "7".
        if (channel < list.size()) return std::string(speaker_label(list[channel]));
    }
    return fmt::format("{}", static_cast<unsigned long long>(channel) + 1);
}

void write_json(json::Writer& w, ChannelFormat v) {
    if (v.is_ambisonic()) {
        w.begin_object();
        w.key("Ambisonics");
        // The order is written as stored, not limited to 1 to 7, so a format read back compares
        // equal to the one saved.
        w.unsigned_integer(v.order());
        w.end_object();
    } else {
        w.string(v.name());
    }
}

// Finds the variant by name, then checks its data according to the kind. The caller's value is
// assigned last, so it is unchanged on any error.
json::Result<void> read_json(const json::Value& v, ChannelFormat& out) {
    auto variant = json::read_variant(v);
    if (!variant) return std::unexpected(variant.error());
    auto index = json::find_variant(variant->name, kVariantNames);
    if (!index) return std::unexpected(index.error());
    // The cast holds because the name list follows the order of Kind.
    const auto kind = static_cast<ChannelFormat::Kind>(*index);
    if (kind == ChannelFormat::Ambisonics) {
        auto data = newtype_data(*variant);
        if (!data) return std::unexpected(data.error());
        std::uint8_t order = 0;
        if (auto r = json::read_json(**data, order); !r) return r;
        out = ChannelFormat::ambisonics(order);
        return {};
    }
    // A fixed layout takes no data: a missing value or a JSON null is accepted, anything else is a
    // type error.
    if (variant->data != nullptr && !json::is_null(*variant->data)) {
        return std::unexpected(json::invalid_type(*variant->data, "unit variant"));
    }
    out = kind;
    return {};
}

}  // namespace quorvane::model
