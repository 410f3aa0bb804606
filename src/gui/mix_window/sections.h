#pragma once
// Helpers of the strip's meter, panner, insert and instrument sections that
// tests and the benchmark reach directly; the strip itself only needs
// mix_window.h.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dsp/pan.h"
#include "dsp/plugin.h"
#include "gui/widgets/widgets.h"
#include "imx/color.h"
#include "json/value.h"
#include "model/channel_format.h"
#include "model/ids.h"

namespace quorvane::model {
struct Session;
struct Track;
}  // namespace quorvane::model

namespace quorvane::imx {
class Context;
class Ui;
}  // namespace quorvane::imx

namespace quorvane::gui {
class QuorvaneApp;
struct MeterSnapshot;
}  // namespace quorvane::gui

namespace quorvane::gui::mix_window {

// ---- meters ----

enum class MeterKind : std::uint8_t { One, Two, Multi };

// Which meter a track shows and the format its channels are labelled by.
struct MeterChoice {
    MeterKind kind = MeterKind::Two;
    model::ChannelFormat format;
    std::size_t channels = 2;  // at most 16
};
MeterChoice meter_choice(const model::Session& session, const model::Track& track);

// The held levels of one multichannel meter, kept under ("mc_meter", track):
// each channel rises at once to the snapshot's level and falls 26 dB a second
// (at most 6.5 dB a frame). `levels` is the track's snapshot entry, or null.
const std::vector<float>& channel_levels(imx::Context& ctx, model::TrackId track, const std::vector<float>* levels,
                                         std::size_t channels);

// The gain-reduction text, or nothing at 0.1 dB and below.
std::optional<std::string> reduction_label(float reduction_db);

// ---- surround panner ----

// The format a track's output feeds: the first output path for the main
// output, the bus's for a bus; nothing for hardware, no output, a missing bus
// or a session without output paths.
std::optional<model::ChannelFormat> destination_format(const model::Session& session, const model::Track& track);
// Whether the panner replaces the pan knobs of this track.
bool uses_surround_panner(const model::Session& session, const model::Track& track);

struct PannerLayout {
    std::vector<dsp::pan::SpeakerPos> positions;       // every speaker, LFE included
    std::vector<widgets::PannerSpeaker> speakers;      // as drawn, LFE left out
    bool height = false;
};
PannerLayout panner_speakers(model::ChannelFormat format);

// The puck the panner starts from: the track's surround position, else its
// mono pan across the front edge.
struct PannerStart {
    float x = 0.0f;
    float y = 1.0f;
    float z = 0.0f;
    float divergence = 0.0f;
};
PannerStart panner_start(const model::Track& track);

// ---- descriptions and slots ----

// The description of a processor id: the built-in catalogue, then the CLAP,
// VST3 and Audio Unit registries. Looked up once per id per frame of `ctx`.
std::optional<dsp::PluginInfo> describe(const QuorvaneApp& app, imx::Context& ctx, std::string_view plugin);
// The same for callers without the context at hand (the current toolkit
// frame decides what is kept).
std::optional<dsp::PluginInfo> describe(const QuorvaneApp& app, std::string_view plugin);

// A hovered slot's fill: each channel times 1.3, rounded, at most 255.
imx::Color32 brighter(imx::Color32 c);

// The built-in effect submenus: categories in first-occurrence order over the
// catalogue's effects, each with its effects in catalogue order.
struct EffectCategory {
    dsp::Category category;
    std::vector<const dsp::PluginInfo*> effects;
};
const std::vector<EffectCategory>& effect_categories();

// ---- hosted plug-in menus ----

struct MenuPlugin {
    std::string id;
    std::string name;
    std::string vendor;
    friend bool operator==(const MenuPlugin&, const MenuPlugin&) = default;
};

enum class PluginHost : std::uint8_t { Clap, Vst3, AudioUnit };

// The entries of a registry listing whose instrument flag equals `instruments`,
// in the listing's order.
std::vector<MenuPlugin> menu_plugins(const json::Value& listing, PluginHost host, bool instruments);
// Sorted by (lower-cased vendor, lower-cased name) compared as bytes; equal
// keys keep their order.
void sort_menu_plugins(std::vector<MenuPlugin>& entries);
// The vendors of sorted entries, each run of equal texts once.
std::vector<std::string> vendor_list(const std::vector<MenuPlugin>& sorted);
// The lists' height limit in a content area `content_height` high.
float menu_list_height(float content_height);

// The "CLAP", "VST3" and "Audio Units" submenus; the id picked this frame.
std::optional<std::string> hosted_menus(QuorvaneApp& app, imx::Ui& ui, bool instruments);
// One host's entries as vendor submenus, or `empty_text`; the id picked.
std::optional<std::string> vendor_menus(imx::Ui& ui, std::vector<MenuPlugin> entries, std::string_view empty_text);

// ---- instrument ----

// The first insert slot whose processor is an instrument.
std::optional<std::size_t> instrument_insert(const QuorvaneApp& app, imx::Context& ctx, const model::Track& track);

}  // namespace quorvane::gui::mix_window
