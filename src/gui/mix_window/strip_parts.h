#pragma once
// What the strip's spine (strip.cpp) and its controls (controls.cpp) share:
// the theme's colours and the control groups the spine places.
#include <string>

#include "gui/mix_window/mix_window.h"
#include "imx/color.h"
#include "imx/ui.h"
#include "model/automation.h"

namespace quorvane::gui::mix_window::detail {

imx::Color32 themed(imx::Color32 dark, imx::Color32 light);
inline imx::Color32 rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return imx::Color32::from_rgb(r, g, b); }
inline imx::Color32 muted_text() { return themed(rgb(150, 150, 152), rgb(95, 98, 106)); }

// The shown and edit texts of the volume and pan readouts.
std::string volume_text(float db);
std::string pan_text(float pan);
std::string pan_edit_text(float pan);
// The automation selector's text in a normal or narrow strip.
std::string automation_text(model::AutomationMode mode, bool narrow);
// The meter's channel count the fader width follows.
std::size_t meter_channels(const model::Session& session, const model::Track& track);

// The trim drag value inside the preamp box whose top is `top`.
void trim_field(QuorvaneApp& app, const StripFrame& frame, float top);
// The pan knobs with their readouts at `top`; the y below them.
float pan_knobs(QuorvaneApp& app, imx::Ui& ui, const StripFrame& frame, float top);
// Both button rows from `top`, the fader below them, the meter beside it and
// the volume readout near the strip's foot.
void buttons_and_fader(QuorvaneApp& app, imx::Ui& ui, const StripFrame& frame, const model::Session& session,
                       const MeterSnapshot* meters, float top);
// The input, output and automation selectors of the I / O box at `top`.
void io_selectors(QuorvaneApp& app, imx::Ui& ui, const StripFrame& frame, float top);

}  // namespace quorvane::gui::mix_window::detail
