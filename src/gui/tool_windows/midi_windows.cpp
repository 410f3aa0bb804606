// The MIDI Event List and the MIDI Keyboard: both work on the clip the MIDI
// editor edits, through commands only, and keep nothing between frames.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <imgui.h>
#include <nlohmann/json.hpp>

#include "base/numeric.h"
#include "engine/engine.h"
#include "gui/shell/app.h"
#include "gui/look/fonts.h"
#include "gui/midi_editor/midi_editor.h"
#include "gui/tool_windows/kit.h"
#include "gui/tool_windows/tool_windows.h"
#include "imx/context.h"
#include "imx/painter.h"
#include "imx/ui.h"
#include "model/session.h"

namespace quorvane::gui::tool_windows {

namespace {

constexpr float kSmallText = 10.0f;
constexpr float kMonoText = 11.0f;
constexpr float kKeyboardMinWidth = 400.0f;
constexpr float kKeyboardHeight = 80.0f;
// Divides the keyboard's width. The pitches from `kKeyboardLow` to `kKeyboardHigh` must hold this
// many white keys, or the keys fall short of the area or run past it.
constexpr int kWhiteKeys = 28;
constexpr const char* kKeyboardHint = "Click keys to step-enter notes into the selected MIDI clip at the insertion point.";

bool is_black(int pitch) {
    switch (pitch % 12) {
        case 1: case 3: case 6: case 8: case 10: return true;
        default: return false;
    }
}

// A real tick or sample count as a whole number: NaN gives 0, values past the
// 64-bit range stop at its ends.
std::int64_t whole(double v) {
    // NaN is tested first because it would fail both range checks and reach the cast.
    if (std::isnan(v)) return 0;
    const double r = std::round(v);
    // As a double this limit is 2 to the power 63, one past the largest 64-bit value, so `>=` also
    // catches the first number that does not fit. Casting such a number would be undefined.
    if (r >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (r <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(r);
}

// All four edges count as inside.
bool holds(const imx::Rect& r, imx::Vec2 p) {
    return p.x >= r.min.x && p.x <= r.max.x && p.y >= r.min.y && p.y <= r.max.y;
}

}  // namespace

// Pitch 60 gives "C3" (60 / 12 - 2 = 3), 0 gives "C-2" and 127 gives "G8". A pitch outside 0 to
// 127 is named as the nearest end.
std::string note_name(int pitch) {
    static constexpr const char* kNames[] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    const int p = std::clamp(pitch, 0, 127);
    return fmt::format("{}{}", kNames[p % 12], p / 12 - 2);
}

void event_list(QuorvaneApp& app, imx::Ui& ui) {
    imx::Context& ctx = ui.ctx();
    const auto found = midi_editor::target(app);
    if (!found) {
        kit::label(ctx, "Select a MIDI clip.");
        return;
    }
    const std::optional<model::ClipId> clip = found->id;
    // A copy, because the commands in the loop below may change the clip while its rows are still
    // being drawn. A clip without MIDI content leaves the list empty and only the head row shows.
    std::vector<midi::Note> notes;
    if (const auto* m = found->clip->content.midi()) notes = m->sequence->notes;

    ImFont* bold = ctx.font(imx::FontId{ImGui::GetFontSize(), imx::FontFamily::named(fonts::kBoldFamily)});
    ImFont* mono = ctx.font(imx::FontId{kMonoText, imx::FontFamily::monospace()});
    if (ImGui::BeginChild("##event_list", {0.0f, 0.0f})) {
        if (ImGui::BeginTable("##notes", 5, ImGuiTableFlags_RowBg)) {
            ImGui::TableNextRow();
            ImGui::PushFont(bold);
            for (const char* head : {"Start (ticks)", "Note", "Vel", "Length", ""}) {
                ImGui::TableNextColumn();
                kit::label(ctx, head);
            }
            ImGui::PopFont();
            for (std::size_t i = 0; i < notes.size(); ++i) {
                const midi::Note& n = notes[i];
                // The row's index scopes the ids, so each velocity field and delete button is its
                // own item.
                ImGui::PushID(static_cast<int>(i));
                ImGui::TableNextRow();
                ImGui::TableNextColumn();
                ImGui::PushFont(mono);
                kit::label(ctx, fmt::format("{}", n.start));
                ImGui::PopFont();
                ImGui::TableNextColumn();
                kit::label(ctx, note_name(n.pitch));
                ImGui::TableNextColumn();
                int velocity = n.velocity;
                ImGui::SetNextItemWidth(60.0f);
                // A quarter step per pixel: dragging 40 pixels changes the velocity by 10. The
                // command runs on each frame the value changes, not once when the drag ends.
                const bool changed =
                    ImGui::DragInt("##velocity", &velocity, 0.25f, 1, 127, "%d", ImGuiSliderFlags_AlwaysClamp);
                kit::note(ctx, fmt::format("event_list/{}", i), imx::Role::Slider, "Velocity");
                if (changed) {
                    json::Value p = json::Value::object();
                    p["clip"] = clip->value;
                    p["index"] = i;
                    p["velocity"] = std::clamp(velocity, 1, 127);
                    // Failures here are dropped: the next frame shows the note as it is.
                    (void)app.commands->execute(*app.engine, "midi.note_edit", p);
                }
                ImGui::TableNextColumn();
                kit::label(ctx, fmt::format("{}", n.length));
                ImGui::TableNextColumn();
                const bool remove = ImGui::SmallButton("\u2715");
                kit::note(ctx, fmt::format("event_list/{}", i), imx::Role::Button, "\u2715");
                if (remove) {
                    json::Value p = json::Value::object();
                    p["clip"] = clip->value;
                    // The command takes a list of indices; a row deletes just its own.
                    p["indices"] = json::Value::array({i});
                    (void)app.run("midi.note_delete", std::move(p));
                }
                ImGui::PopID();
            }
            ImGui::EndTable();
        }
    }
    // Called whatever BeginChild answered, as the toolkit asks.
    ImGui::EndChild();
}

// Lays out the keys for painting and for hit testing, so what is seen and what is clicked cannot
// drift apart. The white keys come first and the black ones after them. Both users depend on this
// order: the later rectangle is painted on top and wins the hit.
std::vector<PianoKey> keyboard_keys(imx::Rect area) {
    const float w = area.width() / static_cast<float>(kWhiteKeys);
    const float left = area.min.x, top = area.min.y, bottom = area.max.y;
    std::vector<PianoKey> whites, blacks;
    int k = 0;
    for (int pitch = kKeyboardLow; pitch <= kKeyboardHigh; ++pitch) {
        if (is_black(pitch)) {
            // `k` counts the white keys passed so far, so this x is the border between two white
            // keys moved left by 0.3 of a key. With keys 20 wide, a black key after the first
            // white one spans 14 to 26, centred on the border at 20.
            const float x = left + static_cast<float>(k) * w - 0.3f * w;
            blacks.push_back({pitch, true, {{x, top}, {x + 0.6f * w, top + 0.6f * area.height()}}});
        } else {
            const float x = left + static_cast<float>(k) * w;
            // One point narrower than its slot, which leaves a thin gap between white keys. A
            // click in the gap below the black keys hits nothing.
            whites.push_back({pitch, false, {{x, top}, {x + w - 1.0f, bottom}}});
            ++k;
        }
    }
    whites.insert(whites.end(), blacks.begin(), blacks.end());
    return whites;
}

std::optional<int> key_at(imx::Rect area, imx::Vec2 point) {
    std::optional<int> hit;
    for (const auto& key : keyboard_keys(area))
        if (holds(key.rect, point)) hit = key.pitch;
    return hit;
}

// Turns the insertion point, in samples, into the note's start in ticks from the clip's start and
// the place to move to afterwards. With the insertion at tick 2000 and the clip at tick 960 the
// note starts at 1040, and the locate goes to the sample of tick 2000 + `kStepTicks`.
Step keyboard_step(const model::Session& session, model::ClipId clip, std::int64_t insertion) {
    const std::uint32_t rate = session.sample_rate.hz;
    std::int64_t clip_start = 0;
    // A clip that is not found counts as starting at 0.
    if (const auto found = session.find_clip(clip)) clip_start = found->clip->start;
    const std::int64_t at = whole(session.tempo.samples_to_ticks_real(insertion, rate));
    const std::int64_t origin = whole(session.tempo.samples_to_ticks_real(clip_start, rate));
    Step step;
    // An insertion point before the clip writes at the clip's first tick. The locate below builds
    // on the unclamped position, so it still advances by one step from where the insertion point
    // was.
    step.start_ticks = std::max<std::int64_t>(base::sat_sub(at, origin), 0);
    step.locate = whole(session.tempo.ticks_to_samples(base::sat_add(at, kStepTicks), rate));
    return step;
}

namespace {

// The window's least height for the width asked for: title bar, padding, the
// keys' fixed height and the hint wrapped as the body wraps it. Its default
// size holds no more than the keys, so the hint would be cut off.
void keep_hint_whole(ImGuiSizeCallbackData* data) {
    const ImGuiStyle& st = ImGui::GetStyle();
    const auto* font = static_cast<const ImFont*>(data->UserData);
    // A point less than the body has: never a line fewer than it wraps into.
    const float wrap = std::max(data->DesiredSize.x - 2.0f * st.WindowPadding.x - 1.0f, 1.0f);
    // Without a font the hint counts as one line of small text.
    const float hint = font ? font->CalcTextSizeA(kSmallText, FLT_MAX, wrap, kKeyboardHint).y : kSmallText;
    const float title = ImGui::GetFontSize() + 2.0f * st.FramePadding.y;
    // With a title of 19, padding of 8, spacing of 4 and a hint of 20 this comes to 19 + 16 + 80 +
    // 4 + 20 = 139 points.
    const float least = title + 2.0f * st.WindowPadding.y + kKeyboardHeight + st.ItemSpacing.y + hint;
    // Only ever raises the height; a window already taller keeps its size. Rounding up avoids
    // losing a fraction of the last line.
    data->DesiredSize.y = std::max(data->DesiredSize.y, std::ceil(least));
}

}  // namespace

// Must be called before the window begins, since the constraint applies to the next window. The
// callback runs inside that Begin and gets the font through its user data, as it has no context to
// ask.
void midi_keyboard_least_size(imx::Context& ctx) {
    ImFont* font = ctx.font(imx::FontId{kSmallText, imx::FontFamily::proportional()});
    ImGui::SetNextWindowSizeConstraints({0.0f, 0.0f}, {FLT_MAX, FLT_MAX}, keep_hint_whole, font);
}

void midi_keyboard(QuorvaneApp& app, imx::Ui& ui) {
    imx::Context& ctx = ui.ctx();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // Never narrower than the least width, so in a small window the keys run past the visible edge
    // instead of shrinking.
    const float width = std::max(ImGui::GetContentRegionAvail().x, kKeyboardMinWidth);
    const imx::Rect area{{at.x, at.y}, {at.x + width, at.y + kKeyboardHeight}};
    const imx::Response r = ui.allocate_rect(area, imx::Id::of("midi_keyboard"), imx::Sense::clicks());
    ctx.access().set(imx::AccessNode::make(imx::Id::of("midi_keyboard_keys"), imx::Role::Generic, "MIDI keyboard", area));
    imx::Painter p = ui.painter();
    // Painted in list order, which puts the black keys over the white ones.
    for (const auto& key : keyboard_keys(area))
        p.rect_filled(key.rect, 2.0f,
                      key.black ? imx::Color32::from_rgb(20, 20, 20) : imx::Color32::from_rgb(235, 235, 235));
    ImGui::PushFont(ctx.font(imx::FontId{kSmallText, imx::FontFamily::proportional()}));
    // Wrapped at the window's visible edge, not at the keyboard's: the
    // keyboard keeps its 400 points in a narrower window.
    ImGui::PushTextWrapPos(0.0f);
    kit::label(ctx, kKeyboardHint);
    ImGui::PopTextWrapPos();
    ImGui::PopFont();

    // The click is handled after the whole body is drawn.
    if (!r.clicked || !r.interact_pointer_pos) return;
    const auto pitch = key_at(area, *r.interact_pointer_pos);
    const auto clip = midi_editor::target_clip(app);
    // Without a key under the pointer or a clip to write to, neither command runs and the
    // insertion point stays where it is.
    if (!pitch || !clip) return;
    // Both positions are worked out before the first command, from the same insertion point, so
    // nothing the note command does to the session can shift the locate.
    const Step step = keyboard_step(app.engine->session(), *clip, app.engine->session().edit.selection.start);
    json::Value add = json::Value::object();
    add["clip"] = clip->value;
    add["pitch"] = *pitch;
    add["start_ticks"] = step.start_ticks;
    add["length_ticks"] = kStepTicks;
    (void)app.run("midi.note_add", std::move(add));
    // Runs whatever the note's fate: the next click writes the next step.
    json::Value locate = json::Value::object();
    // Moving the insertion point on by one step is what makes successive clicks write successive
    // notes.
    locate["at"] = step.locate;
    (void)app.run("transport.locate", std::move(locate));
}

}  // namespace quorvane::gui::tool_windows
