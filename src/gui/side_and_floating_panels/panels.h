#pragma once
// The floating panel windows over both main windows (Transport, Big Counter,
// plug-in windows, About, Session Info) and the title strip the docked side
// panels draw above their contents.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "gui/shell/list_mark.h"
#include "model/color.h"

namespace quorvane::imx {
class Context;
class Ui;
}  // namespace quorvane::imx

namespace quorvane::gui {
class QuorvaneApp;
}

namespace quorvane::model {
struct Session;
struct MemoryLocation;
}

namespace quorvane::gui::side_and_floating_panels {

// Draws this frame's floating windows in their fixed order; each is shown
// while its open flag is set, and closing one clears the flag in that frame.
void floating(QuorvaneApp& app, imx::Context& ctx);

// A side panel's title strip: 22 points high across the available width.
void panel_header(imx::Ui& ui, std::string_view title);

// The Transport window's body.
void transport_window(QuorvaneApp& app, imx::Ui& ui);

// The big counter's position: the transport's while playing, else the start
// of the edit selection.
std::int64_t counter_position(const QuorvaneApp& app);
// The big counter's text: that position in the session's main counter format.
std::string counter_text(const QuorvaneApp& app);
// The digits' size for an area `height` points high: 0.6 of it, kept within
// 20 to 120 points.
float counter_text_size(float height);

// The tempo and meter in force at a sample position of the session.
struct TempoMeter {
    double bpm = 120.0;
    std::uint32_t numerator = 4;
    std::uint32_t denominator = 4;
    friend bool operator==(const TempoMeter&, const TempoMeter&) = default;
};
TempoMeter tempo_meter_at(const model::Session& session, std::int64_t position);
// "♩ = 120.00   4/4".
std::string tempo_text(const TempoMeter& tm);
// A pre- or post-roll in seconds with two decimals: "2.00 s".
std::string roll_text(std::int64_t samples, std::uint32_t rate);

// ---- docked side panels ----------------------------------------------------

// The steps that can be undone, newest last; a click goes back to one.
void undo_history(QuorvaneApp& app, imx::Ui& ui);
// The session's audio files and the clips of the active playlists.
void clip_list(QuorvaneApp& app, imx::Ui& ui);
// The memory locations as a table: recall, rename, delete, add.
void memory_locations(QuorvaneApp& app, imx::Ui& ui);
// Every track with its visibility, then the groups.
void tracks_and_groups(QuorvaneApp& app, imx::Ui& ui);

// One row of the clip list: an audio file (`is_source`) or a clip.
struct ClipEntry {
    std::uint64_t id = 0;
    std::string label;
    bool is_source = false;
    model::Rgb color;
    bool selected = false;
    friend bool operator==(const ClipEntry&, const ClipEntry&) = default;
};
// Files in session order, then the clips of each track's active playlist.
std::vector<ClipEntry> clip_entries(const model::Session& session);
// The positions of the entries whose lower-cased label holds the lower-cased
// filter (every entry for an empty filter), in list order.
std::vector<std::size_t> filter_clips(const std::vector<ClipEntry>& entries, std::string_view filter);
// The toolkit memory key of the clip filter text.
inline constexpr std::string_view kClipFilterKey = "clip_filter";

// The clip list's entries and the positions the filter keeps, made again only
// when the file list, the selection, a track's colour or active playlist
// moved, or the filter changed: a scroll, a zoom, the view following playback,
// a fader drag or an automation write keeps all of them (see ListMark), so
// such a frame of a session with 100,000 clips costs its visible rows.
struct ClipListing {
    ListMark mark;
    std::vector<std::uint64_t> lists;  // the marks of this frame, kept to spare an allocation
    std::string filter;
    std::vector<ClipEntry> entries;
    std::vector<std::size_t> kept;
};

// The docked side panels' state between frames, held by the application.
struct State {
    ClipListing clip_list;
};

// One row of the memory locations table.
struct MemoryRow {
    std::uint32_t number = 0;
    std::string name;
    std::string location;
    std::string length;  // selections only
    std::string type;    // "marker", "selection" or "none"
    friend bool operator==(const MemoryRow&, const MemoryRow&) = default;
};
// The row of one location, its texts in the session's main counter format.
MemoryRow memory_row(const model::Session& session, const model::MemoryLocation& location);
// Every location's row, in session order.
std::vector<MemoryRow> memory_rows(const model::Session& session);

// The About window's tabs, by index.
inline constexpr std::string_view kAboutTabs[] = {"About", "Contributors", "Models"};

}  // namespace quorvane::gui::side_and_floating_panels
