#pragma once
// The Edit window: its fixed strips (toolbar, status line, panel tabs, the
// overview of the whole session), the main area with the timeline geometry,
// the track rows and the clips drawn in them. Drawing reads the engine's
// current snapshot; every change goes out as a command.
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "audio-io/peaks.h"
#include "imx/geometry.h"
#include "imx/painter.h"
#include "imx/ui.h"
#include "imx/keys.h"
#include "model/automation.h"
#include "model/clip.h"
#include "model/edit_state.h"
#include "model/ids.h"
#include "model/session.h"
#include "model/track.h"
#include "time/tempo.h"

namespace quorvane::gui {
class QuorvaneApp;
struct EditLayout;
}  // namespace quorvane::gui

namespace quorvane::gui::edit_window::detail {
struct SelectedIds;
}

namespace quorvane::gui::edit_window {

inline constexpr float kTrackHeaderWidth = 236.0f;
inline constexpr float kEditColumnWidth = 112.0f;
inline constexpr float kToolbarHeight = 78.0f;
inline constexpr float kStatusHeight = 22.0f;
inline constexpr float kTabsHeight = 22.0f;
inline constexpr float kUniverseHeight = 64.0f;
inline constexpr float kPlaylistLaneHeight = 46.0f;
inline constexpr float kVScrollWidth = 12.0f;
inline constexpr float kHScrollHeight = 14.0f;
// Rows may be scrolled this far past the last one.
inline constexpr float kScrollSlack = 40.0f;
// Scroll distance after which a gesture keeps the axis it started on.
inline constexpr float kAxisLock = 6.0f;

// ---- geometry -------------------------------------------------------------

// Main-lane height of a track height (Fit draws as Medium).
float lane_height(model::TrackHeight height);
// The lane plus one alternate-playlist lane per extra playlist while the
// track shows its playlists.
float row_height(const model::Track& track);
float ruler_height(std::string_view ruler);
// The rulers in stack order, with the tempo editor after the first tempo
// ruler when it is switched on.
std::vector<std::string> ruler_list(const model::EditState& edit);
float ruler_stack_height(const std::vector<std::string>& rulers);
// The enabled edit columns, in display order.
std::vector<std::string_view> edit_columns(const model::EditState& edit);
// The track header plus the enabled edit columns.
float header_width(const model::EditState& edit);
// The main lane of a row whose top is `top`.
imx::Rect lane_rect(model::TrackHeight height, float top, float left, float right);
// Hidden tracks and members of a closed folder get no row.
bool has_row(const model::Session& session, const model::Track& track);
// The x of sample `s`, and the sample under x, on a timeline starting at
// `left`.
float sample_x(double left, std::int64_t scroll, double spp, std::int64_t s);
std::int64_t sample_at(float x, float left, std::int64_t scroll, double spp);

// ---- frame and main area --------------------------------------------------

// The whole window in the free space of the placement, or in `area`: the
// strips, then the window's docking area in what they leave.
void show(QuorvaneApp& app, imx::Ui& ui);
void show(QuorvaneApp& app, imx::Ui& ui, imx::Rect area);
// The document view's body: the main area with its minimum size.
void main_area(QuorvaneApp& app, imx::Ui& ui, imx::Rect area);
imx::Vec2 main_area_minimum(const model::EditState& edit);
// The timeline in `area`; fills the application's EditLayout.
void main_area_content(QuorvaneApp& app, imx::Ui& ui, imx::Rect area);
// Scrolls the view by dx points (positive: later in time), carrying the
// fraction of a sample into the next pan.
void pan(QuorvaneApp& app, double dx);

// One frame's wheel and pinch input over the main area.
struct ScrollInput {
    imx::Vec2 delta;  // points
    float zoom = 1.0f;
    std::optional<imx::Vec2> pointer;
    bool over = false;     // the pointer is over the area, not covered
    bool gesture = false;  // a scroll gesture is in progress
};
void scroll_and_zoom(QuorvaneApp& app, const ScrollInput& input, imx::Rect timeline);

// The playhead-follow decision of one playing frame: true to scroll to the
// playhead. Updates the follow fields of the layout.
bool follow_playhead(EditLayout& layout, std::string_view scrolling, bool playhead_visible, std::int64_t scroll,
                     std::int64_t position);

// ---- rows and clips -------------------------------------------------------

void track_row(QuorvaneApp& app, imx::Ui& ui, model::TrackId track, imx::Rect row, imx::Rect timeline);

// The settings switches clip drawing reads, looked up once per row rather
// than once per clip.
struct ClipStyle {
    bool automation_view = false;  // the track's view is an automation parameter
    bool transparency = false, name = false, gain_line = false, gain_info = false, rating = false;
    bool sync_point = false, time_current = false, time_original = false, effects = false, overlaps = false;
    bool rectified = false, power = false, outlines = false;

    static ClipStyle of(const model::EditState& edit, const model::Track& track);
};

// The peak columns the lanes drew, kept from frame to frame at one zoom: a
// frame that shows what the one before showed asks the peak tables nothing,
// which is most of a full-screen frame's cost. A new zoom forgets them all;
// columns not asked for in the last frame go once the store grows past its
// budget.
class WaveColumns {
public:
    // Once per frame, before the lanes draw.
    void begin_frame(double spp);
    // What `audio.peaks()[channel].columns(count, start, end)` answers; `owner`
    // is the pool's entry of `audio`, so a source freed and another made at its
    // address is never taken for it.
    std::span<const audio_io::MinMax> columns(const std::shared_ptr<const model::SourceAudio>& owner,
                                              std::size_t channel, std::size_t count, double start, double end);
    std::size_t held() const { return held_; }

    // Columns kept before the ones of earlier frames are let go (8 bytes each).
    static constexpr std::size_t kBudget = std::size_t{1} << 21;

private:
    struct Key {
        const model::SourceAudio* audio;
        std::size_t channel, count;
        double start, end;
        friend bool operator==(const Key&, const Key&) = default;
    };
    struct Hash {
        std::size_t operator()(const Key& k) const noexcept;
    };
    struct Entry {
        std::weak_ptr<const model::SourceAudio> owner;
        std::vector<audio_io::MinMax> columns;
        std::uint64_t used = 0;
    };
    std::unordered_map<Key, Entry, Hash> entries_;
    double spp_ = 0.0;
    std::uint64_t frame_ = 0;
    std::size_t held_ = 0;
};

// The Edit window's store of peak columns, kept in the context's memory.
WaveColumns& wave_columns(imx::Context& ctx);

// What a clip is drawn with besides the clip itself.
struct ClipScene {
    const model::Session& session;
    const model::Track& track;
    const model::Playlist& playlist;  // the active one, for overlap shadows
    imx::Rect lane;
    imx::Context* fonts = nullptr;  // null: the current font
    const ClipStyle* style = nullptr;  // null: looked up for this clip
    WaveColumns* waves = nullptr;  // null: columns asked of the peak tables
    bool by_start = false;  // the playlist's clips are in ascending start order
    const detail::SelectedIds* selected = nullptr;  // null: the session's lists searched
};
void draw_clip(imx::Painter& painter, const ClipScene& scene, const model::Clip& clip);
// Whether drawing `clip` may be left out because `next`, drawn after it,
// hides it: at a zoom where clips are narrower than a point, a row of
// thousands of them costs what its pixel columns cost, not what its clips do.
bool covered_by_next(const ClipScene& scene, const model::Clip& clip, const model::Clip& next);
// What the outlines of a run of such clips, from x0 to x1, leave of the
// bodies drawn before them: drawn densely one after the other, each clip's
// outline darkens the strips and fills of the clips left of it.
void draw_covered(imx::Painter& painter, const ClipScene& scene, float x0, float x1);

// The readout text of a clip gain: explicit sign, one decimal, " dB".
std::string gain_text(float gain_db);

// ---- strips ---------------------------------------------------------------

std::string status_left(const model::Session& session, std::string_view status);
// A pinned notice as the status line shows it, with how to dismiss it.
std::string pinned_text(std::string_view notice);
std::string status_right(std::optional<std::string_view> undo_label, float frame_ms);
void status_line(QuorvaneApp& app, imx::Ui& ui, imx::Rect strip);
void panel_tabs(QuorvaneApp& app, imx::Ui& ui, imx::Rect strip);
void universe(QuorvaneApp& app, imx::Ui& ui, imx::Rect strip);

// ---- pointer input on the lanes ---------------------------------------------

// Pointer handling of a track's main lane, once per frame after the lane is
// drawn: cursor, insertion point, drops, drag starts, clicks, the clip menu
// and the lane's clip-gain fader.
void lane_interaction(QuorvaneApp& app, imx::Ui& ui, const model::Track& track, imx::Rect lane);

// The lane clip-gain fader: position 0..1 over 200 points of travel to dB
// (+36 at the top, 0 dB at 0.625, -144 at the bottom) and back.
inline constexpr float kClipFaderTravel = 200.0f;
float clip_fader_db(float position);
float clip_fader_position(float gain_db);

// The gain fader hot spot of the clip under (x, y) on a lane, if it shows one.
std::optional<std::pair<model::ClipId, imx::Rect>> clip_fader_area(const model::EditState& edit,
                                                                     const model::Track& track, imx::Rect lane,
                                                                     imx::Vec2 at);

// The gesture in progress, advanced once per frame before anything is drawn
// and turned into commands when the buttons are released.
void drive_drag(QuorvaneApp& app, imx::Context& ctx);
// The move, trim and fade feedback, painted over the rows.
// The move outline keeps what it asked of the engine in the window's caches.
void gesture_overlays(QuorvaneApp& app, const model::Session& session, imx::Painter& painter);

// The text id of an automation parameter ("volume", "pan2", "send_b_level",
// "plugin:a:cutoff") and the value range a lane of it draws over.
std::string param_text_id(const model::AutoParam& param);
std::pair<float, float> param_draw_range(const model::Track& track, const model::AutoParam& param);

// ---- header column ------------------------------------------------------------------

// The edit-column cells of a row and the track header left of its lane.
void header_column(QuorvaneApp& app, imx::Ui& ui, const model::Track& track, imx::Rect row, bool selected);
void edit_cells(QuorvaneApp& app, imx::Ui& ui, const model::Session& session, const model::Track& track,
                imx::Rect row);
void track_header(QuorvaneApp& app, imx::Ui& ui, const model::Track& track, imx::Rect header, bool selected);
// The preset nearest a dragged height (never below 10 points; the smaller
// preset on a tie).
model::TrackHeight height_preset(float height);
// "none", "Out 1-2", the bus's name ("bus" for a missing one), the path's name.
std::string route_text(const model::Session& session, const model::Route& route);
// "Out 1-2 -6": the target and the level, not below -99.
std::string send_text(const model::Session& session, const model::SendSlot& send);
// "vol -6.0  pan <13".
std::string volume_pan_text(const model::Mixer& mixer);
// Short names of the built-in processors in the insert slots, " · " apart.
std::string insert_names(const model::Mixer& mixer);
// Where a name plate released at `pointer_y` moves its track ("to" of
// "track.move"), or nothing when it stays.
std::optional<std::size_t> reorder_target(const model::Session& session, const EditLayout& layout,
                                          model::TrackId dragged, float pointer_y);

// ---- track views and automation lanes ------------------------------------------------

// The label of a view id: the parameter's label for an automation id, else
// the id itself.
std::string view_label(std::string_view view);
// The text id "automation.set_point" and `AutoParam::parse` take.
std::string automation_id(const model::AutoParam& param);
// A built-in processor parameter's range; (0, 1) for anything else.
std::pair<float, float> plugin_range(std::span<const std::optional<model::Insert>> inserts,
                                     const model::AutoParam& param);
// The content views of a kind, then "volume", "pan", "mute".
std::vector<std::string> view_ids(model::TrackKind kind);
// The entries of the view selector's menu.
void view_menu(QuorvaneApp& app, imx::Ui& ui, const model::Track& track);
// One automation curve in `lane`; sample s lies at origin_x + (s - origin) / spp.
void draw_automation(imx::Painter& painter, std::int64_t origin, const model::Track& track,
                     const model::AutoParam& param, imx::Rect lane, double spp, float origin_x,
                     imx::Context* fonts = nullptr);
// The tracks the automation pass writes, with their volumes, in session
// order: Write always, Touch while its fader is touched, Latch and
// Touch/Latch also once latched.
std::vector<std::pair<model::TrackId, float>> write_back_tracks(const model::Session& session,
                                                                std::optional<model::TrackId> touching,
                                                                const std::set<model::TrackId>& latched);

// ---- insertion point and track selection ---------------------------------------

// A click in a lane at `position`: an insertion point, or with `extend` a
// longer time selection.
void place_insertion(QuorvaneApp& app, imx::Ui& ui, const model::Session& session, model::TrackId track,
                     std::int64_t position, bool extend);
// The blinking insertion line in the selected tracks' rows while stopped.
void insertion_blink(QuorvaneApp& app, imx::Ui& ui, const model::Session& session, imx::Painter& painter);

// The track orders a shift-click range follows in each place.
std::vector<model::TrackId> in_edit_window(const model::Session& session);
std::vector<model::TrackId> in_mix_window(const model::Session& session);
std::vector<model::TrackId> in_track_list(const model::Session& session);
// A click on a track: plain, range (shift) or toggle (command) over `order`.
void click_track(QuorvaneApp& app, model::TrackId track, imx::Modifiers modifiers,
                 std::span<const model::TrackId> order);

// ---- context menus --------------------------------------------------------------

void track_context_menu(QuorvaneApp& app, imx::Ui& ui, model::TrackId track);
void clip_context_menu(QuorvaneApp& app, imx::Ui& ui, std::optional<model::ClipId> clip);

}  // namespace quorvane::gui::edit_window
