/*
 * Pins the names, labels, speaker orders, WAVE masks and JSON form of the channel formats against
 * hand-written tables, then checks the masks again with what the installed ffmpeg reports. The
 * layout table is shared: one test compares it with the format's own accessors, and the ffmpeg
 * test rebuilds its masks from the speaker lists. For that, the command's output is first parsed
 * into channel bits and layout decompositions, which are then combined into masks. The ffmpeg test
 * fails where the command is absent.
 */
#include "model/channel_format.h"

#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "model/tests/json_helpers.h"

namespace quorvane::model {
namespace {

using F = ChannelFormat;

// The place of a row matters as well as its values, since the table test compares the row index
// with the numeric value of kind(). A new layout has to go in where its enumerator stands.
struct Layout {
    F format;
    const char* name;
    // Text that from_id() accepts, while name is the spelling used in JSON.
    const char* label;
    const char* speakers;  // speaker names in channel order
    // Can hold fewer bits than the layout has channels, because some speakers share a position:
    // Atmos706 has 13 channels, but 0x2D637 has 11 bits set.
    std::uint32_t mask;
};

// Every fixed layout, as the surround formats are published.
const Layout kLayouts[] = {
    {F::Mono, "Mono", "Mono", "C", 0x4},
    {F::Stereo, "Stereo", "Stereo", "L R", 0x3},
    {F::Lcr, "Lcr", "LCR", "L R C", 0x7},
    {F::Quad, "Quad", "Quad", "L R Ls Rs", 0x33},
    {F::Lcrs, "Lcrs", "LCRS", "L R C Cs", 0x107},
    {F::Surround50, "Surround50", "5.0", "L R C Ls Rs", 0x37},
    {F::Surround51, "Surround51", "5.1", "L R C Lfe Ls Rs", 0x3F},
    {F::Surround60, "Surround60", "6.0", "L R C Ls Rs Cs", 0x137},
    {F::Surround61, "Surround61", "6.1", "L R C Lfe Ls Rs Cs", 0x13F},
    {F::Sdds70, "Sdds70", "7.0 SDDS", "L R C Ls Rs Lc Rc", 0xF7},
    {F::Sdds71, "Sdds71", "7.1 SDDS", "L R C Lfe Ls Rs Lc Rc", 0xFF},
    {F::Surround70, "Surround70", "7.0", "L R C Lrs Rrs Lss Rss", 0x637},
    {F::Surround71, "Surround71", "7.1", "L R C Lfe Lrs Rrs Lss Rss", 0x63F},
    {F::Atmos702, "Atmos702", "7.0.2", "L R C Lrs Rrs Lss Rss Ltm Rtm", 0x5637},
    {F::Atmos712, "Atmos712", "7.1.2", "L R C Lfe Lrs Rrs Lss Rss Ltm Rtm", 0x563F},
    {F::Atmos502, "Atmos502", "5.0.2", "L R C Ls Rs Ltm Rtm", 0x5037},
    {F::Atmos512, "Atmos512", "5.1.2", "L R C Lfe Ls Rs Ltm Rtm", 0x503F},
    {F::Atmos504, "Atmos504", "5.0.4", "L R C Ls Rs Ltf Rtf Ltr Rtr", 0x2D037},
    {F::Atmos514, "Atmos514", "5.1.4", "L R C Lfe Ls Rs Ltf Rtf Ltr Rtr", 0x2D03F},
    {F::Atmos704, "Atmos704", "7.0.4", "L R C Lrs Rrs Lss Rss Ltf Rtf Ltr Rtr", 0x2D637},
    {F::Atmos714, "Atmos714", "7.1.4", "L R C Lfe Lrs Rrs Lss Rss Ltf Rtf Ltr Rtr", 0x2D63F},
    {F::Atmos706, "Atmos706", "7.0.6", "L R C Lrs Rrs Lss Rss Ltf Rtf Ltr Rtr Ltm Rtm", 0x2D637},
    {F::Atmos716, "Atmos716", "7.1.6", "L R C Lfe Lrs Rrs Lss Rss Ltf Rtf Ltr Rtr Ltm Rtm", 0x2D63F},
    {F::Atmos904, "Atmos904", "9.0.4", "L R C Lrs Rrs Lw Rw Lss Rss Ltf Rtf Ltr Rtr", 0x2D6F7},
    {F::Atmos914, "Atmos914", "9.1.4", "L R C Lfe Lrs Rrs Lw Rw Lss Rss Ltf Rtf Ltr Rtr", 0x2D6FF},
    {F::Atmos906, "Atmos906", "9.0.6", "L R C Lrs Rrs Lw Rw Lss Rss Ltf Rtf Ltr Rtr Ltm Rtm", 0x2D6F7},
    {F::Atmos916, "Atmos916", "9.1.6", "L R C Lfe Lrs Rrs Lw Rw Lss Rss Ltf Rtf Ltr Rtr Ltm Rtm", 0x2D6FF},
};

// Splits on runs of whitespace, so doubled or outer spaces give no empty entries and an empty text
// gives an empty vector. It serves both the speaker lists and the lines of ffmpeg's output.
std::vector<std::string> words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// Uses speaker_name and not speaker_label, so the result reads Lfe, as the table spells it, and
// not LFE.
std::vector<std::string> speaker_names(F f) {
    std::vector<std::string> out;
    for (const Speaker s : f.speakers()) out.emplace_back(speaker_name(s));
    return out;
}

TEST(ChannelFormat, FixedLayoutTable) {
    ASSERT_EQ(std::size(kLayouts), 27u);
    for (std::size_t i = 0; i < std::size(kLayouts); ++i) {
        const Layout& l = kLayouts[i];
        SCOPED_TRACE(l.label);
        // Ties row order to the enumerator values: Mono must be 0 and Atmos916 must be 26.
        EXPECT_EQ(static_cast<std::size_t>(l.format.kind()), i);
        EXPECT_EQ(l.format.name(), l.name);
        EXPECT_EQ(l.format.label(), l.label);
        EXPECT_EQ(speaker_names(l.format), words(l.speakers));
        EXPECT_EQ(l.format.channels(), words(l.speakers).size());
        EXPECT_EQ(l.format.channel_mask(), l.mask);
        EXPECT_EQ(test::compact(l.format), fmt::format("\"{}\"", l.name));
    }
}

TEST(ChannelFormat, AmbisonicOrders) {
    struct Case {
        std::uint8_t order;
        std::size_t channels;
        const char* label;
    };
    // Channels come to (n + 1) squared with n held within 1 to 7, so order 2 gives 9, and orders
    // 7, 9 and 255 give 64. Order 0 has the 4 channels of first order but the seventh-order label,
    // which is why counts and labels are listed separately.
    const Case cases[] = {
        {0, 4, "7th Order Ambisonics"},  {1, 4, "1st Order Ambisonics"},  {2, 9, "2nd Order Ambisonics"},
        {3, 16, "3rd Order Ambisonics"}, {4, 25, "4th Order Ambisonics"}, {5, 36, "5th Order Ambisonics"},
        {6, 49, "6th Order Ambisonics"}, {7, 64, "7th Order Ambisonics"}, {9, 64, "7th Order Ambisonics"},
        {255, 64, "7th Order Ambisonics"},
    };
    for (const auto& c : cases) {
        const F f = F::ambisonics(c.order);
        // Cast because a uint8_t would be streamed into the trace as a character.
        SCOPED_TRACE(static_cast<int>(c.order));
        EXPECT_EQ(f.channels(), c.channels);
        EXPECT_EQ(f.label(), c.label);
        // The mask describes speaker positions, which ambisonic components do not have, so it is 0
        // and the speaker list is empty.
        EXPECT_EQ(f.channel_mask(), 0u);
        EXPECT_TRUE(f.speakers().empty());
        EXPECT_EQ(f.name(), "Ambisonics");
    }
    EXPECT_NE(F::ambisonics(1), F::ambisonics(2));
    EXPECT_EQ(F::ambisonics(3), F::ambisonics(3));
    EXPECT_NE(F::ambisonics(0), F(F::Mono));
    // The order of a fixed layout plays no part in equality.
    EXPECT_EQ(F(F::Stereo), F());
}

TEST(ChannelFormat, AllListsThe34FormatsInParsingOrder) {
    ASSERT_EQ(F::ALL.size(), 34u);
    EXPECT_EQ(F::ALL[0], F::Mono);
    EXPECT_EQ(F::ALL[14], F::Atmos712);
    // The seven orders take indexes 15 to 21, which moves the fixed layouts after them seven
    // places up from their enumerator values: Atmos502 goes from 15 to 22.
    for (int o = 1; o <= 7; ++o) EXPECT_EQ(F::ALL[14 + o], F::ambisonics(static_cast<std::uint8_t>(o)));
    EXPECT_EQ(F::ALL[22], F::Atmos502);
    EXPECT_EQ(F::ALL[33], F::Atmos916);
    // Every label is distinct, so each reads back to its own format.
    for (const F f : F::ALL) EXPECT_EQ(F::from_id(f.label()), f) << f.label();
}

TEST(ChannelFormat, FromIdReadsLabelsOnly) {
    // Outer whitespace is dropped, Unicode spaces included, and case is ignored, but inner spacing
    // must match, so a doubled space in 7.1 SDDS fails. The ideographic space literal is split
    // before 5.1 because a hex escape takes in as many hex digits as follow it and would swallow
    // the 5.
    const std::pair<const char*, std::optional<F>> cases[] = {
        {" 5.1 ", F::Surround51},
        {"\t5.1\n", F::Surround51},
        {"\xE3\x80\x80" "5.1\xC2\xA0", F::Surround51},  // ideographic and no-break spaces
        {"7.1 sdds", F::Sdds71},
        {"lcrs", F::Lcrs},
        {"stereo", F::Stereo},
        {"7TH ORDER AMBISONICS", F::ambisonics(7)},
        {"1st order ambisonics", F::ambisonics(1)},
        {"9.1.6", F::Atmos916},
        {"Surround51", std::nullopt},
        {"Ambisonics", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"5.1.2.0", std::nullopt},
        {"6", std::nullopt},
        {"7.1  SDDS", std::nullopt},
        {"st\xC3\xA9reo", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(F::from_id(text), expected) << "[" << text << "]";
}

TEST(ChannelFormat, ForChannels) {
    // Where several layouts share a count, one is chosen: 4 gives Quad over LCRS, and 7 gives 7.0
    // over 6.1. Zero goes to mono. Counts above 8 fall to stereo, even 16, which is the size of
    // third-order ambisonics.
    const std::pair<std::size_t, F> cases[] = {
        {0, F::Mono},       {1, F::Mono},       {2, F::Stereo},     {3, F::Lcr},    {4, F::Quad},
        {5, F::Surround50}, {6, F::Surround51}, {7, F::Surround70}, {8, F::Surround71},
        {9, F::Stereo},     {16, F::Stereo},    {SIZE_MAX, F::Stereo},
    };
    for (const auto& [count, format] : cases) EXPECT_EQ(F::for_channels(count), format) << count;
}

TEST(ChannelFormat, ChannelLabels) {
    struct Case {
        F format;
        std::size_t channel;
        const char* label;
    };
    // A channel with a speaker takes the speaker's label, hence LFE in capitals, and first-order
    // ambisonics uses W, Y, Z, X. The remaining cases take their one-based number: channel 2 of
    // stereo is "3", and channel 4 of second order is "5".
    const Case cases[] = {
        {F::Surround71, 3, "LFE"},  {F::Surround71, 4, "Lrs"},        {F::Surround71, 7, "Rss"},
        {F::Atmos716, 13, "Rtm"},   {F::Mono, 0, "C"},                {F::Stereo, 2, "3"},
        {F::Mono, 1, "2"},          {F::ambisonics(1), 0, "W"},       {F::ambisonics(1), 1, "Y"},
        {F::ambisonics(1), 2, "Z"}, {F::ambisonics(1), 3, "X"},       {F::ambisonics(2), 4, "5"},
        {F::ambisonics(7), 63, "64"}, {F::ambisonics(1), 100, "101"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.format.channel_label(c.channel), c.label) << c.format.label();
}

TEST(ChannelFormat, Speakers) {
    ASSERT_EQ(kSpeakerCount, 21u);
    EXPECT_EQ(speaker_name(Speaker::Lfe), "Lfe");
    EXPECT_EQ(speaker_label(Speaker::Lfe), "LFE");
    for (std::size_t i = 0; i < kSpeakerCount; ++i) {
        const auto s = static_cast<Speaker>(i);
        if (s != Speaker::Lfe) {
            EXPECT_EQ(speaker_name(s), speaker_label(s));
        }
        // Height speakers must stay grouped at the end, at values 15 to 20. A floor speaker added
        // after them would fail here.
        EXPECT_EQ(is_height(s), i >= 15) << speaker_name(s);
    }
    // Degrees from straight ahead, negative to the left and positive to the right. Whole degrees
    // are exact in a float, so the comparison below needs no tolerance.
    const std::pair<Speaker, float> azimuths[] = {
        {Speaker::L, -30},    {Speaker::R, 30},     {Speaker::C, 0},      {Speaker::Lfe, 0},
        {Speaker::Ls, -110},  {Speaker::Rs, 110},   {Speaker::Lc, -15},   {Speaker::Rc, 15},
        {Speaker::Cs, 180},   {Speaker::Lss, -90},  {Speaker::Rss, 90},   {Speaker::Lrs, -150},
        {Speaker::Rrs, 150},  {Speaker::Lw, -60},   {Speaker::Rw, 60},    {Speaker::Ltf, -45},
        {Speaker::Rtf, 45},   {Speaker::Ltm, -90},  {Speaker::Rtm, 90},   {Speaker::Ltr, -135},
        {Speaker::Rtr, 135},
    };
    for (const auto& [s, a] : azimuths) EXPECT_EQ(azimuth(s), a) << speaker_name(s);
}

TEST(ChannelFormat, JsonForm) {
    EXPECT_EQ(test::compact(F::ambisonics(2)), R"({"Ambisonics":2})");
    EXPECT_EQ(test::compact(F::Surround51), R"("Surround51")");
    for (const F f : F::ALL) test::expect_round_trips(f);
    // The extremes of the byte-sized order must survive writing and reading too, not just the
    // orders that ALL lists.
    test::expect_round_trips(F::ambisonics(0));
    test::expect_round_trips(F::ambisonics(255));

    // A fixed layout can also be read as a map with a null value, though it is written as a bare
    // string.
    EXPECT_EQ(test::read_text<F>(R"({"Mono": null})"), F(F::Mono));
    EXPECT_EQ(test::read_text<F>(R"({"Ambisonics": 0})"), F::ambisonics(0));

    // The messages below are compared whole, so a new layout must be added here too, in enumerator
    // order and before Ambisonics.
    const std::string all_names =
        "`Mono`, `Stereo`, `Lcr`, `Quad`, `Lcrs`, `Surround50`, `Surround51`, `Surround60`, `Surround61`, "
        "`Sdds70`, `Sdds71`, `Surround70`, `Surround71`, `Atmos702`, `Atmos712`, `Atmos502`, `Atmos512`, "
        "`Atmos504`, `Atmos514`, `Atmos704`, `Atmos714`, `Atmos706`, `Atmos716`, `Atmos904`, `Atmos914`, "
        "`Atmos906`, `Atmos916`, `Ambisonics`";
    // JSON is stricter than from_id: the label 5.1 and the lower-case mono are both refused. An
    // ambisonic order must be a whole number from 0 to 255, and the bare string Ambisonics fails
    // because it carries no order.
    const std::pair<const char*, std::string> errors[] = {
        {R"("Ambisonics")", "invalid type: unit variant, expected newtype variant"},
        {R"("5.1")", "unknown variant `5.1`, expected one of " + all_names},
        {R"("mono")", "unknown variant `mono`, expected one of " + all_names},
        {R"({"Ambisonics": 256})", "invalid value: integer `256`, expected u8"},
        {R"({"Ambisonics": -1})", "invalid value: integer `-1`, expected u8"},
        {R"({"Ambisonics": 1.5})", "invalid type: floating point `1.5`, expected u8"},
        {R"({"Stereo": 2})", "invalid type: integer `2`, expected unit variant"},
        {R"({"Mono": null, "Stereo": null})", "invalid value: map, expected map with a single key"},
        {"6", "invalid type: integer `6`, expected string or map"},
        {"null", "invalid type: null, expected string or map"},
    };
    for (const auto& [text, message] : errors) EXPECT_EQ(test::read_error<F>(text), message) << text;
}

// ---- WAVE speaker masks checked against ffmpeg's channel list ----------------------

struct FfmpegLayouts {
    std::map<std::string, int> bit;                   // individual channel -> mask bit
    std::map<std::string, std::string> decomposition;  // standard layout -> "FL+FR+..."
};

// ffmpeg lists its individual channels in the order of their mask bits; the
// first eighteen are the speaker positions of the WAVE channel mask.
FfmpegLayouts ffmpeg_layouts() {
    FfmpegLayouts out;
    // With pclose as the deleter the process is closed on every return, and a null pipe is not
    // passed to it. Standard error is merged in, so a shell's complaint about a missing command is
    // read as text outside both sections and leaves the maps empty.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen("ffmpeg -hide_banner -layouts 2>&1", "r"), pclose);
    if (!pipe) return out;
    std::string text;
    char buf[4096];
    // A short read is not the end: the loop runs until fread returns 0. The length is passed to
    // append because buf has no terminator.
    for (std::size_t n; (n = fread(buf, 1, sizeof buf, pipe.get())) > 0;) text.append(buf, n);
    std::istringstream in(text);
    enum { None, Channels, Layouts } section = None;
    int index = 0;
    for (std::string line; std::getline(in, line);) {
        // Headings are matched before the line is split, as they too have at least two words and
        // would pass for a row of the current section.
        if (line.starts_with("Individual channels")) {
            section = Channels;
            continue;
        }
        if (line.starts_with("Standard channel layouts")) {
            section = Layouts;
            continue;
        }
        const auto cols = words(line);
        // Counting the NAME column header as a channel would shift the channels after it up by one
        // bit.
        if (cols.size() < 2 || cols[0] == "NAME") continue;
        // The row number is the bit: FL is 0, FR 1, FC 2, LFE 3. After eighteen rows the index
        // stays at 18 and further channels are passed over.
        if (section == Channels && index < 18) out.bit[cols[0]] = index++;
        if (section == Layouts) out.decomposition[cols[0]] = cols[1];
    }
    return out;
}

// Turns a list such as FL+FR+LFE into bits 0, 1 and 3, which is 0xB. One unknown name makes the
// whole result 0, so a partly understood layout cannot match the mask of a real one.
std::uint32_t mask_of(const FfmpegLayouts& ff, const std::string& plus_list) {
    std::uint32_t mask = 0;
    std::string name;
    std::istringstream in(plus_list);
    while (std::getline(in, name, '+')) {
        const auto it = ff.bit.find(name);
        if (it == ff.bit.end()) return 0;
        mask |= 1u << it->second;
    }
    return mask;
}

TEST(ChannelFormat, MasksAgreeWithFfmpegChannelBits) {
    const FfmpegLayouts ff = ffmpeg_layouts();
    ASSERT_EQ(ff.bit.size(), 18u) << "ffmpeg -layouts gave no channel list (is ffmpeg installed?)";

    // The WAVE position each speaker takes; pairs without a bit of their own share one.
    const std::pair<Speaker, const char*> positions[] = {
        {Speaker::L, "FL"},    {Speaker::R, "FR"},    {Speaker::C, "FC"},    {Speaker::Lfe, "LFE"},
        {Speaker::Ls, "BL"},   {Speaker::Rs, "BR"},   {Speaker::Lc, "FLC"},  {Speaker::Rc, "FRC"},
        {Speaker::Cs, "BC"},   {Speaker::Lss, "SL"},  {Speaker::Rss, "SR"},  {Speaker::Lrs, "BL"},
        {Speaker::Rrs, "BR"},  {Speaker::Lw, "FLC"},  {Speaker::Rw, "FRC"},  {Speaker::Ltf, "TFL"},
        {Speaker::Rtf, "TFR"}, {Speaker::Ltm, "TFL"}, {Speaker::Rtm, "TFR"}, {Speaker::Ltr, "TBL"},
        {Speaker::Rtr, "TBR"},
    };
    // Filled for all 21 speakers before the layouts are checked, because the subscript used there
    // would quietly add a missing speaker with the value 0.
    std::map<Speaker, std::uint32_t> bit_of;
    for (const auto& [s, position] : positions) {
        ASSERT_TRUE(ff.bit.contains(position)) << position;
        bit_of[s] = 1u << ff.bit.at(position);
        EXPECT_EQ(mask_bit(s), bit_of[s]) << speaker_name(s);
    }

    // Each layout's mask from ffmpeg's bits, the top-middle pair dropped where
    // top-front speakers take those bits.
    for (const Layout& l : kLayouts) {
        const auto list = l.format.speakers();
        // Atmos702 has no Ltf, so its Ltm and Rtm contribute TFL and TFR, which is 0x5000.
        // Atmos706 has one and comes to 0x2D637, the same mask as Atmos704.
        const bool top_front = std::find(list.begin(), list.end(), Speaker::Ltf) != list.end();
        std::uint32_t mask = 0;
        for (const Speaker s : list) {
            if (top_front && (s == Speaker::Ltm || s == Speaker::Rtm)) continue;
            mask |= bit_of[s];
        }
        // The computed mask is held first against the hand-written table and then against the
        // format itself, so a failure tells which of the two differs.
        EXPECT_EQ(mask, l.mask) << l.label;
        EXPECT_EQ(l.format.channel_mask(), mask) << l.label;
    }

    // Layouts ffmpeg names itself, compared whole.
    const std::pair<F, const char*> named[] = {
        {F::Mono, "mono"},         {F::Stereo, "stereo"},      {F::Lcr, "3.0"},
        {F::Quad, "quad"},         {F::Lcrs, "4.0"},           {F::Surround50, "5.0"},
        {F::Surround51, "5.1"},    {F::Surround60, "hexagonal"}, {F::Surround61, "6.1(back)"},
        {F::Sdds71, "7.1(wide)"},  {F::Surround70, "7.0"},     {F::Surround71, "7.1"},
    };
    // Layouts are paired by their speakers and not by title: Surround60 is ffmpeg's hexagonal,
    // whose FL, FR, FC, BL, BR and BC make 0x137.
    for (const auto& [format, name] : named) {
        ASSERT_TRUE(ff.decomposition.contains(name)) << name;
        EXPECT_EQ(format.channel_mask(), mask_of(ff, ff.decomposition.at(name))) << name;
    }
}

}  // namespace
}  // namespace quorvane::model
