#pragma once
// What the dialog bodies share among the files that draw them: the frame a
// body works in and the small widgets that name themselves in the
// accessibility tree. Only the dialog files include this.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <imgui.h>
#include <imgui_internal.h>
#include <nlohmann/json.hpp>

#include "gui/shell/app.h"
#include "imx/access.h"
#include "imx/color.h"
#include "imx/context.h"
#include "imx/ui.h"
#include "json/value.h"

namespace quorvane::gui::dialogs::detail {

using Command = std::pair<std::string, json::Value>;

// What a body hands back to the cycle.
struct Frame {
    QuorvaneApp& app;
    imx::Context& ctx;
    imx::Ui ui;
    bool enter = false;
    // The first frame this dialog is drawn: it was not the one shown in the
    // frame before (none was, or another replaced it in place).
    bool opened = false;
    // Set while the dialog opens: the first field drawn takes the keys and
    // clears it (`claims_keys`), so every dialog's first value or text field
    // is ready for typing without a call of its own.
    bool keys_unclaimed = false;
    std::optional<Command> confirmed;
    std::optional<Command> save_request;
};

// Names the last item in the accessibility tree, so assistive tools and
// tests find it by its text.
void note(imx::Context& ctx, imx::Role role, std::string_view name);

// Widgets are laid out in a row while one of these lives.
struct Row {
    Row() : saved(ImGui::GetCurrentWindow()->DC.LayoutType) {
        ImGui::GetCurrentWindow()->DC.LayoutType = ImGuiLayoutType_Horizontal;
        // Labels of the row sit on the baseline of its fields.
        ImGui::AlignTextToFramePadding();
    }
    // The last item of a row leaves the cursor beside it; the row's end moves
    // on to the next line, or the next widget would join the row.
    ~Row() {
        ImGui::GetCurrentWindow()->DC.LayoutType = saved;
        if (saved == ImGuiLayoutType_Vertical) ImGui::NewLine();
    }
    Row(const Row&) = delete;
    Row& operator=(const Row&) = delete;
    ImGuiLayoutType saved;
};

void label(std::string_view text);
// In the frame the dialog opens, the first field that asks gets the keys
// (`imx::take_keys`, which the other fields that open for typing use too);
// every field of the bodies asks before it is drawn.
void claim_keys(Frame& f, const char* id);
bool text_field(Frame& f, const char* id, std::string& text, float width, std::string_view name);
// A number field that a click or the opening makes a text field for typing.
bool value_field(Frame& f, const char* id, double& value, float speed, std::optional<std::pair<double, double>> range,
                 const char* format);
void whole_number(Frame& f, const char* id, std::uint32_t& value, std::uint32_t lo, std::uint32_t hi,
                  std::string_view name);
bool checkbox(imx::Context& ctx, const char* text, bool& value);
imx::Color32 muted_text();

// A floating-point parameter: always with a fraction, null when not finite.
json::Value float_param(double value);

// The bodies drawn in their own files.
void path_prompt(Frame& f, PathPrompt& d);
void number_prompt(Frame& f, NumberPrompt& d);
void tempo_change(Frame& f, TempoChange& d);
void fades(Frame& f, Fades& d);
void strip_silence(Frame& f, StripSilence& d);
void rename_track(Frame& f, RenameTrack& d);
void rename_clip(Frame& f, RenameClip& d);
void create_group(Frame& f, CreateGroup& d);
void clear_clips(Frame& f, ClearClips& d);

}  // namespace quorvane::gui::dialogs::detail
