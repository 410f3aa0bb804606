#pragma once
// The GUI application object: the one object the GUI thread owns for the life
// of the window. Every command from every source enters through `run`; the
// frame logic, the transport passes and the drawing are its methods.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "engine/engine.h"
#include "engine/score.h"
#include "gui/appearance_renderer/appearance_renderer.h"
#include "gui/commands/palette.h"
#include "gui/control/control_channel.h"
#include "gui/edit_window/state.h"
#include "gui/event_operations/ops_state.h"
#include "gui/layout/ui_settings.h"
#include "gui/midi_editor/midi_editor.h"
#include "gui/shell/autosave.h"
#include "gui/shell/frame_context.h"
#include "gui/shell/meters.h"
#include "gui/shell/playback_port.h"
#include "gui/side_and_floating_panels/panels.h"
#include "gui/tool_windows/tool_windows.h"
#include "imx/geometry.h"
#include "imx/input.h"
#include "imx/ui.h"
#include "json/value.h"
#include "model/automation.h"
#include "model/ids.h"
#include "time/time.h"

namespace quorvane::gui {

namespace video_track {
class VideoPool;
}
}  // namespace quorvane::gui
namespace quorvane::engine::io {
class PrepareJob;
}
namespace quorvane::gui {
// The three native file dialogs the entry point hands in. Each answers nothing
// when the user cancels; a chosen path comes back as text.
struct Services {
    // (purpose, unused list) -> file; the purpose picks the one filter offered.
    std::function<std::optional<std::string>(std::string_view purpose, const std::vector<std::string>& list)>
        pick_file;
    // (purpose, suggested path) -> file to save to.
    std::function<std::optional<std::string>(std::string_view purpose, std::string_view suggested)> save_path;
    // (starting folder) -> folder.
    std::function<std::optional<std::string>(std::string_view start)> pick_folder;
    // No native chooser can be run: the path dialogs browse in a pane of
    // their own instead.
    bool browse_in_window = false;
    // Opens a web address in the desktop's browser (the About window's and
    // the credits' links); false when refused. Unset: links do nothing.
    std::function<bool(std::string_view url)> open_url;
    // A modal dialog opened (true) or closed (false), told in the frame it
    // happens: the plug-in editors' own windows keep out of its way meanwhile.
    std::function<void(bool open)> modal_shown;
};

// The modal dialogs, in this order.
enum class DialogKind : std::uint8_t {
    NewTracks,
    NewSession,
    Bounce,
    RenameTrack,
    RenameClip,
    ClearClips,
    Path,
    Number,
    TempoChange,
    Fades,
    StripSilence,
    Group,
    Session,
    ScoreSetup,
    SaveChanges,
};
inline constexpr std::size_t kDialogKinds = 15;

// "new_tracks", "new_session", ... "save_changes".
std::string_view dialog_name(DialogKind kind);

// A JSON parameter object kept by a dialog: a copy taken when the dialog
// opened, held by pointer so this header needs no complete JSON type. Null
// reads as {}.
using ParamsRef = std::shared_ptr<const json::Value>;

// The fields of each modal dialog; the open dialog's body edits them in place.
struct NewTracks {
    std::uint32_t count = 1;
    std::string format = "Mono";
    std::string kind = "audio";
    std::string timebase = "samples";
    std::string name = "Audio";
};
struct NewSession {
    bool demo = false;
    std::uint32_t sample_rate = 48000;
    std::string name = "Untitled";
};
struct Bounce {
    bool normalize = false;
    std::string path;
    std::string format = "wav";
    std::string bit_depth = "24";
};
struct RenameTrack {
    model::TrackId track;
    std::string name;
};
struct RenameClip {
    model::ClipId clip;
    std::string name;
};
struct ClearClips {
    std::vector<model::ClipId> clips;
    std::vector<model::SourceId> sources;
    std::string message;
};
struct PathPrompt {
    std::string command;
    std::string title;
    std::string path;
    std::string key;  // "path" or "dir"
    // The folder the in-window browser shows while its pane is open.
    std::optional<std::string> browsing;
};
struct NumberPrompt {
    double value = 0.0;
    std::string command;
    std::string label;
    std::string key;
    std::string unit;
};
struct TempoChange {
    std::int64_t at = 0;
    double bpm = 120.0;
};
struct Fades {
    std::string shape = "equal power";
};
struct StripSilence {
    double threshold_db = -48.0;
    double min_length_ms = 50.0;
    double pad_before_ms = 5.0;
    double pad_after_ms = 20.0;
};
struct CreateGroup {
    struct Entry {
        model::TrackId track;
        std::string name;
        bool checked = false;
    };
    bool edit = true;
    bool mix = true;
    std::string name;
    std::vector<Entry> tracks;
};
struct SessionSetup {
    std::string frame_rate;
    std::string bit_depth = "24";
};
struct ScoreSetup {
    engine::score::ScoreSetup setup;
};
struct SaveChanges {
    std::string command;
    ParamsRef params;
};

// One open modal dialog; the alternatives in the order of `DialogKind`.
using Dialog = std::variant<NewTracks, NewSession, Bounce, RenameTrack, RenameClip, ClearClips, PathPrompt,
                            NumberPrompt, TempoChange, Fades, StripSilence, CreateGroup, SessionSetup, ScoreSetup,
                            SaveChanges>;
static_assert(std::variant_size_v<Dialog> == kDialogKinds);

inline DialogKind kind_of(const Dialog& dialog) { return static_cast<DialogKind>(dialog.index()); }
// The title of the dialog's window.
std::string_view dialog_title(const Dialog& dialog);

// A command held back until the session has been saved.
struct PendingCommand {
    std::string id;
    ParamsRef params;
};

// The dialog state: at most one open dialog and one command waiting for a save.
struct Dialogs {
    std::optional<PendingCommand> after_save;
    std::optional<Dialog> dialog;
    // Whether Services::modal_shown was last told that a dialog is open.
    bool told_open = false;

    std::optional<DialogKind> open() const {
        return dialog ? std::optional<DialogKind>(kind_of(*dialog)) : std::nullopt;
    }
    // Opens the dialog that collects the parameters of command `id`; true when
    // one opened (the caller must not run the command now). Always drops the
    // waiting command. Defined with the dialogs.
    bool open_for_command(const engine::Engine& engine, std::string_view id);
    // Opens the Clear dialog asking to remove the clips and audio files; false,
    // changing nothing, when none of them is found. Defined with the dialogs.
    bool open_clear(const engine::Engine& engine, std::vector<model::ClipId> clips,
                    std::vector<model::SourceId> sources);
};

// Points written in one go by the automation pass over one track: the lane as
// it stood when they began (absent: no lane), the static volume that played
// where that lane was empty, and the first and last positions written.
struct AutomationSpan {
    std::optional<model::AutomationLane> before;
    float rest_db = 0.0f;
    std::int64_t first = 0;
    std::int64_t last = 0;
};

// The seven persisted keys; non-finite floats become null.
json::Value to_json(const EditLayout& layout);

// The transport the GUI runs itself when there is no player.
struct SilentTransport {
    std::optional<std::int64_t> stop_at;
    std::int64_t position = 0;
    std::optional<time::Range> loop_range;
    friend bool operator==(const SilentTransport&, const SilentTransport&) = default;
};

// A control client's screenshot request, answered from a presented frame.
struct PendingShot {
    ReplySender reply;
    std::optional<std::string> path;  // write the PNG here instead of answering it
    std::uint64_t id = 0;
    std::uint32_t waited = 0;  // frames waited so far
    std::uint32_t limit = 600;
    bool requested = false;  // the capture has been asked of the toolkit
};

// Who waits for a command that answers after the call returned.
struct CommandWaiter {
    // Gets the command's answer (or its error text) once.
    std::function<void(std::expected<json::Value, std::string>)> answer;
    // Called every frame while the work goes on.
    std::function<void()> still_working;

    // Hands the result to `answer` when someone waits for it.
    void send(std::expected<json::Value, std::string> result) const;
};

// A command whose files are read and converted off the GUI thread (an audio,
// clip-group or session-data import, opening or reverting a session).
// Commands asked for while one runs wait their turn.
struct BackgroundImport {
    std::string id;
    ParamsRef params;
    CommandWaiter waiter;
    // Engine::session_generation when it was asked for: an import is not
    // carried into a session opened meanwhile.
    std::uint64_t generation = 0;
    // The undo and redo lists when it was asked for: an opening does not
    // throw away edits made while it read its files.
    std::size_t undo_steps = 0;
    std::uint64_t last_step = 0;
    std::size_t redo_steps = 0;
    // The status text it replaced, given back when it succeeds unless
    // another message took the place of `shown`, its last progress text.
    std::string status_before;
    std::string shown;
    bool started = false;
    // Absent while it waits its turn, and when there is nothing to read first.
    std::shared_ptr<engine::io::PrepareJob> job;
};

// A plug-in listing ("engine.clap_plugins", "engine.vst3_plugins") whose scan
// runs off the GUI thread: a scan runs plug-in code in child processes and
// may take a minute. The listing answers from the new list once it is there.
struct PluginScan {
    std::string id;
    ParamsRef params;
    CommandWaiter waiter;
    std::shared_ptr<engine::PluginRegistry> registry;
    // Set by the scanning thread once it is done.
    std::shared_ptr<std::atomic<bool>> finished;
};
struct PluginScans {
    std::vector<PluginScan> running;
    // As for imports: the status text the progress replaced, given back
    // unless another message took the place of `shown`.
    std::string status_before;
    std::string shown;
};

// Floating windows chosen again while open, by their open flags. The choice
// runs in the frame's shortcuts, menu bar or control step, before the
// windows are drawn: the window takes the request as it is drawn in that
// same frame, so nothing typed after the choice falls between the choice and
// the window holding the keys.
class WindowRaise {
public:
    void request(const bool& flag) {
        if (std::find(pending_.begin(), pending_.end(), &flag) == pending_.end()) pending_.push_back(&flag);
    }
    // Called each frame by each window, open or not: true once after a request.
    bool take(const bool& flag) {
        drawn_.push_back(&flag);
        const auto it = std::find(pending_.begin(), pending_.end(), &flag);
        if (it == pending_.end()) return false;
        pending_.erase(it);
        return true;
    }
    // End of a frame's drawing. A request made after its window's turn (from
    // a window drawn later, such as the command palette) is kept, and true
    // asks for the frame to be drawn again so the window takes it before the
    // next input; one that no window takes lapses.
    bool end_frame() {
        std::erase_if(pending_, [&](const bool* f) { return std::find(drawn_.begin(), drawn_.end(), f) == drawn_.end(); });
        drawn_.clear();
        return !pending_.empty();
    }
    bool pending(const bool& flag) const { return std::find(pending_.begin(), pending_.end(), &flag) != pending_.end(); }

private:
    std::vector<const bool*> pending_;
    std::vector<const bool*> drawn_;
};

class QuorvaneApp;

// The drawing the shell's frame is made of, in drawing order. The parts that
// live in other modules (menus, windows, dialogs) are plugged in by the entry
// point; an empty part draws nothing. The Mix window is the docking area
// itself; its panels draw through `QuorvaneApp::panel_bodies`.
struct DrawParts {
    using Part = std::function<void(QuorvaneApp& app, imx::Ui& ui)>;
    Part shortcuts;
    Part menu_bar;
    Part edit_window;
    // Floating panels, auxiliary windows, video, event operations, appearance,
    // score, palette, dialogs: each drawn over what came before.
    std::vector<Part> overlays;
};

// What the shell's engine calls go through. The default runs them on the
// engine; tests observe them here.
class CommandPort {
public:
    using Result = std::expected<json::Value, engine::EngineError>;
    virtual ~CommandPort() = default;
    virtual Result execute(engine::Engine& engine, std::string_view id, const json::Value& params);
    // As execute, handing the command work done for it ahead (see engine::io::PrepareJob).
    virtual Result execute_prepared(engine::Engine& engine, std::string_view id, const json::Value& params,
                                    const engine::io::PreparedWork& prepared);
    virtual Result execute_merged(engine::Engine& engine, std::string_view id, const json::Value& params,
                                  std::string_view key);
};

// The GUI's own command table: nothing when the id is not its own, else the
// command's result or error text. When unset, `run` asks menus::run_ui_command.
using UiCommandTable = std::function<std::optional<std::expected<json::Value, std::string>>(
    QuorvaneApp& app, std::string_view id, const json::Value& params)>;
// A control-handler step run by the frame logic (drain, screenshots).
using ControlStep = std::function<void(QuorvaneApp& app, FrameContext& ctx)>;
using Clock = std::function<std::chrono::steady_clock::time_point()>;
// The body of one docking panel, drawn into the panel's placement; `edit`
// tells the Edit window's docking area from the Mix window's.
using PanelBody = std::function<void(QuorvaneApp& app, imx::Ui& ui, bool edit)>;

class QuorvaneApp {
public:
    // Starts nothing: no thread, no device, no file access. A null engine is refused.
    QuorvaneApp(std::unique_ptr<engine::Engine> engine, std::unique_ptr<Player> player, Services services);
    ~QuorvaneApp();
    QuorvaneApp(const QuorvaneApp&) = delete;
    QuorvaneApp& operator=(const QuorvaneApp&) = delete;

    // The single command entry point. With background_imports set, the
    // commands that read audio files first (see engine::io::prepares) only
    // start and answer {"importing": true} ({"opening": true} for opening and
    // reverting): the files are read and converted off this thread, and the
    // command runs once they are ready (import_step). With background_scans
    // set, a plug-in listing likewise starts its scan and answers
    // {"scanning": true} (scan_step).
    std::expected<json::Value, std::string> run(std::string_view id, json::Value params);
    // Whether `id` answers only after run returned (see run_then).
    bool answers_later(std::string_view id) const;
    // As run, for a caller that can wait for the answer: a command for which
    // answers_later holds answers through `waiter` once done, any other at once.
    void run_then(std::string_view id, json::Value params, CommandWaiter waiter);
    // Once per frame: the running work's progress into the status line;
    // finished work applied through the engine as one command and answered.
    void import_step();
    // Once per frame: the running plug-in scans' progress into the status
    // line; a finished one's listing answered.
    void scan_step();
    // What the repair after loading changed, from an open's answer, onto the
    // status line (nothing when the file needed no repair).
    void show_repairs(const json::Value& open_answer);
    // Puts the audio files a save could not keep (its answer's "not_kept")
    // on the status line.
    void show_not_kept(const json::Value& save_answer);
    // A refused command's message onto the status line (and the log).
    void show_refusal(std::string_view id, std::string text);
    // Command `id` went through: when it did something (does_something), the
    // message of one refused before goes from the status line, unless
    // something else has been put there since.
    void command_done(std::string_view id);
    // Whether a successful run of `id` counts as doing something, by its
    // registry row: one that records itself (journal, undo step or a view
    // change) does; a row with none of these only reads (inspections,
    // listings, reports) or stores outside the history, so a client polling
    // the session never ends a refusal's message. An id that is no row does
    // nothing.
    static bool does_something(std::string_view id);
    // Stores every hosted processor's current state in the session.
    void capture_plugin_states();
    // The snapshot answered to "ui.inspect".
    json::Value inspect(const FrameContext& ctx);

    // Once per frame, before drawing.
    void logic(FrameContext& ctx);
    // Draws one frame into the root placement, then sets the repaint timer.
    void ui(imx::Ui& ui);
    // Moves queued synthetic input into the frame's raw input, one event (or
    // one key stroke) per frame, and keeps the real pointer out meanwhile.
    void raw_input_hook(imx::RawInput& raw);

    // Transport passes.
    void play_from_selection();
    void stop_play();
    void ensure_input();
    void reset_transport();
    void locate(std::int64_t position);
    void play_selection();
    void arm_record();

    std::unique_ptr<engine::Engine> engine;
    std::unique_ptr<Player> player;
    std::unique_ptr<Recorder> recorder;
    UiState ui_state;
    Services services;
    Dialogs dialogs;
    // What the event-operation windows edit; never saved.
    event_operations::OpsState ops;
    WindowRaise raise;
    std::optional<time::Range> punch_range;
    std::int64_t record_start = 0;
    // The frames of input the running pass may take before the session can
    // hold no more, and whether the user was told that the end is near.
    std::optional<std::uint64_t> record_room;
    bool record_room_told = false;
    // A notice the user must see (a record pass near or at the end of the
    // session's room): the status line shows it in place of `ui_state.status`,
    // which later messages replace, until the user clicks it away or arms the
    // next record pass. Not a setting: never saved or restored.
    std::string pinned_notice;
    std::optional<SilentTransport> silent_transport;
    MeterState meters;
    AutosaveState autosave;
    std::set<model::TrackId> automation_touched;
    std::optional<std::int64_t> last_automation_pos;
    // The stretch a track's points are being written over in this playback,
    // begun and ended with anchors so the lane outside it plays as before.
    std::map<model::TrackId, AutomationSpan> automation_spans;
    // Each track's static volume as it stood before its fader was taken: what
    // played where its volume lane is empty.
    std::map<model::TrackId, float> automation_rest;
    std::uint64_t last_revision = 0;
    // The status text a refused command put up, while it may still be shown.
    std::optional<std::string> refusal_shown;
    // The snapshot whose parameter values the plug-in editors were last told
    // (the one handed to the player).
    engine::Snapshot editors_told;
    std::optional<double> last_input_time;
    float frame_ms = 0.0f;
    // The plug-in presets folder; none: presets are not offered.
    std::optional<std::filesystem::path> presets_dir;
    std::optional<RequestReceiver> control_rx;
    std::vector<imx::Event> synthetic_input;
    std::int32_t synthetic_grace = 0;
    std::vector<PendingShot> pending_shots;
    // Commands whose files are read and converted off this thread: the
    // running one first.
    std::deque<BackgroundImport> imports;
    // Whether those commands run that way (the program sets it; off, they
    // run within the call like every command).
    bool background_imports = false;
    // Plug-in listings whose scans run off this thread, and whether they do
    // (the program sets it).
    PluginScans plugin_scans;
    bool background_scans = false;
    bool fonts_installed = false;
    bool fonts_ready = false;
    std::optional<bool> applied_light;
    bool input_failed = false;
    bool native_menu = false;
    bool quit_requested = false;
    bool reset_areas_requested = false;
    // Each window's own state between frames, declared beside the window.
    edit_window::State edit_window;
    appearance_renderer::State appearance_renderer;
    tool_windows::State tool_windows;
    palette::State palette;
    midi_editor::State midi_editor;
    side_and_floating_panels::State side_panels;
    // Decoded movie pictures for the video lanes and windows; made empty with
    // the application and dropped with it, which stops its decode thread.
    std::unique_ptr<video_track::VideoPool> video_pool;

    // Wiring, set by the entry point (tests set fakes).
    std::shared_ptr<CommandPort> commands = std::make_shared<CommandPort>();
    UiCommandTable ui_commands;
    ControlStep control_drain;
    ControlStep collect_screenshots;
    OpenRecorder open_recorder;
    // Builds a player for a session (the default output, else the silent
    // clock; never fails). Unset: the player cannot be rebuilt.
    std::function<std::unique_ptr<Player>(engine::Snapshot session)> make_player;
    std::shared_ptr<TakeIo> take_io;
    Clock now = [] { return std::chrono::steady_clock::now(); };
    // Font set handed to the toolkit on the first frame.
    std::function<imx::FontDefinitions()> font_set;
    DrawParts draw_parts;
    // Docking panel bodies by panel kind (document view, tracks, clips, MIDI
    // editor, memory locations, undo history); an empty one leaves the
    // panel's fill.
    std::array<PanelBody, 6> panel_bodies;
    // The toolkit context of the last frame that drew a docking area, so a
    // workspace replaced between frames can end that area's drags; null before
    // the first. Owned by the window, which outlives every frame.
    imx::Context* gui_context = nullptr;

private:
    // The frame logic's steps, in the order logic runs them.
    struct FrameTime {
        double now = 0.0;  // the input time of this frame, seconds
        float dt = 0.0f;   // since the last frame, clamped
    };
    void install_fonts(FrameContext& ctx);
    void apply_look(FrameContext& ctx);
    FrameTime advance_frame_time(FrameContext& ctx);
    void drain_requests(FrameContext& ctx);
    std::vector<ParamChange> fold_editor_edits(FrameContext& ctx);
    void end_pointer_gestures(FrameContext& ctx);
    void run_transport_requests();
    void update_meters(const FrameTime& time);
    void send_snapshot(const std::vector<ParamChange>& reported);
    void start_playback(std::int64_t from, std::optional<std::int64_t> stop_at, std::optional<time::Range> loop);
    void reset_follow();
    std::expected<std::filesystem::path, std::string> take_fallback_folder();
    void follow_transport(float dt, bool& stopped_by_itself);
    void automation_pass(bool pointer_held);
    void automation_point(model::TrackId track, std::int64_t at, float value);
    void end_automation_span(model::TrackId track, const AutomationSpan& span);
    void autosave_when_due();
};

// On the toolkit's very first pass only: a window larger than its monitor is
// made to fill the monitor's work area.
void fit_window_to_screen(FrameContext& ctx);

// A folder name for a processor's presets: ASCII letters, digits, "-" and "."
// kept, anything else "_"; an id that is empty or only dots becomes as many
// underscores (at least one), so it never names the folder or its parent.
std::string preset_folder_name(std::string_view id);

}  // namespace quorvane::gui
