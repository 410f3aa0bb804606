// The strip's controls: trim, pan knobs and readouts, the monitor, record,
// solo and mute buttons, the fader with its readout, the route selectors and
// the automation mode menu. Clicks run commands once; drags and typed values
// run merged commands so one gesture is one undo step.
#include <imgui.h>

#include <array>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "gui/shell/app.h"
#include "gui/shell/automation_keys.h"
#include "gui/mix_window/strip_parts.h"
#include "gui/look/theme.h"
#include "gui/widgets/widgets.h"
#include "model/session.h"

namespace quorvane::gui::mix_window {

namespace detail {

namespace {

// Draws the controls of one strip and turns input on them into commands. Each function reads the
// track from the strip frame, places its widgets at fixed offsets and builds JSON parameters when
// something changes; the track itself is not written here, so a new value shows once a command has
// changed the session. Buttons and the automation menu go through app.run, while trim, pan and
// volume go through merged with a key that names the gesture. The text and colour helpers at the
// top feed the readouts and selector boxes.
constexpr float kPanEpsilon = 1.1920929e-7f;

imx::Color32 readout_fill() { return themed(rgb(4, 4, 4), rgb(224, 226, 231)); }
imx::Color32 selector_text() { return themed(rgb(214, 214, 214), rgb(35, 36, 40)); }

// A level or pan as JSON: a value that is not finite goes out as null.
json::Value number(float v) { return std::isfinite(v) ? json::Value(v) : json::Value(nullptr); }

// Starts the parameters that single-track commands share; callers add their own fields, such as
// "db" or "pan". The button commands send it as it is, so they carry no target state.
json::Value for_track(model::TrackId id) {
    json::Value p = json::Value::object();
    p["track"] = id.value;
    return p;
}

// Calls that belong to one gesture must pass the same key, and separate controls need different
// keys or their changes would merge. The command's result is dropped.
void merged(QuorvaneApp& app, std::string_view id, const json::Value& params, const std::string& key) {
    (void)app.commands->execute_merged(*app.engine, id, params, key);
}

// Decides which strips get the monitor and record buttons, and whether an unset input reads "In 1"
// or "no input" in io_selectors.
bool has_input(model::TrackKind kind) {
    return kind == model::TrackKind::Audio || kind == model::TrackKind::Midi || kind == model::TrackKind::Instrument;
}

// Off is grey and Read is green; every other mode, including one added later, falls to the red
// default.
imx::Color32 automation_color(model::AutomationMode mode) {
    switch (mode) {
        case model::AutomationMode::Off: return themed(rgb(150, 150, 152), rgb(95, 98, 106));
        case model::AutomationMode::Read: return themed(rgb(96, 200, 110), rgb(52, 142, 68));
        default: return themed(rgb(220, 70, 60), rgb(190, 50, 45));
    }
}

// The order here is the order of the lines in automation_menu. A new mode must be added to this
// list, and the size raised, before the menu offers it.
constexpr std::array<model::AutomationMode, 7> kModes = {
    model::AutomationMode::Off,   model::AutomationMode::Read,  model::AutomationMode::Touch,
    model::AutomationMode::Latch, model::AutomationMode::TouchLatch, model::AutomationMode::Write,
    model::AutomationMode::Trim,
};

}  // namespace

// Levels at or below -143.9 and NaN read "-inf"; others get one decimal, so -6.02 gives "-6.0".
std::string volume_text(float db) { return db <= -143.9f || std::isnan(db) ? "-inf" : fmt::format("{:.1f}", db); }

// Shows the pan as a whole percentage with an arrow for the side: 0.25 gives "25>", -0.5 gives
// "<50". Rounding comes before the sign test, so -0.004 becomes 0 and shows no arrow. A value that
// is not finite reads as centre.
std::string pan_text(float pan) {
    const double p = std::isfinite(pan) ? std::round(static_cast<double>(pan) * 100.0) : 0.0;
    const auto n = static_cast<long long>(p);
    if (n == 0) return "0";
    return n > 0 ? fmt::format("{}>", n) : fmt::format("<{}", -n);
}

// The edit field gets a plain signed number instead of the arrow form: -0.5 starts as "-50" where
// the readout shows "<50".
std::string pan_edit_text(float pan) {
    const std::string text = fmt::format("{:.0f}", std::isfinite(pan) ? pan * 100.0f : 0.0f);
    // A pan a hair left of centre would start the field with "-0".
    return text == "-0" ? "0" : text;
}

// Wide strips put "auto" before the mode's label and narrow ones drop it. TouchLatch has its own
// text for both widths and never takes the prefix.
std::string automation_text(model::AutomationMode mode, bool narrow) {
    const std::string_view id = model::label(mode);
    if (mode == model::AutomationMode::TouchLatch) return narrow ? "t/l" : "touch/latch";
    return narrow ? std::string(id) : fmt::format("auto {}", id);
}

// The count sets how buttons_and_fader splits the width between fader and meter. The master
// follows the first output's format, or 2 if there are no outputs; other tracks follow their own
// format.
std::size_t meter_channels(const model::Session& session, const model::Track& track) {
    if (track.kind == model::TrackKind::Master) {
        if (session.outputs.empty()) return 2;
        const model::ChannelFormat& f = session.outputs.front().format;
        const std::size_t n = f.channels();
        // A mono output still gives the master two channels, and more than 16 falls back to 2
        // instead of being capped: 12 channels give 12, 24 give 2.
        if (f.kind() == model::ChannelFormat::Mono || n > 16) return 2;
        return n;
    }
    if (track.format.kind() == model::ChannelFormat::Mono) return 1;
    if (track.format.kind() == model::ChannelFormat::Stereo) return 2;
    return 3;  // any other format gets the narrow multichannel fader
}

// Edits a local copy of the trim and sends it only when the drag field reports a change. On the
// frame the field is left, a last change is sent before the merge key is cleared, so it still
// belongs to the same gesture.
void trim_field(QuorvaneApp& app, const StripFrame& frame, float top) {
    const model::Track& track = frame.track;
    float value = track.mixer.trim_db;
    const float height = 16.0f;
    ImGui::SetCursorScreenPos({frame.left + 6.0f, top + 15.0f});
    ImGui::SetNextItemWidth(frame.width - 12.0f);
    // ImGui makes a frame as high as the font plus twice this padding: a 13 px font gets 1.5 px
    // above and below, which adds up to 16. A font taller than 16 gets no padding.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                        {ImGui::GetStyle().FramePadding.x, std::max(0.0f, (height - ImGui::GetFontSize()) * 0.5f)});
    // The "##trim" label is the same on every strip, so the track's id has to be pushed to keep
    // the fields apart.
    ImGui::PushID(static_cast<int>(imx::Id::of("trim").with(track.id.value).imgui()));
    const bool changed =
        ImGui::DragFloat("##trim", &value, 0.1f, -24.0f, 24.0f, "%.1f dB", ImGuiSliderFlags_AlwaysClamp);
    // This asks about the last item submitted, so it must stay ahead of any other widget.
    const bool ended = ImGui::IsItemDeactivated();
    ImGui::PopID();
    ImGui::PopStyleVar();
    if (changed) {
        json::Value p = json::Value::object();
        // Trim takes a "tracks" array, unlike the other commands here, which name a single
        // "track".
        p["tracks"] = json::Value::array();
        p["tracks"].push_back(track.id.value);
        p["db"] = number(value);
        merged(app, "mix.trim", p, fmt::format("trim:{}", track.id.value));
    }
    // The shell only ends gestures when no field has focus; the trim's own
    // gesture ends with its drag or edit.
    if (ended) app.engine->clear_merge_key();
}

// Draws at most two knobs with a readout under each and returns the y where the next section can
// start. Dragging and typing send the same command under the same key.
float pan_knobs(QuorvaneApp& app, imx::Ui& ui, const StripFrame& frame, float top) {
    const model::Track& track = frame.track;
    const std::size_t n = std::min<std::size_t>(track.mixer.pan.size(), 2);
    // A pair shares the width: a 70 px strip gives 29 px knobs, and from 76 px up they stay at 32.
    const float d = n == 1 ? 34.0f : std::min(frame.width / 2.0f - 6.0f, 32.0f);
    for (std::size_t i = 0; i < n; ++i) {
        // Two knobs sit at a quarter and three quarters of the width, so at 20 and 60 px in an 80
        // px strip.
        const float cx = n == 1 ? frame.left + frame.width / 2.0f
                                : frame.left + frame.width * (0.25f + 0.5f * static_cast<float>(i));
        // The knob changes value in place; before keeps the session's pan for the comparison and
        // for the readout.
        const float before = track.mixer.pan[i];
        float value = before;
        widgets::pan_knob(ui, imx::Id::of("pan").with(track.id.value).with(i), {cx - d / 2.0f, top}, value,
                          "Pan (drag; double-click centres)", d);
        json::Value p = for_track(track.id);
        p["index"] = static_cast<std::uint64_t>(i);
        // The index keeps the left and right knobs of one track in separate gestures.
        const std::string key = fmt::format("pan:{}:{}", track.id.value, i);
        // Without this test an idle knob would send a command every frame. A NaN from the knob
        // fails the comparison and sends nothing.
        if (std::abs(value - before) > kPanEpsilon) {
            p["pan"] = number(value);
            merged(app, "mix.pan", p, key);
        }
        const imx::Rect box{{cx - (d + 8.0f) / 2.0f, top + d + 1.5f}, {cx + (d + 8.0f) / 2.0f, top + d + 14.5f}};
        part_painter(ui, box).rect_filled(box, 1.0f, readout_fill());
        const auto typed = editable_readout(ui, imx::Id::of("pan-value").with(track.id.value).with(i), box,
                                            pan_text(before), pan_edit_text(before), &parse_pan);
        if (typed.value) {
            p["pan"] = number(*typed.value);
            merged(app, "mix.pan", p, key);
        }
    }
    // With a 32 px knob this is top + 52, which leaves 5.5 px below the readout.
    return top + d + 20.0f;
}

// Stacks two button rows, the fader with the meter beside it, and the level readout. Rows and
// fader are placed from top, but the readout hangs from the strip's bottom edge.
void buttons_and_fader(QuorvaneApp& app, imx::Ui& ui, const StripFrame& frame, const model::Session& session,
                       const MeterSnapshot* meters, float top) {
    const model::Track& track = frame.track;
    const model::Mixer& mx = track.mixer;
    const std::uint64_t tid = track.id.value;
    // The 6 matches the spacing given to both rows: a width of 76 gives 35 + 6 + 35.
    const float bw = (frame.width - 6.0f) / 2.0f;
    const float right = frame.left + frame.width;
    const auto click = [&](bool clicked, std::string_view command) {
        if (clicked) (void)app.run(command, for_track(track.id));
    };

    widgets::RowLayout row1({{frame.left, top}, {right, top + 20.0f}}, 6.0f);
    if (has_input(track.kind)) {
        click(widgets::text_toggle(ui, imx::Id::of("monitor").with(tid), row1.next(bw, 18.0f), "I", mx.input_monitor,
                                   themed(rgb(70, 170, 90), rgb(45, 126, 64)), "Input monitoring")
                  .clicked,
              "mix.input_monitor");
        click(widgets::rec_toggle(ui, imx::Id::of("record").with(tid), row1.next(bw, 18.0f), mx.record_arm,
                                  "Record enable")
                  .clicked,
              "mix.record_arm");
    }
    // Placed from top and not from the first row, so solo and mute keep their height on strips
    // without monitor and record buttons.
    widgets::RowLayout row2({{frame.left, top + 22.0f}, {right, top + 42.0f}}, 6.0f);
    if (track.kind != model::TrackKind::Master) {
        click(widgets::text_toggle(ui, imx::Id::of("solo").with(tid), row2.next(bw, 18.0f), "S", mx.solo,
                                   themed(rgb(222, 196, 52), rgb(178, 145, 20)), "Solo")
                  .clicked,
              "mix.solo");
        click(widgets::text_toggle(ui, imx::Id::of("mute").with(tid), row2.next(bw, 18.0f), "M", mx.mute,
                                   themed(rgb(232, 148, 40), rgb(194, 106, 22)), "Mute")
                  .clicked,
              "mix.mute");
    }

    const float fader_top = top + 48.0f;
    // The fader ends 64 px above the strip's bottom but is never shorter than 120: starting at 300
    // in a strip that ends at 600, it runs to 536.
    const float fader_bottom = fader_top + std::max(frame.strip.max.y - 64.0f - fader_top, 120.0f);
    // More than two channels need a wider meter, so an 80 px strip gives the fader 36 px instead
    // of 48.
    const float fraction = meter_channels(session, track) <= 2 ? 0.6f : 0.45f;
    const imx::Rect fader_rect{{frame.left, fader_top}, {frame.left + frame.width * fraction, fader_bottom}};
    // Dragging the fader and typing a level share this key.
    const std::string volume_key = fader_merge_key(*app.engine, track.id);
    const auto volume = [&](float db) {
        json::Value p = for_track(track.id);
        p["db"] = number(db);
        merged(app, "mix.volume", p, volume_key);
    };
    // The fader reports its level in every frame of a drag, the release frame
    // too, after the shell has ended the gesture: only a change is a command.
    const auto moved = widgets::fader(ui, fader_rect, imx::Id::of("fader").with(tid), mx.volume_db);
    if (moved && *moved != mx.volume_db) {
        // Notes in the edit window's state which track's fader is moving; a typed level does not
        // set it.
        app.edit_window.gesture = VolumeFaderDrag{track.id};
        volume(*moved);
    }
    strip_meter(app, ui, frame, meters,
                {{fader_rect.max.x + 4.0f, fader_top + 6.0f}, {right - 2.0f, fader_bottom - 6.0f}});

    const imx::Rect box{{frame.left + 4.0f, frame.strip.max.y - 60.0f}, {right - 4.0f, frame.strip.max.y - 45.0f}};
    part_painter(ui, box).rect_filled(box, 1.0f, readout_fill());
    // The field starts from the number even where the readout says "-inf": a level of -144 opens
    // as "-144.0".
    const auto typed = editable_readout(ui, imx::Id::of("volume-value").with(tid), box, volume_text(mx.volume_db),
                                        fmt::format("{:.1f}", mx.volume_db), &parse_db);
    if (typed.value) volume(*typed.value);
}

// Draws three boxes, each 16 px high and 18 px below the last, for input, output and automation
// mode. Each box's response drives its own popup, and the menus are given the track's id, not the
// track.
void io_selectors(QuorvaneApp& app, imx::Ui& ui, const StripFrame& frame, float top) {
    const model::Track& track = frame.track;
    const std::uint64_t tid = track.id.value;
    const float l = frame.left + 2.0f;
    const float r = frame.left + frame.width - 2.0f;

    // A missing input reads as one: route names say "no output" for it.
    const bool none = track.mixer.input.kind() == model::Route::Kind::None;
    const std::string in = none ? std::string(has_input(track.kind) ? "In 1" : "no input")
                                : route_name(app, track.mixer.input);
    const imx::Response input = widgets::selector_box_with_tooltip(ui, imx::Id::of("mix-input").with(tid),
                                                                   {{l, top + 15.0f}, {r, top + 31.0f}}, in,
                                                                   selector_text(), in);
    // The last argument picks the side: true for the input route, false for the output.
    widgets::field_popup(ui, input, [&](imx::Ui& menu) { route_menu(app, menu, track.id, true); });

    const std::string out = route_name(app, track.mixer.output);
    const imx::Response output = widgets::selector_box_with_tooltip(ui, imx::Id::of("mix-output").with(tid),
                                                                    {{l, top + 33.0f}, {r, top + 49.0f}}, out,
                                                                    selector_text(), out);
    widgets::field_popup(ui, output, [&](imx::Ui& menu) { route_menu(app, menu, track.id, false); });

    const model::AutomationMode mode = track.mixer.automation_mode;
    // The tooltip keeps the full wording when a narrow strip shortens the text in the box.
    const std::string tip = fmt::format("auto {}", model::label(mode));
    const imx::Response automation = widgets::selector_box_with_tooltip(
        ui, imx::Id::of("mix-automation").with(tid), {{l, top + 51.0f}, {r, top + 67.0f}},
        automation_text(mode, app.ui_state.narrow_mix), automation_color(mode), tip);
    widgets::field_popup(ui, automation, [&](imx::Ui& menu) { automation_menu(app, menu, track.id); });
}

}  // namespace detail

// Looks the track up by id. If it is not in the session, the modes are still listed but none is
// marked as current.
void automation_menu(QuorvaneApp& app, imx::Ui& ui, model::TrackId track) {
    const model::Track* t = app.engine->session().track(track);
    const imx::Id base = imx::Id::of("automation-menu").with(track.value);
    for (const model::AutomationMode mode : detail::kModes) {
        const std::string_view label = model::label(mode);
        const bool current = t && t->mixer.automation_mode == mode;
        const imx::Id id = base.with(static_cast<std::uint8_t>(mode));
        const bool chosen = widgets::menu_line(ui, label, current, id);
        if (!chosen) continue;
        json::Value p = detail::for_track(track);
        // The label shown is also the value sent, so changing a label's text changes the command's
        // argument.
        p["mode"] = std::string(label);
        (void)app.run("mix.automation_mode", std::move(p));
    }
}

}  // namespace quorvane::gui::mix_window
