// The score writers: one SVG page and a MusicXML 4.0 partwise document, each
// built whole in memory.
#include <algorithm>
#include <cstdio>
#include <iterator>

#include <fmt/format.h>

#include "engine/score.h"

namespace quorvane::engine::score {

Spelling spell(int pitch_class) {
    // The letter below for each sharp: C C# D D# E F F# G G# A A# B.
    static constexpr Spelling kTable[12] = {{0, false}, {0, true}, {1, false}, {1, true},  {2, false}, {3, false},
                                            {3, true},  {4, false}, {4, true}, {5, false}, {5, true},  {6, false}};
    // The remainder of a negative number is negative in C++, so 12 is added before the second
    // modulo: -1 becomes 11, which is B.
    const int pc = ((pitch_class % 12) + 12) % 12;
    return kTable[pc];
}

namespace {

// Coordinates carry one decimal, rounded as printf rounds.
std::string num(double v) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.1f", v);
    return buffer;
}

bool is_sharp(int pitch_class) { return spell(pitch_class).sharp; }

constexpr char kLetters[] = "CDEFGAB";

// The dotted standard values, each one and a half times a plain one: 3 = 2 + 1, 6 = 4 + 2, 12 = 8
// + 4.
bool is_dotted(std::uint32_t sixteenths) { return sixteenths == 3 || sixteenths == 6 || sixteenths == 12; }

// A dotted value shares the name of its plain base, since the dot is written separately: 6 is a
// "quarter" plus a dot. A length of 1 takes the default branch.
const char* type_of(std::uint32_t sixteenths) {
    switch (sixteenths) {
        case 2:
        case 3: return "eighth";
        case 4:
        case 6: return "quarter";
        case 8:
        case 12: return "half";
        case 16: return "whole";
        default: return "16th";
    }
}

// ---- MusicXML -------------------------------------------------------------------------

void xml_item(std::string& out, const Item& item) {
    // The length in sixteenths goes out unconverted as the duration, which works because
    // musicxml() declares 4 divisions per quarter note. Changing either one means changing both.
    const char* type = type_of(item.sixteenths);
    const bool dotted = is_dotted(item.sixteenths);
    if (item.pitches.empty()) {
        fmt::format_to(std::back_inserter(out),
                       "      <note><rest/><duration>{}</duration><voice>1</voice><type>{}</type>{}</note>\n",
                       item.sixteenths, type, dotted ? "<dot/>" : "");
        return;
    }
    // MusicXML has no chord container: each pitch is a full note, and every one after the first
    // carries a chord mark so that it sounds with the first instead of following it.
    bool first = true;
    for (std::uint8_t pitch : item.pitches) {
        const int pc = pitch % 12;
        out += "      <note>";
        if (!first) out += "<chord/>";
        first = false;
        fmt::format_to(std::back_inserter(out), "<pitch><step>{}</step>", kLetters[spell(pc).step]);
        if (is_sharp(pc)) out += "<alter>1</alter>";
        // Integer division gives the octave with middle C as C4: pitch 60 is 60 / 12 - 1 = 4.
        // Pitches 0 to 11 come out as octave -1.
        fmt::format_to(std::back_inserter(out), "<octave>{}</octave></pitch><duration>{}</duration>", pitch / 12 - 1,
                       item.sixteenths);
        // The tie elements describe the sound and the tied elements further down the drawn curve,
        // so both are written. An item in the middle of a tied run has both a stop and a start.
        if (item.tie_stop) out += "<tie type=\"stop\"/>";
        if (item.tie_start) out += "<tie type=\"start\"/>";
        fmt::format_to(std::back_inserter(out), "<voice>1</voice><type>{}</type>", type);
        if (dotted) out += "<dot/>";
        if (is_sharp(pc)) out += "<accidental>sharp</accidental>";
        if (item.tie_stop || item.tie_start) {
            out += "<notations>";
            if (item.tie_stop) out += "<tied type=\"stop\"/>";
            if (item.tie_start) out += "<tied type=\"start\"/>";
            out += "</notations>";
        }
        out += "</note>\n";
    }
}

// ---- SVG ------------------------------------------------------------------------------

constexpr double kRight = 746.0;

struct Staff {
    double top = 0;
    double bottom = 0;
    double mid = 0;
    bool bass = false;

    // Position 0 is the bottom line (E4 treble, G2 bass); each step half a space.
    int position(std::uint8_t pitch) const {
        // The offsets put the bottom line at 0: E4 (pitch 64) gives -37 + 7 * 5 + 2 = 0 in treble,
        // and G2 (pitch 43) gives -25 + 7 * 3 + 4 = 0 in bass. A sharp shares the position of its
        // letter, so the sign beside the head is what tells them apart.
        return (bass ? -25 : -37) + 7 * (pitch / 12) + spell(pitch % 12).step;
    }
    // Staff lines fall on the even positions 0 to 8, and y shrinks as the position rises.
    double y(int position) const { return bottom - 3.5 * position; }
};

void line(std::string& out, double x1, double y1, double x2, double y2, const char* width) {
    fmt::format_to(std::back_inserter(out), "<line x1=\"{}\" y1=\"{}\" x2=\"{}\" y2=\"{}\" stroke=\"black\" stroke-width=\"{}\"/>\n",
                   num(x1), num(y1), num(x2), num(y2), width);
}

void circle(std::string& out, double cx, double cy, const char* r) {
    fmt::format_to(std::back_inserter(out), "<circle cx=\"{}\" cy=\"{}\" r=\"{}\"/>\n", num(cx), num(cy), r);
}

// Needs at least one pitch, in ascending order, because the stem and tie take the first as the
// lowest and the last as the highest. svg() sends items without pitches to svg_rest() instead.
void svg_notes(std::string& out, const Staff& staff, const Item& item, double x) {
    const bool open_head = item.sixteenths >= 8;
    for (std::uint8_t pitch : item.pitches) {
        const int pos = staff.position(pitch);
        // Ledger lines continue the even positions outside the staff, from -2 downward and from 10
        // upward, as far as the note. Middle C in treble is at -2 and gets one; a note at -3 hangs
        // under that same line and also gets one.
        for (int q = -2; q >= pos; q -= 2) line(out, x - 7, staff.y(q), x + 7, staff.y(q), "0.8");
        for (int q = 10; q <= pos; q += 2) line(out, x - 7, staff.y(q), x + 7, staff.y(q), "0.8");
        const std::string cx = num(x);
        const std::string cy = num(staff.y(pos));
        fmt::format_to(std::back_inserter(out),
                       "<ellipse cx=\"{0}\" cy=\"{1}\" rx=\"4.6\" ry=\"3.3\" transform=\"rotate(-20 {0} {1})\" fill=\"{2}\" "
                       "stroke=\"black\" stroke-width=\"1.1\"/>\n",
                       cx, cy, open_head ? "white" : "black");
        if (is_sharp(pitch % 12))
            fmt::format_to(std::back_inserter(out), "<text x=\"{}\" y=\"{}\" font-size=\"12\">\u266F</text>\n", num(x - 14),
                           num(staff.y(pos) + 4));
        if (is_dotted(item.sixteenths)) circle(out, x + 8, staff.y(pos) - 1.5, "1.3");
    }
    const int lo = staff.position(item.pitches.front());
    const int hi = staff.position(item.pitches.back());
    // Every standard value except the whole note, 16, has a stem.
    if (item.sixteenths <= 15) {
        // The sum of the outer positions is compared with twice the middle line's position, 4. E4
        // with G4 gives 0 + 2, so the stem goes up; B4 alone gives 4 + 4 = 8, so it goes down.
        const bool up = lo + hi < 8;
        const double stem_x = up ? x + 4.3 : x - 4.3;
        // The stem starts at the outer note farthest from its tip, so it passes through the whole
        // chord, and runs 24.5 beyond the nearest one: seven positions, or an octave.
        const double from = up ? staff.y(lo) : staff.y(hi);
        const double end = up ? staff.y(hi) - 24.5 : staff.y(lo) + 24.5;
        line(out, stem_x, from, stem_x, end, "1");
        // Two flags for a sixteenth, one for a plain or dotted eighth, none for longer values.
        const int flags = item.sixteenths == 1 ? 2 : (item.sixteenths == 2 || item.sixteenths == 3) ? 1 : 0;
        // Flags are stacked 5 apart from the stem's tip back towards the heads, and the curve's
        // vertical offsets change sign with the stem's direction.
        for (int f = 0; f < flags; ++f)
            fmt::format_to(std::back_inserter(out),
                           "<path d=\"M{} {} q 7 {} 5 {}\" fill=\"none\" stroke=\"black\" stroke-width=\"1.4\"/>\n",
                           num(stem_x), num(up ? end + 5.0 * f : end - 5.0 * f), num(up ? 4.5 : -4.5),
                           num(up ? 9.0 : -9.0));
    }
    // One arc of fixed width under the lowest head stands for the ties of the whole chord. It is
    // drawn from the starting item alone; tie_stop adds nothing here.
    if (item.tie_start)
        fmt::format_to(std::back_inserter(out),
                       "<path d=\"M{} {} q 8 5 16 0\" fill=\"none\" stroke=\"black\" stroke-width=\"0.9\"/>\n", num(x + 3),
                       num(staff.y(lo) + 6));
}

// Rest shapes are placed from the staff's own lines and not from a pitch, so they look the same in
// both clefs.
void svg_rest(std::string& out, const Staff& staff, const Item& item, double x) {
    const double mid = staff.mid;
    switch (item.sixteenths) {
        case 4:
        case 6:
            fmt::format_to(std::back_inserter(out),
                           "<path d=\"M{} {} l 4 5 l -4 4 l 4 5 q -6 -2 -2 5\" fill=\"none\" stroke=\"black\" "
                           "stroke-width=\"1.8\"/>\n",
                           num(x - 2), num(mid - 9));
            break;
        case 8:
        case 12:
        case 16:
            // The whole rest hangs from the second line from the top, at top + 7; the half rest
            // stands on the middle line, its 3.5 height ending at mid.
            fmt::format_to(std::back_inserter(out), "<rect x=\"{}\" y=\"{}\" width=\"9\" height=\"{}\"/>\n", num(x - 4.5),
                           num(item.sixteenths == 16 ? staff.top + 7 : mid - 3.5), num(3.5));
            break;
        // Lengths 1, 2 and 3 share a dot and a slanted stroke; the sixteenth gets a second dot
        // lower down.
        default:
            circle(out, x - 2, mid - 3, "2");
            line(out, x + 2.5, mid - 4, x - 1, mid + 7, "1.2");
            if (item.sixteenths == 1) circle(out, x - 3.5, mid + 2, "2");
            break;
    }
    // The dot sits at position 5, the space just above the middle line, so no staff line runs
    // through it.
    if (is_dotted(item.sixteenths)) circle(out, x + 7, staff.top + 10.5, "1.3");
}

}  // namespace

// One pass over the source characters, so the "&" of an entity just written is not escaped again.
// Bytes of multi-byte UTF-8 characters match none of the cases and pass through unchanged.
std::string xml_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c; break;
        }
    }
    return out;
}

// Writes the header and the part list first, then each part's measures in order. The texts taken
// from the setup and the parts go through xml_escape(), which a new text field would need too.
std::string musicxml(std::span<const Part> parts, const ScoreSetup& setup) {
    std::string out;
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n";
    out += "<!DOCTYPE score-partwise PUBLIC \"-//Recordare//DTD MusicXML 4.0 Partwise//EN\" "
           "\"http://www.musicxml.org/dtds/partwise.dtd\">\n";
    out += "<score-partwise version=\"4.0\">\n";
    fmt::format_to(std::back_inserter(out), "  <work><work-title>{}</work-title></work>\n", xml_escape(setup.title));
    out += "  <identification>\n";
    if (!setup.composer.empty())
        fmt::format_to(std::back_inserter(out), "    <creator type=\"composer\">{}</creator>\n", xml_escape(setup.composer));
    out += "    <encoding><software>Quorvane</software></encoding>\n";
    out += "  </identification>\n";
    out += "  <part-list>\n";
    // The ids P1, P2... come from the index and must match those of the part elements below, so
    // both loops have to walk the parts in the same order.
    for (std::size_t n = 0; n < parts.size(); ++n)
        fmt::format_to(std::back_inserter(out), "    <score-part id=\"P{}\"><part-name>{}</part-name></score-part>\n", n + 1,
                       xml_escape(parts[n].name));
    out += "  </part-list>\n";
    for (std::size_t n = 0; n < parts.size(); ++n) {
        const Part& part = parts[n];
        fmt::format_to(std::back_inserter(out), "  <part id=\"P{}\">\n", n + 1);
        // The last meter written, kept per part so that each part states its own meter from its
        // first measure.
        std::uint32_t numerator = 0;
        std::uint32_t denominator = 0;
        for (std::size_t m = 0; m < part.measures.size(); ++m) {
            const Measure& measure = part.measures[m];
            fmt::format_to(std::back_inserter(out), "    <measure number=\"{}\">\n", m + 1);
            // Attributes hold until they are changed, so later measures repeat just the meter, and
            // only where it differs: 4/4, 4/4, 3/4 writes attributes in the first and third
            // measures. Divisions, key and clef are set once, in the first.
            if (m == 0 || measure.numerator != numerator || measure.denominator != denominator) {
                out += "      <attributes>";
                if (m == 0) out += "<divisions>4</divisions><key><fifths>0</fifths></key>";
                fmt::format_to(std::back_inserter(out), "<time><beats>{}</beats><beat-type>{}</beat-type></time>",
                               measure.numerator, measure.denominator);
                if (m == 0)
                    out += part.bass_clef ? "<clef><sign>F</sign><line>4</line></clef>"
                                          : "<clef><sign>G</sign><line>2</line></clef>";
                out += "</attributes>\n";
                numerator = measure.numerator;
                denominator = measure.denominator;
            }
            for (const Item& item : measure.items) xml_item(out, item);
            out += "    </measure>\n";
        }
        out += "  </part>\n";
    }
    out += "</score-partwise>\n";
    return out;
}

// Works out the page size from the number of staves and measures, then draws line by line, staff
// by staff and bar by bar. With no parts it still gives a page with the title and one empty line's
// worth of space.
std::string svg(std::span<const Part> parts, const ScoreSetup& setup) {
    const std::size_t staves = std::max<std::size_t>(parts.size(), 1);
    // At least 1, since the count is a divisor below and the setup passed in need not have been
    // clamped.
    const std::size_t per_line = std::max<std::uint32_t>(setup.bars_per_system, 1);
    std::size_t measures = 0;
    // The longest part decides how many lines there are; shorter parts leave their remaining bars
    // empty.
    for (const Part& p : parts) measures = std::max(measures, p.measures.size());
    // Division rounded up: 10 measures at 4 per line give 13 / 4 = 3 lines.
    const std::size_t lines = std::max<std::size_t>((measures + per_line - 1) / per_line, 1);
    const double line_height = static_cast<double>(staves) * 70.0 + 40.0;
    const std::size_t height = static_cast<std::size_t>(line_height) * lines + 158;

    std::string out;
    fmt::format_to(std::back_inserter(out),
                   "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"794\" height=\"{0}\" viewBox=\"0 0 794 {0}\" "
                   "font-family=\"serif\">\n",
                   height);
    out += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    fmt::format_to(std::back_inserter(out), "<text x=\"397\" y=\"56\" font-size=\"24\" text-anchor=\"middle\">{}</text>\n",
                   xml_escape(setup.title));
    if (!setup.composer.empty())
        fmt::format_to(std::back_inserter(out), "<text x=\"746\" y=\"84\" font-size=\"13\" text-anchor=\"end\">{}</text>\n",
                       xml_escape(setup.composer));

    // Left edge of the first bar. The 30 before it holds the clef, and showing track names moves
    // it 70 to the right on every line, though names are printed on the first line alone. With
    // names and 4 bars per line, each bar is (746 - 152) / 4 = 148.5 wide.
    const double first = setup.show_track_names ? 152.0 : 82.0;
    const double width = (kRight - first) / static_cast<double>(per_line);
    for (std::size_t l = 0; l < lines; ++l) {
        const double line_top = 110.0 + static_cast<double>(l) * line_height;
        for (std::size_t p = 0; p < parts.size(); ++p) {
            const Part& part = parts[p];
            Staff staff;
            staff.top = line_top + 70.0 * static_cast<double>(p);
            staff.bottom = staff.top + 28;
            staff.mid = staff.top + 14;
            staff.bass = part.bass_clef;
            if (l == 0 && setup.show_track_names)
                fmt::format_to(std::back_inserter(out), "<text x=\"48\" y=\"{}\" font-size=\"11\">{}</text>\n",
                               num(staff.top + 18), xml_escape(part.name));
            for (int k = 0; k < 5; ++k) line(out, first - 30, staff.top + 7.0 * k, kRight, staff.top + 7.0 * k, "0.8");
            if (staff.bass)
                fmt::format_to(std::back_inserter(out), "<text x=\"{}\" y=\"{}\" font-size=\"26\">\U0001D122</text>\n",
                               num(first - 29), num(staff.bottom - 7));
            else
                fmt::format_to(std::back_inserter(out), "<text x=\"{}\" y=\"{}\" font-size=\"36\">\U0001D11E</text>\n",
                               num(first - 29), num(staff.bottom + 4.2));
            for (std::size_t k = 0; k < per_line; ++k) {
                const double slot = first + static_cast<double>(k) * width;
                // Drawn before the check for a missing measure, so a last line that is not full
                // still shows all its bar lines.
                line(out, slot + width, staff.top, slot + width, staff.bottom, "1");
                const std::size_t g = l * per_line + k;
                if (g >= part.measures.size()) continue;
                if (p == 0)
                    fmt::format_to(std::back_inserter(out), "<text x=\"{}\" y=\"{}\" font-size=\"9\">{}</text>\n",
                                   num(slot + 2), num(staff.top - 8), g + 1);
                const Measure& measure = part.measures[g];
                // Items are spaced by time and not by count, which keeps simultaneous notes
                // aligned across staves when their measures have the same total. In a bar 148.5
                // wide with 16 sixteenths, an item after 8 of them starts at 10 + 132.5 * 8 / 16 =
                // 76.25 from the bar's left edge.
                std::uint64_t total = 0;
                for (const Item& item : measure.items) total += item.sixteenths;
                // Keeps the division below defined should the lengths add up to 0.
                total = std::max<std::uint64_t>(total, 1);
                std::uint64_t before = 0;
                for (const Item& item : measure.items) {
                    const double x =
                        slot + 10 + (width - 16) * static_cast<double>(before) / static_cast<double>(total);
                    if (item.pitches.empty())
                        svg_rest(out, staff, item, x);
                    else
                        svg_notes(out, staff, item, x);
                    before += item.sixteenths;
                }
            }
        }
        // Joins the staves of a line at their left edge, from the top of the first to the bottom
        // of the last: 70 per further staff plus the 28 of a staff's height.
        line(out, first - 30, line_top, first - 30, line_top + static_cast<double>(staves - 1) * 70.0 + 28.0, "1.5");
    }
    out += "</svg>\n";
    return out;
}

}  // namespace quorvane::engine::score
