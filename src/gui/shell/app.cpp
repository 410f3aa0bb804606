/*
 * Carries a command id from the GUI to its answer and keeps the status line in step with the
 * outcome. The run method offers the id to the GUI's own table, then to the background path, and
 * last to the engine through the replaceable command port. Success may put up a report and then
 * retires an older refusal; failure puts the error text into both the status and refusal_shown,
 * and that pair is what command_done later compares. The remaining functions turn layout, dialog
 * and application state into JSON and processor ids into folder names.
 */
#include "gui/shell/app.h"
#include "gui/shell/background_scan.h"

#include <cmath>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "engine/cmd/registry.h"
#include "gui/commands/menus.h"
#include "gui/video/pool.h"
#include "log/log.h"
#include "model/b64.h"
#include "model/session.h"

namespace quorvane::gui {

namespace {

constexpr std::string_view kTarget = "quorvane_gui";

// JSON has no number for NaN or infinity, so such a value is written as null.
json::Value finite_or_null(double v) { return std::isfinite(v) ? json::Value(v) : json::Value(nullptr); }

// The order is left, top, right, bottom. Each coordinate is tested by itself, so one non-finite
// edge becomes null and the other three keep their numbers.
json::Value rect_json(const imx::Rect& r) {
    return json::Value::array({finite_or_null(r.min.x), finite_or_null(r.min.y), finite_or_null(r.max.x),
                               finite_or_null(r.max.y)});
}

}  // namespace

std::string_view dialog_name(DialogKind kind) {
    // The position is the enum value, so a new kind must go into the same place here and in
    // DialogKind: Path is 6 and names[6] is "path". A short list would still compile and leave
    // empty names at its end.
    static constexpr std::array<std::string_view, kDialogKinds> names{
        "new_tracks", "new_session", "bounce",       "rename_track",  "rename_clip",
        "clear_clips", "path",       "number",       "tempo_change",  "fades",
        "strip_silence", "group",    "session",      "score_setup",   "save_changes"};
    const auto i = static_cast<std::size_t>(kind);
    return i < names.size() ? names[i] : std::string_view{};
}

json::Value to_json(const EditLayout& layout) {
    json::Value rows = json::Value::array();
    // A row is a two-element array, the track followed by its rectangle, in the layout's own
    // order.
    for (const auto& row : layout.rows) rows.push_back(json::Value::array({row.track, rect_json(row.rect)}));
    json::Value out = json::Value::object();
    out["timeline"] = rect_json(layout.timeline);
    out["rows"] = std::move(rows);
    out["scroll_y"] = finite_or_null(layout.scroll_y);
    out["content_h"] = finite_or_null(layout.content_h);
    out["follow_hold"] = layout.follow_hold;
    out["last_scroll"] = layout.last_scroll;
    out["last_follow_to"] = layout.last_follow_to ? json::Value(*layout.last_follow_to) : json::Value(nullptr);
    return out;
}

CommandPort::Result CommandPort::execute(engine::Engine& engine, std::string_view id, const json::Value& params) {
    return engine.execute(id, params);
}

CommandPort::Result CommandPort::execute_prepared(engine::Engine& engine, std::string_view id,
                                                  const json::Value& params, const engine::io::PreparedWork& prepared) {
    return engine.execute(id, params, prepared);
}

CommandPort::Result CommandPort::execute_merged(engine::Engine& engine, std::string_view id,
                                                const json::Value& params, std::string_view key) {
    return engine.execute_merged(id, params, key);
}

QuorvaneApp::QuorvaneApp(std::unique_ptr<engine::Engine> engine_in, std::unique_ptr<Player> player_in,
                         Services services_in)
    : engine(std::move(engine_in)), player(std::move(player_in)), services(std::move(services_in)) {
    // Must come before the snapshot below, which dereferences the engine. A null player is
    // accepted; the methods here that use it test for it first.
    if (!engine) throw std::invalid_argument("QuorvaneApp needs an engine");
    editors_told = engine->snapshot();
    video_pool = std::make_unique<video_track::VideoPool>();
}

// Defined here and not in the header, because destroying the unique_ptr to VideoPool needs the
// complete type, which the header only forward-declares.
QuorvaneApp::~QuorvaneApp() = default;

std::expected<json::Value, std::string> QuorvaneApp::run(std::string_view id, json::Value params) {
    // The GUI's own commands answer as they are: no capture, no status, no log.
    if (auto claimed = ui_commands ? ui_commands(*this, id, params) : menus::run_ui_command(*this, id, params))
        return std::move(*claimed);
    if (answers_later(id)) {
        const bool scan = is_plugin_listing(id);
        // The empty waiter means nobody receives the later result. This caller learns only that
        // work began, for example {"opening": true} for "session.revert".
        run_then(id, std::move(params), {});
        json::Value started = json::Value::object();
        const bool open = id == "session.open" || id == "session.revert";
        started[scan ? "scanning" : open ? "opening" : "importing"] = true;
        return started;
    }
    // A saved or bounced session carries every processor's current state.
    if (id.starts_with("session.save") || id.starts_with("file.bounce")) capture_plugin_states();

    auto result = commands->execute(*engine, id, params);
    if (result) {
        if (id == "options.scrolling") {
            edit_window.layout.follow_hold = false;
        } else if (id == "app.quit") {
            quit_requested = true;
        } else if (id == "session.open") {
            show_repairs(*result);
        } else if (id.starts_with("session.save")) {
            show_not_kept(*result);
        } else if (id == "track.clear_clip_indicators") {
            // Only the clip marks go; the other meter values stay. This happens after the engine
            // has accepted the command, so a refusal leaves the marks lit.
            for (auto& [track, meter] : meters.tracks) meter.clip = false;
            meters.master.clip = false;
        }
        // Comes after the reports above: a repair or not-kept text has by then replaced the
        // refusal on the status line, so the comparison in command_done fails and the report
        // stays.
        command_done(id);
        return std::move(*result);
    }
    std::string text = result.error().message();
    show_refusal(id, text);
    return std::unexpected(std::move(text));
}

void QuorvaneApp::show_refusal(std::string_view id, std::string text) {
    log::warn(kTarget, "{}: {}", id, text);
    ui_state.status = text;
    refusal_shown = std::move(text);
}

bool QuorvaneApp::does_something(std::string_view id) {
    // The transport's state is journalled like its moves, yet asking for it
    // changes nothing: a client polling it must not hide a refusal.
    if (id == "transport.status") return false;
    // An id without a registry row gives null, which counts as doing nothing.
    const engine::cmd::CommandSpec* spec = engine::cmd::find_command(id);
    return spec != nullptr && (spec->journal || spec->undoable || spec->view_only);
}

void QuorvaneApp::command_done(std::string_view id) {
    // Only the refusal's own text goes: a notice or progress line put up
    // since (a recording notice, a repair report) is not the command's to end.
    // Under a progress line the refusal is still remembered, for when the
    // line gives the status back to it.
    if (!does_something(id)) return;
    if (refusal_shown && ui_state.status == *refusal_shown) {
        ui_state.status.clear();
        refusal_shown.reset();
    }
}

void CommandWaiter::send(std::expected<json::Value, std::string> result) const {
    if (answer) answer(std::move(result));
}

namespace {
// The answer's list under `key` on the status line after `heading`, when it has one.
void show_list(UiState& ui, const json::Value& answer, const char* key, std::string_view heading) {
    // Tested left to right, so the key is looked up only in an object that has it. An answer of
    // another shape leaves the status alone.
    if (!answer.is_object() || !answer.contains(key) || !answer[key].is_array()) return;
    std::string text;
    for (const auto& entry : answer[key]) {
        if (!entry.is_string()) continue;
        // The heading goes before the first string and "; " before later ones: ["a", 3, "b"] under
        // "Session repaired: " gives "Session repaired: a; b".
        text += text.empty() ? std::string(heading) : "; ";
        text += entry.get<std::string>();
    }
    if (!text.empty()) ui.status = std::move(text);
}
}  // namespace

void QuorvaneApp::show_repairs(const json::Value& answer) { show_list(ui_state, answer, "repaired", "Session repaired: "); }

void QuorvaneApp::show_not_kept(const json::Value& answer) { show_list(ui_state, answer, "not_kept", "Audio not kept: "); }

void QuorvaneApp::capture_plugin_states() {
    if (!player) return;
    for (const auto& entry : player->capture_states()) {
        json::Value params = json::Value::object();
        params["track"] = entry.track.value;
        params["slot"] = entry.slot == kInstrumentSlot ? json::Value("instrument") : json::Value(entry.slot);
        // JSON strings hold text, so the raw state bytes are encoded first.
        params["state"] = model::b64::encode(std::span<const std::uint8_t>(entry.state));
        // Straight to the engine: a failed store is logged, never shown.
        auto result = commands->execute(*engine, "mix.insert_state", params);
        if (!result) log::warn(kTarget, "storing plugin state: {}", result.error().message());
    }
}

json::Value QuorvaneApp::inspect(const FrameContext& ctx) {
    const imx::Rect content = ctx.content_rect();
    json::Value out = json::Value::object();
    out["ui"] = to_value(ui_state);
    out["window_size"] = json::Value::array({finite_or_null(content.width()), finite_or_null(content.height())});
    out["playing"] = engine->transport.playing;
    // Stopped, the playhead is the insertion point, not where the transport last was.
    out["position"] = engine->transport.playing ? engine->transport.position : engine->session().edit.selection.start;
    out["dialog"] = dialogs.dialog ? json::Value(std::string(dialog_name(kind_of(*dialogs.dialog)))) : json::Value(nullptr);
    out["frame_ms"] = finite_or_null(frame_ms);
    out["audio_device"] = player ? json::Value(player->device_name()) : json::Value(nullptr);
    out["status"] = ui_state.status;
    out["notice"] = pinned_notice.empty() ? json::Value(nullptr) : json::Value(pinned_notice);
    return out;
}

std::string preset_folder_name(std::string_view id) {
    // Ids come from session files: "", "." and ".." would name the presets
    // folder itself or its parent.
    if (id.empty() || id == "." || id == "..") return std::string(std::max<std::size_t>(id.size(), 1), '_');
    std::string out;
    out.reserve(id.size());
    // One "_" per character: the continuation bytes of a UTF-8 sequence add none.
    int continuation = 0;
    for (const char c : id) {
        // Plain char may be signed, which would make bytes from 0x80 up negative and defeat the
        // comparison below.
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x80) {
            if ((u & 0xC0) == 0x80 && continuation > 0) {
                --continuation;
                continue;
            }
            // The lead byte tells how many bytes follow: 0xC3 0xA9 sets 1, writes one "_", and the
            // second byte is skipped. A stray continuation byte or an invalid lead sets 0 and gets
            // its own "_".
            continuation = (u & 0xE0) == 0xC0 ? 1 : (u & 0xF0) == 0xE0 ? 2 : (u & 0xF8) == 0xF0 ? 3 : 0;
            out.push_back('_');
            continue;
        }
        // An ASCII byte ends a sequence that was cut short, so a continuation byte after it is not
        // swallowed.
        continuation = 0;
        const bool keep = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || c == '-' || c == '.';
        out.push_back(keep ? c : '_');
    }
    return out;
}

}  // namespace quorvane::gui
