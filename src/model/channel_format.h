#pragma once
// Channel layouts of tracks, buses, output paths and the main output, with the
// loudspeaker behind each channel, channel labels, the WAVE speaker mask and the
// parser of the labels users type.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "json/error.h"
#include "json/value.h"

namespace quorvane::json {
class Writer;
}

namespace quorvane::model {

// Loudspeaker positions; ids 15 and above are the height speakers.
enum class Speaker : std::uint8_t {
    L, R, C, Lfe, Ls, Rs, Lc, Rc, Cs, Lss, Rss, Lrs, Rrs, Lw, Rw,
    Ltf, Rtf, Ltm, Rtm, Ltr, Rtr,
};

inline constexpr std::size_t kSpeakerCount = 21;

// The variant name ("Lfe"), shown where a speaker is named on its own.
std::string_view speaker_name(Speaker s);
// The channel label ("LFE"); differs from the name only for the LFE speaker.
std::string_view speaker_label(Speaker s);
// Degrees from straight ahead, negative to the left, 180 behind.
float azimuth(Speaker s);
// The speaker's bit in the WAVE channel mask. The top-middle pair borrows the
// top-front bits; ChannelFormat::channel_mask drops them when the layout has
// top-front speakers.
std::uint32_t mask_bit(Speaker s);
inline constexpr bool is_height(Speaker s) { return static_cast<std::uint8_t>(s) >= 15; }

class ChannelFormat {
public:
    // The 27 fixed layouts, then Ambisonics (which carries an order).
    enum Kind : std::uint8_t {
        Mono, Stereo, Lcr, Quad, Lcrs, Surround50, Surround51, Surround60, Surround61,
        Sdds70, Sdds71, Surround70, Surround71, Atmos702, Atmos712,
        Atmos502, Atmos512, Atmos504, Atmos514, Atmos704, Atmos714,
        Atmos706, Atmos716, Atmos904, Atmos914, Atmos906, Atmos916,
        Ambisonics,
    };
    static constexpr std::size_t kKindCount = 28;

    constexpr ChannelFormat() = default;  // Stereo
    // A fixed layout (Ambisonics given this way has order 0).
    constexpr ChannelFormat(Kind kind) : kind_(kind) {}
    static constexpr ChannelFormat ambisonics(std::uint8_t order) {
        ChannelFormat f(Ambisonics);
        f.order_ = order;
        return f;
    }

    constexpr Kind kind() const { return kind_; }
    // The ambisonic order (0 for fixed layouts).
    constexpr std::uint8_t order() const { return order_; }
    constexpr bool is_ambisonic() const { return kind_ == Ambisonics; }

    // The 34 formats that from_id tries: Mono through 7.1.2, the seven ambisonic
    // orders, then 5.0.2 through 9.1.6.
    static const std::array<ChannelFormat, 34> ALL;

    // A label typed by a user or given to a command ("stereo", " 5.1 ",
    // "7.1 sdds", "3RD ORDER AMBISONICS"): white space trimmed, ASCII case folded.
    // Only labels are recognised, not JSON names or channel counts.
    static std::optional<ChannelFormat> from_id(std::string_view text);
    // The width of a new track for a file of `count` channels.
    static ChannelFormat for_channels(std::size_t count);

    // The JSON name of the variant ("Surround51", "Ambisonics").
    std::string_view name() const;
    // The display label ("5.1", "3rd Order Ambisonics").
    std::string_view label() const;
    std::size_t channels() const;
    // The speaker of each channel, in channel order; empty for ambisonics.
    std::span<const Speaker> speakers() const;
    std::uint32_t channel_mask() const;
    // "L", "LFE"..., "W" "Y" "Z" "X" for ambisonics, else the 1-based number.
    std::string channel_label(std::size_t channel) const;

    friend constexpr bool operator==(ChannelFormat a, ChannelFormat b) {
        return a.kind_ == b.kind_ && (a.kind_ != Ambisonics || a.order_ == b.order_);
    }

private:
    Kind kind_ = Stereo;
    std::uint8_t order_ = 0;
};

inline constexpr std::array<ChannelFormat, 34> ChannelFormat::ALL = {
    Mono, Stereo, Lcr, Quad, Lcrs, Surround50, Surround51, Surround60, Surround61,
    Sdds70, Sdds71, Surround70, Surround71, Atmos702, Atmos712,
    ambisonics(1), ambisonics(2), ambisonics(3), ambisonics(4), ambisonics(5), ambisonics(6), ambisonics(7),
    Atmos502, Atmos512, Atmos504, Atmos514, Atmos704, Atmos714,
    Atmos706, Atmos716, Atmos904, Atmos914, Atmos906, Atmos916,
};

// A fixed layout is its variant name as a string, ambisonics {"Ambisonics": order}.
void write_json(json::Writer& w, ChannelFormat v);
// A bare Kind would otherwise convert to an integer and be written as a number.
inline void write_json(json::Writer& w, ChannelFormat::Kind v) { write_json(w, ChannelFormat(v)); }
json::Result<void> read_json(const json::Value& v, ChannelFormat& out);

}  // namespace quorvane::model
