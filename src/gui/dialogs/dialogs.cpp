/*
 * Opens, draws and settles the one modal dialog the window can have. Opening stores a filled-in
 * variant in `Dialogs::dialog`; each frame `show` takes it out, draws the body for its kind and
 * reads what the body left in `Frame`: a confirmed command, a request to save first, or nothing. A
 * confirmed command is run through the app, a cancelled dialog is dropped, and an untouched one is
 * put back for the next frame. Commands that would end a changed session are diverted to the
 * unsaved-changes prompt, whose waiting command is kept in `after_save` until a save has
 * succeeded.
 */
#include "gui/dialogs/dialogs.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <utility>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <nlohmann/json.hpp>

#include "base/utf8.h"
#include "engine/cmd/registry.h"
#include "engine/engine.h"
#include "engine/inspect.h"
#include "engine/io/save.h"
#include "gui/shell/app.h"
#include "gui/dialogs/parts.h"
#include "gui/look/fonts.h"
#include "gui/look/theme.h"
#include "gui/tool_windows/renderbay.h"
#include "gui/widgets/line_field.h"
#include "imx/context.h"
#include "imx/keys.h"
#include "imx/ui.h"
#include "model/session.h"
#include "time/timecode.h"

namespace quorvane::gui {

// The table is indexed by the variant's alternative, so its order must follow that of `Dialog`.
// The two empty entries belong to the path and number prompts, which are answered before the
// lookup with their own text. That text lives in the dialog, so the view must not outlast it.
std::string_view dialog_title(const Dialog& dialog) {
    static constexpr std::array<std::string_view, kDialogKinds> titles{
        "New Tracks", "New Session",        "Bounce Mix", "Rename Track", "Rename Clip",
        "Clear",      "",                   "",           "Tempo Change (BPM)", "Fades",
        "Strip Silence", "Create Group",    "Session Setup", "Score Setup", "Unsaved Changes"};
    if (const auto* p = std::get_if<PathPrompt>(&dialog)) return p->title;
    if (const auto* n = std::get_if<NumberPrompt>(&dialog)) return n->label;
    if (const auto* s = std::get_if<SaveChanges>(&dialog); s != nullptr && s->command == "session.revert")
        return "Revert to Saved";
    return titles[dialog.index()];
}

namespace {

using dialogs::detail::Command;

// A missing reference becomes an empty object, so the command still receives an object to look its
// parameters up in.
json::Value params_of(const ParamsRef& p) { return p ? *p : json::Value::object(); }

bool one_of(std::string_view id, std::initializer_list<std::string_view> ids) {
    for (const auto candidate : ids)
        if (id == candidate) return true;
    return false;
}

// The general path dialog of a registry command that takes a path or folder.
bool open_general_path(Dialogs& dialogs, std::string_view id, const std::string& folder, const std::string& name) {
    const auto* spec = engine::cmd::find_command(id);
    if (spec == nullptr) return false;
    const auto key = dialogs::path_key(id);
    if (!key) return false;
    std::string_view label = spec->label;
    while (label.ends_with("...")) label.remove_suffix(3);
    const std::string_view menu = spec->menu.empty() ? std::string_view("File") : spec->menu.back();
    std::string path;
    // Opening, importing and folder commands start in the folder itself, since the user has yet to
    // pick something there. The others get a proposed file name: "file.export_midi" in a session
    // named Song proposes "Song.mid". A command with no known extension starts with an empty path.
    if (id.find("import") != std::string_view::npos || id.find("open") != std::string_view::npos || *key == "dir") {
        path = folder + "/";
    } else {
        std::string_view ext;
        if (id == "file.export_notaveo") ext = ".musicxml";
        else if (id == "file.export_midi") ext = ".mid";
        else if (id == "file.print_score") ext = ".svg";
        else if (id == "file.export_clip_groups") ext = ".swgrp";
        else if (id.find("session") != std::string_view::npos) ext = ".swexel";
        if (!ext.empty()) path = fmt::format("{}/{}{}", folder, name, ext);
    }
    dialogs.dialog = PathPrompt{std::string(id), fmt::format("{} \u2014 {}", menu, label), std::move(path),
                                std::string(*key), std::nullopt};
    return true;
}

}  // namespace

bool Dialogs::open_for_command(const engine::Engine& engine, std::string_view id) {
    // Opening any dialog drops a command still waiting for a save. Code that wants one to wait
    // must therefore set `after_save` after this call, as `show_dialog` does.
    after_save.reset();
    const std::string folder = dialogs::default_folder();
    const model::Session& session = engine.session();
    // Every file name proposed from the session's name is made by the one
    // rule the engine names its files with: no separator, control, bidi
    // control or joiner reaches a path the user may confirm unread.
    const std::string name = engine::io::sanitize_name(session.name);
    // The command is passed in and not taken from `id`, because "session.save" opens a prompt that
    // runs "session.save_as".
    auto path_prompt = [&](std::string command, std::string title, std::string path) {
        dialog = PathPrompt{std::move(command), std::move(title), std::move(path), "path", std::nullopt};
        return true;
    };
    auto number = [&](double value, std::string label, std::string key, std::string unit) {
        dialog = NumberPrompt{value, std::string(id), std::move(label), std::move(key), std::move(unit)};
        return true;
    };
    if (id == "track.new") {
        dialog = NewTracks{};
        return true;
    }
    if (id == "session.new") {
        dialog = NewSession{};
        return true;
    }
    if (id == "file.bounce_mix") {
        Bounce b;
        b.path = fmt::format("{}/{} Bounce.wav", folder, name);
        dialog = std::move(b);
        return true;
    }
    if (id == "setup.session") {
        dialog = SessionSetup{std::string(time::label(session.frame_rate)), "24"};
        return true;
    }
    if (id == "file.score_setup") {
        dialog = ScoreSetup{engine::score::ScoreSetup::from_session(session)};
        return true;
    }
    if (id == "track.group") {
        CreateGroup g;
        // With two groups in the session the proposed name is "Group 3".
        g.name = fmt::format("Group {}", session.groups.size() + 1);
        // Sorted once: every track asks whether it is selected.
        std::vector<model::TrackId> selected = session.edit.selected_tracks;
        std::sort(selected.begin(), selected.end());
        for (const auto& track : session.tracks) {
            const bool checked = std::binary_search(selected.begin(), selected.end(), track->id);
            g.tracks.push_back({track->id, track->name, checked});
        }
        dialog = std::move(g);
        return true;
    }
    // Only the first target clip is renamed. With no target, or one the session cannot find,
    // nothing opens and any dialog already stored is left alone.
    if (id == "clip.rename") {
        const auto ids = engine::inspect::target_clips(engine);
        if (ids.empty()) return false;
        const auto found = session.find_clip(ids.front());
        if (!found || found->clip == nullptr) return false;
        dialog = RenameClip{ids.front(), found->clip->name};
        return true;
    }
    if (id == "edit.fades_create") {
        dialog = Fades{"equal power"};
        return true;
    }
    if (id == "edit.strip_silence") {
        dialog = StripSilence{};
        return true;
    }
    if (id == "edit.shift") return number(1.0, "Shift (seconds)", "by_seconds", "s");
    if (id == "event.quantize") return number(100.0, "Quantize strength", "strength", "%");
    if (id == "event.transpose") return number(12.0, "Transpose", "semitones", "semitones");
    if (id == "edit.repeat") return number(2.0, "Repeat", "count", "times");
    if (id == "session.open") return path_prompt(std::string(id), "Open Session", folder);
    if (id == "file.import_audio") return path_prompt(std::string(id), "Import Audio", folder);
    if (id == "file.import_midi") return path_prompt(std::string(id), "Import MIDI", folder);
    // A session gets a folder of its own: Song is proposed as "Song/Song.swexel" under the default
    // folder.
    const std::string save_as_path = fmt::format("{}/{}/{}.swexel", folder, name, name);
    if (id == "session.save") {
        // A session that already has a file needs no prompt. False tells the caller to run the
        // save directly.
        if (engine.path) return false;
        return path_prompt("session.save_as", "Save Session As", save_as_path);
    }
    if (id == "session.save_as" || id == "session.save_copy")
        return path_prompt(std::string(id), "Save Session As", save_as_path);
    if (id == "clip.clear") return open_clear(engine, session.edit.selected_clips, session.edit.selected_sources);
    // Reached only by ids without a dialog of their own above, so a special case must be placed
    // before this line to take effect.
    return open_general_path(*this, id, folder, name);
}

namespace dialogs {

// Reads only the start of the registry's parameter hint, so the path has to be the first
// parameter. The "{path?" test must come before "{path", which would match it too.
std::optional<std::string_view> path_key(std::string_view id) {
    const auto* spec = engine::cmd::find_command(id);
    if (spec == nullptr) return std::nullopt;
    const std::string_view hint = spec->params;
    // An optional path is typed by the user only where the command would
    // otherwise write to a temporary place nobody sees.
    if (hint.starts_with("{path?")) return id == "file.print_score" ? std::optional<std::string_view>("path") : std::nullopt;
    if (hint.starts_with("{path")) return "path";
    if (hint.starts_with("{dir")) {
        // "{dir" must be a whole word: "{dir}" or "{dir," asks for a folder, while a longer name
        // such as "{direction" does not. A hint that ends right after "{dir" yields a zero
        // character and counts as a whole word.
        const char next = hint.size() > 4 ? hint[4] : '\0';
        const bool word = (next >= 'a' && next <= 'z') || (next >= 'A' && next <= 'Z') || (next >= '0' && next <= '9') ||
                          next == '_';
        if (!word) return "dir";
    }
    return std::nullopt;
}

bool open_for_command(Dialogs& dialogs, const engine::Engine& engine, std::string_view id) {
    return dialogs.open_for_command(engine, id);
}

// Tries HOME and then USERPROFILE, skipping a value that is not valid UTF-8, and falls back to the
// current folder. Callers put the slash between this and a file name themselves.
std::string default_folder() {
    for (const char* var : {"HOME", "USERPROFILE"}) {
        const char* value = std::getenv(var);
        // An empty value counts as unset: no path is proposed at the root.
        if (value != nullptr && *value != '\0' && base::is_valid_utf8(value)) return value;
    }
    return ".";
}

// True means the command is held back and the caller must not run it; the prompt keeps the id and
// a copy of the parameters to run later. The order of the steps counts: a command that is refused
// anyway must not stop a recording, and the check for unsaved changes comes after the recording
// has ended.
bool ask_to_save(QuorvaneApp& app, std::string_view id, const json::Value& params) {
    if (!one_of(id, {"app.quit", "session.new", "session.open", "session.close", "session.revert"})) return false;
    if (const auto* spec = engine::cmd::find_command(id); spec != nullptr && spec->enabled != nullptr) {
        if (spec->enabled(*app.engine)) return false;  // refused: it reports its own error when run
    }
    if (app.engine->transport.recording) app.stop_play();
    if (!app.engine->is_dirty()) return false;
    app.dialogs.dialog = SaveChanges{std::string(id), std::make_shared<const json::Value>(params)};
    return true;
}

}  // namespace dialogs

namespace {

// `buttons` answers only whether the dialog was confirmed, so a click on Cancel travels to
// `show_dialog` through this flag in temporary memory. It is removed once read.
const imx::Id kCancel = imx::Id::of("dlg_cancel");
// Node ids are made from this base, the widget's name and its role. Two widgets in one dialog with
// the same name and role would share an id.
const imx::Id kNodes = imx::Id::of("dialog");
// Which dialog the last frame drew and kept open: its kind and title.
const imx::Id kShown = imx::Id::of("dialog_shown");

// What tells one open dialog from the next: its kind and title.
std::string shown_as(const Dialog& dialog) { return fmt::format("{}\n{}", dialog.index(), dialog_title(dialog)); }

imx::Rect item_rect() {
    const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    return {{a.x, a.y}, {b.x, b.y}};
}

// A separator in a row of widgets stands upright; `buttons` then sits beside it.
bool in_row() { return ImGui::GetCurrentWindow()->DC.LayoutType == ImGuiLayoutType_Horizontal; }

}  // namespace

namespace dialogs::detail {

// The rectangle is that of the last item drawn, so this must be called right after the widget,
// before another item is drawn.
void note(imx::Context& ctx, imx::Role role, std::string_view name) {
    ctx.access().set(imx::AccessNode::make(kNodes.with(name).with(role), role, std::string(name), item_rect()));
}

// Passing the end pointer lets a view without a terminating zero be shown, and a "%" in the text
// is not read as a format.
void label(std::string_view text) { ImGui::TextUnformatted(text.data(), text.data() + text.size()); }

// Gives the keyboard to the first field of a dialog that has just opened. The flag is cleared at
// once, so later fields in the same frame do not take the keys away again. It has to run before
// the field is drawn.
void claim_keys(Frame& f, const char* id) {
    if (!f.keys_unclaimed) return;
    f.keys_unclaimed = false;
    imx::take_keys(id);
}

bool text_field(Frame& f, const char* id, std::string& text, float width, std::string_view name) {
    claim_keys(f, id);
    if (width > 0.0f) ImGui::SetNextItemWidth(width);
    const bool changed = widgets::line_field(id, text);
    note(f.ctx, imx::Role::TextInput, name);
    return changed;
}

// ImGui clamps only a value it has just edited, so the value is clamped again afterwards: with a
// range of 0 to 10, a stored 12 becomes 10 even if nobody touches the field, and the answer is
// still "not changed". NaN is left as it is. No access node is recorded here.
bool value_field(Frame& f, const char* id, double& value, float speed, std::optional<std::pair<double, double>> range,
                 const char* format) {
    claim_keys(f, id);
    if (!range) return ImGui::DragScalar(id, ImGuiDataType_Double, &value, speed, nullptr, nullptr, format);
    const bool changed = ImGui::DragScalar(id, ImGuiDataType_Double, &value, speed, &range->first, &range->second,
                                           format, ImGuiSliderFlags_AlwaysClamp);
    if (!std::isnan(value)) value = std::clamp(value, range->first, range->second);
    return changed;
}

void whole_number(Frame& f, const char* id, std::uint32_t& value, std::uint32_t lo, std::uint32_t hi,
                  std::string_view name) {
    claim_keys(f, id);
    ImGui::DragScalar(id, ImGuiDataType_U32, &value, 1.0f, &lo, &hi, "%u", ImGuiSliderFlags_AlwaysClamp);
    // Brings a stored value into range even when it was not edited, so a count of 0 with a lower
    // bound of 1 becomes 1.
    value = std::clamp(value, lo, hi);
    note(f.ctx, imx::Role::Slider, name);
}

bool checkbox(imx::Context& ctx, const char* text, bool& value) {
    const bool changed = ImGui::Checkbox(text, &value);
    note(ctx, imx::Role::CheckBox, text);
    return changed;
}

imx::Color32 muted_text() {
    return theme::LIGHT_THEME ? imx::Color32::from_rgb(95, 98, 106) : imx::Color32::from_rgb(150, 150, 152);
}

// JSON has no form for NaN or infinity, so these are sent as an explicit null.
json::Value float_param(double value) {
    if (!std::isfinite(value)) return json::Value(nullptr);
    return json::Value(value);
}

}  // namespace dialogs::detail

namespace {

using dialogs::detail::checkbox;
using dialogs::detail::Frame;
using dialogs::detail::label;
using dialogs::detail::muted_text;
using dialogs::detail::note;
using dialogs::detail::Row;
using dialogs::detail::text_field;
using dialogs::detail::whole_number;

// A drop-down showing `shown`; each item is (text, selected); answers the
// index chosen this frame.
std::optional<std::size_t> combo(imx::Context& ctx, const char* id, std::string_view shown,
                                 std::span<const std::pair<std::string_view, bool>> items, std::string_view name) {
    std::optional<std::size_t> chosen;
    // BeginCombo needs a zero-terminated string, which a view does not promise.
    const std::string preview(shown);
    // The node covers the drop-down itself, not its label; taken before the
    // list opens, which becomes the last item.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const imx::Rect box{{at.x, at.y}, {at.x + ImGui::CalcItemWidth(), at.y + ImGui::GetFrameHeight()}};
    // Every item in view at once: the longest list has 34 short lines.
    const bool open = ImGui::BeginCombo(id, preview.c_str(), ImGuiComboFlags_HeightLargest);
    ctx.access().set(imx::AccessNode::make(kNodes.with(name).with(imx::Role::Button), imx::Role::Button,
                                           std::string(name), box));
    if (open) {
        for (std::size_t i = 0; i < items.size(); ++i) {
            // All items share the hidden label "##item", so the index pushed here is what gives
            // each its own id.
            ImGui::PushID(static_cast<int>(i));
            // The row is drawn without a visible label and its text is painted over it from the
            // view's two ends. No terminating zero is needed, and a "##" in the text would be
            // shown instead of cut off.
            if (ImGui::Selectable("##item", items[i].second)) chosen = i;
            const ImVec2 at = ImGui::GetItemRectMin();
            ImGui::GetWindowDrawList()->AddText({at.x, at.y}, ImGui::GetColorU32(ImGuiCol_Text),
                                                items[i].first.data(), items[i].first.data() + items[i].first.size());
            note(ctx, imx::Role::MenuItem, items[i].first);
            ImGui::PopID();
            if (items[i].second) ImGui::SetItemDefaultFocus();
        }
        ImGui::EndCombo();
    }
    // Nothing is stored here: the caller writes the choice back into its dialog. An index comes
    // back only in the frame of the click.
    return chosen;
}

// ---- Bodies ------------------------------------------------------------------------------------

struct KindRow {
    // The kind's id as the model spells it, and as it is sent to the command.
    std::string_view id;
    // The text listed in the drop-down.
    std::string_view text;
    // The track name filled in when this kind is picked.
    std::string_view name;
};
constexpr KindRow kKinds[] = {
    {"audio", "Audio Track", "Audio"},       {"aux", "Aux Input", "Aux"},
    {"master", "Master Fader", "Master"},    {"midi", "MIDI Track", "MIDI"},
    {"instrument", "Instrument Track", "Inst"}, {"vca", "VCA Master", "VCA"},
    {"folder", "Routing Folder Track", "Folder"}, {"video", "Video Track", "Video"},
};

// These texts are shown, compared with the dialog's format and sent to the command unchanged, so
// rewording one changes the parameter too.
constexpr std::string_view kFormats[] = {
    "Mono", "Stereo", "LCR", "Quad", "LCRS", "5.0", "5.1", "6.0", "6.1", "7.0 SDDS", "7.1 SDDS", "7.0",
    "7.1", "7.0.2", "7.1.2", "1st Order Ambisonics", "2nd Order Ambisonics", "3rd Order Ambisonics",
    "4th Order Ambisonics", "5th Order Ambisonics", "6th Order Ambisonics", "7th Order Ambisonics", "5.0.2",
    "5.1.2", "5.0.4", "5.1.4", "7.0.4", "7.1.4", "7.0.6", "7.1.6", "9.0.4", "9.1.4", "9.0.6", "9.1.6",
};

constexpr std::string_view kFrameRates[] = {"23.976", "24", "25", "29.97", "29.97 Drop", "30", "47.952", "48",
                                            "50", "59.94", "59.94 Drop", "60", "100", "119.88", "120"};
constexpr std::string_view kBitDepths[] = {"16", "24", "32f"};
constexpr std::uint32_t kRates[] = {44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000};

template <std::size_t N>
std::vector<std::pair<std::string_view, bool>> text_items(const std::string_view (&texts)[N], std::string_view current) {
    // The items hold views of the table's texts, so the table must outlive the drop-down. Here it
    // is one of the constant tables above.
    std::vector<std::pair<std::string_view, bool>> out;
    for (const auto t : texts) out.emplace_back(t, t == current);
    return out;
}

void new_tracks(Frame& f, NewTracks& d) {
    {
        // The block ends the row's lifetime before the buttons are drawn. `save_changes` keeps its
        // row alive instead, so that its buttons share one line.
        Row row;
        label("Create");
        ImGui::SameLine();
        ImGui::SetNextItemWidth(48.0f);
        whole_number(f, "##nt_count", d.count, 1, 128, "count");
        ImGui::SameLine();
        label("new");
        ImGui::SameLine();
        ImGui::SetNextItemWidth(170.0f);
        if (auto i = combo(f.ctx, "##nt_fmt", d.format, text_items(kFormats, d.format), "nt_fmt"))
            d.format = std::string(kFormats[*i]);
        ImGui::SameLine();
        // The stored kind is resolved to the model's own id before it is compared, so any spelling
        // the model accepts selects the right entry. An unknown kind selects none, and the
        // drop-down then shows "Audio Track".
        const auto known = model::track_kind_from_id(d.kind);
        std::vector<std::pair<std::string_view, bool>> kinds;
        for (const auto& k : kKinds) kinds.emplace_back(k.text, known && model::id(*known) == k.id);
        const std::string_view shown = dialogs::kind_text(d.kind);
        ImGui::SetNextItemWidth(170.0f);
        if (auto i = combo(f.ctx, "##nt_kind", shown, kinds, "nt_kind")) {
            d.kind = std::string(kKinds[*i].id);
            // Picking a kind replaces the name, including one already typed: choosing "Aux Input"
            // sets the kind to "aux" and the name to "Aux".
            d.name = std::string(kKinds[*i].name);
            // MIDI and instrument tracks are made in ticks, as the command
            // makes them when no timebase is named: their clips then keep
            // their bars when the tempo changes. Chosen after, "Samples" holds.
            d.timebase = d.kind == "midi" || d.kind == "instrument" ? "ticks" : "samples";
        }
        ImGui::SameLine();
        label("in");
        ImGui::SameLine();
        constexpr std::string_view bases[] = {"Samples", "Ticks"};
        const bool ticks = d.timebase == "ticks";
        const std::pair<std::string_view, bool> base_items[] = {{bases[0], !ticks}, {bases[1], ticks}};
        ImGui::SetNextItemWidth(90.0f);
        if (auto i = combo(f.ctx, "##nt_tb", ticks ? bases[1] : bases[0], base_items, "nt_tb"))
            d.timebase = *i == 1 ? "ticks" : "samples";
        ImGui::SameLine();
        label("Name:");
        ImGui::SameLine();
        text_field(f, "##nt_name", d.name, 140.0f, "Name:");
    }
    // Until this point the choices live only in the dialog. The command is built on a click or on
    // Enter, and `show_dialog` runs it after the window has been drawn.
    if (dialogs::buttons(f.ui, "Create", f.enter)) {
        json::Value p = json::Value::object();
        p["count"] = d.count;
        p["format"] = d.format;
        p["kind"] = d.kind;
        p["timebase"] = d.timebase;
        p["name"] = d.name;
        f.confirmed = Command{"track.new", std::move(p)};
    }
}

void new_session(Frame& f, NewSession& d) {
    {
        Row row;
        label("Name");
        ImGui::SameLine();
        text_field(f, "##ns_name", d.name, 0.0f, "Name");
    }
    std::vector<std::string> texts;
    for (const auto r : kRates) texts.push_back(fmt::format("{} Hz", r));
    std::vector<std::pair<std::string_view, bool>> items;
    // The items are views into `texts`, so they are made in a second loop once it is complete.
    // Growing the vector afterwards could move the strings and leave the views dangling.
    for (std::size_t i = 0; i < texts.size(); ++i) items.emplace_back(texts[i], kRates[i] == d.sample_rate);
    if (auto i = combo(f.ctx, "Sample Rate", fmt::format("{} Hz", d.sample_rate), items, "Sample Rate"))
        d.sample_rate = kRates[*i];
    checkbox(f.ctx, "Start from the demo session", d.demo);
    if (dialogs::buttons(f.ui, "Create", f.enter)) {
        json::Value p = json::Value::object();
        p["name"] = d.name;
        p["sample_rate"] = d.sample_rate;
        p["template"] = d.demo ? "demo" : "blank";
        f.confirmed = Command{"session.new", std::move(p)};
    }
}

// Changes ASCII letters only, which is enough for the format ids: "wav" is shown as "WAV".
std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

}  // namespace

namespace dialogs {

// The path a bounce writes: the typed path with the format's extension.
std::string bounce_path(std::string_view typed, std::string_view format) {
    // An existing extension is replaced, not added to: "Song Bounce.wav" with format "aiff"
    // becomes "Song Bounce.aif". AIFF is the one format whose extension differs from its id.
    std::filesystem::path p{std::string(typed)};
    p.replace_extension(format == "aiff" ? std::string("aif") : std::string(format));
    return engine::io::path_text(p);
}

std::string with_format_extension(std::string_view typed, std::string_view format) {
    // On a path that ends in a slash, replacing the extension would append one: "/music/" with
    // "flac" would turn into "/music/.flac".
    const std::filesystem::path p{std::string(typed)};
    // Only a file name is given an extension; a folder is left as typed.
    if (!p.has_filename() || p.filename() == "." || p.filename() == "..") return std::string(typed);
    return bounce_path(typed, format);
}

}  // namespace dialogs

namespace dialogs {

std::string_view kind_text(std::string_view kind) {
    // Resolves the kind through the model first, as the drop-down's selection does, so the text
    // shown and the entry marked agree.
    if (const auto known = model::track_kind_from_id(kind))
        for (const auto& k : kKinds)
            if (model::id(*known) == k.id) return k.text;
    return "Audio Track";
}

}  // namespace dialogs

namespace {

void bounce(Frame& f, Bounce& d) {
    {
        Row row;
        label("File");
        ImGui::SameLine();
        // The first field: a path typed at once replaces the proposed one.
        text_field(f, "##bounce_path", d.path, 360.0f, "File");
    }
    {
        Row row;
        constexpr std::string_view formats[] = {"WAV", "AIFF", "FLAC"};
        constexpr std::string_view ids[] = {"wav", "aiff", "flac"};
        std::vector<std::pair<std::string_view, bool>> items;
        for (std::size_t i = 0; i < 3; ++i) items.emplace_back(formats[i], ids[i] == d.format);
        ImGui::SetNextItemWidth(90.0f);
        if (auto i = combo(f.ctx, "Format", upper(d.format), items, "Format")) {
            d.format = std::string(ids[*i]);
            // The proposed name shows the file the bounce will write: a FLAC
            // file is not offered under a .wav name.
            d.path = dialogs::with_format_extension(d.path, d.format);
        }
        ImGui::SameLine();
        std::vector<std::string> texts;
        for (const auto b : kBitDepths) texts.push_back(fmt::format("{}-bit", b));
        std::vector<std::pair<std::string_view, bool>> depths;
        // Built after `texts` is complete, because the items hold views of its strings.
        for (std::size_t i = 0; i < texts.size(); ++i) depths.emplace_back(texts[i], kBitDepths[i] == d.bit_depth);
        ImGui::SetNextItemWidth(90.0f);
        if (auto i = combo(f.ctx, "Bit Depth", fmt::format("{}-bit", d.bit_depth), depths, "Bit Depth"))
            d.bit_depth = std::string(kBitDepths[*i]);
    }
    checkbox(f.ctx, "Normalize to -0.1 dBFS", d.normalize);
    ImGui::PushStyleColor(ImGuiCol_Text, muted_text().to_imgui());
    ImGui::SetWindowFontScale(0.85f);
    label("Bounces the edit selection, or the whole session when nothing is selected.");
    // The scale applies to the whole window from here on, so it is put back before the buttons are
    // drawn.
    ImGui::SetWindowFontScale(1.0f);
    ImGui::PopStyleColor();
    if (dialogs::buttons(f.ui, "Bounce", f.enter)) {
        json::Value p = json::Value::object();
        // The extension is applied again on confirming, since the path may have been retyped after
        // the format was picked.
        p["path"] = dialogs::bounce_path(d.path, d.format);
        p["format"] = d.format;
        p["bit_depth"] = d.bit_depth;
        p["normalize"] = d.normalize;
        f.confirmed = Command{"file.bounce_mix", std::move(p)};
    }
}

void session_setup(Frame& f, SessionSetup& d) {
    if (auto i = combo(f.ctx, "Timecode Rate", d.frame_rate, text_items(kFrameRates, d.frame_rate), "Timecode Rate"))
        d.frame_rate = std::string(kFrameRates[*i]);
    if (auto i = combo(f.ctx, "Bit Depth", d.bit_depth, text_items(kBitDepths, d.bit_depth), "Bit Depth"))
        d.bit_depth = std::string(kBitDepths[*i]);
    if (dialogs::buttons(f.ui, "OK", f.enter)) {
        json::Value p = json::Value::object();
        p["frame_rate"] = d.frame_rate;
        p["bit_depth"] = d.bit_depth;
        f.confirmed = Command{"setup.session", std::move(p)};
    }
}

constexpr float kScoreFieldWidth = 240.0f;
constexpr float kScoreNumberWidth = 80.0f;

void score_setup(Frame& f, ScoreSetup& d) {
    // The fields edit the dialog's own copy. The session's score settings stay as they were until
    // the confirmed command runs, so cancelling has nothing to undo.
    auto& s = d.setup;
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, {5.0f, 4.0f});  // 10 between columns, 8 between rows
    // Both columns get their widths up front: an auto-sized dialog gives a
    // fitting column nothing to fit to, and its fields shrink to a sliver.
    constexpr std::string_view kLabels[] = {"Title", "Composer", "Bars per system"};
    float label_width = 0.0f;
    // The label column takes the width of the widest of the three texts, measured in the current
    // font.
    for (const auto text : kLabels)
        label_width = std::max(label_width, ImGui::CalcTextSize(text.data(), text.data() + text.size()).x);
    if (ImGui::BeginTable("score_setup", 2, ImGuiTableFlags_SizingFixedFit)) {
        ImGui::TableSetupColumn("##label", ImGuiTableColumnFlags_WidthFixed, label_width);
        ImGui::TableSetupColumn("##field", ImGuiTableColumnFlags_WidthFixed, kScoreFieldWidth);
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        label(kLabels[0]);
        ImGui::TableNextColumn();
        text_field(f, "##score_title", s.title, kScoreFieldWidth, "Title");
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        label(kLabels[1]);
        ImGui::TableNextColumn();
        text_field(f, "##score_composer", s.composer, kScoreFieldWidth, "Composer");
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        label(kLabels[2]);
        ImGui::TableNextColumn();
        ImGui::SetNextItemWidth(kScoreNumberWidth);
        whole_number(f, "##score_bars", s.bars_per_system, 1, 16, "Bars per system");
        // EndTable may be called only when BeginTable answered true, while the style pushed before
        // the table is popped in either case.
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
    checkbox(f.ctx, "Show track names", s.show_track_names);
    if (dialogs::buttons(f.ui, "OK", f.enter)) {
        json::Value p = json::Value::object();
        p["title"] = s.title;
        p["composer"] = s.composer;
        p["bars_per_system"] = s.bars_per_system;
        p["show_track_names"] = s.show_track_names;
        f.confirmed = Command{"file.score_setup", std::move(p)};
    }
}

void save_changes(Frame& f, SaveChanges& d) {
    const std::string name = base::screen_line(f.app.engine->session().name);
    // Built from the stored id and parameters, so either answer can pass on the very command that
    // was held back.
    Command command{d.command, params_of(d.params)};
    if (d.command == "session.revert") {
        label(fmt::format("Revert \u201c{}\u201d to its last saved version? Your changes will be lost.", name));
        // Reverting throws work away: only a click confirms it.
        if (dialogs::buttons(f.ui, "Revert", false)) f.confirmed = std::move(command);
        return;
    }
    label(fmt::format("Save changes to \u201c{}\u201d before closing?", name));
    ImGui::Separator();
    // This row lives to the end of the function, so "Don't Save", "Cancel" and "Save" stand on one
    // line and `buttons` draws its separator upright between them.
    Row row;
    const bool dont_save = ImGui::Button("Don't Save");
    note(f.ctx, imx::Role::Button, "Don't Save");
    ImGui::SameLine();
    const bool save = dialogs::buttons(f.ui, "Save", f.enter);
    // Copied and not moved, because the save branch below may still need the command.
    if (dont_save) f.confirmed = command;
    // Save wins over a click on Don't Save in the same frame: nothing is lost.
    if (save) {
        f.confirmed.reset();
        // Saving is only asked for here. `show_dialog` starts the save and puts the held command
        // in `after_save`.
        f.save_request = std::move(command);
    }
}

// Hands the dialog to the body for its kind. The last branch fails to compile for an alternative
// without a body, so a new kind needs a branch here and an entry in the table of `dialog_title`.
void body(Frame& f, Dialog& dialog) {
    std::visit(
        [&](auto& d) {
            using T = std::decay_t<decltype(d)>;
            if constexpr (std::is_same_v<T, NewTracks>) new_tracks(f, d);
            else if constexpr (std::is_same_v<T, NewSession>) new_session(f, d);
            else if constexpr (std::is_same_v<T, Bounce>) bounce(f, d);
            else if constexpr (std::is_same_v<T, SessionSetup>) session_setup(f, d);
            else if constexpr (std::is_same_v<T, ScoreSetup>) score_setup(f, d);
            else if constexpr (std::is_same_v<T, SaveChanges>) save_changes(f, d);
            else if constexpr (std::is_same_v<T, PathPrompt>) dialogs::detail::path_prompt(f, d);
            else if constexpr (std::is_same_v<T, NumberPrompt>) dialogs::detail::number_prompt(f, d);
            else if constexpr (std::is_same_v<T, TempoChange>) dialogs::detail::tempo_change(f, d);
            else if constexpr (std::is_same_v<T, Fades>) dialogs::detail::fades(f, d);
            else if constexpr (std::is_same_v<T, StripSilence>) dialogs::detail::strip_silence(f, d);
            else if constexpr (std::is_same_v<T, RenameTrack>) dialogs::detail::rename_track(f, d);
            else if constexpr (std::is_same_v<T, RenameClip>) dialogs::detail::rename_clip(f, d);
            else if constexpr (std::is_same_v<T, CreateGroup>) dialogs::detail::create_group(f, d);
            else if constexpr (std::is_same_v<T, ClearClips>) dialogs::detail::clear_clips(f, d);
            else static_assert(sizeof(T) == 0, "every kind has a body");
        },
        dialog);
}

void draw_window(Frame& f, Dialog& dialog) {
    // ImGui takes the window's id from the part after "###", so the title may change from one
    // dialog to the next while the window stays the same.
    const std::string title = fmt::format("{}###quorvane_dialog", dialog_title(dialog));
    const ImVec2 screen = ImGui::GetIO().DisplaySize;
    // Placed anew each frame by its centre, 80 pixels above the middle of the screen. On a 1200 by
    // 800 display the centre is at (600, 320) whatever size the dialog grows to.
    ImGui::SetNextWindowPos({screen.x * 0.5f, screen.y * 0.5f - 80.0f}, ImGuiCond_Always, {0.5f, 0.5f});
    ImFont* bold = f.ctx.font(imx::FontId{13.0f, imx::FontFamily::named(fonts::kBoldFamily)});
    ImFont* body_font = ImGui::GetFont();
    // The title bar is drawn with the font current at Begin, so the bold face
    // is pushed around the whole window and the body pushes its own face back
    // (each push and pop stays inside one window's draw list).
    if (bold != nullptr) ImGui::PushFont(bold);
    const bool open = ImGui::Begin(title.c_str(), nullptr,
                                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                       ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings);
    // Windows stack by focus; the dialog stays over everything drawn before
    // it, except while a list of its own (a popup) lies over it.
    if (!ImGui::IsPopupOpen(nullptr, ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel))
        ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
    if (open) {
        // The outer push exists only when the bold font was found, so this inner push and both
        // pops depend on the same test to stay balanced.
        if (bold != nullptr) ImGui::PushFont(body_font);
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {8.0f, 8.0f});
        body(f, dialog);
        ImGui::PopStyleVar();
        if (bold != nullptr) ImGui::PopFont();
    }
    // ImGui requires End after each Begin, even when Begin answered false, so it stands outside
    // the block.
    ImGui::End();
    if (bold != nullptr) ImGui::PopFont();
}

}  // namespace

namespace dialogs {

// Draws Cancel and the confirming button and answers true when the dialog is confirmed by a click
// or by `enter`. A dialog that Enter must not confirm passes false, as reverting does.
bool buttons(imx::Ui& ui, std::string_view confirm_label, bool enter) {
    imx::Context& ctx = ui.ctx();
    // In a row the separator would otherwise end the line, so it is joined to what stands before
    // and after it. Outside a row it is an ordinary line above the buttons.
    const bool row = in_row();
    if (row) ImGui::SameLine();
    ImGui::Separator();
    if (row) ImGui::SameLine();
    if (ImGui::Button("Cancel")) ctx.temp().insert(kCancel, true);
    note(ctx, imx::Role::Button, "Cancel");
    ImGui::SameLine();
    const imx::Color32 fill =
        theme::LIGHT_THEME ? imx::Color32::from_rgb(62, 116, 180) : imx::Color32::from_rgb(64, 132, 196);
    // The three button states share one colour, so the button looks the same when hovered or
    // pressed. The pop below must count all four pushes.
    ImGui::PushStyleColor(ImGuiCol_Button, fill.to_imgui());
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, fill.to_imgui());
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, fill.to_imgui());
    ImGui::PushStyleColor(ImGuiCol_Text, imx::Color32::from_rgb(255, 255, 255).to_imgui());
    const std::string text = fmt::format("{}##confirm", confirm_label);
    const bool clicked = ImGui::Button(text.c_str());
    ImGui::PopStyleColor(4);
    note(ctx, imx::Role::Button, confirm_label);
    return enter || clicked;
}

// Takes the keys whenever no widget is active, unlike `text_field`, which claims them only once
// when the dialog opens.
void name_field(imx::Ui& ui, std::string& text) {
    // The field keeps the keys: whenever it does not hold them (the dialog
    // opens, or a click went elsewhere) it takes them back before it is drawn,
    // so what is typed in that frame is not lost. Not while a button is held,
    // nor while another widget is active: a click ends in a frame with no
    // button down, and taking the keys there would swallow the click.
    if (ImGui::GetActiveID() == 0 && !ImGui::IsAnyMouseDown()) imx::take_keys("##name");
    widgets::line_field("##name", text, ImGuiInputTextFlags_AutoSelectAll);
    note(ui.ctx(), imx::Role::TextInput, "name");
}

// A result of 3 written and a folder "/out" reads "Exported 3 clip(s) to /out". A missing count is
// shown as "null", and a folder that is missing or not a string is left empty.
std::string export_status(const json::Value& r) {
    const bool obj = r.is_object();
    const std::string written = obj && r.contains("written") ? r["written"].dump() : "null";
    const std::string dir = obj && r.contains("dir") && r["dir"].is_string() ? r["dir"].get<std::string>() : "";
    return fmt::format("Exported {} clip(s) to {}", written, dir);
}

namespace {

void show_dialog(QuorvaneApp& app, imx::Context& ctx) {
    // Drawn whether or not a dialog is open, and before it, so that the dialog ends up on top.
    show_renderbay(app, ctx);
    if (!app.dialogs.dialog) {
        // Forgetting the last dialog makes the next one count as newly opened, even if it has the
        // same kind and title.
        ctx.temp().remove<std::string>(kShown);
        return;
    }
    // The slot is emptied for the length of the frame. A command run below, or the save request,
    // can then store a new dialog there, and the old one is put back only if it is kept.
    Dialog dialog = std::move(*app.dialogs.dialog);
    app.dialogs.dialog.reset();

    const auto& input = ctx.input();
    Frame f{app, ctx, imx::Ui(ctx), false, false, false, std::nullopt, std::nullopt};
    f.enter = input.key_pressed(imx::Key::Enter);
    // The window's own "appearing" misses a dialog that replaces another in
    // place (the unsaved-changes prompt's Save opening Save Session As): the
    // window lives on under its one id. What was drawn last is kept instead.
    std::string shown = shown_as(dialog);
    const std::string* last = ctx.temp().get<std::string>(kShown);
    f.opened = last == nullptr || *last != shown;
    // Only a newly opened dialog hands the keys to its first field. On later frames the user's own
    // choice of field stands.
    f.keys_unclaimed = f.opened;
    // Removed first and written again only when the dialog is kept, so each way out below leaves
    // it counted as closed.
    ctx.temp().remove<std::string>(kShown);
    const bool escape = input.key_pressed(imx::Key::Escape);
    draw_window(f, dialog);

    bool keep = true;
    const bool* cancel = ctx.temp().get<bool>(kCancel);
    if (escape || (cancel != nullptr && *cancel)) {
        // Giving up a dialog also gives up the command waiting behind it: cancelling Save Session
        // As after the unsaved-changes prompt neither saves nor quits.
        app.dialogs.after_save.reset();
        ctx.temp().remove<bool>(kCancel);
        keep = false;
    }
    if (f.save_request) {
        // False means no dialog was needed because the session already has a file, and the save
        // then runs through the confirmed branch below. Otherwise Save Session As is now in the
        // slot. `after_save` is set only after this call, which clears it.
        if (!app.dialogs.open_for_command(*app.engine, "session.save")) f.confirmed = Command{"session.save", json::Value::object()};
        app.dialogs.after_save =
            PendingCommand{f.save_request->first, std::make_shared<const json::Value>(std::move(f.save_request->second))};
        // Must be false here, or the prompt would be put back over the Save Session As dialog just
        // stored.
        keep = false;
    }
    if (f.confirmed) {
        auto& [id, params] = *f.confirmed;
        // Creating a session from the New Session dialog can still meet unsaved changes. The
        // prompt is then in the slot and this frame is done. The prompt's own answer skips the
        // check, or "Don't Save" would only bring the same prompt up again.
        if (!std::holds_alternative<SaveChanges>(dialog) && ask_to_save(app, id, params)) return;
        auto result = app.run(id, params);
        if (!result) {
            // A failure is told in the status line only; the dialog has already been taken out of
            // the slot and does not come back.
            app.ui_state.status = result.error();
        } else if (id == "file.export_clips") {
            app.ui_state.status = export_status(*result);
        }
        if (std::string_view(id).starts_with("session.save")) {
            // The waiting command runs only once the session is really saved.
            auto pending = std::exchange(app.dialogs.after_save, std::nullopt);
            // The waiting command was taken out above whatever the outcome. If the save failed the
            // session is still changed, so the command is dropped and a later, unrelated save
            // cannot set it off.
            if (pending && !app.engine->is_dirty()) {
                auto chained = app.run(pending->id, params_of(pending->params));
                if (!chained) app.ui_state.status = chained.error();
            }
        }
        // Confirming closes the dialog. One that the command itself stored in the slot stays
        // there.
        return;
    }
    if (keep) {
        // Neither confirmed nor cancelled: the dialog goes back with the edits made in this frame,
        // and its name is kept so that the next frame does not treat it as new.
        app.dialogs.dialog = std::move(dialog);
        ctx.temp().insert(kShown, std::move(shown));
    }
}

}  // namespace

void show(QuorvaneApp& app, imx::Context& ctx) {
    show_dialog(app, ctx);
    // A dialog stored by the one drawn (the prompt's Save opening Save Session
    // As) is drawn in this very frame, run again: keys typed right after the
    // click come in the next frame and must find its field ready.
    if (app.dialogs.dialog) {
        // `show_dialog` writes this name only for a dialog it has drawn and kept. A missing or
        // different name therefore means that the one in the slot has not been drawn yet.
        const std::string* last = ctx.temp().get<std::string>(kShown);
        if (last == nullptr || *last != shown_as(*app.dialogs.dialog)) ctx.request_discard("a dialog opened another");
    }
    // Told after the frame's dialog work, so a dialog opened or closed in this
    // frame counts at once.
    const bool open = app.dialogs.dialog.has_value();
    // The service hears changes only. When one dialog replaces another in the same frame the state
    // stays open and no call is made.
    if (open != app.dialogs.told_open && app.services.modal_shown) app.services.modal_shown(open);
    app.dialogs.told_open = open;
}

}  // namespace dialogs

}  // namespace quorvane::gui
