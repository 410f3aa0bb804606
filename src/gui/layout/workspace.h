#pragma once
// The panels of the two main windows and their docking workspaces: the layout of
// the panels that are shown plus the closed panels with the places they came
// from. Plain values and pure operations; every operation works on a copy and
// returns an error text instead of changing anything when it fails.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "docking/model.h"
#include "json/error.h"
#include "json/value.h"

namespace quorvane::json {
class Writer;
}

namespace quorvane::gui::docking {

// The host's panel identity, used as the docking library's panel type.
class Panel {
public:
    enum class Kind : std::uint8_t { Canvas, Tracks, Clips, Midi, Memory, History };
    using enum Kind;
    static constexpr std::size_t kCount = 6;

    constexpr Panel() = default;
    constexpr Panel(Kind kind) : kind_(kind) {}
    constexpr operator Kind() const { return kind_; }
    constexpr Kind kind() const { return kind_; }

    // Exactly one of the six ids, case included; else "Unknown panel: {}".
    static std::expected<Panel, std::string> parse(std::string_view text);
    // "canvas", "tracks", "clips", "midi", "memory", "history".
    std::string_view id() const;
    // The tab title: "Session", "Tracks and Groups", "Clips", "MIDI Editor",
    // "Memory Locations", "Undo History".
    std::string_view title() const;

private:
    Kind kind_ = Kind::Canvas;
};

}  // namespace quorvane::gui::docking

// Before any layout names Panel: the library hashes panel identities.
template <>
struct std::hash<quorvane::gui::docking::Panel> {
    std::size_t operator()(quorvane::gui::docking::Panel p) const noexcept { return static_cast<std::size_t>(p.kind()); }
};

namespace quorvane::gui::docking {

inline constexpr Panel kAllPanels[Panel::kCount] = {Panel::Canvas, Panel::Tracks, Panel::Clips,
                                                    Panel::Midi,   Panel::Memory, Panel::History};

using Layout = wexel_ui::Layout<Panel>;
using Location = wexel_ui::Location<Panel>;
using Action = wexel_ui::Action<Panel>;
using Node = wexel_ui::Node<Panel>;

// A panel's smallest and largest size in points; 1,000,000 stands for no limit.
struct PanelLimits {
    float min_width = 0.0f;
    float min_height = 0.0f;
    float max_width = 0.0f;
    float max_height = 0.0f;

    friend bool operator==(const PanelLimits&, const PanelLimits&) = default;
};

// Nothing for the document view, everything for the other five panels.
wexel_ui::Permissions permissions(Panel panel);
PanelLimits panel_limits(Panel panel);

// A closed panel and the place it had. JSON: [panel id, location].
struct HiddenPanel {
    Panel panel;
    Location location;

    friend bool operator==(const HiddenPanel&, const HiddenPanel&) = default;
};

inline constexpr std::size_t kMaxHiddenPanels = 6;

// One main window's arrangement. A panel is either in `layout` or once in `hidden`.
struct Workspace {
    Layout layout;
    std::vector<HiddenPanel> hidden;  // in the order they were closed

    // The Edit window's default arrangement.
    static Workspace defaults();

    // The library's limits, then the document view's rules, then the hidden
    // panels; the first broken rule's text.
    std::expected<void, std::string> validate() const;
    // `validate`, then: the clips and MIDI panels are not shown in the Mix window.
    std::expected<void, std::string> validate_mix() const;
    // Applies one layout action with `permissions`, keeping the hidden list in
    // step: Close remembers the panel's place, Open and OpenAt forget it.
    std::expected<void, std::string> apply(const Action& action);
    // Shows a panel at its remembered place (else beside the document view) or
    // hides it.
    std::expected<void, std::string> set_visible(Panel panel, bool visible);

    friend bool operator==(const Workspace&, const Workspace&) = default;
};

// The Mix window's default: the Edit default with the clips and MIDI panels closed.
Workspace mix_default();

// A split node of the two given nodes, for building default layouts.
Node split(wexel_ui::SplitAxis axis, wexel_ui::SplitSize size, Node first, Node second);

// The floating windows that hold a panel, as (first panel, rectangle), in order.
std::vector<std::pair<Panel, wexel_ui::Rect>> cascade_list(const Layout& layout);

// Lines the floating windows of a workspace up from the top left, 28 points
// apart, keeping their sizes. On a copy: the first failing step leaves the
// workspace unchanged and gives its error text.
std::expected<void, std::string> cascade(Workspace& workspace, bool mix_window);

// JSON forms. A workspace is {"layout", "hidden"} or [layout, hidden]; missing
// keys take the Edit default's values; reading does not validate.
void write_json(json::Writer& w, Panel panel);
void write_json(json::Writer& w, const HiddenPanel& hidden);
void write_json(json::Writer& w, const Workspace& workspace);
json::Result<void> read_json(const json::Value& v, Panel& out);
json::Result<void> read_json(const json::Value& v, HiddenPanel& out);
json::Result<void> read_json(const json::Value& v, Workspace& out);

}  // namespace quorvane::gui::docking
