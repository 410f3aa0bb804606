/*
 * Turns the frame's key presses into commands and converts stored shortcut texts for matching and
 * display. handle() offers a press first to the fixed keys, in one of two groups chosen by the
 * command modifier, then to the registry's shortcuts and last to the shell's rows; the first to
 * accept it ends the search. Commands are sent through run(), which drops the result, so a failing
 * one does not stop later presses. Stored texts are written with "Cmd", and `mac` decides how they
 * are matched and shown.
 */
#include "gui/commands/shortcuts.h"

#include <algorithm>
#include <cctype>
#include <variant>

#include <imgui.h>
#include <nlohmann/json.hpp>

#include "engine/cmd/registry.h"
#include "base/numeric.h"
#include "engine/engine.h"
#include "engine/services.h"
#include "engine/transients.h"
#include "gui/shell/app.h"
#include "gui/commands/menus.h"
#include "imx/context.h"
#include "model/session.h"

namespace quorvane::gui::shortcuts {

namespace {

using imx::Key;

// Strips spaces and tabs and returns a view into the same text; a blank token comes back empty.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Punctuation is matched by its symbol here and other names go to key_from_name. A "+" cannot
// arrive as a token, since split_plus has already cut there.
std::optional<Key> key_token(std::string_view t) {
    if (t == "'") return Key::Quote;
    if (t == ",") return Key::Comma;
    if (t == ".") return Key::Period;
    if (t == "/") return Key::Slash;
    if (t == "=") return Key::Equals;
    if (t == "[") return Key::OpenBracket;
    if (t == "]") return Key::CloseBracket;
    // Shortcut texts name the arrows by direction only.
    if (t == "Up") return Key::ArrowUp;
    if (t == "Down") return Key::ArrowDown;
    if (t == "Left") return Key::ArrowLeft;
    if (t == "Right") return Key::ArrowRight;
    return imx::key_from_name(t);
}

// Splits at "+" without trimming; tokens as written.
std::vector<std::string_view> split_plus(std::string_view text) {
    // Holds at least one token, even for empty text, and keeps empty ones: "Cmd++" gives "Cmd", ""
    // and "". The tokens are views, so `text` must outlive them.
    std::vector<std::string_view> out;
    for (;;) {
        const auto at = text.find('+');
        out.push_back(text.substr(0, at));
        if (at == std::string_view::npos) break;
        text.remove_prefix(at + 1);
    }
    return out;
}

bool has_ctrl_token(std::string_view text) {
    for (auto t : split_plus(text))
        if (trim(t) == "Ctrl") return true;
    return false;
}

void run(QuorvaneApp& app, std::string_view id, json::Value params = json::Value::object()) {
    // Errors reach the status line through `run`; the remaining presses go on.
    (void)app.run(id, std::move(params));
}

// Wraps one parameter in an object: with("at", 4800) gives {"at": 4800}.
json::Value with(std::string_view key, json::Value value) {
    json::Value out = json::Value::object();
    out[std::string(key)] = std::move(value);
    return out;
}

// With Tab to Transient on: the first transient of the first selected track
// more than 64 samples after the insertion point, found by the engine's
// transient detection over the track's audio from just after the point to the
// session's content end. None without a selected track or a mix renderer.
std::optional<std::int64_t> next_transient(const QuorvaneApp& app, const model::Session& session,
                                           std::int64_t point) {
    if (!session.edit.tab_to_transient || session.edit.selected_tracks.empty() || !app.engine->services.mix)
        return std::nullopt;
    const std::int64_t from = base::sat_add(point, 1);
    const std::int64_t end = session.content_end();
    // An empty range would mean the whole session to the detection.
    if (from == end) return std::nullopt;
    // The insertion point may lie past the content end, so the two ends are put in order. With the
    // point at 10000 and the end at 8000 the range is 8000 to 10001, and a hit inside it fails the
    // distance test below.
    const auto found = engine::transients_in(session, *app.engine->services.mix, session.edit.selected_tracks.front(),
                                                 std::min(from, end), std::max(from, end), 0.5f);
    for (const std::int64_t at : found)
        if (base::sat_sub(at, point) > 64) return at;
    return std::nullopt;
}

// Jumps the transport to the next clip boundary after the insertion point, or
// the last one before it; Tab forward looks for a transient first.
void boundary_jump(QuorvaneApp& app, bool forward, bool transients = false) {
    const auto& session = app.engine->session();
    const std::int64_t point = session.edit.selection.start;
    // If no transient is found, the jump falls through to the clip boundaries.
    if (forward && transients) {
        if (const auto at = next_transient(app, session, point)) {
            run(app, "transport.locate", with("at", *at));
            return;
        }
    }
    auto bounds = clip_boundaries(session);
    // clip_boundaries returns values in track and clip order, and both binary searches below need
    // them ascending.
    std::sort(bounds.begin(), bounds.end());
    std::optional<std::int64_t> target;
    if (forward) {
        // upper_bound finds a boundary strictly after the point, and the one before lower_bound is
        // strictly earlier, so a jump never lands where it started. With 100, 200 and 300 and the
        // point at 200, forward gives 300 and back gives 100. Without a candidate nothing runs.
        auto it = std::upper_bound(bounds.begin(), bounds.end(), point);
        if (it != bounds.end()) target = *it;
    } else {
        auto it = std::lower_bound(bounds.begin(), bounds.end(), point);
        if (it != bounds.begin()) target = *std::prev(it);
    }
    if (target) run(app, "transport.locate", with("at", *target));
}

bool plain(const imx::Modifiers& m) { return !m.alt && !m.ctrl && !m.shift && !m.command; }

// Keys with the command modifier held; false when none applies.
bool fixed_with_command(QuorvaneApp& app, Key key, const imx::Modifiers& m, bool mac) {
    switch (key) {
    case Key::ArrowDown:
    // These arrows are also reached from fixed_without_command, so the command modifier is not
    // tested. Ctrl without Shift extends the selection. Ctrl with Shift nudges clip gain except on
    // the Mac, where false leaves the press to the shortcut tables.
    case Key::ArrowUp: {
        const bool down = key == Key::ArrowDown;
        if (m.ctrl && !m.shift) {
            run(app, down ? "edit.extend_selection_down" : "edit.extend_selection_up");
            return true;
        }
        if (m.ctrl && m.shift && !m.alt && !mac) {
            run(app, down ? "clip.gain_nudge_down" : "clip.gain_nudge_up");
            return true;
        }
        return false;
    }
    case Key::Tab:
        // Without Alt the press is left to the shortcut tables.
        if (!m.alt) return false;
        boundary_jump(app, false);
        return true;
    case Key::Space:
        run(app, "transport.record");
        return true;
    case Key::Equals:
        // On the Mac, adding Ctrl makes this a different combination, which the shortcut tables
        // may claim.
        if (mac && m.ctrl) return false;
        run(app, "window.toggle_mix_edit");
        return true;
    case Key::S:
        // Elsewhere this returns false, so a shortcut on S with the command modifier can still be
        // found in the tables.
        if (!(mac && m.ctrl)) return false;
        run(app, "window.search");
        return true;
    default:
        return false;
    }
}

bool single_key(QuorvaneApp& app, Key key) {
    const auto& session = app.engine->session();
    // Bare letters act as edit commands only in the edit window while the session's keyboard focus
    // is "commands". Otherwise just the two zoom keys below apply.
    if (app.ui_state.window == MainWindow::Edit && session.edit.keyboard_focus == "commands") {
        const char* id = nullptr;
        switch (key) {
        case Key::A: id = "edit.trim_start_to_insertion"; break;
        case Key::B: id = "edit.separate"; break;
        case Key::C: id = "edit.copy"; break;
        case Key::D: id = "edit.fade_to_start"; break;
        case Key::F: id = "edit.fades_create"; break;
        case Key::G: id = "edit.fade_to_end"; break;
        case Key::S: id = "edit.trim_end_to_insertion"; break;
        case Key::V: id = "edit.paste"; break;
        case Key::X: id = "edit.cut"; break;
        case Key::Z: id = "edit.undo"; break;
        // These jumps leave the transient search off, so they stop at clip boundaries even when
        // Tab would look for transients.
        case Key::L: boundary_jump(app, false); return true;
        case Key::Quote: boundary_jump(app, true); return true;
        case Key::P: move_selection_track(app, -1); return true;
        case Key::Semicolon: move_selection_track(app, 1); return true;
        default: break;
        }
        if (id != nullptr) {
            run(app, id);
            return true;
        }
    }
    // Neither key is in the switch above, so zooming works in any window and with any keyboard
    // focus.
    if (key == Key::R || key == Key::T) {
        run(app, key == Key::R ? "view.zoom_out" : "view.zoom_in");
        return true;
    }
    return false;
}

// Keys without the command modifier; false when none applies.
bool fixed_without_command(QuorvaneApp& app, Key key, const imx::Modifiers& m, bool mac) {
    if (key == Key::Enter && plain(m)) {
        run(app, "markers.add");
        return true;
    }
    if (key == Key::Space && !m.alt) {
        run(app, m.shift ? "transport.half_speed" : "transport.toggle");
        return true;
    }
    // The Ctrl combinations with arrows apply without the command modifier too, so the same branch
    // is reused. A refusal goes on to the checks below.
    if (key == Key::ArrowDown || key == Key::ArrowUp) {
        if (fixed_with_command(app, key, m, mac)) return true;
    }
    if (key == Key::Tab && (plain(m) || m.alt)) {
        // Alt reverses the direction. The transient search has an effect only going forward.
        boundary_jump(app, !m.alt, true);
        return true;
    }
    if (plain(m) && key >= Key::F1 && key <= Key::F10) {
        static constexpr const char* modes[] = {"shuffle", "slip", "spot", "grid"};
        static constexpr const char* tools[] = {"zoom", "trim", "selector", "grabber", "scrubber", "pencil"};
        // Relies on F1 to F10 being consecutive in the enum. Offsets 0 to 3 pick a mode and 4 to 9
        // a tool: F6 has offset 5, which is tools[1], "trim".
        const auto n = static_cast<int>(key) - static_cast<int>(Key::F1);
        if (n < 4) {
            run(app, "edit.mode", with("mode", modes[n]));
        } else {
            run(app, "edit.tool", with("tool", tools[n - 4]));
        }
        return true;
    }
    // Shift is not tested, so a plus that needs Shift on the keyboard still nudges.
    if ((key == Key::Minus || key == Key::Plus) && app.ui_state.window == MainWindow::Edit) {
        run(app, "edit.nudge", with("direction", key == Key::Minus ? -1 : 1));
        return true;
    }
    if (plain(m)) return single_key(app, key);
    return false;
}

// Leaves Ctrl out because its rule differs by platform; both callers test it themselves.
bool same_core(const Shortcut& s, Key key, const imx::Modifiers& m) {
    return s.key == key && s.command == m.command && s.shift == m.shift && s.alt == m.alt;
}

bool registry_shortcut(QuorvaneApp& app, Key key, const imx::Modifiers& m, bool mac) {
    for (const auto& spec : engine::cmd::command_specs()) {
        if (!spec.shortcut) continue;
        const auto s = parse(*spec.shortcut);
        if (!s || !same_core(*s, key, m)) continue;
        // On the Mac, Ctrl must match exactly. Elsewhere a shortcut written with Ctrl is never
        // matched and a held Ctrl is ignored, so "Cmd+S" still matches when both command and ctrl
        // are reported.
        if (mac ? s->ctrl != m.ctrl : s->ctrl) continue;
        // A command that opens a dialog gets that chance first and runs directly only if none was
        // invoked. Either way the press is used up.
        if (!menus::invoke_shortcut_dialog(app, spec.id)) run(app, spec.id);
        return true;
    }
    return false;
}

bool gui_shortcut(QuorvaneApp& app, Key key, const imx::Modifiers& m, bool mac) {
    // The first matching row in table order wins. Unlike registry commands, these rows run without
    // a dialog step.
    for (const auto& row : menus::GUI_COMMANDS) {
        if (row.shortcut.empty()) continue;
        const auto s = parse(row.shortcut);
        if (!s || !same_core(*s, key, m)) continue;
        if (mac ? s->ctrl != m.ctrl : has_ctrl_token(row.shortcut)) continue;
        run(app, row.id);
        return true;
    }
    return false;
}

}  // namespace

// Modifiers may come in any order and blank tokens are skipped. "Shift+Cmd+Up" gives shift,
// command and ArrowUp, while "Cmd+" has no key and gives none.
std::optional<Shortcut> parse(std::string_view text) {
    Shortcut out;
    bool have_key = false;
    for (auto raw : split_plus(text)) {
        const auto t = trim(raw);
        if (t.empty()) continue;
        if (t == "Cmd") {
            out.command = true;
        } else if (t == "Ctrl") {
            out.ctrl = true;
        } else if (t == "Shift") {
            out.shift = true;
        } else if (t == "Alt") {
            out.alt = true;
        } else if (auto key = key_token(t); key && !have_key) {
            out.key = *key;
            have_key = true;
        } else {
            return std::nullopt;  // an unknown token or a second key
        }
    }
    if (!have_key) return std::nullopt;
    return out;
}

std::string shortcut_label(std::string_view text, bool mac) {
    if (mac) return std::string(text);
    auto tokens = split_plus(text);
    const bool cmd = std::find(tokens.begin(), tokens.end(), "Cmd") != tokens.end();
    if (!cmd) return std::string(text);
    // A text with both Cmd and Ctrl gets no label, because the lookups do not match such a
    // shortcut off the Mac. Cmd alone is renamed: "Cmd+Shift+S" shows as "Ctrl+Shift+S".
    if (std::find(tokens.begin(), tokens.end(), "Ctrl") != tokens.end()) return {};
    std::string out;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (i > 0) out += '+';
        out += tokens[i] == "Cmd" ? std::string_view("Ctrl") : tokens[i];
    }
    return out;
}

// Works on running text rather than a lone shortcut, so "Cmd" is replaced only at the start of a
// word and directly before "+" or "-". "Press Cmd+S" becomes "Press Ctrl+S", while "the Cmd key"
// stays as it is.
std::string keys_for_platform(std::string_view text, bool mac) {
    if (mac) return std::string(text);
    constexpr std::string_view kCmd = "Cmd";
    const auto word_char = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const bool starts_word = i == 0 || !word_char(text[i - 1]);
        const std::size_t after = i + kCmd.size();
        if (starts_word && text.substr(i, kCmd.size()) == kCmd && after < text.size() &&
            (text[after] == '+' || text[after] == '-')) {
            out += "Ctrl";
            // Resumes at the joining sign, which the next pass copies unchanged.
            i = after;
            continue;
        }
        out += text[i++];
    }
    return out;
}

// GetIO needs a current context, so that is tested first; without one the answer is false.
bool toolkit_reports_mac() { return ImGui::GetCurrentContext() != nullptr && ImGui::GetIO().ConfigMacOSXBehaviors; }

void handle(QuorvaneApp& app, imx::Context& ctx, bool mac) {
    // The toolkit layer has no keyboard zoom of its own, so Cmd with plus,
    // minus and zero reach the tables below as they are.
    if (ImGui::GetCurrentContext() != nullptr && ImGui::GetIO().WantTextInput) return;
    // An open dialog keeps the keys, so no shortcut acts behind it.
    if (app.dialogs.dialog) return;
    for (const auto& press : ctx.input().key_presses()) {
        const auto& m = press.modifiers;
        // The fixed keys come first, so a registry or shell shortcut on the same combination is
        // reached only when they return false.
        const bool taken = m.command ? fixed_with_command(app, press.key, m, mac)
                                     : fixed_without_command(app, press.key, m, mac);
        if (taken) continue;
        if (registry_shortcut(app, press.key, m, mac)) continue;
        gui_shortcut(app, press.key, m, mac);
    }
}

void handle(QuorvaneApp& app, imx::Context& ctx) { handle(app, ctx, toolkit_reports_mac()); }

// Collects both ends of the clips in the active playlists of the selected tracks. The result is
// unsorted and holds duplicates where clips touch, so callers that search it must sort it.
std::vector<std::int64_t> clip_boundaries(const model::Session& session) {
    const auto& selected = session.edit.selected_tracks;
    std::vector<std::int64_t> out;
    for (const auto& track : session.tracks) {
        if (std::find(selected.begin(), selected.end(), track->id) == selected.end()) continue;
        const auto* playlist = track->active();
        if (playlist == nullptr) continue;
        for (const auto& clip : playlist->clips) {
            out.push_back(clip.start);
            out.push_back(clip.end());
        }
    }
    return out;
}

void move_selection_track(QuorvaneApp& app, std::int64_t delta) {
    const auto& edit = app.engine->session().edit;
    std::vector<model::TrackId> visible;
    for (const auto& track : app.engine->session().tracks)
        if (!track->hidden) visible.push_back(track->id);
    // front() below is undefined on an empty list, so this check has to come first.
    if (edit.selected_tracks.empty()) return;
    const auto it = std::find(visible.begin(), visible.end(), edit.selected_tracks.front());
    // When the first selected track is hidden it has no place among the visible ones, and nothing
    // moves.
    if (it == visible.end()) return;
    const auto last = static_cast<std::int64_t>(visible.size()) - 1;
    // The ends hold instead of wrapping: with 5 visible tracks, index 4 and delta 1 stay at 4 and
    // the same track is selected again.
    const auto at = std::clamp<std::int64_t>(static_cast<std::int64_t>(it - visible.begin()) + delta, 0, last);
    json::Value params = json::Value::object();
    // The selection shrinks to this one track while its start and end in time are carried over.
    params["tracks"] = json::Value::array({visible[static_cast<std::size_t>(at)].value});
    params["start"] = edit.selection.start;
    params["end"] = edit.selection.end;
    params["exact"] = true;
    run(app, "edit.select", std::move(params));
}

}  // namespace quorvane::gui::shortcuts
