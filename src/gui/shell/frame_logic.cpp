// The per-frame logic: runs once per frame on the GUI thread, before drawing,
// in a fixed order.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "engine/io/save.h"
#include "gui/shell/app.h"
#include "gui/shell/automation_keys.h"
#include "gui/edit_window/edit_window.h"
#include "gui/look/fonts.h"
#include "gui/look/theme.h"
#include "gui/plugin_windows/plugin_windows.h"
#include "log/log.h"
#include "model/session.h"

namespace quorvane::gui {

namespace {

constexpr std::string_view kTarget = "quorvane_gui";
constexpr float kFirstFrameDt = 1.0f / 60.0f;
constexpr float kMaxDt = 0.25f;
constexpr double kMixMeterInterval = 1.0 / 60.0;
constexpr double kEditMeterInterval = 0.05;
constexpr auto kAutosaveInterval = std::chrono::seconds(120);
constexpr double kImportPoll = 0.1;

json::Value number_or_null(float v) { return std::isfinite(v) ? json::Value(v) : json::Value(nullptr); }

bool needs_input(const model::Session& session) {
    return std::any_of(session.tracks.begin(), session.tracks.end(),
                       [](const auto& t) { return t->mixer.record_arm || t->mixer.input_monitor; });
}

// Seconds until the frame logic must run again without input (plug-in editors
// polled, figures that change by themselves, an autosave due); nothing when
// only input or a control request can change anything.
std::optional<double> next_timed_frame(const QuorvaneApp& app) {
    const auto& player = app.player;
    const auto& engine = app.engine;
    const AutosaveState& autosave = app.autosave;
    // Plug-in editors are polled for their edits.
    if (player && player->any_editor_open()) return 0.03;
    // A running import or plug-in scan shows its progress and is answered
    // once it is done.
    if (!app.imports.empty() || !app.plugin_scans.running.empty()) return kImportPoll;
    // Windows of figures that change by themselves.
    const UiState& u = app.ui_state;
    if (u.show_system_usage || u.show_disk_usage || u.show_task_manager || u.show_audio_health ||
        u.show_playback_engine)
        return 1.0;
    // The autosave when it comes due.
    if (autosave.folder && engine->is_dirty() && !engine->transport.recording) {
        if (!autosave.last) return 1.0;
        const double since = std::chrono::duration<double>(app.now() - *autosave.last).count();
        const double interval = std::chrono::duration<double>(kAutosaveInterval).count();
        return std::clamp(interval - since, 0.0, interval);
    }
    return std::nullopt;
}

}  // namespace

void QuorvaneApp::logic(FrameContext& ctx) {
    // A frame the toolkit runs again does none of this.
    if (ctx.pass_index() != 0) return;

    install_fonts(ctx);                                    // 1
    apply_look(ctx);                                       // 2
    const FrameTime time = advance_frame_time(ctx);        // 3
    drain_requests(ctx);                                   // 4
    const std::vector<ParamChange> reported = fold_editor_edits(ctx);  // 5
    end_pointer_gestures(ctx);                             // 6
    run_transport_requests();                              // 7
    update_meters(time);                                   // 8, 9
    send_snapshot(reported);                               // 10

    // 11. Automation, 12. autosave.
    automation_pass(ctx.pointer_held());
    autosave_when_due();

    // 13. Input device for armed or monitoring tracks.
    if (!recorder && !input_failed && needs_input(engine->session())) ensure_input();

    // 14. Repaint timer: only for what changes without input. Otherwise the
    // loop waits for input or a control request, so an idle program rests.
    if (const auto wait = next_timed_frame(*this)) ctx.request_repaint_after(*wait + ctx.predicted_frame_time());

    // 15. Screenshots.
    if (collect_screenshots) collect_screenshots(*this, ctx);
}

// 1. Fonts: drawing starts one frame after the hand-over.
void QuorvaneApp::install_fonts(FrameContext& ctx) {
    if (fonts_ready) return;
    if (fonts_installed) {
        fonts_ready = true;
    } else {
        ctx.set_fonts(font_set ? font_set() : fonts::definitions());
        fonts_installed = true;
        ctx.request_repaint();
    }
}

// 2. Interface scale and theme.
void QuorvaneApp::apply_look(FrameContext& ctx) {
    // The settings file keeps the scale last chosen in the Appearance window.
    ui_state.ui_scale = appearance_renderer.interface_scale;

    bool light = false;
    switch (ui_state.theme.kind()) {
    case ThemeMode::Light: light = true; break;
    case ThemeMode::Dark: light = false; break;
    case ThemeMode::System: light = ctx.system_light().value_or(false); break;
    }
    if (!applied_light || *applied_light != light || theme::LIGHT_THEME != light) {
        ctx.apply_theme(light);
        applied_light = light;
    }
}

// 3. Frame time.
QuorvaneApp::FrameTime QuorvaneApp::advance_frame_time(FrameContext& ctx) {
    const double now_time = ctx.input_time().value_or(0.0);
    float dt = last_input_time ? static_cast<float>(now_time - *last_input_time) : kFirstFrameDt;
    dt = std::isnan(dt) ? 0.0f : std::clamp(dt, 0.0f, kMaxDt);
    last_input_time = now_time;
    frame_ms = frame_ms * 0.9f + dt * 1000.0f * 0.1f;
    return {now_time, dt};
}

// 4. Control requests, then the import and scans running off this thread.
void QuorvaneApp::drain_requests(FrameContext& ctx) {
    if (control_drain) control_drain(*this, ctx);
    import_step();
    scan_step();
}

// 5. Plug-in editor edits, folded per parameter into one undo step. They
// come without input to the window, so nothing else would draw the
// frames that show them (a view sized or scrolled to what changed shows
// it a frame later).
std::vector<ParamChange> QuorvaneApp::fold_editor_edits(FrameContext& ctx) {
    std::vector<ParamChange> reported;
    if (player) {
        reported = player->idle();
        if (!reported.empty()) ctx.request_repaint();
        for (const auto& change : reported) {
            if (change.slot == kInstrumentSlot) continue;
            json::Value params = json::Value::object();
            params["track"] = change.track.value;
            params["slot"] = change.slot;
            params["param"] = change.param;
            params["value"] = number_or_null(change.value);
            (void)commands->execute_merged(*engine, "mix.insert_param", params,
                                           fmt::format("param:{}:{}:{}", change.track.value, change.slot, change.param));
        }
    }
    return reported;
}

// 6. End of pointer gestures. A control held in a plug-in's own window
// is a gesture too: its edits stay one undo step until it lets go.
void QuorvaneApp::end_pointer_gestures(FrameContext& ctx) {
    if (!ctx.pointer_held()) {
        auto& gesture = edit_window.gesture;
        if (gesture && std::holds_alternative<VolumeFaderDrag>(*gesture)) gesture.reset();
        if (!ctx.wants_keyboard() && automation_touched.empty() && !(player && player->editor_gesture_open()))
            engine->clear_merge_key();
    }
}

// 7. Transport requests.
void QuorvaneApp::run_transport_requests() {
    using Kind = engine::TransportRequest::Kind;
    const auto requests = std::exchange(engine->transport_requests, {});
    for (const auto& request : requests) {
        switch (request.kind) {
        case Kind::Reset: reset_transport(); break;
        case Kind::Play:
            if (!engine->transport.playing) play_from_selection();
            break;
        case Kind::Stop:
        case Kind::Pause: stop_play(); break;
        case Kind::Toggle:
            if (engine->transport.playing) stop_play();
            else play_from_selection();
            break;
        case Kind::Record:
            if (engine->transport.recording) stop_play();
            else arm_record();
            break;
        case Kind::Locate: locate(request.position); break;
        case Kind::PlaySelection: play_selection(); break;
        case Kind::HalfSpeed:
            if (player) player->set_speed(500);
            play_from_selection();
            break;
        case Kind::AllNotesOff: break;
        }
    }
}

// 8. Transport follow and live meters; 9. meter decay while stopped, unless
// the input is metering armed tracks.
void QuorvaneApp::update_meters(const FrameTime& time) {
    const float dt = time.dt;
    const float w = static_cast<float>(std::pow(10.0, -26.0 * static_cast<double>(dt) / 20.0));
    bool stopped_by_itself = false;
    follow_transport(dt, stopped_by_itself);
    if (player) {
        const double interval = ui_state.window == MainWindow::Mix ? kMixMeterInterval : kEditMeterInterval;
        if (time.now - meters.last_copy >= interval) {
            player->copy_meters(meters.snapshot);
            meters.last_copy = time.now;
        }
        for (const auto& [track, strip] : meters.snapshot.tracks)
            meter_live(meters.tracks[track], strip.peak[0], strip.peak[1], strip.reduction, w, dt);
        meter_live_master(meters.master, meters.snapshot.main.peak[0], meters.snapshot.main.peak[1], w, dt);
        if (stopped_by_itself) stop_play();
    }

    if (!engine->transport.playing && !(recorder && needs_input(engine->session()))) {
        for (auto& [track, meter] : meters.tracks) meter_decay(meter, w, dt);
        meter_decay(meters.master, w, dt);
    }
}

// 10. New snapshots to the player. The editors hear the values that
// changed elsewhere (an undo, a redo, a command): not every editor learns
// them from its processor.
void QuorvaneApp::send_snapshot(const std::vector<ParamChange>& reported) {
    if (engine->revision() != last_revision) {
        last_revision = engine->revision();
        engine::Snapshot now = engine->snapshot();
        if (player) {
            player->update_session(now);
            if (editors_told)
                plugin_windows::tell_editors(*player, engine->services, *editors_told, *now, reported);
        }
        editors_told = std::move(now);
    }
}

std::string fader_merge_key(const engine::Engine& engine, model::TrackId track) {
    if (engine.transport.playing) {
        if (const model::Track* t = engine.session().track(track)) {
            switch (t->mixer.automation_mode) {
                case model::AutomationMode::Touch:
                case model::AutomationMode::Latch:
                case model::AutomationMode::TouchLatch:
                case model::AutomationMode::Write: return std::string(kAutomationPassKey);
                case model::AutomationMode::Off:
                case model::AutomationMode::Read:
                case model::AutomationMode::Trim: break;
            }
        }
    }
    return fmt::format("fader:{}", track.value);
}

void QuorvaneApp::automation_point(model::TrackId track, std::int64_t at, float value) {
    json::Value params = json::Value::object();
    params["track"] = track.value;
    params["param"] = "volume";
    params["at"] = at;
    params["value"] = number_or_null(value);
    (void)commands->execute_merged(*engine, "automation.set_point", params, kAutomationPassKey);
}

void QuorvaneApp::end_automation_span(model::TrackId track, const AutomationSpan& span) {
    // After the last written point the lane goes back to its own course (the
    // static level where it had none), one sample later.
    if (span.last == std::numeric_limits<std::int64_t>::max()) return;
    const std::int64_t after = span.last + 1;
    const bool curve = span.before && !span.before->points->empty();
    automation_point(track, after, curve ? span.before->value_at(after, span.rest_db) : span.rest_db);
}

void QuorvaneApp::automation_pass(bool pointer_held) {
    std::optional<model::TrackId> dragged;
    if (pointer_held && edit_window.gesture) {
        if (const auto* drag = std::get_if<VolumeFaderDrag>(&*edit_window.gesture)) dragged = drag->track;
    }
    // A fader's drag changes the static volume before the first point of it is
    // written; the level it started from is kept from the frames before.
    for (const auto& t : engine->session().tracks)
        if (t->id != dragged) automation_rest[t->id] = t->mixer.volume_db;

    if (!engine->transport.playing) {
        for (const auto& [id, span] : std::exchange(automation_spans, {})) end_automation_span(id, span);
        if (!automation_touched.empty()) {
            automation_touched.clear();
            engine->clear_merge_key();
        }
        last_automation_pos.reset();
        return;
    }
    const std::int64_t p = engine->transport.position;
    const std::uint32_t rate = engine->session().sample_rate.hz;
    const double spacing_f = std::trunc(static_cast<double>(rate) * 0.02);
    const std::int64_t spacing = spacing_f >= 9.2e18 ? std::numeric_limits<std::int64_t>::max()
                                                     : static_cast<std::int64_t>(spacing_f);
    std::int64_t ahead = 0;
    if (last_automation_pos) {
        std::int64_t behind = 0;
        if (__builtin_sub_overflow(p, *last_automation_pos, &ahead)) ahead = std::numeric_limits<std::int64_t>::max();
        if (__builtin_sub_overflow(*last_automation_pos, p, &behind)) behind = std::numeric_limits<std::int64_t>::max();
        if (ahead < spacing && behind < spacing) return;
    }
    last_automation_pos = p;

    // Collect first: the commands below replace the session.
    const auto selected = edit_window::write_back_tracks(engine->session(), dragged, automation_touched);

    // A stretch ends when its track is no longer written, and where the
    // transport jumped (a loop's wrap, a locate): what lies between the two
    // positions was never played while writing.
    const bool jumped = ahead > static_cast<std::int64_t>(rate);
    for (auto it = automation_spans.begin(); it != automation_spans.end();) {
        const bool still = std::any_of(selected.begin(), selected.end(),
                                       [&](const auto& s) { return s.first == it->first; });
        if (still && !jumped && p > it->second.last) {
            ++it;
            continue;
        }
        end_automation_span(it->first, it->second);
        it = automation_spans.erase(it);
    }

    const model::AutoParam volume{model::AutoParam::Volume{}};
    for (const auto& [id, db] : selected) {
        automation_touched.insert(id);
        // A copy: each command below replaces the snapshot the lane sits in.
        std::optional<model::AutomationLane> lane;
        if (const model::Track* track = engine->session().track(id))
            if (const model::AutomationLane* found = track->lane(volume)) lane = *found;
        const bool curve = lane && !lane->points->empty();
        auto open = automation_spans.find(id);
        if (open == automation_spans.end()) {
            // The level that played just before, anchored one sample ahead of
            // the first point so the lane's value there stays what it was.
            const auto rest = automation_rest.find(id);
            const float rest_db = rest != automation_rest.end() ? rest->second : db;
            if (p > 0) automation_point(id, p - 1, curve ? lane->value_at(p - 1, rest_db) : rest_db);
            AutomationSpan span;
            span.before = std::move(lane);
            span.rest_db = rest_db;
            span.first = span.last = p;
            automation_spans.emplace(id, std::move(span));
        } else {
            // Written over: points of the old curve between this pass's
            // points would pull the new level back towards them.
            const std::int64_t from = open->second.last + 1;
            const bool old_points = curve && std::any_of(lane->points->begin(), lane->points->end(), [&](const auto& pt) {
                                        return pt.at >= from && pt.at < p;
                                    });
            if (old_points) {
                json::Value params = json::Value::object();
                params["track"] = id.value;
                params["param"] = "volume";
                params["start"] = from;
                params["end"] = p;
                (void)commands->execute_merged(*engine, "automation.clear", params, kAutomationPassKey);
            }
            open->second.last = p;
        }
        automation_point(id, p, db);
    }
}

void QuorvaneApp::autosave_when_due() {
    if (!autosave.folder) return;
    const auto t = now();
    if (!autosave.last) autosave.last = t;
    if (t - *autosave.last < kAutosaveInterval || !engine->is_dirty() || engine->transport.recording) return;
    autosave.last = t;
    capture_plugin_states();
    const std::string name = engine::io::sanitize_name(engine->session().name);
    const std::filesystem::path target = *autosave.folder / name / fmt::format("{}.swexel", name);
    std::error_code ec;
    std::filesystem::create_directories(target.parent_path(), ec);
    // The written copy is dropped: the session stays unsaved. It runs on this
    // thread, so how long it held the window is logged with it.
    const auto started = std::chrono::steady_clock::now();
    auto written = engine::io::write_session(engine->session(), target, true);
    const auto took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    if (!written) {
        log::warn(kTarget, "autosave failed after {:.0f} ms: {}", took, written.error().message());
        if (!std::exchange(autosave.failing, true))
            ui_state.status = fmt::format("Autosave failed: {}", written.error().message());
        return;
    }
    log::info(kTarget, "autosaved to {} in {:.0f} ms ({} audio files written{})", engine::io::path_text(target), took,
              written->audio_files_written, std::exchange(autosave.failing, false) ? "; working again" : "");
}

}  // namespace quorvane::gui
